#!/bin/sh
# Builds the virtual table file benchmark (Release) and the TBufDataset
# program, runs each RUNS times (default 5) on ROWS rows (default 1,000,000),
# alternating, and prints per step the median CPU time of both, the ratio
# theirs/ours (how many times faster ours is), and our MB/s and rows/s.
# Files go to a temporary directory; compiled Free Pascal output too.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build/memdata-release}
runs=${RUNS:-5}
rows=${ROWS:-1000000}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_BENCH=ON \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_SERVER=OFF >/dev/null
cmake --build "$build" -j2 --target vorn_memdata_virtual_table_file_compare >/dev/null
fpc -O3 -Fu"$here" -FE"$out" -FU"$out" "$here/virtual_table_file_compare.pas" >/dev/null

i=0
while [ "$i" -lt "$runs" ]; do
  "$build/bench/memdata/vorn_memdata_virtual_table_file_compare" "$rows" "$out" >"$out/ours.$i"
  "$out/virtual_table_file_compare" "$rows" "$out" >"$out/theirs.$i"
  i=$((i + 1))
done

python3 - "$out" "$runs" <<'PY'
import statistics, sys
out, runs = sys.argv[1], int(sys.argv[2])
def load(name):
    return [dict(l.strip().split("=", 1) for l in open(f"{out}/{name}.{i}") if "=" in l) for i in range(runs)]
ours, theirs = load("ours"), load("theirs")
med = lambda rows, key: statistics.median(float(r[key]) for r in rows)
n = med(ours, "rows")
for step, size in (("save_binary", "binary_bytes"), ("load_binary", "binary_bytes"),
                   ("save_xml", "xml_bytes"), ("load_xml", "xml_bytes")):
    a, b = med(ours, step + "_cpu_ms"), med(theirs, step + "_cpu_ms")
    mb = med(ours, size) / 1e6
    print(f"{step:11s} cpu median: ours {a:8.1f} ms ({mb / (a / 1e3):7.1f} MB/s, {n / (a / 1e3):10.0f} rows/s)"
          f"  TBufDataset {b:8.1f} ms  theirs/ours {b / max(a, 1e-9):6.2f}x")
print(f"file sizes: ours binary {med(ours, 'binary_bytes') / 1e6:.1f} MB, xml {med(ours, 'xml_bytes') / 1e6:.1f} MB;"
      f" TBufDataset binary {med(theirs, 'binary_bytes') / 1e6:.1f} MB, xml {med(theirs, 'xml_bytes') / 1e6:.1f} MB")
PY
