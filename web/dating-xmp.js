// Dating's reader of the XMP packet: the creation dates that editors, phones
// and exports write as XMP, which may be the only date a photo has left (an
// exported or edited file whose EXIF was dropped, or holds only a later
// modification stamp). It adds itself to the global `Dating`, whose stamp
// scan counts its date beside the EXIF stamps of the head: the earliest
// plausible one is the moment of the shot.
//
// The packet is found where its format keeps it, by following the format's
// own structure from the first byte: the APP1 segment of a JPEG, tag 700 of
// a TIFF (and of the raw kinds built on TIFF), the iTXt chunk of a PNG, the
// XMP chunk of a WebP, and the XMP box of a file of the ISO media format (an
// MP4 or a QuickTime movie, a CR3). A file without a packet costs a few
// steps through its first structures, and no search of its bytes.
(function (Dating) {
  "use strict";

  var bytesOf = Dating.bytes.of;
  var spells = Dating.bytes.spells;

  var u16 = Dating.bytes.u16;
  var u32 = Dating.bytes.u32;

  // How many structures a walk looks at before it gives up: real files have
  // a handful before their packet or their image data.
  var MAX_STEPS = 64;

  // The earliest plausible creation date of the XMP packet in the head, as a
  // `when` text, or null: no packet, a packet that does not lie whole in the
  // bytes, or none of the dates below in it.
  function xmpDate(head) {
    if (!head) return null;
    var b = bytesOf(head);
    var r = packet(b);
    return r === null ? null : packetDate(b, r[0], r[1]);
  }

  // The byte range [from, to) of the packet, or null.
  function packet(b) {
    if (b.length < 16) return null;
    if (b[0] === 0xff && b[1] === 0xd8) return jpegPacket(b);
    if ((b[0] === 0x49 && b[1] === 0x49) || (b[0] === 0x4d && b[1] === 0x4d)) return tiffPacket(b);
    if (b[0] === 0x89 && spells(b, 1, "PNG\r\n\x1a\n")) return pngPacket(b);
    if (spells(b, 0, "RIFF") && spells(b, 8, "WEBP")) return webpPacket(b);
    if (spells(b, 4, "ftyp")) return boxPacket(b, 0, b.length, 0);
    return null;
  }

  function within(b, from, to) {
    return from >= 0 && from <= to && to <= b.length ? [from, to] : null;
  }

  var JPEG_XMP = "http://ns.adobe.com/xap/1.0/\0";

  function jpegPacket(b) {
    var p = 2;
    for (var step = 0; step < MAX_STEPS && p + 4 <= b.length; step++) {
      if (b[p] !== 0xff) return null;
      var m = b[p + 1];
      if (m === 0xff) {
        p++;
        continue;
      }
      // The scan of the image begins: the metadata segments are behind.
      if (m === 0xda || m === 0xd9) return null;
      var len = (b[p + 2] << 8) | b[p + 3];
      if (len < 2) return null;
      if (m === 0xe1 && spells(b, p + 4, JPEG_XMP)) return within(b, p + 4 + JPEG_XMP.length, p + 2 + len);
      p += 2 + len;
    }
    return null;
  }

  // The TIFF header's magic number: 42, and what raw kinds built on TIFF put
  // there instead (Olympus "RO" and "RS", Panasonic 0x55).
  var TIFF_MAGIC = [42, 0x4f52, 0x5352, 0x55];
  var TIFF_XMP = 700;

  function tiffPacket(b) {
    var le = b[0] === 0x49;
    if (TIFF_MAGIC.indexOf(u16(b, 2, le)) < 0) return null;
    var ifd = u32(b, 4, le);
    if (ifd + 2 > b.length) return null;
    var count = u16(b, ifd, le);
    for (var k = 0; k < count; k++) {
      var e = ifd + 2 + 12 * k;
      if (e + 12 > b.length) return null;
      if (u16(b, e, le) !== TIFF_XMP) continue;
      var type = u16(b, e + 2, le);
      var n = u32(b, e + 4, le);
      // Bytes (type 1) or undefined (7), and far longer than the four kept in the entry.
      if ((type !== 1 && type !== 7) || n <= 4) return null;
      var at = u32(b, e + 8, le);
      return within(b, at, at + n);
    }
    return null;
  }

  var PNG_XMP = "XML:com.adobe.xmp\0";

  function pngPacket(b) {
    var p = 8;
    for (var step = 0; step < MAX_STEPS && p + 12 <= b.length; step++) {
      var len = u32(b, p, false);
      var end = p + 12 + len;
      if (spells(b, p + 4, "iTXt") && spells(b, p + 8, PNG_XMP)) {
        var q = p + 8 + PNG_XMP.length;
        // A compressed text is not read; then come the method, the language and the translated keyword.
        if (b[q] !== 0) return null;
        q = b.indexOf(0, q + 2);
        q = q < 0 ? -1 : b.indexOf(0, q + 1);
        return q < 0 || end > b.length ? null : within(b, q + 1, end - 4);
      }
      if (spells(b, p + 4, "IEND")) return null;
      p = end;
    }
    return null;
  }

  function webpPacket(b) {
    var p = 12;
    for (var step = 0; step < MAX_STEPS && p + 8 <= b.length; step++) {
      var len = u32(b, p + 4, true);
      if (spells(b, p, "XMP ")) return within(b, p + 8, p + 8 + len);
      p += 8 + len + (len & 1);
    }
    return null;
  }

  // The XMP box of the ISO media format: a "uuid" box with the identifier
  // below, at the top level or in the movie box.
  var XMP_UUID = [0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8, 0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac];

  function boxPacket(b, from, end, depth) {
    var p = from;
    for (var step = 0; step < MAX_STEPS && p + 8 <= end; step++) {
      var size = u32(b, p, false);
      var head = 8;
      if (size === 1) {
        if (p + 16 > end) return null;
        size = u32(b, p + 8, false) * 4294967296 + u32(b, p + 12, false);
        head = 16;
      } else if (size === 0) {
        size = end - p;
      }
      if (size < head) return null;
      if (spells(b, p + 4, "uuid") && p + head + 16 <= end && sameBytes(b, p + head, XMP_UUID)) {
        return within(b, p + head + 16, p + size);
      }
      if (depth === 0 && spells(b, p + 4, "moov")) {
        var r = boxPacket(b, p + head, Math.min(end, p + size), 1);
        if (r !== null) return r;
      }
      p += size;
    }
    return null;
  }

  function sameBytes(b, p, want) {
    for (var k = 0; k < want.length; k++) if (b[p + k] !== want[k]) return false;
    return true;
  }

  // The creation dates, as attributes (name="value") or as elements
  // (<name>value</name>), under the prefixes that writers give their
  // namespaces. Never the times of the last edit (xmp:ModifyDate,
  // xmp:MetadataDate): they are not the shot.
  var DATES = /[<\s](exif:DateTimeOriginal|xmp:CreateDate|photoshop:DateCreated|xmp:DateCreated)(?:\s*=\s*(?:"([^"<]*)"|'([^'<]*)')|\s*>([^<]*)<\/\1\s*>)/g;
  // A date, with a time of hours and minutes and perhaps seconds and their
  // fraction, and perhaps a zone. The time is taken as written, as the EXIF
  // stamps are: the zone says where the clock was, and the date of the
  // folder is the date there.
  var VALUE = /^\s*(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,]\d+)?)?\s*(?:Z|[+-]\d{2}(?::?\d{2})?)?)?\s*$/;

  // A packet whose end is missing was cut short, and none of it is taken.
  var PACKET_END = "</rdf:RDF>";

  function packetDate(b, from, to) {
    var text = latin1(b, from, to);
    if (text.indexOf(PACKET_END) < 0) return null;
    var timed = null;
    var day = null;
    DATES.lastIndex = 0;
    var m;
    while ((m = DATES.exec(text)) !== null) {
      var v = VALUE.exec(m[2] !== undefined ? m[2] : m[3] !== undefined ? m[3] : m[4]);
      if (!v) continue;
      if (v[4] === undefined) {
        // A day without a time of day: noon, as for a date in a name.
        var d = Dating.writtenWhen(+v[1], +v[2], +v[3], 12, 0, 0);
        if (d !== null && (day === null || d < day)) day = d;
        continue;
      }
      var w = Dating.writtenWhen(+v[1], +v[2], +v[3], +v[4], +v[5], v[6] === undefined ? 0 : +v[6]);
      if (w !== null && (timed === null || w < timed)) timed = w;
    }
    // A day alone wins only when it is earlier than every timed date's day:
    // on the same day, the date with its time of day is the better one.
    if (day !== null && (timed === null || day.slice(0, 10) < timed.slice(0, 10))) return day;
    return timed;
  }

  // The bytes as text, one character a byte: the names and dates looked for
  // are ASCII, whatever else the packet holds.
  function latin1(b, from, to) {
    var s = "";
    for (var i = from; i < to; i += 8192) s += String.fromCharCode.apply(null, b.subarray(i, Math.min(to, i + 8192)));
    return s;
  }

  Dating.xmpDate = xmpDate;
  Dating.addHeadReader(xmpDate);
})(Dating);
