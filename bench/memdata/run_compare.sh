#!/bin/sh
# Builds the record store benchmark (Release) and the TBufDataset program, runs
# the comparable pair (append 1,000,000 ten-column rows through the record API,
# then walk them reading two fields) and prints the ratio ours/theirs of CPU
# time (wall clock too, which a shared machine distorts).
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
fpc -O3 -Fu"$here" -FE"$out" -FU"$out" "$here/bufdataset_compare.pas" >/dev/null

"$build/bench/memdata/vorn_memdata_bench" \
  --benchmark_filter='BM_AppendRecordsMixed|BM_WalkGetRecord' \
  --benchmark_format=json >"$out/ours.json"
"$out/bufdataset_compare" >"$out/theirs.txt"

python3 - "$out/ours.json" "$out/theirs.txt" <<'PY'
import json, sys
ours = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def ms(b, key):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b[key] * scale
theirs = dict(line.strip().split("=") for line in open(sys.argv[2]) if "_ms=" in line)
for label, name, key in (("append 1M", "BM_AppendRecordsMixed", "append"),
                         ("walk 1M", "BM_WalkGetRecord", "walk")):
    for clock, ours_key, suffix in (("cpu", "cpu_time", "_cpu_ms"), ("wall", "real_time", "_ms")):
        a, b = ms(ours[name], ours_key), float(theirs[key + suffix])
        print(f"{label:10s} {clock:4s} ours {a:8.1f} ms  TBufDataset {b:8.1f} ms  "
              f"ratio ours/theirs {a / max(b, 1e-9):.3f}")
PY
