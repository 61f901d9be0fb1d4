#!/usr/bin/env bash
# Terminal session against util-linux `script`, in one run on the same input:
#   throughput: `cat` of a 200 MB file inside the session, read by the parent (best of 5 runs
#   each, alternating);
#   latency: a keystroke echoed back, median of 1,000 round trips.
# Usage: bash bench/terminal/pty.sh [BUILD_DIR]   (default build/, built first)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target tamberwick-helper bench-pty >&2
helper="$build/tamberwick-helper"
driver="$build/bench-pty"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Text lines, as a terminal mostly shows: 200 MB of base64.
head -c 148000000 /dev/urandom | base64 -w 76 >"$work/data.txt"
export HOME="$work" TERM=dumb HISTFILE=/dev/null SHELL=/bin/bash
unset TAMBERWICK_HELPER_DEBUG

rate() { sed -n 's/^\([0-9.]*\) MB\/s.*/\1/p'; }
best() { sort -g | tail -n 1; }

ours=() peers=()
for round in 1 2 3 4 5; do
    ours+=("$("$driver" throughput "$work/data.txt" "$helper" pty --cwd "$work" | rate)")
    peers+=("$("$driver" throughput "$work/data.txt" --peer script -q -c "cat '$work/data.txt'" /dev/null | rate)")
done
a=$(printf '%s\n' "${ours[@]}" | best)
b=$(printf '%s\n' "${peers[@]}" | best)
echo "throughput: helper ${a} MB/s (${ours[*]}), script ${b} MB/s (${peers[*]}), ratio $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"

echo "latency helper: $("$driver" latency 1000 "$helper" pty --cwd "$work")"
echo "latency script: $("$driver" latency 1000 --peer script -q -c "cat >/dev/null" /dev/null)"
