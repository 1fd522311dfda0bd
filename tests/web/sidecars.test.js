// The rules of sidecars and system files (web/sidecars.js), loaded after Core as the organizer page
// loads them, and what a copy run does with sidecars (web/page/sorting.js). Run under more than one
// TZ: a cloud export's date is a moment, shown in the computer's own time.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { read, load } = require("./rules");

const { Core, Sorting } = load("page/sorting.js");

test("sidecars.js adds to Core and defines no global of its own", () => {
  const ctx = vm.createContext({});
  vm.runInContext(read("core.js"), ctx);
  vm.runInContext(read("sidecars.js"), ctx);
  assert.deepEqual(Object.keys(ctx), ["Core"]);
  for (const name of ["systemFile", "appleDouble", "pairSidecars", "sidecarName", "exportDate"]) {
    assert.equal(typeof ctx.Core[name], "function", name);
  }
  assert.doesNotMatch(read("sidecars.js"), /<\/script|__[A-Z][A-Z0-9_]*__/);
});

test("systemFile: a system's own files by their name or a folder they lie in, letter case aside", () => {
  const cases = [
    ["CARD/DCIM/100CANON/Thumbs.db", true],
    ["CARD/desktop.ini", true],
    ["CARD/DCIM/.DS_Store", true],
    ["Photos/.picasa.ini", true],
    ["CARD/DCIM/ZbThumbnail.info", true],
    ["CARD/.Trashes/501/IMG_0100.JPG", true],
    ["CARD/.Spotlight-V100/Store-V2/x", true],
    ["CARD/.fseventsd/fseventsd-uuid", true],
    ["D/$RECYCLE.BIN/S-1-5-21/$R0001.jpg", true],
    ["D/System Volume Information/IndexerVolumeGuid", true],
    ["D/system volume information/WPSettings.dat", true],
    ["CARD/DCIM/IMG_0001.JPG", false],
    // The names count where they stand: a file named like a system folder, or a longer name.
    ["CARD/.Trashes", false],
    ["CARD/Thumbs.db.jpg", false],
    ["CARD/Trashes/IMG_0001.JPG", false],
    ["Thumbs.db", true],
  ];
  for (const [path, want] of cases) assert.equal(Core.systemFile(path), want, path);
});

test("appleDouble: the AppleDouble magic number in the first four bytes, whatever the name", () => {
  assert.equal(Core.mayBeAppleDouble("._IMG_0002.JPG"), true);
  assert.equal(Core.mayBeAppleDouble("_IMG_0002.JPG"), false);
  assert.equal(Core.mayBeAppleDouble("IMG._0002.JPG"), false);
  assert.equal(Core.appleDouble(new Uint8Array([0, 5, 0x16, 7, 0, 2, 0, 0])), true);
  // AppleSingle, a JPEG, too short, nothing.
  assert.equal(Core.appleDouble(new Uint8Array([0, 5, 0x16, 0])), false);
  assert.equal(Core.appleDouble(new Uint8Array([0xff, 0xd8, 0xff, 0xe1])), false);
  assert.equal(Core.appleDouble(new Uint8Array([0, 5, 0x16])), false);
  assert.equal(Core.appleDouble(null), false);
});

// Pairs the others of a folder listing with its media, and gives for each other its photo's path
// and tail, "orphan" or "" (another kind).
function pairs(media, others) {
  const f = (p) => (typeof p === "string" ? { path: p, name: p.split("/").pop(), src: 0 } : { ...p, name: p.path.split("/").pop() });
  const m = media.map(f);
  const o = others.map(f);
  return Core.pairSidecars(m, o).map((r, i) => [o[i].path, r.photo >= 0 ? `${m[r.photo].path} ${r.tail}` : r.orphan ? "orphan" : ""]);
}

test("pairSidecars: a camera card's sidecars find their photo; the raw one takes a shared sidecar", () => {
  const media = [
    "CARD/DCIM/100CANON/IMG_0001.JPG",
    "CARD/DCIM/100CANON/IMG_0001.CR2",
    "CARD/DCIM/100CANON/IMG_0002.HEIC",
    "CARD/DCIM/100CANON/IMG_0002.MOV",
    "CARD/DCIM/100CANON/MVI_0003.MOV",
    "CARD/DCIM/100CANON/IMG_0004.MOV",
    "CARD/DCIM/100CANON/IMG_0004.jpg",
    "CARD/DCIM/101CANON/IMG_0001.JPG",
    { path: "OTHER/DCIM/100CANON/IMG_0005.JPG", src: 1 },
  ];
  const others = [
    // A raw file and a JPEG of one name: the raw file's. Its whole name with more after it.
    ["CARD/DCIM/100CANON/IMG_0001.xmp", "CARD/DCIM/100CANON/IMG_0001.CR2 .xmp"],
    ["CARD/DCIM/100CANON/IMG_0001.CR2.xmp", "CARD/DCIM/100CANON/IMG_0001.CR2 .CR2.xmp"],
    ["CARD/DCIM/100CANON/img_0001.jpg.XMP", "CARD/DCIM/100CANON/IMG_0001.JPG .jpg.XMP"],
    // A photo and the video of the same moment: the photo's.
    ["CARD/DCIM/100CANON/IMG_0002.AAE", "CARD/DCIM/100CANON/IMG_0002.HEIC .AAE"],
    ["CARD/DCIM/100CANON/IMG_0004.aae", "CARD/DCIM/100CANON/IMG_0004.jpg .aae"],
    ["CARD/DCIM/100CANON/MVI_0003.THM", "CARD/DCIM/100CANON/MVI_0003.MOV .THM"],
    // A sidecar's kind of its photo's name; any file of its whole name with more after it, unless
    // the copy would refuse its extension.
    ["CARD/DCIM/100CANON/MVI_0003.SRT", "CARD/DCIM/100CANON/MVI_0003.MOV .SRT"],
    ["CARD/DCIM/100CANON/MVI_0003.MOV.backup", ""],
    ["CARD/DCIM/100CANON/MVI_0003.MOV.txt", "CARD/DCIM/100CANON/MVI_0003.MOV .MOV.txt"],
    // A file of another kind merely of the photo's name, a raw kind not known yet among them.
    ["CARD/DCIM/100CANON/IMG_0004.pdf", ""],
    ["CARD/DCIM/100CANON/IMG_0002.XYZ", ""],
    // The same name in the next folder is that folder's photo's.
    ["CARD/DCIM/101CANON/IMG_0001.xmp", "CARD/DCIM/101CANON/IMG_0001.JPG .xmp"],
    // No photo of its name: a sidecar all the same, or a file of another kind.
    ["CARD/DCIM/100CANON/IMG_0009.xmp", "orphan"],
    ["CARD/DCIM/100CANON/IMG_0009.THM", "orphan"],
    ["CARD/DCIM/100CANON/IMG_0001.JPG.backup.txt", "CARD/DCIM/100CANON/IMG_0001.JPG .JPG.backup.txt"],
    ["CARD/DCIM/IMG_0001.xmp", "orphan"],
    ["CARD/DCIM/100CANON/notes.txt", ""],
    // Another source's folder of the same name.
    ["OTHER/DCIM/100CANON/IMG_0001.xmp", "orphan"],
    [{ path: "CARD/DCIM/100CANON/IMG_0005.xmp", src: 1 }, "orphan"],
    [{ path: "OTHER/DCIM/100CANON/IMG_0005.xmp", src: 1 }, "OTHER/DCIM/100CANON/IMG_0005.JPG .xmp"],
  ];
  const got = pairs(
    media,
    others.map((o) => o[0]),
  );
  assert.deepEqual(
    got,
    others.map(([o, want]) => [typeof o === "string" ? o : o.path, want]),
  );
});

test("pairSidecars: a cloud export's records, cut and numbered as the exports write them", () => {
  const dir = "Takeout/Google Photos/Photos from 2017/";
  const long = "Screenshot_of_the_family_dinner_at_grandmas_house_01.png";
  const longer = "A_very_long_name_given_to_a_photo_of_the_sea_at_dusk.jpg";
  const media = ["IMG_0001.jpg", "IMG_0002.JPG", "IMG_0003.jpg", "IMG.jpg", "IMG(1).jpg", "IMG(2).jpg", long, longer, "VID_0004.mp4", "IMG_0006.heic"].map((n) => dir + n);
  const cut = (name, at) => `${Array.from(name).slice(0, at).join("")}.json`;
  const cases = [
    ["IMG_0001.jpg.json", "IMG_0001.jpg .jpg.json"],
    ["IMG_0002.JPG.supplemental-metadata.json", "IMG_0002.JPG .JPG.supplemental-metadata.json"],
    // The export's word cut short, kept as it stood.
    ["IMG_0003.jpg.supplemental-metad.json", "IMG_0003.jpg .jpg.supplemental-metad.json"],
    ["IMG_0006.heic.supp.json", "IMG_0006.heic .heic.supp.json"],
    ["VID_0004.mp4.json", "VID_0004.mp4 .mp4.json"],
    // The second and third IMG.jpg of an album: the number moves behind the photo's extension.
    ["IMG.jpg.json", "IMG.jpg .jpg.json"],
    ["IMG.jpg(1).json", "IMG(1).jpg .jpg.json"],
    ["IMG.jpg.supplemental-metadata(2).json", "IMG(2).jpg .jpg.json"],
    // A numbered record whose photo is missing is not the plain photo's.
    ["IMG.jpg(3).json", "orphan"],
    // Names cut at 46 or 47 characters before .json, with or without the export's word.
    [cut(long, 46), `${long} .png.json`],
    [cut(`${longer}.supplemental-metadata`, 47), `${longer} .jpg.json`],
    // Any other length is no cut of the export's.
    [cut(long, 45), ""],
    ["IMG_0099.jpg.json", "orphan"],
    ["metadata.json", ""],
    ["print-subscriptions.json", ""],
  ];
  const got = pairs(
    media,
    cases.map(([n]) => dir + n),
  );
  assert.deepEqual(
    got.map(([o, r]) => [o.slice(dir.length), r.split(dir).join("")]),
    cases,
  );
});

test("sidecarName: the name of a sidecar's copy follows the name its photo's copy got", () => {
  const cases = [
    ["IMG_0001 (2).cr3", ".xmp", "IMG_0001 (2).xmp"],
    ["IMG_0001 (2).cr3", ".CR3.xmp", "IMG_0001 (2).CR3.xmp"],
    ["20210601_100000 IMG_0001.jpg", ".AAE", "20210601_100000 IMG_0001.AAE"],
    // The program answers with the copy's path, with the separators of its system.
    ["C:\\Users\\dana\\Documents\\Kavelin\\run\\2021\\IMG_0001 (3).jpg", ".jpg.json", "IMG_0001 (3).jpg.json"],
    ["/home/dana/Documents/Kavelin/run/2021/06 - יוני/MVI_0003.mov", ".THM", "MVI_0003.THM"],
  ];
  for (const [copy, tail, want] of cases) assert.equal(Core.sidecarName(copy, tail), want, copy);
});

test("exportDate: photoTakenTime in the computer's own time; never creationTime; anything else gives null", () => {
  // 2017-05-31 22:30:00 UTC.
  const at = 1496269800;
  const local = { UTC: "2017-05-31 22:30:00", "America/New_York": "2017-05-31 18:30:00" }[process.env.TZ];
  assert.ok(local, `a known TZ (${process.env.TZ})`);
  const rec = (taken, more = {}) => JSON.stringify({ title: "IMG_0001.jpg", ...more, photoTakenTime: taken });
  const cases = [
    ["the exports' form, seconds as text", rec({ timestamp: String(at), formatted: "May 31, 2017, 10:30:00 PM UTC" }), local],
    ["seconds as a number", rec({ timestamp: at }), local],
    ["with a byte-order mark", `\uFEFF${rec({ timestamp: String(at) })}`, local],
    ["creationTime is the upload", rec({ timestamp: String(at) }, { creationTime: { timestamp: "1600000000" } }), local],
    ["only creationTime", JSON.stringify({ creationTime: { timestamp: String(at) } }), null],
    ["an unknown time", rec({ timestamp: "0" }), null],
    ["no timestamp", rec({ formatted: "May 31, 2017" }), null],
    ["not a number", rec({ timestamp: "yesterday" }), null],
    ["a fraction", rec({ timestamp: 1496269800.5 }), null],
    ["beyond next year", rec({ timestamp: String(4102444800 + 366 * 86400 * 2) }), null],
    ["photoTakenTime not an object", rec("1496269800"), null],
    ["a record cut in the middle", rec({ timestamp: String(at) }).slice(0, 40), null],
    ["not JSON", "<html>", null],
    ["empty", "", null],
    ["null", "null", null],
  ];
  for (const [label, text, want] of cases) assert.equal(Core.exportDate(text), want, label);
  // A photo of 1962 scanned and dated by hand, before 1970.
  assert.match(Core.exportDate(rec({ timestamp: "-240000000" })), /^1962-05-/);
});

test("exportRecord: only a JSON sidecar of at most 64 KB is read", () => {
  assert.equal(Core.exportRecord("IMG_0001.jpg.json", 1200), true);
  assert.equal(Core.exportRecord("IMG_0001.JPG.JSON", 65536), true);
  assert.equal(Core.exportRecord("IMG_0001.jpg.json", 65537), false);
  assert.equal(Core.exportRecord("IMG_0001.jpg.json", 0), false);
  assert.equal(Core.exportRecord("IMG_0001.xmp", 1200), false);
});

// ---- A copy run's sidecars ----

const photo = (path, when = "2021-06-01 10:00:00") => ({ path, name: path.split("/").pop(), size: 3000, kind: "photo", when });
const side = (of, tail) => ({ path: of.path.replace(/\.[^.]*$/, tail), name: of.name.replace(/\.[^.]*$/, tail), size: 900, side: true, photo: of, tail });

test("withSides and putQuery: each photo sent is followed by its sidecars, which go to its folders under the name its copy got", () => {
  const cr3 = photo("CARD/100CANON/IMG_0001.CR3");
  const jpg = photo("CARD/100CANON/IMG_0001.JPG");
  const extra = photo("CARD/Backup/IMG_0001.JPG");
  const xmp = side(cr3, ".xmp");
  const cr3xmp = side(cr3, ".CR3.xmp");
  const lost = side(extra, ".xmp");
  const list = Sorting.withSides([cr3, jpg], [xmp, lost, cr3xmp]);
  assert.deepEqual(list, [cr3, xmp, cr3xmp, jpg], "the sidecar of a photo outside the plan stays out");
  assert.deepEqual(Sorting.photoIndexes(list), [-1, 0, 0, -1]);

  const enc = encodeURIComponent;
  const s = { mode: "ym", rename: true, videos: false };
  const at = ["p=run", `p=${enc("2021")}`, `p=${enc("06 - יוני")}`].join("&");
  assert.equal(Sorting.putQuery("run", cr3, s), `${at}&n=${enc("20210601_100000 IMG_0001.CR3")}`);
  assert.equal(Sorting.putQuery("run", cr3xmp, s, "/out/run/2021/06 - יוני/20210601_100000 IMG_0001 (2).cr3"), `${at}&n=${enc("20210601_100000 IMG_0001 (2).CR3.xmp")}`);
  // Before its photo has landed, the name its photo is sent under; the key is the same.
  assert.equal(Sorting.putQuery("run", xmp, s), `${at}&n=${enc("20210601_100000 IMG_0001.xmp")}`);
  assert.equal(Sorting.copyKey("run", xmp, s), Sorting.meetKey(["run", "2021", "06 - יוני"], "20210601_100000 IMG_0001 (2).xmp"));
  assert.notEqual(Sorting.copyKey("run", xmp, s), Sorting.copyKey("run", cr3, s));
});

test("schedule: a sidecar starts only once its photo has finished, besides the files of its key", () => {
  // 0: a photo, 1 and 2 its sidecars; 3 another photo whose sidecar 4 shares a key with 1.
  const keys = ["a.cr3", "a.xmp", "a.cr3.xmp", "b.jpg", "a.xmp"];
  const needs = [-1, 0, 0, -1, 3];
  const turn = Sorting.schedule(keys, 4, needs);
  const started = [];
  let i;
  while ((i = turn.next()) >= 0) started.push(i);
  assert.deepEqual(started, [0, 3], "only the photos may start");
  turn.finish(3);
  assert.equal(turn.next(), -1, "the sidecar of b waits for the file of its key before it too");
  turn.finish(0);
  assert.deepEqual([turn.next(), turn.next(), turn.next()], [1, 2, -1]);
  turn.finish(1);
  assert.equal(turn.next(), 4);
  turn.finish(2);
  turn.finish(4);
  assert.deepEqual(turn.ready(), [0, 1, 2, 3, 4]);
  assert.equal(turn.allStarted(), true);
});

test("guessRows: the files dated by their file time, with their folder and date, for a spreadsheet", () => {
  const items = [
    { name: "IMG_0001.jpg", path: "CARD/DCIM/IMG_0001.jpg", when: "2021-06-01 10:00:00", src: "camera" },
    { name: "scan, 1.bmp", path: "CARD/Scans/scan, 1.bmp", when: "2017-07-14 05:40:00", src: "file" },
    { name: "IMG_0002.jpg", path: "Takeout/Photos from 2017/IMG_0002.jpg", when: "2017-05-31 22:30:00", src: "export" },
    { name: "loose.png", path: "loose.png", when: "2020-09-13 12:26:40", src: "file" },
    { name: "old.gif", path: "CARD/old.gif", when: "", src: "none" },
  ];
  assert.deepEqual(Sorting.guessed(items), [items[1], items[3]]);
  assert.equal(
    Sorting.csv(Sorting.guessRows(items)),
    ["שם,תיקייה,התאריך שנקבע", '"scan, 1.bmp",CARD/Scans,2017-07-14 05:40:00', "loose.png,,2020-09-13 12:26:40"].join("\r\n"),
  );
});
