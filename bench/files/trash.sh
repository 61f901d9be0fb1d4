#!/usr/bin/env bash
# trash of 1,000 files in one call against `gio trash` of the same 1,000 files in one call, each
# into a fresh home trash. Prints both times and the ratio (the figure asked for: at most 1.5).
# Usage: bash bench/files/trash.sh [helper]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
helper=${1:-$top/build/tamberwick-helper}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_files() {
    mkdir -p "$1"
    (cd "$1" && for i in $(seq -w 1 1000); do printf 'file %s\n' "$i" > "file-$i.txt"; done)
}

timed() {
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

ours_best="" gio_best=""
for run in 1 2 3; do
    rm -rf "$work"/*
    make_files "$work/ours" && make_files "$work/gio"
    ours=$(XDG_DATA_HOME="$work/ours-data" timed "$helper" trash "$work"/ours/*)
    gio=$(XDG_DATA_HOME="$work/gio-data" timed gio trash "$work"/gio/*)
    [ "$(ls "$work/ours-data/Trash/files" | wc -l)" -eq 1000 ] || { echo "ours: not all trashed" >&2; exit 1; }
    [ "$(ls "$work/gio-data/Trash/files" | wc -l)" -eq 1000 ] || { echo "gio: not all trashed" >&2; exit 1; }
    if [ -z "$ours_best" ] || [ "$(echo "$ours < $ours_best" | bc -l)" -eq 1 ]; then ours_best=$ours; fi
    if [ -z "$gio_best" ] || [ "$(echo "$gio < $gio_best" | bc -l)" -eq 1 ]; then gio_best=$gio; fi
done
printf 'trash 1000 files: helper %.3f s, gio trash %.3f s (best of 3), ratio %.2f\n' \
    "$ours_best" "$gio_best" "$(echo "$ours_best / $gio_best" | bc -l)"
