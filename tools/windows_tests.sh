#!/usr/bin/env bash
# Builds the Windows programs with MinGW-w64 in a copy of the working tree (committed or
# not, less what git ignores), runs the whole test suite under Wine as user "nobody"
# (under Wine, as under Windows, only an ordinary user is refused a read-only file), then
# interrupts a pass with Ctrl-C. Usage: tools/windows_tests.sh [JOBS]
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/src" "$work/home"
(cd "$source" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
  xargs -0 cp --parents -t "$work/src")
# The workbook libraries, cross-built once beside the working tree and kept there.
"$source/tools/windows_deps.sh" "$source/build-windows-deps"
cd "$work/src"
cmake --preset windows -DMARKET_WINDOWS_DEPENDENCIES="$source/build-windows-deps" >/dev/null
cmake --build --preset windows
# The native helper that interrupts the Windows program under Wine, following it with ptrace.
cmake -S . -B build-native -G Ninja -DMARKET_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-native --target wine_interrupt >/dev/null
# Wine as the toolchain file found it; its server lies beside it.
wine=$(sed -n 's/^MARKET_WINE:FILEPATH=//p' build-windows/CMakeCache.txt)
wineserver=$(dirname "$wine")/wineserver
(cd build-windows && cpack >/dev/null && unzip -l ./*.zip)
# Wine takes the system's file names in the encoding of the locale: the tests' names
# outside the ANSI code page need a UTF-8 one. C.UTF-8 comes with the C library; where it
# does not, en_US.UTF-8 is made here from the sources of the locales package.
locale=C.UTF-8
locales=
if ! locale -a 2>/dev/null | grep -ix 'c\.utf-\?8' >/dev/null; then
  locale=en_US.UTF-8
  locales=$work/locales
  mkdir "$locales"
  localedef -i en_US -f UTF-8 "$locales/$locale" ||
    { echo "no UTF-8 locale: apt-get install locales" >&2; exit 1; }
fi
mkdir "$work/home/prefix"  # the wineserver started first works in it
chown -R 65534:65534 "$work/src" "$work/home"
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$work/home" WINEPREFIX="$work/home/prefix" WINEDEBUG=-all LC_ALL="$locale" \
  ${locales:+LOCPATH="$locales"} sh -c '
    # One wineserver, and the prefix booted, before ctest: services started by a test
    # would hold its output open.
    "$1" -p
    "$2" wineboot -i </dev/null >/dev/null 2>&1
    ctest --preset windows -j "$0"
    status=$?
    echo "== Ctrl-C in the middle of a pass under Wine"
    build-native/tests/wine_interrupt "$2" "$PWD/build-windows/update/market-update.exe" \
      "$PWD/sample" || status=1
    "$1" -k
    exit $status' "$jobs" "$wineserver" "$wine"
