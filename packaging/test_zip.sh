#!/usr/bin/env bash
# Makes the .zip and checks that it holds the three programs, each with its version
# information (its company and copyright too) and its manifest aware of long paths, the
# operator's guide, the reference and the licence, the texts as in the source tree but
# with CR LF line ends, and the licences of the libraries built in where the guide says.
# Usage: packaging/test_zip.sh BUILD_DIR
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G ZIP -B "$work/package" >/dev/null)
zip=$(ls "$work"/package/*.zip)
unzip -q "$zip" -d "$work/root"
top=$(ls "$work/root")
for name in market-update.exe market-inspect.exe market-edit.exe guide.txt reference.txt \
  LICENSE.txt; do
  [ -f "$work/root/$top/$name" ] || { echo "missing from the zip: $name"; exit 1; }
done
# The version resource holds its strings in UTF-16, the manifest as it was written.
version=$(sed -n 's/^#define MARKET_VERSION "\(.*\)"$/\1/p' "$build/generated/market_version.h")
for name in market-update market-inspect market-edit; do
  program="$work/root/$top/$name.exe"
  strings -el "$program" | grep -A1 -x FileVersion | tail -n 1 | grep -qx "$version" ||
    { echo "$name.exe carries no version information of $version"; exit 1; }
  strings -el "$program" | grep -A1 -x OriginalFilename | tail -n 1 | grep -qx "$name.exe" ||
    { echo "$name.exe carries no version information of its own"; exit 1; }
  for field in CompanyName LegalCopyright; do
    strings -el "$program" | grep -A1 -x "$field" | tail -n 1 | grep -q 'market-update' ||
      { echo "$name.exe names no $field"; exit 1; }
  done
  grep -qaF '<ws2:longPathAware>true</ws2:longPathAware>' "$program" ||
    { echo "$name.exe carries no manifest aware of long paths"; exit 1; }
done
# Each text, its LF line ends made CR LF, and no bare LF left.
check_text() {
  local shipped=$1 original=$2
  sed 's/$/\r/' "$original" | cmp -s - "$shipped" ||
    { echo "$(basename "$shipped") is not $original with CR LF line ends"; exit 1; }
}
check_text "$work/root/$top/guide.txt" "$source/docs/guide.md"
check_text "$work/root/$top/reference.txt" "$source/docs/reference.md"
check_text "$work/root/$top/LICENSE.txt" "$source/packaging/copyright"
# The guide names the folder of the libraries' licences, which a build with the workbook
# import ships.
if [ -d "$work/root/$top/licenses" ]; then
  grep -q 'in the folder `licenses`' "$source/docs/guide.md" ||
    { echo "the guide does not name the folder licenses"; exit 1; }
fi
echo "1 passed, 0 failed"
