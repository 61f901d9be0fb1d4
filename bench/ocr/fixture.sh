#!/usr/bin/env bash
# Wall time of ocr-fixture for the two documents the recognition tests lean on most, each beside a
# peer doing comparable work in the same run:
#   1. a 1200 x 800 PNG with 10 lines (goal: at most 60 ms for the whole process), against
#      `vips text` drawing the same 10 lines with pango into a PNG;
#   2. a 20-page PDF of drawn pages at 150 dpi (goal: at most 2 s), against pdftocairo writing the
#      same 20 pages again through cairo's PDF surface.
# Usage: bash bench/ocr/fixture.sh [BUILD_DIR]   (default: build)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$top/build}
helper="$build/tamberwick-helper"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lines=("The quick brown fox jumps over the lazy dog." "Pack my box with five dozen liquor jugs."
       "Sphinx of black quartz, judge my vow!" "How vexingly quick daft zebras jump."
       "Bright vixens jump; dozy fowl quack." "Waltz, bad nymph, for quick jigs vex."
       "Jackdaws love my big sphinx of quartz." "The five boxing wizards jump quickly."
       "Crazy Fredrick bought many very exquisite opal jewels."
       "We promptly judged antique ivory buckles for the prize.")
json_lines=$(printf '{"text":"%s"},' "${lines[@]}")
json_lines="[${json_lines%,}]"
printf '{"out":"%s/page.png","pages":[{"lines":%s}]}' "$work" "$json_lines" >"$work/png.json"
pages=$(for _ in $(seq 20); do printf '{"lines":%s},' "$json_lines"; done)
printf '{"out":"%s/doc.pdf","format":"pdf","pages":[%s]}' "$work" "${pages%,}" >"$work/pdf.json"
text=$(printf '%s\n' "${lines[@]}")

"$helper" ocr-fixture <"$work/pdf.json" >/dev/null  # the peer's input

# "wall,cpu": mean wall and mean processor (user + system) seconds, measured by hyperfine. On a
# busy machine the wall time waits for a free core; the processor time shows the work itself.
mean() {
    hyperfine --style none --warmup "$1" --runs "$2" --export-json "$work/t.json" "$3" >/dev/null
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]
print(f"{r['"'"'mean'"'"']},{r['"'"'user'"'"']+r['"'"'system'"'"']}")' "$work/t.json"
}

report() {  # name, helper "wall,cpu", peer "wall,cpu", goal seconds
    python3 -c 'import sys
name, goal = sys.argv[1], float(sys.argv[4])
ours, peer = ([float(v) for v in a.split(",")] for a in sys.argv[2:4])
verdict = "within" if ours[0] <= goal else "OVER"
print(f"{name}: helper {ours[0]*1000:.1f} ms wall ({ours[1]*1000:.1f} ms cpu), "
      f"peer {peer[0]*1000:.1f} ms wall ({peer[1]*1000:.1f} ms cpu), "
      f"ratio {ours[0]/peer[0]:.2f}; goal {goal*1000:.0f} ms wall: {verdict}")' "$@"
}

png_ours=$(mean 3 30 "'$helper' ocr-fixture < '$work/png.json'")
png_peer=$(mean 3 30 "vips text '$work/peer.png' '$text' --font 'sans 28' --dpi 72")
pdf_ours=$(mean 1 5 "'$helper' ocr-fixture < '$work/pdf.json'")
pdf_peer=$(mean 1 5 "pdftocairo -pdf '$work/doc.pdf' '$work/peer.pdf'")

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
report "1200x800 PNG, 10 lines" "$png_ours" "$png_peer" 0.060
report "20-page PDF at 150 dpi" "$pdf_ours" "$pdf_peer" 2.0
