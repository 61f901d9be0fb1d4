#!/usr/bin/env bash
# bookmark-resolve timings: 1,000 unmoved bookmarks in one call (asked: at most 50 ms in all),
# one bookmark of a file moved to a sibling folder (asked: at most 200 ms), as root (file handles)
# and as an unprivileged user (the bounded search), and 200 bookmarks of deleted files in one call
# (asked: at most 2 s; unprivileged, each needs the search, which they share). Times are whole runs
# of the helper.
# Usage: bash bench/files/bookmark_resolve.sh [helper]   (run as root for the unprivileged case)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
helper=${1:-$top/build/tamberwick-helper}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/docs" "$work/sibling"
(cd "$work/docs" && for i in $(seq -w 1 1000); do echo "$i" > "note-$i.txt"; done)
# A populated neighbourhood, so that the search has something to walk through.
for d in $(seq 1 50); do
    mkdir -p "$work/sibling/sub$d"
    (cd "$work/sibling/sub$d" && for i in $(seq 1 40); do : > "f$i"; done)
done
chmod -R a+rX "$work"

python3 - "$work" > "$work/make.json" <<'PY'
import json, os, sys
work = sys.argv[1]
print(json.dumps({"paths": [os.path.join(work, "docs", n) for n in sorted(os.listdir(os.path.join(work, "docs")))]}))
PY
"$helper" bookmark-make < "$work/make.json" > "$work/made.json"
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
made = json.load(open(os.path.join(work, "made.json")))["bookmarks"]
json.dump({"bookmarks": list(made.values())}, open(os.path.join(work, "all.json"), "w"))
json.dump({"bookmarks": [made[os.path.join(work, "docs", "note-0500.txt")]]}, open(os.path.join(work, "one.json"), "w"))
json.dump({"bookmarks": [made[os.path.join(work, "docs", "note-%04d.txt" % i)] for i in range(1, 201)]},
          open(os.path.join(work, "gone.json"), "w"))
PY

as_user() { if [ "$1" = nobody ]; then shift; setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else shift; "$@"; fi; }

best_ms() {  # best_ms USER INPUT EXPECT: best of 5 whole runs, in milliseconds
    local best="" start end t out
    for run in 1 2 3 4 5; do
        start=$(date +%s%N)
        out=$(as_user "$1" "$helper" bookmark-resolve < "$2")
        end=$(date +%s%N)
        case "$out" in *"$3"*) ;; *) echo "unexpected reply: ${out:0:200}" >&2; exit 1 ;; esac
        t=$(( (end - start) / 1000 ))
        if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    done
    printf '%d.%03d' $((best / 1000)) $((best % 1000))
}

printf 'resolve 1000 unmoved (root):          %s ms\n' "$(best_ms root "$work/all.json" note-1000.txt)"
printf 'resolve 1000 unmoved (unprivileged):  %s ms\n' "$(best_ms nobody "$work/all.json" note-1000.txt)"
mv "$work/docs/note-0500.txt" "$work/sibling/sub25/moved.txt"
printf 'resolve 1 moved to sibling (root):         %s ms\n' "$(best_ms root "$work/one.json" moved.txt)"
printf 'resolve 1 moved to sibling (unprivileged): %s ms\n' "$(best_ms nobody "$work/one.json" moved.txt)"
rm "$work"/docs/note-0[0-1]??.txt "$work"/docs/note-0200.txt
printf 'resolve 200 gone (root):          %s ms\n' "$(best_ms root "$work/gone.json" '"",""')"
printf 'resolve 200 gone (unprivileged):  %s ms\n' "$(best_ms nobody "$work/gone.json" '"",""')"
