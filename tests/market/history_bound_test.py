"""A history at its bound, two segments of 32 MiB, of more than half a million small
changes: market-inspect --history lists it, an import's stale check walks it, and an
import starts a new segment, each within an address space of 32 MiB, as they read it as a
stream; holding every change's facts took some 130 MB to read and 73 MB to start a segment.
   history_bound_test.py SAMPLE_DIR MARKET_INSPECT MARKET_EDIT"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from history_files import write_history  # noqa: E402

sample, inspect, edit = sys.argv[1:4]
SEGMENT = 32 * 1024 * 1024
LIMIT = 32 << 20


def limit():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def run(*command):
    return subprocess.run(command, capture_output=True, check=False, preexec_fn=limit)


with tempfile.TemporaryDirectory() as work:
    for name in ("Market.Dat", "ZoData.Dat"):
        shutil.copy(f"{sample}/{name}", work)
    with open(f"{work}/Market.Dat", "rb") as market:
        records = market.read()

    def amount(record):
        return records[record * 18:record * 18 + 6]

    def changes(sequence):
        """A pass and its undo each thousand changes, and edits of one record between."""
        if sequence % 1000 == 1:
            return "P", [(i, amount((i + 1) % 160), amount(i)) for i in range(150)], 0
        if sequence % 1000 == 2:
            return "U", [(i, amount(i), amount((i + 1) % 160)) for i in range(150)], sequence - 1
        record = sequence % 160
        return "S", [(record, amount((record + 3) % 160), amount(record))], 0

    count = write_history(work, changes, SEGMENT, len(records))
    assert count > 500_000, count

    for form in ((), ("--csv",)):
        done = run(inspect, "--history", *form, work)
        assert done.returncode == 0, (form, done.returncode, done.stderr[-500:])
        lines = done.stdout.count(b"\n")
        if form:
            assert lines > count, lines  # a row for each record of each change, and the head
        else:
            assert lines == count + 3, (lines, count)  # the head, each change, a blank, the end
            assert b"undo (market-edit --undo-pass), of the pass of " in done.stdout[-2000:]
            assert done.stdout.endswith(b"No pass in the history is left to undo.\n"), \
                done.stdout[-300:]

    # Record 159 held what record 2 holds now before each edit of it; the row without its
    # bytes that puts that amount back is stale.
    with open(f"{work}/rows.csv", "w", encoding="ascii") as rows:
        rows.write("record,amount\n159,49\n")
    done = run(edit, "--dry-run", "--import", f"{work}/rows.csv", work)
    assert done.returncode == 65 and b"record 159 held 49 before the edit of " in done.stderr, \
        (done.returncode, done.stderr[-800:])

    # An import of 150 records, whose entry the current segment has no room for.
    with open(f"{work}/rows.csv", "w", encoding="ascii") as rows:
        rows.write("record,amount\n" + "".join(f"{record},{record}.5\n" for record in range(150)))
    done = run(edit, "--no-backup", "--force", "--import", f"{work}/rows.csv", work)
    assert done.returncode == 0, (done.returncode, done.stderr[-800:])
    current = os.path.getsize(f"{work}/Market.Dat.history")
    before = os.path.getsize(f"{work}/Market.Dat.history.1")
    # The new segment holds the import alone: the one before holds more than 30 passes.
    assert current == 32 + 80 + 150 * 20 + 8 and before > SEGMENT - 3088, (current, before)
print(f"{count} changes listed, checked and a segment started within 32 MiB")
