#!/usr/bin/env bash
# Workbooks against CSV on the same records: makes a "Market.Dat" of 1,048,575 records
# (as many as one sheet holds below its header), each with an amount of its own, in a
# scratch directory, and runs ROUNDS times in turn (default 5): `market-inspect --all
# --csv` into a file and `--all --xlsx`, and `market-edit --dry-run --import` of each
# export (every row checked against the stored bytes, nothing written), and the sheet of
# the workbook unpacked alone (bench/inflate_sheet), the yardstick of its import. Where
# LibreOffice is installed it
# also saves the workbook again as .xlsx (strings then in a shared-strings table) and times
# its import. Prints each one's median wall time, the workbook's ratio to its CSV
# counterpart, and the peak memory (the largest maximum resident set size).
# Usage: bench/workbook_scale.sh [BUILD_DIR] [SCRATCH_PARENT] [ROUNDS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
parent=${2:-/var/tmp}
rounds=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "$parent/workbook-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
inspect="$build/inspect/market-inspect"
edit="$build/edit/market-edit"
cp "$here/../sample/ZoData.Dat" "$work/"

# Amount i*37 for record i, negated for odd records: six bytes as the file stores them.
python3 - "$work/Market.Dat" <<'PY'
import sys
def real6(n):
    if n == 0:
        return bytes(6)
    sign, n = (0x80, -n) if n < 0 else (0, n)
    e = n.bit_length()
    fraction = (n << (40 - e)) - (1 << 39)
    raw = fraction.to_bytes(5, "little")
    return bytes([128 + e]) + raw[:4] + bytes([raw[4] | sign])
tail = bytes(12)
with open(sys.argv[1], "wb") as market:
    market.write(b"".join(real6(i * 37 * (-1 if i % 2 else 1)) + tail for i in range(1048575)))
PY

"$inspect" --all --csv "$work" > "$work/export.csv" 2> /dev/null
"$inspect" --all --xlsx "$work/export.xlsx" "$work" > /dev/null
runs=(
  "csv export|$inspect --all --csv $work > $work/again.csv"
  "xlsx export|$inspect --all --force --xlsx $work/again.xlsx $work"
  "csv import|$edit --dry-run --import $work/export.csv $work"
  "xlsx import|$edit --dry-run --import $work/export.xlsx $work"
  "sheet unpacked alone|$build/bench/inflate_sheet $work/export.xlsx xl/worksheets/sheet1.xml"
)
if command -v soffice > /dev/null; then
  soffice "-env:UserInstallation=file://$work/profile" --headless --norestore \
    --convert-to xlsx --outdir "$work/saved" "$work/export.xlsx" > /dev/null 2>&1
  runs+=("xlsx import, saved by LibreOffice|$edit --dry-run --import $work/saved/export.xlsx $work")
fi

for ((round = 0; round < rounds; ++round)); do
  for i in "${!runs[@]}"; do
    command=${runs[$i]#*|}
    # The wall time from the shell's clock, to the microsecond (time's own has 10 ms, as
    # long as the CSV export takes); the peak memory from time.
    start=$EPOCHREALTIME
    eval "/usr/bin/time -f %M -o $work/time $command" > /dev/null 2>&1
    end=$EPOCHREALTIME
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(cat "$work/time")" \
      >> "$work/times.$i"
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '%-36s %10s %8s %10s\n' "1,048,575 records" "median s" "ratio" "peak MiB"
declare -A base median
for i in "${!runs[@]}"; do
  name=${runs[$i]%%|*}
  seconds=$(cut -d' ' -f1 "$work/times.$i" | median)
  peak=$(cut -d' ' -f2 "$work/times.$i" | sort -n | tail -1)
  kind=${name#* }
  kind=${kind%%,*}
  ratio="1.0"
  median[$name]=$seconds
  if [[ $name == csv* ]]; then
    base[$kind]=$seconds
  elif [[ $name == xlsx* ]]; then
    ratio=$(awk -v a="$seconds" -v b="${base[$kind]}" 'BEGIN { printf "%.1f", a / b }')
  else
    ratio=""
  fi
  printf '%-36s %10s %8s %10.1f\n' "$name" "$seconds" "$ratio" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
done
echo "export.csv: $(stat -c %s "$work/export.csv") bytes, export.xlsx: $(stat -c %s "$work/export.xlsx") bytes"
goal() {  # text numerator denominator most
  awk -v t="$1" -v a="$2" -v b="$3" -v most="$4" 'BEGIN {
    printf "%s: %.2fx (goal at most %sx: %s)\n", t, a / b, most, a / b <= most ? "met" : "missed"
  }'
}
goal "the xlsx export / the csv export" "${median[xlsx export]}" "${median[csv export]}" 3
goal "the xlsx import / its sheet unpacked alone" "${median[xlsx import]}" \
  "${median[sheet unpacked alone]}" 1.25
