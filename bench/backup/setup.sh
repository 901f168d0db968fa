#!/usr/bin/env bash
# The peers the backup benchmarks time ours against, and the timing tools:
# Info-ZIP, p7zip, pigz and hyperfine from Debian. Benchmarks only; the
# tests never need them.
set -euo pipefail
sudo=; [ "$(id -u)" = 0 ] || sudo=sudo
missing=()
for tool in zip:zip unzip:unzip 7z:p7zip-full pigz:pigz hyperfine:hyperfine taskset:util-linux; do
  command -v "${tool%%:*}" > /dev/null || missing+=("${tool#*:}")
done
[ ${#missing[@]} = 0 ] && exit 0
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
