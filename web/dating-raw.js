// Dating's readers of the raw photos that keep the moment of the shot in a
// structure of their own rather than as an EXIF stamp in text: Canon's CIFF
// (.crw) and Sigma's X3F. Every other raw kind keeps its EXIF stamps as text
// in its first kilobytes, where the stamp scan finds them. Also here: the
// JPEG preview that raw files carry, found in the bytes the scan holds, so
// that the page can show a raw photo by its own picture.
//
// Both readers follow offsets from a directory at the end of the file, so
// they read the head and the tail together: the head from the first byte on,
// the tail ending with the file's last byte. Each looks for its own
// signature first and gives null at once for any other file; none reads
// past the bytes it holds, and a structure that does not lie whole in them
// gives null.
(function (Dating) {
  "use strict";

  var bytesOf = Dating.bytes.of;
  var spells = Dating.bytes.spells;

  // The bytes held of a file of size bytes: head at offset 0, tail (or null)
  // ending at the end of the file. Without a size, or with one the bytes
  // contradict, the tail cannot be placed and the head counts as the whole
  // file: a head cut short then fails the reader's checks.
  function held(head, tail, size) {
    var h = bytesOf(head);
    var t = tail ? bytesOf(tail) : null;
    var n = Number(size);
    if (!(n >= h.length) || (t && n < t.length)) {
      n = h.length;
      t = null;
    }
    return { head: h, tail: t, tailAt: t ? n - t.length : n, size: n };
  }

  // The len bytes at offset at of the file, when they lie whole in the head
  // or in the tail; null otherwise.
  function piece(f, at, len) {
    if (!(at >= 0 && len >= 0) || at + len > f.size) return null;
    if (at + len <= f.head.length) return f.head.subarray(at, at + len);
    if (f.tail && at >= f.tailAt) return f.tail.subarray(at - f.tailAt, at - f.tailAt + len);
    return null;
  }

  var u16 = Dating.bytes.u16;
  var u32 = Dating.bytes.u32;

  // A count of seconds that a camera wrote as if its own clock ran in UTC:
  // the date and time it showed, as written (and as exiftool shows them).
  function clockWhen(secs) {
    if (!(secs > 0)) return null;
    var d = new Date(secs * 1000);
    return Dating.writtenWhen(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(), d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds());
  }

  // CIFF (Canon's .crw): a header ("II" or "MM", its length, "HEAPCCDR"),
  // then the root block up to the end of the file. A block holds its values
  // first, then its directory (a count and ten-byte entries of tag, size and
  // offset from the start of the block); its last four bytes give where the
  // directory starts. The moment of the shot is the TimeStamp record (tag
  // 0x180e) of the ImageProps block (tag 0x300a) of the root: seconds of
  // the camera's clock, then its time zone.
  var CIFF_PROPS = 0x300a;
  var CIFF_TIME = 0x180e;

  function crwDate(head, tail, size) {
    if (!head) return null;
    var f = held(head, tail, size);
    var h = f.head;
    if (h.length < 26 || !((h[0] === 0x49 && h[1] === 0x49) || (h[0] === 0x4d && h[1] === 0x4d))) return null;
    if (!spells(h, 6, "HEAPCCDR")) return null;
    var le = h[0] === 0x49;
    var start = u32(h, 2, le);
    var props = ciffRecord(f, le, start, f.size, CIFF_PROPS);
    if (props === null) return null;
    var time = ciffRecord(f, le, props.at, props.at + props.size, CIFF_TIME);
    if (time === null || time.size < 4) return null;
    var b = piece(f, time.at, 4);
    return b === null ? null : clockWhen(u32(b, 0, le));
  }

  // The value of the record with the given tag in the block [start, end):
  // {at, size} in the file, or null when the block's directory is not held,
  // does not fit the block, or has no such record in the block's values.
  function ciffRecord(f, le, start, end, tag) {
    if (!(start >= 0 && end - start >= 6)) return null;
    var last = piece(f, end - 4, 4);
    if (last === null) return null;
    var dirAt = start + u32(last, 0, le);
    var countBytes = piece(f, dirAt, 2);
    if (countBytes === null) return null;
    var count = u16(countBytes, 0, le);
    if (dirAt + 2 + 10 * count > end - 4) return null;
    var dir = piece(f, dirAt + 2, 10 * count);
    if (dir === null) return null;
    for (var k = 0; k < count; k++) {
      var e = 10 * k;
      // The top two bits say where the value is; only values in the block are looked for.
      var t = u16(dir, e, le);
      if ((t & 0x3fff) !== tag || (t & 0xc000) !== 0) continue;
      var len = u32(dir, e + 2, le);
      var at = start + u32(dir, e + 6, le);
      if (at + len > dirAt) return null;
      return { at: at, size: len };
    }
    return null;
  }

  // X3F (Sigma and Foveon): a header starting "FOVb"; the file's last four
  // bytes give where the directory ("SECd", a version, a count, then
  // entries of offset, length and type) stands. The property list (type
  // "PROP": "SECp", a version, the count of properties, the character
  // format, a reserved word, the count of characters, then name and value
  // offsets in characters, then the characters in UTF-16) holds TIME: the
  // seconds of the camera's clock as decimal text. Cameras from the SD14 on
  // also embed a JPEG with EXIF stamps, which the stamp scan finds when
  // this gives no date.
  var X3F_MAX_ENTRIES = 64;
  var X3F_MAX_PROPS = 4096;

  function x3fDate(head, tail, size) {
    if (!head) return null;
    var f = held(head, tail, size);
    if (!spells(f.head, 0, "FOVb")) return null;
    var last = piece(f, f.size - 4, 4);
    if (last === null) return null;
    var dirAt = u32(last, 0, true);
    var d = piece(f, dirAt, 12);
    if (d === null || !spells(d, 0, "SECd")) return null;
    var count = u32(d, 8, true);
    if (count > X3F_MAX_ENTRIES) return null;
    var entries = piece(f, dirAt + 12, 12 * count);
    if (entries === null) return null;
    for (var k = 0; k < count; k++) {
      if (!spells(entries, 12 * k + 8, "PROP")) continue;
      var sec = piece(f, u32(entries, 12 * k, true), u32(entries, 12 * k + 4, true));
      var w = sec === null ? null : x3fTime(sec);
      if (w !== null) return w;
    }
    return null;
  }

  function x3fTime(sec) {
    if (sec.length < 24 || !spells(sec, 0, "SECp")) return null;
    var count = u32(sec, 8, true);
    var chars = 24 + 8 * count;
    // Character format 0 is UTF-16, the only one cameras write.
    if (count > X3F_MAX_PROPS || u32(sec, 12, true) !== 0 || chars > sec.length) return null;
    var total = Math.min(u32(sec, 20, true), (sec.length - chars) >>> 1);
    for (var k = 0; k < count; k++) {
      if (utf16At(sec, chars, total, u32(sec, 24 + 8 * k, true)) !== "TIME") continue;
      var v = utf16At(sec, chars, total, u32(sec, 28 + 8 * k, true));
      return v !== null && /^\d{1,12}$/.test(v) ? clockWhen(+v) : null;
    }
    return null;
  }

  // The zero-ended UTF-16 text at character k of the total characters from
  // byte from, or null when it runs past them. Names and values are short;
  // a longer text is no name of interest.
  function utf16At(b, from, total, k) {
    var s = "";
    for (var i = k; i < total && s.length < 32; i++) {
      var c = b[from + 2 * i] | (b[from + 2 * i + 1] << 8);
      if (c === 0) return s;
      s += String.fromCharCode(c);
    }
    return null;
  }

  // The JPEG preview of a raw photo: the largest whole JPEG picture among
  // the held bytes that a browser can draw, as its byte range [start, end)
  // in the file, or null. Raw files differ in where they keep it (an IFD of
  // their TIFF structure, a box of their own, a block after their header,
  // the EXIF thumbnail of an embedded JPEG), but the picture itself is a
  // plain JPEG, so it is found by its own structure: the start of image,
  // marker segments with their lengths, a baseline or progressive frame,
  // and the scans up to the end of image. A picture that runs past the held
  // bytes is passed over, and a smaller one inside it may still be found.
  var MIN_SIDE = 16;

  function preview(head, tail, size) {
    if (!head) return null;
    var f = held(head, tail, size);
    var best = jpegs(f.head, 0, null);
    return f.tail ? jpegs(f.tail, f.tailAt, best) : best;
  }

  function jpegs(b, origin, best) {
    for (var i = b.indexOf(0xff); i >= 0; i = b.indexOf(0xff, i + 1)) {
      if (b[i + 1] !== 0xd8 || b[i + 2] !== 0xff) continue;
      var end = jpegEnd(b, i);
      if (end < 0) continue;
      if (best === null || end - i > best[1] - best[0]) best = [origin + i, origin + end];
      // What lies inside a whole picture (its own thumbnail) is smaller.
      i = end - 1;
    }
    return best;
  }

  // The end of the whole JPEG picture that starts at s (just past its end
  // of image), or -1.
  function jpegEnd(b, s) {
    var n = b.length;
    var p = s + 2;
    var frame = false;
    while (p + 4 <= n) {
      if (b[p] !== 0xff) return -1;
      var m = b[p + 1];
      if (m === 0xff) {
        p++;
        continue;
      }
      // An end of image, a restart or a start of image before any scan: no picture.
      if (m === 0xd9 || m === 0xd8 || m === 0x01 || (m >= 0xd0 && m <= 0xd7)) return -1;
      var len = (b[p + 2] << 8) | b[p + 3];
      if (len < 2 || p + 2 + len > n) return -1;
      if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) {
        // Baseline, extended and progressive frames only: lossless, hierarchical and
        // arithmetic-coded ones (as raw data itself is kept) are not drawn.
        if (m > 0xc2 || len < 8) return -1;
        if (((b[p + 5] << 8) | b[p + 6]) < MIN_SIDE || ((b[p + 7] << 8) | b[p + 8]) < MIN_SIDE) return -1;
        frame = true;
      }
      p += 2 + len;
      if (m !== 0xda) continue;
      if (!frame) return -1;
      // The coded data runs to the next marker that is not a zero byte after 0xff, a
      // restart or a fill byte; after it come more tables and scans, or the end of image.
      for (;;) {
        p = b.indexOf(0xff, p);
        if (p < 0 || p + 1 >= n) return -1;
        var x = b[p + 1];
        if (x === 0xff) p++;
        else if (x === 0 || (x >= 0xd0 && x <= 0xd7)) p += 2;
        else break;
      }
      if (b[p + 1] === 0xd9) return p + 2;
    }
    return -1;
  }

  Dating.crwDate = crwDate;
  Dating.x3fDate = x3fDate;
  Dating.preview = preview;
  Dating.addPhotoReader(crwDate, ["crw"]);
  Dating.addPhotoReader(x3fDate, ["x3f"]);
})(Dating);
