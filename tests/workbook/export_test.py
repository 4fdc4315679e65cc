"""market-inspect --xlsx, read back with openpyxl: the cells' kinds and values, the header,
the sheet's name, and a file that is replaced only with --force.
   export_test.py SAMPLE_DIR MARKET_INSPECT"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workbooks import as_nobody, command, load_openpyxl, stored_amount  # noqa: E402

sample, inspect = sys.argv[1], sys.argv[2]
openpyxl = load_openpyxl()


def run(*arguments, status=0):
    done = subprocess.run(command(inspect, *arguments), capture_output=True, check=False)
    assert done.returncode == status, done
    return done


with tempfile.TemporaryDirectory() as work:
    for name in ("Market.Dat", "ZoData.Dat"):
        shutil.copy(f"{sample}/{name}", work)
    out = f"{work}/amounts.xlsx"
    done = run("--xlsx", out, "--all", work)
    assert b"The pass would update 150 records" in done.stdout, done
    assert not os.path.exists(out + ".tmp")
    book = openpyxl.load_workbook(out)
    assert book.sheetnames == ["amounts"], book.sheetnames
    sheet = book["amounts"]
    assert sheet.freeze_panes == "A2", sheet.freeze_panes
    header = [cell.value for cell in sheet[1]]
    assert header == ["record", "amount", "bytes", "first_qualifier", "second_qualifier",
                      "bonus", "next_amount", "stop_status", "stop_meaning"], header
    assert all(cell.font.b for cell in sheet[1])
    with open(f"{work}/Market.Dat", "rb") as market:
        stored = market.read()
    rows = list(sheet.iter_rows(min_row=2, values_only=True))
    assert len(rows) == 160, len(rows)
    for index, row in enumerate(rows):
        record = stored[index * 18:index * 18 + 6]
        assert row[0] == index and isinstance(row[0], int), row
        # The value names the stored amount: within a step of the double's 53 bits, far
        # below the amount's 40.
        want = stored_amount(record)
        assert isinstance(row[1], (int, float)), row
        assert abs(row[1] - want) <= abs(want) * 2.0 ** -50, (row, want)
        assert row[2] == " ".join(f"{b:02X}" for b in record), row
        assert isinstance(row[3], int) and isinstance(row[4], int), row
        assert row[5] in ("yes", "no"), row
        assert (row[6] is None) == (index >= 150), row
    assert rows[11][1] == 2.5 and sheet["B13"].number_format == "0.0", sheet["B13"].number_format
    assert sheet.column_dimensions["C"].width >= 17, sheet.column_dimensions["C"].width

    # An existing file stays unless --force is given.
    with open(out, "wb") as kept:
        kept.write(b"kept")
    done = run("--xlsx", out, work, status=74)
    assert b"exists; give --force" in done.stderr, done
    assert b"make room on the disk" not in done.stderr, done
    with open(out, "rb") as kept:
        assert kept.read() == b"kept"
    run("--xlsx", out, "--force", work)
    assert openpyxl.load_workbook(out)["amounts"].max_row == 151

    # A pipe (or a device) at the name is never replaced, with --force or without; not
    # under Wine, whose files are not the system's pipes.
    if hasattr(os, "mkfifo") and not os.environ.get("WORKBOOK_TESTS_EMULATOR"):
        pipe = f"{work}/pipe.xlsx"
        os.mkfifo(pipe)
        for force in ([], ["--force"]):
            done = run("--xlsx", pipe, *force, work, status=74)
            assert b"is no plain file" in done.stderr, done
            assert stat.S_ISFIFO(os.stat(pipe).st_mode), force
        os.remove(pipe)

    # A stop at a record: its status and meaning as text.
    with open(f"{work}/Market.Dat", "r+b") as market:
        market.seek(20 * 18)
        market.write(bytes.fromhex("9F00FEFFFF7F"))
    run("--xlsx", out, "--force", work, status=207)
    row = [cell.value for cell in openpyxl.load_workbook(out)["amounts"][22]]
    assert row[0] == 20 and row[6] is None and row[7] == "207", row
    assert row[8].startswith("the rounded amount lies outside"), row

    # Output that cannot be written: 74, and nothing left behind.
    done = run("--xlsx", f"{work}/missing/amounts.xlsx", work, status=74)
    assert not os.listdir(f"{work}/missing") if os.path.isdir(f"{work}/missing") else True
    assert set(os.listdir(work)) == {"Market.Dat", "ZoData.Dat", "amounts.xlsx"}, os.listdir(work)
    # A name that reaches no folder (one missing, a file as a folder, a separator at the end)
    # is told so, with the advice that fits it, not the advice on room and readers.
    for name in ("missing/amounts.xlsx", "Market.Dat/", "Market.Dat/amounts.xlsx"):
        done = run("--xlsx", f"{work}/{name}", work, status=74)
        assert b"give the workbook the name of a file in a folder that exists" in done.stderr, done
        assert b"make room" not in done.stderr, done
    # A temporary that another export holds locked while it writes is left to it, with 74
    # and nothing written; once it is let go, it is a run's leftover and is replaced.
    if not os.environ.get("WORKBOOK_TESTS_EMULATOR"):
        import fcntl
        busy = f"{work}/busy.xlsx"
        with open(busy + ".tmp", "wb") as other:
            other.write(b"being written")
            other.flush()
            fcntl.lockf(other, fcntl.LOCK_EX)
            done = run("--xlsx", busy, work, status=74)
            assert b"busy.xlsx.tmp is being written by another export" in done.stderr, done
            assert not os.path.exists(busy)
            with open(busy + ".tmp", "rb") as kept:
                assert kept.read() == b"being written"
        run("--xlsx", busy, work, status=207)  # the status the pass would end with here
        assert openpyxl.load_workbook(busy).sheetnames == ["amounts"]
        assert not os.path.exists(busy + ".tmp")
        os.remove(busy)

    # A directory that takes no new file, for an ordinary user (run as one when root): the
    # workbook there is kept as it was, with --force too, and no temporary is left.
    if not os.environ.get("WORKBOOK_TESTS_EMULATOR") and hasattr(os, "geteuid"):
        os.chmod(work, 0o755)
        os.mkdir(f"{work}/ro")
        with open(f"{work}/ro/amounts.xlsx", "wb") as kept:
            kept.write(b"kept")
        os.chmod(f"{work}/ro", 0o555)
        done = subprocess.run([*as_nobody(inspect), "--xlsx", f"{work}/ro/amounts.xlsx", "--force",
                               work], capture_output=True, check=False)
        assert done.returncode == 74 and b"ro/amounts.xlsx" in done.stderr, done
        assert os.listdir(f"{work}/ro") == ["amounts.xlsx"], os.listdir(f"{work}/ro")
        with open(f"{work}/ro/amounts.xlsx", "rb") as kept:
            assert kept.read() == b"kept"
        os.chmod(f"{work}/ro", 0o755)

    # No name that reaches a data file or a record kept beside them is ever written, with
    # --force too: another spelling, a path through another folder, a link, or the name of
    # a side record that is not there yet.
    def contents(folder):
        return {name: open(f"{folder}/{name}", "rb").read() for name in os.listdir(folder)
                if os.path.isfile(f"{folder}/{name}")}

    with open(f"{work}/Market.Dat.pass-undo", "wb") as side:
        side.write(b"a record of the last pass")
    os.mkdir(f"{work}/sub")
    names = ["Market.Dat", "./Market.Dat", "MARKET.DAT", "ZoData.Dat", "Market.Dat.pass-undo",
             "Market.Dat.bak", "market.dat.undo", "Market.Dat.undo.tmp", "sub/../Market.Dat",
             f"{work}/ZoData.Dat"]
    if hasattr(os, "symlink") and not os.environ.get("WORKBOOK_TESTS_EMULATOR"):
        os.symlink("Market.Dat", f"{work}/view.xlsx")
        os.link(f"{work}/ZoData.Dat", f"{work}/sub/second.xlsx")
        names += ["view.xlsx", "sub/second.xlsx"]
    before = contents(work)
    for name in names:
        for force in (["--force"], []):
            done = subprocess.run(command(inspect, "--xlsx", name, *force), cwd=work,
                                  capture_output=True, check=False)
            assert done.returncode == 74, (name, done)
            assert b"which no export replaces" in done.stderr, (name, done)
            assert contents(work) == before, name
print("market-inspect --xlsx writes what openpyxl reads")
