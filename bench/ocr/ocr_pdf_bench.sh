#!/usr/bin/env bash
# The `ocr-pdf` command against ocrmypdf on the same documents, in one run:
#   bash bench/ocr/ocr_pdf_bench.sh [BUILD_DIR]
# Prints, each as a median over several runs (TW_BENCH_RUNS, default 3; the programs alternate):
# - a 10-page scanned PDF (US-letter pages drawn at 200 dpi, 24 lines of 12-point text each): wall
#   time of the helper and of `ocrmypdf --skip-text --output-type pdf -j 2`, their ratio, and the
#   character error rate of both (ocrmypdf's text read back with pdftotext);
# - a 100-page PDF with a text layer on every page: wall time of the helper, beside pdftotext
#   reading the same text;
# - US letter at 400 dpi: the rendering's size, the whole reading and the tiles, peak memory (GNU
#   time) of the helper, and of ocrmypdf on the same page at 400 dpi.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
helper=$build/tamberwick-helper
runs=${TW_BENCH_RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"

# Pages of random sentences from a small vocabulary (the recogniser's dictionary cannot guess them
# from context); the truth is written beside each document.
python3 - <<'PY'
import json, random
random.seed(12)
words = ('the annual report was printed in march and sent to every member of board sales rose by '
         'twelve percent this year while costs stayed close budget new offices opened three cities '
         'staff grew from forty sixty people customers praised faster delivery times clearer '
         'monthly invoices next company plans expand into two more markets south').split()
def sentence(n):
    return ' '.join(random.choice(words) for _ in range(n)).capitalize() + '.'

truth, pages = [], []
for _ in range(10):
    lines = [sentence(9) for _ in range(24)]
    truth += lines
    pages.append({'lines': [{'text': t, 'size': 33, 'x': 150, 'y': 150 + 78 * i}
                            for i, t in enumerate(lines)]})
json.dump({'out': 'scanned.pdf', 'format': 'pdf', 'dpi': 200, 'w': 1700, 'h': 2200,
           'pages': pages}, open('scanned.json', 'w'))
open('scanned.txt', 'w').write('\n'.join(truth) + '\n')

pages = [{'kind': 'text', 'lines': [{'text': sentence(9), 'size': 28} for _ in range(30)]}
         for _ in range(100)]
json.dump({'out': 'text.pdf', 'format': 'pdf', 'dpi': 200, 'w': 1700, 'h': 2200,
           'pages': pages}, open('text.json', 'w'))

letter = [{'lines': [{'text': sentence(9), 'size': 33, 'x': 150, 'y': 150 + 78 * i}
                     for i in range(24)]}]
json.dump({'out': 'letter.pdf', 'format': 'pdf', 'dpi': 200, 'w': 1700, 'h': 2200,
           'pages': letter}, open('letter.json', 'w'))
PY
for doc in scanned text letter; do
    "$helper" ocr-fixture <"$doc.json" | grep -q '"ok":true' || { echo "fixture $doc failed"; exit 1; }
done

# wall SECONDS and peak KB of one run, standard output kept in $work/out
measure() {
    /usr/bin/time -f "%e %M" -o run.stat "$@" >out 2>/dev/null
    cat run.stat
}

median() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }

# Character error rate of a text file against the truth, ignoring blank lines and line ends: the
# edit distance of the lines that differ (lines matched first, so that whole pages stay quick).
cer() {
    python3 - "$1" "$2" <<'PY'
import difflib, sys
def lines(path):
    return [l.strip() for l in open(path, encoding='utf-8') if l.strip()]
def distance(a, b):
    prev = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        cur = [i]
        for j, y in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (x != y)))
        prev = cur
    return prev[-1]
got, want = lines(sys.argv[1]), lines(sys.argv[2])
errors = 0
for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, got, want, autojunk=False).get_opcodes():
    if tag != 'equal':
        errors += distance(' '.join(got[i1:i2]), ' '.join(want[j1:j2]))
size = len(' '.join(want))
print(f"{100.0 * errors / max(1, size):.2f}%")
PY
}

helper_text() {
    python3 -c 'import json,sys
d = json.load(open(sys.argv[1]))
print("\n".join(l["text"] for p in d["pages"] for l in p.get("lines", [])))' "$1"
}

echo "== 10-page scanned PDF, US letter drawn at 200 dpi, 24 lines a page ($runs runs each)"
: >helper.times
: >peer.times
for i in $(seq "$runs"); do
    for who in helper peer; do
        # Alternate which program goes first, so that neither always meets a warmer machine.
        [ $((i % 2)) = 0 ] && who=$([ "$who" = helper ] && echo peer || echo helper)
        if [ "$who" = helper ]; then
            measure "$helper" ocr-pdf scanned.pdf | cut -d' ' -f1 >>helper.times
            cp out helper.json
        else
            measure ocrmypdf --skip-text --output-type pdf -j 2 scanned.pdf peer.pdf \
                | cut -d' ' -f1 >>peer.times
        fi
    done
done
helper_text helper.json >helper.txt
pdftotext peer.pdf peer.txt
h=$(median <helper.times)
p=$(median <peer.times)
echo "helper ocr-pdf:             ${h} s   CER $(cer helper.txt scanned.txt)"
echo "ocrmypdf -j 2:              ${p} s   CER $(cer peer.txt scanned.txt)"
echo "ratio helper / ocrmypdf:    $(echo "$h / $p" | bc -l | cut -c1-5)"

echo "== 100-page PDF with a text layer on every page ($runs runs each)"
: >text.times
: >pdftotext.times
for _ in $(seq "$runs"); do
    measure "$helper" ocr-pdf text.pdf | cut -d' ' -f1 >>text.times
    cp out text.json
    measure pdftotext text.pdf - | cut -d' ' -f1 >>pdftotext.times
done
python3 -c 'import json,sys
d = json.load(open(sys.argv[1]))
assert d["ok"] and len(d["pages"]) == 100 and all(p.get("text") for p in d["pages"]), "not all text pages"' text.json
echo "helper ocr-pdf (counts only): $(median <text.times) s"
echo "pdftotext (same text):        $(median <pdftotext.times) s"

echo "== US letter at 400 dpi: whole reading of the reduced copy, then the tiles"
read -r secs kb < <(measure "$helper" ocr-pdf letter.pdf --dpi 400 --timeout 600)
cp out large.json
python3 - <<'PY'
import json
d = json.load(open('large.json'))
p = d['pages'][0]
tiles = p.get('tiles', [])
print(f"rendering {p['w']} x {p['h']}, {len(p['lines'])} lines read whole, "
      f"{len(tiles)} tile records ({sum(1 for t in tiles if t.get('blank'))} blank)")
PY
echo "helper: ${secs} s, peak $((kb / 1024)) MiB"
read -r psecs pkb < <(measure ocrmypdf --skip-text --output-type pdf -j 1 --oversample 400 \
    letter.pdf letter-peer.pdf)
echo "ocrmypdf --oversample 400: ${psecs} s, peak $((pkb / 1024)) MiB (its largest process)"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
