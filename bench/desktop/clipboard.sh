#!/usr/bin/env bash
# The clipboard commands against xclip on the same display (DISPLAY; scripts/desktop-session
# starts one), in one run, alternating: pasteboard-write of 100 paths against
# `xclip -i -selection clipboard -t text/uri-list` of the same URI list, and
# `pasteboard-read --types-only` against `xclip -o -selection clipboard -t TARGETS`. Prints the
# medians and the ratios (the figures asked for: at most 1.5 each) of the wall time and of the
# processor time (user + system, which a loaded machine disturbs less), and the machine's load.
# Usage: bash bench/desktop/clipboard.sh [helper] [runs]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
helper=${1:-$top/build/tamberwick-helper}
runs=${2:-40}
[ -n "${DISPLAY:-}" ] || { echo "clipboard.sh: needs DISPLAY" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$helper" "$runs" "$work" <<'PY'
import json, os, resource, statistics, subprocess, sys, time
helper, runs, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
paths = [f"/home/someone/Documents/project {i}/report {i}.pdf" for i in range(100)]
request = json.dumps({"paths": paths}).encode()
uris = "".join("file://" + p.replace(" ", "%20") + "\r\n" for p in paths).encode()

def cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime

def timed(argv, data=b"", keep=True):
    # xclip's owner process keeps the streams it was given: a pipe would never end.
    out = subprocess.PIPE if keep else subprocess.DEVNULL
    start, used = time.perf_counter(), cpu()
    done = subprocess.run(argv, input=data, stdout=out, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start, cpu() - used, done.stdout

def bench(name, ours, peer, check):
    mine, theirs, mineCpu, theirsCpu = [], [], [], []
    for _ in range(runs):
        wall, used, out = timed(*ours); mine.append(wall); mineCpu.append(used); check(out)
        wall, used, _ = timed(*peer, keep=False); theirs.append(wall); theirsCpu.append(used)
    med = lambda values: statistics.median(values) * 1000
    print(f"{name}: wall helper {med(mine):.2f} ms, xclip {med(theirs):.2f} ms, ratio "
          f"{med(mine) / med(theirs):.2f}; processor helper {med(mineCpu):.2f} ms, xclip "
          f"{med(theirsCpu):.2f} ms, ratio {med(mineCpu) / max(med(theirsCpu), 1e-6):.2f} "
          f"(medians of {runs})")

def wrote(out):
    assert json.loads(out) == {"ok": True, "count": 100}, out

def typed(out):
    assert json.loads(out)["ok"] is True, out

xclip_in = (["xclip", "-i", "-selection", "clipboard", "-t", "text/uri-list"], uris)
bench("pasteboard-write 100 paths", ([helper, "pasteboard-write"], request), xclip_in, wrote)
# Reading the same owner: ours holds the clipboard for both readers.
subprocess.run([helper, "pasteboard-write"], input=request, stdout=subprocess.DEVNULL)
bench("pasteboard-read --types-only", ([helper, "pasteboard-read", "--types-only"], b""),
      (["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], b""), typed)
PY
echo "load: $(uptime)"
