#!/usr/bin/env bash
# market-edit --import on a large file: makes a 100 MB "Market.Dat" (5.8 million records,
# each with an amount of its own, as users' files hold: `scale_files.py distinct`) and its
# 734 MB "ZoData.Dat" in a scratch directory, exports it with `market-inspect --all --csv`,
# and makes from the export a CSV with 150 amounts changed, one with every amount changed
# (each positive one negated, each negative one with a 1 put before its digits, since one
# made positive is refused as its minus dropped; zeros made 1), and the same every amount
# as `record,amount` alone, without the bytes that let a change be taken without reading
# it in full. Then it runs, ROUNDS times in turn (default 5): the lean writer of the
# export's columns (the yardstick), the export, `cp` of "Market.Dat" and `cp` with a sync
# of the copy (the yardsticks of the backup), one amount set with and without the backup,
# and the three imports, each on a fresh copy of the file, with its backup as a run makes
# it; output is thrown away. It prints each one's median wall time, its ratio to the lean
# writer's and its peak memory (the largest maximum resident set size), then the ratios and
# the peak memory that the goals name.
# Usage: bench/import_scale.sh [BUILD_DIR] [SCRATCH_PARENT] [ROUNDS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
parent=${2:-/var/tmp}
rounds=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "$parent/import-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
data="$work/data"
mkdir "$data"

python3 "$here/scale_files.py" distinct "$data"
cp "$data/Market.Dat" "$work/pristine"
"$build/inspect/market-inspect" --all --csv "$data" > "$work/export.csv" 2> /dev/null

python3 - "$work/export.csv" "$work/some.csv" "$work/every.csv" "$work/bare.csv" <<'PY'
import sys
source, some, every, bare = sys.argv[1:]
def changed(amount):
    if amount in ("0", "-0"):
        return "1"
    # A negative amount made positive would be its minus dropped, which is refused.
    return "-1" + amount[1:] if amount.startswith("-") else "-" + amount
with open(source, newline="") as rows, open(some, "w", newline="") as a, \
        open(every, "w", newline="") as b, open(bare, "w", newline="") as c:
    header = next(rows)
    a.write(header)
    b.write(header)
    c.write("record,amount\r\n")
    count = 0
    for i, row in enumerate(rows):
        fields = row.split(",", 2)
        if len(fields) < 3 or fields[1] == "":
            a.write(row)
            b.write(row)
            continue
        other = ",".join([fields[0], changed(fields[1]), fields[2]])
        b.write(other)
        c.write(f"{fields[0]},{changed(fields[1])}\r\n")
        # 150 changes spread over the file, as an operator's edit of scattered records.
        a.write(other if i % 38800 == 7 and count < 150 else row)
        count += i % 38800 == 7
PY

measure() {  # label command...: appends "label seconds kilobytes" to the results
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2> "$work/errors" || {
    echo "$label failed: $(tail -n 3 "$work/errors")"
    return 1
  }
  echo "$label $(cat "$work/time")" >> "$work/results"
}
fresh() { cp "$work/pristine" "$data/Market.Dat" && rm -f "$data/Market.Dat.bak"; sync; }

ls -l "$data"/*.Dat "$work"/*.csv | awk '{printf "%s %d bytes\n", $NF, $5}'
for _ in $(seq "$rounds"); do
  fresh  # the imports of every amount leave amounts that the pass would stop on
  measure lean "$build/bench/lean_csv" "$data"
  measure export "$build/inspect/market-inspect" --all --csv "$data"
  rm -f "$work/copy"
  measure cp cp "$data/Market.Dat" "$work/copy"
  rm -f "$work/copy"
  measure cpsync sh -c 'cp "$1" "$2" && sync "$2"' - "$data/Market.Dat" "$work/copy"
  fresh
  measure one "$build/edit/market-edit" --set 3=7 "$data"
  fresh
  measure onebare "$build/edit/market-edit" --no-backup --set 3=7 "$data"
  fresh
  measure some "$build/edit/market-edit" --import "$work/some.csv" "$data"
  fresh
  measure every "$build/edit/market-edit" --import "$work/every.csv" "$data"
  fresh
  measure bare "$build/edit/market-edit" --import "$work/bare.csv" "$data"
done
python3 "$here/scale_files.py" report "$work/results" "$rounds" \
  "lean=lean CSV writer" "export=market-inspect --all --csv" \
  "cp=cp Market.Dat" "cpsync=cp Market.Dat, then sync the copy" \
  "one=market-edit --set 3=7" "onebare=market-edit --no-backup --set 3=7" \
  "some=market-edit --import, 150 changes" "every=market-edit --import, every amount" \
  "bare=market-edit --import, every amount, record,amount only"
ratio() { python3 "$here/scale_files.py" ratio "$work/results" "$@"; }
ratio some lean "the import of 150 changes / the lean writer" 0.4
ratio every lean "the import of every amount / the lean writer" 0.75
ratio bare lean "the import of every amount, record,amount only / the lean writer" 0.75
peak() { python3 "$here/scale_files.py" peak "$work/results" "$@"; }
peak every "the import of every amount" 16
peak bare "the import of every amount, record,amount only" 16
