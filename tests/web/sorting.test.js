// The organizer's pure part (web/page/sorting.js), loaded as the page loads it: after core.js,
// each file's text run as a script that defines its global.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const root = process.env.KAVELIN_ROOT || path.resolve(__dirname, "..", "..");
const read = (name) => fs.readFileSync(path.join(root, "web", name), "utf8");
const source = read("page/sorting.js");
vm.runInThisContext(read("core.js"), { filename: "web/core.js" });
vm.runInThisContext(source, { filename: "web/page/sorting.js" });
const Sorting = globalThis.Sorting;

const enc = encodeURIComponent;

test("sorting.js loads as a page script that defines only the global Sorting", () => {
  const ctx = vm.createContext({});
  vm.runInContext(source, ctx);
  assert.deepEqual(Object.keys(ctx), ["Sorting"]);
  // It stands inside the page's script element, where the server fills double-underscore
  // placeholders.
  assert.doesNotMatch(source, /<\/script/i);
  assert.doesNotMatch(source, /__[A-Z][A-Z0-9_]*__/);
});

test("fileTime: the file's own time, 0 when it has none", () => {
  const cases = [
    // lastModified, time sent
    [1715068800000, 1715068800000],
    [1, 1],
    [0, 0],
    // What Chromium reports for a file without a time.
    [-11644473600000, 0],
    [-11644473600001, 0],
    [undefined, 0],
    [NaN, 0],
    [Infinity, 0],
  ];
  for (const [lastModified, want] of cases) {
    assert.equal(Sorting.fileTime({ lastModified }), want, `lastModified ${lastModified}`);
  }
});

test("keyOf tells chosen files apart by walk path, size and time", () => {
  const file = { name: "a.jpg", size: 10, lastModified: 5 };
  const key = Sorting.keyOf("DCIM/a.jpg", file);
  assert.equal(Sorting.keyOf("DCIM/a.jpg", { ...file, name: "other" }), key, "the same file picked again");
  const others = [
    ["another path", Sorting.keyOf("DCIM/b.jpg", file)],
    ["another size", Sorting.keyOf("DCIM/a.jpg", { ...file, size: 11 })],
    ["another time", Sorting.keyOf("DCIM/a.jpg", { ...file, lastModified: 6 })],
  ];
  for (const [label, other] of others) assert.notEqual(other, key, label);
});

test("plan: with one copy wanted the later members of each group stay behind, told apart by identity", () => {
  // Two cards chosen at their DCIM folders: a and b share a relative path but not their bytes.
  const a = { path: "DCIM/1.jpg" };
  const b = { path: "DCIM/1.jpg" };
  const c = { path: "DCIM/2.jpg" };
  const d = { path: "DCIM/3.jpg" };
  const e = { path: "DCIM/4.jpg" };
  const items = [a, b, c, d, e];
  const cases = [
    // groups, one copy wanted, plan
    [[[c, b]], true, [a, c, d, e]],
    [[[e, a, c], [d, b]], true, [d, e]],
    [[[e, a, c], [d, b]], false, items],
    [[], true, items],
  ];
  for (const [dups, onlyOne, want] of cases) {
    const got = Sorting.plan(items, dups, onlyOne);
    assert.equal(got.length, want.length);
    want.forEach((it, i) => assert.equal(got[i], it, `item ${i} with ${dups.length} groups, ${onlyOne}`));
  }
  assert.equal(items.length, 5, "the scanned items stay whole");
});

test("putQuery: the run folder, the item's folders and the copy's name, each encoded", () => {
  const run = "תמונות מסודרות 7-5-2024";
  const when = "2023-05-14 10:20:30";
  const photo = { name: "IMG_1.jpg", kind: "photo", when };
  const video = { name: "clip.mp4", kind: "video", when };
  const cases = [
    [photo, { mode: "ym", videos: false, rename: false }, ["2023", "05 - מאי"], "IMG_1.jpg"],
    [photo, { mode: "y", videos: true, rename: false }, ["2023"], "IMG_1.jpg"],
    [video, { mode: "y", videos: true, rename: false }, ["2023", "סרטונים"], "clip.mp4"],
    [photo, { mode: "ymd", videos: false, rename: true }, ["2023", "05 - מאי", "14.5.2023"], "20230514_102030 IMG_1.jpg"],
    [{ name: "a&b=c #1+%.jpg", kind: "photo", when: "" }, { mode: "ym", rename: true }, ["בלי תאריך"], "a&b=c #1+%.jpg"],
  ];
  for (const [item, settings, folders, name] of cases) {
    const want = [run, ...folders].map((p) => `p=${enc(p)}`).join("&") + `&n=${enc(name)}`;
    assert.equal(Sorting.putQuery(run, item, settings), want, `${item.name} ${JSON.stringify(settings)}`);
  }
  // Every character that means something in a query reaches the program encoded.
  assert.match(Sorting.putQuery(run, cases[4][0], cases[4][1]), /&n=a%26b%3Dc%20%231%2B%25\.jpg$/);
});

test("csv: a cell with a double quote, a comma or a line feed is quoted, its quotes doubled", () => {
  const cases = [
    ["plain", "plain"],
    ["a,b", '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ["line\nbreak", '"line\nbreak"'],
    ["", ""],
    [7, "7"],
  ];
  for (const [value, want] of cases) assert.equal(Sorting.csv([[value]]), want, JSON.stringify(value));
  assert.equal(Sorting.csv([["a", "b"], ["c", "d"]]), "a,b\r\nc,d", "rows end in CR LF, none after the last");
});

test("dupRows: the header, then every member of every group with its place in the group", () => {
  const kb = (n) => `\u2066${n} KB\u2069`;
  const dups = [
    [
      { name: "a.jpg", size: 2048, path: "A/a.jpg" },
      { name: 'say "hi", ok.jpg', size: 2048, path: 'B/say "hi", ok.jpg' },
    ],
    [
      { name: "z.png", size: 5 * 1048576, path: "C/z.png" },
      { name: "z.png", size: 5 * 1048576, path: "D/z.png" },
      { name: "z (1).png", size: 5 * 1048576, path: "D/z (1).png" },
    ],
  ];
  assert.equal(
    Sorting.csv(Sorting.dupRows(dups)),
    [
      "קבוצה,שם,גודל,מיקום,יועתק",
      `1,a.jpg,${kb(2)},A/a.jpg,כן`,
      `1,"say ""hi"", ok.jpg",${kb(2)},"B/say ""hi"", ok.jpg",לא (כפול)`,
      "2,z.png,\u20665.0 MB\u2069,C/z.png,כן",
      "2,z.png,\u20665.0 MB\u2069,D/z.png,לא (כפול)",
      "2,z (1).png,\u20665.0 MB\u2069,D/z (1).png,לא (כפול)",
    ].join("\r\n"),
  );
  assert.equal(Sorting.csv(Sorting.dupRows([])), "קבוצה,שם,גודל,מיקום,יועתק");
  // All groups, not only those the page draws.
  const many = Array.from({ length: 350 }, (_, i) => [1, 2].map((j) => ({ name: `${i}.jpg`, size: 1, path: `${j}/${i}.jpg` })));
  const rows = Sorting.dupRows(many);
  assert.equal(rows.length, 701);
  assert.deepEqual(rows[700], [350, "349.jpg", kb(1), "2/349.jpg", "לא (כפול)"]);
});
