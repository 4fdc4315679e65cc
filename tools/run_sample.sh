#!/usr/bin/env bash
# Runs market-update once on a scratch copy of the sample data and shows what changed.
# The sample files themselves are never touched.
set -u
program=$1
show_changes=$2
sample=$3
scratch=$4

rm -rf "$scratch"
mkdir -p "$scratch"
cp "$sample/Market.Dat" "$sample/ZoData.Dat" "$scratch/"
cp "$sample/Market.Dat" "$scratch/Market.before"
(cd "$scratch" && "$program")
status=$?
echo "market-update ended with status $status in $scratch"
"$show_changes" "$scratch/Market.before" "$scratch/Market.Dat" 24
exit "$status"
