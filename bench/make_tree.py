#!/usr/bin/env python3
"""Makes a simulation directory of about N files for the whole-run benchmark.

Usage: make_tree.py N DIR

About one folder per 20 files, in three levels; one file in ten is a ".txt";
a few TRACKS folders hold track data files, one of which the race is on.
"""
import os
import sys

n, root = int(sys.argv[1]), sys.argv[2]
os.makedirs(root, exist_ok=True)
folders = max(1, n // 20)
kinds = [".dat", ".bmp", ".cfg", ".wav", ".3do", ".pal", ".bin", ".mip", ".txt", ".lst"]
made = 0
for f in range(folders):
    top, mid = f % 10, (f // 10) % 10
    path = os.path.join(root, f"mods{top}", f"pack{mid}", f"Folder{f:05d}")
    if f % max(1, folders // 8) == 0:
        path = os.path.join(path, "TRACKS")
    os.makedirs(path, exist_ok=True)
    for i in range(20):
        kind = kinds[(f + i) % len(kinds)]
        name = os.path.join(path, f"file{i:02d}{kind}")
        with open(name, "wb") as out:
            if path.endswith("TRACKS") and kind == ".txt":
                out.write(f"; track\r\nFNAME Track {f}-{i}\r\n".encode())
            else:
                out.write(b"x")
        made += 1
        if made >= n:
            break
    if made >= n:
        break
os.makedirs(os.path.join(root, "TRACKS"), exist_ok=True)
with open(os.path.join(root, "TRACKS", "RACE.TXT"), "wb") as out:
    out.write(b"FNAME Benchmark Ring\r\n")
average = "Winner's average race speed".ljust(66, ".") + "127.431 mph."
lines = ["Results", "", "", "Benchmark Ring", "", "", "", "Dry", "", "", "", "", average,
         " 1  Ann Driver                    Car / Team                      30",
         "Ann Driver Best Lap: 71.234 131.077mph"]
with open(os.path.join(root, "results.txt"), "wb") as out:
    out.write(("\r\n".join(lines) + "\r\n").encode())
