#!/usr/bin/env bash
# market-inspect on a large pair of files: makes a 100 MB "Market.Dat" (5.8 million
# records, the sample's repeated) and its 734 MB "ZoData.Dat" in a scratch directory,
# then runs, one after the other, `market-inspect --all --csv`, the table form
# `market-inspect --all`, and the lean writer of the same CSV columns, each with its
# output thrown away, and prints each one's wall time and peak memory (maximum resident
# set size). Usage: bench/inspect_scale.sh [BUILD_DIR] [SCRATCH_PARENT]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
parent=${2:-/var/tmp}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "$parent/inspect-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$here/../sample" "$work" <<'PY'
import sys
sample, work = sys.argv[1], sys.argv[2]
size = 100 * 1024 * 1024
records = size // 18
for name, record in (("Market.Dat", 18), ("ZoData.Dat", 126)):
    pattern = open(f"{sample}/{name}", "rb").read()
    block = pattern * 1024
    total = records * record
    with open(f"{work}/{name}", "wb") as out:
        written = 0
        while written < total:
            part = block[: min(len(block), total - written)]
            out.write(part)
            written += len(part)
PY

measure() {  # label command...
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2> "$work/errors" || {
    echo "$label failed: $(tail -n 3 "$work/errors")"
    return 1
  }
  read -r seconds kilobytes < "$work/time"
  awk -v l="$label" -v s="$seconds" -v k="$kilobytes" 'BEGIN { printf "%-36s %8s s %10.1f MiB\n", l, s, k / 1024 }'
}

ls -l "$work"/*.Dat | awk '{printf "%s %d bytes\n", $NF, $5}'
printf '%-36s %10s %14s\n' "command" "wall" "peak memory"
measure "market-inspect --all --csv" "$build/inspect/market-inspect" --all --csv "$work"
measure "market-inspect --all (table)" "$build/inspect/market-inspect" --all "$work"
measure "lean CSV writer" "$build/bench/lean_csv" "$work"
