"""The export's layout as a spreadsheet sees it: read by openpyxl, or opened by LibreOffice
(headless) and saved again as .xlsx, then read by openpyxl. Every header cell is bold, each
column has the width of its widest text and two more, and each amount cell the number
format that shows the amount as the CSV writes it; read directly, the header row is also
frozen (LibreOffice headless writes no view settings, so its save has none to check).
Skipped (77) with the package to install when a program is missing.
   layout_test.py WAY SAMPLE_DIR MARKET_INSPECT
WAY: openpyxl or libreoffice."""
import csv
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workbooks import column_name, command, load_openpyxl  # noqa: E402

way, sample, inspect = sys.argv[1:4]
openpyxl = load_openpyxl()
if way == "libreoffice" and shutil.which("soffice") is None:
    print("skipped: soffice not found (Debian: libreoffice-calc-nogui)")
    sys.exit(77)


def amount_format(text):
    """The number format that shows the CSV's text of an amount: its digits after the
    point, and an exponent where it has one."""
    mantissa, _, exponent = text.partition("e")
    _, point, fraction = mantissa.partition(".")
    return "0" + ("." + "0" * len(fraction) if point else "") + ("E+00" if exponent else "")


def file_width(characters):
    """A width in characters as the file gives it: 7 pixels a digit, 5 of margins."""
    pixels = int(characters * 7 + 0.5) + 5
    return int(pixels / 7 * 256) / 256


with tempfile.TemporaryDirectory() as work:
    for name in ("Market.Dat", "ZoData.Dat"):
        shutil.copy(f"{sample}/{name}", work)
    # Amounts with fractions and exponents of every kind in records 40 to 139.
    generator = random.Random(5)
    with open(f"{work}/Market.Dat", "r+b") as market:
        for record in range(40, 140):
            market.seek(record * 18)
            market.write(bytes([generator.randint(60, 200)]) + generator.randbytes(5))
    path = f"{work}/amounts.xlsx"
    done = subprocess.run(command(inspect, "--xlsx", path, "--all", work), capture_output=True)
    assert b"writing" not in done.stderr, done
    exported = subprocess.run(command(inspect, "--csv", "--all", work), capture_output=True)
    rows = list(csv.reader(io.StringIO(exported.stdout.decode())))
    if way == "libreoffice":
        subprocess.run(["soffice", f"-env:UserInstallation=file://{work}/profile", "--headless",
                        "--norestore", "--convert-to", "xlsx", "--outdir", f"{work}/saved", path],
                       capture_output=True, check=True, timeout=240)
        path = f"{work}/saved/amounts.xlsx"
    sheet = openpyxl.load_workbook(path).worksheets[0]

    assert [c.value for c in sheet[1]] == rows[0], [c.value for c in sheet[1]]
    assert all(cell.font.b for cell in sheet[1]), [cell.font.b for cell in sheet[1]]
    if way == "openpyxl":
        assert sheet.freeze_panes == "A2", sheet.freeze_panes
    # openpyxl keeps one entry for a run of columns of one width.
    widths = {}
    for dimension in sheet.column_dimensions.values():
        for index in range(dimension.min, dimension.max + 1):
            widths[column_name(index - 1)] = dimension.width
    for index, name in enumerate(rows[0]):
        widest = max(len(row[index]) for row in rows)
        want = file_width(widest + 2)
        got = widths.get(column_name(index))
        assert got is not None and abs(got - want) < 0.05, (name, got, want)
    formats = set()
    for number, row in enumerate(rows[1:], start=2):
        for column in (1, 6):  # the amount and the next amount
            if row[column]:
                cell = sheet[f"{column_name(column)}{number}"]
                assert cell.number_format == amount_format(row[column]), \
                    (cell.coordinate, row[column], cell.number_format)
                formats.add(cell.number_format)
    assert len(formats) > 10 and any("E" in f for f in formats), formats
print(f"{way}: bold header, widths and number formats as exported")
