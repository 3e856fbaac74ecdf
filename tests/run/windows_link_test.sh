#!/bin/sh
# The Windows tool under wine on a directory whose TRACKS folder is a link
# (made by the host) to a track pack elsewhere: the pack is listed and read,
# its table is never written, and the run reports the refusal with status 0.
set -eu
tool=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sim" "$work/pack"
cp -r "$source/examples/sim/TRACKS/." "$work/pack/"
cp "$source/examples/sim/results.txt" "$work/sim/"
ln -s "$work/pack" "$work/sim/TRACKS"
before=$(cd "$work/pack" && cat * 2>/dev/null | md5sum)
status=0
out=$(cd "$work/sim" && "$source/tools/wine-run" "$tool") || status=$?
fail() { echo "FAILED: $*"; exit 1; }
[ "$status" = 0 ] || fail "exit status $status"
printf '%s' "$out" | grep -q 'Path/File access error in module ZEL-HIS2' || fail "no report: $out"
grep -q 'TRACKS\\COTE.TXT=' "$work/sim/ZEL-HISC.D01" || fail "the pack was not catalogued"
after=$(cd "$work/pack" && cat * 2>/dev/null | md5sum)
[ "$before" = "$after" ] || fail "a file of the pack was written"
[ ! -e "$work/sim/TempTrak.Dat" ] || fail "the listing was left"
echo "1 passed, 0 failed"
