#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 (ASan + UBSan) and runs each one
# for a while on its seed files. Usage: scripts/fuzz.sh [SECONDS-PER-TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
scripts/setup.sh
for p in clang-19 libclang-rt-19-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ -n "${missing[*]:-}" ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq && $sudo apt-get install -y -qq "${missing[@]}"
fi
[ -f build-fuzz/build.ninja ] || cmake -S . -B build-fuzz -G Ninja -DQMM_BUILD_FUZZERS=ON -DQMM_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_C_COMPILER=clang-19
fuzzers=(
  steam/vdf_fuzzer
  zip/zip_reader_fuzzer
  json/json_record_fuzzer
  bepinex/mod_files_fuzzer
  update/program_format_fuzzer
  launch/launch_log_fuzzer
  backup/manifest_summary_fuzzer
  proton/wine_registry_fuzzer
)
# Only the fuzz targets: the rest of the tree has no use for a clang build.
cmake --build build-fuzz -j "$(nproc)" --target "${fuzzers[@]##*/}"
for fuzzer in "${fuzzers[@]}"; do
  dir="fuzz/${fuzzer%%/*}"
  corpus=$(mktemp -d)
  echo "== ${fuzzer##*/} for ${seconds}s"
  "build-fuzz/fuzz/${fuzzer}" -max_total_time="$seconds" -print_final_stats=1 "$corpus" "$dir/seeds"
  rm -rf "$corpus"
done
