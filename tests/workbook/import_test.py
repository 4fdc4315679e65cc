"""market-edit --import of workbooks: the export imported unchanged and with one cell
changed, a table of cell kinds in .xlsx and .ods, a stale workbook, the sheets of an
export of several, and hostile workbooks, each refused with what was found, in bounded
memory and with nothing written.
   import_test.py SAMPLE_DIR MARKET_INSPECT MARKET_EDIT MARKET_UPDATE"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workbooks  # noqa: E402
from workbooks import HEADER, Data, write_ods, write_xlsx  # noqa: E402

sample, inspect, edit, update = sys.argv[1:5]
failures = []


def check(condition, what, done=None):
    if not condition:
        failures.append(what + ("" if done is None else
                                f": status {done.returncode}\n{done.stdout.decode()}{done.stderr.decode()}"))


def stored_bytes(data, record):
    return data.market()[record * 18:record * 18 + 6]


def hex_bytes(stored):
    return " ".join(f"{b:02X}" for b in stored)


def row(data, record, amount):
    return [record, amount, hex_bytes(stored_bytes(data, record))]


with tempfile.TemporaryDirectory() as work:
    data = Data(work, sample, inspect, edit, update)
    original = data.market()

    # The export imports unchanged; a cell changed changes that one record.
    data.run(inspect, "--xlsx", "amounts.xlsx", "--all")
    done = data.imports("--import", "amounts.xlsx")
    check(done.returncode == 0 and b"No record changes: 160 already hold" in done.stdout,
          "the export imported unchanged", done)
    check(data.market() == original, "the export imported unchanged changes nothing")

    # The cells of the amount column, by kind, in both formats: what is read, what refused.
    kinds = [
        ("a number", ("number", "108380"), "record 3: 50 -> 108380"),
        ("a number in exponent form", ("number", "1.0838E5"), "record 3: 50 -> 108380"),
        ("text that holds a number", ("text", "108380"), "record 3: 50 -> 108380"),
        ("a formula with its result", ("formula", "108380"), "record 3: 50 -> 108380"),
        ("a formula without one", ("formula", None), "formula without a saved result"),
        ("a date", ("date", "43831"), "holds a date or a time"),
        ("a truth value", ("boolean", "1"), "holds a truth value"),
        ("an error value", ("error", "#VALUE!"), "holds an error value"),
        ("an empty cell", ("empty", None), "record 3 has no amount"),
        ("text that is no number", ("text", "abc"), "amount 'abc'"),
        # As a program that repeats the byte-order mark in its text writes it: no data.
        ("text with a byte-order mark inside", ("text", "108\ufeff380"), "record 3: 50 -> 108380"),
    ]
    for name, cell, says in kinds:
        for suffix, write in ((".xlsx", write_xlsx), (".ods", write_ods)):
            path = f"{work}/kinds{suffix}"
            write(path, [("Sheet1", [HEADER[:3], row(data, 3, cell)])])
            done = data.imports("--dry-run", "--import", path)
            status = 0 if says.startswith("record 3:") else 65
            check(done.returncode == status and says.encode() in done.stdout + done.stderr,
                  f"{name} in {suffix}", done)
            if status == 65 and "has no amount" not in says and "'abc'" not in says:
                check(b"Sheet1!B2: the cell" in done.stderr, f"{name} in {suffix} names its cell",
                      done)

    # A number cell holding a comma, which no spreadsheet writes, is no file of commas.
    write_xlsx(f"{work}/comma.xlsx", [("Sheet1", [HEADER[:2], [3, ("number", "1,500")]])])
    done = data.imports("--dry-run", "--import", "comma.xlsx")
    check(done.returncode == 65 and
          b"Sheet1!B2: amount '1,500' is a number cell holding a comma" in done.stderr and
          b"separated by commas" not in done.stderr, "a comma in an .xlsx number cell", done)

    # A comment on a cell is not its value: its paragraphs add nothing to the cell's text.
    write_ods(f"{work}/commented.ods", [("Sheet1", [HEADER[:2], [3, ("commented", "108380")],
                                                     [4, ("commented", "12x")]])])
    done = data.imports("--dry-run", "--import", "commented.ods")
    check(done.returncode == 65 and b"Sheet1!B2" not in done.stderr and
          b"Sheet1!B3: amount '12x': not a number" in done.stderr,
          "a commented cell read without its comment", done)
    write_ods(f"{work}/commented.ods", [("Sheet1", [HEADER[:2], [3, ("commented", "108380")]])])
    done = data.imports("--dry-run", "--import", "commented.ods")
    check(done.returncode == 0 and b"record 3: 50 -> 108380" in done.stdout,
          "a commented cell's amount read", done)

    # A shared string, and a sheet whose name needs quotes in the cell's name.
    write_xlsx(f"{work}/shared.xlsx", [("my amounts", [HEADER[:2], [3, ("shared", 0)],
                                                        [4, ("shared", 1)]])],
               shared=["108380", "12,5"])
    done = data.imports("--dry-run", "--import", "shared.xlsx")
    check(done.returncode == 0 and b"record 4: 99 -> 12.5  (84 00 00 00 00 48)  'my amounts'!B3"
          in done.stdout, "a shared string read, its decimal comma read as a workbook's", done)
    # The index one past the table's last string, and a quote in the sheet's name, doubled
    # in the cell's name as a spreadsheet writes it in a formula.
    write_xlsx(f"{work}/past.xlsx", [("Sheet1", [HEADER[:2], [3, ("shared", 2)]])],
               shared=["108380", "12,5"])
    done = data.imports("--dry-run", "--import", "past.xlsx")
    check(done.returncode == 65 and b"names a shared string the table does not hold" in done.stderr,
          "a shared string one past the table's end", done)
    for suffix, write in ((".xlsx", write_xlsx), (".ods", write_ods)):
        write(f"{work}/quote{suffix}", [("Bob's amounts", [HEADER[:2], [3, "abc"]])])
        done = data.imports("--dry-run", "--import", f"quote{suffix}")
        check(done.returncode == 65 and b"'Bob''s amounts'!B2: amount 'abc'" in done.stderr,
              f"a quote in a sheet's name doubled in the cell's name, {suffix}", done)

    # A shared-strings table large enough to be parsed in runs on several threads: each
    # string keeps its place, the last as the first.
    write_xlsx(f"{work}/table.xlsx", [("Sheet1", [HEADER[:2], [3, ("shared", 39999)],
                                                   [5, ("shared", 0)]])],
               shared=[str(100000 + i) for i in range(40000)])
    done = data.imports("--dry-run", "--import", "table.xlsx")
    check(done.returncode == 0 and b"record 3: 50 -> 139999" in done.stdout and
          b"-> 100000" in done.stdout, "a large shared-strings table read in runs", done)
    # One in ISO-8859-1, in which the bytes of "\u00e9" in UTF-8 are two characters.
    items = [str(100000 + i) for i in range(40000)]
    items[20000] = "\u00e9"
    write_xlsx(f"{work}/latin.xlsx", [("Sheet1", [HEADER[:2], [3, ("shared", 20000)]])],
               extra=[("xl/sharedStrings.xml", '<?xml version="1.0" encoding="ISO-8859-1"?><sst>' +
                       "".join(f"<si><t>{item}</t></si>" for item in items) + "</sst>")])
    done = data.imports("--dry-run", "--import", "latin.xlsx")
    check(done.returncode == 65 and "Sheet1!B2: amount '\u00c3\u00a9'".encode() in done.stderr,
          "a large shared-strings table in ISO-8859-1", done)

    # An export of several sheets: the sheets that continue it are read, others not.
    sheets = [("records 0-1", [HEADER[:2], [0, 7], [1, 8]]),
              ("records 2-3", [HEADER[:2], [2, 9], [3, 10]]),
              ("notes", [HEADER[:2], [4, 11]])]
    done = data.imports("--dry-run", "--import", write_xlsx(f"{work}/several.xlsx", sheets)
                        or "several.xlsx")
    check(done.returncode == 0 and b"record 3: 50 -> 10" in done.stdout
          and b"record 4" not in done.stdout and b"4 would change" in done.stdout,
          "the sheets of an export of several", done)
    done = data.imports("--dry-run", "--import", write_xlsx(
        f"{work}/other.xlsx", [("Sheet1", sheets[0][1]), sheets[1]]) or "other.xlsx")
    check(done.returncode == 0 and b"2 would change" in done.stdout,
          "a second sheet of a workbook that is no export of several is not read", done)

    # Each sheet read by its own header row: a further sheet with its columns in another
    # order is read by them, and one that begins with a row of data is refused, in both
    # formats.
    for suffix, write in ((".xlsx", write_xlsx), (".ods", write_ods)):
        swapped = [sheets[0], ("records 2-3", [["amount", "record"], [9, 2], [10, 3]])]
        write(f"{work}/swapped{suffix}", swapped)
        done = data.imports("--dry-run", "--import", f"swapped{suffix}")
        check(done.returncode == 0 and b"record 3: 50 -> 10" in done.stdout
              and b"4 would change" in done.stdout,
              f"a further sheet read by its own header in {suffix}", done)
        write(f"{work}/headless{suffix}", [sheets[0], ("records 2-3", [[2, 9], [3, 10]])])
        done = data.imports("--dry-run", "--import", f"headless{suffix}")
        check(done.returncode == 65 and b"sheet 'records 2-3': its first row has no 'record' and "
              b"'amount' columns" in done.stderr,
              f"a further sheet without a header in {suffix}", done)

    # A number cell that is the stored amount rounded to 20 decimal places: unchanged in an
    # .ods, which keeps no more of it, a rounding in an .xlsx, which keeps every digit.
    os.mkdir(f"{work}/tiny")
    tiny = Data(f"{work}/tiny", sample, inspect, edit, update)
    check(tiny.run(edit, "--no-backup", "--set", "3=1.23456789012e-12").returncode == 0,
          "a tiny amount set")
    for suffix, write, status, says in (
            (".ods", write_ods, 0, b"0 would change, 1 already holds its amount"),
            (".xlsx", write_xlsx, 65, b"is 1.23456789012e-12 rounded to 20 decimal places")):
        write(f"{work}/tiny/places{suffix}",
              [("amounts", [HEADER[:2], [3, ("number", "0.00000000000123456789")]])])
        done = tiny.imports("--dry-run", "--import", f"places{suffix}")
        check(done.returncode == status and says in done.stdout + done.stderr,
              f"a number cell rounded to 20 places in {suffix}", done)

    # Large sheets, parsed in runs of rows on several threads: rows without a number of their
    # own counted across the runs, markup that only looks like a row's start not taken for
    # one, a sheet damaged deep inside refused at the line that one parser gives, and what
    # a run's own parser would read otherwise than the sheet's: text in another encoding
    # than UTF-8, and rows that are each a document's element of their own.
    head = ('<worksheet><sheetData><row><c t="inlineStr"><is><t>record</t></is></c>'
            '<c t="inlineStr"><is><t>amount</t></is></c></row>\n')
    blank = "<row><c/><c/></row>\n" * 50000
    end = "</sheetData></worksheet>"
    truth = '<row><c><v>3</v></c><c t="b"><v>1</v></c></row>\n'
    looks = "<!-- <row> --><?x <row ?><row><c/><c/></row>\n" * 20000
    padding = "<!--" + " " * (200 << 10) + "-->"
    large = [
        ("rows counted across runs", head + blank + truth + blank + '<row r="200000"><c/></row>\n' +
         blank + truth + end, [b"Sheet1!B50002: the cell holds a truth value",
                               b"Sheet1!B250001: the cell holds a truth value"]),
        ("markup that looks like a row's start", head + looks + blank +
         '<row><c><v>3</v></c><c t="inlineStr"><is><t><![CDATA[<row >]]></t></is></c></row>\n' + end,
         [b"Sheet1!B70002: amount '<row >'"]),
        ("a sheet damaged deep inside", head + blank + "<row><c></row>\n" + blank + end,
         [b"is not well-formed XML at line 50002: mismatched tag"]),
        # The bytes of "\u00e9" in UTF-8 are two characters in ISO-8859-1.
        ("a sheet in ISO-8859-1", '<?xml version="1.0" encoding="ISO-8859-1"?>' + head + blank +
         '<row><c><v>3</v></c><c t="inlineStr"><is><t>\u00e9</t></is></c></row>\n' + blank + end,
         ["Sheet1!B50002: amount '\u00c3\u00a9'".encode()]),
        ("rows that are each the document's element", padding + head.removeprefix(
            "<worksheet><sheetData>").replace("</row>", padding + "</row>") + truth,
         [b"is not well-formed XML at line 2: junk after document element"]),
    ]
    alone = None
    if not os.environ.get("WORKBOOK_TESTS_EMULATOR") and hasattr(os, "geteuid") and os.geteuid() == 0:
        nobody = workbooks.as_nobody(edit)
        alone = [*nobody[:-1], "prlimit", "--nproc=1", "--", nobody[-1]]
        os.chmod(work, 0o755)
    # The leak check of a sanitized build needs a thread of its own at the end.
    alone_environment = dict(os.environ, ASAN_OPTIONS=":".join(
        filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"])))
    for name, sheet, says in large:
        write_xlsx(f"{work}/large.xlsx", [("Sheet1", [])], compression=zipfile.ZIP_STORED,
                   sheet_xml=sheet)  # stored: no zip bomb
        done = data.imports("--dry-run", "--import", "large.xlsx")
        check(done.returncode == 65 and all(said in done.stderr for said in says), name, done)
        # With no thread to be had (an ordinary user's limit on processes), one parser reads
        # the sheet: the same messages, to the byte.
        if alone:
            one = subprocess.run([*alone, "--dry-run", "--import", "large.xlsx"], cwd=work,
                                 capture_output=True, check=False, env=alone_environment)
            check((one.returncode, one.stdout, one.stderr) ==
                  (done.returncode, done.stdout, done.stderr), name + ", read by one parser", one)
    # So too the large shared-strings table, read again by one parser into a table of its
    # own: each string at its place, not after those the runs had kept.
    if alone:
        done = data.imports("--dry-run", "--import", "table.xlsx")
        one = subprocess.run([*alone, "--dry-run", "--import", "table.xlsx"], cwd=work,
                             capture_output=True, check=False, env=alone_environment)
        check(done.returncode == 0 and (one.returncode, one.stdout, one.stderr) ==
              (done.returncode, done.stdout, done.stderr),
              "a large shared-strings table, read by one parser", one)

    # The export, then a pass: its bytes are stale, and only --force takes them.
    write_xlsx(f"{work}/before.xlsx", [("Sheet1", [HEADER[:3], row(data, 3, 7)])])
    data.run(update)
    done = data.imports("--dry-run", "--import", "before.xlsx")
    check(done.returncode == 65 and b"Sheet1!B2: record 3 was exported as 86 00 00 00 00 48"
          in done.stderr, "a stale workbook", done)
    done = data.imports("--dry-run", "--force", "--import", "before.xlsx")
    check(done.returncode == 0, "a stale workbook with --force", done)
    passed = data.market()

    # Hostile workbooks: each refused, with what was found, in a bounded address space.
    hostile = []
    bomb = f"{work}/bomb.xlsx"  # 64 MiB of blanks in a sheet, packed to 64 KiB
    write_xlsx(bomb, [("Sheet1", [])], sheet_xml="")
    with zipfile.ZipFile(bomb, "a", zipfile.ZIP_DEFLATED) as book:
        with book.open("xl/worksheets/sheet2.xml", "w", force_zip64=True) as entry:
            entry.write(b"<worksheet><sheetData>")
            blank = b" " * (1 << 20)
            for _ in range(64):
                entry.write(blank)
    with zipfile.ZipFile(bomb) as book, zipfile.ZipFile(f"{work}/bomb2.xlsx", "w") as out:
        for info in book.infolist():
            if info.filename == "xl/worksheets/sheet1.xml":
                continue
            out.writestr(info.filename.replace("sheet2", "sheet1"), book.read(info.filename),
                         zipfile.ZIP_DEFLATED)
    hostile.append(("a zip bomb", "bomb2.xlsx", "a zip bomb?"))
    entities = ('<?xml version="1.0"?><!DOCTYPE lol [<!ENTITY a "aaaaaaaaaa">' +
                "".join(f'<!ENTITY {chr(98 + i)} "' + f"&{chr(97 + i)};" * 10 + '">'
                        for i in range(8)) + ']><worksheet><sheetData><row><c t="inlineStr"><is><t>&i;</t></is></c></row></sheetData></worksheet>')
    write_xlsx(f"{work}/entities.xlsx", [("Sheet1", [])], sheet_xml=entities)
    hostile.append(("an entity bomb", "entities.xlsx", "declares the entity 'a' (an entity bomb?)"))
    write_xlsx(f"{work}/dtd.xlsx", [("Sheet1", [])],
               sheet_xml='<?xml version="1.0"?><!DOCTYPE worksheet SYSTEM "http://example.invalid/x.dtd"><worksheet/>')
    hostile.append(("a DTD", "dtd.xlsx", "document type declaration (DTD)"))
    write_xlsx(f"{work}/entries.xlsx", [("Sheet1", [HEADER[:2]])],
               extra=[(f"xl/media/{i}.bin", b"") for i in range(5000)])
    hostile.append(("thousands of entries", "entries.xlsx", "entries, more than the 1000"))
    write_xlsx(f"{work}/megacell.xlsx", [("Sheet1", [HEADER[:2], [3, "".join(random.choices("0123456789", k=8 << 20))]])])
    hostile.append(("a cell of megabytes", "megacell.xlsx", "Sheet1!B2: the cell holds more than 4096"))
    write_xlsx(f"{work}/megatag.xlsx", [("Sheet1", [])],
               sheet_xml='<worksheet><sheetData><row><c r="' + "".join(random.choices("ABCDEFGHIJ", k=8 << 20)) + '"/></row></sheetData></worksheet>')
    hostile.append(("a tag of megabytes", "megatag.xlsx", "runs on for more than 1 MiB"))
    write_xlsx(f"{work}/strings.xlsx", [("Sheet1", [HEADER[:2], [3, ("shared", 0)]])],
               shared=[str(i) for i in range(400000)])
    hostile.append(("a shared-strings table larger than the sheet", "strings.xlsx",
                    "larger than its sheets"))
    write_xlsx(f"{work}/twice.xlsx", [("Sheet1", [])],
               sheet_xml='<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>record</t></is></c>'
               '<c r="B1" t="inlineStr"><is><t>amount</t></is></c></row><row r="2"><c r="A2"><v>3</v></c>'
               '<c r="B2"><v>5</v></c><c r="B2"><v>7</v></c></row></sheetData></worksheet>')
    hostile.append(("a cell given twice", "twice.xlsx", "the cell Sheet1!B2 comes twice in its row"))
    # A row with data repeated a billion times: a few bytes that would keep the import busy
    # for minutes, each repeat read and refused.
    write_ods(f"{work}/repeated.ods", [("Sheet1", [HEADER[:2], [3, 5]])])
    with zipfile.ZipFile(f"{work}/repeated.ods") as book:
        entries = [(info, book.read(info)) for info in book.infolist()]
    with zipfile.ZipFile(f"{work}/repeated.ods", "w", zipfile.ZIP_DEFLATED) as book:
        for info, content in entries:
            if info.filename == "content.xml":
                at = content.rindex(b"<table:table-row>", 0, content.index(b"number-rows-repeated"))
                content = (content[:at] + b'<table:table-row table:number-rows-repeated="1000000000">' +
                           content[at + len(b"<table:table-row>"):])
            book.writestr(info, content)
    hostile.append(("a row with data repeated a billion times", "repeated.ods",
                    "repeats its row 2, which holds data, 1000000000 times"))
    with open(f"{work}/amounts.xlsx", "rb") as whole:
        cut = whole.read()
    with open(f"{work}/truncated.xlsx", "wb") as part:
        part.write(cut[:len(cut) // 2])
    hostile.append(("a truncated workbook", "truncated.xlsx", "not whole (cut short?)"))
    # The encryption flag set on every entry, in the local and the central headers.
    encrypted = bytearray(cut)
    for signature, at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        start = encrypted.find(signature)
        while start >= 0:
            flags = struct.unpack_from("<H", encrypted, start + at)[0]
            struct.pack_into("<H", encrypted, start + at, flags | 1)
            start = encrypted.find(signature, start + 4)
    with open(f"{work}/encrypted.xlsx", "wb") as out:
        out.write(encrypted)
    hostile.append(("an encrypted workbook", "encrypted.xlsx", "an encrypted workbook"))
    # A sheet of several megabytes, stored unpacked, one byte of it changed near its end: the
    # damage is found by its checksum after most of the sheet has been unpacked (on a
    # thread of its own) and parsed, a row of it taken by the plan.
    write_xlsx(f"{work}/damaged.xlsx", [("Sheet1", [])], compression=zipfile.ZIP_STORED,
               sheet_xml='<worksheet><sheetData><row><c t="inlineStr"><is><t>record</t></is></c>'
               '<c t="inlineStr"><is><t>amount</t></is></c></row><row><c><v>3</v></c><c><v>5</v></c>'
               '</row></sheetData>' + "<x/>" * (6 << 18) + "</worksheet>")
    with open(f"{work}/damaged.xlsx", "r+b") as book:
        book.seek(book.read().index(b"<x/>") + (5 << 20))
        book.write(b"<y/>")
    hostile.append(("a sheet damaged near its end", "damaged.xlsx",
                    "its entry xl/worksheets/sheet1.xml cannot be unpacked (the file is damaged"))
    with zipfile.ZipFile(f"{work}/nobook.zip", "w") as book:
        book.writestr("readme.txt", "hello")
    hostile.append(("a zip that is no workbook", "nobook.zip", "neither an .xlsx nor an .ods"))
    for name, path, says in hostile:
        done = data.imports("--import", path, memory=64)
        check(done.returncode == 65 and says.encode() in done.stderr, name, done)
        check(data.market() == passed, f"{name}: nothing written")
    check(sorted(os.listdir(work)) == sorted(set(os.listdir(work)) - {"Market.Dat.bak"}) and
          not os.path.exists(f"{work}/Market.Dat.undo"), "no side file left")

if failures:
    print("\n\n".join(failures))
    sys.exit(1)
print("market-edit imports workbooks as expected")
