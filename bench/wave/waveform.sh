#!/usr/bin/env bash
# The waveform figures, measured in one run on the same files:
#  1. one pass over a 20-minute 44.1 kHz stereo MP3 (400 buckets) against FFmpeg's own decode of it,
#     `ffmpeg -threads 1 -v error -i FILE -f null -` (target: at most 1.10 x);
#  2. the same file in 2 parts against one pass (target: at most 0.65 x), peaks identical;
#  3. the peak memory of a 2-hour MP3 (target: at most 64 MiB);
#  4. the peak scan against a plain scalar loop (micro-benchmark; target: at least 4 x).
# The helper lowers itself to utility priority (nice 5); FFmpeg runs at the same nice value so that
# other work on the machine weighs on both alike. Rounds interleave the programs; medians are shown.
# Usage: bash bench/wave/waveform.sh [rounds]   (build first: bash scripts/setup release)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${TW_BUILD:-$top/build}
helper=$build/tamberwick-helper
rounds=${1:-3}
work=${TW_BENCH_DIR:-${TMPDIR:-/tmp}/tw-wave-bench}
mkdir -p "$work"
unset TAMBERWICK_WAVE_PARTS TAMBERWICK_WAVE_PARTS_FROM TAMBERWICK_HELPER_DEBUG

song=$work/20min.mp3
long=$work/2h.mp3
if [ ! -s "$song" ]; then
    echo "making a 20-minute stereo MP3 (192 kb/s) in $work ..." >&2
    ffmpeg -v error -nostdin -y \
        -f lavfi -i "anoisesrc=d=1200:c=pink:r=44100:a=0.3:seed=1" \
        -f lavfi -i "sine=f=220:d=1200:r=44100" \
        -filter_complex "[0][1]amerge=inputs=2,volume=0.8" \
        -c:a libmp3lame -b:a 192k "$song.tmp.mp3"
    mv "$song.tmp.mp3" "$song"
fi
if [ ! -s "$long" ]; then
    echo "making a 2-hour MP3 from it ..." >&2
    ffmpeg -v error -nostdin -y -stream_loop 5 -i "$song" -c copy "$long.tmp.mp3"
    mv "$long.tmp.mp3" "$long"
fi

# Wall and CPU milliseconds (user + system) of one run of the command: "WALL CPU".
timed() {
    local times
    times=$(mktemp)
    /usr/bin/time -f '%e %U %S' -o "$times" "$@" >/dev/null
    awk '{printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000}' "$times"
    rm -f "$times"
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

peer=() one=() two=() oneCpu=() twoCpu=()
for ((i = 0; i < rounds; i++)); do
    read -r w _ < <(timed nice -n 5 ffmpeg -threads 1 -v error -nostdin -i "$song" -f null -)
    peer+=("$w")
    read -r w c < <(timed env TAMBERWICK_WAVE_PARTS=1 "$helper" waveform "$song" --buckets 400)
    one+=("$w") oneCpu+=("$c")
    read -r w c < <(timed env TAMBERWICK_WAVE_PARTS=2 "$helper" waveform "$song" --buckets 400)
    two+=("$w") twoCpu+=("$c")
done
p=$(median "${peer[@]}") o=$(median "${one[@]}") t=$(median "${two[@]}")
oc=$(median "${oneCpu[@]}") tc=$(median "${twoCpu[@]}")

TAMBERWICK_WAVE_PARTS=1 "$helper" waveform "$song" --buckets 400 >"$work/one.json"
TAMBERWICK_WAVE_PARTS=2 "$helper" waveform "$song" --buckets 400 >"$work/two.json"
same=$(python3 - "$work/one.json" "$work/two.json" <<'PY'
import json, sys
a, b = (json.load(open(f)) for f in sys.argv[1:3])
ok = a["ok"] and b["ok"] and a["parts"] == 1 and b["parts"] == 2
print("identical" if ok and a["peaks"] == b["peaks"] and a["frames"] == b["frames"] else "DIFFERENT")
PY
)

rss() {
    /usr/bin/time -v env "$@" "$helper" waveform "$long" --buckets 400 2>&1 >/dev/null |
        awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}'
}
rss1=$(rss TAMBERWICK_WAVE_PARTS=1)
rss2=$(rss TAMBERWICK_WAVE_PARTS=2)

scan=$("$build/wave_scan_bench" --benchmark_filter='peakScan|plainLoop' --benchmark_min_time=0.5 \
    --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
runs = {b["name"]: b["cpu_time"] for b in json.load(sys.stdin)["benchmarks"]}
for size in ("65536", "4194304"):
    print("%s floats: scan %.1f us, plain loop %.1f us, %.1f x" % (size,
          runs["peakScan/" + size] / 1000, runs["plainLoop/" + size] / 1000,
          runs["plainLoop/" + size] / runs["peakScan/" + size]))')

echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$(cat /proc/sys/kernel/sched_autogroup_enabled 2>/dev/null)" = 1 ]; then
    # With scheduler autogroups a session's threads share one session's slice of the processors,
    # so on a busy machine parts cannot shorten the wall time; the CPU times still compare.
    echo "scheduler autogroups are on: parallel parts only gain wall time on otherwise idle processors"
fi
echo "20-minute MP3, medians of $rounds rounds (ms): ffmpeg ${peer[*]} -> $p; one pass ${one[*]} -> $o; 2 parts ${two[*]} -> $t"
echo "one pass / ffmpeg decode: $(ratio "$o" "$p") (target <= 1.10)"
echo "2 parts / one pass: $(ratio "$t" "$o") (target <= 0.65), peaks $same"
echo "CPU time (user + system, ms): one pass $oc, 2 parts $tc (both parts together)"
echo "2-hour MP3 peak memory: ${rss1} MiB in one pass, ${rss2} MiB in 2 parts (target <= 64 MiB)"
echo "peak scan against a plain loop (CPU time, target >= 4 x):"
echo "$scan"
