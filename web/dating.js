// Dating: when each photo or video was taken, from the camera's own record in
// the head (or the tail) of the file, a date in its name, or the file's time.
// The readers of the EXIF stamps and of the movie header are here; the others
// add themselves to this global from files of their own: those of the video
// containers that keep a date of their own (dating-containers.js), of the raw
// photos that keep theirs in a structure of their own (dating-raw.js), and of
// the XMP packet (dating-xmp.js).
//
// Every operation is a function of its arguments, the clock and the local time
// zone only: no page element, no storage, no server call. Whether a file is a
// photo or a video is Core's to say, and Dating asks it only while dating a
// file, never while loading: so Dating may stand before Core in the page, and
// Core needs nothing of Dating (the print page holds Core alone). The server
// pastes this file into a <script> element of the organizer page and the
// tests run it in node, so it stays a plain script that defines the one
// global `Dating`.
var Dating = (function () {
  "use strict";

  // A camera whose clock was reset writes dates such as 1980:01:01, and a
  // byte run that merely looks like a stamp can carry any year; neither may
  // file a photo.
  var FIRST_YEAR = 1985;
  var LAST_YEAR = new Date().getFullYear() + 1;

  // Seconds from the movie-header epoch (1904-01-01 UTC) to 1970-01-01 UTC.
  var MAC_EPOCH = 2082844800;

  function okDate(y, m, d) {
    return y >= FIRST_YEAR && y <= LAST_YEAR && m >= 1 && m <= 12 && d >= 1 && d <= 31;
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

  // The byte helpers every reader shares: a buffer as bytes, a text spelled
  // at an offset, and unsigned numbers in either byte order (big-endian
  // unless le is true).
  function bytesOf(v) {
    return v instanceof Uint8Array ? v : new Uint8Array(v);
  }

  function spells(b, i, t) {
    if (i < 0 || i + t.length > b.length) return false;
    for (var k = 0; k < t.length; k++) if (b[i + k] !== t.charCodeAt(k)) return false;
    return true;
  }

  function u16(b, i, le) {
    return le ? b[i] | (b[i + 1] << 8) : (b[i] << 8) | b[i + 1];
  }

  function u32(b, i, le) {
    return le
      ? b[i] + ((b[i + 1] << 8) | (b[i + 2] << 16)) + b[i + 3] * 16777216
      : b[i] * 16777216 + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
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

  // The readers of video containers that keep a date of their own
  // (dating-containers.js), in the order they are tried. Each gives null at
  // once for a head that is not of its container, so all of them can be tried
  // on every video.
  var containers = [];

  function addContainerReader(read) {
    containers.push(read);
  }

  // The recording date of a video in the header of its own container, or
  // null: whichever reader recognises the head. A camcorder repeats its MDPM
  // block at every key frame, so a head of a transport stream without one
  // has a tail without one too.
  function containerDate(head) {
    for (var k = 0; k < containers.length; k++) {
      var w = containers[k](head);
      if (w !== null) return w;
    }
    return null;
  }

  // The readers of photo formats that keep the moment of the shot in a
  // structure of their own rather than as a stamp in text (dating-raw.js):
  // each is given the head, the tail or null, and the file's size, and gives
  // null at once for a file that is not of its format.
  var photoReaders = [];
  // The photo kinds whose date, or the directory that leads to it, may stand
  // at the end of the file: a HEIF or AVIF photo keeps its metadata items
  // wherever its writer put them, and the readers add their own kinds.
  var tailPhotos = ["heic", "heif", "avif"];

  function addPhotoReader(read, tailKinds) {
    photoReaders.push(read);
    (tailKinds || []).forEach(function (e) {
      if (tailPhotos.indexOf(e) < 0) tailPhotos.push(e);
    });
  }

  function photoDate(head, tail, size) {
    for (var k = 0; k < photoReaders.length; k++) {
      var w = photoReaders[k](head, tail, size);
      if (w !== null) return w;
    }
    return null;
  }

  // The readers of other dates in the head that stand beside the EXIF stamps
  // (the XMP packet, dating-xmp.js): each gives the earliest plausible date it
  // finds, or null, and the earliest of all of them and the stamps counts.
  var headReaders = [];

  function addHeadReader(read) {
    headReaders.push(read);
  }

  function headDate(head) {
    var w = exifDate(head);
    for (var k = 0; k < headReaders.length; k++) {
      var x = headReaders[k](head);
      if (x !== null && (w === null || x < w)) w = x;
    }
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
  // movie header often stands at the end, and so may the date of the photo
  // kinds in tailPhotos. Every other photo keeps its stamps in its first
  // kilobytes.
  function needsTail(name) {
    var k = Core.kind(name);
    return k === "video" || (k === "photo" && tailPhotos.indexOf(Core.ext(name)) >= 0);
  }

  // The tail is the last bytes of the file, and size the file's length: a
  // reader that follows offsets into the tail needs it. Without it, a file
  // read without a tail counts as read whole.
  function pickDate(name, head, tail, mtime, size) {
    var k = Core.kind(name);
    var w = null;
    var t = tail && needsTail(name) ? tail : null;
    if (k === "photo") {
      w = photoDate(head, t, size);
      if (w === null) w = headDate(head);
      if (w === null && t) w = exifDate(t);
    } else if (k === "video") {
      w = mvhdDate(head);
      if (w === null && t) w = mvhdDate(t);
      if (w === null) w = containerDate(head);
      if (w === null) w = headDate(head);
    }
    if (w !== null) return { when: w, src: "camera" };
    w = nameDate(name);
    if (w !== null) return { when: w, src: "name" };
    w = stamp(mtime);
    if (w !== null) return { when: w, src: "file" };
    return { when: "", src: "none" };
  }

  return {
    exifDate: exifDate,
    mvhdDate: mvhdDate,
    nameDate: nameDate,
    needsTail: needsTail,
    pickDate: pickDate,
    // For the readers of other formats: the two ways a reader's date becomes
    // a `when` text, and the place of each kind of reader in pickDate.
    momentWhen: momentWhen,
    writtenWhen: writtenWhen,
    addContainerReader: addContainerReader,
    addPhotoReader: addPhotoReader,
    addHeadReader: addHeadReader,
    bytes: { of: bytesOf, spells: spells, u16: u16, u32: u32 },
  };
})();
