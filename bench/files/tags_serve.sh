#!/usr/bin/env bash
# tags-serve throughput: 10,000 "read" requests of 10 paths each over 1,000 tagged files, in one
# run of the service. Prints paths per second (the figure asked for: at least 50,000).
# Usage: bash bench/files/tags_serve.sh [helper]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
helper=${1:-$top/build/tamberwick-helper}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
files = [os.path.join(work, "f%04d" % i) for i in range(1000)]
with open(os.path.join(work, "write.jsonl"), "w") as out:
    for i, path in enumerate(files):
        open(path, "w").close()
        tags = ["Tag %d" % (i % 7)] if i % 3 else []
        out.write(json.dumps({"id": i, "op": "write", "path": path, "tags": tags, "label": i % 8}) + "\n")
with open(os.path.join(work, "read.jsonl"), "w") as out:
    for i in range(10000):
        paths = [files[(i * 10 + k) % len(files)] for k in range(10)]
        out.write(json.dumps({"id": i, "op": "read", "paths": paths}) + "\n")
PY
"$helper" tags-serve < "$work/write.jsonl" > /dev/null

best=""
for run in 1 2 3; do
    start=$(date +%s.%N)
    lines=$("$helper" tags-serve < "$work/read.jsonl" | wc -l)
    end=$(date +%s.%N)
    [ "$lines" -eq 10000 ] || { echo "expected 10000 replies, got $lines" >&2; exit 1; }
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" -eq 1 ]; then best=$t; fi
done
printf 'tags-serve: 100000 paths in %.3f s (best of 3) = %.0f paths/s\n' "$best" \
    "$(echo "100000 / $best" | bc -l)"
