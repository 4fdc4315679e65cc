#!/bin/sh
# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): one line for each reason tests were
# skipped, with how many it skipped, since ctest itself shows only "Skipped". A GoogleTest
# test gives its reason on the line after "...: Skipped"; a script prints "skipped: REASON"
# and ends with 77.
# Usage: tests/skip_reasons.sh BUILD_DIR/Testing/Temporary
# ctest writes the log of the run as LastTest.log.tmp and renames it only after this runs.
log=$1/LastTest.log.tmp
[ -r "$log" ] || log=$1/LastTest.log
[ -r "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { reason = ""; next_line = 0; next }
  next_line { reason = $0; next_line = 0; next }
  /: Skipped$/ { next_line = 1; next }
  /^skipped: / && reason == "" { reason = substr($0, 10); next }
  /^<end of output>$/ {
    if (reason != "") {
      if (!(reason in count)) order[++reasons] = reason
      count[reason]++
    }
    reason = ""
  }
  END {
    for (i = 1; i <= reasons; i++) {
      n = count[order[i]]
      printf "Skipped, %d %s: %s\n", n, n == 1 ? "test" : "tests", order[i]
    }
  }
' "$log"
