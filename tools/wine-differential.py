#!/usr/bin/env python3
"""Runs random races on copies of the example directory with the Linux build
and with the Windows build under wine, and compares standard output, every
table and the catalogue (its folder prefix replaced by C:\). The Windows
copies sit under folders named in ASCII, in code page 437 and outside it.

usage: tools/wine-differential.py CASES [SEED]   (after make and make windows;
the wine prefix is the tests' own, from tools/wine-prefix)"""
import os, random, shutil, subprocess, sys, glob, tempfile
random.seed(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
N = int(sys.argv[1])
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = HERE + '/examples/sim'
LIN = HERE + '/build/zel-hisc'
WIN = HERE + '/build-windows/zel-hisc.exe'
WORK = tempfile.mkdtemp(prefix='zh-differential-')
env = dict(os.environ, WINEPREFIX=HERE + '/build-windows/wine', WINEDEBUG='-all')
env.pop('COMSPEC', None)
parents = ['plain', 'Caf\u00e9', 'dir_\u0141\u00f3d\u017a', '\u30b2\u30fc\u30e0']
tracks = [b'Circuit de la C\x93te', b'Oval', b'Oval Speedway', b'Laguna Ridge Raceway',
          b'Lakeside Ring', b'Hill Climb', b'Nowhere', b'Laguna', b'Speedway']
tables = {b'Circuit de la C\x93te': 'TRACKS/COTE.HSC', b'Oval': 'TRACKS/OVAL.HSC',
          b'Oval Speedway': 'TRACKS/OVALSPD.HSC', b'Laguna Ridge Raceway': 'mods/tracks/laguna.hsc',
          b'Lakeside Ring': 'mods/tracks/lakeside.hsc', b'Hill Climb': 'addons/hillpack/TRACKS/HILL.HSC'}
lines0 = open(SRC + '/results.txt', 'rb').read().split(b'\r\n')
drivers = [l[4:34].rstrip() for l in lines0[16:28]]
def rec(speed, t, d, det):
    return (b'%7s' % speed)[:7] + (b'%8s' % t)[:8] + d.ljust(20)[:20] + det.ljust(20)[:20] + b' ' * 20
def make(root):
    os.makedirs(os.path.dirname(root), exist_ok=True)
    shutil.copytree(SRC, root)
    lines = list(lines0)
    t = random.choice(tracks)
    lines[3] = t
    d = random.choice(drivers)
    lines[-2] = d + b' Best Lap: %.3f %.3fmph' % (random.uniform(60, 80), random.uniform(100, 160))
    open(root + '/results.txt', 'wb').write(b'\r\n'.join(lines))
    if t in tables and random.random() < 0.8:
        n = random.randint(0, 12)
        sp = sorted((random.uniform(90, 170) for _ in range(n)), reverse=random.random() < 0.9)
        data = b''.join(rec(b'%.3f' % s, b'%.3f' % random.uniform(60, 80), random.choice(drivers), b'Car') for s in sp)
        p = root + '/' + tables[t]
        open(p, 'wb').write(data)
    if random.random() < 0.3:
        os.rename(root + '/TRACKS/OVAL.TXT', root + '/TRACKS/oval.txt')
    return t
def tables_of(root):
    out = {}
    for p in glob.glob(root + '/**/*', recursive=True):
        if p.lower().endswith('.hsc'):
            out[os.path.relpath(p, root).lower()] = open(p, 'rb').read()
    return out
def norm_catalogue(b):
    lines = b.split(b'\r\n')
    if not lines or not lines[0]: return b
    first = lines[0]
    i = first.find(b'\\ADDONS\\')
    if i < 0: return b
    prefix = first[:i + 1]
    return b'\r\n'.join(l.replace(prefix, b'C:\\', 1) for l in lines)
same = 0; diffs = {}
for k in range(N):
    base = WORK + '/case%d' % k
    shutil.rmtree(base, ignore_errors=True)
    st = random.getstate()
    a = base + '/lin/sim'; make(a)
    random.setstate(st)
    parent = parents[k % len(parents)]
    random.setstate(st)
    b = base + '/win/' + parent + '/sim'
    make(b)
    la = subprocess.run([LIN], cwd=a, stdin=subprocess.DEVNULL, capture_output=True, env=env)
    wb = subprocess.run(['/usr/lib/wine/wine64', WIN], cwd=b, stdin=subprocess.DEVNULL, capture_output=True, env=env)
    what = []
    if la.stdout != wb.stdout: what.append('stdout')
    if tables_of(a) != tables_of(b): what.append('tables')
    ca = open(a + '/ZEL-HISC.D01', 'rb').read() if os.path.exists(a + '/ZEL-HISC.D01') else None
    cb = open(b + '/ZEL-HISC.D01', 'rb').read() if os.path.exists(b + '/ZEL-HISC.D01') else None
    if ca is not None and cb is not None: cb = norm_catalogue(cb)
    if ca != cb: what.append('catalogue')
    if what:
        diffs[k] = (parent, what)
    else:
        same += 1
        shutil.rmtree(base, ignore_errors=True)
if same == N:
    shutil.rmtree(WORK, ignore_errors=True)
    print('identical %d of %d' % (same, N))
else:
    print('identical %d of %d (differing cases kept in %s)' % (same, N, WORK))
for k, v in diffs.items(): print(k, v)
