#!/bin/sh
# The league's board on a big league: MEMBERS members with RACES races each
# (100 x 10,000 unless given), over TRACKS tracks, on a PostgreSQL server of
# its own (Debian's, run as nobody on a Unix socket). Times, best of RUNS:
# --show --league (text), --json, and --html, which is the served page's
# reading and rendering after each notification.
#
# Usage: bench/league_board.sh TOOL [MEMBERS RACES TRACKS RUNS]
set -eu
tool=$(realpath "$1")
members=${2:-100}
races=${3:-10000}
tracks=${4:-8}
runs=${5:-5}
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
pg=$(mktemp -d /tmp/zh-bench-pg-XXXXXX)
dir=$(mktemp -d /tmp/zh-bench-board-XXXXXX)
chown 65534:65534 "$pg"
nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
cleanup() {
  (cd /tmp && $nobody "$bin/pg_ctl" -D "$pg/data" -m immediate -w stop >/dev/null 2>&1) || true
  rm -rf "$pg" "$dir"
}
trap cleanup EXIT
trap "exit 1" INT TERM
cd /tmp
$nobody "$bin/initdb" --no-sync --auth=trust -U admin -D "$pg/data" >/dev/null
$nobody "$bin/pg_ctl" -D "$pg/data" -l "$pg/log" -o "-k $pg -p 5432 -c listen_addresses='' -c fsync=off" -w start >/dev/null
psql() { (cd /tmp && $nobody "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$pg" -U admin "$@"); }
psql -d postgres -c "CREATE ROLE league_owner LOGIN CREATEROLE" -c "CREATE DATABASE league OWNER league_owner"
conn="host=$pg port=5432 dbname=league"
"$tool" --league setup "$conn user=league_owner" >/dev/null
"$tool" --league add-member m0 "$conn user=league_owner" >/dev/null
start=$(date +%s)
# Every member's races, as members publish them: a transaction a batch of
# races, the server's trigger keeping the standing of each.
batch=200
for first in $(seq 1 $batch "$races"); do
  psql -d league -c "
    INSERT INTO league.race(member, print_length, print_hash, entered, results_time, track,
      table_path, driver, car, team, lap_ms, lap_speed, average_speed, weather, place)
    SELECT 'm' || m, 2000 + r, m * 1000003 + r, 1800000000 + r * 60, 1800000000 + r * 60,
      convert_to('Track ' || (r % $tracks), 'UTF8'), '\\x', '\\x4d6172636f', '\\x46',
      '\\x54', 65000 + ((m * 7919 + r * 104729) % 15000), '\\x313331', '\\x313237',
      '\\x53', 0
    FROM generate_series(0, $members - 1) m,
         generate_series($first, least($first + $batch - 1, $races)) r
    ORDER BY r, m"
done
psql -d league -c "ANALYZE league.race" -c "ANALYZE league.standing"
echo "league: $members members x $races races on $tracks tracks, made in $(( $(date +%s) - start )) s"
cd "$dir"
"$tool" --league join "$conn user=m0" >/dev/null
for form in "" --json --html; do
  best=
  for i in $(seq "$runs"); do
    t0=$(date +%s%N)
    "$tool" --show --league $form >/dev/null
    t=$(( ($(date +%s%N) - t0) / 1000000 ))
    [ -z "$best" ] || [ "$t" -lt "$best" ] && best=$t
  done
  echo "--show --league ${form:-(text)}: best of $runs ${best} ms, $("$tool" --show --league $form | wc -c) bytes"
done
# Where a reading's time goes: the server's time of the store's two
# biggest reads (Bests of every track, and one track's Series), as the
# store sends them.
explain() { psql -d league -At -c "EXPLAIN (ANALYZE, FORMAT JSON) $1" | sed -n 's/.*"Execution Time": \([0-9.]*\).*/\1/p' | tail -1; }
echo "server: Bests $(explain "SELECT s.races, r.* FROM league.standing s JOIN league.race r ON r.seq = s.best_seq JOIN (SELECT track, min(first_seq) AS first FROM league.standing GROUP BY track) o ON o.track = s.track ORDER BY o.first, r.lap_ms, r.seq") ms," \
     "Series of a track $(explain "SELECT s.member, l.seq, l.entered, l.lap_ms FROM league.standing s CROSS JOIN LATERAL (SELECT seq, entered, lap_ms FROM league.race WHERE track = s.track AND member = s.member ORDER BY seq DESC LIMIT 50) l WHERE s.track = convert_to('Track 1', 'UTF8') ORDER BY s.member, l.seq") ms," \
     "TopTen of a track $(explain "SELECT * FROM league.race r WHERE r.track = convert_to('Track 1', 'UTF8') AND r.lap_ms > 0 ORDER BY r.lap_ms, r.seq LIMIT 10") ms"
