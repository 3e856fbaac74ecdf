#!/usr/bin/env python3
"""The live leaderboard under load, on loopback: 200 event streams held on
`zel-hisc --watch --serve`, its memory with them, its CPU over 10 s while
nothing changes, and each race's way from results.txt written: to the
watch's status line on its standard output (the screen), to the first and
the last stream that has the event, and to the page with the new row, as
a page fetches it on the event; and from the table written (its mtime) to
the last stream. Usage: bench/serve_load.py TOOL [STREAMS] [RACES]"""

import os
import shutil
import socket
import sys
import tempfile
import time

from serve_common import get, results, start

TOOL = os.path.abspath(sys.argv[1])
STREAMS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
RACES = int(sys.argv[3]) if len(sys.argv) > 3 else 5
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "sim")




def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])



def main():
    # The directory sits in a folder of its own: the observer watches its
    # parent, which must be as quiet as the directory for the idle figure
    # (other programs' files come and go in /tmp).
    top = tempfile.mkdtemp(prefix="zh-serve-load-")
    sim = os.path.join(top, "sim")
    shutil.copytree(SOURCE, sim)
    said = os.path.join(top, "out.txt")
    tool, port = start([TOOL, "--watch", "--serve", "127.0.0.1:0"], sim, said)
    rss_alone = rss_kib(tool.pid)
    streams = []
    for _ in range(STREAMS):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        s.setblocking(False)
        streams.append([s, b""])

    def take(entry):
        try:
            while True:
                got = entry[0].recv(65536)
                if not got:
                    break
                entry[1] += got
        except BlockingIOError:
            pass

    def has(entry, n):
        take(entry)
        return (b"\ndata: %d\n\n" % n) in entry[1]

    deadline = time.time() + 10
    while time.time() < deadline and not all(has(e, 1) for e in streams):
        time.sleep(0.01)
    rss_streams = rss_kib(tool.pid)
    before = cpu_ticks(tool.pid)
    time.sleep(10)
    idle = cpu_ticks(tool.pid) - before
    print("streams held: %d; RSS alone %d KiB, with them %d KiB" % (STREAMS, rss_alone, rss_streams))
    print("CPU over 10 s idle with them: %d ticks (1 tick = %.0f ms)" %
          (idle, 1000 / os.sysconf("SC_CLK_TCK")))
    table = os.path.join(sim, "TRACKS", "OVAL.HSC")
    status = b"Watching for new race results"

    def statuses():
        with open(said, "rb") as f:
            return f.read().count(status)

    for race in range(RACES):
        n = race + 2
        speed = "%d.%03d" % (150 + race, race)
        lines = statuses()
        written = time.time()
        with open(os.path.join(sim, "results.txt"), "wb") as f:
            f.write(results(speed))
        first = last = screen = page = None
        deadline = written + 10
        pending = list(streams)
        while (pending or screen is None or page is None) and time.time() < deadline:
            pending = [e for e in pending if not has(e, n)]
            now = time.time()
            if first is None and len(pending) < len(streams):
                first = now
            if last is None and not pending:
                last = now
            if screen is None and statuses() > lines:
                screen = time.time()
            if page is None and first is not None and speed.encode() in get(port, "/"):
                page = time.time()
            time.sleep(0.001)
        changed = os.stat(table).st_mtime
        if last is None or screen is None or page is None:
            print("race %d: %d streams did not get it (%r), screen %s, page %s" %
                  (race + 1, len(pending), pending[0][1][-80:] if pending else b"",
                   screen is not None, page is not None))
            continue
        print("race %d: results to the watch's status line %.0f ms, to first stream %.0f ms, "
              "to last %.0f ms, to the page %.0f ms; table written to last stream %.0f ms" %
              (race + 1, (screen - written) * 1000, (first - written) * 1000,
               (last - written) * 1000, (page - written) * 1000, (last - changed) * 1000))
        time.sleep(0.5)
    print("RSS after the races: %d KiB" % rss_kib(tool.pid))
    tool.send_signal(2)
    tool.wait(10)
    for s, _ in streams:
        s.close()
    shutil.rmtree(top)


main()
