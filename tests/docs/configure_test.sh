#!/bin/sh
# A first configure of a fresh build directory where GoogleTest, Google Benchmark, Python,
# zlib (the workbook export's) and expat (one of the workbook import's libraries) are
# missing, and no program the tests run is found, names every package to install, not
# only the first. The compiler and Ninja are named, as a newcomer's configure finds them.
# Usage: tests/docs/configure_test.sh SOURCE_DIR GENERATOR
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
output=$(cmake -S "$source" -B "$work" -G "$2" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_EXPAT=ON -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON \
  "-DCMAKE_IGNORE_PATH=/usr/local/bin;/usr/bin;/bin;/usr/sbin;/sbin" \
  -DCMAKE_C_COMPILER="$(command -v cc)" -DCMAKE_CXX_COMPILER="$(command -v c++)" \
  -DCMAKE_MAKE_PROGRAM="$(command -v ninja)" 2>&1)
line=$(echo "$output" | sed -n 's/.*To have them all: apt-get install -y \(.*\), then configure again$/ \1 /p')
status=0
for package in libgtest-dev libbenchmark-dev python3 zlib1g-dev libzip-dev libexpat1-dev \
  file dpkg-dev lintian strace libreoffice-calc-nogui gnumeric python3-openpyxl; do
  case $line in
    *" $package "*) ;;
    *) echo "the first configure does not name $package"; status=1 ;;
  esac
done
[ "$status" -eq 0 ] || echo "$output"
exit "$status"
