#!/usr/bin/env python3
"""Copy figures: the helper against `cp -a` on the same input, in one run.

  python3 bench/files/copy.py [--dir DIR] [--big-gib 2] [--small-files 20000] [--cold]

Prints wall-time ratios (helper / cp), the helper's peak memory, the time from a "cancel" line to
the cancelled end line during a large copy, and the start-up cost of the unknown-command reply.
DIR must be on the file system to measure (default: a new folder under /var/tmp).

--cold (as root): the page cache is dropped before each program runs, so both read a tree nobody
opened since boot; the large file is then copied to another file system, a tmpfs the bench mounts.
"""
import argparse
import json
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HELPER = os.environ.get("TW_HELPER", os.path.join(HERE, "..", "..", "build", "tamberwick-helper"))


def run_helper_copy(src, dst):
    """Runs one copy to its end; returns (seconds, peak KiB, end line)."""
    request = json.dumps({"items": [{"from": src, "to": dst}]}) + "\n"
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", HELPER, "copy"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    proc.stdin.write(request)
    proc.stdin.flush()
    end = None
    for line in proc.stdout:
        event = json.loads(line)
        if event["e"] == "end":
            end = event
            break
    elapsed = time.perf_counter() - start
    proc.stdin.close()
    proc.wait()
    peak = int(proc.stderr.read().strip().splitlines()[-1])
    return elapsed, peak, end


def run_cp(src, dst, *extra):
    start = time.perf_counter()
    subprocess.run(["cp", "-a", *extra, src, dst], check=True)
    return time.perf_counter() - start


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


def drop_caches():
    subprocess.run(["sync"])
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def compare(name, src, dst, rounds, cp_extra=(), cold=False):
    helper_times, cp_times, peaks = [], [], []
    # Alternate who goes first: write-back of the previous copy weighs on whoever follows it.
    for round_number in range(rounds):
        for program in ("cp", "helper") if round_number % 2 == 0 else ("helper", "cp"):
            remove(dst)
            subprocess.run(["sync"])
            if cold:
                drop_caches()
            if program == "cp":
                cp_times.append(run_cp(src, dst, *cp_extra))
                continue
            seconds, peak, end = run_helper_copy(src, dst)
            assert end == {"e": "end", "done": 1}, end
            helper_times.append(seconds)
            peaks.append(peak)
    remove(dst)
    h, c = statistics.median(helper_times), statistics.median(cp_times)
    state = "cold" if cold else "warm"
    print(f"{name}, {state}: helper {h:.3f} s, cp -a {c:.3f} s, ratio {h / c:.2f}, "
          f"helper peak memory {max(peaks) / 1024:.1f} MiB "
          f"(helper {' '.join(f'{t:.2f}' for t in helper_times)}; "
          f"cp {' '.join(f'{t:.2f}' for t in cp_times)})")


def make_big(path, gib):
    with open(path, "wb") as f:
        chunk = os.urandom(1 << 20)
        for _ in range(gib * 1024):
            f.write(chunk)


def make_small_tree(root, count):
    rng = random.Random(7)
    for i in range(count):
        folder = os.path.join(root, f"d{i % 40}", f"e{i % 7}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{i}"), "wb") as f:
            f.write(os.urandom(rng.randint(1024, 8192)))


def cancel_latency(src, dst):
    request = json.dumps({"items": [{"from": src, "to": dst}]}) + "\n"
    proc = subprocess.Popen([HELPER, "copy"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    proc.stdin.write(request)
    proc.stdin.flush()
    for line in proc.stdout:
        if json.loads(line)["e"] == "progress":
            break
    sent = time.perf_counter()
    proc.stdin.write("cancel\n")
    proc.stdin.flush()
    for line in proc.stdout:
        if json.loads(line)["e"] == "end":
            latency = time.perf_counter() - sent
            break
    proc.wait()
    print(f"cancel during a large file: end line after {latency * 1000:.1f} ms, "
          f"destination left: {os.path.lexists(dst)}")


def startup():
    """The unknown-command reply: wall time (hyperfine, no shell) and the whole process's peak."""
    out = subprocess.run(["hyperfine", "-N", "--warmup", "50", "--runs", "500", "--export-json",
                          "/dev/stdout", "--style", "none", f"{HELPER} no-such-command"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    result = json.loads(out)["results"][0]
    peak = subprocess.run(["/usr/bin/time", "-f", "%M", HELPER, "no-such-command"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    print(f"unknown command: median {result['median'] * 1000:.2f} ms wall, "
          f"min {result['min'] * 1000:.2f} ms, peak memory {int(peak.split()[-1]) / 1024:.1f} MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", default=None)
    parser.add_argument("--big-gib", type=int, default=2)
    parser.add_argument("--small-files", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--cold", action="store_true")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tw-bench-", dir=args.dir or "/var/tmp")
    other = os.path.join(work, "other")
    mounted = False
    try:
        startup()
        big_to = work
        if args.cold and args.big_gib > 0:
            os.mkdir(other)
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={args.big_gib + 1}g", "tw-bench",
                            other], check=True)
            mounted = True
            big_to = other
        big = os.path.join(work, "big")
        if args.big_gib > 0:
            make_big(big, args.big_gib)
            compare(f"one {args.big_gib} GiB file", big, os.path.join(big_to, "big-copy"),
                    args.rounds, ("--reflink=auto",), args.cold)
            cancel_latency(big, os.path.join(work, "big-cancelled"))
            os.unlink(big)
        tree = os.path.join(work, "tree")
        make_small_tree(tree, args.small_files)
        compare(f"{args.small_files} small files", tree, os.path.join(work, "tree-copy"),
                args.rounds, (), args.cold)
    finally:
        if mounted:
            subprocess.run(["umount", other])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
