#!/usr/bin/env bash
# The progress line on a real terminal: market-inspect's export of a large file shows it
# on standard error when that is a terminal and the rows go elsewhere, and nothing when
# standard error is a file or the rows go to the terminal too. script(1) gives the terminal.
# Usage: progress_terminal_test.sh MARKET_INSPECT
set -u
inspect=$1
command -v script > /dev/null || { echo "skipped: script not found (Debian: bsdutils)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
truncate -s $((1000000 * 18)) "$work/Market.Dat"  # 18 MB of zeros, sparse
truncate -s $((150 * 126)) "$work/ZoData.Dat"
fail=0

script -qec "'$inspect' --all --csv '$work' > '$work/rows.csv' 2> /dev/tty" /dev/null \
  > "$work/terminal" < /dev/null
grep -q $'\rmarket-inspect: exporting .*, 50%' "$work/terminal" ||
  { echo "no progress line on the terminal: $(tr '\r' '\n' < "$work/terminal" | head -n 3)"; fail=1; }
[[ $(wc -l < "$work/rows.csv") == 1000001 ]] || { echo "the rows changed"; fail=1; }

"$inspect" --all --csv "$work" > /dev/null 2> "$work/errors"
! grep -q "exporting" "$work/errors" || { echo "a progress line in a file"; fail=1; }

script -qec "'$inspect' --all --csv '$work'" /dev/null > "$work/both" < /dev/null
! grep -q "exporting" "$work/both" || { echo "a progress line between the rows"; fail=1; }
exit $fail
