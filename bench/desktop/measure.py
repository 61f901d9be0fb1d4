#!/usr/bin/env python3
"""Times whole processes, alternating between them round after round so that the machine's load
falls on each alike, and prints each median and the ratio of the first to the second.

Usage: measure.py ROUNDS NAME INPUT COMMAND... -- NAME INPUT COMMAND... [-- ...]
INPUT is a file given as standard input, or "-" for none."""
import os
import statistics
import subprocess
import sys
import time


def main():
    rounds = int(sys.argv[1])
    programs = []
    for part in " ".join(sys.argv[2:]).split(" -- "):
        name, stdin, *command = part.split(" ")
        programs.append((name, stdin, command))
    times = {name: [] for name, _, _ in programs}
    for _ in range(rounds):
        for name, stdin, command in programs:
            with open(stdin if stdin != "-" else os.devnull, "rb") as source:
                start = time.perf_counter()
                done = subprocess.run(command, stdin=source, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
                times[name].append(time.perf_counter() - start)
            if done.returncode != 0:
                sys.exit(f"{name} failed with status {done.returncode}")
    medians = {name: statistics.median(values) for name, values in times.items()}
    for name, median in medians.items():
        print(f"{name}: median {median * 1000:.1f} ms over {rounds} runs "
              f"(min {min(times[name]) * 1000:.1f} ms)")
    first, second = programs[0][0], programs[1][0]
    print(f"ratio {first} / {second}: {medians[first] / medians[second]:.2f}")


main()
