// The dating rules (web/dating.js, web/dating-containers.js) on files written
// by exiftool and ffmpeg (tests/fixtures/make-media.sh), read the way the
// organizer page reads them: a head of 256 KiB for a photo and 1 MiB for a
// video, and for a video or a HEIF photo longer than its head a tail (up to
// 2 MiB of a video, 256 KiB of a photo) that never overlaps the head.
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
const VIDEO_HEAD = 1048576;
const VIDEO_TAIL = 2097152;
const PHOTO_TAIL = 262144;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kavelin-media-"));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
execFileSync("bash", [path.join(root, "tests", "fixtures", "make-media.sh"), dir], { stdio: ["ignore", "ignore", "inherit"] });

function slice(fd, start, end) {
  const b = Buffer.alloc(end - start);
  let got = 0;
  while (got < b.length) {
    const n = fs.readSync(fd, b, got, b.length - got, start + got);
    if (n === 0) break;
    got += n;
  }
  return new Uint8Array(b.buffer, b.byteOffset, got);
}

// Head, tail and file time as the page takes them from a chosen file.
function readLikePage(file) {
  const full = path.join(dir, file);
  const st = fs.statSync(full);
  const video = Core.kind(file) === "video";
  const headLen = Math.min(st.size, video ? VIDEO_HEAD : PHOTO_HEAD);
  const tailLen = video ? VIDEO_TAIL : PHOTO_TAIL;
  const fd = fs.openSync(full, "r");
  try {
    const head = slice(fd, 0, headLen);
    const tail = Dating.needsTail(file) && st.size > headLen ? slice(fd, Math.max(headLen, st.size - tailLen), st.size) : null;
    return { head, tail, mtime: st.mtimeMs, size: st.size };
  } finally {
    fs.closeSync(fd);
  }
}

function localWhen(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

test("exifDate on JPEGs written by exiftool", () => {
  const cases = [
    ["order.jpg", "2019-05-05 08:00:00"], // DateTimeOriginal behind a later ModifyDate
    ["modify-first.jpg", "2018-01-01 09:00:00"],
    ["zero.jpg", "2020-02-02 02:02:02"],
    ["implausible.jpg", "2022-03-04 05:06:07"],
    ["late-hour.jpg", "2023-05-14 25:61:99"],
    ["plain.jpg", null],
  ];
  for (const [file, want] of cases) assert.equal(Dating.exifDate(readLikePage(file).head), want, file);
});

test("mvhdDate on MP4 and MOV files muxed by ffmpeg", () => {
  const shot = localWhen(Date.UTC(2021, 6, 4, 15, 30, 0));
  const end = readLikePage("moov-end.mp4");
  assert.ok(end.size > VIDEO_HEAD, "the movie header lies beyond the head");
  assert.equal(Dating.mvhdDate(end.head), null);
  assert.equal(Dating.mvhdDate(end.tail), shot);
  const start = readLikePage("moov-start.mov");
  assert.equal(start.tail, null, "a short video is read from its head alone");
  assert.equal(Dating.mvhdDate(start.head), shot);
  assert.equal(Dating.mvhdDate(readLikePage("no-time.mp4").head), null);
});

test("HEIF photos: a stamp in the tail dates the photo only when its head has none", () => {
  const tail = readLikePage("heif-tail.heic");
  assert.ok(tail.size > PHOTO_HEAD + 10240, "the image data fills the head");
  assert.equal(tail.tail.length, tail.size - PHOTO_HEAD, "the tail starts where the head ends");
  assert.equal(Dating.exifDate(tail.head), null, "no stamp in the head");
  const last = fs.readFileSync(path.join(dir, "heif-tail.heic")).lastIndexOf("2017:04:05 06:07:08");
  assert.ok(last >= tail.size - 10240, "the stamp stands in the last 10 KB");
  const both = readLikePage("heif-both.heic");
  assert.equal(Dating.exifDate(both.tail), "2017-04-05 06:07:08", "an earlier stamp stands in the tail");
  assert.equal(Dating.exifDate(both.head), "2022-09-10 11:12:13");
  // Read as a JPEG, the same bytes give a head alone.
  assert.equal(readLikePage("heif-tail.jpg").tail, null);
});

// The tests write the IDIT chunk that ffmpeg leaves out into its AVI file, over the JUNK chunk at
// the end of the header list (as a camera has it there): "IDIT", the text's length and the text
// (padded to an even length), then a JUNK chunk over the rest of the old one.
function withIdit(text) {
  const b = Buffer.from(fs.readFileSync(path.join(dir, "plain.avi")));
  assert.equal(b.toString("latin1", 12, 16) + b.toString("latin1", 20, 24), "LISThdrl");
  const hdrlEnd = 20 + b.readUInt32LE(16);
  let junk = -1;
  for (let p = 24; p + 8 <= hdrlEnd; p += 8 + b.readUInt32LE(p + 4)) if (b.toString("latin1", p, p + 4) === "JUNK") junk = p;
  const room = b.readUInt32LE(junk + 4);
  const t = Buffer.from(text, "latin1");
  const chunk = 8 + t.length + (t.length & 1);
  b.write("IDIT", junk, "latin1");
  b.writeUInt32LE(t.length, junk + 4);
  b.fill(0, junk + 8, junk + chunk);
  t.copy(b, junk + 8);
  b.write("JUNK", junk + chunk, "latin1");
  b.writeUInt32LE(room - chunk, junk + chunk + 4);
  return b;
}

const IDIT = [
  // the text, the file it goes into, when
  ["Mon Mar 10 15:04:43 2003\n\0", "idit-ctime.avi", "2003-03-10 15:04:43"],
  ["Tue Oct  6 09:05:07 2009\n\0", "idit-day.avi", "2009-10-06 09:05:07"],
  ["2009/10/27 12:14:34\0", "idit-slash.avi", "2009-10-27 12:14:34"],
  ["2011:02:03 04:05:06", "idit-exif.avi", "2011-02-03 04:05:06"],
];

test("recording dates in the headers of AVI, MTS, MKV, WebM and WMV files", () => {
  for (const [text, file] of IDIT) fs.writeFileSync(path.join(dir, file), withIdit(text));
  // exiftool reads the chunk written here as the file's DateTimeOriginal (the form with slashes
  // only to the minute).
  const ex = execFileSync("exiftool", ["-T", "-d", "%Y-%m-%d %H:%M", "-DateTimeOriginal", ...IDIT.map((c) => c[1])], {
    cwd: dir,
    encoding: "utf8",
  });
  assert.deepEqual(
    ex.trim().split("\n"),
    IDIT.map((c) => c[2].slice(0, 16)),
  );

  const utc = localWhen(Date.UTC(2019, 7, 17, 13, 45, 21));
  const readers = ["aviDate", "mtsDate", "mkvDate", "asfDate"];
  const cases = [
    // file, the reader that knows it, when
    ...IDIT.map(([, file, when]) => [file, "aviDate", when]),
    ["plain.avi", "aviDate", null],
    ["clip.mts", "mtsDate", "2019-08-17 13:45:21"], // the camera's local time, as written
    ["clip.mkv", "mkvDate", utc],
    ["clip.webm", "mkvDate", utc],
    ["no-time.mkv", "mkvDate", null],
    ["clip.wmv", "asfDate", utc],
    ["no-time.wmv", "asfDate", null],
    ["moov-start.mov", null, null],
  ];
  for (const [file, own, when] of cases) {
    const { head } = readLikePage(file);
    for (const r of readers) assert.equal(Dating[r](head), r === own ? when : null, `${r} on ${file}`);
  }
});

test("pickDate on the real files, under the names people give them", () => {
  const shot = localWhen(Date.UTC(2021, 6, 4, 15, 30, 0));
  const shot2019 = localWhen(Date.UTC(2019, 7, 17, 13, 45, 21));
  const old = new Date(1983, 6, 1, 9, 15, 0);
  for (const f of fs.readdirSync(dir)) fs.utimesSync(path.join(dir, f), old, old);
  const cases = [
    // file, the name it is picked under, when, src
    ["order.jpg", "IMG_20230514_101010.jpg", "2019-05-05 08:00:00", "camera"],
    ["late-hour.jpg", "late-hour.jpg", "2023-05-14 25:61:99", "camera"],
    ["plain.jpg", "IMG-20230514-WA0001.jpg", "2023-05-14 12:00:00", "name"],
    ["plain.jpg", "plain.jpg", "1983-07-01 09:15:00", "file"],
    ["moov-end.mp4", "VID_20200101.mp4", shot, "camera"],
    ["moov-start.mov", "moov-start.mov", shot, "camera"],
    ["no-time.mp4", "2022-08-09 party.mp4", "2022-08-09 12:00:00", "name"],
    ["no-time.mp4", "no-time.mp4", "1983-07-01 09:15:00", "file"],
    ["heif-tail.heic", "heif-tail.heic", "2017-04-05 06:07:08", "camera"],
    ["heif-tail.heic", "IMG_0001.HEIF", "2017-04-05 06:07:08", "camera"],
    ["heif-tail.jpg", "heif-tail.jpg", "1983-07-01 09:15:00", "file"],
    ["heif-both.heic", "heif-both.heic", "2022-09-10 11:12:13", "camera"],
    ["idit-ctime.avi", "MVI_0001.AVI", "2003-03-10 15:04:43", "camera"],
    ["plain.avi", "plain.avi", "1983-07-01 09:15:00", "file"],
    ["clip.mts", "00001.MTS", "2019-08-17 13:45:21", "camera"],
    ["clip.mkv", "VID_20200101.mkv", shot2019, "camera"],
    ["clip.webm", "clip.webm", shot2019, "camera"],
    ["no-time.mkv", "no-time.mkv", "1983-07-01 09:15:00", "file"],
    ["clip.wmv", "clip.wmv", shot2019, "camera"],
    ["no-time.wmv", "2010-05-06.wmv", "2010-05-06 12:00:00", "name"],
    // A JPEG's stamp counts for a file of no known kind only through its name.
    ["order.jpg", "order.bin", "1983-07-01 09:15:00", "file"],
  ];
  for (const [file, name, when, src] of cases) {
    const r = readLikePage(file);
    assert.deepEqual(Dating.pickDate(name, r.head, r.tail, r.mtime), { when, src }, `${file} as ${name}`);
  }
});
