"""Workbooks made by hand for the tests, as a spreadsheet would save them: an .xlsx or an
.ods of given cells, and the helpers that run the programs on a scratch copy of the sample."""
import atexit
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import zipfile
from xml.sax.saxutils import escape

def load_openpyxl():
    """openpyxl, or the test skipped (77) with the package to install."""
    try:
        import openpyxl
    except ImportError:
        # A Python of its own on PATH may lack the Debian package that the system's has.
        if os.path.exists("/usr/bin/python3") and sys.executable != "/usr/bin/python3":
            os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
        print("skipped: openpyxl not found (Debian: python3-openpyxl)")
        sys.exit(77)
    return openpyxl


def stored_amount(stored):
    """The six-byte real's value, exactly, as a double, from its bytes."""
    if stored[0] == 0:
        return 0.0
    fraction = int.from_bytes(stored[1:6], "little") & ((1 << 39) - 1)
    value = (fraction | (1 << 39)) * 2.0 ** (stored[0] - 129 - 39)
    return -value if stored[5] & 0x80 else value


HEADER = ["record", "amount", "bytes", "first_qualifier", "second_qualifier", "bonus",
          "next_amount", "stop_status", "stop_meaning"]


def column_name(index):
    name = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


def xlsx_cell(ref, cell):
    """A cell given as (kind, value): number, text, shared (an index), formula (with its
    result, or None), date (a serial number in a date format), boolean, error, empty."""
    kind, value = cell
    if kind == "number":
        return f'<c r="{ref}"><v>{value}</v></c>'
    if kind == "text":
        return f'<c r="{ref}" t="inlineStr"><is><t>{escape(value)}</t></is></c>'
    if kind == "shared":
        return f'<c r="{ref}" t="s"><v>{value}</v></c>'
    if kind == "formula":
        result = "" if value is None else f"<v>{value}</v>"
        return f'<c r="{ref}"><f>1+1</f>{result}</c>'
    if kind == "date":
        return f'<c r="{ref}" s="1"><v>{value}</v></c>'
    if kind == "boolean":
        return f'<c r="{ref}" t="b"><v>{value}</v></c>'
    if kind == "commented":
        # A comment, as a spreadsheet keeps it inside the cell, before the cell's own text.
        note = ('<office:annotation><dc:creator>A. N.</dc:creator><text:p>checked</text:p>'
                '<text:p>by hand<text:s/><text:tab/>7</text:p></office:annotation>')
        return (f'<table:table-cell office:value-type="string">{note}<text:p>{value}</text:p>'
                '</table:table-cell>')
    if kind == "error":
        return f'<c r="{ref}" t="e"><v>{value}</v></c>'
    return f'<c r="{ref}"/>'


def write_xlsx(path, sheets, shared=(), extra=(), sheet_xml=None, compression=zipfile.ZIP_DEFLATED):
    """sheets: [(name, rows)], each row a list of cells; text cells as plain strings."""
    def cell(value):
        return value if isinstance(value, tuple) else ("text", value) if isinstance(value, str) \
            else ("number", value)
    with zipfile.ZipFile(path, "w", compression) as book:
        book.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        names = "".join(f'<sheet name="{escape(name)}" sheetId="{i + 1}" r:id="rId{i + 1}"/>'
                        for i, (name, _) in enumerate(sheets))
        book.writestr("xl/workbook.xml", '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>' + names + "</sheets></workbook>")
        rels = "".join(f'<Relationship Id="rId{i + 1}" Type="worksheet" Target="worksheets/sheet{i + 1}.xml"/>'
                       for i in range(len(sheets)))
        book.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' + rels + "</Relationships>")
        book.writestr("xl/styles.xml", '<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>')
        if shared:
            items = "".join(f"<si><t>{escape(s)}</t></si>" for s in shared)
            book.writestr("xl/sharedStrings.xml", '<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">' + items + "</sst>")
        for i, (_, rows) in enumerate(sheets):
            if sheet_xml is not None:
                book.writestr(f"xl/worksheets/sheet{i + 1}.xml", sheet_xml)
                continue
            body = "".join(f'<row r="{r + 1}">' + "".join(
                xlsx_cell(f"{column_name(c)}{r + 1}", cell(v)) for c, v in enumerate(row)) + "</row>"
                for r, row in enumerate(rows))
            book.writestr(f"xl/worksheets/sheet{i + 1}.xml", '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>' + body + "</sheetData></worksheet>")
        for name, data in extra:
            book.writestr(name, data)


def ods_cell(cell):
    kind, value = cell
    if kind == "number":
        return f'<table:table-cell office:value-type="float" office:value="{value}"><text:p>{value}</text:p></table:table-cell>'
    if kind == "text":
        return f'<table:table-cell office:value-type="string"><text:p>{escape(value)}</text:p></table:table-cell>'
    if kind == "formula":
        if value is None:
            return '<table:table-cell table:formula="of:=1+1"/>'
        return f'<table:table-cell table:formula="of:=1+1" office:value-type="float" office:value="{value}"><text:p>{value}</text:p></table:table-cell>'
    if kind == "date":
        return '<table:table-cell office:value-type="date" office:date-value="2020-01-01"><text:p>01/01/20</text:p></table:table-cell>'
    if kind == "boolean":
        return '<table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>'
    if kind == "commented":
        # A comment, as a spreadsheet keeps it inside the cell, before the cell's own text.
        note = ('<office:annotation><dc:creator>A. N.</dc:creator><text:p>checked</text:p>'
                '<text:p>by hand<text:s/><text:tab/>7</text:p></office:annotation>')
        return (f'<table:table-cell office:value-type="string">{note}<text:p>{value}</text:p>'
                '</table:table-cell>')
    if kind == "error":
        return f'<table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0" calcext:value-type="error"><text:p>{value}</text:p></table:table-cell>'
    return "<table:table-cell/>"


def write_ods(path, sheets):
    def cell(value):
        return value if isinstance(value, tuple) else ("text", value) if isinstance(value, str) \
            else ("number", value)
    tables = "".join(
        f'<table:table table:name="{escape(name)}">' + "".join(
            "<table:table-row>" + "".join(ods_cell(cell(v)) for v in row) + "</table:table-row>"
            for row in rows) + '<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row></table:table>'
        for name, rows in sheets)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
        book.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        book.writestr("content.xml", '<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/"><office:body><office:spreadsheet>' + tables + "</office:spreadsheet></office:body></office:document-content>")


def command(program, *arguments):
    """The program's command line; for the Windows programs, under the emulator the tests
    name in WORKBOOK_TESTS_EMULATOR (Wine), with paths on the drive Z: that shows the
    system's root."""
    emulator = os.environ.get("WORKBOOK_TESTS_EMULATOR")
    if not emulator:
        return [program, *arguments]
    return [emulator, program, *("Z:" + a if a.startswith("/") else a for a in arguments)]


def as_nobody(program):
    """The command that runs the program as user 65534, for a test that needs a refused
    permission, when root: a copy of the program in a folder that user can enter, since
    the way to the build tree may be closed to it (a clone in a home folder of mode 700).
    Anyone else runs the program as it is."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        return [program]
    folder = tempfile.mkdtemp()
    atexit.register(shutil.rmtree, folder, True)
    os.chmod(folder, 0o755)
    copy = shutil.copy(program, folder)
    os.chmod(copy, 0o755)
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", copy]


def limit_memory(megabytes):
    """An address space of so many MiB; none in a sanitized build, whose shadow memory needs
    far more (its tests say so in WORKBOOK_TESTS_UNLIMITED)."""
    if os.environ.get("WORKBOOK_TESTS_UNLIMITED"):
        return None

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))
    return limit


class Data:
    """A scratch copy of the sample pair, and the programs to run on it."""

    def __init__(self, work, sample, inspect, edit, update=None):
        self.work, self.inspect, self.edit, self.update = work, inspect, edit, update
        for name in ("Market.Dat", "ZoData.Dat"):
            shutil.copy(f"{sample}/{name}", work)

    def market(self):
        with open(f"{self.work}/Market.Dat", "rb") as market:
            return market.read()

    def run(self, program, *arguments, memory=None):
        return subprocess.run(command(program, *arguments), capture_output=True, check=False,
                              cwd=self.work, preexec_fn=limit_memory(memory) if memory else None)

    def imports(self, *arguments, memory=None):
        return self.run(self.edit, *arguments, memory=memory)
