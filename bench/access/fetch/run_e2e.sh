#!/usr/bin/env bash
# End-to-end fetch of 1,000,000 rows of the mixed schema from the loopback
# server, side by side: this client, FreeTDS db-lib, python-tds. Each client
# reports its own process CPU time (user + sys) and wall time for the query
# and the full read; the script adds each client's peak memory, and the
# server's after the table setup and at the end. The clients take turns, RUNS
# times (default 5), and the medians are printed at the end, with this
# client's ratios to db-lib; python-tds runs once, for reference.
#
# This client runs twice per turn: with long strings on the string heap (the
# data set's default, FlatBuffers off) and with every value inline in the
# record (FlatBuffers on, which makes each record 400 bytes).
#
# Usage: [RUNS=n] bench/access/fetch/run_e2e.sh <release build dir> [rows] [server binary]
set -euo pipefail
cd "$(dirname "$0")/../../.."

build=${1:?usage: $0 <release build dir> [rows] [server binary]}
rows=${2:-1000000}
server=${3:-$build/server/app/vornserver}
runs=${RUNS:-5}
here=bench/access/fetch
work=$(mktemp -d)
trap 'kill $server_pid 2>/dev/null || true; wait $server_pid 2>/dev/null || true; rm -rf "$work"' EXIT

[[ -x "$server" ]] || cmake --build "$build" --target vornserver >/dev/null
cmake --build "$build" --target vorn_e2e_fetch >/dev/null
cc -O2 -o "$work/freetds_fetch" "$here/freetds_fetch.c" -lsybdb

echo "bench:Bench-Pass-1" >"$work/users"
chmod 600 "$work/users"
# Port 0: the server picks a free port and prints the address it listens on.
"$server" --port 0 --data "$work/data" --users "$work/users" --log error >"$work/listen" &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/listen")
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { echo "the loopback server did not start" >&2; exit 1; }

client="$build/bench/access/fetch/vorn_e2e_fetch"
"$client" 127.0.0.1 "$port" bench Bench-Pass-1 --setup "$rows"
cpu_of() { sed -n 's/.* cpu=\([0-9.]*\) s.*/\1/p'; }
wall_of() { sed -n 's/.* wall=\([0-9.]*\) s.*/\1/p'; }
# Runs a command and appends its peak resident memory (KB) to the file named first.
peak() {
  local out=$1
  shift
  /usr/bin/time -f "%M" -o "$work/time.last" "$@"
  cat "$work/time.last" >>"$out"
}
server_peak() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server_pid/status"; }
echo "server peak memory after the setup: $(server_peak) KB"
for ((run = 1; run <= runs; ++run)); do
  echo "-- run $run"
  peak "$work/heap.rss" "$client" 127.0.0.1 "$port" bench Bench-Pass-1 --flat-buffers off | tee -a "$work/heap"
  peak "$work/flat.rss" "$client" 127.0.0.1 "$port" bench Bench-Pass-1 --flat-buffers on | tee -a "$work/flat"
  TDSVER=7.4 peak "$work/dblib.rss" "$work/freetds_fetch" 127.0.0.1 "$port" bench Bench-Pass-1 | tee -a "$work/dblib"
  # python-tds takes a minute or two; once is enough for a reference.
  ((run == 1)) && /usr/bin/python3 "$here/pytds_fetch.py" 127.0.0.1 "$port" bench Bench-Pass-1
done
median_of() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
median() { cpu_of <"$1" | median_of; }
median_wall() { wall_of <"$1" | median_of; }
median_rss() { median_of <"$1"; }
echo "-- medians of $runs runs: CPU s, wall s, peak memory KB"
for side in heap flat dblib; do
  case $side in
    heap) label="vorn, long strings on the heap:" ;;
    flat) label="vorn, all values inline:       " ;;
    dblib) label="FreeTDS db-lib:                " ;;
  esac
  echo "$label cpu $(median "$work/$side") wall $(median_wall "$work/$side") peak $(median_rss "$work/$side.rss")"
done
echo "vorn/db-lib (heap): cpu $(echo "$(median "$work/heap") / $(median "$work/dblib")" | bc -l | cut -c1-4)," \
  "wall $(echo "$(median_wall "$work/heap") / $(median_wall "$work/dblib")" | bc -l | cut -c1-4)"
echo "server peak memory at the end: $(server_peak) KB"
