#!/usr/bin/env bash
# The view on many full tables (bench/make_tables.py): each form timed
# beside reading the same files once each (bench/plain_read.c, the track
# files and the tables), and --json beside a static C program that reads
# the catalogue and every table and prints the same bytes
# (bench/show_floor.c, compared with cmp first), as medians of interleaved
# runs; the peak resident memory of each, which streaming keeps alike; and,
# where strace is installed, the system calls each makes a table.
# Needs hyperfine and GNU time. Usage: bench/show.sh [TOOL]
#   ROUNDS, RUNS: of the interleaved runs; TABLES: the sizes; BASELINE:
#   another build, timed in the same rounds (the tool before a change).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../build/zel-hisc}")
rounds=${ROUNDS:-5}
runs=${RUNS:-5}
tables=(${TABLES:-10 1000})
baseline=${BASELINE:+$(realpath "$BASELINE")}
work=$(mktemp -d /tmp/zh-show-XXXXXX)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/plain_read" "$here/plain_read.c"
cc -O2 -static -o "$work/show_floor" "$here/show_floor.c"
peak() { # the median of five peaks of resident memory, kB
  local p=()
  for i in 1 2 3 4 5; do p+=("$(cd "$1" && /usr/bin/time -f %M "${@:2}" 2>&1 > /dev/null | tail -n 1)"); done
  printf '%s\n' "${p[@]}" | sort -n | sed -n 3p
}
per_table() { # system calls a table, all threads: strace -c's total over N
  command -v strace > /dev/null || { echo -; return; }
  local n=$1 dir=$2
  shift 2
  (cd "$dir" && strace -f -c -o "$work/calls" "$@" > /dev/null)
  awk -v n="$n" '$NF == "total" { printf "%.2f", $(NF-2) / n }' "$work/calls"
}
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }

echo "--show on N full tables: ms (medians of $((rounds * runs)) interleaved runs), peak kB"
printf '%-7s %-7s %8s %8s %9s %9s %9s %11s %s\n' tables form tool floor tool/floor peak_kB floor_kB baseline_kB \
  "calls/table (tool floor baseline)"
for n in "${tables[@]}"; do
  dir="$work/t$n"
  python3 "$here/make_tables.py" "$n" "$dir" "$tool"
  for form in screen json html; do
    flag=$([ $form = screen ] && echo "" || echo "--$form")
    floor=("$work/plain_read" TRACKS)
    if [ $form = json ]; then
      floor=("$work/show_floor")
      cmp <(cd "$dir" && "$tool" --show --json) <(cd "$dir" && "${floor[@]}") ||
        { echo "show.sh: show_floor.c does not print what --show --json prints"; exit 1; }
    fi
    cmds=("tool=sh -c 'cd $dir && exec $tool --show $flag > /dev/null'"
          "floor=sh -c 'cd $dir && exec ${floor[*]} > /dev/null'")
    [ -z "$baseline" ] || cmds+=("baseline=sh -c 'cd $dir && exec $baseline --show $flag > /dev/null'")
    while IFS== read -r name value; do printf -v "ms_$name" %s "$value"; done \
      < <(python3 "$here/interleave.py" "$rounds" "$runs" "" "${cmds[@]}" 2>/dev/null)
    printf '%-7s %-7s %8s %8s %9s %9s %9s %11s %s\n' "$n" "$form" "$ms_tool" "$ms_floor" \
      "$(ratio "$ms_tool" "$ms_floor")" "$(peak "$dir" "$tool" --show $flag)" "$(peak "$dir" "${floor[@]}")" \
      "${baseline:+$(peak "$dir" "$baseline" --show $flag) (${ms_baseline} ms)}" \
      "$(per_table "$n" "$dir" "$tool" --show $flag) $(per_table "$n" "$dir" "${floor[@]}")${baseline:+ $(per_table "$n" "$dir" "$baseline" --show $flag)}"
  done
done
