#!/usr/bin/env python3
"""What the scale benchmarks share: the large pair of files they run on, and their table.

  scale_files.py make SAMPLE_DIR DIR
      writes a 100 MB "Market.Dat" (5,825,422 records, the sample's repeated) and its
      734 MB "ZoData.Dat" into DIR.
  scale_files.py report RESULTS ROUNDS LABEL=NAME...
      reads the lines "label seconds kilobytes" of RESULTS and prints, for each label in
      the order given, the median wall time, its ratio to the first label's and the peak
      memory (the largest maximum resident set size).
"""
import statistics
import sys


def make(sample, directory):
    size = 100 * 1024 * 1024
    records = size // 18
    for name, record in (("Market.Dat", 18), ("ZoData.Dat", 126)):
        pattern = open(f"{sample}/{name}", "rb").read()
        block = pattern * 1024
        total = records * record
        with open(f"{directory}/{name}", "wb") as out:
            written = 0
            while written < total:
                part = block[: min(len(block), total - written)]
                out.write(part)
                written += len(part)


def report(results, rounds, columns):
    rows = {}
    for line in open(results):
        label, seconds, kilobytes = line.split()
        rows.setdefault(label, []).append((float(seconds), int(kilobytes)))
    labels = [column.split("=", 1) for column in columns]
    width = max(len(name) for _, name in labels) + 2
    base = statistics.median(s for s, _ in rows[labels[0][0]])
    print(f"medians of {rounds} rounds")
    print(f"{'command':<{width}} {'wall':>8} {'ratio':>7} {'peak memory':>13}")
    for label, name in labels:
        wall = statistics.median(s for s, _ in rows[label])
        peak = max(k for _, k in rows[label]) / 1024
        print(f"{name:<{width}} {wall:>6.2f} s {wall / base:>6.2f}x {peak:>9.1f} MiB")


if __name__ == "__main__":
    if sys.argv[1:2] == ["make"] and len(sys.argv) == 4:
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1:2] == ["report"] and len(sys.argv) >= 5:
        report(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        sys.exit(__doc__)
