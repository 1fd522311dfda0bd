"""The content of bench/docx, and python-docx writing it.

    docx-bench-content.py pictures DIR          60 pictures, PNG and JPEG, 50 to 500 kB
    docx-bench-content.py body DIR OUT [SIZE]   the /api/docx request; SIZE: pad the body to
                                                that many bytes with more copies of the pictures
    docx-bench-content.py python-docx BODY OUT  writes the same document with python-docx and
                                                prints the seconds it took to build and save

It lives beside the other helper scripts because make bench runs every file in bench/.

Run by Debian's /usr/bin/python3, with Debian's python3-docx.
"""

import base64
import concurrent.futures
import io
import json
import math
import os
import subprocess
import sys
import time

SECTIONS = 30
PARAGRAPHS_PER_SECTION = 10
TABLES = 40
ROWS, COLUMNS = 10, 4
PICTURES = 60
SMALLEST, LARGEST = 50_000, 500_000


def make_picture(folder, i):
    """One photo-like picture (plasma with grain), made again at a new size until its file lands
    near its target; targets spread evenly from the smallest to the largest."""
    ext = "jpg" if i % 2 == 0 else "png"
    target = SMALLEST + (LARGEST - SMALLEST) * i // (PICTURES - 1)
    path = os.path.join(folder, f"p{i:02d}.{ext}")
    per_pixel = 0.45 if ext == "jpg" else 3.0  # bytes a pixel, corrected after each try
    for _ in range(8):
        w = max(16, int(math.sqrt(target / per_pixel * 4 / 3)))
        h = max(12, w * 3 // 4)
        args = ["convert", "-size", f"{w}x{h}", "-seed", str(i + 1), "plasma:fractal",
                "-attenuate", "0.6", "+noise", "Gaussian", "-depth", "8", "-strip"]
        if ext == "jpg":
            args += ["-quality", "88"]
        subprocess.run(args + [path], check=True)
        size = os.path.getsize(path)
        if SMALLEST <= size <= LARGEST and abs(size - target) <= target * 0.12:
            return
        per_pixel = size / (w * h)
    sys.exit(f"docx-bench-content.py: {path} is {size} bytes, wanted about {target}")


def make_pictures(folder):
    os.makedirs(folder, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        list(pool.map(lambda i: make_picture(folder, i), range(PICTURES)))


def picture_uris(folder):
    uris = []
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            kind = "jpeg" if name.endswith(".jpg") else "png"
            uris.append(f"data:image/{kind};base64,{base64.b64encode(f.read()).decode()}")
    return uris


def run(text, **more):
    return {"text": text, **more}


def document(uris):
    """30 headed sections of 10 paragraphs; 40 tables of 10 x 4 (two in each of the first ten
    sections, one in the others), each with a shaded header row; 60 pictures, two a section:
    one in a paragraph, one in the first table's first data row."""
    blocks = []
    table_count = 0
    picture = iter(uris)
    for s in range(SECTIONS):
        blocks.append({"t": "h1", "runs": [run(f"פרק {s + 1}: סיכום הטיול")]})
        for p in range(PARAGRAPHS_PER_SECTION):
            runs = [
                run(f"פסקה {p + 1} בפרק {s + 1}. ", b=True, color="1F4E79"),
                run("זהו טקסט לדוגמה בעברית שמתאר את התמונות והמקומות, " * 3, size=11),
                run("וסוף הפסקה.", color="7A7A86"),
            ]
            if p == 4:
                runs.append({"img": next(picture), "w": 240, "h": 160})
            blocks.append({"t": "p", "runs": runs, "space": 4 if p % 3 else 0})
        tables_here = 2 if s < TABLES - SECTIONS else 1
        for t in range(tables_here):
            rows = [[{"paras": [[run(f"עמודה {c + 1}", b=True)]], "shade": "DDEEFF"}
                     for c in range(COLUMNS)]]
            for r in range(1, ROWS):
                rows.append([{"paras": [[run(f"תא {r}-{c + 1}")]]} for c in range(COLUMNS)])
            if t == 0:
                rows[1][0]["paras"] = [[{"img": next(picture), "w": 100, "h": 75}]]
            blocks.append({"t": "table", "head": True, "widths": [40, 20, 20, 20], "rows": rows})
            table_count += 1
    assert table_count == TABLES and next(picture, None) is None
    return {"title": "מסמך לבדיקת מהירות", "credit": "נוצר בקבלין", "blocks": blocks}


def write_body(folder, out, size=None):
    uris = picture_uris(folder)
    request = {"name": "bench", "doc": document(uris)}
    text = json.dumps(request, ensure_ascii=False)
    if size is not None:
        # More pictures at the end, then an ignored member that pads to the exact size.
        total = len(text.encode())
        i = 0
        while True:
            more = {"t": "p", "runs": [{"img": uris[i % len(uris)], "w": 200}]}
            grown = total + len(json.dumps(more, ensure_ascii=False).encode()) + 2
            if grown + 64 > size:
                break
            request["doc"]["blocks"].append(more)
            total = grown
            i += 1
        text = json.dumps(request, ensure_ascii=False)[:-1]
        pad = size - len(text.encode()) - len(',"pad":""}')
        text += ',"pad":"' + "x" * pad + '"}'
        assert len(text.encode()) == size
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


def python_docx(body, out):
    import docx
    from docx.oxml import OxmlElement
    from docx.oxml.ns import qn
    from docx.shared import Pt, RGBColor

    with open(body, encoding="utf-8") as f:
        doc = json.load(f)["doc"]
    # The pictures as bytes before the clock starts: the timing is python-docx's own work.
    images = {}

    def image(uri):
        if uri not in images:
            images[uri] = base64.b64decode(uri.split(",", 1)[1])
        return images[uri]

    for block in doc["blocks"]:
        for r in block.get("runs", []):
            if r.get("img"):
                image(r["img"])
        for row in block.get("rows", []):
            for c in row:
                for para in c["paras"]:
                    for r in para:
                        if r.get("img"):
                            image(r["img"])

    started = time.perf_counter()
    d = docx.Document()

    def right_to_left(paragraph):
        paragraph._p.get_or_add_pPr().append(OxmlElement("w:bidi"))

    def add_runs(paragraph, runs, default_size):
        for r in runs:
            if r.get("img"):
                paragraph.add_run().add_picture(io.BytesIO(image(r["img"])), width=Pt(r["w"]),
                                                height=Pt(r.get("h") or r["w"]))
                continue
            run_ = paragraph.add_run(r.get("text", ""))
            run_.bold = r.get("b") or None
            run_.font.size = Pt(r.get("size") or default_size)
            run_.font.name = "Arial"
            if r.get("color"):
                run_.font.color.rgb = RGBColor.from_string(r["color"])
            run_._r.get_or_add_rPr().append(OxmlElement("w:rtl"))

    for block in doc["blocks"]:
        t = block["t"]
        if t in ("h1", "h2"):
            p = d.add_paragraph(style="Heading 1" if t == "h1" else "Heading 2")
            right_to_left(p)
            add_runs(p, block["runs"], 22 if t == "h1" else 15)
        elif t == "p":
            p = d.add_paragraph()
            right_to_left(p)
            p.paragraph_format.space_after = Pt(block.get("space") or 6)
            add_runs(p, block["runs"], 12)
        elif t == "table":
            rows = block["rows"]
            table = d.add_table(rows=len(rows), cols=max(len(r) for r in rows))
            table.style = "Table Grid"
            for row, cells in zip(table.rows, rows):
                for cell, content in zip(row.cells, cells):
                    for i, para in enumerate(content["paras"]):
                        p = cell.paragraphs[0] if i == 0 else cell.add_paragraph()
                        right_to_left(p)
                        add_runs(p, para, 11)
                    if content.get("shade"):
                        shd = OxmlElement("w:shd")
                        shd.set(qn("w:val"), "clear")
                        shd.set(qn("w:fill"), content["shade"])
                        cell._tc.get_or_add_tcPr().append(shd)
            d.add_paragraph()
    d.sections[0].footer.paragraphs[0].text = doc["credit"]
    d.core_properties.title = doc["title"]
    d.save(out)
    print(f"{time.perf_counter() - started:.6f}")


if __name__ == "__main__":
    if sys.executable != "/usr/bin/python3":
        sys.exit(f"docx-bench-content.py: run by {sys.executable}, not /usr/bin/python3")
    command = sys.argv[1]
    if command == "pictures":
        make_pictures(sys.argv[2])
    elif command == "body":
        write_body(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else None)
    elif command == "python-docx":
        python_docx(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
