#!/usr/bin/env python3
"""What the scale benchmarks share: the large pair of files they run on, and their table.

  scale_files.py make SAMPLE_DIR DIR
      writes a 100 MB "Market.Dat" (5,825,422 records, the sample's repeated) and its
      734 MB "ZoData.Dat" into DIR.
  scale_files.py distinct DIR
      writes files of the same sizes whose records each hold an amount of their own, as
      users' files do: a third whole numbers, a third amounts in cents, a third with every
      fraction bit set at random, of either sign; the companions' bytes at random.
  scale_files.py ratio RESULTS LABEL BASE TEXT GOAL
      prints the ratio of LABEL's median wall time to BASE's, with TEXT and the goal.
  scale_files.py peak RESULTS LABEL TEXT GOAL
      prints LABEL's peak memory in MiB, with TEXT and the goal.
  scale_files.py report RESULTS ROUNDS LABEL=NAME...
      reads the lines "label seconds kilobytes" of RESULTS and prints, for each label in
      the order given, the median wall time, its ratio to the first label's and the peak
      memory (the largest maximum resident set size).
"""
import random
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


def real6(significand, exponent, negative):
    """The six bytes of significand * 2^exponent, significand a 40-bit number from 2^39."""
    low = (significand - (1 << 39)).to_bytes(5, "little")
    return bytes([exponent + 168]) + low[:4] + bytes([low[4] | (0x80 if negative else 0)])


def nearest_real6(numerator, denominator, negative):
    """The six bytes nearest to numerator / denominator, a positive number, halves up."""
    shift = 40 - (numerator.bit_length() - denominator.bit_length())
    scaled = (numerator << shift) if shift >= 0 else numerator >> -shift
    significand = (2 * scaled + denominator) // (2 * denominator)
    while significand >= 1 << 40:
        significand = (significand + 1) >> 1
        shift -= 1
    while significand < 1 << 39:
        shift += 1
        scaled = (numerator << shift) if shift >= 0 else numerator >> -shift
        significand = (2 * scaled + denominator) // (2 * denominator)
    return real6(significand, -shift, negative)


def distinct(directory, seed=38):
    records = 100 * 1024 * 1024 // 18
    generator = random.Random(seed)
    with open(f"{directory}/Market.Dat", "wb") as out:
        batch = []
        for index in range(records):
            negative = generator.random() < 0.25
            kind = index % 3
            if kind == 0:  # a whole number below 2^30
                whole = generator.randrange(1, 1 << 30)
                amount = nearest_real6(whole, 1, negative)
            elif kind == 1:  # cents below ten million
                amount = nearest_real6(generator.randrange(1, 10**9), 100, negative)
            else:  # every fraction bit, magnitudes from 2^-8 to 2^30
                amount = real6(generator.getrandbits(39) | (1 << 39),
                               generator.randrange(-47, -9), negative)
            batch.append(amount + generator.randbytes(12))
            if len(batch) == 65536:
                out.write(b"".join(batch))
                batch.clear()
        out.write(b"".join(batch))
    with open(f"{directory}/ZoData.Dat", "wb") as out:
        for start in range(0, records, 65536):
            out.write(generator.randbytes(126 * min(65536, records - start)))


def read(results):
    rows = {}
    for line in open(results):
        label, seconds, kilobytes = line.split()
        rows.setdefault(label, []).append((float(seconds), int(kilobytes)))
    return rows


def ratio(results, label, base, text, goal):
    rows = read(results)
    wall = statistics.median(s for s, _ in rows[label])
    against = statistics.median(s for s, _ in rows[base])
    verdict = "met" if wall / against <= float(goal) else "missed"
    print(f"{text}: {wall / against:.2f}x (goal at most {goal}x: {verdict})")


def peak(results, label, text, goal):
    top = max(k for _, k in read(results)[label]) / 1024
    verdict = "met" if top <= float(goal) else "missed"
    print(f"{text}, peak memory: {top:.1f} MiB (goal at most {goal} MiB: {verdict})")


def report(results, rounds, columns):
    rows = read(results)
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
    elif sys.argv[1:2] == ["distinct"] and len(sys.argv) == 3:
        distinct(sys.argv[2])
    elif sys.argv[1:2] == ["ratio"] and len(sys.argv) == 7:
        ratio(*sys.argv[2:])
    elif sys.argv[1:2] == ["peak"] and len(sys.argv) == 6:
        peak(*sys.argv[2:])
    elif sys.argv[1:2] == ["report"] and len(sys.argv) >= 5:
        report(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        sys.exit(__doc__)
