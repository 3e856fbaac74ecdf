#!/usr/bin/env python3
"""The update delay of `zel-hisc --watch --serve` on Windows, under wine:
the time from results.txt written to the event on an open /events stream,
and, serving alone, from a table written by another program to the event
(the tables' folders noticed by ReadDirectoryChangesW). The tool and the
stream's client are on one loopback. Usage:
bench/serve_delay_wine.py TOOL.EXE [RACES] (WINEPREFIX as make windows-test
makes it: build-windows/wine)"""

import os
import shutil
import socket
import statistics
import sys
import tempfile
import time

import serve_common
from serve_common import results

TOOL = os.path.abspath(sys.argv[1])
RACES = int(sys.argv[2]) if len(sys.argv) > 2 else 10
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "sim")




def start(sim, arguments, said):
    return serve_common.start(["wine", TOOL] + arguments + ["127.0.0.1:0"], sim, said,
                              dict(os.environ, WINEDEBUG="-all"))


class Stream:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port))
        self.s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.got = b""

    def await_event(self, n, limit=30):
        end = time.monotonic() + limit
        want = b"\ndata: %d\n\n" % n
        while want not in self.got:
            left = end - time.monotonic()
            if left <= 0:
                sys.exit("no event %d within %d s: %r" % (n, limit, self.got[-200:]))
            self.s.settimeout(left)
            chunk = self.s.recv(65536)
            if not chunk:
                sys.exit("the stream ended")
            self.got += chunk
        return time.monotonic()


def show(name, delays):
    ms = sorted(d * 1000 for d in delays)
    print("%-44s min %5.0f ms  median %5.0f ms  max %5.0f ms  (%d)" %
          (name, ms[0], statistics.median(ms), ms[-1], len(ms)))


def main():
    top = tempfile.mkdtemp(prefix="zh-serve-delay-wine-")
    sim = os.path.join(top, "sim")
    shutil.copytree(SOURCE, sim)
    os.remove(os.path.join(sim, "results.txt"))
    # --watch --serve: results.txt written, the run, the tables read, the event.
    tool, port = start(sim, ["--watch", "--serve"], os.path.join(top, "watch.txt"))
    delays = []
    try:
        stream = Stream(port)
        stream.await_event(1)
        for race in range(RACES):
            time.sleep(1.0)
            written = time.monotonic()
            with open(os.path.join(sim, "results.txt"), "wb") as f:
                f.write(results("%d.%03d" % (140 + race, race)))
            delays.append(stream.await_event(race + 2) - written)
    finally:
        tool.kill()
        tool.wait()
    show("--watch --serve: results.txt to the event", delays)
    # --serve alone: a table written by another program to the event.
    tool, port = start(sim, ["--serve"], os.path.join(top, "serve.txt"))
    table = os.path.join(sim, "TRACKS", "COTE.HSC")
    delays = []
    try:
        stream = Stream(port)
        stream.await_event(1)
        with open(table, "rb") as f:
            whole = f.read()
        for n in range(RACES):
            time.sleep(1.0)
            written = time.monotonic()
            with open(table, "r+b") as f:
                f.truncate(len(whole) - 75 * (1 + n % 2))
            delays.append(stream.await_event(n + 2) - written)
    finally:
        tool.kill()
        tool.wait()
    show("--serve: a table written to the event", delays)
    shutil.rmtree(top, ignore_errors=True)


main()
