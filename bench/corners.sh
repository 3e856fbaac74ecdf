#!/usr/bin/env bash
# The corners players have, each timed side by side with its floor (medians
# of interleaved runs, bench/interleave.py): packs of lower-case and
# upper-case track files against reading each file once (bench/plain_read.c),
# a big results.txt against `wc -l`, and trees of 100,000 and 1,000,000 files
# against GNU find, fd and a plain getdents64 walker (bench/plain_walk.c).
# Needs hyperfine, fd-find and GNU time (Debian packages) and a C compiler.
# Usage: bench/corners.sh [TOOL]
#   ROUNDS, RUNS: of the interleaved runs; PACKS, RESULTS_MB, TREES: the sizes
#   of each corner, "none" to leave a corner out; MEMORY_TREES: trees whose
#   peak memory alone is measured (10000; "none"); BASELINE: another build of
#   the tool, timed on the trees in the same rounds (the tool before a change);
#   TWO_CORES: the processors of a second run of the trees' tool, baseline and
#   plain walker (taskset; "0,1" by default, "none" to leave it out); COLD=1: a
#   third run of them with the page cache dropped before every run (it slows
#   the whole machine, so not by default, and in 1 round of 3 runs).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../build/zel-hisc}")
rounds=${ROUNDS:-5}
runs=${RUNS:-3}
sizes() { [ "$1" = none ] || echo "$1"; }
packs=($(sizes "${PACKS:-1000 10000}"))
results_mb=($(sizes "${RESULTS_MB:-0.005 500}"))
trees=($(sizes "${TREES:-100000 1000000}"))
memory_trees=($(sizes "${MEMORY_TREES:-10000}"))
baseline=${BASELINE:+$(realpath "$BASELINE")}
two_cores=${TWO_CORES:-0,1}
cold=${COLD:-}
work=$(mktemp -d /tmp/zh-corners-XXXXXX)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/plain_read" "$here/plain_read.c"
cc -O2 -o "$work/plain_walk" "$here/plain_walk.c"

# name=ms lines of interleave.py into shell variables ms_NAME.
timed() {
  local line
  while IFS== read -r name value; do printf -v "ms_$name" %s "$value"; done \
    < <(python3 "$here/interleave.py" "$rounds" "$runs" "$@")
}
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }
peak() { # the median of five peaks of resident memory, kB, of the tool (or $2) in $1
  local p=() t=${2:-$tool}
  for i in 1 2 3 4 5; do p+=("$(cd "$1" && /usr/bin/time -f %M "$t" 2>&1 > /dev/null | tail -n 1)"); done
  printf '%s\n' "${p[@]}" | sort -n | sed -n 3p
}
run() { echo "sh -c 'cd $1 && exec $2 > /dev/null'"; }

if [ ${#packs[@]} -gt 0 ]; then
echo "Track packs: one TRACKS folder (folder: a lower-case one); ms, medians of $((rounds * runs)) interleaved runs"
printf '%-8s %9s %9s %9s %9s %12s %13s %12s\n' files lower upper folder floor lower/upper folder/upper upper/floor
fi
for n in "${packs[@]}"; do
  for c in lower upper folder; do
    python3 "$here/make_pack.py" "$n" "$work/$c$n" "$c"
    (cd "$work/$c$n" && "$tool" > /dev/null)  # makes the race's table
    cp "$work/$c$n/"*/*.HSC "$work/$c$n.HSC"
  done
  sleep 3  # a folder changed within the last moments is read again at each use
  table=TRK$(printf %05d $((n - 1))).HSC
  back="cp $work/lower$n.HSC $work/lower$n/TRACKS/$table; cp $work/upper$n.HSC $work/upper$n/TRACKS/$table"
  back="$back; cp $work/folder$n.HSC $work/folder$n/tracks/$table"
  before=()
  [ -z "$baseline" ] || before=("lower_b=$(run "$work/lower$n" "$baseline")" \
    "upper_b=$(run "$work/upper$n" "$baseline")" "folder_b=$(run "$work/folder$n" "$baseline")")
  timed "$back" "lower=$(run "$work/lower$n" "$tool")" "upper=$(run "$work/upper$n" "$tool")" \
    "folder=$(run "$work/folder$n" "$tool")" "${before[@]}" \
    "floor=$(run "$work/lower$n" "$work/plain_read TRACKS")"
  printf '%-8s %9s %9s %9s %9s %12s %13s %12s\n' "$n" "$ms_lower" "$ms_upper" "$ms_folder" \
    "$ms_floor" "$(ratio "$ms_lower" "$ms_upper")" "$(ratio "$ms_folder" "$ms_upper")" \
    "$(ratio "$ms_upper" "$ms_floor")"
  [ -z "$baseline" ] || printf '%-8s %9s %9s %9s %9s %12s %13s %12s   (baseline)\n' "$n" \
    "$ms_lower_b" "$ms_upper_b" "$ms_folder_b" "$ms_floor" "$(ratio "$ms_lower_b" "$ms_upper_b")" \
    "$(ratio "$ms_folder_b" "$ms_upper_b")" "$(ratio "$ms_upper_b" "$ms_floor")"
  rm -rf "$work/lower$n" "$work/upper$n" "$work/folder$n"
done

if [ ${#results_mb[@]} -gt 0 ]; then
echo
echo "results.txt: ms, peak resident memory kB"
printf '%-10s %10s %10s %10s %10s %10s\n' MB tool wc_-l tool/wc MB/s peak_kB
fi
for mb in "${results_mb[@]}"; do
  dir="$work/results$mb"
  bytes=$(python3 -c "print(int(float('$mb') * 1e6))")
  python3 "$here/make_results.py" "$bytes" "$dir"
  (cd "$dir" && "$tool" > /dev/null)
  cp "$dir/TRACKS/RACE.HSC" "$work/RACE.HSC"
  cat "$dir/results.txt" > /dev/null  # a warm cache
  timed "cp $work/RACE.HSC $dir/TRACKS/RACE.HSC" "tool=$(run "$dir" "$tool")" \
    "wc=$(run "$dir" "wc -l results.txt")"
  rate=$(python3 -c "import sys; print(f'{int(sys.argv[1]) / float(sys.argv[2]) / 1e3:.0f}')" "$bytes" "$ms_tool")
  printf '%-10s %10s %10s %10s %10s %10s\n' "$mb" "$ms_tool" "$ms_wc" "$(ratio "$ms_tool" "$ms_wc")" \
    "$rate" "$(peak "$dir")"
  rm -rf "$dir"
done

if [ ${#trees[@]} -gt 0 ]; then
echo
echo "Trees (bench/make_tree.py): ms; peak resident memory kB"
printf '%-8s %9s %9s %9s %9s %10s %10s %10s %9s\n' files tool find fd_-j1 plain tool/find tool/fd1 tool/plain peak_kB
fi
for n in "${trees[@]}"; do
  tree="$work/tree$n"
  python3 "$here/make_tree.py" "$n" "$tree"
  (cd "$tree" && "$tool" > /dev/null)
  cp "$tree/TRACKS/RACE.HSC" "$work/RACE.HSC"
  sleep 3
  timed "cp $work/RACE.HSC $tree/TRACKS/RACE.HSC" "tool=$(run "$tree" "$tool")" \
    "find=$(run "$tree" "find . -iname '*.txt'")" "fd1=$(run "$tree" "fdfind -j1 -H -I -t f -e txt .")" \
    "plain=$(run "$tree" "$work/plain_walk")" ${baseline:+"baseline=$(run "$tree" "$baseline")"}
  printf '%-8s %9s %9s %9s %9s %10s %10s %10s %9s\n' "$n" "$ms_tool" "$ms_find" "$ms_fd1" "$ms_plain" \
    "$(ratio "$ms_tool" "$ms_find")" "$(ratio "$ms_tool" "$ms_fd1")" "$(ratio "$ms_tool" "$ms_plain")" \
    "$(peak "$tree")"
  if [ -n "$baseline" ]; then
    printf '%-8s %9s %9s %9s %9s %10s %10s %10s %9s\n' "baseline" "$ms_baseline" "" "" "" \
      "$(ratio "$ms_baseline" "$ms_find")" "$(ratio "$ms_baseline" "$ms_fd1")" \
      "$(ratio "$ms_baseline" "$ms_plain")" "$(peak "$tree" "$baseline")"
  fi
  # The same on two processors, and with nothing cached: the tool, the
  # plain walker and the baseline.
  spells=()
  [ "$two_cores" = none ] || spells+=(cores)
  [ -z "$cold" ] || spells+=(cold)
  for spell in "${spells[@]}"; do
    prepare="cp $work/RACE.HSC $tree/TRACKS/RACE.HSC"
    on=
    label=cold
    if [ "$spell" = cores ]; then
      on="taskset -c $two_cores "
      label="cpus $two_cores"
    else
      prepare="$prepare; sync; echo 3 > /proc/sys/vm/drop_caches"
    fi
    saved="$rounds $runs"
    [ "$spell" = cores ] || { rounds=1; runs=3; }
    timed "$prepare" "tool=$(run "$tree" "$on$tool")" "plain=$(run "$tree" "$on$work/plain_walk")" \
      ${baseline:+"baseline=$(run "$tree" "$on$baseline")"}
    read -r rounds runs <<< "$saved"
    printf '%-8s %9s %9s %9s %9s %10s %10s %10s   (%s)\n' "$n" "$ms_tool" "" "" "$ms_plain" "" "" \
      "$(ratio "$ms_tool" "$ms_plain")" "$label"
    [ -z "$baseline" ] || printf '%-8s %9s %9s %9s %9s %10s %10s %10s   (%s; tool/baseline %s)\n' \
      baseline "$ms_baseline" "" "" "" "" "" "$(ratio "$ms_baseline" "$ms_plain")" "$label" \
      "$(ratio "$ms_tool" "$ms_baseline")"
  done
  rm -rf "$tree"
done

if [ ${#memory_trees[@]} -gt 0 ]; then
echo
echo "Peak resident memory of smaller trees (bench/make_tree.py): kB, median of five runs"
printf '%-8s %9s %9s\n' files tool baseline
fi
for n in "${memory_trees[@]}"; do
  tree="$work/tree$n"
  python3 "$here/make_tree.py" "$n" "$tree"
  (cd "$tree" && "$tool" > /dev/null)
  sleep 3  # as for the timed trees: folders settled
  printf '%-8s %9s %9s\n' "$n" "$(peak "$tree")" "${baseline:+$(peak "$tree" "$baseline")}"
  rm -rf "$tree"
done
