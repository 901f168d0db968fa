#!/usr/bin/env bash
# Cross-compiles the tree for 64-bit Windows in build-win/ (mingw-w64); the
# tests there run under Wine (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths inside the tree are hashed relative to it, so every clone shares ccache.
export CCACHE_BASEDIR="$PWD"
# Debug info names the build folder; leaving it out of the hash lets a second
# checkout reuse the first one's objects.
export CCACHE_NOHASHDIR=1
[ -f build-win/build.ninja ] || cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQMM_BUILD_BENCHMARKS=OFF
cmake --build build-win -j "$(nproc)"
