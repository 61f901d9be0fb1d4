#!/usr/bin/env bash
# file-info on a 12-MP JPEG against `exiftool -s -ImageSize -Orientation` on the same file, and
# file-info on a text file, each a whole process, alternated in one run. Prints the medians and the
# ratio (the figure asked for: at most 0.25), the machine's load, and which reader libraries each
# request loaded (for a text file: none).
# Usage: bash bench/desktop/file_info.sh [helper] [rounds]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
helper=${1:-$top/build/tamberwick-helper}
rounds=${2:-40}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

vips black "$work/photo.jpg[Q=90]" 4032 3024 --bands 3
exiftool -q -overwrite_original -n -Orientation=6 "$work/photo.jpg"
echo "plain text" > "$work/notes.txt"
printf '{"path":"%s"}' "$work/photo.jpg" > "$work/photo.json"
printf '{"path":"%s"}' "$work/notes.txt" > "$work/notes.json"

echo "reply: $("$helper" file-info < "$work/photo.json")"
for request in photo notes; do
    loaded=$(LD_DEBUG=files "$helper" file-info < "$work/$request.json" 2>&1 >/dev/null |
        grep -oE 'file=[^ ]*(libvips|libavformat|libpoppler)[^ ]*' | sort -u | tr '\n' ' ' || true)
    echo "readers loaded for $request: ${loaded:-none}"
done
echo "load before: $(uptime)"
python3 "$top/bench/desktop/measure.py" "$rounds" \
    helper "$work/photo.json" "$helper" file-info -- \
    exiftool - exiftool -s -ImageSize -Orientation "$work/photo.jpg" -- \
    helper-text "$work/notes.json" "$helper" file-info -- \
    true - /bin/true
echo "load after: $(uptime)"
