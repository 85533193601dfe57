#!/usr/bin/env python3
"""Two builds of gs_parallel_fill_bench side by side on a loaded machine.

Runs build A and build B in turn, ROUNDS times each (A, B, A, B, ...), and
prints per benchmark the median fill rate of each, the speed-up of each thread
count over one thread within each build (medians), and B over A. Each round
of one build is one process, so a round's speed-ups are measured in one run.

  compare_parallel_fill.py A_BINARY B_BINARY [ROUNDS] [-- extra benchmark args]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

FILTER = "--benchmark_filter=BM_(BatchGouraudScreens|BatchBilinearScreens|BatchSmallTriangles|SplitGouraudScreen)/"


def run_once(binary, extra):
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    try:
        subprocess.run([binary, FILTER, "--benchmark_min_time=0.2", "--benchmark_out=" + path,
                        "--benchmark_out_format=json"] + extra, check=True, stdout=subprocess.DEVNULL)
        with open(path) as f:
            data = json.load(f)
    finally:
        os.unlink(path)
    rates = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or "items_per_second" not in b:
            continue
        name, threads = b["run_name"].split("/")[0], int(b["run_name"].split("/")[1])
        rates[(name, threads)] = b["items_per_second"]
    return rates


def main():
    args = sys.argv[1:]
    extra = []
    if "--" in args:
        extra = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    a, b = args[0], args[1]
    rounds = int(args[2]) if len(args) > 2 else 5
    runs = {"A": [], "B": []}
    for _ in range(rounds):
        runs["A"].append(run_once(a, extra))
        runs["B"].append(run_once(b, extra))
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    print(f"{rounds} rounds each, interleaved; load average after: {' '.join(load)}; {os.cpu_count()} hardware threads")
    print(f"A = {a}\nB = {b}")
    names = sorted({k[0] for k in runs["A"][0]})
    for name in names:
        print(name)
        for threads in sorted({k[1] for k in runs["A"][0] if k[0] == name}):
            line = f"  {threads}:"
            med = {}
            for side in ("A", "B"):
                rates = [r[(name, threads)] for r in runs[side]]
                speedups = [r[(name, threads)] / r[(name, 1)] for r in runs[side]]
                med[side] = statistics.median(rates)
                line += f"  {side} {med[side] / 1e6:7.1f} Mpix/s ({statistics.median(speedups):4.2f}x over 1)"
            line += f"  B/A {med['B'] / med['A']:4.2f}"
            print(line)


if __name__ == "__main__":
    main()
