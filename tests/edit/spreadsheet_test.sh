#!/bin/sh
# market-edit imports what LibreOffice writes now, not only the fixtures it wrote once: the
# export of the eight records re-saved with semicolons and decimal commas, as UTF-16, and
# misread by a German locale. Skipped (77) where soffice is not installed.
#   spreadsheet_test.sh SOURCE_DIR MARKET_EDIT
set -eu
source=$1
edit=$2
command -v soffice > /dev/null || {
  echo "skipped: soffice not found (Debian: libreoffice-calc-nogui)"
  exit 77
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$source/tests/edit/fixtures/make_fixtures.sh" "$work" lo_semicolon_decimal_comma.csv \
  lo_utf16.csv lo_german_misread.csv
# The eight records of the export: the sample's first, with its amounts.
cp "$source/sample/Market.Dat" "$work/Market.Dat"
truncate -s 144 "$work/Market.Dat"
"$edit" --no-backup --set 0=0.125 --set 1=-0.001 --set 2=123.456 --set 3=13807470 \
  --set 4=1.234567890124e-12 --set 5=2.5 --set 6=1e-30 --set 7=116299 "$work" > /dev/null
expect() {  # status text arguments...
  status=$1
  text=$2
  shift 2
  got=0
  "$edit" --dry-run "$@" "$work" > "$work/said" 2>&1 || got=$?
  if [ "$got" -ne "$status" ] || ! grep -qF -- "$text" "$work/said"; then
    echo "market-edit --dry-run $*: status $got, expected $status and '$text':"
    cat "$work/said"
    exit 1
  fi
}
for fixture in lo_semicolon_decimal_comma.csv lo_utf16.csv; do
  expect 0 "record 7: 116299 -> 108380" --accept-rounded --import "$work/$fixture"
  expect 65 "1.234567890124e-12 rounded to" --import "$work/$fixture"
done
expect 65 "125 is 0.125 times 1000" --import "$work/lo_german_misread.csv"
echo "LibreOffice's files read as expected"
