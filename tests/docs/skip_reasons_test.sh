#!/bin/sh
# The line after the tests names each reason for a skip once, with how many tests it
# skipped: GoogleTest's reason after "...: Skipped", a script's after "skipped: ", and
# nothing for a test that ran, though its output may speak of skipping.
# Usage: tests/docs/skip_reasons_test.sh SOURCE_DIR
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
entry() {  # name output-lines...
  name=$1
  shift
  printf '1/3 Testing: %s\n1/3 Test: %s\nOutput:\n----------\n' "$name" "$name"
  printf '%s\n' "$@"
  printf '<end of output>\nTest time =   0.01 sec\n----------\nTest Passed.\n\n'
}
{
  entry Calls.First "[ RUN      ] Calls.First" "calls_test.cpp:179: Skipped" \
    "strace is not installed" "[  SKIPPED ] Calls.First (0 ms)"
  entry Calls.Second "[ RUN      ] Calls.Second" "calls_test.cpp:179: Skipped" \
    "strace is not installed" "[  SKIPPED ] Calls.Second (0 ms)"
  entry spreadsheet "skipped: ssconvert not found (Debian: gnumeric)"
  entry package "lintian is not run, so nothing skipped" "1 passed"
} > "$work/LastTest.log"
expected="Skipped, 2 tests: strace is not installed
Skipped, 1 test: ssconvert not found (Debian: gnumeric)"
said=$(sh "$1/tests/skip_reasons.sh" "$work")
[ "$said" = "$expected" ] || { printf 'said:\n%s\nexpected:\n%s\n' "$said" "$expected"; exit 1; }
# The log of the run under way, not the last one's.
entry Calls.Third "x.cpp:1: Skipped" "no terminal" > "$work/LastTest.log.tmp"
said=$(sh "$1/tests/skip_reasons.sh" "$work")
[ "$said" = "Skipped, 1 test: no terminal" ] || { echo "read the last run's log: $said"; exit 1; }
