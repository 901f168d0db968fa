#!/usr/bin/env bash
# The single file needs nothing of the system but the C library: its dynamic
# section names only libc, libm and the dynamic loader, and no symbol it
# takes from them is younger than glibc 2.34 (Ubuntu 22.04, SteamOS).
# Prints every offending library and symbol.
# Usage: single_file_deps.sh FILE...
set -uo pipefail
floor=2.34
allowed='^(libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2)$'
failed=0
for file in "$@"; do
  name=$(basename "$file")
  dynamic=$(readelf -dW "$file") || { echo "FAIL: readelf cannot read $file" >&2; failed=1; continue; }
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<< "$dynamic")
  [ -n "$needed" ] || { echo "FAIL: $name names no library at all (not a dynamic executable?)" >&2; failed=1; }
  while read -r library; do
    [ -z "$library" ] && continue
    if ! [[ "$library" =~ $allowed ]]; then
      echo "FAIL: $name needs $library" >&2
      failed=1
    fi
  done <<< "$needed"
  # Undefined symbols with their versions, "name@GLIBC_x.y" or "(GLIBC_x.y)".
  symbols=$(objdump -T "$file") || { echo "FAIL: objdump cannot read $file" >&2; failed=1; continue; }
  offenders=$(awk -v floor="$floor" '
    function newer(v, f,   a, b, i, n) {
      n = split(v, a, "."); split(f, b, ".")
      for (i = 1; i <= n || i <= 2; i++) if ((a[i] + 0) != (b[i] + 0)) return (a[i] + 0) > (b[i] + 0)
      return 0
    }
    /\*UND\*/ { for (i = 1; i <= NF; i++) if (match($i, /GLIBC_[0-9.]+/)) {
      v = substr($i, RSTART + 6, RLENGTH - 6)
      if (newer(v, floor)) print "takes " $NF " from GLIBC_" v ", newer than " floor } }' <<< "$symbols")
  if [ -n "$offenders" ]; then
    while read -r line; do echo "FAIL: $name $line" >&2; done <<< "$offenders"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "single file dependencies: only the C library, nothing newer than glibc $floor"
exit "$failed"
