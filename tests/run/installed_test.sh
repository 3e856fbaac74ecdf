#!/bin/sh
# Installs the tool into a scratch prefix, then runs the installed binary on
# a copy of the example directory and compares its output with the golden
# copy. Arguments: build directory, source directory.
set -eu
build=$1
source=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" > /dev/null
test -x "$stage/prefix/bin/zel-hisc"
test -f "$stage/prefix/share/man/man1/zel-hisc.1"
cp -r "$source/examples/sim" "$stage/sim"
(cd "$stage/sim" && env -u COMSPEC "$stage/prefix/bin/zel-hisc" < /dev/null > "$stage/stdout")
cmp "$stage/stdout" "$source/tests/golden/sim/stdout.txt"
cmp "$stage/sim/ZEL-HISC.D01" "$source/tests/golden/sim/ZEL-HISC.D01"
cmp "$stage/sim/TRACKS/COTE.HSC" "$source/tests/golden/sim/COTE.HSC"
echo "installed layout: ok"
