"""market-inspect --xlsx on amounts of every magnitude: each amount cell's text reads, as a
double, as exactly the stored amount; the archive passes Python's zip checks with its
sheet deflated in many chunks; a write that fails ends with 74 and leaves no file.
   export_exact_test.py SAMPLE_DIR MARKET_INSPECT"""
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workbooks import command, stored_amount  # noqa: E402

sample, inspect = sys.argv[1], sys.argv[2]
RECORDS = 20_000  # a sheet of about 3 MB: a dozen chunks of 256 KiB




def run(*arguments, **options):
    return subprocess.run(command(inspect, *arguments), capture_output=True, check=False,
                          **options)


with tempfile.TemporaryDirectory() as work:
    shutil.copy(f"{sample}/ZoData.Dat", work)
    # Amounts of every exponent and random fractions, both signs, and the zero.
    generator = random.Random(28)
    records = [bytes(6)]
    while len(records) < RECORDS:
        records.append(bytes([generator.randint(1, 255)]) + generator.randbytes(5))
    with open(f"{work}/Market.Dat", "wb") as market:
        market.write(b"".join(r + bytes(12) for r in records))
    out = f"{work}/amounts.xlsx"
    done = run("--xlsx", out, "--all", work)
    assert done.returncode not in (64, 74) and not done.stderr.startswith(b"market-inspect: writing"), done

    with zipfile.ZipFile(out) as book:
        assert book.testzip() is None
        infos = book.infolist()
        assert {i.filename for i in infos} == {
            "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
            "xl/styles.xml", "xl/worksheets/sheet1.xml"}, infos
        for info in infos:
            # Written as a stream: sizes after the data, deflated.
            assert info.flag_bits & 0x08 and info.compress_type == zipfile.ZIP_DEFLATED, info
        sheet = book.read("xl/worksheets/sheet1.xml").decode()
    assert len(sheet) > 8 * 256 * 1024, len(sheet)

    cells = dict(re.findall(r'<c r="B(\d+)"[^>]*><v>([^<]*)</v>', sheet))
    assert len(cells) == RECORDS, len(cells)
    wrong = [(row, text, stored_amount(records[int(row) - 2])) for row, text in cells.items()
             if float(text) != stored_amount(records[int(row) - 2])]
    assert not wrong, wrong[:10]
    # The record numbers as whole numbers, as every reader of counts takes them.
    records_column = re.findall(r'<c r="A(\d+)"><v>([^<]*)</v>', sheet)
    assert all(text == str(int(row) - 2) for row, text in records_column), records_column[:3]
    print(f"{RECORDS} amount cells hold exactly the stored amounts")

    # A write that fails (the file size limit, its signal ignored): 74, the reason, and
    # neither the workbook nor its temporary left; not under Wine, which keeps no limits.
    if not os.environ.get("WORKBOOK_TESTS_EMULATOR"):
        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (200_000, 200_000))
        failed = f"{work}/failed.xlsx"
        done = run("--xlsx", failed, "--all", work, preexec_fn=limited)
        assert done.returncode == 74, done
        assert b"writing " + failed.encode() in done.stderr and b"nothing was written" in done.stderr, done
        assert sorted(os.listdir(work)) == ["Market.Dat", "ZoData.Dat", "amounts.xlsx"], os.listdir(work)
        print("a failed write ends with 74 and leaves no file")
