#!/usr/bin/env bash
# check_installed_package.sh BUILD_DIR CONSUMER_DIR CXX VERSION
# Installs the build into a temporary prefix, then builds the consumer project
# against it twice, with find_package(VORN) and with pkg-config (module vorn),
# and runs both builds.
set -euo pipefail
build=$1 consumer=$2 cxx=$3 version=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
test -f "$prefix/include/vorn/vorn.h"

run() {
  local out
  out=$("$@" 1)
  echo "$out"
  [[ "$out" == "vorn $version"$'\n'"refused: "* ]] || { echo "unexpected output from $1" >&2; exit 1; }
}

echo "== find_package(VORN)"
cmake -S "$consumer" -B "$work/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_PREFIX_PATH="$prefix" -DEXPECTED_VORN_VERSION="$version" >"$work/configure.log" \
  || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake"
run "$work/cmake/consumer"

echo "== pkg-config vorn"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[[ "$(pkg-config --modversion vorn)" == "$version" ]]
# shellcheck disable=SC2046
"$cxx" -o "$work/consumer-pc" "$consumer/main.cpp" $(pkg-config --cflags vorn) $(pkg-config --libs vorn)
run "$work/consumer-pc"
