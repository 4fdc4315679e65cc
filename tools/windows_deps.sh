#!/usr/bin/env bash
# Cross-builds the workbook import's libraries for the Windows programs (expat and libzip,
# which Debian ships for Linux only) from Debian's own source packages, with the
# project's MinGW-w64 toolchain file and Debian's MinGW zlib (libz-mingw-w64-dev), as
# static libraries without their tools, tests and optional codecs, into PREFIX. No
# third-party source is kept in the project: the sources are fetched with apt-get from a
# deb-src entry of the release's main suite, in an apt state of their own, so that the
# system's sources and lists are left alone. Does nothing when PREFIX holds the versions
# already. Usage: tools/windows_deps.sh PREFIX
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
packages=(expat libzip)
[ -e "$prefix/versions" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt's own user fetches into it
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=${MARKET_DEBIAN_MIRROR:-http://deb.debian.org/debian}
echo "deb-src $mirror $suite main" > "$work/sources.list"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
apt=(apt-get -q -o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Debug::NoLocking=1)
"${apt[@]}" update > /dev/null
(cd "$work" && "${apt[@]}" source --download-only "${packages[@]}" > /dev/null 2>&1)
for dsc in "$work"/*.dsc; do
  (cd "$work" && dpkg-source -x --no-check "$dsc" > /dev/null)
done

toolchain=("-DCMAKE_TOOLCHAIN_FILE=$source/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_INSTALL_PREFIX=$prefix" -DBUILD_SHARED_LIBS=OFF -G Ninja)
build() {  # name source-dir cmake-options...
  local name=$1 dir=$2
  shift 2
  cmake -S "$dir" -B "$work/build-$name" "${toolchain[@]}" "$@" > "$work/$name.log" 2>&1 &&
    cmake --build "$work/build-$name" --target install >> "$work/$name.log" 2>&1 ||
    { cat "$work/$name.log"; echo "building $name failed"; exit 1; }
}
expat=$(echo "$work"/expat-*/expat)
# Debian's patches test XML_DTD as a number, as its own build defines it; the CMake
# template defines it empty.
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine01 XML_DTD/' "$expat/expat_config.h.cmake"
build expat "$expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
  -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF
build libzip "$(echo "$work"/libzip-*/)" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOC=OFF
# Their licences ask for their notices beside the programs they are linked into.
mkdir -p "$prefix/licenses"
cp "$expat/COPYING" "$prefix/licenses/expat.txt"
cp "$(echo "$work"/libzip-*/LICENSE)" "$prefix/licenses/libzip.txt"
(cd "$work" && ls ./*.dsc | sed 's|^\./||; s|\.dsc$||') > "$prefix/versions"
echo "Built in $prefix: $(tr '\n' ' ' < "$prefix/versions")"
