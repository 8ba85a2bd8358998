#!/usr/bin/python3
"""Writes the seed corpus of the xlsx fuzz target: small packages that reach the engine's
paths (shared strings, inline strings, formulas and shared formulas with a calculation chain,
dimension and spans, namespace prefixes, strict namespaces, backslash names, broken pieces).
Run: /usr/bin/python3 fuzz/xlsx/make_seeds.py (it writes into corpus/ beside itself)."""
import io
import os
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
STRICT = "http://purl.oclc.org/ooxml/spreadsheetml/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
STRICT_REL = "http://purl.oclc.org/ooxml/officeDocument/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
CT = "http://schemas.openxmlformats.org/package/2006/content-types"


def package(sheets, strings=None, extra=None, main=MAIN, rel=REL, backslash=False,
            calc_chain=None, prefix="", stored=False):
    p = prefix + ":" if prefix else ""
    xmlns = f'xmlns:{prefix}="{main}"' if prefix else f'xmlns="{main}"'
    parts = {}
    types = [f'<Types xmlns="{CT}">',
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>',
             '<Default Extension="xml" ContentType="application/xml"/>',
             '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>']
    rels = [f'<Relationships xmlns="{PKG}">',
            f'<Relationship Id="rS" Type="{rel}/styles" Target="styles.xml"/>']
    book = [f'<{p}workbook {xmlns} xmlns:r="{rel}"><{p}sheets>']
    for i, body in enumerate(sheets, 1):
        book.append(f'<{p}sheet name="S{i}" sheetId="{i}" r:id="r{i}"/>')
        rels.append(f'<Relationship Id="r{i}" Type="{rel}/worksheet" Target="worksheets/sheet{i}.xml"/>')
        parts[f"xl/worksheets/sheet{i}.xml"] = f'<{p}worksheet {xmlns}>{body}</{p}worksheet>'
    book.append(f'</{p}sheets><{p}calcPr calcId="1"/></{p}workbook>')
    if strings is not None:
        rels.append(f'<Relationship Id="rT" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/>')
        parts["xl/sharedStrings.xml"] = (f'<sst xmlns="{main}" count="{len(strings)}" uniqueCount="{len(strings)}">'
                                         + "".join(f"<si>{s}</si>" for s in strings) + "</sst>")
    if calc_chain is not None:
        rels.append(f'<Relationship Id="rC" Type="{rel}/calcChain" Target="calcChain.xml"/>')
        types.append('<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>')
        parts["xl/calcChain.xml"] = f'<calcChain xmlns="{main}">{calc_chain}</calcChain>'
    parts["xl/styles.xml"] = (f'<styleSheet xmlns="{main}"><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts>'
                              '<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"><protection locked="0"/></xf></cellXfs></styleSheet>')
    parts["xl/workbook.xml"] = "".join(book)
    parts["xl/_rels/workbook.xml.rels"] = "".join(rels) + "</Relationships>"
    parts["_rels/.rels"] = (f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{rel}/officeDocument" '
                            'Target="xl/workbook.xml"/></Relationships>')
    parts["[Content_Types].xml"] = "".join(types) + "</Types>"
    parts.update(extra or {})
    out = io.BytesIO()
    # Stored entries keep mutated XML readable, which lets the fuzzer reach the parsers.
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED) as z:
        for name in ["[Content_Types].xml", "_rels/.rels"] + sorted(n for n in parts if n not in ("[Content_Types].xml", "_rels/.rels")):
            info = zipfile.ZipInfo(name.replace("/", "\\") if backslash and name != "[Content_Types].xml" else name,
                                   date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            z.writestr(info, parts[name])
    return out.getvalue()


SEEDS = {
    "plain": package(['<dimension ref="A1:B2"/><sheetData><row r="1" spans="1:2"><c r="A1" t="s"><v>0</v></c>'
                      '<c r="B1" s="1"><v>45000</v></c></row><row r="12"><c r="C12"><v>3</v></c></row></sheetData>'],
                     ["<t>old</t>"]),
    "no_strings": package(["<sheetData/>", '<sheetData><row r="10"/></sheetData><sheetProtection sheet="1"/>']),
    "inline_rich": package(['<sheetData><row><c t="inlineStr"><is><r><t>a</t></r><rPh><t>b</t></rPh></is></c>'
                            '<c t="b"><v>1</v></c><c t="e"><v>#N/A</v></c></row><row><c s="2"><v>1</v></c></row></sheetData>'],
                           ["<r><t>x</t></r><r><t xml:space=\"preserve\"> y</t></r>"]),
    "shared_formula": package(['<sheetData><row r="10"><c r="A10"><f t="shared" ref="A10:A12" si="0">B10*2+$C$1</f><v>1</v></c></row>'
                               '<row r="11"><c r="A11"><f t="shared" si="0"/><v>2</v></c></row>'
                               '<row r="12"><c r="A12"><f t="shared" si="0"/><v>3</v></c></row></sheetData>'],
                              [], calc_chain='<c r="A10" i="1"/><c r="A11"/><c r="A12"/>'),
    "array_formula": package(['<sheetData><row r="9"><c r="A9"><f t="array" ref="A9:A11">B9:B11</f><v>1</v></c></row></sheetData>']),
    "prefixed": package(['<x:sheetData><x:row r="10"><x:c r="B10"><x:v>1</x:v></x:c></x:row></x:sheetData>'], prefix="x"),
    "strict": package(['<sheetData><row r="3"><c r="B3" t="str"><f>"a"</f><v>a</v></c></row></sheetData>'],
                      ["<t>s</t>"], main=STRICT, rel=STRICT_REL),
    "backslash": package(['<sheetData><row r="10"><c r="A10" t="s"><v>0</v></c></row></sheetData>'], ["<t>z</t>"],
                         backslash=True),
    "tail": package(['<sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>'
                     '<row r="20"><c r="A20"><f>A1</f></c></row></sheetData><mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells>'
                     '<pageMargins left="0.7"/>']),
    "stored": package(['<dimension ref="A1"/><sheetData><row r="2" spans="2:3" s="1" customFormat="1"><c r="B2"><v>1</v></c>'
                       '<c r="C2" t="inlineStr"><is><t>i</t></is></c></row><row r="10"><c r="A10" t="s"><v>0</v></c>'
                       '<c r="B10"><f t="shared" ref="B10:C11" si="3">A10&amp;"x"</f><v>0</v></c><c r="C10"><f t="shared" si="3"/></c></row>'
                       '</sheetData><sheetProtection sheet="1"/><tableParts count="0"/>'],
                      ["<t>a</t>", "<r><t>b</t></r>"], stored=True,
                      calc_chain='<c r="B10" i="1"/><c r="C10"/>'),
}


def main():
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    os.makedirs("corpus", exist_ok=True)
    for name, data in SEEDS.items():
        with open(f"corpus/{name}.xlsx", "wb") as f:
            f.write(data)
    plain = SEEDS["plain"]
    with open("corpus/truncated.xlsx", "wb") as f:
        f.write(plain[: len(plain) // 2])


if __name__ == "__main__":
    main()
