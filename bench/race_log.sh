#!/usr/bin/env bash
# The race log's figures. A log of RACES races (1,000,000 unless given),
# made through the tool's own store by bench/log_bench.cpp (over 20 tracks,
# then all on one), with single appends timed as it grows and its bytes per
# race; --show --history TRACK on it, and the history pages (--html: a
# track's, every track's); then
# the example run with the log started beside the run without it, over a
# cycle of races: system calls, flushes (fsync, fdatasync) and times,
# medians of interleaved runs (bench/interleave.py). Needs strace and
# hyperfine.
# Usage: bench/race_log.sh [BUILD_DIR]   (RACES, ROUNDS, RUNS, CYCLE, BASELINE)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
tool=$build/zel-hisc
cmake --build "$build" --target zel_hisc_log_bench zel-hisc > /dev/null
work=$(mktemp -d /tmp/zh-log-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Two shapes of the log: its races over 20 tracks (10 drivers each), and
# every race on one track (200 drivers); the view is of "Track number 7",
# which either holds.
for shape in 20 1; do
  big=$work/big$shape
  echo "A log of ${RACES:-1000000} races on $shape track(s):"
  TRACKS=$shape "$build/zel_hisc_log_bench" "$big" "${RACES:-1000000}"
  # Its first open after the bench's own (a log made before the drivers'
  # tally gets it there): not timed below.
  (cd "$big" && "$tool" --show --history "Track number 7" > /dev/null)
  echo
  echo "--show --history 'Track number 7' on it, ms, medians:"
  python3 "$here/interleave.py" "${ROUNDS:-5}" "${RUNS:-5}" "" \
    "history=sh -c 'cd $big && exec $tool --show --history \"Track number 7\" > /dev/null'" \
    "json=sh -c 'cd $big && exec $tool --show --history \"Track number 7\" --json > /dev/null'" 2>/dev/null
  echo "peak memory of the view: $(cd "$big" && /usr/bin/time -f '%M KiB' "$tool" --show --history 'Track number 7' 2>&1 >/dev/null)"
  echo
  echo "The history pages on it (--html): one track's page, every track's, ms, medians:"
  python3 "$here/interleave.py" "${ROUNDS:-5}" "${RUNS:-5}" "" \
    "track=sh -c 'cd $big && exec $tool --show --history \"Track number 7\" --html > /dev/null'" \
    "every=sh -c 'cd $big && exec $tool --show --history --html > /dev/null'" 2>/dev/null
  echo "peak memory of the track's page: $(cd "$big" && /usr/bin/time -f '%M KiB' "$tool" --show --history 'Track number 7' --html 2>&1 >/dev/null)"
  echo "peak memory of every track's page: $(cd "$big" && /usr/bin/time -f '%M KiB' "$tool" --show --history --html 2>&1 >/dev/null)"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  rm -rf "$big"
done

# The example, without the log and with it started (after the run before
# that made the catalogue). Each run is given back its table and a new
# race (the results a blank longer, so the log takes each as another), and
# the log goes on from run to run: over CYCLE runs (120 unless given, more
# than the races between two checkpoints) every run of the cycle, the one
# that empties the WAL into the log and the one after it included, is
# counted and timed.
cp -r "$here/../examples/sim" "$work/plain"
cp "$work/plain/TRACKS/COTE.HSC" "$work/cote.hsc"
(cd "$work/plain" && "$tool" > /dev/null < /dev/null)
cp "$work/cote.hsc" "$work/plain/TRACKS/COTE.HSC"
# BASELINE: another build of the tool (the tool before a change), with a
# log of its own, counted and timed beside it.
baseline=${BASELINE:+$(realpath "$BASELINE")}
cp -r "$work/plain" "$work/logged"
(cd "$work/logged" && "$tool" --log start > /dev/null)
dirs="$work/plain $work/logged"
if [ -n "$baseline" ]; then
  cp -r "$work/plain" "$work/baseline"
  (cd "$work/baseline" && "$baseline" --log start > /dev/null)
  dirs="$dirs $work/baseline"
fi
back="for d in $dirs; do cp $work/cote.hsc \$d/TRACKS/COTE.HSC; printf ' ' >> \$d/results.txt; done"
count() { # the calls and flushes of CYCLE runs in $1 (by $2): mean and most
  for _ in $(seq "${CYCLE:-120}"); do
    sh -c "$back"
    (cd "$work/$1" && strace -f -qq -o "$work/trace" "${2:-$tool}" > /dev/null < /dev/null) || true
    echo "$(grep -vc '^[0-9]* +++' "$work/trace") $(grep -cE '^[0-9]* *(fsync|fdatasync)\(' "$work/trace")"
  done | awk -v n="$1" '{c += $1; f += $2; if ($1 > mc) mc = $1; if ($2 > mf) mf = $2}
    END {printf "%-8s %6.1f calls (most %d) %5.2f flushes (most %d) a run over %d runs\n",
         n, c / NR, mc, f / NR, mf, NR}'
}
echo
echo "The example run, without the log and with it:"
count plain
count logged
[ -z "$baseline" ] || count baseline "$baseline"
echo "log: $(du -b "$work"/logged/ZEL-HISC.DB* | awk '{printf "%s %d B  ", $2, $1}' | sed "s|$work/logged/||g")"
python3 "$here/interleave.py" "${ROUNDS:-5}" "${RUNS:-25}" "$back" \
  "plain=sh -c 'cd $work/plain && exec $tool > /dev/null'" \
  "logged=sh -c 'cd $work/logged && exec $tool > /dev/null'" \
  ${baseline:+"baseline=sh -c 'cd $work/baseline && exec $baseline > /dev/null'"} 2>/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
