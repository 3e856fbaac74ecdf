#!/usr/bin/env python3
"""Makes a simulation directory holding one TRACKS folder of N track files.

Usage: make_pack.py N DIR lower|upper|folder

The file names are lower-case, as a pack unpacked from an archive on Linux
has them, or upper-case, as DOS wrote them; "folder" makes the folder's
name lower-case too ("tracks"). The race is on the last track.
"""
import os
import sys

n, root, case = int(sys.argv[1]), sys.argv[2], sys.argv[3]
tracks = os.path.join(root, "tracks" if case == "folder" else "TRACKS")
os.makedirs(tracks, exist_ok=True)
for i in range(n):
    name = f"trk{i:05d}.txt"
    with open(os.path.join(tracks, name.upper() if case == "upper" else name), "wb") as out:
        out.write(f"; track data\r\nFNAME Track {i}\r\nLENGTH 3.1\r\n".encode())
average = "Winner's average race speed".ljust(66, ".") + "127.431 mph."
lines = ["Results", "", "", f"Track {n - 1}", "", "", "", "Dry", "", "", "", "", average,
         " 1  Ann Driver                    Car / Team                      30",
         "Ann Driver Best Lap: 71.234 131.077mph"]
with open(os.path.join(root, "results.txt"), "wb") as out:
    out.write(("\r\n".join(lines) + "\r\n").encode())
