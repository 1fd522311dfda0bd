"""Reads a Word document back the way a program built on python-docx does and prints what it
found as JSON: the archive as Python's zipfile sees it, the body's paragraphs with their runs,
the tables with their cells, the inline pictures with their bytes' digests, and the properties.

    /usr/bin/python3 docx_read.py FILE

The tests call Debian's own python3 with Debian's python3-docx: a python earlier on PATH, or a
docx module installed elsewhere, would test something else, so either ends the script with
status 2.
"""

import hashlib
import json
import sys
import zipfile


def refuse(why):
    print(f"docx_read.py: {why}", file=sys.stderr)
    sys.exit(2)


if sys.executable != "/usr/bin/python3":
    refuse(f"run by {sys.executable}, not /usr/bin/python3")

import docx  # noqa: E402
from docx.oxml.ns import qn  # noqa: E402

if not docx.__file__.startswith("/usr/lib/python3/dist-packages/"):
    refuse(f"python-docx from {docx.__file__}, not Debian's python3-docx")


def run_of(run):
    color = run.font.color
    return {
        "text": run.text,
        "bold": run.bold,
        "size": run.font.size.pt if run.font.size is not None else None,
        "color": str(color.rgb) if color.type is not None else None,
    }


def paragraph_of(p):
    return {
        "style": p.style.name,
        "text": p.text,
        "center": p.alignment is not None and int(p.alignment) == 1,
        "runs": [run_of(r) for r in p.runs],
    }


def cell_of(cell):
    shd = cell._tc.tcPr.find(qn("w:shd")) if cell._tc.tcPr is not None else None
    return {
        "text": cell.text,
        "shade": shd.get(qn("w:fill")) if shd is not None else None,
        "paragraphs": [paragraph_of(p) for p in cell.paragraphs],
    }


def main(path):
    with zipfile.ZipFile(path) as z:
        archive = {
            "bad": z.testzip(),
            "entries": [
                {"name": i.filename, "method": i.compress_type, "size": i.file_size}
                for i in z.infolist()
            ],
        }
    d = docx.Document(path)
    pictures = []
    for shape in d.inline_shapes:
        rid = shape._inline.graphic.graphicData.pic.blipFill.blip.embed
        part = d.part.related_parts[rid]
        pictures.append({
            "width": shape.width,
            "height": shape.height,
            "rid": rid,
            "partname": str(part.partname),
            "content_type": part.content_type,
            "sha256": hashlib.sha256(part.blob).hexdigest(),
        })
    section = d.sections[0]
    out = {
        "zip": archive,
        "paragraphs": [paragraph_of(p) for p in d.paragraphs],
        "tables": [[[cell_of(c) for c in row.cells] for row in t.rows] for t in d.tables],
        "pictures": pictures,
        "title": d.core_properties.title,
        "author": d.core_properties.author,
        "page": [section.page_width, section.page_height],
        "footer": [p.text for p in section.footer.paragraphs],
    }
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
