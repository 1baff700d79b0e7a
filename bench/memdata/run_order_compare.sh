#!/bin/sh
# Builds the record store benchmark (Release) and the TBufDataset sort/filter/
# locate program, runs both on the same rows at 100,000 and 1,000,000 rows,
# and prints each operation's CPU time and the ratio theirs/ours (how many
# times faster the record store is). Medians of RUNS runs (default 3).
# Compiled Free Pascal output goes to a temporary directory, never the tree.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build/memdata-release}
runs=${RUNS:-3}
unsorted_keys=${UNSORTED_KEYS:-100}  # the peer's unsorted Locate is scaled to 1,000 keys
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_BENCH=ON \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_SERVER=OFF >/dev/null
cmake --build "$build" -j2 --target vorn_memdata_bench >/dev/null
fpc -O3 -Fu"$here" -FE"$out" -FU"$out" "$here/bufdataset_order_compare.pas" >/dev/null

for r in $(seq "$runs"); do
  "$build/bench/memdata/vorn_memdata_bench" --benchmark_filter='BM_Sort|BM_Filter|BM_Locate' \
    --benchmark_format=json >"$out/ours$r.json"
  for rows in 100000 1000000; do
    "$out/bufdataset_order_compare" "$rows" "$unsorted_keys" >"$out/theirs$r-$rows.txt"
  done
done

python3 - "$out" "$runs" <<'PY'
import json, statistics, sys
out, runs = sys.argv[1], int(sys.argv[2])
pairs = [("sort by integer", "BM_SortByInteger/{n}", "sort_int"),
         ("sort by string CIS", "BM_SortByStringCI/{n}", "sort_string_ci"),
         ("sort by two columns", "BM_SortByTwoColumns/{n}", "sort_two"),
         ("sort sorted input", "BM_SortSortedInput/{n}", "sort_sorted"),
         ("sort all-equal keys", "BM_SortAllEqual/{n}", "sort_all_equal"),
         ("filter compare+LIKE", "BM_FilterCompareLike/{n}", "filter"),
         ("locate 1000 sorted", "BM_Locate1000/{n}/1", "locate_sorted"),
         ("locate 1000 unsorted", "BM_Locate1000/{n}/0", "locate_unsorted")]
def ours(name):
    vals = []
    for r in range(1, runs + 1):
        for b in json.load(open(f"{out}/ours{r}.json"))["benchmarks"]:
            if b["name"].split("/iterations")[0] == name:
                scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
                vals.append(b["cpu_time"] * scale)
    return statistics.median(vals)
def theirs(key, n):
    vals = []
    for r in range(1, runs + 1):
        for line in open(f"{out}/theirs{r}-{n}.txt"):
            if line.startswith(key + "_cpu_ms="):
                vals.append(float(line.split("=")[1].split()[0]))
    return statistics.median(vals)
for n in (100000, 1000000):
    for label, ours_name, key in pairs:
        a, b = ours(ours_name.format(n=n)), theirs(key, n)
        print(f"{n:>8} {label:22s} ours {a:9.1f} ms  TBufDataset {b:9.1f} ms  "
              f"theirs/ours {b / max(a, 1e-9):7.1f}")
PY
