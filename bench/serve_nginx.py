#!/usr/bin/env python3
"""The server at its floor: `GET /tables.json` with keep-alive, under wrk,
beside nginx serving the same bytes from a file (one worker, sendfile,
open_file_cache, a private configuration on a loopback port under a temp
prefix). Two bodies: the example directory's (about 1 KB) and 1,000 tables
(bench/make_tables.py, about 1.6 MB); 1, 16 and 64 connections. Every
round runs each cell on every server in turn, so that a slow spell of the
machine hits them alike; prints each one's median requests/s and p99 over
the rounds, its ratio to nginx, and each tool's resident memory before
and after the runs of each body.

Usage: bench/serve_nginx.py [--rounds N] [--seconds S] [--body example|tables] NAME=TOOL...
(e.g. after=build/zel-hisc before=/tmp/main/build/zel-hisc). Needs nginx
(Debian's nginx-light) and wrk; a benchmark's tools, not the tests'."""

import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from serve_common import get, start

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "examples", "sim")
CONNECTIONS = (1, 16, 64)

NGINX_CONF = """worker_processes 1;
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  open_file_cache max=64 inactive=600s;
  open_file_cache_valid 600s;
  keepalive_timeout 600s;
  keepalive_requests 100000000;
  client_body_temp_path {prefix}/body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/fastcgi;
  uwsgi_temp_path {prefix}/uwsgi;
  scgi_temp_path {prefix}/scgi;
  types {{ application/json json; }}
  server {{
    listen 127.0.0.1:{port};
    root {prefix}/root;
  }}
}}
"""


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def body_of(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    return head, body


def wait_for_tables(port):
    for _ in range(1200):
        answer = get(port, "/tables.json")
        if answer.startswith(b"HTTP/1.1 200"):
            return answer
        time.sleep(0.05)
    sys.exit("the tool did not serve the tables")


def seconds_of(text):
    number, unit = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text).groups()
    return float(number) * {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0}[unit]


def wrk(port, connections, seconds):
    """Requests per second and the p99 in ms of one run."""
    threads = min(connections, 4)
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds,
                          "--latency", "http://127.0.0.1:%d/tables.json" % port],
                         check=True, capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = seconds_of(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1)) * 1000
    if "Non-2xx" in out or "Socket errors" in out:
        print("  wrk on port %d: %s" % (port, " ".join(
            l.strip() for l in out.splitlines() if "Non-2xx" in l or "Socket errors" in l)))
    return rate, p99


def start_nginx(prefix, body):
    root = os.path.join(prefix, "root")
    os.makedirs(root)
    with open(os.path.join(root, "tables.json"), "wb") as f:
        f.write(body)
    # Its worker runs as nobody: the prefix must be readable by it.
    for path in (os.path.dirname(prefix), prefix, root):
        os.chmod(path, 0o755)
    os.chmod(os.path.join(root, "tables.json"), 0o644)
    port = free_port()
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(prefix=prefix, port=port))
    nginx = subprocess.Popen(["nginx", "-p", prefix, "-e", os.path.join(prefix, "error.log"),
                              "-c", conf], stdin=subprocess.DEVNULL)
    for _ in range(200):
        try:
            if body_of(get(port, "/tables.json"))[1] == body:
                return nginx, port
        except OSError:
            pass
        time.sleep(0.05)
    nginx.kill()
    sys.exit("nginx did not serve the file")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--body", choices=("both", "example", "tables"), default="both")
    parser.add_argument("tools", nargs="+", metavar="NAME=TOOL")
    args = parser.parse_args()
    tools = [(n, os.path.abspath(t)) for n, t in (a.split("=", 1) for a in args.tools)]
    top = tempfile.mkdtemp(prefix="zh-serve-nginx-")
    print("load average at the start: %.2f %.2f %.2f" % os.getloadavg())
    made = os.path.join(top, "tables")
    subprocess.run([sys.executable, os.path.join(HERE, "make_tables.py"), "1000", made,
                    tools[0][1]], check=True)
    bodies = [("example", EXAMPLE)] if args.body != "tables" else []
    bodies += [("1,000 tables", made)] if args.body != "example" else []
    results = []
    for label, source in bodies:
        running = []
        body = None
        for name, tool in tools:
            sim = os.path.join(top, "%s-%d" % (name, len(results)))
            shutil.copytree(source, sim)
            process, port = start([tool, "--serve", "127.0.0.1:0"], sim, sim + ".out")
            listening = rss_kib(process.pid)
            head, got = body_of(wait_for_tables(port))
            if body is not None and got != body:
                sys.exit("%s serves other tables than %s" % (name, tools[0][0]))
            body = got
            running.append([name, process, port, listening, rss_kib(process.pid)])
        nginx, nginx_port = start_nginx(os.path.join(top, "nginx-%d" % len(results)), body)
        servers = [("nginx", nginx_port)] + [(r[0], r[2]) for r in running]
        print("%s: body %d bytes" % (label, len(body)))
        runs = {(c, s): [] for c in CONNECTIONS for s, _ in servers}
        for _ in range(args.rounds):
            for c in CONNECTIONS:
                for s, port in servers:
                    runs[(c, s)].append(wrk(port, c, args.seconds))
        for c in CONNECTIONS:
            floor = statistics.median(r for r, _ in runs[(c, "nginx")])
            for s, _ in servers:
                rate = statistics.median(r for r, _ in runs[(c, s)])
                p99 = statistics.median(p for _, p in runs[(c, s)])
                results.append((label, len(body), c, s, rate, p99, rate / floor))
                print("  %2d connections, %-8s %10.0f req/s  p99 %8.3f ms  %.2f x nginx" %
                      (c, s, rate, p99, rate / floor))
        for name, process, _, listening, before in running:
            print("  %s resident memory: %d KiB listening, %d KiB after the first answer "
                  "(before the runs), %d KiB after the runs" %
                  (name, listening, before, rss_kib(process.pid)))
            process.send_signal(signal.SIGTERM)
            process.wait(30)
        nginx.send_signal(signal.SIGQUIT)
        nginx.wait(30)
    print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())
    shutil.rmtree(top)


main()
