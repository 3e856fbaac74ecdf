#!/usr/bin/env python3
"""Makes a simulation directory of N tracks, each with a full table.

Usage: make_tables.py N DIR TOOL

One TRACKS folder of N track files; the tool's run makes the catalogue, then
every track gets a table of ten records, as after many races.
"""
import os
import subprocess
import sys

n, root, tool = int(sys.argv[1]), sys.argv[2], sys.argv[3]
here = os.path.dirname(os.path.abspath(__file__))
subprocess.run([sys.executable, os.path.join(here, "make_pack.py"), str(n), root, "upper"], check=True)
subprocess.run([tool], cwd=root, check=True, stdout=subprocess.DEVNULL)
tracks = os.path.join(root, "TRACKS")
for i in range(n):
    records = b""
    for place in range(10):
        speed = f"{140 - place - i % 7 * 0.001:7.3f}"
        lap = f"{60 + place * 0.5:8.3f}"
        driver = f"Driver {place} of {i}".ljust(20)[:20]
        car = "Car <&> / Team".ljust(20)
        records += (speed + lap + driver + car + " " * 20).encode()
    with open(os.path.join(tracks, f"TRK{i:05d}.HSC"), "wb") as out:
        out.write(records)
