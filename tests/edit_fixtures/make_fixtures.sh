#!/bin/sh
# Writes the spreadsheet fixtures of the import tests again: the export of the eight records
# of spreadsheet_export.csv (see edit_test.cpp), re-saved by LibreOffice (headless) in the
# dialects spreadsheets write, misread by a German locale, and saved as shown with two
# display formats. Needs soffice (Debian: libreoffice-calc-nogui) and python3.
#   tests/edit_fixtures/make_fixtures.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
profile="-env:UserInstallation=file://$work/profile"
csv="Text - txt - csv (StarCalc)"
# The export with one amount changed, as a person would in the spreadsheet: record 7 to 108380.
sed 's/^7,116299,/7,108380,/' "$here/spreadsheet_export.csv" > "$work/edited.csv"
convert() {  # locale, import options (none for a spreadsheet), export options, input, output
  mkdir -p "$work/out"
  LC_ALL=$1 LANG=$1 soffice "$profile" --headless ${2:+--infilter="$csv:$2"} \
    --convert-to "csv:$csv:$3" --outdir "$work/out" "$4" > /dev/null 2>&1
  mv "$work/out/$(basename "${4%.*}").csv" "$here/$5"
}
# The decimal comma comes with a German locale for the output.
convert de_DE.UTF-8 44,34,76,1,,1033 59,34,76,1 "$work/edited.csv" lo_semicolon_decimal_comma.csv
convert en_US.UTF-8 44,34,76,1,,1033 9,34,76,1 "$work/edited.csv" lo_tab.csv
convert en_US.UTF-8 44,34,76,1,,1033 44,34,65535,1 "$work/edited.csv" lo_utf16.csv
# The export read with German separators: '.' taken for a thousands separator.
convert de_DE.UTF-8 44,34,76,1,,1031 59,34,76,1 "$here/spreadsheet_export.csv" lo_german_misread.csv
for format in scientific fixed; do
  python3 "$here/formatted_sheet.py" "$here/spreadsheet_export.csv" "$format" "$work/$format.fods"
  convert en_US.UTF-8 "" 44,34,76,1 "$work/$format.fods" "lo_shown_$format.csv"
done
