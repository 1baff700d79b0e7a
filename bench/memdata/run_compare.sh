#!/bin/sh
# Builds the record store benchmark (Release) and the TBufDataset program, runs
# the comparable pair (append 1,000,000 ten-column rows through the record API,
# then walk them reading two fields) and prints the ratio ours/theirs (time).
# Compiled Free Pascal output goes to a temporary directory, never the tree.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build/memdata-release}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_BENCH=ON \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_SERVER=OFF >/dev/null
cmake --build "$build" -j2 --target vorn_memdata_bench >/dev/null
fpc -O3 -FE"$out" -FU"$out" "$here/bufdataset_compare.pas" >/dev/null

"$build/bench/memdata/vorn_memdata_bench" \
  --benchmark_filter='BM_AppendRecordsMixed|BM_WalkGetRecord' \
  --benchmark_format=json >"$out/ours.json"
"$out/bufdataset_compare" >"$out/theirs.txt"

python3 - "$out/ours.json" "$out/theirs.txt" <<'PY'
import json, sys
ours = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale
theirs = dict(line.strip().split("=") for line in open(sys.argv[2]) if "_ms=" in line)
for label, name, key in (("append 1M", "BM_AppendRecordsMixed", "append_ms"),
                         ("walk 1M", "BM_WalkGetRecord", "walk_ms")):
    a, b = ms(ours[name]), float(theirs[key])
    print(f"{label:10s} ours {a:8.1f} ms  TBufDataset {b:8.1f} ms  ratio ours/theirs {a / b:.3f}")
PY
