#!/usr/bin/env python3
import csv, sys
# A flat spreadsheet of an export whose amount column has a display format: 'scientific'
# (0.00E+00) or 'fixed' (0.00). LibreOffice then saves it as shown.
src, fmt, out = sys.argv[1], sys.argv[2], sys.argv[3]
rows = list(csv.reader(open(src, newline='')))
if fmt == 'scientific':
    style = '<number:scientific-number number:decimal-places="2" number:min-integer-digits="1" number:min-exponent-digits="2"/>'
else:
    style = '<number:number number:decimal-places="2" number:min-integer-digits="1"/>'
def cell(v, amount):
    st = ' table:style-name="ce1"' if amount else ''
    try:
        float(v)
        if v.strip()=='' : raise ValueError
        return f'<table:table-cell{st} office:value-type="float" office:value="{v}"><text:p>{v}</text:p></table:table-cell>'
    except ValueError:
        if v == '':
            return '<table:table-cell/>'
        return f'<table:table-cell office:value-type="string"><text:p>{v}</text:p></table:table-cell>'
body = ''.join('<table:table-row>' + ''.join(cell(v, i == 1 and r > 0) for i, v in enumerate(row)) + '</table:table-row>' for r, row in enumerate(rows))
open(out, 'w').write(f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles><number:number-style style:name="N1">{style}</number:number-style>
<style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/></office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="export">{body}</table:table></office:spreadsheet></office:body></office:document>
''')
