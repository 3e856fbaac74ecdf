#!/usr/bin/env bash
# The league's figures, on a server of its own that members reach on
# loopback (127.0.0.1, scram-sha-256, the server's settings left as they
# are): MEMBERS members of RACES races each (100 and 10,000 unless given),
# put in by the cluster's superuser; then, as one member, publishing one
# race and each of the board's reads (bench/league_bench.cpp); then the
# example's run with a new race each time, zel-hisc-league joined (the race
# logged and published) beside the same with the log alone. Needs
# PostgreSQL's server (postgresql) and hyperfine; run as root, the server
# as nobody. Passwords are made here, given to psql on its standard input
# and to libpq in a password file of the bench's folder, removed at the end.
# Usage: bench/league_publish.sh [BUILD_DIR]   (MEMBERS, RACES, CALLS, RUNS;
# STRACE_ONE=FILE: one joined run traced into FILE first, its connect,
# flushes and messages timed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
members=${MEMBERS:-100}
races=${RACES:-10000}
tool=$build/zel-hisc-league
cmake --build "$build" --target zel_hisc_league_bench zel-hisc-league > /dev/null
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
work=$(mktemp -d /tmp/zh-league-XXXXXX)
chmod 755 "$work"
mkdir "$work/server" && chown 65534:65534 "$work/server"
port=$((20000 + RANDOM % 20000))
as_nobody() { (cd "$work/server" && setpriv --reuid=65534 --regid=65534 --clear-groups "$@"); }
stop() {
  as_nobody "$bin/pg_ctl" -D "$work/server/data" -m immediate stop > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT
as_nobody "$bin/initdb" --no-sync -U admin --auth-local=trust --auth-host=scram-sha-256 \
  -D "$work/server/data" > /dev/null
as_nobody "$bin/pg_ctl" -D "$work/server/data" -l "$work/server/log" -w \
  -o "-k $work/server -p $port -c listen_addresses=127.0.0.1" start > /dev/null
admin() { as_nobody "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$work/server" -p "$port" -U admin "$@"; }
export PGPASSFILE=$work/pgpass
password() {  # ROLE: a new password, on psql's standard input and in the password file
  local pw
  pw=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  echo "ALTER ROLE \"$1\" PASSWORD '$pw'" | admin -d postgres
  echo "127.0.0.1:$port:*:$1:$pw" >> "$PGPASSFILE"
  chmod 600 "$PGPASSFILE"
}
admin -d postgres -c "CREATE ROLE owner LOGIN CREATEROLE" -c "CREATE DATABASE league OWNER owner"
password owner
at="host=127.0.0.1 port=$port dbname=league"
"$tool" --league setup "$at user=owner"
"$tool" --league add-member bench_1 "$at user=owner" > /dev/null
password bench_1

echo "$members members of $races races each, over 20 tracks, put in by the superuser:"
start=$(date +%s.%N)
admin -d league -c "INSERT INTO league.race(member, print_length, print_hash, entered,
  results_time, track, table_path, driver, car, team, lap_ms, lap_speed, average_speed, weather,
  place)
  SELECT 'bench_' || m, 1000 + i, (m::bigint << 32) + i, 1800000000 + i, 1800000000 + i,
    convert_to('Track ' || (i % 20), 'UTF8'), convert_to('TRACKS/X.HSC', 'UTF8'),
    convert_to('Driver ' || m, 'UTF8'), 'Car'::bytea, 'Team'::bytea,
    60000 + (i * 7919 + m * 104729) % 30000, '131.077'::bytea, '127.431'::bytea,
    'Sunny'::bytea, 0
  FROM generate_series(1, $members) m, generate_series(1, $races) i" -c "VACUUM ANALYZE"
echo "  filled in $(echo "$(date +%s.%N) - $start" | bc) s;" \
  "$(admin -d league -A -t -c "SELECT pg_size_pretty(pg_database_size('league'))") on disk"
echo
echo "As bench_1, on loopback, medians in ms:"
"$build/zel_hisc_league_bench" "$at user=bench_1" "Track 7" "${CALLS:-50}"
echo

# The example, each run entering a race of its own (the results one byte
# longer each time): joined, the run logs and publishes it; not joined, it
# logs it alone.
for d in joined alone; do
  cp -r "$here/../examples/sim" "$work/$d"
  (cd "$work/$d" && "$tool" --log start > /dev/null)
done
(cd "$work/joined" && "$tool" --league join "$at user=bench_1" > /dev/null)
[ -n "${STRACE_ONE:-}" ] && { printf "\n" >> "$work/joined/results.txt"; (cd "$work/joined" && strace -f -tt -e trace=connect,fsync,fdatasync,sendto,recvfrom,openat -o "$STRACE_ONE" "$tool" > /dev/null); }
echo "The example's run with a new race, ms (hyperfine, ${RUNS:-30} runs):"
hyperfine -N -w 3 -r "${RUNS:-30}" --style basic \
  --prepare "sh -c 'printf \"\\n\" >> $work/joined/results.txt'" \
  -n "logged and published" "sh -c 'cd $work/joined && exec $tool > /dev/null'" \
  --prepare "sh -c 'printf \"\\n\" >> $work/alone/results.txt'" \
  -n "logged alone" "sh -c 'cd $work/alone && exec $tool > /dev/null'" 2>&1 |
  grep -E "^(Benchmark|  Time)"
echo "races of the example the league has: $(admin -d league -A -t -c \
  "SELECT count(*) FROM league.race WHERE member = 'bench_1' AND driver <> 'Bench'::bytea AND table_path <> convert_to('TRACKS/X.HSC', 'UTF8')")"
