// Core: the organizer's rule book. Which files are photos or videos, when each
// was taken, where its copy goes and under what name, how sizes read, which
// files are identical and which copy to keep, and the defaults of the stored
// settings.
//
// Every operation is a function of its arguments, the clock and the local time
// zone only: no page element, no storage, no server call. The server pastes
// this file into a <script> element of the organizer page and the print page,
// and the tests run it in node, so it stays a plain script that defines the
// one global `Core`.
var Core = (function () {
  "use strict";

  var PHOTO = ["jpg", "jpeg", "png", "heic", "heif", "gif", "webp", "bmp", "tif", "tiff", "dng", "cr2", "nef", "arw"];
  var VIDEO = ["mp4", "mov", "m4v", "3gp", "avi", "mkv", "wmv", "mts", "webm", "mpg", "mpeg"];
  // What the browser draws by itself as a thumbnail.
  var SHOW = ["jpg", "jpeg", "png", "gif", "webp", "bmp"];
  var MONTHS = ["ינואר", "פברואר", "מרץ", "אפריל", "מאי", "יוני", "יולי", "אוגוסט", "ספטמבר", "אוקטובר", "נובמבר", "דצמבר"];
  // The arrow points left: in the right-to-left page that is the reading order.
  var MODES = { ym: "שנה ← חודש", y: "שנה", ymd: "שנה ← חודש ← יום" };

  var NO_DATE = "בלי תאריך";
  var VIDEOS_FOLDER = "סרטונים";

  // A camera whose clock was reset writes dates such as 1980:01:01, and a
  // byte run that merely looks like a stamp can carry any year; neither may
  // file a photo.
  var FIRST_YEAR = 1985;
  var LAST_YEAR = new Date().getFullYear() + 1;

  // Seconds from the movie-header epoch (1904-01-01 UTC) to 1970-01-01 UTC.
  var MAC_EPOCH = 2082844800;

  var hasOwn = Object.prototype.hasOwnProperty;

  function okDate(y, m, d) {
    return y >= FIRST_YEAR && y <= LAST_YEAR && m >= 1 && m <= 12 && d >= 1 && d <= 31;
  }

  function esc(v) {
    if (v === undefined || v === null) return "";
    return String(v)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      .replace(/'/g, "&#39;");
  }

  function pad(n) {
    var s = String(n);
    return s.length < 2 ? "0" + s : s;
  }

  function pad4(n) {
    var s = String(n);
    while (s.length < 4) s = "0" + s;
    return s;
  }

  function dateKey(d) {
    return pad4(d.getFullYear()) + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate());
  }

  function whenOf(d) {
    return dateKey(d) + " " + pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds());
  }

  function today() {
    return dateKey(new Date());
  }

  function dShow(key) {
    if (!key) return "";
    var s = String(key);
    return +s.slice(8, 10) + "." + +s.slice(5, 7) + "." + s.slice(0, 4);
  }

  function ext(name) {
    var s = name === undefined || name === null ? "" : String(name);
    var dot = s.lastIndexOf(".");
    if (dot < 0) return "";
    var run = s.slice(dot + 1);
    if (run === "" || run.indexOf("/") >= 0 || run.indexOf("\\") >= 0) return "";
    return run.toLowerCase();
  }

  function kind(name) {
    var e = ext(name);
    if (e === "") return "";
    if (PHOTO.indexOf(e) >= 0) return "photo";
    if (VIDEO.indexOf(e) >= 0) return "video";
    return "";
  }

  function canShow(name) {
    var e = ext(name);
    return e !== "" && SHOW.indexOf(e) >= 0;
  }

  // Reads the two digits at i and i+1 as a number, or -1 when either is not a digit.
  function two(b, i) {
    var a = b[i] - 48;
    var c = b[i + 1] - 48;
    if (a < 0 || a > 9 || c < 0 || c > 9) return -1;
    return a * 10 + c;
  }

  // The digits of a stamp at i whose separators are in place: its `when`
  // text when they are all digits and the date is plausible, else null.
  function stampAt(b, i) {
    var y1 = two(b, i);
    var y2 = two(b, i + 2);
    var mo = two(b, i + 5);
    var d = two(b, i + 8);
    var h = two(b, i + 11);
    var mi = two(b, i + 14);
    var s = two(b, i + 17);
    if (y1 < 0 || y2 < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return null;
    var y = y1 * 100 + y2;
    if (!okDate(y, mo, d)) return null;
    // The time of day is taken as written: the date alone decides the folder.
    return y + "-" + pad(mo) + "-" + pad(d) + " " + pad(h) + ":" + pad(mi) + ":" + pad(s);
  }

  // The EXIF stamps (DateTimeOriginal, CreateDate, ModifyDate, and those of
  // embedded previews) sit in the first kilobytes, in an order that differs
  // between makers; an edited photo's ModifyDate is later than the shot, so the
  // earliest plausible one is the moment of the shot.
  //
  // The scan goes from the start on and moves past the whole of each stamp it
  // takes (anything short of a plausible stamp moves it on by one byte). A
  // valid stamp can begin on the last digit or the last two digits of another
  // ("...10:00:12019:05:05 08:00:00"); when that other one was taken, the
  // stamp inside it is not read.
  //
  // This runs over a quarter of a megabyte of every photo, so it looks at few
  // bytes. The separators of a stamp at i stand at i+4, i+7, i+10, i+13 and
  // i+16; wherever i lies, one of them falls in the first four bytes of a
  // 16-byte block. So the scan reads one 32-bit word in four, tests it for a
  // colon or a blank byte at once, and only then looks at single bytes and
  // the stamp starts they can belong to, separators before digits. That meets
  // stamps out of their order (and some twice), so it gathers the valid ones
  // and takes them in the order they stand at the end.
  function exifDate(head) {
    if (!head) return null;
    var b = head instanceof Uint8Array ? head : new Uint8Array(head);
    var n = b.length;
    if (n < 19) return null;
    var found = [];
    // Bytes before the first word boundary, and after the last block, are
    // looked at one by one.
    var lead = (4 - (b.byteOffset & 3)) & 3;
    var s;
    for (s = 0; s < lead; s++) stampsAt(b, s, n, found);
    var words = (n - lead) >>> 2;
    var u = new Uint32Array(b.buffer, b.byteOffset + lead, words);
    var rest = lead;
    for (var q = 0; q < words; q += 4) {
      var v = u[q];
      var c = v ^ 0x3a3a3a3a; // a zero byte where v holds a colon
      var g = v ^ 0x20202020; // and where it holds a blank
      if ((((c - 0x01010101) & ~c) | ((g - 0x01010101) & ~g)) & 0x80808080) {
        s = lead + 4 * q;
        stampsAt(b, s, n, found);
        stampsAt(b, s + 1, n, found);
        stampsAt(b, s + 2, n, found);
        stampsAt(b, s + 3, n, found);
      }
      rest = lead + 4 * q + 4;
    }
    for (s = rest; s < n; s++) stampsAt(b, s, n, found);
    return earliestTaken(found);
  }

  // Adds to found the valid stamps that the byte at s can be a separator of.
  function stampsAt(b, s, n, found) {
    var x = b[s];
    if (x === 58) {
      validAt(b, s - 4, n, found);
      validAt(b, s - 7, n, found);
      validAt(b, s - 13, n, found);
      validAt(b, s - 16, n, found);
    } else if (x === 32) {
      validAt(b, s - 10, n, found);
    }
  }

  // Adds the stamp at i to found when it is valid and plausible.
  function validAt(b, i, n, found) {
    if (i < 0 || i + 19 > n) return;
    var c = b[i];
    if (c !== 49 && c !== 50) return;
    if (b[i + 4] !== 58 || b[i + 7] !== 58 || b[i + 10] !== 32 || b[i + 13] !== 58 || b[i + 16] !== 58) return;
    var w = stampAt(b, i);
    if (w !== null) found.push({ at: i, when: w });
  }

  // The earliest of the stamps that a scan from the start takes: in the order
  // they stand, each one that begins before the end of the last one taken is
  // passed over (so is the same stamp met twice).
  function earliestTaken(found) {
    if (found.length === 0) return null;
    found.sort(function (x, y) {
      return x.at - y.at;
    });
    var best = null;
    var next = 0;
    for (var k = 0; k < found.length; k++) {
      var f = found[k];
      if (f.at < next) continue;
      next = f.at + 19;
      if (best === null || f.when < best) best = f.when;
    }
    return best;
  }

  function u32(b, i) {
    return b[i] * 16777216 + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
  }

  // The creation time in the movie header ("mvhd") of an MP4 or QuickTime
  // file. Only the first header counts: it is the movie's own, and what
  // follows it may be media bytes that happen to spell the name.
  function mvhdDate(bytes) {
    if (!bytes) return null;
    var b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    var n = b.length;
    // A header whose fields do not fit in the stretch is not read.
    var last = n - 25;
    var i = 4;
    while (i <= last) {
      i = b.indexOf(0x6d, i);
      if (i < 0 || i > last) return null;
      if (b[i + 1] === 0x76 && b[i + 2] === 0x68 && b[i + 3] === 0x64) break;
      i++;
    }
    if (i > last) return null;
    var secs = b[i + 4] === 1 ? u32(b, i + 8) * 4294967296 + u32(b, i + 12) : u32(b, i + 8);
    if (secs === 0) return null;
    return momentWhen((secs - MAC_EPOCH) * 1000);
  }

  // A moment (milliseconds since 1970 UTC) as the local `when` text, when its
  // local date is plausible; a moment beyond what a Date holds is none.
  function momentWhen(ms) {
    var d = new Date(ms);
    if (isNaN(d.getTime()) || !okDate(d.getFullYear(), d.getMonth() + 1, d.getDate())) return null;
    return whenOf(d);
  }

  // A date and time as a camera wrote it, in its own local time: the `when`
  // text when the date is plausible. The time of day is taken as written, as
  // in the stamps.
  function writtenWhen(y, mo, d, h, mi, s) {
    if (!okDate(y, mo, d)) return null;
    return pad4(y) + "-" + pad(mo) + "-" + pad(d) + " " + pad(h) + ":" + pad(mi) + ":" + pad(s);
  }

  function bytesOf(v) {
    return v instanceof Uint8Array ? v : new Uint8Array(v);
  }

  function u32le(b, i) {
    return b[i] + ((b[i + 1] << 8) | (b[i + 2] << 16)) + b[i + 3] * 16777216;
  }

  // Whether the bytes at i spell the text t (one byte a character).
  function spells(b, i, t) {
    if (i < 0 || i + t.length > b.length) return false;
    for (var k = 0; k < t.length; k++) if (b[i + k] !== t.charCodeAt(k)) return false;
    return true;
  }

  // ---- Dates in the headers of other video containers ----
  //
  // Each reader below looks for its own container's signature at the start
  // of the bytes and gives null at once for any other file, so all of them
  // can be tried on every video. None reads past the end of the bytes: a
  // structure that does not fit in them gives null.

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

  // The recording date of a video in the header of its own container, or
  // null: whichever reader recognises the head. A camcorder repeats its MDPM
  // block at every key frame, so a head of a transport stream without one
  // has a tail without one too.
  function containerDate(head) {
    var w = aviDate(head);
    if (w === null) w = mkvDate(head);
    if (w === null) w = asfDate(head);
    if (w === null) w = mtsDate(head);
    return w;
  }

  var NAME_DATE = /(?:^|[^0-9])((?:19|20)\d{2})[-_.]?(0[1-9]|1[0-2])[-_.]?(0[1-9]|[12]\d|3[01])(?:[^0-9]|$)/g;

  function nameDate(name) {
    var s = name === undefined || name === null ? "" : String(name);
    NAME_DATE.lastIndex = 0;
    var m;
    while ((m = NAME_DATE.exec(s)) !== null) {
      if (okDate(+m[1], +m[2], +m[3])) {
        NAME_DATE.lastIndex = 0;
        // The name gives no time of day; noon keeps the date in place should
        // the text ever be read as a moment in another zone.
        return m[1] + "-" + m[2] + "-" + m[3] + " 12:00:00";
      }
    }
    return null;
  }

  // A file time is taken as it is, however early: a scanned print or an old
  // copy has no better date. Zero and negative times mean the file has none
  // (Chromium reports a file whose time is 0 as -11644473600000, the start of
  // the Windows epoch), and so does a time beyond what a Date can hold.
  function stamp(ms) {
    var t = Number(ms);
    if (!(t > 0)) return null;
    var d = new Date(t);
    if (isNaN(d.getTime())) return null;
    return whenOf(d);
  }

  // Whether the scan reads the end of the file besides its head: a video's
  // movie header often stands at the end, and so do the metadata items of a
  // HEIF photo, wherever its writer put them. Every other photo keeps its
  // stamps in its first kilobytes.
  function needsTail(name) {
    var e = ext(name);
    return kind(name) === "video" || e === "heic" || e === "heif";
  }

  function pickDate(name, head, tail, mtime) {
    var k = kind(name);
    var w = null;
    var t = tail && needsTail(name) ? tail : null;
    if (k === "photo") {
      w = exifDate(head);
      if (w === null && t) w = exifDate(t);
    } else if (k === "video") {
      w = mvhdDate(head);
      if (w === null && t) w = mvhdDate(t);
      if (w === null) w = containerDate(head);
      if (w === null) w = exifDate(head);
    }
    if (w !== null) return { when: w, src: "camera" };
    w = nameDate(name);
    if (w !== null) return { when: w, src: "name" };
    w = stamp(mtime);
    if (w !== null) return { when: w, src: "file" };
    return { when: "", src: "none" };
  }

  function folderOf(item, opt) {
    var o = opt || {};
    var w = (item && item.when) || "";
    if (w === "") return [NO_DATE];
    var y = w.slice(0, 4);
    var m = w.slice(5, 7);
    var out = [y];
    if (o.mode !== "y") {
      out.push(m + " - " + MONTHS[+m - 1]);
      if (o.mode === "ymd") out.push(+w.slice(8, 10) + "." + +m + "." + y);
    }
    if (o.videos && item.kind === "video") out.push(VIDEOS_FOLDER);
    return out;
  }

  function outName(item, opt) {
    var name = item.name;
    var w = item.when || "";
    if (!(opt && opt.rename) || w === "") return name;
    // A name that already starts with a stamp keeps it, so a second run over
    // copies made by a first one does not stack prefixes.
    if (/^\d{8}_\d{6}/.test(name)) return name;
    return w.replace(/[-:]/g, "").replace(" ", "_") + " " + name;
  }

  var KIB = 1024;
  var MIB = 1048576;
  var GIB = 1073741824;

  function size(count) {
    var n = Number(count);
    if (!isFinite(n)) n = 0;
    var t;
    if (n >= GIB) t = (n / GIB).toFixed(1) + " GB";
    else if (n >= MIB) t = (n / MIB).toFixed(n < 100 * MIB ? 1 : 0) + " MB";
    else t = Math.max(1, Math.round(n / KIB)) + " KB";
    // Isolated, so number and unit keep their order inside Hebrew text.
    return "\u2066" + t + "\u2069";
  }

  // Marks of a copy rather than an original: "copy" in English or Hebrew, a
  // number in parentheses as file managers add, and WhatsApp's names (its
  // folders, and the WA0001 counter it gives received media).
  var COPY_MARK = /copy|עותק|\(\d+\)|- ?copy|whatsapp|wa\d{4}/;

  function keepScore(item) {
    var p = String(item.path || item.name || "").toLowerCase();
    return (COPY_MARK.test(p) ? 10 : 0) + p.length / 1000;
  }

  // Sorts by key, lowest first, keeping the input order of equal keys.
  function stableBy(list, key) {
    var rows = list.map(function (v, i) {
      return { v: v, k: key(v), i: i };
    });
    rows.sort(function (a, b) {
      return a.k - b.k || a.i - b.i;
    });
    return rows.map(function (r) {
      return r.v;
    });
  }

  function dupGroups(items) {
    var byKey = new Map();
    var groups = [];
    (items || []).forEach(function (it) {
      if (!it || !it.hash) return;
      var key = it.size + ":" + it.hash;
      var g = byKey.get(key);
      if (!g) {
        g = [];
        byKey.set(key, g);
        groups.push(g);
      }
      g.push(it);
    });
    var dups = [];
    groups.forEach(function (g) {
      if (g.length > 1) dups.push(stableBy(g, keepScore));
    });
    return stableBy(dups, function (g) {
      return -(Number(g[0].size) || 0) * (g.length - 1);
    });
  }

  function byYear(items) {
    var counts = new Map();
    (items || []).forEach(function (it) {
      var k = it && it.when ? String(it.when).slice(0, 4) : "?";
      counts.set(k, (counts.get(k) || 0) + 1);
    });
    var keys = Array.from(counts.keys()).sort();
    return keys.map(function (k) {
      return [k, counts.get(k)];
    });
  }

  function blank() {
    return { settings: { mode: "ym", videos: false, dups: true, rename: false } };
  }

  function flag(v, dflt) {
    return typeof v === "boolean" ? v : dflt;
  }

  function normalize(v) {
    var out = blank();
    if (!v || typeof v !== "object") return out;
    var s = v.settings;
    if (!s || typeof s !== "object") return out;
    var d = out.settings;
    // Own keys only: a stored "toString" must not pass for a layout.
    if (typeof s.mode === "string" && hasOwn.call(MODES, s.mode)) d.mode = s.mode;
    d.videos = flag(s.videos, d.videos);
    d.dups = flag(s.dups, d.dups);
    d.rename = flag(s.rename, d.rename);
    return out;
  }

  // The print page builds itself from these; this program prints nothing.
  function kitParts() {
    return { title: "", css: "", body: "" };
  }

  function unpack(v) {
    return v;
  }

  return {
    PHOTO: PHOTO,
    VIDEO: VIDEO,
    MONTHS: MONTHS,
    MODES: MODES,
    esc: esc,
    pad: pad,
    today: today,
    dShow: dShow,
    ext: ext,
    kind: kind,
    canShow: canShow,
    exifDate: exifDate,
    mvhdDate: mvhdDate,
    aviDate: aviDate,
    mtsDate: mtsDate,
    mkvDate: mkvDate,
    asfDate: asfDate,
    nameDate: nameDate,
    needsTail: needsTail,
    pickDate: pickDate,
    folderOf: folderOf,
    outName: outName,
    size: size,
    dupGroups: dupGroups,
    byYear: byYear,
    blank: blank,
    normalize: normalize,
    kitParts: kitParts,
    unpack: unpack,
  };
})();
