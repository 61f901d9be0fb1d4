#!/usr/bin/env bash
# arrange of 4 documents whose windows map at once (the test viewer maps within a few
# milliseconds of its start) into four tiles, on the display in DISPLAY with its window manager
# (scripts/desktop-session starts Xvfb and openbox). Prints the wall time of each run, the median,
# whether every item was "placed" (the figure asked for: all placed within 2 s) and the machine's
# load. Needs the test viewer: cmake --build build --target tw-test-viewer.
# Usage: bash bench/desktop/arrange.sh [helper] [runs]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
helper=${1:-$top/build/tamberwick-helper}
runs=${2:-7}
viewer=$(dirname "$helper")/tw-test-viewer
[ -n "${DISPLAY:-}" ] || { echo "arrange.sh: needs DISPLAY" >&2; exit 1; }
[ -x "$viewer" ] || { echo "arrange.sh: build tw-test-viewer first" >&2; exit 1; }
work=$(mktemp -d)
# Removing the documents ends the viewers.
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/data/mime/packages" "$work/data/applications" "$work/config"
cat > "$work/data/mime/packages/tw-bench.xml" <<'XML'
<?xml version="1.0"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-tw-test"><comment>test document</comment>
    <glob pattern="*.twdoc"/></mime-type>
</mime-info>
XML
printf '[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=%s %%F\nMimeType=application/x-tw-test;\n' \
    "$viewer" > "$work/data/applications/tw-test-viewer.desktop"
printf '[Default Applications]\napplication/x-tw-test=tw-test-viewer.desktop\n' > "$work/config/mimeapps.list"
update-mime-database "$work/data/mime" >/dev/null 2>&1
update-desktop-database "$work/data/applications" >/dev/null 2>&1

python3 - "$helper" "$runs" "$work" <<'PY'
import json, os, statistics, subprocess, sys, time
helper, runs, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
env = dict(os.environ, HOME=work, XDG_DATA_HOME=work + "/data", XDG_CONFIG_HOME=work + "/config",
           XDG_CACHE_HOME=work + "/cache", XDG_DATA_DIRS="/usr/share")
walls, all_placed = [], True
for run in range(runs):
    items = []
    for i in range(4):
        path = f"{work}/run{run}-doc{i}.twdoc"
        open(path, "w").write("bench\n")
        items.append({"path": path, "x": 20 + (i % 2) * 640, "y": 40 + (i // 2) * 500, "w": 620, "h": 480})
    start = time.perf_counter()
    done = subprocess.run([helper, "arrange"], input=json.dumps({"items": items}).encode(),
                          stdout=subprocess.PIPE, env=env)
    walls.append(time.perf_counter() - start)
    reply = json.loads(done.stdout)
    placed = [item["outcome"] == "placed" for item in reply["items"]]
    all_placed = all_placed and all(placed) and len(placed) == 4
    for i in range(4):
        os.remove(f"{work}/run{run}-doc{i}.twdoc")
print("arrange 4 documents: wall " + ", ".join(f"{w:.3f}" for w in walls) +
      f" s; median {statistics.median(walls):.3f} s, worst {max(walls):.3f} s; all placed: {all_placed}")
PY
echo "load: $(uptime)"
