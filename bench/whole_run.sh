#!/usr/bin/env bash
# The whole-run benchmark: the tool against GNU find and fd on trees of
# 1,000, 10,000 and 100,000 files, and on the shipped example against
# /bin/true. Needs hyperfine, fd-find and GNU time (Debian packages).
# Usage: bench/whole_run.sh [TOOL] [SIZES...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../build/zel-hisc}")
shift || true
sizes=("${@:-1000 10000 100000}")
sizes=(${sizes[@]})
work=$(mktemp -d /tmp/zh-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-15}

median() { # hyperfine JSON export, command index -> median seconds
  python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['median'])" "$1" "$2"
}

printf '%-8s %10s %10s %10s %10s %8s %8s %8s %10s\n' files tool_ms find_ms fd1_ms fd_ms tool/find tool/fd1 tool/fd peak_kB
for n in "${sizes[@]}"; do
  tree="$work/tree$n"
  python3 "$here/make_tree.py" "$n" "$tree"
  # Each run gets the same table: an empty one, as after a fresh install.
  prepare="rm -f '$tree/TRACKS/RACE.HSC'"
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/h$n.json" \
    --prepare "$prepare" \
    "sh -c 'cd $tree && exec $tool > $work/out'" \
    "sh -c 'cd $tree && exec find . -iname \"*.txt\" > $work/find.out'" \
    "sh -c 'cd $tree && exec fdfind -j1 -H -I -t f -e txt . > $work/fd1.out'" \
    "sh -c 'cd $tree && exec fdfind -H -I -t f -e txt . > $work/fd.out'" > /dev/null
  t=$(median "$work/h$n.json" 0); f=$(median "$work/h$n.json" 1)
  d1=$(median "$work/h$n.json" 2); d=$(median "$work/h$n.json" 3)
  peaks=()
  for i in 1 2 3 4 5; do
    rm -f "$tree/TRACKS/RACE.HSC"
    peaks+=("$(cd "$tree" && /usr/bin/time -f %M "$tool" 2>&1 > /dev/null | tail -n 1)")
  done
  peak=$(printf '%s\n' "${peaks[@]}" | sort -n | sed -n 3p)  # the median of five
  python3 -c "import sys; n,t,f,d1,d,p=sys.argv[1:]; t,f,d1,d=map(float,(t,f,d1,d)); \
print(f'{n:<8} {t*1e3:10.2f} {f*1e3:10.2f} {d1*1e3:10.2f} {d*1e3:10.2f} {t/f:8.2f} {t/d1:8.2f} {t/d:8.2f} {p:>10}')" \
    "$n" "$t" "$f" "$d1" "$d" "$peak"
done

example="$work/example"
cp -r "$here/../examples/sim" "$example"
cp "$example/TRACKS/COTE.HSC" "$work/COTE.HSC"
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/ex.json" \
  --prepare "cp '$work/COTE.HSC' '$example/TRACKS/COTE.HSC'" \
  "sh -c 'cd $example && exec $tool > $work/out'" "sh -c 'exec /bin/true'" > /dev/null
python3 -c "import sys; t,b=map(float,sys.argv[1:]); print(f'example: tool {t*1e3:.2f} ms, /bin/true {b*1e3:.2f} ms (through sh)')" \
  "$(median "$work/ex.json" 0)" "$(median "$work/ex.json" 1)"
