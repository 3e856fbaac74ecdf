#!/bin/sh
# The Windows zip as cpack makes it, unpacked: every link of every Markdown
# file in it (the README's pictures and documents, and theirs) leads to a
# file in the zip. Links to the web and to places in the same page are not
# files.
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$work"/*.zip)
root=$(find "$work/zip" -name README.md -exec dirname {} \; | head -n 1)
[ -n "$root" ] || { echo "no README.md in the zip"; exit 1; }
failures=0 links=0
for page in $(cd "$root" && find . -name '*.md' | sort); do
  dir=$(dirname "$page")
  for target in $(grep -o '](\([^)]*\))' "$root/$page" | sed 's/^](//; s/)$//; s/[[:space:]].*//'); do
    case $target in
      http://* | https://* | mailto:* | '#'*) continue ;;
    esac
    links=$((links + 1))
    file=${target%%#*}
    if [ ! -f "$root/$dir/$file" ]; then
      echo "$page links $target, which the zip lacks"
      failures=$((failures + 1))
    fi
  done
done
echo "$links links to files, $failures not in the zip"
[ "$links" -gt 0 ] && [ "$failures" = 0 ]
