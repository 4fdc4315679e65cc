"""market-edit --import of workbooks in the shapes spreadsheets give them and of hostile
ones: a table of files, each imported for real, with the status, what it must say and the
bytes it must leave in Market.Dat. The sheets read wherever they stand, text cells read
as a workbook holds them (no separator), a sign that a display form dropped, and what no
spreadsheet writes (two entries of one name, elements inside a value, nesting far deeper
than any sheet's, an .ods saved with a password), refused in a bounded address space.
With a spreadsheet's name, the files are what it writes now from the export given a
display format: negative amounts in red without their minus, and a thousands format in a
German locale, saved as CSV as shown; skipped (77) where it is not installed.
   forms_test.py hand|libreoffice|gnumeric SAMPLE_DIR MARKET_INSPECT MARKET_EDIT"""
import re
import shutil
import subprocess
import os
import sys
import tempfile
import warnings
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workbooks import HEADER, Data, write_ods, write_xlsx  # noqa: E402

way, sample, inspect, edit = sys.argv[1:5]
needs = {"libreoffice": ("soffice", "libreoffice-calc-nogui"), "gnumeric": ("ssconvert", "gnumeric")}
if way in needs and shutil.which(needs[way][0]) is None:
    print(f"skipped: {needs[way][0]} not found (Debian: {needs[way][1]})")
    sys.exit(77)
failures = []


def hex_bytes(data, record):
    return " ".join(f"{b:02X}" for b in data[record * 18:record * 18 + 6])


def with_amounts(data, changed):
    """The market file with each record's first six bytes as given in hex."""
    out = bytearray(data)
    for record, stored in changed.items():
        out[record * 18:record * 18 + 6] = bytes.fromhex(stored)
    return bytes(out)


with tempfile.TemporaryDirectory() as work:
    data = Data(work, sample, inspect, edit)
    original = data.market()

    def row(record, amount):
        return [record, amount, hex_bytes(original, record)]

    def both(name, sheets):
        """The sheets as an .xlsx and an .ods: the two files' names."""
        write_xlsx(f"{work}/{name}.xlsx", sheets)
        write_ods(f"{work}/{name}.ods", sheets)
        return [f"{name}.xlsx", f"{name}.ods"]

    def rewritten(path, name, change):
        """The workbook at path with its entry name's bytes passed through change."""
        with zipfile.ZipFile(f"{work}/{path}") as book:
            entries = [(info, book.read(info)) for info in book.infolist()]
        with zipfile.ZipFile(f"{work}/{path}", "w", zipfile.ZIP_DEFLATED) as book:
            for info, content in entries:
                book.writestr(info, change(content) if info.filename == name else content)
        return path

    # (what, files, options, status, what it says, the records it changes: {record: bytes})
    cases = []

    def formatted(name, formats, changed=None):
        """The export with its amounts' number formats replaced, and a cell's value changed."""
        data.run(inspect, "--xlsx", "export.xlsx", "--all", "--force")
        with zipfile.ZipFile(f"{work}/export.xlsx") as book:
            entries = [(info, book.read(info)) for info in book.infolist()]
        with zipfile.ZipFile(f"{work}/{name}", "w", zipfile.ZIP_DEFLATED) as book:
            for info, content in entries:
                if info.filename == "xl/styles.xml":
                    for code, shown in formats.items():
                        content = content.replace(f'formatCode="{code}"'.encode(),
                                                  f'formatCode="{shown}"'.encode())
                if info.filename == "xl/worksheets/sheet1.xml" and changed:
                    cell, value = changed
                    content = re.sub(f'(<c r="{cell}"[^>]*><v>)[^<]*(</v>)'.encode(),
                                     b"\\g<1>" + value.encode() + b"\\2", content)
                book.writestr(info, content)
        return f"{work}/{name}"

    def as_shown(path, locale, options):
        """The workbook saved as CSV as shown by the spreadsheet, in the locale given."""
        out = path.removesuffix(".xlsx") + f"_{way}.csv"
        environment = dict(os.environ, LC_ALL=locale, LANG=locale)
        if way == "libreoffice":
            command = ["soffice", f"-env:UserInstallation=file://{work}/profile", "--headless",
                       "--convert-to", f"csv:Text - txt - csv (StarCalc):{options}",
                       "--outdir", f"{work}/shown", path]
            subprocess.run(command, capture_output=True, check=True, timeout=240, env=environment)
            shutil.move(f"{work}/shown/{os.path.basename(path).removesuffix('.xlsx')}.csv", out)
        else:
            subprocess.run(["ssconvert", "-T", "Gnumeric_stf:stf_assistant", "-O",
                            f"separator={options} format=preserve", path, out],
                           capture_output=True, check=True, timeout=240, env=environment)
        return os.path.basename(out)

    negatives = {r: hex_bytes(original, r) for r in range(len(original) // 18)
                 if original[r * 18 + 5] & 0x80 and original[r * 18]}
    if way != "hand":
        red = formatted("red.xlsx", {"0": "0;[RED]0", "0.0": "General;[RED]General"})
        shown = as_shown(red, "en_US.UTF-8", "44,34,76,1" if way == "libreoffice" else ",")
        cases.append(("negative amounts in red, saved as shown", [shown], [], 65,
                      [f"{len(negatives)} rows of {shown} hold the amount the file holds as a "
                       "spreadsheet or program showed or read it",
                       "line 10: record 8: 49 is -49 without its minus"], {}))
        cases.append(("the same, taken as typed", [shown], ["--accept-rounded"], 0,
                      [f"{len(negatives)} records changed"],
                      {r: stored[:-2] + f"{int(stored[-2:], 16) & 0x7F:02X}"
                       for r, stored in negatives.items()}))
    if way == "libreoffice":
        # 1500 typed in a cell formatted #,##0 among whole amounts, shown as 1.500.
        grouped = formatted("grouped.xlsx", {"0": "#,##0"}, ("B5", "1500"))
        shown = as_shown(grouped, "de_DE.UTF-8", "59,34,76,1,,1031")
        grouped = formatted("grouped_en.xlsx", {"0": "#,##0"}, ("B5", "1500"))
        shown_en = as_shown(grouped, "en_US.UTF-8", "44,34,76,1")
        cases.append(("a thousands format in an English locale, saved as shown", [shown_en], [],
                      65, ["line 5: amount '1,500' has a comma in a file separated by commas: "
                           "1500 with a thousands separator, or 1.5 with a locale's decimal "
                           "comma"], {}))
        cases.append(("a thousands format in a German locale, saved as shown", [shown], [], 65,
                      ["line 5: record 3: '1.500' has a point that no amount before it settles "
                       "as a decimal mark or a thousands separator: 1.5 with a decimal mark, or "
                       "1500 with a thousands separator"], {}))
    if way == "libreoffice":
        # The export with a sheet of notes put before its own, record 3 changed, saved again
        # by LibreOffice in both formats.
        notes_first = formatted("notes_first.xlsx", {}, ("B5", "108380"))
        notes_sheet = ('<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                       '<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>checked</t></is></c>'
                       '</row></sheetData></worksheet>')
        rewritten("notes_first.xlsx", "xl/workbook.xml", lambda content: content.replace(
            b"<sheets>", b'<sheets><sheet name="notes" sheetId="2" r:id="rId9"/>'))
        rewritten("notes_first.xlsx", "xl/_rels/workbook.xml.rels", lambda content: content.replace(
            b"</Relationships>", b'<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/'
            b'officeDocument/2006/relationships/worksheet" Target="worksheets/notes.xml"/>'
            b"</Relationships>"))
        rewritten("notes_first.xlsx", "[Content_Types].xml", lambda content: content.replace(
            b"</Types>", b'<Override PartName="/xl/worksheets/notes.xml" ContentType="application/'
            b'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>'))
        with zipfile.ZipFile(notes_first, "a") as book:
            book.writestr("xl/worksheets/notes.xml", notes_sheet)
        saved = []
        for suffix in ("xlsx", "ods"):
            subprocess.run(["soffice", f"-env:UserInstallation=file://{work}/profile", "--headless",
                            "--convert-to", suffix, "--outdir", f"{work}/saved_{suffix}",
                            notes_first], capture_output=True, check=True, timeout=240)
            saved.append(f"saved_{suffix}/notes_first.{suffix}")
        cases.append(("the export's sheet after a sheet of notes, saved again", saved, [], 0,
                      ["record 3: 50 -> 108380  (91 00 00 00 AE 53)  amounts!B5",
                       "1 record changed, 159 already hold"], {3: "91 00 00 00 AE 53"}))
    if way == "hand":
        notes = ("notes", [["what", "when"], ["checked", "today"]])
        cases.append(("the export's sheet after a sheet of notes",
                      both("notes_first", [notes, ("amounts", [HEADER[:3], row(3, 108380)])]), [], 0,
                      ["record 3: 50 -> 108380  (91 00 00 00 AE 53)  amounts!B2"],
                      {3: "91 00 00 00 AE 53"}))
        cases.append(("the sheets of an export of several, reordered, among notes",
                      both("reordered", [("records 2-3", [HEADER[:2], [3, 10]]), notes,
                                         ("records 0-1", [HEADER[:2], [0, 7]])]), [], 0,
                      ["record 3: 50 -> 10  (84 00 00 00 00 20)  'records 2-3'!B2",
                       "record 0: 0 -> 7  (83 00 00 00 00 60)  'records 0-1'!B2"],
                      {3: "84 00 00 00 00 20", 0: "83 00 00 00 00 60"}))
        cases.append(("no sheet named as the export names it: the first",
                      both("first", [("Tabelle1", [HEADER[:2], [3, 7]]), ("Tabelle2", [HEADER[:2], [4, 8]])]),
                      [], 0, ["record 3: 50 -> 7  (83 00 00 00 00 60)  Tabelle1!B2",
                              "1 record changed"], {3: "83 00 00 00 00 60"}))
        cases.append(("a header without the columns names the sheet read",
                      both("header", [notes, ("amounts", [["Record", "Betrag"], [3, 7]])]), [], 65,
                      ["sheet 'amounts': its first row has no 'record' and 'amount' columns"], {}))
        # A text cell typed in a decimal-comma locale: a workbook has no separator.
        cases.append(("a decimal comma in a text cell",
                      both("comma", [("amounts", [HEADER[:3], row(3, "4242,42"), row(4, "2.5")])]),
                      [], 0, ["record 3: 50 -> 4242.42", "record 4: 99 -> 2.5"],
                      {3: "8D F6 28 5C 93 04", 4: "82 00 00 00 00 20"}))
        cases.append(("a mark that nothing settles in text cells",
                      both("grouped", [("amounts", [HEADER[:3], row(3, "1,500"), row(4, "1.500")])]),
                      [], 65, ["amounts!B2: record 3: '1,500' has a comma that no amount before it "
                               "settles as a decimal mark or a thousands separator: 1.5 with a "
                               "decimal mark, or 1500 with a thousands separator",
                               "amounts!B3: record 4: '1.500' has a point"], {}))
        # A red-negative format's text, and a number typed without the minus.
        cases.append(("a negative amount without its minus",
                      both("minus", [("amounts", [HEADER[:3], row(8, 49), row(9, "50"),
                                                  row(10, "(150)")])]),
                      [], 65, ["amounts!B2: record 8: 49 is -49 without its minus",
                               "amounts!B3: record 9: 50 is -50 without its minus"], {}))
        cases.append(("the same, taken as typed", ["minus.xlsx", "minus.ods"], ["--accept-rounded"], 0,
                      ["record 8: -49 -> 49", "record 9: -50 -> 50", "2 records changed, 1 already"],
                      {8: "86 00 00 00 00 44", 9: "86 00 00 00 00 48"}))

        # Hostile workbooks.
        write_xlsx(f"{work}/twice.xlsx", [("amounts", [HEADER[:2], [3, 5]])])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # a duplicate name, as meant
            with zipfile.ZipFile(f"{work}/twice.xlsx", "a") as book:
                book.writestr("xl/worksheets/sheet1.xml", '<worksheet><sheetData><row r="1"><c r="A1" '
                              't="inlineStr"><is><t>record</t></is></c><c r="B1" t="inlineStr"><is><t>amount'
                              '</t></is></c></row><row r="2"><c r="A2"><v>3</v></c><c r="B2"><v>6</v></c>'
                              '</row></sheetData></worksheet>')
        cases.append(("two entries of the sheet's name", ["twice.xlsx"], [], 65,
                      ["two entries of the zip are named xl/worksheets/sheet1.xml"], {}))
        write_xlsx(f"{work}/nested.xlsx", [("amounts", [])], sheet_xml=(
            '<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>record</t></is></c>'
            '<c r="B1" t="inlineStr"><is><t>amount</t></is></c></row><row r="2"><c r="A2"><v>3</v></c>'
            '<c r="B2"><v>1<x>0</x>8380</v></c></row></sheetData></worksheet>'))
        cases.append(("elements inside a number cell's value", ["nested.xlsx"], [], 65,
                      ["the cell amounts!B2 holds an element inside its value"], {}))
        depth = 400000
        write_xlsx(f"{work}/deep.xlsx", [("amounts", [])], compression=zipfile.ZIP_STORED, sheet_xml=(
            "<worksheet><sheetData>" + "<x>" * depth + "</x>" * depth + "</sheetData></worksheet>"))
        cases.append(("elements nested 400,000 deep", ["deep.xlsx"], ["--dry-run"], 65,
                      ["nests its elements more than 256 deep, which no spreadsheet writes"], {}))
        write_ods(f"{work}/locked.ods", [("amounts", [HEADER[:2], [3, 5]])])
        rewritten("locked.ods", "content.xml", lambda content: os.urandom(len(content)))
        with zipfile.ZipFile(f"{work}/locked.ods", "a") as book:
            book.writestr("META-INF/manifest.xml", (
                '<?xml version="1.0"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:'
                'opendocument:xmlns:manifest:1.0"><manifest:file-entry manifest:full-path="content.xml"'
                ' manifest:media-type="text/xml"><manifest:encryption-data manifest:checksum-type='
                '"SHA1/1K" manifest:checksum="x"/></manifest:file-entry></manifest:manifest>'))
        cases.append(("an .ods saved with a password", ["locked.ods"], [], 65,
                      ["an encrypted workbook (saved with a password): save it without a password"],
                      {}))

    for what, files, options, status, says, changed in cases:
        for path in files:
            done = data.imports(*options, "--no-backup", "--import", path, memory=64)
            said = (done.stdout + done.stderr).decode(errors="replace")
            if done.returncode != status or not all(text in said for text in says):
                failures.append(f"{what} ({path}): status {done.returncode}, expected {status} "
                                f"and {says}:\n{said}")
            left = data.market()
            if left != with_amounts(original, changed):
                failures.append(f"{what} ({path}): Market.Dat left otherwise than expected")
            with open(f"{work}/Market.Dat", "wb") as market:
                market.write(original)

if failures:
    print("\n\n".join(failures))
    sys.exit(1)
print("market-edit takes workbooks' display forms and refuses hostile ones as expected")
