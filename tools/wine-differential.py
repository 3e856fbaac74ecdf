#!/usr/bin/env python3
"""Runs random races on copies of the example directory with the Linux build
and with the Windows build under wine, and compares standard output, every
table and the catalogue (its folder prefix replaced by C:\). The Windows
copies sit under folders named in ASCII, in code page 437 and outside it.
About a third of the cases are made to fail (a table or results.txt that is
a folder, a read-only table or catalogue, a results.txt without its layout,
a listed track file that is a folder): their report lines, message and
address, are compared too, and each kind's line is shown.

usage: tools/wine-differential.py CASES [SEED]   (after make and make windows;
the wine prefix is the tests' own, from tools/wine-prefix)"""
import os, random, re, shutil, stat, subprocess, sys, glob, tempfile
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
    fault = random.choice(FAULTS) if random.random() < 0.35 else None
    if fault == 'table is a folder':
        p = root + '/' + tables.get(t, 'TRACKS/COTE.HSC')
        if os.path.exists(p): os.remove(p)
        os.makedirs(p)
    elif fault == 'results.txt is a folder':
        os.remove(root + '/results.txt')
        os.makedirs(root + '/results.txt')
    elif fault == 'results.txt of one byte':
        open(root + '/results.txt', 'wb').write(b'x')
    elif fault == 'table read-only':
        p = root + '/' + tables.get(t, 'TRACKS/COTE.HSC')
        if not os.path.exists(p): open(p, 'wb').close()
        os.chmod(p, 0o444)
    elif fault == 'catalogue read-only':
        open(root + '/ZEL-HISC.D01', 'wb').write(b'old\r\n')
        os.chmod(root + '/ZEL-HISC.D01', 0o444)
    elif fault == 'catalogue is a folder':
        os.makedirs(root + '/ZEL-HISC.D01')
    elif fault == 'a track file is a folder':
        os.makedirs(root + '/TRACKS/FOLDER.TXT')
    return t, fault
FAULTS = ['table is a folder', 'results.txt is a folder', 'results.txt of one byte',
          'table read-only', 'catalogue read-only', 'catalogue is a folder',
          'a track file is a folder']
def report(out):
    m = re.search(rb'\r\n([^\r\n]* in module ZEL-HIS2 at address [0-9A-F:]+)\r\n$', out)
    return m.group(1).decode('cp437') if m else None
def tables_of(root):
    out = {}
    for p in glob.glob(root + '/**/*', recursive=True):
        if p.lower().endswith('.hsc') and os.path.isfile(p):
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
def writable(root):
    for p in glob.glob(root + '/**', recursive=True):
        os.chmod(p, os.stat(p).st_mode | stat.S_IWUSR)
same = 0; diffs = {}; reports = {}
for k in range(N):
    base = WORK + '/case%d' % k
    shutil.rmtree(base, ignore_errors=True)
    st = random.getstate()
    a = base + '/lin/sim'; _, fault = make(a)
    random.setstate(st)
    parent = parents[k % len(parents)]
    random.setstate(st)
    b = base + '/win/' + parent + '/sim'
    make(b)
    la = subprocess.run([LIN], cwd=a, stdin=subprocess.DEVNULL, capture_output=True, env=env)
    wb = subprocess.run(['/usr/lib/wine/wine64', WIN], cwd=b, stdin=subprocess.DEVNULL, capture_output=True, env=env)
    what = []
    if la.stdout != wb.stdout: what.append('stdout')
    ra, rb = report(la.stdout), report(wb.stdout)
    if ra != rb: what.append('report')
    if fault or ra:
        r = reports.setdefault(fault or 'none', [0, 0, set()])
        r[0] += 1; r[1] += ra == rb; r[2].update({ra, rb})
    if tables_of(a) != tables_of(b): what.append('tables')
    ca = open(a + '/ZEL-HISC.D01', 'rb').read() if os.path.isfile(a + '/ZEL-HISC.D01') else None
    cb = open(b + '/ZEL-HISC.D01', 'rb').read() if os.path.isfile(b + '/ZEL-HISC.D01') else None
    if ca is not None and cb is not None: cb = norm_catalogue(cb)
    if ca != cb: what.append('catalogue')
    writable(base)
    if what:
        diffs[k] = (parent, fault, what)
    else:
        same += 1
        shutil.rmtree(base, ignore_errors=True)
if same == N:
    shutil.rmtree(WORK, ignore_errors=True)
    print('identical %d of %d' % (same, N))
else:
    print('identical %d of %d (differing cases kept in %s)' % (same, N, WORK))
for k, v in diffs.items(): print(k, v)
for fault, (n, alike, lines) in sorted(reports.items()):
    print('%s: %d of %d report lines the same: %s' % (fault, alike, n, ' | '.join(sorted(l or 'no report' for l in lines))))
