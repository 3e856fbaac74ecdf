#!/usr/bin/env python3
"""Makes a simulation directory whose results.txt is about SIZE bytes.

Usage: make_results.py SIZE DIR

The race's header and field as a run writes them, then lap lines until the
size is reached, then the best-lap line: the whole file must be read.
"""
import os
import sys

size, root = int(sys.argv[1]), sys.argv[2]
os.makedirs(os.path.join(root, "TRACKS"), exist_ok=True)
with open(os.path.join(root, "TRACKS", "RACE.TXT"), "wb") as out:
    out.write(b"FNAME Benchmark Ring\r\n")
average = "Winner's average race speed".ljust(66, ".") + "127.431 mph."
head = ["Results", "", "", "Benchmark Ring", "", "", "", "Dry", "", "", "", "", average,
        " 1  Ann Driver                    Car / Team                      30"]
tail = "Ann Driver Best Lap: 71.234 131.077mph\r\n"
lap = b"Lap  %06d  Bob Other                     1:12.345   130.512 mph\r\n"
with open(os.path.join(root, "results.txt"), "wb") as out:
    written = out.write(("\r\n".join(head) + "\r\n").encode())
    block, i = [], 0
    while written < size - len(tail):
        line = lap % (i % 1000000)
        block.append(line)
        written += len(line)
        i += 1
        if len(block) == 10000:
            out.write(b"".join(block))
            block = []
    out.write(b"".join(block))
    out.write(tail.encode())
