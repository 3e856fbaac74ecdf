#!/usr/bin/env python3
"""The server's resident memory under clients that ask for the
leaderboard and read none of it: N tables (bench/make_tables.py), CLIENTS
connections each sending `GET /` with a small receive buffer, then
nothing. Prints the page's size, the memory of the serve alone, the most
while the clients are held (sampled for a few seconds, within the
request's deadline), and once they have gone; and meanwhile, how long a
quick client asking for /app.js, again each time it is turned away,
waits for its answer while they hold every place.

Usage: bench/serve_memory.py TOOL [CLIENTS] [TABLES]"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from serve_common import get, start

TOOL = os.path.abspath(sys.argv[1])
CLIENTS = int(sys.argv[2]) if len(sys.argv) > 2 else 256
TABLES = int(sys.argv[3]) if len(sys.argv) > 3 else 10001
HERE = os.path.dirname(os.path.abspath(__file__))


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])



def quick(port):
    """Whether a GET of /app.js was answered at once."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5) as s:
            s.sendall(b"GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return s.recv(64).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def main():
    top = tempfile.mkdtemp(prefix="zh-serve-memory-")
    sim = os.path.join(top, "sim")
    subprocess.run([sys.executable, os.path.join(HERE, "make_tables.py"), str(TABLES), sim, TOOL],
                   check=True)
    said = os.path.join(top, "out.txt")
    tool, port = start([TOOL, "--serve", "127.0.0.1:0"], sim, said)
    page = b""
    for _ in range(1200):
        page = get(port, "/")
        if page.startswith(b"HTTP/1.1 200"):
            break
        time.sleep(0.05)
    body = len(page) - page.index(b"\r\n\r\n") - 4
    alone = status_kib(tool.pid, "VmRSS")
    clients = []
    for _ in range(CLIENTS):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        clients.append(s)
    most = alone
    asked = time.time()
    answered = None
    until = asked + 5
    while time.time() < until:
        most = max(most, status_kib(tool.pid, "VmRSS"))
        if answered is None and quick(port):
            answered = time.time()
        time.sleep(0.05)
    for s in clients:
        s.close()
    time.sleep(2)
    after = status_kib(tool.pid, "VmRSS")
    print("%d tables, page %d bytes (%.1f MB); %d clients that do not read" %
          (TABLES, body, body / 1e6, CLIENTS))
    print("RSS alone %d KiB, most with the clients %d KiB (+%d KiB, %.1f KiB a client), "
          "after they left %d KiB" %
          (alone, most, most - alone, (most - alone) / CLIENTS, after))
    print("a quick GET meanwhile: " + ("answered after %.0f ms" % ((answered - asked) * 1000)
                                       if answered else "not answered within 5 s"))
    tool.send_signal(2)
    tool.wait(30)
    shutil.rmtree(top)


main()
