// The organizer's rules of kinds, names, folders, sizes, duplicates and settings (web/core.js),
// loaded as the page loads it: the file's text run as a script that defines the global `Core`,
// after the dating rules. Run under more than one TZ.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { read, load } = require("./rules");

const source = read("core.js");
const { Core, Dating } = load();

function pad(n, w = 2) {
  return String(n).padStart(w, "0");
}

test("core.js loads as a page script that defines only the global Core", () => {
  const ctx = vm.createContext({});
  vm.runInContext(source, ctx);
  assert.deepEqual(Object.keys(ctx), ["Core"]);
  // The server pastes the text into a <script> element and fills double-underscore
  // placeholders in the page around it.
  assert.doesNotMatch(source, /<\/script/i);
  assert.doesNotMatch(source, /__[A-Z][A-Z0-9_]*__/);
});

test("the readable tables", () => {
  // The kinds the organizer started with come first, in their order; the raw, newer still and
  // camcorder kinds follow.
  assert.deepEqual(Core.PHOTO, [
    "jpg", "jpeg", "png", "heic", "heif", "gif", "webp", "bmp", "tif", "tiff", "dng", "cr2", "nef", "arw",
    "cr3", "crw", "raf", "orf", "rw2", "pef", "srw", "nrw", "sr2", "srf", "mrw", "x3f", "iiq", "3fr", "erf", "kdc",
    "dcr", "mef", "mos", "rwl", "avif", "jxl",
  ]);
  assert.deepEqual(Core.VIDEO, [
    "mp4", "mov", "m4v", "3gp", "avi", "mkv", "wmv", "mts", "webm", "mpg", "mpeg", "m2ts", "mod", "tod", "vob", "3g2",
  ]);
  assert.deepEqual(Core.MONTHS, [
    "ינואר", "פברואר", "מרץ", "אפריל", "מאי", "יוני", "יולי", "אוגוסט", "ספטמבר", "אוקטובר", "נובמבר", "דצמבר",
  ]);
  assert.deepEqual(Object.entries(Core.MODES), [
    ["ym", "שנה \u2190 חודש"],
    ["y", "שנה"],
    ["ymd", "שנה \u2190 חודש \u2190 יום"],
  ]);
});

test("ext, kind and canShow", () => {
  const cases = [
    // name, ext, kind, canShow
    ["IMG_1.JPG", "jpg", "photo", true],
    ["clip.MTS", "mts", "video", false],
    ["raw.CR2", "cr2", "photo", false],
    ["a.b.WebP", "webp", "photo", true],
    ["movie.mpeg", "mpeg", "video", false],
    ["IMG_0001.CR3", "cr3", "photo", false],
    ["_DSC0001.3FR", "3fr", "photo", false],
    ["shot.AVIF", "avif", "photo", false],
    ["00001.M2TS", "m2ts", "video", false],
    ["MOV001.TOD", "tod", "video", false],
    ["VTS_01_1.VOB", "vob", "video", false],
    ["phone.3G2", "3g2", "video", false],
    ["IMG_0001.xmp", "xmp", "", false],
    ["notes.txt", "txt", "", false],
    ["README", "", "", false],
    ["trailing.", "", "", false],
    ["dir.jpg/file", "", "", false],
    ["dir.jpg\\file", "", "", false],
    [".jpg", "jpg", "photo", true],
    ["", "", "", false],
    [undefined, "", "", false],
    [null, "", "", false],
  ];
  for (const [name, e, k, show] of cases) {
    assert.equal(Core.ext(name), e, `ext ${name}`);
    assert.equal(Core.kind(name), k, `kind ${name}`);
    assert.equal(Core.canShow(name), show, `canShow ${name}`);
  }
  // The raw kinds, whose JPEG picture the page looks for: from dng to rwl, and no other.
  const raw = Core.PHOTO.filter((e) => Core.isRaw("x." + e.toUpperCase()));
  assert.deepEqual(raw, Core.PHOTO.slice(Core.PHOTO.indexOf("dng"), Core.PHOTO.indexOf("avif")));
  assert.deepEqual(["IMG.HEIC", "a.tif", "a.avif", "clip.mts", "README"].map(Core.isRaw), [false, false, false, false, false]);
});

test("esc, pad, today and dShow", () => {
  assert.equal(Core.esc(`<a href="x" title='y'>&</a>`), "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
  assert.equal(Core.esc(undefined), "");
  assert.equal(Core.esc(null), "");
  assert.equal(Core.esc(0), "0");
  assert.equal(Core.esc("&amp;"), "&amp;amp;");
  assert.deepEqual([0, 7, 12, 123].map(Core.pad), ["00", "07", "12", "123"]);
  const before = new Date();
  const key = Core.today();
  const after = new Date();
  const keyOf = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  assert.ok(key === keyOf(before) || key === keyOf(after), key);
  assert.equal(Core.dShow("2024-03-07"), "7.3.2024");
  assert.equal(Core.dShow("2023-12-25"), "25.12.2023");
  assert.equal(Core.dShow(""), "");
});

test("folderOf for every mode and option", () => {
  const photo = { name: "IMG_1.jpg", kind: "photo", when: "2024-05-07 10:00:00" };
  const video = { name: "clip.mp4", kind: "video", when: "2023-12-25 23:59:59" };
  const undated = { name: "x.mp4", kind: "video", when: "" };
  const feb31 = { name: "IMG_20230231.jpg", kind: "photo", when: Dating.nameDate("IMG_20230231.jpg") };
  const cases = [
    [photo, { mode: "y" }, ["2024"]],
    [photo, { mode: "ym" }, ["2024", "05 - מאי"]],
    [photo, { mode: "ymd" }, ["2024", "05 - מאי", "7.5.2024"]],
    [photo, { mode: "daily" }, ["2024", "05 - מאי"]],
    [photo, {}, ["2024", "05 - מאי"]],
    [photo, { mode: "ymd", videos: true }, ["2024", "05 - מאי", "7.5.2024"]],
    [video, { mode: "ym", videos: false }, ["2023", "12 - דצמבר"]],
    [video, { mode: "y", videos: true }, ["2023", "סרטונים"]],
    [video, { mode: "ym", videos: true }, ["2023", "12 - דצמבר", "סרטונים"]],
    [video, { mode: "ymd", videos: true }, ["2023", "12 - דצמבר", "25.12.2023", "סרטונים"]],
    [{ ...photo, when: "2020-01-31 00:00:00" }, { mode: "ymd" }, ["2020", "01 - ינואר", "31.1.2020"]],
    [feb31, { mode: "ymd" }, ["2023", "02 - פברואר", "31.2.2023"]],
  ];
  for (const mode of ["y", "ym", "ymd", "other"]) {
    for (const videos of [false, true]) cases.push([undated, { mode, videos }, ["בלי תאריך"]]);
  }
  for (const [item, opt, want] of cases) assert.deepEqual(Core.folderOf(item, opt), want, `${item.name} ${JSON.stringify(opt)}`);
});

test("outName", () => {
  const item = { name: "IMG_1.jpg", when: "2023-05-14 10:10:10" };
  const cases = [
    [item, { rename: false }, "IMG_1.jpg"],
    [item, {}, "IMG_1.jpg"],
    [item, { rename: true }, "20230514_101010 IMG_1.jpg"],
    [{ name: "IMG_1.jpg", when: "" }, { rename: true }, "IMG_1.jpg"],
    [{ name: "20200101_000000.jpg", when: "2023-05-14 10:10:10" }, { rename: true }, "20200101_000000.jpg"],
    [{ name: "20200101_000000 IMG_1.jpg", when: "2023-05-14 10:10:10" }, { rename: true }, "20200101_000000 IMG_1.jpg"],
    [{ name: "20200101_0000.jpg", when: "2023-05-14 10:10:10" }, { rename: true }, "20230514_101010 20200101_0000.jpg"],
    [{ name: "IMG_20200101_000000.jpg", when: "2020-01-01 00:00:00" }, { rename: true }, "20200101_000000 IMG_20200101_000000.jpg"],
    [{ name: "late.jpg", when: "2023-05-14 25:61:99" }, { rename: true }, "20230514_256199 late.jpg"],
  ];
  for (const [it, opt, want] of cases) assert.equal(Core.outName(it, opt), want, `${it.name} ${JSON.stringify(opt)}`);
});

test("size at every boundary, inside the isolate marks", () => {
  const cases = [
    [0, "1 KB"],
    [512, "1 KB"],
    [1535, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [104857599, "100.0 MB"],
    [104857600, "100 MB"],
    [1073741823, "1024 MB"],
    [1073741824, "1.0 GB"],
    [1610612736, "1.5 GB"],
    [5 * 1073741824 * 1024, "5120.0 GB"],
    ["2048", "2 KB"],
    ["abc", "1 KB"],
    [undefined, "1 KB"],
    [NaN, "1 KB"],
  ];
  for (const [n, text] of cases) assert.equal(Core.size(n), `\u2066${text}\u2069`, String(n));
});

test("dupGroups: marks and path length pick the kept copy", () => {
  const f = (path, extra = {}) => ({ name: path.split("/").pop(), path, size: 1000, hash: "a".repeat(32), ...extra });
  const a = f("WhatsApp Images/IMG-20230514-WA0001.jpg");
  const b = f("Trip/IMG_1 (2).jpg");
  const c = f("Trip/IMG_1.jpg");
  const groups = Core.dupGroups([a, b, c]);
  assert.equal(groups.length, 1);
  assert.deepEqual(groups[0].map((x) => x.path), [c.path, b.path, a.path]);
  assert.equal(groups[0][0], c, "the group holds the items themselves");

  // Each marked path loses to a longer unmarked one.
  const plain = "some/long/unmarked/folder/name/IMG_1.jpg";
  const marked = [
    "IMG_1 copy.jpg", "IMG_1 - Copy.jpg", "Copy of IMG_1.jpg", "עותק של IMG_1.jpg", "IMG_1 (1).jpg",
    "WhatsApp/IMG_1.jpg", "IMG-WA0042.jpg", "COPY/IMG_1.jpg",
  ];
  for (const m of marked) {
    const g = Core.dupGroups([f(m), f(plain)]);
    assert.deepEqual(g[0].map((x) => x.path), [plain, m], m);
  }
  // Without a path the name is scored.
  const byName = Core.dupGroups([f("", { name: "IMG_1 (3).jpg" }), f(plain)]);
  assert.deepEqual(byName[0].map((x) => x.path), [plain, ""]);

  // Unmarked: the shorter path first; equal scores keep the input order.
  assert.deepEqual(Core.dupGroups([f("aa/x.jpg"), f("a/x.jpg")])[0].map((x) => x.path), ["a/x.jpg", "aa/x.jpg"]);
  assert.deepEqual(Core.dupGroups([f("b/x.jpg"), f("a/x.jpg")])[0].map((x) => x.path), ["b/x.jpg", "a/x.jpg"]);
});

test("dupGroups: who takes part, and groups by wasted bytes with stable ties", () => {
  const MB = 1048576;
  const h = (c) => c.repeat(32);
  const it = (path, size, hash) => ({ name: path, path, size, hash });
  const items = [
    it("t1", 2 * MB, h("1")), // ties with t2's group, met first
    it("e1", 8 * MB, h("8")),
    it("f1", 5 * MB, h("5")),
    it("t2", 2 * MB, h("2")),
    it("u1", 7 * MB, ""), // unfingerprinted files take no part
    it("u2", 7 * MB, ""),
    it("s1", 3 * MB, h("3")),
    it("s2", 4 * MB, h("3")), // same hash, other size: not the same file
    it("e2", 8 * MB, h("8")),
    it("f2", 5 * MB, h("5")),
    it("t1b", 2 * MB, h("1")),
    it("f3", 5 * MB, h("5")),
    it("t2b", 2 * MB, h("2")),
    it("lone", 9 * MB, h("9")),
  ];
  const groups = Core.dupGroups(items);
  assert.deepEqual(
    groups.map((g) => g.map((x) => x.path)),
    [["f1", "f2", "f3"], ["e1", "e2"], ["t1", "t1b"], ["t2", "t2b"]],
  );
  assert.deepEqual(Core.dupGroups([]), []);
});

test("byYear", () => {
  const items = [{ when: "2023-01-01 00:00:00" }, { when: "2019-05-05 08:00:00" }, { when: "" }, { when: "2023-12-31 12:00:00" }];
  assert.deepEqual(Core.byYear(items), [["2019", 1], ["2023", 2], ["?", 1]]);
  assert.deepEqual(Core.byYear([]), []);
});

test("blank and normalize keep only valid settings", () => {
  const defaults = { settings: { mode: "ym", videos: false, dups: true, rename: false } };
  assert.deepEqual(Core.blank(), defaults);
  const one = Core.blank();
  one.settings.mode = "y";
  assert.deepEqual(Core.blank(), defaults, "each blank is fresh");

  const cases = [
    [null, defaults],
    [undefined, defaults],
    [5, defaults],
    ["settings", defaults],
    [[], defaults],
    [{}, defaults],
    [{ settings: null }, defaults],
    [{ settings: "ymd" }, defaults],
    [{ settings: { mode: "daily", videos: "yes", dups: false } }, { settings: { mode: "ym", videos: false, dups: false, rename: false } }],
    [
      { settings: { mode: "ymd", videos: true, dups: false, rename: true, extra: 1 }, other: 2, items: [1] },
      { settings: { mode: "ymd", videos: true, dups: false, rename: true } },
    ],
    [{ settings: { mode: "y", videos: 1, dups: 0, rename: "true" } }, { settings: { mode: "y", videos: false, dups: true, rename: false } }],
    [{ settings: { mode: "toString" } }, defaults],
    [{ settings: { mode: ["ymd"] } }, defaults],
  ];
  for (const [input, want] of cases) assert.deepEqual(Core.normalize(input), want, JSON.stringify(input));
  const stored = { settings: { mode: "y", videos: true, dups: true, rename: true } };
  assert.notEqual(Core.normalize(stored).settings, stored.settings, "a new object, not the input");
});

test("the print-page hooks give an empty page", () => {
  for (const arg of [undefined, null, {}, { title: "x" }]) {
    assert.deepEqual(Core.kitParts(arg, ["p"]), { title: "", css: "", body: "" });
  }
  const v = { a: [1] };
  assert.equal(Core.unpack(v), v);
  assert.equal(Core.unpack("x"), "x");
});
