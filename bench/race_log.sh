#!/usr/bin/env bash
# The race log's figures. A log of RACES races (1,000,000 unless given),
# made through the tool's own store by bench/log_bench.cpp, with single
# appends timed as it grows and its bytes per race; --show --history TRACK
# on it, and the history pages (--html: a track's, every track's); then
# the example run with the log started beside the run without it: system
# calls, flushes (fsync, fdatasync) and times, medians of interleaved runs
# (bench/interleave.py). Needs strace and hyperfine.
# Usage: bench/race_log.sh [BUILD_DIR]   (RACES, ROUNDS, RUNS)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
tool=$build/zel-hisc
cmake --build "$build" --target zel_hisc_log_bench zel-hisc > /dev/null
work=$(mktemp -d /tmp/zh-log-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "A log of ${RACES:-1000000} races (20 tracks, 200 drivers):"
"$build/zel_hisc_log_bench" "$work/big" "${RACES:-1000000}"
echo
echo "--show --history 'Track number 7' on it, ms, medians:"
python3 "$here/interleave.py" "${ROUNDS:-5}" "${RUNS:-5}" "" \
  "history=sh -c 'cd $work/big && exec $tool --show --history \"Track number 7\" > /dev/null'" \
  "json=sh -c 'cd $work/big && exec $tool --show --history \"Track number 7\" --json > /dev/null'" 2>/dev/null
echo "peak memory of the view: $(cd "$work/big" && /usr/bin/time -f '%M KiB' "$tool" --show --history 'Track number 7' 2>&1 >/dev/null)"
echo
echo "The history pages on it (--html): one track's page, every track's, ms, medians:"
python3 "$here/interleave.py" "${ROUNDS:-5}" "${RUNS:-5}" "" \
  "track=sh -c 'cd $work/big && exec $tool --show --history \"Track number 7\" --html > /dev/null'" \
  "every=sh -c 'cd $work/big && exec $tool --show --history --html > /dev/null'" 2>/dev/null
echo "peak memory of the track's page: $(cd "$work/big" && /usr/bin/time -f '%M KiB' "$tool" --show --history 'Track number 7' --html 2>&1 >/dev/null)"
echo "peak memory of every track's page: $(cd "$work/big" && /usr/bin/time -f '%M KiB' "$tool" --show --history --html 2>&1 >/dev/null)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# The example, once without the log and once with it started (after the
# run before that made the catalogue); each run is given back its table,
# and the log as it was, so every one enters and logs the race.
cp -r "$here/../examples/sim" "$work/plain"
cp "$work/plain/TRACKS/COTE.HSC" "$work/cote.hsc"
(cd "$work/plain" && "$tool" > /dev/null < /dev/null)
cp "$work/cote.hsc" "$work/plain/TRACKS/COTE.HSC"
cp -r "$work/plain" "$work/logged"
(cd "$work/logged" && "$tool" --log start > /dev/null)
mkdir "$work/log" && cp "$work"/logged/ZEL-HISC.DB* "$work/log/"
back="cp $work/cote.hsc $work/plain/TRACKS/COTE.HSC; cp $work/cote.hsc $work/logged/TRACKS/COTE.HSC; rm -f $work/logged/ZEL-HISC.DB*; cp $work/log/* $work/logged/"
count() { # every call of one run in $1, and its flushes
  sh -c "$back"
  (cd "$work/$1" && strace -f -qq -o "$work/trace" "$tool" > /dev/null < /dev/null) || true
  printf '%-8s %6s calls %3s flushes\n' "$1" "$(grep -vc '^[0-9]* +++' "$work/trace")" \
    "$(grep -cE '^[0-9]* *(fsync|fdatasync)\(' "$work/trace")"
}
echo
echo "The example run, without the log and with it:"
count plain
count logged
python3 "$here/interleave.py" "${ROUNDS:-5}" "${RUNS:-5}" "$back" \
  "plain=sh -c 'cd $work/plain && exec $tool > /dev/null'" \
  "logged=sh -c 'cd $work/logged && exec $tool > /dev/null'" 2>/dev/null
