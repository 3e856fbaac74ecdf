#!/usr/bin/env python3
"""Times commands side by side: ROUNDS rounds of hyperfine, each running
every command RUNS times in turn, so that a slow spell of the machine hits
all of them alike; prints each command's median over all runs in ms.

Usage: interleave.py ROUNDS RUNS PREPARE NAME=COMMAND...
PREPARE runs before every run ("" for none).
"""
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile

rounds, runs, prepare = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
if prepare:
    prepare = "sh -c " + shlex.quote(prepare)  # hyperfine -N starts it without a shell
named = [a.split("=", 1) for a in sys.argv[4:]]
times = {name: [] for name, _ in named}
with tempfile.TemporaryDirectory() as work:
    out = os.path.join(work, "h.json")
    subprocess.run(["hyperfine", "-N", "--warmup", "2", "--runs", "2", *(["--prepare", prepare] if prepare else []),
                    *[c for _, c in named]], check=True, stdout=subprocess.DEVNULL)
    for _ in range(rounds):
        subprocess.run(["hyperfine", "-N", "--runs", str(runs), "--export-json", out,
                        *(["--prepare", prepare] if prepare else []), *[c for _, c in named]],
                       check=True, stdout=subprocess.DEVNULL)
        for (name, _), result in zip(named, json.load(open(out))["results"]):
            times[name] += result["times"]
for name, _ in named:
    print(f"{name}={statistics.median(times[name]) * 1e3:.2f}")
