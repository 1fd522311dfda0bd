// Dating's readers of the video containers that keep a recording date of
// their own: AVI, MTS and M2TS, Matroska and WebM, WMV and ASF. They add
// themselves to the global `Dating` (web/dating.js, which stands before this
// file in the page), where pickDate tries them after the movie header.
//
// Each reader below looks for its own container's signature at the start
// of the bytes and gives null at once for any other file, so all of them
// can be tried on every video. None reads past the end of the bytes: a
// structure that does not fit in them gives null.
(function (Dating) {
  "use strict";

  var momentWhen = Dating.momentWhen;
  var writtenWhen = Dating.writtenWhen;

  var bytesOf = Dating.bytes.of;
  var spells = Dating.bytes.spells;

  function u32le(b, i) {
    return Dating.bytes.u32(b, i, true);
  }

  // AVI (RIFF): the IDIT chunk of the header list, the moment of recording
  // as text in the camera's local time: "Mon Mar 10 15:04:43 2003" (the C
  // library's form), or year, month and day with "/", ":" or "-" between
  // them and the time after a blank.
  var AVI_MONTHS = "janfebmaraprmayjunjulaugsepoctnovdec";
  var IDIT_TEXT = /^[A-Za-z]{3} +([A-Za-z]{3}) +(\d{1,2}) +(\d{1,2}):(\d{2}):(\d{2}) +(\d{4})$/;
  var IDIT_NUMS = /^(\d{4})[:\/-](\d{1,2})[:\/-](\d{1,2})[ T]+(\d{1,2}):(\d{2}):(\d{2})$/;

  function aviDate(head) {
    if (!head) return null;
    var b = bytesOf(head);
    if (!spells(b, 0, "RIFF") || !spells(b, 8, "AVI ")) return null;
    var at = riffChunk(b, 12, Math.min(b.length, 8 + u32le(b, 4)), 0);
    if (at < 0) return null;
    var size = u32le(b, at + 4);
    // The text is some 20 bytes; a longer chunk is not a date.
    if (size > 64 || at + 8 + size > b.length) return null;
    var t = "";
    for (var k = at + 8; k < at + 8 + size; k++) t += String.fromCharCode(b[k]);
    t = t.replace(/[\0\s]+$/, "").replace(/^\s+/, "");
    var m = IDIT_TEXT.exec(t);
    if (m) {
      var mo = AVI_MONTHS.indexOf(m[1].toLowerCase());
      if (mo < 0 || mo % 3 !== 0) return null;
      return writtenWhen(+m[6], mo / 3 + 1, +m[2], +m[3], +m[4], +m[5]);
    }
    m = IDIT_NUMS.exec(t);
    return m ? writtenWhen(+m[1], +m[2], +m[3], +m[4], +m[5], +m[6]) : null;
  }

  // The offset of the first IDIT chunk header between from and end, looking
  // into the header lists (never into the media list "movi"), or -1.
  function riffChunk(b, from, end, depth) {
    var p = from;
    while (p + 8 <= end) {
      var size = u32le(b, p + 4);
      if (spells(b, p, "IDIT")) return p;
      if (spells(b, p, "LIST") && size >= 4 && depth < 3 && !spells(b, p + 8, "movi")) {
        var at = riffChunk(b, p + 12, Math.min(end, p + 8 + size), depth + 1);
        if (at >= 0) return at;
      }
      // Chunks are padded to an even length.
      p += 8 + size + (size & 1);
    }
    return -1;
  }

  // MTS and M2TS (AVCHD): camcorders put the recording date into the
  // H.264 stream, as "MDPM" unregistered user data (an SEI payload under the
  // identifier below): a count, then five-byte entries of a tag and four
  // bytes. Tag 0x18 holds a time zone byte, the year in two BCD bytes and
  // the month; tag 0x19 right after it the day, hour, minute and second, all
  // BCD, in the camera's local time. The stream is cut into transport
  // packets of 188 bytes (192 on AVCHD cards, with a 4-byte prefix), and a
  // block can run on from one packet into the next of its stream, so it is
  // read through a cursor that follows the packets of one identifier.
  var MDPM = [0x17, 0xee, 0x8c, 0x60, 0xf8, 0x4d, 0x11, 0xd9, 0x8c, 0xd6, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66, 0x4d, 0x44, 0x50, 0x4d];

  function mtsDate(bytes) {
    if (!bytes) return null;
    var b = bytesOf(bytes);
    var sync = tsSync(b);
    if (sync === null) return null;
    var at = sync.at;
    var step = sync.step;
    // The identifier's first byte is searched for in the raw bytes; where
    // the next byte is no continuation, only the last byte of a packet can
    // still begin a block.
    for (var i = b.indexOf(0x17, at); i >= 0; i = b.indexOf(0x17, i + 1)) {
      if (b[i + 1] !== 0xee && (i - at) % step !== 187) continue;
      var c = tsCursor(b, at, step, i);
      if (c === null) continue;
      var k = 0;
      while (k < 20 && c.at >= 0 && b[c.at] === MDPM[k]) {
        k++;
        tsNext(c);
      }
      if (k < 20) continue;
      var w = mdpmDate(c);
      if (w !== undefined) return w;
    }
    return null;
  }

  // Where the packets start and how long they are: three sync bytes 0x47 in
  // a row at the packet length, within the first packet's length.
  function tsSync(b) {
    for (var at = 0; at < 192; at++) {
      if (b[at] !== 0x47) continue;
      if (b[at + 188] === 0x47 && b[at + 376] === 0x47) return { at: at, step: 188 };
      if (b[at + 192] === 0x47 && b[at + 384] === 0x47) return { at: at, step: 192 };
    }
    return null;
  }

  // The start of the payload of the whole packet at p, or -1 when it has
  // none (no sync byte, no payload, or an adaptation field that fills it).
  function tsPayload(b, p) {
    if (p + 188 > b.length || b[p] !== 0x47 || !(b[p + 3] & 0x10)) return -1;
    var from = b[p + 3] & 0x20 ? p + 5 + b[p + 4] : p + 4;
    return from < p + 188 ? from : -1;
  }

  // A cursor on the payload byte at i: {at, end, pid, step}, or null when i
  // lies outside a payload.
  function tsCursor(b, at, step, i) {
    var p = at + Math.floor((i - at) / step) * step;
    var from = tsPayload(b, p);
    if (from < 0 || i < from || i >= p + 188) return null;
    return { b: b, at: i, end: p + 188, pid: ((b[p + 1] & 0x1f) << 8) | b[p + 2], step: step };
  }

  // Moves the cursor on by one byte of its stream, into the next packet of
  // the same identifier when its packet ends; at -1 when the bytes end.
  function tsNext(c) {
    if (++c.at < c.end) return;
    var b = c.b;
    for (var p = c.end - 188 + c.step; p + 188 <= b.length; p += c.step) {
      if ((((b[p + 1] & 0x1f) << 8) | b[p + 2]) !== c.pid) continue;
      var from = tsPayload(b, p);
      if (from < 0) continue;
      c.at = from;
      c.end = p + 188;
      return;
    }
    c.at = -1;
  }

  // The date of the MDPM block that the cursor stands in, just past its
  // identifier: a `when` text, or null when the date is implausible;
  // undefined when the block holds no date. The H.264 escaping is undone on
  // the way: after two zero bytes, a 3 is dropped.
  function mdpmDate(c) {
    var e = [];
    var zeros = 0;
    for (var max = -1; c.at >= 0 && e.length !== max; tsNext(c)) {
      var x = c.b[c.at];
      if (zeros >= 2 && x === 3) {
        zeros = 0;
        continue;
      }
      zeros = x === 0 ? zeros + 1 : 0;
      e.push(x);
      if (max < 0) max = 1 + 5 * x;
    }
    for (var t = 1; t + 9 < e.length; t += 5) {
      if (e[t] !== 0x18 || e[t + 5] !== 0x19) continue;
      var f = [e[t + 2], e[t + 3], e[t + 4], e[t + 6], e[t + 7], e[t + 8], e[t + 9]].map(bcd);
      if (f.indexOf(-1) >= 0) return null;
      return writtenWhen(f[0] * 100 + f[1], f[2], f[3], f[4], f[5], f[6]);
    }
    return undefined;
  }

  function bcd(x) {
    var hi = x >> 4;
    var lo = x & 15;
    return x === undefined || hi > 9 || lo > 9 ? -1 : hi * 10 + lo;
  }

  // Matroska and WebM: DateUTC (element 0x4461) of the segment information,
  // a signed count of nanoseconds since 2001-01-01 00:00 UTC. The elements
  // are walked from the EBML header through the segment's children up to
  // the first cluster: writers put the information before the media.
  var MKV_EPOCH = 978307200000; // 2001-01-01 UTC in milliseconds since 1970
  var EBML = 0x1a45dfa3;
  var SEGMENT = 0x18538067;
  var INFO = 0x1549a966;
  var CLUSTER = 0x1f43b675;
  var DATE_UTC = 0x4461;

  function mkvDate(head) {
    if (!head) return null;
    var b = bytesOf(head);
    var e = ebml(b, 0, b.length);
    if (e === null || e.id !== EBML || e.end === null) return null;
    var p = e.end;
    while ((e = ebml(b, p, b.length)) !== null && e.id !== SEGMENT) {
      if (e.end === null) return null;
      p = e.end;
    }
    if (e === null) return null;
    var end = e.end === null ? b.length : Math.min(e.end, b.length);
    for (p = e.data; (e = ebml(b, p, end)) !== null && e.id !== CLUSTER; p = e.end) {
      if (e.end === null || e.end > b.length) return null;
      if (e.id === INFO) return mkvInfoDate(b, e.data, e.end);
    }
    return null;
  }

  function mkvInfoDate(b, from, end) {
    for (var p = from, e; (e = ebml(b, p, end)) !== null && e.end !== null && e.end <= end; p = e.end) {
      if (e.id !== DATE_UTC) continue;
      if (e.end - e.data !== 8) return null;
      var ns = new DataView(b.buffer, b.byteOffset + e.data, 8).getBigInt64(0);
      var q = ns / BigInt(1000000);
      if (q * BigInt(1000000) > ns) q -= BigInt(1); // to the millisecond below, before 2001 too
      return momentWhen(Number(q) + MKV_EPOCH);
    }
    return null;
  }

  // The element whose header starts at p, when its identifier and size fit
  // before end: {id, data, end}, with end null for an unknown size.
  function ebml(b, p, end) {
    var idLen = vintLength(b[p]);
    if (idLen === 0 || idLen > 4 || p + idLen >= end) return null;
    var id = 0;
    for (var k = 0; k < idLen; k++) id = id * 256 + b[p + k];
    var q = p + idLen;
    var n = vintLength(b[q]);
    if (n === 0 || q + n > end) return null;
    var size = b[q] & (0xff >> n);
    var ones = size === 0xff >> n;
    for (k = 1; k < n; k++) {
      size = size * 256 + b[q + k];
      ones = ones && b[q + k] === 0xff;
    }
    return { id: id, data: q + n, end: ones ? null : q + n + size };
  }

  // The length of an EBML variable-length number from its first byte, 1 to
  // 8; 0 when it has no length marker.
  function vintLength(x) {
    if (!x) return 0;
    var n = 1;
    while (!(x & 0x80)) {
      x <<= 1;
      n++;
    }
    return n;
  }

  // WMV and ASF: the creation date of the file properties object in the
  // header object, a count of 100-nanosecond units since 1601-01-01 UTC;
  // zero means none. Objects are a GUID and a 64-bit size; the file
  // properties (104 bytes) hold a file GUID and the file size before it.
  // The header object counts its objects and has two reserved bytes before
  // the first.
  var ASF_HEADER = [0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c];
  var ASF_FILE = [0xa1, 0xdc, 0xab, 0x8c, 0x47, 0xa9, 0xcf, 0x11, 0x8e, 0xe4, 0x00, 0xc0, 0x0c, 0x20, 0x53, 0x65];
  var WIN_EPOCH = 11644473600000; // 1601-01-01 to 1970-01-01 UTC in milliseconds

  function asfDate(head) {
    if (!head) return null;
    var b = bytesOf(head);
    if (b.length < 30 || !guidAt(b, 0, ASF_HEADER)) return null;
    var end = Math.min(b.length, u64le(b, 16));
    for (var p = 30; p + 24 <= end; ) {
      var size = u64le(b, p + 16);
      if (size < 24) return null;
      if (guidAt(b, p, ASF_FILE)) {
        if (size < 104 || p + size > b.length) return null;
        var units = new DataView(b.buffer, b.byteOffset + p + 48, 8).getBigUint64(0, true);
        if (units === BigInt(0)) return null;
        return momentWhen(Number(units / BigInt(10000)) - WIN_EPOCH);
      }
      p += size;
    }
    return null;
  }

  function guidAt(b, p, g) {
    for (var k = 0; k < 16; k++) if (b[p + k] !== g[k]) return false;
    return true;
  }

  function u64le(b, i) {
    return u32le(b, i) + u32le(b, i + 4) * 4294967296;
  }

  Dating.aviDate = aviDate;
  Dating.mtsDate = mtsDate;
  Dating.mkvDate = mkvDate;
  Dating.asfDate = asfDate;
  // The transport stream last: the others are known by their first bytes,
  // while it is searched for.
  Dating.addContainerReader(aviDate);
  Dating.addContainerReader(mkvDate);
  Dating.addContainerReader(asfDate);
  Dating.addContainerReader(mtsDate);
})(Dating);
