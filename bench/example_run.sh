#!/usr/bin/env bash
# A run on the shipped example beside its floor: bench/example_floor.c, a
# static C program that opens, reads and writes the same files. System calls
# of one run each (strace -f, every call), then times, medians of interleaved
# runs (bench/interleave.py); the race's table is copied back before each.
# Needs strace, hyperfine and a C compiler with a static C library.
# Usage: bench/example_run.sh [TOOL]
#   ROUNDS, RUNS: of the interleaved runs; BASELINE: another build of the
#   tool, counted and timed beside it (the tool before a change).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../build/zel-hisc}")
baseline=${BASELINE:+$(realpath "$BASELINE")}
work=$(mktemp -d /tmp/zh-example-XXXXXX)
trap 'rm -rf "$work"' EXIT
cc -static -O2 -o "$work/example_floor" "$here/example_floor.c"
# Every program started from the same folder: a binary run from elsewhere
# (a build tree) took 0.1 to 0.3 ms more a run to start, as measured.
cp "$tool" "$work/zel-hisc"
tool=$work/zel-hisc
if [ -n "$baseline" ]; then
  cp "$baseline" "$work/baseline"
  baseline=$work/baseline
fi
cp -r "$here/../examples/sim" "$work/sim"
cp "$work/sim/TRACKS/COTE.HSC" "$work/COTE.HSC"
back="cp $work/COTE.HSC $work/sim/TRACKS/COTE.HSC"
calls() { # every call of one run of $1 in the example, its output redirected
  sh -c "$back"
  (cd "$work/sim" && strace -f -qq -o "$work/trace" "$1" > /dev/null < /dev/null) || true
  grep -vc '^[0-9]* +++' "$work/trace"
}
echo "System calls of one run (the catalogue made by a run before):"
"$tool" > /dev/null < /dev/null -C "$work/sim" || true
printf '%-10s %6s\n' tool "$(calls "$tool")" floor "$(calls "$work/example_floor")"
[ -z "$baseline" ] || printf '%-10s %6s\n' baseline "$(calls "$baseline")"
run() { echo "sh -c 'cd $work/sim && exec $1 > /dev/null'"; }
echo
echo "Time of a run, ms, medians of $((${ROUNDS:-5} * ${RUNS:-5})) interleaved runs:"
python3 "$here/interleave.py" "${ROUNDS:-5}" "${RUNS:-5}" "$back" "tool=$(run "$tool")" \
  "floor=$(run "$work/example_floor")" "true=$(run /bin/true)" \
  ${baseline:+"baseline=$(run "$baseline")"} 2>/dev/null
