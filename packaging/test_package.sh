#!/usr/bin/env bash
# Makes the .deb, installs it into a scratch root and runs the installed programs on a
# copy of the sample. Usage: packaging/test_package.sh BUILD_DIR SAMPLE_DIR
set -euo pipefail
build=$1
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
dpkg-deb -x "$deb" "$work/root"
for path in usr/bin/market-update usr/bin/market-inspect usr/bin/market-edit \
  usr/share/man/man1/market-update.1.gz usr/share/man/man1/market-inspect.1.gz \
  usr/share/man/man1/market-edit.1.gz usr/share/doc/market-update/README.md \
  usr/share/doc/market-update/copyright; do
  [ -e "$work/root/$path" ] || { echo "missing from the package: $path"; exit 1; }
done
# Static programs need no other package; dynamic ones (sanitized builds, and market-inspect
# and market-edit with the workbook libraries, which Debian ships shared only) need their
# libraries named.
depends=$(dpkg-deb -f "$deb" Depends)
static=yes
for program in market-update market-inspect market-edit; do
  file "$work/root/usr/bin/$program" | grep -q 'statically linked' || static=no
done
if [ "$static" = yes ]; then
  [ -z "$depends" ] || { echo "unexpected dependencies: $depends"; exit 1; }
else
  case "$depends" in *libc6*) ;; *) echo "dependencies missing: '$depends'"; exit 1 ;; esac
fi

# lintian finds what the README says it finds: no error, and the one warning named there.
if command -v lintian >/dev/null; then
  tags=$(lintian "$deb" 2>/dev/null | sed -n 's/^\([EW]\): [^ ]* \([^ ]*\).*/\1 \2/p')
  [ "$tags" = "W initial-upload-closes-no-bugs" ] || { echo "lintian reports: $tags"; exit 1; }
else
  echo "lintian not found (Debian: lintian): its report is not checked"
fi

mkdir "$work/data"
cp "$sample/Market.Dat" "$sample/ZoData.Dat" "$work/data/"
(cd "$work/data" && "$work/root/usr/bin/market-inspect" >/dev/null)
(cd "$work/data" && "$work/root/usr/bin/market-edit" --dry-run --set 3=50 >/dev/null)
output=$(cd "$work/data" && "$work/root/usr/bin/market-update")
status=$?
[ "$status" -eq 0 ] && [ -z "$output" ] || { echo "status $status, output '$output'"; exit 1; }
cmp -s "$sample/Market.Dat" "$work/data/Market.Dat" && { echo "nothing was updated"; exit 1; }
cmp "$sample/ZoData.Dat" "$work/data/ZoData.Dat"
echo "1 passed, 0 failed"
