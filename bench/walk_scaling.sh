#!/usr/bin/env bash
# The whole run on trees of 100,000 to 3,000,000 files (bench/make_tree.py),
# each beside the plain single-thread walker (bench/plain_walk.c) and the
# kernel's floor on threads (bench/parallel_floor.c: 8 threads that only
# open, read and close the same folders), as medians of interleaved runs
# (bench/interleave.py); then the same on two processors, and the peak
# resident memory. The load of the machine is printed beside each tree.
# Needs hyperfine and GNU time (Debian packages) and a C compiler.
# Usage: bench/walk_scaling.sh [TOOL]
#   ROUNDS, RUNS: of the interleaved runs (3 and 5); TREES: the sizes;
#   TREE_DIR: where trees made before are kept (made there when missing,
#   left there after); BASELINE: another build of the tool, timed in the
#   same rounds; TWO_CORES: the processors of the second run ("0,1";
#   "none" to leave it out).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../build/zel-hisc}")
rounds=${ROUNDS:-3}
runs=${RUNS:-5}
trees=(${TREES:-100000 1000000 3000000})
baseline=${BASELINE:+$(realpath "$BASELINE")}
two_cores=${TWO_CORES:-0,1}
work=$(mktemp -d /tmp/zh-scaling-XXXXXX)
trap 'rm -rf "$work"' EXIT
keep=${TREE_DIR:-$work}
mkdir -p "$keep"
cc -O2 -o "$work/plain_walk" "$here/plain_walk.c"
cc -O2 -pthread -o "$work/parallel_floor" "$here/parallel_floor.c"

ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }
peak() { # the median of five peaks of resident memory, kB, of $2 in $1
  local p=()
  for i in 1 2 3 4 5; do
    cp "$keep/RACE$n.HSC" "$1/TRACKS/RACE.HSC"
    p+=("$(cd "$1" && /usr/bin/time -f %M "$2" 2>&1 > /dev/null | tail -n 1)")
  done
  printf '%s\n' "${p[@]}" | sort -n | sed -n 3p
}
run() { echo "sh -c 'cd $1 && exec $2 > /dev/null'"; }

printf '%-8s %-6s %9s %9s %9s %9s %10s %11s %11s\n' files cpus tool baseline plain floor8 tool/plain tool/floor8 base/plain
for n in "${trees[@]}"; do
  tree="$keep/tree$n"
  [ -d "$tree" ] || python3 "$here/make_tree.py" "$n" "$tree"
  (cd "$tree" && "$tool" > /dev/null)
  cp "$tree/TRACKS/RACE.HSC" "$keep/RACE$n.HSC"
  (cd "$tree" && "$work/parallel_floor" 0 > "$keep/folders$n")
  sleep 3  # folders settled
  for spell in all cores; do
    on=
    label=all
    if [ "$spell" = cores ]; then
      [ "$two_cores" != none ] || continue
      on="taskset -c $two_cores "
      label=$two_cores
    fi
    echo "# $n files on cpus $label: $(uptime)"
    while IFS== read -r name value; do printf -v "ms_$name" %s "$value"; done < <(
      python3 "$here/interleave.py" "$rounds" "$runs" "cp $keep/RACE$n.HSC $tree/TRACKS/RACE.HSC" \
        "tool=$(run "$tree" "$on$tool")" "plain=$(run "$tree" "$on$work/plain_walk")" \
        "floor=$(run "$tree" "$on$work/parallel_floor 8 $keep/folders$n")" \
        ${baseline:+"baseline=$(run "$tree" "$on$baseline")"})
    printf '%-8s %-6s %9s %9s %9s %9s %10s %11s %11s\n' "$n" "$label" "$ms_tool" \
      "${ms_baseline:-}" "$ms_plain" "$ms_floor" "$(ratio "$ms_tool" "$ms_plain")" \
      "$(ratio "$ms_tool" "$ms_floor")" "${baseline:+$(ratio "$ms_baseline" "$ms_plain")}"
  done
  echo "# $n files, peak resident memory kB: tool $(peak "$tree" "$tool")${baseline:+, baseline $(peak "$tree" "$baseline")}"
done
