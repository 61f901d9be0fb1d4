#!/usr/bin/env python3
"""Cloud download figures: the helper against its peers on the same file, in one run.

  python3 bench/cloud/download.py [--dir DIR] [--gib 1] [--rounds 3]

For a placeholder whose source is a local file, the helper's `cloud` download against `cp` of the
same file; for a placeholder whose source is rclone's on-the-fly local remote, against `rclone
copyto` alone. Wall time runs from starting the program to its "done" line (the helper) or its
exit (the peers). Also prints the helper's progress lines (count and smallest step between two)
and its peak memory. DIR must be on the file system to measure (default: a new folder under
/var/tmp); it needs twice the size free.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HELPER = os.environ.get("TW_HELPER", os.path.join(HERE, "..", "..", "build", "tamberwick-helper"))
SOURCE_XATTR = "user.tamberwick.cloud.source"


def make_source(path, size):
    chunk = os.urandom(64 << 20)
    with open(path, "wb") as out:
        written = 0
        while written < size:
            piece = chunk[: min(len(chunk), size - written)]
            out.write(piece)
            written += len(piece)


def make_placeholder(path, size, source):
    remove(path)
    with open(path, "wb") as out:
        out.truncate(size)
    os.setxattr(path, SOURCE_XATTR, source.encode())


def remove(path):
    if os.path.lexists(path):
        os.unlink(path)


def timed(argv, env=None):
    """Runs a peer to its end under /usr/bin/time; returns (seconds, peak KiB)."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], env=env, check=True,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    return elapsed, int(done.stderr.strip().splitlines()[-1])


def helper_download(path, env):
    """Downloads one placeholder; returns (seconds to "done", peak KiB, fractions reported)."""
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", HELPER, "cloud"], env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    proc.stdin.write(json.dumps({"op": "download", "path": path}) + "\n")
    proc.stdin.flush()
    fractions, last = [], None
    for line in proc.stdout:
        last = json.loads(line)
        if "fraction" not in last:
            break
        fractions.append(last["fraction"])
    elapsed = time.perf_counter() - start
    proc.stdin.close()
    proc.wait()
    peak = int(proc.stderr.read().strip().splitlines()[-1])
    assert last == {"path": path, "done": True}, last
    assert SOURCE_XATTR not in os.listxattr(path), "still a placeholder"
    return elapsed, peak, fractions


def smallest_step(fractions):
    steps = [b - a for a, b in zip(fractions, fractions[1:])]
    return min(steps) if steps else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir")
    parser.add_argument("--gib", type=float, default=1)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    folder = args.dir or tempfile.mkdtemp(prefix="cloud-bench-", dir="/var/tmp")
    size = int(args.gib * (1 << 30))
    env = dict(os.environ, RCLONE_CONFIG=os.path.join(folder, "no-rclone.conf"))
    source = os.path.join(folder, "source.bin")
    target = os.path.join(folder, "target.bin")
    print(f"load before: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}"
          f" on {os.cpu_count()} cores; {size / (1 << 30):.2f} GiB in {folder}")
    try:
        make_source(source, size)
        subprocess.run(["cat", source], stdout=subprocess.DEVNULL, check=True)  # warm the cache
        times = {name: [] for name in ("cp", "helper-file", "rclone", "helper-rclone")}
        peaks = {"helper-file": [], "helper-rclone": []}
        fraction_runs = []
        for round_number in range(args.rounds):
            order = ["cp", "helper-file", "rclone", "helper-rclone"]
            if round_number % 2:
                order = ["helper-file", "cp", "helper-rclone", "rclone"]
            for name in order:
                remove(target)
                subprocess.run(["sync"])
                if name == "cp":
                    times[name].append(timed(["cp", source, target])[0])
                elif name == "rclone":
                    seconds, rclone_peak = timed(["rclone", "copyto", source, target], env)
                    times[name].append(seconds)
                else:
                    remote = source if name == "helper-file" else ":local:" + source
                    make_placeholder(target, size, remote)
                    seconds, peak, fractions = helper_download(target, env)
                    times[name].append(seconds)
                    peaks[name].append(peak)
                    fraction_runs.append(fractions)
        same = subprocess.run(["cmp", "-s", source, target]).returncode == 0
        median = {name: statistics.median(values) for name, values in times.items()}
        print(f"from a local file: helper {median['helper-file']:.3f} s, cp {median['cp']:.3f} s, "
              f"ratio {median['helper-file'] / median['cp']:.2f}")
        print(f"from :local: with rclone: helper {median['helper-rclone']:.3f} s, rclone copyto "
              f"{median['rclone']:.3f} s, ratio {median['helper-rclone'] / median['rclone']:.2f}")
        counts = [len(f) for f in fraction_runs]
        print(f"progress lines per download: {min(counts)}-{max(counts)}, smallest step "
              f"{min(smallest_step(f) for f in fraction_runs):.4f}")
        # The peak a process reports counts the children it waited for: with rclone, rclone's too.
        print(f"peak memory: helper from a local file {max(peaks['helper-file']) / 1024:.1f} MiB; "
              f"helper with rclone {max(peaks['helper-rclone']) / 1024:.1f} MiB, rclone alone "
              f"{rclone_peak / 1024:.1f} MiB; last download byte-equal: {same}")
    finally:
        if not args.dir:
            shutil.rmtree(folder, ignore_errors=True)
        else:
            remove(source)
            remove(target)
    print(f"load after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
