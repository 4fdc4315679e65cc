#!/usr/bin/env bash
# Checks that every C and C++ source git tracks is laid out as .clang-format says, with
# Debian's clang-format (package clang-format); with --fix, formats them in place instead.
# Usage: tools/check_format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null ||
  { echo "clang-format not found (Debian: clang-format)"; exit 1; }
mapfile -d '' sources < <(git ls-files -z '*.c' '*.cpp' '*.h')
if [[ "${1:-}" == --fix ]]; then
  clang-format -i "${sources[@]}"
  exit 0
fi
clang-format --dry-run -Werror "${sources[@]}" || {
  echo "the files above differ from .clang-format: tools/check_format.sh --fix formats them"
  exit 1
}
