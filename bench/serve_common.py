"""What the serve benchmarks share: a race's results file, and the tool
started with its output in a file, waited for until it says where it
listens."""
import re
import socket
import subprocess
import sys
import time


def results(speed):
    average = "Winner's average race speed".ljust(66, ".")
    lines = ["==========", "ZEL Racing Simulation - Race Results", "", "Oval",
             "Race distance: 25 laps", "", "", "Sunny, 24 C", "", "Pos Driver", "---", "",
             average + "127.431 mph.",
             " 1  Marco Vidal                   Ferrano 412 / Scuderia V        25",
             "", "Marco Vidal Best Lap: 71.234 %smph" % speed]
    return "".join(l + "\r\n" for l in lines).encode("latin1")


def start(command, sim, said, env=None):
    """The tool, and the port it listens on, from its line in said."""
    out = open(said, "w+")
    tool = subprocess.Popen(command, cwd=sim, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                            env=env)
    for _ in range(600):
        out.seek(0)
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", out.read())
        if m:
            return tool, int(m.group(1))
        time.sleep(0.05)
    tool.kill()
    sys.exit("the tool did not say where it listens")


def get(port, target):
    """The whole answer to a GET of target, the connection closed after it."""
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" %
                   target).encode())
        got = b""
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                return got
            got += chunk
