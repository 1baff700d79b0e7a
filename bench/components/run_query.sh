#!/usr/bin/env bash
# TMSQuery end to end against the loopback server, beside the record set
# client of bench/access/fetch and FreeTDS db-lib, on 1,000,000 rows of the
# mixed ten-column schema. Each client reports its own process CPU time for
# the query and the full read. Qt's QSqlQuery over QODBC and FreeTDS's ODBC
# driver reads every value too (forward-only each turn, scrollable once) when
# Qt's SQL module and tdsodbc are installed. The clients take turns, RUNS times (default
# 5); the medians are printed at the end. Then the open/close loop of a
# parameterised single-row SELECT (10,000 opens), unprepared and prepared,
# with the requests the client sends per open.
#
# Usage: [RUNS=n] bench/components/run_query.sh <release build dir> [rows] [server binary]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:?usage: $0 <release build dir> [rows] [server binary]}
rows=${2:-1000000}
server=${3:-$build/server/app/vornserver}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'kill $server_pid 2>/dev/null || true; wait $server_pid 2>/dev/null || true; rm -rf "$work"' EXIT

cmake --build "$build" --target vornserver vorn_e2e_fetch vorn_query_fetch >/dev/null
have_qt=0
if cmake --build "$build" --target qsql_fetch >/dev/null 2>&1 && [[ -e /usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so ]]; then have_qt=1; fi
have_dblib=0
if cc -O2 -o "$work/freetds_fetch" bench/access/fetch/freetds_fetch.c -lsybdb 2>/dev/null; then have_dblib=1; fi

echo "bench:Bench-Pass-1" >"$work/users"
chmod 600 "$work/users"
"$server" --port 0 --data "$work/data" --users "$work/users" --log error >"$work/listen" &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/listen")
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { echo "the loopback server did not start" >&2; exit 1; }

rs="$build/bench/access/fetch/vorn_e2e_fetch"
query="$build/bench/components/vorn_query_fetch"
"$rs" 127.0.0.1 "$port" bench Bench-Pass-1 --setup "$rows"
cpu_of() { sed -n 's/.* cpu=\([0-9.]*\) s.*/\1/p'; }
for ((run = 1; run <= runs; ++run)); do
  echo "-- run $run"
  "$rs" 127.0.0.1 "$port" bench Bench-Pass-1 --flat-buffers off | tee -a "$work/rs"
  "$query" 127.0.0.1 "$port" bench Bench-Pass-1 fetch | tee -a "$work/query"
  "$query" 127.0.0.1 "$port" bench Bench-Pass-1 fetch --walk | tee -a "$work/walk"
  if ((have_qt)); then
    "$build/bench/components/qsql_fetch" 127.0.0.1 "$port" bench Bench-Pass-1 forward | tee -a "$work/qfwd"
    # The scrollable query runs as a server cursor; once is enough for a reference.
    ((run == 1)) && "$build/bench/components/qsql_fetch" 127.0.0.1 "$port" bench Bench-Pass-1 scroll | tee -a "$work/qscroll"
  fi
  if ((have_dblib)); then TDSVER=7.4 "$work/freetds_fetch" 127.0.0.1 "$port" bench Bench-Pass-1 | tee -a "$work/dblib"; fi
done
median() { cpu_of <"$1" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
echo "-- medians of $runs runs (CPU seconds)"
echo "record set:                 $(median "$work/rs")"
echo "TMSQuery open + fetch:      $(median "$work/query")"
echo "TMSQuery + walk all fields: $(median "$work/walk")"
((have_dblib)) && echo "FreeTDS db-lib:             $(median "$work/dblib")"
((have_qt)) && echo "QSqlQuery forward-only:     $(median "$work/qfwd")"
((have_qt)) && echo "QSqlQuery scrollable:       $(median "$work/qscroll") (one run)"
echo "-- open/close loop"
"$query" 127.0.0.1 "$port" bench Bench-Pass-1 reopen --opens 10000
"$query" 127.0.0.1 "$port" bench Bench-Pass-1 reopen --opens 10000 --prepared
