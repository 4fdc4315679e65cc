#!/usr/bin/env bash
# Makes the .deb, installs it into a scratch root and runs the installed programs on a
# copy of the sample; a plain `cmake --install` gives the same programs and documents
# without Debian's own files. Usage: packaging/test_package.sh BUILD_DIR SAMPLE_DIR
set -euo pipefail
build=$1
sample=$2
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
dpkg-deb -x "$deb" "$work/root"
for path in usr/bin/market-update usr/bin/market-inspect usr/bin/market-edit \
  usr/share/man/man1/market-update.1.gz usr/share/man/man1/market-inspect.1.gz \
  usr/share/man/man1/market-edit.1.gz usr/share/doc/market-update/guide.md \
  usr/share/doc/market-update/copyright usr/share/doc/market-update/changelog.Debian.gz \
  usr/share/lintian/overrides/market-update; do
  [ -e "$work/root/$path" ] || { echo "missing from the package: $path"; exit 1; }
done
cmp "$work/root/usr/share/doc/market-update/guide.md" "$source/docs/guide.md"

# A plain install under another prefix: the programs stripped, the documents, and none of
# the files that only a Debian package has.
cmake --install "$build" --prefix "$work/plain" --strip >/dev/null
for path in usr/bin usr/share/man usr/share/doc/market-update/guide.md \
  usr/share/doc/market-update/copyright; do
  [ -e "$work/plain/${path#usr/}" ] || { echo "missing from the install: ${path#usr/}"; exit 1; }
done
debian_only=$(cd "$work/plain" && find . -path '*lintian*' -o -name 'changelog.Debian*')
[ -z "$debian_only" ] || { echo "Debian's files in a plain install: $debian_only"; exit 1; }
cmp "$work/root/usr/bin/market-update" "$work/plain/bin/market-update" ||
  { echo "the installed program is not the packaged one, stripped"; exit 1; }
# Static programs need no other package; dynamic ones (sanitized builds, and market-edit
# with libzip, which Debian ships shared only) need their libraries named. market-inspect
# writes workbooks with the static zlib, and links statically wherever market-update does.
depends=$(dpkg-deb -f "$deb" Depends)
if file "$work/root/usr/bin/market-update" | grep -q 'statically linked' &&
  ! file "$work/root/usr/bin/market-inspect" | grep -q 'statically linked'; then
  echo "market-inspect is not linked statically as market-update is"
  exit 1
fi
static=yes
for program in market-update market-inspect market-edit; do
  file "$work/root/usr/bin/$program" | grep -q 'statically linked' || static=no
done
if [ "$static" = yes ]; then
  [ -z "$depends" ] || { echo "unexpected dependencies: $depends"; exit 1; }
else
  case "$depends" in *libc6*) ;; *) echo "dependencies missing: '$depends'"; exit 1 ;; esac
fi

# lintian finds what docs/developers.md says it finds: no error, and the one warning named
# there.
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
