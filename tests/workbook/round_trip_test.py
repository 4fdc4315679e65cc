"""The export through the software that people edit it with: saved again by LibreOffice
(as .xlsx and as .ods) or by Gnumeric's ssconvert, it imports with no change; with one
cell changed by openpyxl, as a user would, it imports exactly that change; exported
before a pass, it is refused as stale. Skipped (77) with the package to install when the
program is missing.
   round_trip_test.py WAY SAMPLE_DIR MARKET_INSPECT MARKET_EDIT MARKET_UPDATE
WAY: libreoffice-xlsx, libreoffice-ods, ssconvert-xlsx, ssconvert-ods or openpyxl."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workbooks import Data  # noqa: E402

way, sample, inspect, edit, update = sys.argv[1:6]
tool, _, suffix = way.partition("-")
needs = {"libreoffice": ("soffice", "libreoffice-calc-nogui"), "ssconvert": ("ssconvert", "gnumeric")}


def skip(what, package):
    print(f"skipped: {what} not found (Debian: {package})")
    sys.exit(77)


def expect(done, status, *texts):
    said = done.stdout.decode() + done.stderr.decode()
    if done.returncode != status or not all(text in said for text in texts):
        print(f"{way}: status {done.returncode}, expected {status} and {texts}:\n{said}")
        sys.exit(1)


def save_again(work, path):
    """The workbook opened and saved as suffix by the tool; the new file's path."""
    out = f"{work}/saved.{suffix}"
    if tool == "libreoffice":
        profile = f"file://{work}/profile"
        command = ["soffice", f"-env:UserInstallation={profile}", "--headless", "--norestore",
                   "--convert-to", suffix, "--outdir", f"{work}/saved", path]
        out = f"{work}/saved/{os.path.splitext(os.path.basename(path))[0]}.{suffix}"
    else:
        command = ["ssconvert", path, out]
    subprocess.run(command, capture_output=True, check=True, timeout=240)
    return out


if tool in needs:
    if shutil.which(needs[tool][0]) is None:
        skip(*needs[tool])
elif tool == "openpyxl":
    try:
        import openpyxl
    except ImportError:
        if os.path.exists("/usr/bin/python3") and sys.executable != "/usr/bin/python3":
            os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
        skip("openpyxl", "python3-openpyxl")

with tempfile.TemporaryDirectory() as work:
    data = Data(work, sample, inspect, edit, update)
    original = data.market()
    expect(data.run(inspect, "--xlsx", "amounts.xlsx", "--all"), 0)
    if tool == "openpyxl":
        book = openpyxl.load_workbook(f"{work}/amounts.xlsx")
        book["amounts"]["B22"] = 2147483647  # record 20, as typed in a cell
        book.save(f"{work}/changed.xlsx")
        expect(data.imports("--import", "changed.xlsx"), 0,
               "record 20: 108380 -> 2147483647  (9F 00 FE FF FF 7F)  amounts!B22",
               "1 record changed, 159 already hold their amount")
        changed = data.market()
        if changed[:20 * 18] != original[:20 * 18] or changed[21 * 18:] != original[21 * 18:] \
                or changed[20 * 18:20 * 18 + 6] != bytes.fromhex("9F00FEFFFF7F"):
            print("openpyxl: more than record 20's amount changed")
            sys.exit(1)
    else:
        saved = save_again(work, f"{work}/amounts.xlsx")
        expect(data.imports("--import", saved), 0, "No record changes: 160 already hold")
        if data.market() != original:
            print(f"{way}: the file changed")
            sys.exit(1)
        if way == "libreoffice-ods":
            # LibreOffice's .ods writes at most 20 decimals in fixed notation: an amount
            # with more loses its last digits there. A number cell that is the stored
            # amount so rounded is the amount the file can hold of it, and unchanged, even
            # with --accept-rounded; the same text typed in a CSV is still refused.
            expect(data.imports("--set", "3=1.234567890123e-12"), 0)
            expect(data.run(inspect, "--xlsx", "tiny.xlsx", "--all"), 0)
            tiny = data.market()
            tiny_ods = save_again(work, f"{work}/tiny.xlsx")
            expect(data.imports("--import", tiny_ods), 0, "No record changes: 160 already hold")
            expect(data.imports("--accept-rounded", "--import", tiny_ods), 0,
                   "No record changes: 160 already hold")
            if data.market() != tiny:
                print(f"{way}: an amount rounded to 20 decimal places was written")
                sys.exit(1)
            with open(f"{work}/tiny.csv", "w") as csv:
                csv.write("record,amount\n3,0.00000000000123456789\n")
            expect(data.imports("--dry-run", "--import", "tiny.csv"), 65,
                   "record 3: 0.00000000000123456789 is 1.234567890122e-12 rounded to 20 decimal")
            expect(data.imports("--set", "3=50"), 0)
        # Exported before a pass, saved again after it: stale.
        expect(data.run(update), 0)
        expect(data.imports("--dry-run", "--import", saved), 65, "were exported from another state",
               "record 3 was exported as 86 00 00 00 00 48")
print(f"{way}: the workbook came back as expected")
