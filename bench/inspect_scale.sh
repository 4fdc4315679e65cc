#!/usr/bin/env bash
# market-inspect on a large pair of files: makes a 100 MB "Market.Dat" (5.8 million
# records, each with an amount of its own: whole numbers, amounts in cents and fractions
# of every bit) and its 734 MB "ZoData.Dat" in a scratch directory, then runs, one after
# the other, `market-inspect --all --csv`, the table form `market-inspect --all`, and the
# lean writer of the same CSV columns, each with its output thrown away, ROUNDS times in
# turn (default 5), and prints each one's median wall time, its ratio to the CSV form's,
# and its peak memory (the largest maximum resident set size), then the two ratios the
# goals name. Last it checks that every amount of the export reads back to its bytes: the
# export without its "bytes" column, read by market-edit --dry-run --import, must find
# every record holding its amount already.
# Usage: bench/inspect_scale.sh [BUILD_DIR] [SCRATCH_PARENT] [ROUNDS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
parent=${2:-/var/tmp}
rounds=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "$parent/inspect-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$here/scale_files.py" distinct "$work"

measure() {  # label command...: appends "label seconds kilobytes" to the results
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2> "$work/errors" || {
    echo "$label failed: $(tail -n 3 "$work/errors")"
    return 1
  }
  echo "$label $(cat "$work/time")" >> "$work/results"
}

ls -l "$work"/*.Dat | awk '{printf "%s %d bytes\n", $NF, $5}'
for _ in $(seq "$rounds"); do
  measure csv "$build/inspect/market-inspect" --all --csv "$work"
  measure table "$build/inspect/market-inspect" --all "$work"
  measure lean "$build/bench/lean_csv" "$work"
done
python3 "$here/scale_files.py" report "$work/results" "$rounds" \
  "csv=market-inspect --all --csv" "table=market-inspect --all (table)" "lean=lean CSV writer"
python3 "$here/scale_files.py" ratio "$work/results" csv lean "the CSV form / the lean writer" 0.5
python3 "$here/scale_files.py" ratio "$work/results" table csv "the table / the CSV form" 1.1

"$build/inspect/market-inspect" --all --csv "$work" 2> /dev/null | cut -d, -f1,2,4- > "$work/amounts.csv"
"$build/edit/market-edit" --dry-run --import "$work/amounts.csv" "$work" 2> "$work/errors" |
  grep -q "^--dry-run: 0 would change, [0-9]* already hold their amount" || {
  echo "an exported amount does not read back to its bytes: $(head -n 5 "$work/errors")"
  exit 1
}
echo "every exported amount reads back to its bytes"
