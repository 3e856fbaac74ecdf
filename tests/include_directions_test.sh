#!/bin/sh
# Every folder of src/ includes the tool's headers only from itself and the
# folders below it: base, under platform, under services, under race and
# tracks, under scores (a record is made from a race), under log (the
# race log), under league (the league across machines), under run. Lists each
# include that points elsewhere and fails. Above the seam (every folder but
# platform) no file reaches the system by itself either: no system header
# of files, processes or consoles, no standard output or error of its own
# (stdio, iostreams), no std::filesystem. Argument: source directory.
set -eu
src=$1/src

# The folders a folder's files may include from, itself among them.
allowed() {
  case $1 in
    base) echo "base" ;;
    platform) echo "base platform" ;;
    services) echo "base platform services" ;;
    race) echo "base platform services race" ;;
    tracks) echo "base platform services tracks" ;;
    scores) echo "base platform services race scores" ;;
    log) echo "base platform services race tracks scores log" ;;
    league) echo "base platform services race tracks scores log league" ;;
    run) echo "base platform services race tracks scores log league run" ;;
    *) echo "" ;;
  esac
}

status=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  ok=$(allowed "$folder")
  if [ -z "$ok" ]; then
    echo "src/$folder/: a folder with no place below or above the others"
    status=1
    continue
  fi
  for file in "$dir"*; do
    # Each quoted include, as FOLDER/NAME.
    for included in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
      case $included in
        */*) to=${included%%/*} ;;
        *) to= ;;
      esac
      case " $ok " in
        *" $to "*) ;;
        *)
          echo "src/$folder/$(basename "$file"): includes $included"
          status=1
          ;;
      esac
    done
  done
done

# What only the seam may use; comments are left out of the look.
system_headers='filesystem|iostream|fstream|unistd\.h|fcntl\.h|io\.h|direct\.h|windows\.h|sys/[a-z_]+\.h'
system_words='stdout|stderr|stdin|std::cout|std::cerr|std::filesystem'
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  [ "$folder" = platform ] && continue
  for file in "$dir"*; do
    sed 's://.*$::' "$file" |
      grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($system_headers)>|(^|[^[:alnum:]_])($system_words)([^[:alnum:]_]|$)" |
      while IFS= read -r line; do
        echo "src/$folder/$(basename "$file"):${line%%:*}: reaches the system beside the seam"
      done | grep . && status=1
  done
done
[ $status -eq 0 ] && echo "include directions: ok"
exit $status
