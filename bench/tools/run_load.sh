#!/usr/bin/env bash
# run_load.sh BUILD_DIR [ROWS]: the load benchmark three times against a
# throw-away loopback server on 127.0.0.1.
set -euo pipefail
build=$1
rows=${2:-100000}
here=$(cd "$(dirname "$0")" && pwd)
for i in 1 2 3; do
  "$here/../../tests/support/with_vornserver.sh" "$build/server/app/vornserver" \
    bash -c 'exec "$0" "$2" "$3" "$4" "$VORN_PASSWORD" "$1"' "$build/bench/tools/vorn_load_bench" "$rows"
done
