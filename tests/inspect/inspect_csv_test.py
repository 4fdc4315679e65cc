"""market-inspect --csv, read back with Python's csv module."""
import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile

sample, inspect = sys.argv[1], sys.argv[2:]  # the program, after its emulator if any
with tempfile.TemporaryDirectory() as work:
    for name in ("Market.Dat", "ZoData.Dat"):
        shutil.copy(f"{sample}/{name}", work)
    for arguments, status in ((["--csv", "--all"], 0),):
        done = subprocess.run([*inspect, *arguments, work], capture_output=True, check=False)
        assert done.returncode == status, done
        rows = list(csv.DictReader(io.StringIO(done.stdout.decode("ascii"), newline="")))
        assert len(rows) == 160, len(rows)
        assert list(rows[0]) == ["record", "amount", "bytes", "first_qualifier",
                                 "second_qualifier", "bonus", "next_amount", "stop_status",
                                 "stop_meaning"], list(rows[0])
        assert [int(row["record"]) for row in rows] == list(range(160))
        assert rows[3]["amount"] == "50" and rows[3]["next_amount"] == "51", rows[3]
        assert rows[3]["bytes"] == "86 00 00 00 00 48", rows[3]
        assert rows[12]["bonus"] == "yes" and rows[12]["next_amount"] == "100051", rows[12]
        assert all(row["next_amount"] == "" for row in rows[150:])
    with open(f"{work}/Market.Dat", "r+b") as market:
        market.truncate(40 * 18 + 3)
    done = subprocess.run([*inspect, "--csv", work], capture_output=True, check=False)
    assert done.returncode == 100, done
    rows = list(csv.DictReader(io.StringIO(done.stdout.decode("ascii"), newline="")))
    assert len(rows) == 41, len(rows)
    assert rows[40]["stop_status"] == "100" and "," not in rows[40]["record"], rows[40]
    assert rows[40]["stop_meaning"].startswith("short read"), rows[40]

    # A read-only companion makes the pass stop at once, with a meaning that holds commas.
    # Run as an unprivileged user, for whom read-only is read-only, from a copy of the
    # program that user can reach (the build tree may lie in a home folder of mode 700).
    as_nobody = inspect
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        os.mkdir(f"{work}/program", 0o755)
        copy = shutil.copy(inspect[-1], f"{work}/program")
        os.chmod(copy, 0o755)
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                     *inspect[:-1], copy]
    os.chmod(work, 0o755)
    os.chmod(f"{work}/ZoData.Dat", 0o444)
    os.chmod(f"{work}/Market.Dat", 0o666)
    done = subprocess.run([*as_nobody, "--csv", work], capture_output=True,
                          check=False)
    assert done.returncode == 5, done
    rows = list(csv.DictReader(io.StringIO(done.stdout.decode("ascii"), newline="")))
    assert len(rows) == 40 and all(len(row) == 9 for row in rows), rows
    assert rows[0]["stop_status"] == "5", rows[0]
    assert rows[0]["stop_meaning"].startswith("access denied: ") and \
        rows[0]["stop_meaning"].count(",") >= 2, rows[0]
print("1 passed, 0 failed")
