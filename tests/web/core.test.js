// The organizer's rules (web/core.js), loaded as the page loads it: the file's
// text run as a script that defines the global `Core`. Run under more than one
// TZ; every local-time expectation is built in the zone the test runs in.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const root = process.env.KAVELIN_ROOT || path.resolve(__dirname, "..", "..");
const source = fs.readFileSync(path.join(root, "web", "core.js"), "utf8");
vm.runInThisContext(source, { filename: "web/core.js" });
const Core = globalThis.Core;

const YEAR = new Date().getFullYear();

function pad(n, w = 2) {
  return String(n).padStart(w, "0");
}

// The local `when` text of a moment, as the person's clock shows it.
function localWhen(ms) {
  const d = new Date(ms);
  return (
    `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
  );
}

// Filler that looks like compressed image data but holds no stamp or header.
function filler(n, seed = 7) {
  const b = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    b[i] = x >>> 24;
  }
  return b;
}

// Bytes from parts: text (one byte a character), numbers (byte counts of
// filler) and Uint8Arrays.
function bytes(...parts) {
  const chunks = parts.map((p) =>
    typeof p === "string" ? Uint8Array.from(Buffer.from(p, "latin1")) : typeof p === "number" ? filler(p, p) : p,
  );
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// A movie header box: size, "mvhd", version, flags, then the creation time
// (32 bits in version 0, 64 in version 1) and the rest of the box.
function mvhd(version, seconds, { hi = 0 } = {}) {
  const b = new Uint8Array(108);
  const v = new DataView(b.buffer);
  v.setUint32(0, 108);
  b.set([0x6d, 0x76, 0x68, 0x64], 4);
  b[8] = version;
  if (version === 1) {
    v.setUint32(12, hi);
    v.setUint32(16, seconds);
  } else {
    v.setUint32(12, seconds);
    v.setUint32(16, 0xdeadbeef); // modification time, never read as creation
  }
  return b;
}

const MAC = 2082844800;
const T2024 = 3786912000; // 2024-01-01 00:00:00 UTC in movie-header seconds

test("core.js loads as a page script that defines only the global Core", () => {
  const ctx = vm.createContext({});
  vm.runInContext(source, ctx);
  assert.deepEqual(Object.keys(ctx), ["Core"]);
  // The server pastes the text into a <script> element and fills double-underscore
  // placeholders in the page around it.
  assert.doesNotMatch(source, /<\/script/i);
  assert.doesNotMatch(source, /__[A-Z][A-Z0-9_]*__/);
});

test("the readable tables", () => {
  assert.deepEqual(Core.PHOTO, [
    "jpg", "jpeg", "png", "heic", "heif", "gif", "webp", "bmp", "tif", "tiff", "dng", "cr2", "nef", "arw",
  ]);
  assert.deepEqual(Core.VIDEO, ["mp4", "mov", "m4v", "3gp", "avi", "mkv", "wmv", "mts", "webm", "mpg", "mpeg"]);
  assert.deepEqual(Core.MONTHS, [
    "ינואר", "פברואר", "מרץ", "אפריל", "מאי", "יוני", "יולי", "אוגוסט", "ספטמבר", "אוקטובר", "נובמבר", "דצמבר",
  ]);
  assert.deepEqual(Object.entries(Core.MODES), [
    ["ym", "שנה \u2190 חודש"],
    ["y", "שנה"],
    ["ymd", "שנה \u2190 חודש \u2190 יום"],
  ]);
});

test("ext, kind and canShow", () => {
  const cases = [
    // name, ext, kind, canShow
    ["IMG_1.JPG", "jpg", "photo", true],
    ["clip.MTS", "mts", "video", false],
    ["raw.CR2", "cr2", "photo", false],
    ["a.b.WebP", "webp", "photo", true],
    ["movie.mpeg", "mpeg", "video", false],
    ["notes.txt", "txt", "", false],
    ["README", "", "", false],
    ["trailing.", "", "", false],
    ["dir.jpg/file", "", "", false],
    ["dir.jpg\\file", "", "", false],
    [".jpg", "jpg", "photo", true],
    ["", "", "", false],
    [undefined, "", "", false],
    [null, "", "", false],
  ];
  for (const [name, e, k, show] of cases) {
    assert.equal(Core.ext(name), e, `ext ${name}`);
    assert.equal(Core.kind(name), k, `kind ${name}`);
    assert.equal(Core.canShow(name), show, `canShow ${name}`);
  }
});

test("esc, pad, today and dShow", () => {
  assert.equal(Core.esc(`<a href="x" title='y'>&</a>`), "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
  assert.equal(Core.esc(undefined), "");
  assert.equal(Core.esc(null), "");
  assert.equal(Core.esc(0), "0");
  assert.equal(Core.esc("&amp;"), "&amp;amp;");
  assert.deepEqual([0, 7, 12, 123].map(Core.pad), ["00", "07", "12", "123"]);
  const before = new Date();
  const key = Core.today();
  const after = new Date();
  const keyOf = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  assert.ok(key === keyOf(before) || key === keyOf(after), key);
  assert.equal(Core.dShow("2024-03-07"), "7.3.2024");
  assert.equal(Core.dShow("2023-12-25"), "25.12.2023");
  assert.equal(Core.dShow(""), "");
});

test("exifDate: the earliest plausible stamp wins wherever it stands", () => {
  const cases = [
    ["later stamp earlier in time", bytes(300, "2021:06:01 10:00:00", 50, "2019:05:05 08:00:00", 300), "2019-05-05 08:00:00"],
    ["earlier stamp first", bytes(300, "2019:05:05 08:00:00", 50, "2021:06:01 10:00:00", 300), "2019-05-05 08:00:00"],
    ["same day, earlier time", bytes("2020:01:01 10:00:01", "2020:01:01 10:00:00"), "2020-01-01 10:00:00"],
    ["zero stamp passed over", bytes(20, "0000:00:00 00:00:00", 20, "2020:02:02 02:02:02"), "2020-02-02 02:02:02"],
    ["1984 passed over", bytes("1984:12:31 23:59:59", 9, "2022:03:04 05:06:07"), "2022-03-04 05:06:07"],
    ["two years ahead passed over", bytes(`${YEAR + 2}:01:01 00:00:00`, 9, "2022:03:04 05:06:07"), "2022-03-04 05:06:07"],
    ["first plausible year", bytes("1985:01:01 00:00:00"), "1985-01-01 00:00:00"],
    ["next year is plausible", bytes(`${YEAR + 1}:12:31 23:59:59`), `${YEAR + 1}-12-31 23:59:59`],
    ["time 25:61:99 accepted", bytes(40, "2023:05:14 25:61:99", 40), "2023-05-14 25:61:99"],
    ["31 February accepted", bytes("2023:02:31 08:00:00"), "2023-02-31 08:00:00"],
    ["month 13, day 32, day 00, month 00 passed over",
      bytes("2001:13:01 00:00:00", 3, "2001:01:32 00:00:00", 3, "2001:01:00 00:00:00", 3, "2001:00:01 00:00:00", 3, "2005:05:05 05:05:05"),
      "2005-05-05 05:05:05"],
    ["a digit in front does not hide a stamp", bytes("12023:05:14 10:00:00"), "2023-05-14 10:00:00"],
    ["letter among the digits", bytes("2023:05:14 1a:00:00", 5), null],
    ["dashes are not a camera stamp", bytes("2023-05-14 10:00:00", 5), null],
    ["T instead of the blank", bytes("2023:05:14T10:00:00", 5), null],
    ["stamp cut by the end", bytes(30, "2023:05:14 10:00:0"), null],
    ["only filler", bytes(4096), null],
    ["empty", new Uint8Array(0), null],
    ["absent", undefined, null],
    ["null", null, null],
  ];
  for (const [what, head, want] of cases) assert.equal(Core.exifDate(head), want, what);
});

test("exifDate finds a stamp at every place and view offset, up to the last byte of a 256 KiB head", () => {
  const stamp = "2017:08:09 10:11:12";
  for (let at = 0; at < 40; at++) {
    assert.equal(Core.exifDate(bytes(at, stamp)), "2017-08-09 10:11:12", `at ${at}, ending the input`);
    assert.equal(Core.exifDate(bytes(at, stamp, 3)), "2017-08-09 10:11:12", `at ${at}`);
  }
  for (let skip = 1; skip < 4; skip++) {
    for (let at = 0; at < 20; at++) {
      const view = bytes(skip, at, stamp, at % 3).subarray(skip);
      assert.equal(Core.exifDate(view), "2017-08-09 10:11:12", `view at offset ${skip}, stamp at ${at}`);
    }
  }
  const head = bytes(262144 - 19, stamp);
  head.set(Buffer.from("2018:01:01 00:00:00", "latin1"), 1000);
  assert.equal(Core.exifDate(head), "2017-08-09 10:11:12");
  // The page may hand over the ArrayBuffer that a File slice reads into.
  assert.equal(Core.exifDate(head.buffer), "2017-08-09 10:11:12");
});

test("exifDate does not read a stamp that begins inside the stamp it took", () => {
  // A valid stamp can start on the last digit or the last two digits of
  // another; the scan has moved past those by then. Anything short of a
  // plausible stamp moves it on by one byte only.
  const rows = [
    // [what, text, date]
    ["on the last digit", "2020:01:01 10:00:12019:05:05 08:00:00", "2020-01-01 10:00:12"],
    ["on the last two digits", "2020:01:01 10:00:1999:05:05 08:00:00", "2020-01-01 10:00:19"],
    ["inside a taken stamp that is not the earliest", "2015:01:01 00:00:00 2020:01:01 10:00:12012:05:05 08:00:00",
      "2015-01-01 00:00:00"],
    ["the stamp after a hidden one is read", "2020:01:01 10:00:12019:05:05 08:00:02018:03:03 03:03:03", "2018-03-03 03:03:03"],
    ["inside an implausible stamp", "1984:01:01 10:00:12019:05:05 08:00:00", "2019-05-05 08:00:00"],
    ["inside one with a letter", "2020:01:01 1a:00:12019:05:05 08:00:00", "2019-05-05 08:00:00"],
  ];
  for (const [what, text, want] of rows) {
    // Every place against the 32-bit words and the 16-byte blocks, in a view
    // at every offset, at the very end of the input and before more bytes.
    for (let skip = 0; skip < 4; skip++) {
      for (let at = 0; at < 36; at++) {
        for (const after of [0, 5]) {
          const view = bytes(skip, at, text, after).subarray(skip);
          assert.equal(Core.exifDate(view), want, `${what}: view at offset ${skip}, at ${at}, ${after} bytes after`);
        }
      }
    }
  }
});

test("exifDate agrees with a plain reading of the rule on stamp-dense bytes", () => {
  // The straightforward scan: every start, the text form, the plausible date,
  // and on past the whole of each stamp taken (unless moveOn is false, which
  // only counts the inputs where that matters).
  function plain(b, moveOn = true) {
    let best = null;
    let i = 0;
    while (i + 19 <= b.length) {
      const m = /^(\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2}):(\d{2})$/.exec(Buffer.from(b.subarray(i, i + 19)).toString("latin1"));
      const [y, mo, d] = m ? [+m[1], +m[2], +m[3]] : [0, 0, 0];
      if (y < 1985 || y > YEAR + 1 || mo < 1 || mo > 12 || d < 1 || d > 31) {
        i++;
        continue;
      }
      const w = `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}:${m[6]}`;
      if (best === null || w < best) best = w;
      i += moveOn ? 19 : 1;
    }
    return best;
  }
  const alphabet = Buffer.from("0123456789:  12:", "latin1");
  let x = 12345;
  const rnd = (n) => ((x = (Math.imul(x, 1103515245) + 12345) >>> 0) >>> 8) % n;
  let found = 0;
  let hidden = 0;
  for (let round = 0; round < 300; round++) {
    // A view at any byte offset into a larger buffer, as a File slice or a
    // Buffer from a pool can be.
    const skip = rnd(4);
    const b = new Uint8Array(skip + 19 + rnd(220)).subarray(skip);
    for (let i = 0; i < b.length; i++) b[i] = alphabet[rnd(alphabet.length)];
    const stamp = () => {
      const y = 1980 + rnd(YEAR + 4 - 1980);
      const t = `${y}:${pad(rnd(14))}:${pad(rnd(33))} ${pad(rnd(30))}:${pad(rnd(70))}:${pad(rnd(70))}`;
      return Buffer.from(t, "latin1");
    };
    for (let k = rnd(4); k > 0; k--) {
      let at = rnd(b.length - 18);
      b.set(stamp(), at);
      // Often a second stamp written over the last one or two digits of this one.
      at += 17 + rnd(2);
      if (rnd(3) && at + 19 <= b.length) b.set(stamp(), at);
    }
    const want = plain(b);
    if (want !== null) found++;
    if (want !== plain(b, false)) hidden++;
    assert.equal(Core.exifDate(b), want, Buffer.from(b).toString("latin1"));
  }
  assert.ok(found > 100, `only ${found} inputs held a stamp`);
  assert.ok(hidden > 10, `only ${hidden} inputs hid their earliest stamp inside a taken one`);
});

test("mvhdDate: version 0 and 1 headers, the first header alone, the box edges", () => {
  const local2024 = localWhen(Date.UTC(2024, 0, 1));
  const mid = MAC + Date.UTC(2021, 6, 4, 15, 30, 0) / 1000; // daylight saving time where there is any
  const near1985 = Date.UTC(1985, 0, 1, 3, 0, 0);
  const cases = [
    ["version 0", bytes(50, mvhd(0, T2024)), local2024],
    ["version 0 in summer", bytes(50, mvhd(0, mid)), localWhen(Date.UTC(2021, 6, 4, 15, 30, 0))],
    ["version 1 reads 64 bits", bytes(50, mvhd(1, T2024)), local2024],
    ["version 1 high word makes it implausible", bytes(50, mvhd(1, T2024, { hi: 1 })), null],
    ["version 1 huge", bytes(50, mvhd(1, 0xffffffff, { hi: 0xffffffff })), null],
    ["another version reads as 0", bytes(50, mvhd(2, T2024)), local2024],
    ["zero time", bytes(50, mvhd(0, 0)), null],
    ["1970 is implausible", bytes(50, mvhd(0, MAC)), null],
    ["first header zero, second valid", bytes(50, mvhd(0, 0), 50, mvhd(0, T2024)), null],
    ["first header implausible, second valid", bytes(50, mvhd(0, MAC), 50, mvhd(0, T2024)), null],
    ["first header valid, second other", bytes(50, mvhd(0, T2024), mvhd(0, mid)), local2024],
    // Plausibility is judged on the local date: 1985-01-01 03:00 UTC is still 1984 west of Greenwich.
    ["local year decides", bytes(50, mvhd(0, MAC + near1985 / 1000)),
      new Date(near1985).getFullYear() >= 1985 ? localWhen(near1985) : null],
    ["no header", bytes(5000), null],
    ["empty", new Uint8Array(0), null],
    ["absent", undefined, null],
    ["null", null, null],
  ];
  for (const [what, b, want] of cases) assert.equal(Core.mvhdDate(b), want, what);

  // The box type must stand at offset 4 or later, and not in the last 24 bytes.
  const box = mvhd(0, T2024).subarray(4, 4 + 25); // "mvhd" followed by 21 bytes
  assert.equal(Core.mvhdDate(bytes(box, 100)), null, "type at offset 0");
  assert.equal(Core.mvhdDate(bytes(4, box)), local2024, "type at offset 4 with 25 bytes from it");
  assert.equal(Core.mvhdDate(bytes(4, box.subarray(0, 24))), null, "type in the last 24 bytes");
});

test("nameDate", () => {
  const cases = [
    ["IMG_20230514_101010.jpg", "2023-05-14 12:00:00"],
    ["IMG-20230514-WA0001.jpg", "2023-05-14 12:00:00"],
    ["2023-05-14 party.jpg", "2023-05-14 12:00:00"],
    ["Screenshot_2023-05-14.png", "2023-05-14 12:00:00"],
    ["1999.12.31.jpg", "1999-12-31 12:00:00"],
    ["2023_0514.jpg", "2023-05-14 12:00:00"],
    ["IMG_20230231.jpg", "2023-02-31 12:00:00"],
    ["IMG_20230514101010.jpg", null], // date and time run together
    ["IMG_120230514.jpg", null],
    ["20231405.jpg", null],
    ["19840514.jpg", null],
    [`${YEAR + 2}0101.jpg`, null],
    [`${YEAR + 1}0101.jpg`, `${YEAR + 1}-01-01 12:00:00`],
    ["1984-05-14 and 2001-02-03.jpg", "2001-02-03 12:00:00"],
    // The search resumes after the character that closed the previous match.
    ["1984-05-14_2001-02-03.jpg", null],
    ["2023-05-1.jpg", null],
    ["IMG_1.jpg", null],
    ["", null],
    [undefined, null],
  ];
  for (const [name, want] of cases) assert.equal(Core.nameDate(name), want, String(name));
});

test("pickDate: sources in order for photos, videos and other files", () => {
  const exif = bytes(100, "2019:05:05 08:00:00", 100);
  const movie = bytes(100, mvhd(0, T2024), 100);
  const movieZeroThenGood = bytes(100, mvhd(0, 0), 100, mvhd(0, T2024), "2018:03:03 03:03:03", 100);
  const both = bytes(100, mvhd(0, T2024), "2019:05:05 08:00:00", 100);
  const none = bytes(1000);
  const t = new Date(2021, 6, 4, 12, 0, 0).getTime();
  const movieWhen = localWhen(Date.UTC(2024, 0, 1));
  const cases = [
    // name, head, tail, file time, when, src
    ["a.jpg", exif, null, t, "2019-05-05 08:00:00", "camera"],
    ["IMG_20230514_1.jpg", exif, null, t, "2019-05-05 08:00:00", "camera"],
    ["IMG_20230514_1.jpg", none, null, t, "2023-05-14 12:00:00", "name"],
    ["a.jpg", movie, null, t, "2021-07-04 12:00:00", "file"], // a movie header is no photo's date
    ["a.jpg", none, movie, 0, "", "none"],
    ["a.MOV", both, null, t, movieWhen, "camera"],
    ["a.mp4", none, movie, t, movieWhen, "camera"],
    ["a.mp4", bytes(100, mvhd(0, T2024 + 86400 * 40)), movie, t, localWhen(Date.UTC(2024, 1, 10)), "camera"],
    ["a.mp4", exif, movie, t, movieWhen, "camera"],
    ["a.mp4", exif, null, t, "2019-05-05 08:00:00", "camera"],
    ["a.mp4", movieZeroThenGood, null, t, "2018-03-03 03:03:03", "camera"],
    ["VID_20220809.mp4", movieZeroThenGood.subarray(0, 300), null, t, "2022-08-09 12:00:00", "name"],
    ["a.mp4", none, none, t, "2021-07-04 12:00:00", "file"],
    ["a.mkv", none, null, undefined, "", "none"],
    ["notes_20230514.txt", exif, movie, t, "2023-05-14 12:00:00", "name"],
    ["notes.txt", both, movie, t, "2021-07-04 12:00:00", "file"],
    // A HEIF photo's tail counts when its head holds no stamp; any other photo's never does.
    ["a.heic", none, exif, t, "2019-05-05 08:00:00", "camera"],
    ["a.HEIF", none, exif, t, "2019-05-05 08:00:00", "camera"],
    ["a.heic", bytes(50, "2021:06:01 10:00:00"), exif, t, "2021-06-01 10:00:00", "camera"],
    ["a.heic", none, movie, t, "2021-07-04 12:00:00", "file"],
    ["a.jpg", none, exif, t, "2021-07-04 12:00:00", "file"],
    ["a.png", none, exif, 0, "", "none"],
    ["README", none, null, 0, "", "none"],
    ["a.jpg", undefined, undefined, undefined, "", "none"],
  ];
  for (const [name, head, tail, mtime, when, src] of cases) {
    assert.deepEqual(Core.pickDate(name, head, tail, mtime), { when, src }, `${name} ${src}`);
  }
});

test("needsTail: videos and HEIF photos", () => {
  const cases = [
    ["a.mp4", true],
    ["clip.MTS", true],
    ["old.avi", true],
    ["IMG_1.HEIC", true],
    ["IMG_1.heif", true],
    ["IMG_1.jpg", false],
    ["raw.dng", false],
    ["heic", false],
    ["notes.txt", false],
    ["", false],
    [undefined, false],
  ];
  for (const [name, want] of cases) assert.equal(Core.needsTail(name), want, String(name));
});

test("pickDate: the file time, however early; a time that is not positive is none", () => {
  const dated = [
    new Date(1980, 0, 2, 3, 4, 5).getTime(),
    new Date(1970, 0, 1, 12, 0, 0).getTime(),
    new Date(2024, 2, 10, 3, 30, 0).getTime(), // the morning clocks go forward in America
    new Date(2024, 10, 3, 1, 30, 0).getTime(), // and back
    1,
  ];
  for (const t of dated) assert.deepEqual(Core.pickDate("a.jpg", null, null, t), { when: localWhen(t), src: "file" });
  assert.deepEqual(Core.pickDate("a.jpg", null, null, new Date(1980, 0, 2, 3, 4, 5).getTime()), {
    when: "1980-01-02 03:04:05",
    src: "file",
  });
  // Chromium's time for a file whose time is 0 is the start of the Windows epoch (1601).
  for (const t of [0, -11644473600000, -1, NaN, undefined, null, "x", 8.64e15 + 1]) {
    assert.deepEqual(Core.pickDate("a.jpg", null, null, t), { when: "", src: "none" }, String(t));
  }
});

test("folderOf for every mode and option", () => {
  const photo = { name: "IMG_1.jpg", kind: "photo", when: "2024-05-07 10:00:00" };
  const video = { name: "clip.mp4", kind: "video", when: "2023-12-25 23:59:59" };
  const undated = { name: "x.mp4", kind: "video", when: "" };
  const feb31 = { name: "IMG_20230231.jpg", kind: "photo", when: Core.nameDate("IMG_20230231.jpg") };
  const cases = [
    [photo, { mode: "y" }, ["2024"]],
    [photo, { mode: "ym" }, ["2024", "05 - מאי"]],
    [photo, { mode: "ymd" }, ["2024", "05 - מאי", "7.5.2024"]],
    [photo, { mode: "daily" }, ["2024", "05 - מאי"]],
    [photo, {}, ["2024", "05 - מאי"]],
    [photo, { mode: "ymd", videos: true }, ["2024", "05 - מאי", "7.5.2024"]],
    [video, { mode: "ym", videos: false }, ["2023", "12 - דצמבר"]],
    [video, { mode: "y", videos: true }, ["2023", "סרטונים"]],
    [video, { mode: "ym", videos: true }, ["2023", "12 - דצמבר", "סרטונים"]],
    [video, { mode: "ymd", videos: true }, ["2023", "12 - דצמבר", "25.12.2023", "סרטונים"]],
    [{ ...photo, when: "2020-01-31 00:00:00" }, { mode: "ymd" }, ["2020", "01 - ינואר", "31.1.2020"]],
    [feb31, { mode: "ymd" }, ["2023", "02 - פברואר", "31.2.2023"]],
  ];
  for (const mode of ["y", "ym", "ymd", "other"]) {
    for (const videos of [false, true]) cases.push([undated, { mode, videos }, ["בלי תאריך"]]);
  }
  for (const [item, opt, want] of cases) assert.deepEqual(Core.folderOf(item, opt), want, `${item.name} ${JSON.stringify(opt)}`);
});

test("outName", () => {
  const item = { name: "IMG_1.jpg", when: "2023-05-14 10:10:10" };
  const cases = [
    [item, { rename: false }, "IMG_1.jpg"],
    [item, {}, "IMG_1.jpg"],
    [item, { rename: true }, "20230514_101010 IMG_1.jpg"],
    [{ name: "IMG_1.jpg", when: "" }, { rename: true }, "IMG_1.jpg"],
    [{ name: "20200101_000000.jpg", when: "2023-05-14 10:10:10" }, { rename: true }, "20200101_000000.jpg"],
    [{ name: "20200101_000000 IMG_1.jpg", when: "2023-05-14 10:10:10" }, { rename: true }, "20200101_000000 IMG_1.jpg"],
    [{ name: "20200101_0000.jpg", when: "2023-05-14 10:10:10" }, { rename: true }, "20230514_101010 20200101_0000.jpg"],
    [{ name: "IMG_20200101_000000.jpg", when: "2020-01-01 00:00:00" }, { rename: true }, "20200101_000000 IMG_20200101_000000.jpg"],
    [{ name: "late.jpg", when: "2023-05-14 25:61:99" }, { rename: true }, "20230514_256199 late.jpg"],
  ];
  for (const [it, opt, want] of cases) assert.equal(Core.outName(it, opt), want, `${it.name} ${JSON.stringify(opt)}`);
});

test("size at every boundary, inside the isolate marks", () => {
  const cases = [
    [0, "1 KB"],
    [512, "1 KB"],
    [1535, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [104857599, "100.0 MB"],
    [104857600, "100 MB"],
    [1073741823, "1024 MB"],
    [1073741824, "1.0 GB"],
    [1610612736, "1.5 GB"],
    [5 * 1073741824 * 1024, "5120.0 GB"],
    ["2048", "2 KB"],
    ["abc", "1 KB"],
    [undefined, "1 KB"],
    [NaN, "1 KB"],
  ];
  for (const [n, text] of cases) assert.equal(Core.size(n), `\u2066${text}\u2069`, String(n));
});

test("dupGroups: marks and path length pick the kept copy", () => {
  const f = (path, extra = {}) => ({ name: path.split("/").pop(), path, size: 1000, hash: "a".repeat(32), ...extra });
  const a = f("WhatsApp Images/IMG-20230514-WA0001.jpg");
  const b = f("Trip/IMG_1 (2).jpg");
  const c = f("Trip/IMG_1.jpg");
  const groups = Core.dupGroups([a, b, c]);
  assert.equal(groups.length, 1);
  assert.deepEqual(groups[0].map((x) => x.path), [c.path, b.path, a.path]);
  assert.equal(groups[0][0], c, "the group holds the items themselves");

  // Each marked path loses to a longer unmarked one.
  const plain = "some/long/unmarked/folder/name/IMG_1.jpg";
  const marked = [
    "IMG_1 copy.jpg", "IMG_1 - Copy.jpg", "Copy of IMG_1.jpg", "עותק של IMG_1.jpg", "IMG_1 (1).jpg",
    "WhatsApp/IMG_1.jpg", "IMG-WA0042.jpg", "COPY/IMG_1.jpg",
  ];
  for (const m of marked) {
    const g = Core.dupGroups([f(m), f(plain)]);
    assert.deepEqual(g[0].map((x) => x.path), [plain, m], m);
  }
  // Without a path the name is scored.
  const byName = Core.dupGroups([f("", { name: "IMG_1 (3).jpg" }), f(plain)]);
  assert.deepEqual(byName[0].map((x) => x.path), [plain, ""]);

  // Unmarked: the shorter path first; equal scores keep the input order.
  assert.deepEqual(Core.dupGroups([f("aa/x.jpg"), f("a/x.jpg")])[0].map((x) => x.path), ["a/x.jpg", "aa/x.jpg"]);
  assert.deepEqual(Core.dupGroups([f("b/x.jpg"), f("a/x.jpg")])[0].map((x) => x.path), ["b/x.jpg", "a/x.jpg"]);
});

test("dupGroups: who takes part, and groups by wasted bytes with stable ties", () => {
  const MB = 1048576;
  const h = (c) => c.repeat(32);
  const it = (path, size, hash) => ({ name: path, path, size, hash });
  const items = [
    it("t1", 2 * MB, h("1")), // ties with t2's group, met first
    it("e1", 8 * MB, h("8")),
    it("f1", 5 * MB, h("5")),
    it("t2", 2 * MB, h("2")),
    it("u1", 7 * MB, ""), // unfingerprinted files take no part
    it("u2", 7 * MB, ""),
    it("s1", 3 * MB, h("3")),
    it("s2", 4 * MB, h("3")), // same hash, other size: not the same file
    it("e2", 8 * MB, h("8")),
    it("f2", 5 * MB, h("5")),
    it("t1b", 2 * MB, h("1")),
    it("f3", 5 * MB, h("5")),
    it("t2b", 2 * MB, h("2")),
    it("lone", 9 * MB, h("9")),
  ];
  const groups = Core.dupGroups(items);
  assert.deepEqual(
    groups.map((g) => g.map((x) => x.path)),
    [["f1", "f2", "f3"], ["e1", "e2"], ["t1", "t1b"], ["t2", "t2b"]],
  );
  assert.deepEqual(Core.dupGroups([]), []);
});

test("byYear", () => {
  const items = [{ when: "2023-01-01 00:00:00" }, { when: "2019-05-05 08:00:00" }, { when: "" }, { when: "2023-12-31 12:00:00" }];
  assert.deepEqual(Core.byYear(items), [["2019", 1], ["2023", 2], ["?", 1]]);
  assert.deepEqual(Core.byYear([]), []);
});

test("blank and normalize keep only valid settings", () => {
  const defaults = { settings: { mode: "ym", videos: false, dups: true, rename: false } };
  assert.deepEqual(Core.blank(), defaults);
  const one = Core.blank();
  one.settings.mode = "y";
  assert.deepEqual(Core.blank(), defaults, "each blank is fresh");

  const cases = [
    [null, defaults],
    [undefined, defaults],
    [5, defaults],
    ["settings", defaults],
    [[], defaults],
    [{}, defaults],
    [{ settings: null }, defaults],
    [{ settings: "ymd" }, defaults],
    [{ settings: { mode: "daily", videos: "yes", dups: false } }, { settings: { mode: "ym", videos: false, dups: false, rename: false } }],
    [
      { settings: { mode: "ymd", videos: true, dups: false, rename: true, extra: 1 }, other: 2, items: [1] },
      { settings: { mode: "ymd", videos: true, dups: false, rename: true } },
    ],
    [{ settings: { mode: "y", videos: 1, dups: 0, rename: "true" } }, { settings: { mode: "y", videos: false, dups: true, rename: false } }],
    [{ settings: { mode: "toString" } }, defaults],
    [{ settings: { mode: ["ymd"] } }, defaults],
  ];
  for (const [input, want] of cases) assert.deepEqual(Core.normalize(input), want, JSON.stringify(input));
  const stored = { settings: { mode: "y", videos: true, dups: true, rename: true } };
  assert.notEqual(Core.normalize(stored).settings, stored.settings, "a new object, not the input");
});

test("the print-page hooks give an empty page", () => {
  for (const arg of [undefined, null, {}, { title: "x" }]) {
    assert.deepEqual(Core.kitParts(arg, ["p"]), { title: "", css: "", body: "" });
  }
  const v = { a: [1] };
  assert.equal(Core.unpack(v), v);
  assert.equal(Core.unpack("x"), "x");
});
