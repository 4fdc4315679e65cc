#!/usr/bin/env bash
# Counts the instructions one run executes, start-up included, with callgrind: the
# market-update program against a plain C program that makes only the same file calls
# (built the default way, and statically), on the 160-record sample and on a 100 MB
# "Market.Dat". Every run gets the same small environment, since the start-up of each
# program reads all of it: the last column shows what 40 more variables of 200 bytes cost.
# Last it prints the ratio of the pass's count to the plain program's, on the sample.
# Usage: bench/pass_cost.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../sample"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/plain-pass" "$here/plain_pass.c"
cc -O2 -static -o "$work/plain-pass-static" "$here/plain_pass.c"

# A 100 MB market file: the sample's records repeated.
big="$work/big"
mkdir "$big"
python3 - "$sample/Market.Dat" "$big/Market.Dat" <<'PY'
import sys
records = open(sys.argv[1], "rb").read()
size = 100 * 1024 * 1024
with open(sys.argv[2], "wb") as out:
    out.write((records * (size // len(records) + 1))[:size - size % 18])
PY

# 40 variables of 200 bytes each, for the last column.
more=()
for i in $(seq 1 40); do
  more+=("EXTRA_$i=$(printf '%0190d' 0)")
done

count() {  # program data-dir [variable...]
  local run="$work/run"
  rm -rf "$run"
  mkdir "$run"
  cp "$2/Market.Dat" "$run/"
  cp "$sample/ZoData.Dat" "$run/"
  (cd "$run" && env -i PATH=/usr/bin:/bin "${@:3}" \
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
}

printf '%-34s %14s %14s %14s\n' "program" "160 records" "100 MB file" "+40 variables"
declare -A sampled
for program in "$(cd "$build" && pwd)/update/market-update" "$work/plain-pass" \
  "$work/plain-pass-static"; do
  sampled[$(basename "$program")]=$(count "$program" "$sample")
  printf '%-34s %14s %14s %14s\n' "$(basename "$program")" "${sampled[$(basename "$program")]}" \
    "$(count "$program" "$big")" "$(count "$program" "$sample" "${more[@]}")"
done
awk -v pass="${sampled[market-update]}" -v plain="${sampled[plain-pass]}" 'BEGIN {
  ratio = pass / plain
  printf "market-update / plain-pass: %.3fx (goal at most 1.00x: %s)\n", ratio,
    ratio <= 1 ? "met" : "missed"
}'
