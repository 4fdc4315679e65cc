#!/usr/bin/env bash
# The wall time of whole runs of market-update, start-up and exit included: RUNS passes in
# a scratch copy of the sample on the file system of SCRATCH_PARENT, each on a fresh copy
# of "Market.Dat" (copied outside the timing), and their median, fastest and slowest.
# Usage: bench/pass_time.sh PROGRAM SCRATCH_PARENT [RUNS]
set -euo pipefail
program=$(realpath "$1")
parent=${2:-/var/tmp}
runs=${3:-201}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "$parent/pass_time.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$program" "$here/../sample" "$work" "$runs" <<'PY'
import os, shutil, statistics, subprocess, sys, time
program, sample, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
times = []
for _ in range(runs):
    for name in ("Market.Dat", "ZoData.Dat"):
        shutil.copyfile(os.path.join(sample, name), os.path.join(work, name))
    start = time.perf_counter()
    status = subprocess.run([program], cwd=work).returncode
    times.append(time.perf_counter() - start)
    if status != 0:
        sys.exit(f"the pass ended with {status}")
print(f"{runs} runs: median {statistics.median(times) * 1e3:.3f} ms, "
      f"fastest {min(times) * 1e3:.3f} ms, slowest {max(times) * 1e3:.3f} ms")
PY
