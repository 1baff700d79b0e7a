#!/bin/sh
# Builds the data set benchmark (Release) and the TBufDataset program, runs
# each RUNS times (default 5) on 1,000,000 rows, alternating, and prints per
# step the median process CPU time of both and the ratio theirs/ours (how many
# times faster ours is), plus memory per row and allocations per row of the
# walk. Extra arguments go to our program (--cp1252 runs the store with a
# single-byte ANSI code page, as TBufDataset keeps its strings).
# Compiled Free Pascal output goes to a temporary directory, never the tree.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build/memdata-release}
runs=${RUNS:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_BENCH=ON \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_SERVER=OFF >/dev/null
cmake --build "$build" -j2 --target vorn_memdata_data_set_compare >/dev/null
fpc -O3 -Fu"$here" -FE"$out" -FU"$out" "$here/data_set_compare.pas" >/dev/null

i=0
while [ "$i" -lt "$runs" ]; do
  "$build/bench/memdata/vorn_memdata_data_set_compare" "$@" >"$out/ours.$i"
  "$out/data_set_compare" >"$out/theirs.$i"
  i=$((i + 1))
done

python3 - "$out" "$runs" <<'PY'
import statistics, sys
out, runs = sys.argv[1], int(sys.argv[2])
def load(name):
    rows = []
    for i in range(runs):
        rows.append(dict(l.strip().split("=", 1) for l in open(f"{out}/{name}.{i}") if "=" in l and " " not in l.strip()))
    return rows
ours, theirs = load("ours"), load("theirs")
med = lambda rows, key: statistics.median(float(r[key]) for r in rows)
for step in ("append", "walk", "edit", "cached"):
    a, b = med(ours, step + "_cpu_ms"), med(theirs, step + "_cpu_ms")
    print(f"{step:7s} cpu median: ours {a:8.1f} ms  TBufDataset {b:8.1f} ms  theirs/ours {b / max(a, 1e-9):6.2f}x")
print(f"memory per row: ours {med(ours, 'bytes_per_row'):.1f} B  TBufDataset {med(theirs, 'bytes_per_row'):.1f} B")
print(f"walk allocations per row (ours): {med(ours, 'walk_allocs_per_row'):.3f}")
PY
