// Core's rules of the files that stand beside photos: the sidecars that travel with a photo (an
// editor's ratings and edits, a phone's edit list, a camera's thumbnail, a cloud export's record of
// the shot), the files an operating system leaves on a card that nobody chose to keep, and the
// moment a cloud export's record holds.
//
// Names and folders only, like the rest of Core: no page element, no storage, no server call. The
// build stitches this file into the organizer page after Core, and the tests run it in node after
// core.js; it defines no global of its own, it adds to Core.
(function (Core) {
  "use strict";

  // Files a system writes for itself: Windows' thumbnail cache and folder settings, the Finder's
  // folder settings, Picasa's folder file, a Samsung camera's thumbnail index.
  var SYSTEM_NAMES = ["thumbs.db", "desktop.ini", ".ds_store", ".picasa.ini", "zbthumbnail.info"];
  // Folders a system keeps on a drive for itself: the Mac's trash, search index and file events,
  // the Windows recycle bin and its volume data. Everything below them is the system's.
  var SYSTEM_FOLDERS = [".trashes", ".spotlight-v100", ".fseventsd", "$recycle.bin", "system volume information"];
  // The Mac's AppleDouble files (._IMG_0001.JPG) carry this magic number, whatever their name.
  var APPLE_DOUBLE = [0x00, 0x05, 0x16, 0x07];

  // The kinds of sidecar that stand beside a photo under its name with their own extension:
  // editors' settings (XMP, ON1, DxO, RawTherapee), a phone's edits (AAE), a camera's thumbnail of
  // a video (THM), a drone's flight record of a video (SRT), an export's record (JSON). Any file
  // named as the photo's whole name with more after it is a sidecar too; a file of another kind
  // merely named like a photo (report.pdf beside report.jpg) is not.
  var SIDE_EXT = ["xmp", "aae", "thm", "on1", "dop", "pp3", "srt", "json"];
  // Those that are sidecars even when their photo is missing.
  var ORPHAN_EXT = ["xmp", "aae", "thm", "on1", "dop", "pp3"];
  // The copy endpoint takes an extension of one to five letters or digits.
  var SENDABLE = /^[a-z0-9]{1,5}$/;
  // A cloud export names a photo's record after the photo, and newer exports add this word; a
  // name that would pass the export's length limit is cut, the word first.
  var SUPPLEMENTAL = "supplemental-metadata";
  var CUT_LENGTHS = [46, 47];
  var NUMBERED = /^(.*)\((\d+)\)$/;

  // The largest export record that is read; real ones are under 4 KB.
  var EXPORT_MAX = 65536;

  function lower(s) {
    return String(s).toLowerCase();
  }

  // The name without its extension (from the last dot).
  function stem(name) {
    var dot = name.lastIndexOf(".");
    return dot < 0 ? name : name.slice(0, dot);
  }

  function codePoints(s) {
    return Array.from(s).length;
  }

  // Whether a chosen file (its path below what was chosen, "/" between the parts) is a system's
  // own by its name or by a folder it lies in. AppleDouble files are told by their bytes too
  // (appleDouble).
  function systemFile(path) {
    var parts = lower(path).split("/");
    if (SYSTEM_NAMES.indexOf(parts[parts.length - 1]) >= 0) return true;
    for (var i = 0; i < parts.length - 1; i++) if (SYSTEM_FOLDERS.indexOf(parts[i]) >= 0) return true;
    return false;
  }

  // Whether a name may be a Mac's AppleDouble file; its first four bytes decide (appleDouble).
  function mayBeAppleDouble(name) {
    return String(name).slice(0, 2) === "._";
  }

  function appleDouble(bytes) {
    if (!bytes || bytes.length < APPLE_DOUBLE.length) return false;
    for (var i = 0; i < APPLE_DOUBLE.length; i++) if (bytes[i] !== APPLE_DOUBLE[i]) return false;
    return true;
  }

  // The order in which photos of one name claim a shared sidecar: raw, other photos, videos.
  function rank(name) {
    var k = Core.kind(name);
    // Where a raw file and a JPEG share a name, the sidecar is the raw file's (editors keep their
    // settings for the raw, and a camera that writes both names the pair alike).
    if (k === "photo") return Core.isRaw(name) ? 0 : 1;
    return 2;
  }

  function better(a, b) {
    return !b || a.rank < b.rank;
  }

  // Whether S (an export record's name before ".json", in lower case) names the photo W: W itself,
  // W with the export's word or a cut of it, or either cut to the export's length limit.
  function exportNames(S, W) {
    if (S === W) return true;
    var full = W + "." + SUPPLEMENTAL;
    if (S.length > W.length + 1 && S.slice(0, W.length + 1) === W + "." && SUPPLEMENTAL.indexOf(S.slice(W.length + 1)) === 0) return true;
    return S.length < full.length && full.indexOf(S) === 0 && CUT_LENGTHS.indexOf(codePoints(S)) >= 0;
  }

  // The photos of one folder: lookups by whole name and by name without the extension.
  function folderIndex(list) {
    var byName = new Map();
    var byStem = new Map();
    list.forEach(function (m) {
      if (!byName.has(m.low)) byName.set(m.low, m);
      var s = stem(m.low);
      var had = byStem.get(s);
      if (better(m, had)) byStem.set(s, m);
    });
    return { list: list, byName: byName, byStem: byStem };
  }

  // The photo of the folder that an export record names, given the record's name before ".json":
  // the photo it names as it stands, or, when it ends in "(N)", the photo numbered N (an export
  // names the record of the second IMG.jpg of an album "IMG.jpg(1).json" and the photo
  // "IMG(1).jpg"). Gives the photo or null.
  function exportPhoto(S, f) {
    var m = NUMBERED.exec(S);
    if (m) {
      var mark = "(" + m[2] + ")";
      for (var i = 0; i < f.list.length; i++) {
        var p = f.list[i];
        var s = stem(p.low);
        if (s.slice(-mark.length) !== mark) continue;
        if (exportNames(m[1], s.slice(0, -mark.length) + p.low.slice(s.length))) return p;
      }
      return null;
    }
    var found = null;
    f.list.forEach(function (p) {
      if (exportNames(S, p.low) && better(p, found)) found = p;
    });
    return found;
  }

  // The photo whose whole name starts the sidecar's name, followed by a dot (IMG_0001.CR3.xmp,
  // IMG_0001.jpg.json); the longest such name.
  function wholeNamePhoto(low, f) {
    for (var at = low.length - 1; at > 0; at--) {
      if (low[at] !== ".") continue;
      var p = f.byName.get(low.slice(0, at));
      if (p) return p;
    }
    return null;
  }

  // Whether a file that is no photo's sidecar still looks like one: a sidecar's extension, or an
  // export record named after a photo.
  function looksLikeSidecar(low) {
    var e = Core.ext(low);
    if (ORPHAN_EXT.indexOf(e) >= 0) return true;
    if (e !== "json") return false;
    var S = stem(low);
    var m = NUMBERED.exec(S);
    if (m) S = m[1];
    return Core.kind(S) !== "" || S.indexOf("." + SUPPLEMENTAL.slice(0, 4)) >= 0;
  }

  // Pairs the chosen files that are neither photo nor video with the photos and videos they stand
  // beside. media and others: lists of {name, path, src}, src the source a file was chosen from;
  // a sidecar and its photo lie in the same folder of the same source. Gives, for each of others
  // in order, {photo, tail, orphan}: photo the index in media of its photo, or -1; tail what follows
  // the photo's name without its extension in the sidecar's own name (".xmp", ".CR3.xmp"), so
  // that the copy of the sidecar can take the name the photo's copy got; orphan true when it has
  // no photo but is a sidecar all the same.
  //
  // A sidecar is named as its photo with a sidecar's extension (IMG_0001.xmp), or as its photo's
  // whole name with more after it (IMG_0001.CR3.xmp, IMG_0001.jpg.supplemental-metadata.json),
  // letter case aside; an export's record may also be cut or numbered as the exports do. Where several
  // photos share a name, the raw one takes the sidecar, then another photo, then a video. A file
  // whose extension the copy endpoint would refuse is nobody's sidecar.
  function pairSidecars(media, others) {
    var folders = new Map();
    function folderOf(f) {
      var p = String(f.path);
      return f.src + "|" + lower(p.slice(0, p.lastIndexOf("/") + 1));
    }
    // Only the folders that hold some other file can hold a sidecar's photo: an archive of many
    // thousand photos and a few other files indexes a few folders, not every photo.
    var wanted = new Set(others.map(folderOf));
    if (!wanted.size) return [];
    media.forEach(function (m, i) {
      var key = folderOf(m);
      if (!wanted.has(key)) return;
      if (!folders.has(key)) folders.set(key, []);
      folders.get(key).push({ i: i, name: m.name, low: lower(m.name), rank: rank(m.name) });
    });
    var index = new Map();
    folders.forEach(function (list, key) {
      index.set(key, folderIndex(list));
    });
    return others.map(function (o) {
      var name = String(o.name);
      var low = lower(name);
      if (!SENDABLE.test(Core.ext(name))) return { photo: -1, tail: "", orphan: false };
      var f = index.get(folderOf(o));
      var p = f ? sidecarPhoto(name, low, f) : null;
      if (!p) return { photo: -1, tail: "", orphan: looksLikeSidecar(low) };
      return { photo: p.photo.i, tail: p.tail, orphan: false };
    });
  }

  // The photo of the folder f that a file of another kind belongs to, with the tail of its name:
  // {photo, tail}, or null.
  function sidecarPhoto(name, low, f) {
    var json = Core.ext(low) === "json";
    var S = stem(low);
    var p = null;
    // A numbered export record belongs to the numbered photo, or else only to a photo of its own
    // name with another extension: never to the photo whose name it starts with.
    var numbered = json && NUMBERED.test(S);
    if (numbered && (p = exportPhoto(S, f))) return { photo: p, tail: exportTail(p) };
    if (!numbered && (p = wholeNamePhoto(low, f))) return { photo: p, tail: name.slice(stem(p.name).length) };
    if (SIDE_EXT.indexOf(Core.ext(low)) >= 0 && (p = f.byStem.get(S))) return { photo: p, tail: name.slice(stem(p.name).length) };
    // What is left of the export's forms, once the record's whole name failed: a name cut short.
    if (json && !numbered && CUT_LENGTHS.indexOf(codePoints(S)) >= 0 && (p = exportPhoto(S, f))) return { photo: p, tail: exportTail(p) };
    return null;
  }

  // The tail of an export record whose name was cut or numbered: the copy is named as the
  // exports name a record whose photo's name is whole, the photo's name and ".json".
  function exportTail(p) {
    return p.name.slice(stem(p.name).length) + ".json";
  }

  // The name for the copy of a sidecar, given the name its photo's copy got (or the path of that
  // copy, with either separator) and the sidecar's tail from pairSidecars.
  function sidecarName(copy, tail) {
    var name = String(copy);
    name = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
    return stem(name) + tail;
  }

  // Whether a sidecar is a cloud export's record of its photo that the dating may read.
  function exportRecord(name, size) {
    return Core.ext(name) === "json" && size > 0 && size <= EXPORT_MAX;
  }

  var LAST_YEAR = new Date().getFullYear() + 1;

  // The moment a cloud export's record gives for the shot, as a local `when` text, or null:
  // photoTakenTime.timestamp, seconds since 1970 UTC (the exports write them as text), shown in
  // the computer's own time as every other date is. creationTime is when the photo was uploaded,
  // not taken, and is never used. A timestamp of 0 is an unknown time.
  function exportDate(text) {
    var v;
    try {
      v = JSON.parse(String(text).replace(/^\uFEFF/, ""));
    } catch (e) {
      return null;
    }
    var taken = v && typeof v === "object" ? v.photoTakenTime : null;
    var t = taken && typeof taken === "object" ? taken.timestamp : null;
    if (typeof t === "string" && /^\s*-?\d{1,12}\s*$/.test(t)) t = Number(t);
    if (typeof t !== "number" || !isFinite(t) || t === 0 || Math.floor(t) !== t) return null;
    var d = new Date(t * 1000);
    if (isNaN(d.getTime()) || d.getFullYear() < 1900 || d.getFullYear() > LAST_YEAR) return null;
    return Core.whenOf(d);
  }

  Core.systemFile = systemFile;
  Core.mayBeAppleDouble = mayBeAppleDouble;
  Core.appleDouble = appleDouble;
  Core.pairSidecars = pairSidecars;
  Core.sidecarName = sidecarName;
  Core.exportRecord = exportRecord;
  Core.exportDate = exportDate;
})(Core);
