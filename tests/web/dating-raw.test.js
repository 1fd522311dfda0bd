// Raw and newer still photos, and XMP packets, on files that exiftool wrote (or laid out from the
// formats' descriptions around what exiftool wrote, tests/fixtures/make-raw.sh), read the way the
// organizer page reads them: a head of 256 KiB, and for the kinds that keep their date at the
// end a tail of up to 256 KiB that never overlaps the head. Dates are compared with what
// exiftool reads from the same files. Run under more than one TZ.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { root, load } = require("./rules");

const { Core, Dating } = load();

const PHOTO_HEAD = 262144;
const PHOTO_TAIL = 262144;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kavelin-raw-"));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
execFileSync("bash", [path.join(root, "tests", "fixtures", "make-raw.sh"), dir], { stdio: ["ignore", "ignore", "inherit"] });

const file = (f) => new Uint8Array(fs.readFileSync(path.join(dir, f)));

// Head, tail and size as the page takes them from a chosen file of bytes b under name.
function pageRead(name, b) {
  const head = b.subarray(0, Math.min(b.length, PHOTO_HEAD));
  const tail = Dating.needsTail(name) && b.length > head.length ? b.subarray(Math.max(head.length, b.length - PHOTO_TAIL)) : null;
  return { head, tail, size: b.length };
}

function pick(f, name = f) {
  const r = pageRead(name, file(f));
  return Dating.pickDate(name, r.head, r.tail, 0, r.size);
}

// exiftool's DateTimeOriginal of each file, in the form of a `when` text.
function exiftoolOriginal(files) {
  const out = execFileSync("exiftool", ["-q", "-T", "-d", "%Y-%m-%d %H:%M:%S", "-FileName", "-DateTimeOriginal", ...files], {
    cwd: dir,
    encoding: "utf8",
  });
  return new Map(out.trim().split("\n").map((l) => l.split("\t")));
}

const RAW = [
  // file, when (as exiftool reads it)
  ["shot.nef", "2016-03-04 05:06:07"],
  ["shot.nrw", "2016-03-05 05:06:08"],
  ["shot.arw", "2016-03-06 05:06:09"],
  ["shot.sr2", "2016-03-07 05:06:10"],
  ["shot.pef", "2016-03-08 05:06:11"],
  ["shot.srw", "2016-03-09 05:06:12"],
  ["shot.erf", "2016-03-10 05:06:13"],
  ["shot.mef", "2016-03-11 05:06:14"],
  ["shot.mos", "2016-03-12 05:06:15"],
  ["shot.iiq", "2016-03-13 05:06:16"],
  ["shot.rwl", "2016-03-14 05:06:17"],
  ["shot.orf", "2016-03-15 05:06:18"],
  ["shot.rw2", "2016-03-16 05:06:19"],
  ["shot.srf", "2016-03-17 05:06:20"],
  ["shot.3fr", "2016-03-18 05:06:21"],
  ["shot.dcr", "2016-03-19 05:06:22"],
  ["shot.kdc", "2016-03-20 05:06:23"],
  ["shot.mrw", "2003-04-05 06:07:08"],
  ["shot.raf", "2018-07-08 09:10:11"],
  ["shot.crw", "2004-05-06 07:08:09"],
  ["shot.x3f", "2005-06-07 08:09:10"],
  ["shot.cr3", "2019-08-09 10:11:12"],
  ["shot.avif", "2021-02-03 04:05:06"],
];

test("every raw and newer still kind is a photo dated as exiftool dates it, to the second", () => {
  const ex = exiftoolOriginal(RAW.map((c) => c[0]));
  for (const [f, when] of RAW) {
    assert.equal(Core.kind(f.toUpperCase()), "photo", f);
    assert.equal(ex.get(f), when, `exiftool on ${f}`);
    assert.deepEqual(pick(f), { when, src: "camera" }, f);
    assert.deepEqual(pick(f, "IMG_0001." + f.split(".")[1].toUpperCase()), { when, src: "camera" }, `${f} in capitals`);
  }
});

test("CRW and X3F: the date that follows the directory at the end of the file", () => {
  for (const [f, read, when] of [
    ["shot.crw", "crwDate", "2004-05-06 07:08:09"],
    ["shot.x3f", "x3fDate", "2005-06-07 08:09:10"],
  ]) {
    const b = file(f);
    const r = pageRead(f, b);
    assert.ok(r.tail && b.length > PHOTO_HEAD + 65536, `${f}: the raw data fills the head`);
    // The date is binary (CIFF) or UTF-16 text (X3F), so the stamp scan finds none.
    assert.equal(Dating.exifDate(b), null, f);
    assert.equal(Dating[read](r.head, r.tail, r.size), when, f);
    assert.equal(Dating[read](b, null, b.length), when, `${f} read whole`);
    // Without its tail, or with the tail placed wrong, the directory is not found.
    assert.equal(Dating[read](r.head, null, r.size), null, `${f} without its tail`);
    assert.equal(Dating[read](r.head, r.tail, r.size + 2), null, `${f} with a wrong size`);
    assert.equal(Dating[read](r.head, r.tail), null, `${f} without a size`);
    assert.equal(Dating.pickDate(f, r.head, null, 0, r.size).src, "none", `${f}: no other date`);
    // Each reader knows only its own format.
    const other = read === "crwDate" ? "x3fDate" : "crwDate";
    assert.equal(Dating[other](r.head, r.tail, r.size), null, `${other} on ${f}`);
  }
  assert.equal(Dating.needsTail("IMG_0001.CRW"), true);
  assert.equal(Dating.needsTail("SDIM0001.X3F"), true);
  assert.equal(Dating.needsTail("IMG_0001.CR3"), false);
  assert.equal(Dating.needsTail("shot.avif"), true);
});

// Every cut of a file gives null or, while the date is still held, that date; random damage
// never throws.
test("cut and damaged CRW and X3F files never throw, and a cut one gives no date", () => {
  for (const [f, read] of [
    ["shot.crw", "crwDate"],
    ["shot.x3f", "x3fDate"],
  ]) {
    const b = file(f);
    for (let n = 0; n < b.length; n += n < 1024 ? 1 : 997) {
      const cut = b.subarray(0, n);
      assert.equal(Dating[read](cut, null, n), null, `${f} cut to ${n}`);
      const r = pageRead(f, cut);
      assert.equal(Dating.pickDate(f, r.head, r.tail, 0, r.size).src, "none", `${f} cut to ${n}`);
    }
    // Damage where the structures are: the header and the last kilobytes.
    let x = 99;
    const rand = (m) => ((x = (Math.imul(x, 1103515245) + 12345) >>> 0) >>> 8) % m;
    for (let k = 0; k < 3000; k++) {
      const d = Uint8Array.from(b);
      for (let j = 0; j < 4; j++) {
        const at = rand(2) ? rand(64) : d.length - 1 - rand(4096);
        d[at] = rand(256);
      }
      const w = Dating[read](d, null, d.length);
      assert.ok(w === null || /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(w), `${f} damaged: ${w}`);
    }
  }
});

// The byte range of the preview, and what lies there.
function previewOf(f) {
  const b = file(f);
  const r = pageRead(f, b);
  const p = Dating.preview(r.head, r.tail, r.size);
  return p && b.subarray(p[0], p[1]);
}

test("preview: the largest whole JPEG that the held bytes of a raw file carry", () => {
  const red = file("red.jpg");
  const green = file("green.jpg");
  const blue = file("blue.jpg");
  const cases = [
    // file, the picture found
    ["small.raf", green], // the embedded JPEG, whole in the head
    ["shot.raf", red], // the embedded JPEG runs past the head: its EXIF thumbnail
    ["shot.crw", green], // JpgFromRaw, at the start
    ["shot.x3f", green], // the preview image section
    ["shot.cr3", red], // the preview runs past the head: the thumbnail in the movie box
    ["small.cr3", blue], // the preview, whole in the head
    ["shot.nef", null], // no picture
    ["shot.avif", null],
  ];
  for (const [f, want] of cases) assert.deepEqual(previewOf(f), want, f);
  // A JPEG is whole only to its end of image, and drawn only when it is baseline or progressive.
  const small = file("small.raf");
  const at = 160;
  assert.deepEqual(Dating.preview(small.subarray(0, at + green.length), null, at + green.length), [at, at + green.length]);
  assert.equal(Dating.preview(small.subarray(0, at + green.length - 1), null, at + green.length - 1), null, "cut before its end");
  const lossless = Uint8Array.from(green);
  const sof = lossless.findIndex((v, i) => v === 0xff && lossless[i + 1] === 0xc0);
  lossless[sof + 1] = 0xc3;
  assert.equal(Dating.preview(lossless, null, lossless.length), null, "a lossless JPEG, as raw data is kept");
  assert.equal(Dating.preview(null), null);
});

// A CR3 keeps IFD0 and the EXIF IFD as TIFFs of their own in its movie box, near the start, so the
// stamp scan dates it from the head alone. What exiftool reads checks the layout.
const ORIGINAL = "2019:08:09 10:11:12";
const MODIFIED = "2024:02:02 02:02:02";

test("CR3: exiftool reads the layout as a CR3 with its stamps and pictures; the head alone dates it from the EXIF IFD, past the later ModifyDate of IFD0", () => {
  const out = execFileSync("exiftool", ["-q", "-T", "-FileName", "-FileType", "-ExifIFD:DateTimeOriginal", "-IFD0:ModifyDate", "shot.cr3", "small.cr3"], { cwd: dir, encoding: "utf8" });
  assert.deepEqual(out.trim().split("\n"), [`shot.cr3\tCR3\t${ORIGINAL}\t${MODIFIED}`, `small.cr3\tCR3\t${ORIGINAL}\t${MODIFIED}`]);
  const extracted = (tag, f) => new Uint8Array(execFileSync("exiftool", ["-b", `-${tag}`, f], { cwd: dir, maxBuffer: 1 << 26 }));
  for (const f of ["shot.cr3", "small.cr3"]) {
    const b = file(f);
    const text = Buffer.from(b);
    assert.ok(text.indexOf(MODIFIED) < text.indexOf(ORIGINAL), `${f}: the ModifyDate stands first`);
    const r = pageRead("IMG_0001.CR3", b);
    assert.equal(r.tail, null, `${f}: the head alone is read`);
    assert.deepEqual(Dating.pickDate("IMG_0001.CR3", r.head, null, 0, r.size), { when: "2019-08-09 10:11:12", src: "camera" }, f);
    // The picture found lies where exiftool finds the thumbnail (or the preview), which it takes
    // with the padding to the end of its box; read whole, the file gives the full-size JPEG.
    const p = previewOf(f);
    const theirs = extracted(f === "shot.cr3" ? "ThumbnailImage" : "PreviewImage", f);
    assert.deepEqual(theirs.subarray(0, p.length), p, f);
    assert.ok(theirs.length - p.length < 4 && theirs.subarray(p.length).every((x) => x === 0), `${f}: padding only`);
    const whole = Dating.preview(b, null, b.length);
    assert.deepEqual(b.subarray(whole[0], whole[1]), extracted("JpgFromRaw", f), `${f} read whole`);
  }
});

// Every cut of the head gives no date, a stamp that the cut holds whole, or, once the EXIF IFD is
// held, the moment of the shot; and no picture or one that it holds whole. Random damage to the
// movie box and the thumbnail never throws.
test("cut and damaged CR3 files never throw; a cut one gives no date or a stamp it holds, no picture or one it holds", () => {
  const pictures = [file("red.jpg"), file("blue.jpg")];
  const isPicture = (b, p) => pictures.some((j) => Buffer.from(b.subarray(p[0], p[1])).equals(j));
  for (const f of ["shot.cr3", "small.cr3"]) {
    const b = file(f);
    const text = Buffer.from(b);
    const original = text.indexOf(ORIGINAL) + ORIGINAL.length;
    const modified = text.indexOf(MODIFIED) + MODIFIED.length;
    // The thumbnail's JPEG follows the 20 bytes of its box after its type.
    const thumbEnd = text.indexOf("THMB") + 20 + pictures[0].length;
    for (let n = 0; n < Math.min(b.length, PHOTO_HEAD + 4096); n += n < 4096 ? 1 : 997) {
      const r = pageRead(f, b.subarray(0, n));
      const got = Dating.pickDate(f, r.head, r.tail, 0, r.size);
      const want = n >= original ? "2019-08-09 10:11:12" : n >= modified ? "2024-02-02 02:02:02" : "";
      assert.equal(got.when, want, `${f} cut to ${n}`);
      const p = Dating.preview(r.head, r.tail, r.size);
      assert.equal(p === null, n < thumbEnd, `${f} cut to ${n}: ${p}`);
      if (p) assert.ok(p[1] <= n && isPicture(b, p), `${f} cut to ${n}: ${p}`);
    }
    let x = 7;
    const rand = (m) => ((x = (Math.imul(x, 1103515245) + 12345) >>> 0) >>> 8) % m;
    const head = Uint8Array.from(b.subarray(0, PHOTO_HEAD));
    for (let k = 0; k < 1000; k++) {
      const at = [0, 1, 2, 3].map(() => rand(thumbEnd));
      const was = at.map((i) => head[i]);
      for (const i of at) head[i] = rand(256);
      const w = Dating.pickDate(f, head, null, 0, b.length).when;
      assert.ok(w === "" || /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(w), `${f} damaged: ${w}`);
      const p = Dating.preview(head, null, b.length);
      assert.ok(p === null || (p[0] >= 0 && p[1] <= head.length && p[0] < p[1]), `${f} damaged: ${p}`);
      for (let j = at.length - 1; j >= 0; j--) head[at[j]] = was[j];
    }
  }
});

test("XMP dates: the earliest creation date of the packet, never a modification date", () => {
  const cases = [
    // file, when, what it shows
    ["xmp.jpg", "2013-09-23 14:02:11", "element, offset taken as the local time written; ModifyDate passed over"],
    ["xmp-attrs.jpg", "2013-09-22 12:00:00", "attributes; the day alone is the day before the timed dates"],
    ["xmp-minutes.tif", "2012-05-06 07:08:00", "no seconds, in TIFF tag 700"],
    ["xmp.png", "2011-04-05 06:07:08", "photoshop:DateCreated in an iTXt chunk"],
    ["xmp-modify.jpg", null, "ModifyDate and MetadataDate alone"],
    ["green.jpg", null, "no packet"],
  ];
  for (const [f, when, why] of cases) {
    assert.equal(Dating.xmpDate(file(f)), when, `${f}: ${why}`);
    assert.equal(Dating.exifDate(file(f)), null, `${f} has no EXIF stamp`);
    assert.deepEqual(pick(f).src, when ? "camera" : "none", f);
  }
  // An EXIF stamp of the last edit gives way to the earlier creation date of the packet.
  assert.equal(Dating.exifDate(file("exif-modify.jpg")), "2014-09-01 10:00:00");
  assert.deepEqual(pick("exif-modify.jpg"), { when: "2013-09-23 14:02:11", src: "camera" });
});

test("XMP dates: the forms of a value, and a packet cut short", () => {
  const packet = (body) =>
    `<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF>${body}</rdf:RDF></x:xmpmeta><?xpacket end='w'?>`;
  // A JPEG with one APP1 segment holding the text, then the start of its scan.
  const jpeg = (text) => {
    const body = Buffer.concat([Buffer.from("http://ns.adobe.com/xap/1.0/\0", "latin1"), Buffer.from(text, "latin1")]);
    const len = Buffer.alloc(2);
    len.writeUInt16BE(body.length + 2);
    return new Uint8Array(Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe1]), len, body, Buffer.from([0xff, 0xda, 0, 2])]));
  };
  const cases = [
    // body of the packet, when
    [`<rdf:Description xmp:CreateDate="2019-01-02T03:04:05.678+09:30"/>`, "2019-01-02 03:04:05"],
    [`<rdf:Description xmp:CreateDate='2019-01-02T03:04Z'/>`, "2019-01-02 03:04:00"],
    [`<rdf:Description><xmp:DateCreated> 2019-01-02T03:04:05-0700 </xmp:DateCreated></rdf:Description>`, "2019-01-02 03:04:05"],
    [`<rdf:Description exif:DateTimeOriginal="2019-01-02T03:04:05" xmp:CreateDate="2018-12-31T23:59:59"/>`, "2018-12-31 23:59:59"],
    [`<rdf:Description photoshop:DateCreated="2019-01-02" xmp:CreateDate="2019-01-02T18:00:00"/>`, "2019-01-02 18:00:00"],
    [`<rdf:Description photoshop:DateCreated="2019-01-01" xmp:CreateDate="2019-01-02T18:00:00"/>`, "2019-01-01 12:00:00"],
    [`<rdf:Description xmp:CreateDate="1984-12-31T10:00:00" xmp:DateCreated="2020-02-02T02:02:02"/>`, "2020-02-02 02:02:02"],
    [`<rdf:Description xmp:CreateDate="2019"/>`, null],
    [`<rdf:Description xmp:CreateDate="2019-01-02T3:04:05"/>`, null],
    [`<rdf:Description xmp:ModifyDate="2019-01-02T03:04:05" xmp:MetadataDate="2019-01-02T03:04:05"/>`, null],
    [`<rdf:Description xmpMM:CreateDate="2019-01-02T03:04:05"/>`, null],
  ];
  for (const [body, when] of cases) assert.equal(Dating.xmpDate(jpeg(packet(body))), when, body);
  // Cut anywhere, the packet gives nothing: its segment, or its end, is missing.
  const whole = jpeg(packet(`<rdf:Description xmp:CreateDate="2019-01-02T03:04:05"/>`));
  assert.equal(Dating.xmpDate(whole), "2019-01-02 03:04:05");
  for (let n = 0; n < whole.length - 4; n++) assert.equal(Dating.xmpDate(whole.subarray(0, n)), null, `cut to ${n}`);
  assert.equal(Dating.xmpDate(jpeg(packet(`<rdf:Description xmp:CreateDate="2019-01-02T03:04:05"/>`).replace("</rdf:RDF>", ""))), null);
  // Real packets cut in the middle.
  for (const f of ["xmp.jpg", "xmp-minutes.tif", "xmp.png"]) {
    const b = file(f);
    const from = Buffer.from(b).indexOf("<x:xmpmeta");
    for (const n of [from + 40, from + 300]) assert.equal(Dating.xmpDate(b.subarray(0, n)), null, `${f} cut to ${n}`);
  }
});
