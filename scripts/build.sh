#!/usr/bin/env bash
# Configures (once) and builds the tree in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths inside the tree are hashed relative to it, so every clone shares ccache.
export CCACHE_BASEDIR="$PWD"
# Debug info names the build folder; leaving it out of the hash lets a second
# checkout reuse the first one's objects.
export CCACHE_NOHASHDIR=1
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
