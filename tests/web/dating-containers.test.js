// The recording dates that web/dating-containers.js reads from the headers of AVI, MTS (AVCHD),
// Matroska and ASF files, on headers laid out byte by byte here: the forms the writers use, and
// truncated and hostile ones, which give no date and never throw. The files that real tools write
// are in dating-media.test.js. Run under more than one TZ.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { load } = require("./rules");

const { Dating } = load();

const YEAR = new Date().getFullYear();

function localWhen(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

// Filler with no structure of any container in it.
function filler(n, seed = 7) {
  const b = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    b[i] = x >>> 24;
  }
  return b;
}

// Bytes from parts: text (one byte a character), numbers (byte counts of filler), arrays of
// byte values and Uint8Arrays.
function bytes(...parts) {
  const chunks = parts.map((p) =>
    typeof p === "string"
      ? Uint8Array.from(Buffer.from(p, "latin1"))
      : typeof p === "number"
        ? filler(p, p)
        : Uint8Array.from(p),
  );
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

function le32(v) {
  return [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, v >>> 24];
}

function le64(v) {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setBigUint64(0, BigInt.asUintN(64, BigInt(v)), true);
  return b;
}

// Every cut of a header shorter than need gives null; need bytes and more give the date.
function cuts(read, b, need, want, what) {
  for (let n = 0; n <= b.length; n++) {
    assert.equal(read(b.subarray(0, n)), n < need ? null : want, `${what}, cut to ${n} of ${b.length}`);
  }
}

// Random changes to a valid header (bytes set to 0, 0xff or anything, over lengths too) give a
// `when` text or null, and never throw.
function hostile(read, b, what) {
  let x = 99;
  const rnd = (n) => ((x = (Math.imul(x, 1103515245) + 12345) >>> 0) >>> 8) % n;
  for (let round = 0; round < 3000; round++) {
    const m = Uint8Array.from(b);
    for (let k = 1 + rnd(4); k > 0; k--) m[rnd(m.length)] = [0, 0xff, rnd(256)][rnd(3)];
    const got = read(m.subarray(0, m.length - rnd(3) * rnd(m.length)));
    assert.ok(got === null || /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(got), `${what}: ${got}`);
  }
}

// ---- AVI: RIFF chunks, a four-letter id, the little-endian length, the data, padded to even.

function chunk(id, data, size) {
  const d = bytes(data);
  return bytes(id, le32(size === undefined ? d.length : size), d, d.length & 1 ? [0] : []);
}
function list(type, ...chunks) {
  return chunk("LIST", bytes(type, ...chunks));
}
function avi(...chunks) {
  return chunk("RIFF", bytes("AVI ", ...chunks));
}
const avih = chunk("avih", new Uint8Array(56));
const strl = list("strl", chunk("strh", new Uint8Array(56)), chunk("strf", new Uint8Array(40)));
const idit = (text, size) => chunk("IDIT", text, size);
const hdrl = (...more) => list("hdrl", avih, strl, ...more);

test("aviDate: the IDIT chunk of the header, in each form cameras write", () => {
  const cases = [
    ["the C library's form", avi(hdrl(idit("Mon Mar 10 15:04:43 2003\n\0")), list("movi", 100)), "2003-03-10 15:04:43"],
    ["a day of one digit", avi(hdrl(idit("Sat Jan  4 23:59:58 1992\n\0"))), "1992-01-04 23:59:58"],
    ["month names in capitals", avi(hdrl(idit("WED DEC 31 08:00:00 2008"))), "2008-12-31 08:00:00"],
    ["slashes", avi(hdrl(idit("2009/10/27 12:14:34\0"))), "2009-10-27 12:14:34"],
    ["the EXIF form, odd length", avi(hdrl(idit("2011:02:03 04:05:06"))), "2011-02-03 04:05:06"],
    ["dashes and a T", avi(hdrl(idit("2012-11-30T21:22:23"))), "2012-11-30 21:22:23"],
    ["outside the header list", avi(hdrl(), idit("2009/10/27 12:14:34"), list("movi", 50)), "2009-10-27 12:14:34"],
    ["after a chunk of length 0", avi(hdrl(chunk("JUNK", []), idit("2009/10/27 12:14:34"))), "2009-10-27 12:14:34"],
    ["the first of two", avi(hdrl(idit("2009/10/27 12:14:34"), idit("2001/01/01 00:00:00"))), "2009-10-27 12:14:34"],
    ["the time as written", avi(hdrl(idit("2009/10/27 25:61:99"))), "2009-10-27 25:61:99"],
    ["inside the media list", avi(hdrl(), list("movi", idit("2009/10/27 12:14:34"))), null],
    ["1984", avi(hdrl(idit("Mon Dec 31 23:59:59 1984"))), null],
    ["two years ahead", avi(hdrl(idit(`${YEAR + 2}:01:01 00:00:00`))), null],
    ["the start of 1970", avi(hdrl(idit("Thu Jan  1 00:00:00 1970\n\0"))), null],
    ["no such month", avi(hdrl(idit("Mon Fbr 10 15:04:43 2003"))), null],
    ["month 13", avi(hdrl(idit("2009/13/27 12:14:34"))), null],
    ["no time", avi(hdrl(idit("2009/10/27"))), null],
    ["other text", avi(hdrl(idit("Kamera 2009"))), null],
    ["length 0", avi(hdrl(idit(""))), null],
    ["length past the end", avi(hdrl(idit("2009/10/27 12:14:34", 2000))), null],
    ["no IDIT", avi(hdrl(), list("movi", 200)), null],
    ["WAVE, not AVI", bytes("RIFF", le32(100), "WAVE", idit("2009/10/27 12:14:34")), null],
    ["not RIFF", bytes(4000), null],
    ["absent", undefined, null],
  ];
  for (const [what, b, want] of cases) assert.equal(Dating.aviDate(b), want, what);

  // The head of a longer file: the RIFF and movi lengths run past the bytes.
  const head = avi(hdrl(idit("2009/10/27 12:14:34")), chunk("LIST", bytes("movi", 300), 1e8));
  head.set(le32(2e9), 4);
  assert.equal(Dating.aviDate(head), "2009-10-27 12:14:34");
  // A RIFF length that ends before the chunk.
  const short = avi(hdrl(idit("2009/10/27 12:14:34")));
  short.set(le32(100), 4);
  assert.equal(Dating.aviDate(short), null);
});

test("aviDate on cut and damaged headers", () => {
  const b = avi(hdrl(idit("Mon Mar 10 15:04:43 2003\n\0")), list("movi", 100));
  const end = Buffer.from(b).indexOf("2003\n\0") + 6; // the end of the text
  cuts(Dating.aviDate, b, end, "2003-03-10 15:04:43", "AVI");
  hostile(Dating.aviDate, b, "AVI");
});

// ---- MTS: transport packets of 188 bytes, or 192 with a 4-byte prefix, carrying the H.264
// stream (packet identifier 0x1011) and, packet by packet between them, an audio stream (0x1100).

const UUID = [0x17, 0xee, 0x8c, 0x60, 0xf8, 0x4d, 0x11, 0xd9, 0x8c, 0xd6, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66];

// The H.264 escaping: after two zero bytes, a byte of 0 to 3 is preceded by a 3.
function escape(raw) {
  const out = [];
  let zeros = 0;
  for (const c of raw) {
    if (zeros >= 2 && c <= 3) {
      out.push(3);
      zeros = 0;
    }
    out.push(c);
    zeros = c === 0 ? zeros + 1 : 0;
  }
  return out;
}

// An SEI NAL unit of one unregistered user data payload: "MDPM", the count and the entries.
function sei(entries) {
  const payload = bytes(UUID, "MDPM", [entries.length], ...entries);
  return bytes([0, 0, 0, 1, 0x06, 0x05, payload.length], escape(payload), [0x80]);
}
// Tag 0x18: time zone byte, year in two BCD bytes, month; tag 0x19: day, hour, minute, second.
const bcd = (n) => Math.floor(n / 10) * 16 + (n % 10);
function dated(y, mo, d, h, mi, s) {
  return [
    [0x13, 0x21, 0x10, 0x05, 0x00],
    [0x18, 0x12, bcd(Math.floor(y / 100)), bcd(y % 100), bcd(mo)],
    [0x19, bcd(d), bcd(h), bcd(mi), bcd(s)],
  ];
}

// The stream es in packets, each video packet followed by an audio one. af: the index of a video
// packet that carries an adaptation field of 8 bytes, leaving 176 bytes of payload.
function ts(es, { step = 192, af = -1 } = {}) {
  const packets = [];
  let at = 0;
  for (let k = 0; at < es.length; k++) {
    const room = k === af ? 176 : 184;
    const piece = bytes(es.subarray(at, at + room), Math.max(0, room - (es.length - at)));
    at += room;
    const head = k === af ? [0x47, 0x50, 0x11, 0x30, 7, 0x10, 1, 2, 3, 4, 5, 6] : [0x47, 0x50, 0x11, 0x10];
    packets.push(bytes(step === 192 ? filler(4, k) : [], head, piece));
    packets.push(bytes(step === 192 ? filler(4, k + 50) : [], [0x47, 0x51, 0x00, 0x10], filler(184, k + 100)));
  }
  return bytes(...packets);
}

test("mtsDate: the MDPM user data of the H.264 stream, across packets", () => {
  const es = (entries, at = 150) => bytes([0, 0, 0, 1, 0x09, 0xf0], at, sei(entries), 600);
  const when = "2021-07-04 15:30:09";
  const d = dated(2021, 7, 4, 15, 30, 9);
  const cases = [
    ["192-byte packets, the block across two", ts(es(d)), when],
    ["188-byte packets", ts(es(d), { step: 188 }), when],
    ["a packet with an adaptation field", ts(es(d, 170), { af: 1 }), when],
    ["the block in a later packet", ts(es(d, 1500)), when],
    // 00 00 01 in the raw bytes goes into the stream as 00 00 03 01.
    ["escaped zeros", ts(es(dated(2020, 1, 2, 0, 0, 1))), "2020-01-02 00:00:01"],
    ["a block without the date, then one with it",
      ts(bytes(es([[0x13, 1, 2, 3, 4]]), sei(dated(2013, 12, 24, 18, 0, 0)))), "2013-12-24 18:00:00"],
    ["the time as written", ts(es(dated(2021, 7, 4, 25, 61, 99))), "2021-07-04 25:61:99"],
    ["tag 0x18 without 0x19", ts(es(dated(2021, 7, 4, 15, 30, 9).slice(0, 2))), null],
    ["not BCD", ts(es([[0x18, 0x12, 0x20, 0x21, 0x1a], [0x19, 0x04, 0x15, 0x30, 0x09]])), null],
    // A digit above 9 in a byte that, read as a number, would still give a plausible date or
    // time (0x1a as 20, 0xa0 as 100).
    ["not BCD in the year", ts(es([[0x18, 0x12, 0x20, 0x1a, 0x07], [0x19, 0x04, 0x15, 0x30, 0x09]])), null],
    ["not BCD in the day", ts(es([[0x18, 0x12, 0x20, 0x21, 0x07], [0x19, 0x1a, 0x15, 0x30, 0x09]])), null],
    ["not BCD in the seconds", ts(es([[0x18, 0x12, 0x20, 0x21, 0x07], [0x19, 0x04, 0x15, 0x30, 0x0f]])), null],
    ["a high digit above 9", ts(es([[0x18, 0x12, 0x20, 0x21, 0x07], [0x19, 0x04, 0x15, 0xa0, 0x09]])), null],
    ["1984", ts(es(dated(1984, 7, 4, 15, 30, 9))), null],
    ["month 0", ts(es(dated(2021, 0, 4, 15, 30, 9))), null],
    ["another identifier", ts(es(d).map((c) => (c === 0xee ? 0xef : c))), null],
    ["no packets", bytes(es(d)), null],
    ["an MP4 head", bytes(8, "ftypisom", 4000), null],
    ["absent", undefined, null],
  ];
  for (const [what, b, want] of cases) assert.equal(Dating.mtsDate(b), want, what);

  // The tail of a file starts anywhere in a packet.
  const stream = ts(bytes(2000, sei(d), 300));
  for (const from of [1, 100, 191, 1000]) assert.equal(Dating.mtsDate(stream.subarray(from)), when, `from ${from}`);
});

test("mtsDate on cut and damaged streams", () => {
  // The block ends in the fourth video packet, the seventh packet of the stream.
  const b = ts(bytes(3 * 184 + 100 - 80, sei(dated(2021, 7, 4, 15, 30, 9)), 500));
  const need = 7 * 192;
  for (let n = 0; n <= b.length; n += 4) {
    assert.equal(Dating.mtsDate(b.subarray(0, n)), n < need ? null : "2021-07-04 15:30:09", `cut to ${n}`);
  }
  hostile(Dating.mtsDate, b, "MTS");
});

// ---- Matroska: EBML elements, an identifier (its length marker kept) and a size in the
// variable-length form, written here in 8 bytes (0x01 and seven bytes), or as given.

function vid(id) {
  const b = [];
  for (let v = id; v > 0; v = Math.floor(v / 256)) b.unshift(v % 256);
  return b;
}
function el(id, body, size) {
  const d = bytes(body);
  const s = size || [0x01, 0, 0, 0, ...le32(d.length).reverse()];
  return bytes(vid(id), s, d);
}
const UNKNOWN = [0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff];
function i64(v) {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setBigInt64(0, BigInt(v));
  return b;
}
const EPOCH_2001 = Date.UTC(2001, 0, 1);
const nsSince2001 = (ms) => BigInt(ms - EPOCH_2001) * 1000000n;
const header = el(0x1a45dfa3, bytes(el(0x4282, "matroska"), el(0x4287, [4])));
const seekHead = el(0x114d9b74, el(0x4dbb, 20));
const info = (...children) => el(0x1549a966, bytes(el(0x2ad7b1, [0x0f, 0x42, 0x40]), ...children));
const dateUTC = (ns) => el(0x4461, i64(ns));
const tracks = el(0x1654ae6b, 60);
const cluster = el(0x1f43b675, 300);
const mkv = (...children) => bytes(header, el(0x18538067, bytes(...children)));

test("mkvDate: DateUTC of the segment information", () => {
  const shot = Date.UTC(2019, 7, 17, 13, 45, 21);
  const cases = [
    ["after the seek head", mkv(seekHead, el(0xec, 40), info(dateUTC(nsSince2001(shot))), tracks, cluster), localWhen(shot)],
    ["a segment of unknown size", bytes(header, el(0x18538067, bytes(info(dateUTC(nsSince2001(shot))), cluster), UNKNOWN)),
      localWhen(shot)],
    ["a void element of size 0 first", mkv(el(0xec, [], [0x80]), info(dateUTC(nsSince2001(shot)))), localWhen(shot)],
    // Half a second before a whole second: the second below it.
    ["before 2001", mkv(info(dateUTC(nsSince2001(Date.UTC(1999, 11, 31, 23, 59, 59)) + 500000000n))),
      localWhen(Date.UTC(1999, 11, 31, 23, 59, 59))],
    ["just before 2001", mkv(info(dateUTC(-1))), localWhen(Date.UTC(2000, 11, 31, 23, 59, 59))],
    ["zero, 2001 itself", mkv(info(dateUTC(0))), localWhen(EPOCH_2001)],
    ["the largest count", mkv(info(dateUTC(2n ** 63n - 1n))), null],
    ["the smallest count", mkv(info(dateUTC(-(2n ** 63n)))), null],
    ["two years ahead", mkv(info(dateUTC(nsSince2001(Date.UTC(YEAR + 2, 5, 1))))), null],
    ["a date of 4 bytes", mkv(info(el(0x4461, [0, 0, 0, 1]))), null],
    ["no DateUTC", mkv(info(), tracks), null],
    ["information of size 0", mkv(el(0x1549a966, []), info(dateUTC(nsSince2001(shot)))), null],
    ["information after a cluster", mkv(cluster, info(dateUTC(nsSince2001(shot)))), null],
    ["information past the end", bytes(header, el(0x18538067, el(0x1549a966, dateUTC(0), [0x10, 0, 0, 0x40]))), null],
    ["an element past the end before it", mkv(el(0xec, 10, [0x10, 0, 0, 0x40]), info(dateUTC(0))), null],
    ["no EBML header", el(0x18538067, info(dateUTC(nsSince2001(shot)))), null],
    ["a size without a length marker", bytes(header, vid(0x18538067), [0], info(dateUTC(0))), null],
    ["an ASF head", bytes([0x30, 0x26, 0xb2, 0x75], 200), null],
    ["absent", undefined, null],
  ];
  for (const [what, b, want] of cases) assert.equal(Dating.mkvDate(b), want, what);
});

test("mkvDate on cut and damaged headers", () => {
  const shot = Date.UTC(2019, 7, 17, 13, 45, 21);
  const before = bytes(header, [0x18, 0x53, 0x80, 0x67], UNKNOWN, seekHead);
  const b = bytes(before, info(dateUTC(nsSince2001(shot))), tracks);
  cuts(Dating.mkvDate, b, before.length + info(dateUTC(0)).length, localWhen(shot), "MKV");
  hostile(Dating.mkvDate, b, "MKV");
});

// ---- ASF: objects of a GUID and a 64-bit little-endian size; the header object also counts
// its objects (32 bits) and has two reserved bytes.

const ASF_HEADER = [0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c];
const ASF_FILE = [0xa1, 0xdc, 0xab, 0x8c, 0x47, 0xa9, 0xcf, 0x11, 0x8e, 0xe4, 0x00, 0xc0, 0x0c, 0x20, 0x53, 0x65];
const ASF_STREAM = [0x91, 0x07, 0xdc, 0xb7, 0xb7, 0xa9, 0xcf, 0x11, 0x8e, 0xe6, 0x00, 0xc0, 0x0c, 0x20, 0x53, 0x65];
const WIN_EPOCH = Date.UTC(1601, 0, 1);

function object(guid, body, size) {
  return bytes(guid, le64(size === undefined ? 24 + body.length : size), body);
}
// The file properties object: file id, file size, creation date (100 ns since 1601), packets,
// durations, preroll, flags, packet sizes and bit rate: 104 bytes in all.
function fileProps(units, size) {
  return object(ASF_FILE, bytes(16, le64(58325), le64(units), le64(10), le64(1e7), le64(1e7), le64(0), le32(2), 12), size);
}
const streamProps = object(ASF_STREAM, bytes(60));
function asf(objects, { size, count = 2 } = {}) {
  const body = bytes(...objects);
  return bytes(ASF_HEADER, le64(size === undefined ? 30 + body.length : size), le32(count), [1, 2], body, 300);
}
const units = (ms) => BigInt(ms - WIN_EPOCH) * 10000n;

test("asfDate: the creation date of the file properties object", () => {
  const shot = Date.UTC(2019, 7, 17, 13, 45, 21);
  const cases = [
    ["first", asf([fileProps(units(shot)), streamProps]), localWhen(shot)],
    ["after another object", asf([streamProps, fileProps(units(shot))]), localWhen(shot)],
    // A part of a second is dropped.
    ["to the second", asf([fileProps(units(shot) + 9999999n)]), localWhen(shot)],
    ["a header longer than the bytes", asf([fileProps(units(shot))], { size: 2 ** 40 }), localWhen(shot)],
    ["zero is none", asf([fileProps(0n)]), null],
    ["the largest count", asf([fileProps(2n ** 64n - 1n)]), null],
    ["1601 itself", asf([fileProps(1n)]), null],
    ["1984", asf([fileProps(units(Date.UTC(1984, 5, 1)))]), null],
    ["an object of size 0 before it", asf([object(ASF_STREAM, bytes(60), 0), fileProps(units(shot))]), null],
    ["an object past the end before it", asf([object(ASF_STREAM, bytes(60), 1e6), fileProps(units(shot))]), null],
    ["file properties past the end", asf([fileProps(units(shot), 1e6)]), null],
    ["file properties too short", asf([fileProps(units(shot), 56)]), null],
    ["outside the header object", asf([streamProps, fileProps(units(shot))], { size: 30 + 84 }), null],
    ["no file properties", asf([streamProps]), null],
    ["a Matroska head", bytes([0x1a, 0x45, 0xdf, 0xa3], 200), null],
    ["absent", undefined, null],
  ];
  for (const [what, b, want] of cases) assert.equal(Dating.asfDate(b), want, what);
});

test("asfDate on cut and damaged headers", () => {
  const shot = Date.UTC(2019, 7, 17, 13, 45, 21);
  const b = asf([streamProps, fileProps(units(shot))]);
  cuts(Dating.asfDate, b, 30 + streamProps.length + 104, localWhen(shot), "ASF");
  hostile(Dating.asfDate, b, "ASF");
});

test("pickDate: a container's own date comes after the movie header and before a stamp", () => {
  const shot = Date.UTC(2019, 7, 17, 13, 45, 21);
  const mvhd = bytes([0, 0, 0, 108], "mvhd", [0, 0, 0, 0], [0xe1, 0xb7, 0xb1, 0x00], 96); // 2024-01-01 UTC
  const mkvHead = mkv(info(dateUTC(nsSince2001(shot))), "2012:01:01 01:01:01", 100);
  const stream = ts(bytes(1000, sei(dated(2021, 7, 4, 15, 30, 9)), 300));
  const t = new Date(2010, 0, 1).getTime();
  const cases = [
    // name, head, tail, when, src
    ["a.mkv", mkvHead, null, localWhen(shot), "camera"],
    ["a.mkv", bytes(mkvHead, mvhd), null, localWhen(Date.UTC(2024, 0, 1)), "camera"],
    ["a.mkv", mkv(info(), "2012:01:01 01:01:01"), null, "2012-01-01 01:01:01", "camera"],
    ["00001.MTS", stream, null, "2021-07-04 15:30:09", "camera"],
    // The file's own bytes decide, whatever its name says.
    ["clip.avi", asf([fileProps(units(shot))]), null, localWhen(shot), "camera"],
    ["MVI_20140203.AVI", avi(hdrl(idit("1984/01/01 00:00:00"))), null, "2014-02-03 12:00:00", "name"],
    ["a.jpg", mkvHead, null, "2012-01-01 01:01:01", "camera"], // no container date for a photo
    ["a.txt", mkvHead, null, localWhen(t), "file"],
  ];
  for (const [name, head, tail, when, src] of cases) {
    assert.deepEqual(Dating.pickDate(name, head, tail, t), { when, src }, name);
  }
});
