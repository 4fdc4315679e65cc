#!/bin/sh
# market-edit imports what LibreOffice or Gnumeric writes now, not only the fixtures they
# wrote once. LibreOffice: the export of the eight records re-saved with semicolons and
# decimal commas, as UTF-16, misread by a German locale, read by a French one, and amounts
# on a half of their last digit saved as shown. Gnumeric: the sample's export saved in a
# French locale as UTF-16. Skipped (77) where the program is not installed.
#   spreadsheet_test.sh SOURCE_DIR MARKET_EDIT libreoffice|gnumeric
set -eu
source=$1
edit=$2
program=$3
case $program in
  libreoffice) command=soffice package=libreoffice-calc-nogui ;;
  gnumeric) command=ssconvert package=gnumeric ;;
  *) echo "no such program: $program" >&2; exit 2 ;;
esac
command -v "$command" > /dev/null || {
  echo "skipped: $command not found (Debian: $package)"
  exit 77
}
if [ "$program" = gnumeric ] && [ ! -e /usr/share/i18n/locales/fr_FR ]; then
  echo "skipped: the French locale's source for localedef not found (Debian: locales)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fixtures=$source/tests/edit/fixtures
expect() {  # status text arguments...
  status=$1
  text=$2
  shift 2
  got=0
  "$edit" --dry-run "$@" > "$work/said" 2>&1 || got=$?
  if [ "$got" -ne "$status" ] || ! grep -qF -- "$text" "$work/said"; then
    echo "market-edit --dry-run $*: status $got, expected $status and '$text':"
    cat "$work/said"
    exit 1
  fi
}
if [ "$program" = gnumeric ]; then
  "$fixtures/make_fixtures.sh" "$work" gnumeric_french_utf16.csv
  mkdir "$work/sample"
  cp "$source/sample/Market.Dat" "$work/sample/Market.Dat"
  expect 0 "2 would change, 158 already hold" --import "$work/gnumeric_french_utf16.csv" \
    "$work/sample"
  echo "Gnumeric's file read as expected"
  exit 0
fi
"$fixtures/make_fixtures.sh" "$work" lo_semicolon_decimal_comma.csv lo_utf16.csv \
  lo_german_misread.csv lo_french_shown.csv lo_shown_halves.csv
# The eight records of the export: the sample's first, with its amounts.
mkdir "$work/eight" "$work/halves"
cp "$source/sample/Market.Dat" "$work/eight/Market.Dat"
truncate -s 144 "$work/eight/Market.Dat"
"$edit" --no-backup --set 0=0.125 --set 1=-0.001 --set 2=123.456 --set 3=13807470 \
  --set 4=1.234567890124e-12 --set 5=2.5 --set 6=1e-30 --set 7=116299 "$work/eight" > /dev/null
for fixture in lo_semicolon_decimal_comma.csv lo_utf16.csv; do
  expect 0 "record 7: 116299 -> 108380" --accept-rounded --import "$work/$fixture" "$work/eight"
  expect 65 "1.234567890124e-12 rounded to" --import "$work/$fixture" "$work/eight"
done
expect 65 "125 is 0.125 times 1000" --import "$work/lo_german_misread.csv" "$work/eight"
expect 0 "1 would change, 7 already hold" --import "$work/lo_french_shown.csv" "$work/eight"
# The 1,502 amounts on a half, each of which the shown file rounds.
truncate -s $((1502 * 18)) "$work/halves/Market.Dat"
awk 'BEGIN { print "record,amount"
  for (k = 0; k < 1500; k++) printf "%d,%d.%03d\n", k, (5 + 10 * k) / 1000, (5 + 10 * k) % 1000
  print "1500,1.05"; print "1501,2.675e-20" }' > "$work/halves.csv"
"$edit" --no-backup --import "$work/halves.csv" "$work/halves" > /dev/null
expect 65 "1502 rows of" --import "$work/lo_shown_halves.csv" "$work/halves"
echo "LibreOffice's files read as expected"
