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
    var d = new Date((secs - MAC_EPOCH) * 1000);
    if (!okDate(d.getFullYear(), d.getMonth() + 1, d.getDate())) return null;
    return whenOf(d);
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
