#!/usr/bin/env bash
# Opens the same 100,000-row query in our grid and in a QTableView over
# QSqlQueryModel (QODBC over FreeTDS's ODBC driver, Debian libqt6sql6-odbc and
# tdsodbc), against the loopback server on 127.0.0.1, RUNS times each
# (alternating), and prints the medians: time to the first painted page, time
# to scroll to the end, and peak memory.
#   bench/ui/run_grid_compare.sh [RUNS]      (default 5; build: the release preset)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs="${1:-5}"
build=build/release
for t in vornserver vorn_e2e_fetch vorn_grid_bench qsql_grid_bench; do
  [[ -n "$(find "$build" -name "$t" -type f -perm -u+x 2>/dev/null | head -1)" ]] || {
    echo "build first: cmake --preset release && cmake --build --preset release --target $t" >&2; exit 1; }
done
bin() { find "$build" -name "$1" -type f -perm -u+x | head -1; }
work="$(mktemp -d)"
trap 'kill "${server_pid:-0}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
pass="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
(umask 077; printf 'bench:%s\n' "$pass" >"$work/users")
"$(bin vornserver)" --port 0 --memory --users "$work/users" >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -qs "listening on" "$work/server.out" && break; sleep 0.1; done
port="$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/server.out")"
"$(bin vorn_e2e_fetch)" 127.0.0.1 "$port" bench "$pass" --setup 100000 >/dev/null
for ((i = 0; i < runs; i++)); do
  "$(bin vorn_grid_bench)" 127.0.0.1 "$port" bench "$pass" >>"$work/vorn.txt"
  "$(bin qsql_grid_bench)" 127.0.0.1 "$port" bench "$pass" >>"$work/qsql.txt"
done
python3 - "$work/vorn.txt" "$work/qsql.txt" <<'PY'
import statistics, sys
def load(path):
    rows = [dict(kv.split("=") for kv in line.split()[1:]) for line in open(path)]
    return {k: statistics.median(float(r[k]) for r in rows) for k in rows[0]}
ours, peer = load(sys.argv[1]), load(sys.argv[2])
print(f"{'median of ' + str(len(open(sys.argv[1]).readlines())) + ' runs':<24}{'vorn':>12}{'QSqlQueryModel':>16}{'ratio':>8}")
for k in ("first_page_ms", "scroll_to_end_ms", "max_rss_kb", "rows"):
    ratio = ours[k] / peer[k] if peer[k] else float("nan")
    print(f"{k:<24}{ours[k]:>12.1f}{peer[k]:>16.1f}{ratio:>8.2f}")
PY
