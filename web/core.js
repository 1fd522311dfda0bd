// Core: the organizer's rule book. Which files are photos or videos, where the
// copy of each goes and under what name, how sizes read, which files are
// identical and which copy to keep, and the defaults of the stored settings.
// When each file was taken is Dating's (dating.js); it asks Core for the kind
// of a file, and Core needs nothing of it, so the print page holds Core alone.
//
// Every operation is a function of its arguments, the clock and the local time
// zone only: no page element, no storage, no server call. The server pastes
// this file into a <script> element of the organizer page and the print page,
// and the tests run it in node, so it stays a plain script that defines the
// one global `Core`.
var Core = (function () {
  "use strict";

  // The kinds of file that are copied, by extension. The first fourteen photo kinds and the
  // first eleven video kinds are those the organizer started with; the rest are what cameras,
  // phones and camcorders of today write besides them, in the same order as they are tested.
  // Still images of every phone, camera and editor:
  var STILL = ["jpg", "jpeg", "png", "heic", "heif", "gif", "webp", "bmp", "tif", "tiff"];
  // Raw photos: the sensor's own data, with the camera's JPEG picture of it beside it.
  var RAW = [
    "dng", // Adobe's open format, written by Leica, Pentax, Ricoh and phones
    "cr2", // Canon, 2004 to 2018
    "nef", // Nikon
    "arw", // Sony
    "cr3", // Canon since 2018
    "crw", // Canon before 2004
    "raf", // Fujifilm
    "orf", // Olympus and OM System
    "rw2", // Panasonic
    "pef", // Pentax
    "srw", // Samsung
    "nrw", // Nikon's compact cameras
    "sr2", "srf", // Sony's older cameras
    "mrw", // Minolta and Konica Minolta
    "x3f", // Sigma
    "iiq", // Phase One
    "3fr", // Hasselblad
    "erf", // Epson
    "kdc", "dcr", // Kodak
    "mef", // Mamiya
    "mos", // Leaf
    "rwl", // Leica
  ];
  // Still formats of the newer phones and editors.
  var NEWER = ["avif", "jxl"];
  var PHOTO = STILL.concat(RAW, NEWER);
  var VIDEO = [
    // Video of every phone, camera and editor.
    "mp4", "mov", "m4v", "3gp", "avi", "mkv", "wmv", "mts", "webm", "mpg", "mpeg",
    "m2ts", // AVCHD camcorders, and Blu-ray discs
    "mod", "tod", // MPEG-2 camcorders of JVC, Panasonic and Canon that record to a disk or a card
    "vob", // DVD video, and camcorders that record to DVD
    "3g2", // older phones on CDMA networks
  ];
  // What the browser draws by itself as a thumbnail.
  var SHOW = ["jpg", "jpeg", "png", "gif", "webp", "bmp"];
  var MONTHS = ["ינואר", "פברואר", "מרץ", "אפריל", "מאי", "יוני", "יולי", "אוגוסט", "ספטמבר", "אוקטובר", "נובמבר", "דצמבר"];
  // The arrow points left: in the right-to-left page that is the reading order.
  var MODES = { ym: "שנה ← חודש", y: "שנה", ymd: "שנה ← חודש ← יום" };

  var NO_DATE = "בלי תאריך";
  var VIDEOS_FOLDER = "סרטונים";

  var hasOwn = Object.prototype.hasOwnProperty;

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

  function isRaw(name) {
    return RAW.indexOf(ext(name)) >= 0;
  }

  function canShow(name) {
    var e = ext(name);
    return e !== "" && SHOW.indexOf(e) >= 0;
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
    isRaw: isRaw,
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
