// When each file was taken (web/dating.js and the readers that add themselves to it), loaded as the
// page loads them: each file's text run as a script, all adding to the one global `Dating`, before
// Core. Run under more than one TZ; every local-time expectation is built in the zone the test
// runs in. The files that real tools write are in dating-media.test.js, the container readers on
// headers laid out byte by byte in dating-containers.test.js.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { read, load } = require("./rules");

const sources = ["dating.js", "dating-containers.js", "dating-raw.js", "dating-xmp.js"].map((name) => [name, read(name)]);
const { Dating } = load();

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

test("the dating scripts load as page scripts that define only the global Dating", () => {
  // Without Core: Dating asks it for the kind of a file only while dating one.
  const ctx = vm.createContext({});
  for (const [name, text] of sources) {
    vm.runInContext(text, ctx);
    assert.deepEqual(Object.keys(ctx), ["Dating"], name);
    // The server pastes the text into a <script> element and fills double-underscore
    // placeholders in the page around it.
    assert.doesNotMatch(text, /<\/script/i, name);
    assert.doesNotMatch(text, /__[A-Z][A-Z0-9_]*__/, name);
  }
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
  for (const [what, head, want] of cases) assert.equal(Dating.exifDate(head), want, what);
});

test("exifDate finds a stamp at every place and view offset, up to the last byte of a 256 KiB head", () => {
  const stamp = "2017:08:09 10:11:12";
  for (let at = 0; at < 40; at++) {
    assert.equal(Dating.exifDate(bytes(at, stamp)), "2017-08-09 10:11:12", `at ${at}, ending the input`);
    assert.equal(Dating.exifDate(bytes(at, stamp, 3)), "2017-08-09 10:11:12", `at ${at}`);
  }
  for (let skip = 1; skip < 4; skip++) {
    for (let at = 0; at < 20; at++) {
      const view = bytes(skip, at, stamp, at % 3).subarray(skip);
      assert.equal(Dating.exifDate(view), "2017-08-09 10:11:12", `view at offset ${skip}, stamp at ${at}`);
    }
  }
  const head = bytes(262144 - 19, stamp);
  head.set(Buffer.from("2018:01:01 00:00:00", "latin1"), 1000);
  assert.equal(Dating.exifDate(head), "2017-08-09 10:11:12");
  // The page may hand over the ArrayBuffer that a File slice reads into.
  assert.equal(Dating.exifDate(head.buffer), "2017-08-09 10:11:12");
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
          assert.equal(Dating.exifDate(view), want, `${what}: view at offset ${skip}, at ${at}, ${after} bytes after`);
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
    assert.equal(Dating.exifDate(b), want, Buffer.from(b).toString("latin1"));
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
  for (const [what, b, want] of cases) assert.equal(Dating.mvhdDate(b), want, what);

  // The box type must stand at offset 4 or later, and not in the last 24 bytes.
  const box = mvhd(0, T2024).subarray(4, 4 + 25); // "mvhd" followed by 21 bytes
  assert.equal(Dating.mvhdDate(bytes(box, 100)), null, "type at offset 0");
  assert.equal(Dating.mvhdDate(bytes(4, box)), local2024, "type at offset 4 with 25 bytes from it");
  assert.equal(Dating.mvhdDate(bytes(4, box.subarray(0, 24))), null, "type in the last 24 bytes");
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
  for (const [name, want] of cases) assert.equal(Dating.nameDate(name), want, String(name));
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
    assert.deepEqual(Dating.pickDate(name, head, tail, mtime), { when, src }, `${name} ${src}`);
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
  for (const [name, want] of cases) assert.equal(Dating.needsTail(name), want, String(name));
});

test("pickDate: the file time, however early; a time that is not positive is none", () => {
  const dated = [
    new Date(1980, 0, 2, 3, 4, 5).getTime(),
    new Date(1970, 0, 1, 12, 0, 0).getTime(),
    new Date(2024, 2, 10, 3, 30, 0).getTime(), // the morning clocks go forward in America
    new Date(2024, 10, 3, 1, 30, 0).getTime(), // and back
    1,
  ];
  for (const t of dated) assert.deepEqual(Dating.pickDate("a.jpg", null, null, t), { when: localWhen(t), src: "file" });
  assert.deepEqual(Dating.pickDate("a.jpg", null, null, new Date(1980, 0, 2, 3, 4, 5).getTime()), {
    when: "1980-01-02 03:04:05",
    src: "file",
  });
  // Chromium's time for a file whose time is 0 is the start of the Windows epoch (1601).
  for (const t of [0, -11644473600000, -1, NaN, undefined, null, "x", 8.64e15 + 1]) {
    assert.deepEqual(Dating.pickDate("a.jpg", null, null, t), { when: "", src: "none" }, String(t));
  }
});
