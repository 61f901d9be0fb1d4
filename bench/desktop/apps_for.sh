#!/usr/bin/env bash
# apps-for on a file of a type that 200 installed applications open, against `gio mime TYPE`
# listing the same 200, each a whole process, alternated in one run, in a private desktop. Prints
# the medians and the ratio (the figure asked for: at most 1.5) and the machine's load.
# Usage: bash bench/desktop/apps_for.sh [helper] [rounds]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
helper=${1:-$top/build/tamberwick-helper}
rounds=${2:-40}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
type=application/x-tamberwick-bench

export HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_DATA_DIRS=/usr/share
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/mime/packages" "$XDG_CONFIG_HOME"
cat > "$XDG_DATA_HOME/mime/packages/bench.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="$type"><comment>Bench document</comment><glob pattern="*.twbench"/></mime-type>
</mime-info>
XML
update-mime-database "$XDG_DATA_HOME/mime"
for i in $(seq 1 200); do
    case $((i % 3)) in 0) name="application $i" ;; 1) name="Application $i" ;; *) name="Éditeur $i" ;; esac
    printf '[Desktop Entry]\nType=Application\nName=%s\nComment=Bench entry %s\nExec=true %%f\nMimeType=%s;text/plain;\nCategories=Utility;\n' \
        "$name" "$i" "$type" > "$XDG_DATA_HOME/applications/bench-$i.desktop"
done
update-desktop-database "$XDG_DATA_HOME/applications"
printf '[Default Applications]\n%s=bench-7.desktop\n' "$type" > "$XDG_CONFIG_HOME/mimeapps.list"
touch "$work/doc.twbench"

ours=$("$helper" apps-for "$work/doc.twbench" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["apps"]))')
theirs=$(gio mime "$type" | sed -n '/^Registered/,/^Recommended/p' | grep -c '\.desktop')
echo "applications listed: helper $ours, gio mime $theirs"
echo "load before: $(uptime)"
python3 "$top/bench/desktop/measure.py" "$rounds" \
    helper - "$helper" apps-for "$work/doc.twbench" -- \
    gio - gio mime "$type" -- \
    true - /bin/true
echo "load after: $(uptime)"
