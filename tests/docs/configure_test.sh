#!/bin/sh
# A first configure of a fresh build directory where GoogleTest, Google Benchmark, Python,
# zlib (the workbook export's) and expat (one of the workbook import's libraries) are
# missing names every one of them, not only the first.
# Usage: tests/docs/configure_test.sh SOURCE_DIR GENERATOR
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
output=$(cmake -S "$source" -B "$work" -G "$2" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_EXPAT=ON -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON 2>&1)
status=0
for package in libgtest-dev libbenchmark-dev python3 zlib1g-dev libzip-dev libexpat1-dev; do
  echo "$output" | grep -q "To have them all: apt-get install -y .*$package" || {
    echo "the first configure does not name $package"
    status=1
  }
done
[ "$status" -eq 0 ] || echo "$output"
exit "$status"
