#!/usr/bin/env bash
# The `ocr` command against Tesseract's own command line on the same pictures, in one run:
#   bash bench/ocr/ocr_picture_bench.sh [BUILD_DIR] [--large]
# Prints, each as a median over several runs:
# - whole-picture reading of a 1200 x 800 document of 10 lines of 28-pixel text, and of a page of
#   16 lines of 9-pixel text (where small lines get their closer second reading): wall time of the
#   helper and of `OMP_THREAD_LIMIT=1 tesseract IMG - --psm 3`, their ratio, and the character
#   error rate of both;
# - character error rates of both side by side on those pages, on pictures written by ocr-fixture
#   and on a photo with a sign in it;
# - the height below which the closer reading pays: Tesseract on pages of 8- to 18-pixel text, as
#   drawn and magnified;
# - page segmentation: Tesseract's automatic (3) and sparse-text (11) modes on the document and on
#   a photo with a sign in it (what decided the helper's mode);
# - the effect of OpenMP: both programs with and without OMP_THREAD_LIMIT=1;
# - the refusal of a 20000 x 10001 picture from its header, beside the start-up of the command;
# - with --large: a 12000 x 9000 scan walked in tile mode with --budget 5 (time per call, words
#   found, peak memory).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$top/build
large=0
for arg in "$@"; do
    case $arg in
        --large) large=1 ;;
        *) build=$arg ;;
    esac
done
build=$(cd "$build" && pwd)
helper=$build/tamberwick-helper
module=$build/tamberwick-helper-ocr
runs=${TW_BENCH_RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

document_text='The annual report was printed in March
and sent to every member of the board.
Sales rose by twelve percent this year
while costs stayed close to the budget.
New offices opened in three cities and
the staff grew from forty to sixty people.
Customers praised the faster delivery
times and the clearer monthly invoices.
Next year the company plans to expand
into two more markets in the south.'

# The document's lines and six more with figures and punctuation.
small_text="$document_text
Invoice 4471-B: paid on 12/03, total \$1,284.50
Contact: Dr. J. Whitfield (ext. 2093)
Quarterly growth of 7.5% beat the forecast;
shares closed at 41.20, up 3 cents.
Meeting moved to Thursday, 9:30 a.m. sharp!
Questions? Write to office@example.org"

# small_page PIXELS OUT: the 16 lines of small_text at PIXELS pixels, 47 pixels apart, on a white
# 1200 x 800 page.
small_page() {
    vips black canvas.v 1200 800
    local i=0 line
    while IFS= read -r line; do
        vips text line.v "$line" --font "DejaVu Sans ${1}px"
        vips insert canvas.v line.v canvas2.v 40 $((30 + i * 47))
        mv canvas2.v canvas.v
        i=$((i + 1))
    done <<<"$small_text"
    vips invert canvas.v inverted.v
    vips cast inverted.v "$2" uchar
}

make_fixtures() {
    printf '%s\n' "$document_text" >document.txt
    vips text mask.v "$document_text" --font "DejaVu Sans 28px" --spacing 42
    vips invert mask.v ink.v
    vips embed ink.v document.png 60 60 1200 800 --extend white
    # A photo-like scene with a light sign holding dark text, and a caption in white.
    vips gaussnoise noise.v 1200 800 --mean 110 --sigma 50
    vips gaussblur noise.v soft.v 1.5
    vips cast soft.v photo.v uchar
    vips text sign.v "$(printf 'PARKING ONLY\nEXIT 12 B')" --font "DejaVu Sans Bold 26px"
    vips invert sign.v signink.v
    vips embed signink.v signbox.v 20 15 280 100 --extend white
    vips insert photo.v signbox.v scene.png 700 500
    printf 'PARKING ONLY\nEXIT 12 B\n' >scene.txt
    printf '%s\n' "$small_text" >small.txt
    small_page 9 small.png
    # Pictures as the recognition tests write them: the default size, and small text in a JPEG.
    local fixture_lines='[{"text":"The quick brown fox jumps over the lazy dog."},
        {"text":"Pack my box with five dozen liquor jugs.","y":120},
        {"text":"Sphinx of black quartz, judge my vow!","y":200}]'
    local small_lines='[{"text":"The quick brown fox jumps over the lazy dog.","size":11,"y":60},
        {"text":"Pack my box with five dozen liquor jugs.","size":11,"y":90},
        {"text":"Sphinx of black quartz, judge my vow!","size":11,"y":120}]'
    printf '{"out":"%s/fixture.png","pages":[{"lines":%s}]}' "$work" "$fixture_lines" |
        "$helper" ocr-fixture >/dev/null
    printf '{"out":"%s/fixture-small.jpg","format":"jpeg","pages":[{"lines":%s}]}' "$work" \
        "$small_lines" | "$helper" ocr-fixture >/dev/null
    printf 'The quick brown fox jumps over the lazy dog.\nPack my box with five dozen liquor jugs.\nSphinx of black quartz, judge my vow!\n' >fixture.txt
    cp fixture.txt fixture-small.txt
    python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
def header_only(path, w, h):
    ihdr = struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(b'\0\0'))
                + chunk(b'IEND', b''))
header_only('over.png', 20000, 10001)
header_only('limit.png', 20000, 10000)
PY
}

# wall SECONDS of one run of a command, its standard output kept in $work/out
wall() {
    local start end
    start=$(date +%s.%N)
    "$@" >out 2>/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

median() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }

# Character error rate of a text file against the truth, ignoring blank lines.
cer() {
    python3 - "$1" "$2" <<'PY'
import sys
def lines(path):
    return '\n'.join(l.rstrip() for l in open(path, encoding='utf-8') if l.strip())
got, want = lines(sys.argv[1]), lines(sys.argv[2])
prev = list(range(len(want) + 1))
for i, a in enumerate(got, 1):
    cur = [i]
    for j, b in enumerate(want, 1):
        cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a != b)))
    prev = cur
print(f"{100.0 * prev[-1] / max(1, len(want)):.2f}%")
PY
}

helper_text() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print("\n".join(l["text"] for l in d.get("lines", [])))' "$1"; }

make_fixtures

# compare LABEL PICTURE TRUTH: both programs on one picture, alternately, $runs times: median wall
# times, their ratio, and the character error rate of each.
compare() {
    echo "== whole-picture reading, $1 ($runs runs each)"
    : >helper.times
    : >tess.times
    for _ in $(seq "$runs"); do
        wall "$helper" ocr "$2" >>helper.times
        cp out compare.json
        wall env OMP_THREAD_LIMIT=1 tesseract "$2" - --psm 3 >>tess.times
        cp out compare.tess.txt
    done
    helper_text compare.json >compare.helper.txt
    local h t
    h=$(median <helper.times)
    t=$(median <tess.times)
    echo "helper ocr:                  ${h} s   CER $(cer compare.helper.txt "$3")"
    echo "tesseract --psm 3 (1 thread): ${t} s   CER $(cer compare.tess.txt "$3")"
    echo "ratio helper / tesseract:    $(echo "$h / $t" | bc -l | cut -c1-5)"
}

compare "1200 x 800, 10 lines of 28-pixel text" document.png document.txt
compare "1200 x 800, 16 lines of 9-pixel text" small.png small.txt

echo "== character error rates side by side (helper / tesseract --psm 3)"
for name in document small fixture fixture-small scene; do
    picture=$name.png
    [ -f "$picture" ] || picture=$name.jpg
    "$helper" ocr "$picture" >side.json
    helper_text side.json >side.helper.txt
    OMP_THREAD_LIMIT=1 tesseract "$picture" - --psm 3 >side.tess.txt 2>/dev/null
    printf '%-22s helper %7s   tesseract %7s\n' "$picture" "$(cer side.helper.txt "$name".txt)" \
        "$(cer side.tess.txt "$name".txt)"
done

echo "== where the closer reading pays: tesseract --psm 3 on 16 lines, as drawn and magnified"
for pixels in 8 9 11 12 14 16 18 20; do
    small_page "$pixels" size.png
    row="text of $pixels px:"
    for k in 1 2 3; do
        vips resize size.png sized.png "$k" --kernel lanczos3
        OMP_THREAD_LIMIT=1 tesseract sized.png - --psm 3 >sized.txt 2>/dev/null
        row="$row  x$k $(cer sized.txt small.txt)"
    done
    echo "$row"
done

echo "== page segmentation modes (tesseract, 1 thread)"
for psm in 3 11; do
    OMP_THREAD_LIMIT=1 tesseract document.png - --psm "$psm" >doc.$psm.txt 2>/dev/null
    OMP_THREAD_LIMIT=1 tesseract scene.png - --psm "$psm" >scene.$psm.txt 2>/dev/null
    echo "psm $psm: document CER $(cer doc.$psm.txt document.txt), scene CER $(cer scene.$psm.txt scene.txt)"
done
"$helper" ocr scene.png >scene.json
helper_text scene.json >scene.helper.txt
echo "helper:  scene CER $(cer scene.helper.txt scene.txt)"

echo "== OpenMP ($runs runs each)"
: >omp1.times
: >ompn.times
: >momp1.times
: >mompn.times
for _ in $(seq "$runs"); do
    wall env OMP_THREAD_LIMIT=1 tesseract document.png - --psm 3 >>omp1.times
    wall env -u OMP_THREAD_LIMIT tesseract document.png - --psm 3 >>ompn.times
    wall env OMP_THREAD_LIMIT=1 "$module" ocr document.png >>momp1.times
    wall env OMP_THREAD_LIMIT="$(nproc)" "$module" ocr document.png >>mompn.times
done
echo "tesseract: 1 thread $(median <omp1.times) s, OpenMP default $(median <ompn.times) s"
echo "helper:    1 thread $(median <momp1.times) s, OpenMP $(nproc) threads $(median <mompn.times) s"

echo "== refusal from the header (10 runs each)"
: >over.times
: >start.times
for _ in $(seq 10); do
    wall "$helper" ocr over.png >>over.times
    grep -q '"too-large"' out || { echo "20000 x 10001 was not refused: $(cat out)"; exit 1; }
    wall "$helper" ocr >>start.times
done
echo "20000 x 10001 refused in $(median <over.times) s; the command without a path answers in $(median <start.times) s"
"$helper" ocr limit.png --timeout 1 >limit.json
grep -q '"too-large"' limit.json && { echo "20000 x 10000 was refused"; exit 1; }
echo "20000 x 10000 accepted: $(cut -c1-80 limit.json)"

if [ "$large" = 1 ]; then
    echo "== 12000 x 9000 scan in tile mode, --budget 5"
    python3 - <<'PY'
import random
random.seed(7)
words = ('report market figure office people number budget quarter season harbour garden '
         'village letter station morning evening winter summer river bridge mountain valley').split()
paragraphs = []
for _ in range(12):
    lines = [' '.join(random.choice(words) for _ in range(9)) for _ in range(14)]
    paragraphs.append('\n'.join(lines))
open('scan.txt', 'w').write('\n'.join(paragraphs) + '\n')
for i, p in enumerate(paragraphs):
    open(f'para{i}.txt', 'w').write(p)
PY
    vips black scan.v 12000 9000
    for i in $(seq 0 11); do
        vips text p.v "$(cat para$i.txt)" --font "DejaVu Sans 14px"
        x=$(( 400 + (i % 3) * 3800 ))
        y=$(( 400 + (i / 3) * 2100 ))
        vips insert scan.v p.v scan2.v $x $y
        mv scan2.v scan.v
    done
    vips invert scan.v scan.png
    next=0
    count=1
    calls=0
    : >tiles.jsonl
    while [ "$next" -lt "$count" ]; do
        TAMBERWICK_HELPER_DEBUG=1 /usr/bin/time -f "%e %M" -o call.stat "$helper" ocr scan.png \
            --tiles "$next" --budget 5 --timeout 600 >call.json 2>call.err
        calls=$((calls + 1))
        read -r secs kb <call.stat
        next=$(python3 -c 'import json; print(json.load(open("call.json"))["next"])')
        count=$(python3 -c 'import json; print(json.load(open("call.json"))["tileCount"])')
        # The budget may be passed by the last tile read: its time is the allowance. The reply's
        # "ms" counts from the start of the reading (decoding included) to the reply; the wall
        # time adds the process's start and exit.
        ms=$(python3 -c 'import json; print(json.load(open("call.json"))["ms"])')
        decoded=$(sed -n 's/.*decoded at \([0-9]*\) ms/\1/p' call.err)
        last=$(sed -n 's/.*tile [0-9]* [a-z]* in \([0-9]*\) ms/\1/p' call.err | tail -1)
        verdict=$( ((ms <= 5000 + last)) && echo within || echo PAST)
        echo "call $calls: ${secs} s wall, reading ${ms} ms: $verdict budget + last tile (${last} ms); decoded by ${decoded} ms; peak $((kb / 1024)) MiB; next $next of $count"
        cat call.json >>tiles.jsonl
        echo >>tiles.jsonl
    done
    python3 - <<'PY'
import json, re
from collections import Counter
truth = Counter(re.findall(r'[a-z]+', open('scan.txt').read().lower()))
found = Counter()
for line in open('tiles.jsonl'):
    if line.strip():
        for tile in json.loads(line)['tiles']:
            for l in tile['lines']:
                found.update(re.findall(r'[a-z]+', l['text'].lower()))
hits = sum(min(n, found[w]) for w, n in truth.items())
print(f"words found: {hits} of {sum(truth.values())} ({100.0 * hits / sum(truth.values()):.1f}%)")
PY
fi
