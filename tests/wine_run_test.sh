#!/bin/sh
# tools/wine-run under a stand-in wine: a start that wine failed (a failing
# status, no output) is tried again; a program that fails with output, or
# succeeds without any, is run once, its streams and status kept.
set -u
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# The stand-in plays, on its n-th call, the n-th word of $PLAY:
# "nothing" (status 5, no output), "fails" (output, status 1), "passes".
cat > "$work/bin/wine" <<'STAND_IN'
#!/bin/sh
n=$(($(cat "$CALLS" 2>/dev/null || echo 0) + 1))
echo "$n" > "$CALLS"
set -- $PLAY
shift $((n - 1))
case $1 in
  nothing) exit 5 ;;
  fails) echo "[  FAILED  ] Case"; echo "on stderr" >&2; exit 1 ;;
  silent) exit 0 ;;
  passes) echo "[  PASSED  ] 1 test."; exit 0 ;;
esac
STAND_IN
chmod +x "$work/bin/wine"
failures=0 passes=0
check() {  # PLAY, then the calls, status and stdout expected
  rm -f "$work/calls"
  got=$(CALLS="$work/calls" PLAY="$1" PATH="$work/bin:$PATH" \
        "$source/tools/wine-run" test.exe 2>"$work/err")
  status=$?
  calls=$(cat "$work/calls")
  if [ "$calls" = "$2" ] && [ "$status" = "$3" ] && [ "$got" = "$4" ]; then
    passes=$((passes + 1))
  else
    echo "FAILED: $1: $calls calls, status $status, output '$got' (stderr: $(cat "$work/err"))"
    failures=$((failures + 1))
  fi
}
check "passes" 1 0 "[  PASSED  ] 1 test."
check "nothing passes" 2 0 "[  PASSED  ] 1 test."
check "nothing nothing passes" 3 0 "[  PASSED  ] 1 test."
check "nothing nothing nothing passes" 3 5 ""
check "fails passes" 1 1 "[  FAILED  ] Case"
check "nothing fails passes" 2 1 "[  FAILED  ] Case"
check "silent passes" 1 0 ""
# What the program wrote on standard error stays there.
check "fails" 1 1 "[  FAILED  ] Case"
grep -q "^on stderr$" "$work/err" || { echo "FAILED: stderr was lost"; failures=$((failures + 1)); }
echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
