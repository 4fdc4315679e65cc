#!/usr/bin/env bash
# Builds the Windows programs with MinGW-w64 in a copy of the source tree and runs the
# whole test suite under Wine as user "nobody": under Wine, as under Windows, only an
# ordinary user is refused a read-only file. Usage: tools/windows_tests.sh [JOBS]
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/src" "$work/home"
(cd "$source" && git ls-files -z | xargs -0 cp --parents -t "$work/src")
cd "$work/src"
cmake --preset windows >/dev/null
cmake --build --preset windows
(cd build-windows && cpack >/dev/null && unzip -l ./*.zip)
chown -R 65534:65534 "$work/src" "$work/home"
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$work/home" WINEPREFIX="$work/home/prefix" WINEDEBUG=-all sh -c '
    # One wineserver, and the prefix booted, before ctest: services started by a test
    # would hold its output open.
    /usr/lib/wine/wineserver -p
    /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
    ctest --preset windows -j "$0"
    status=$?
    /usr/lib/wine/wineserver -k
    exit $status' "$jobs"
