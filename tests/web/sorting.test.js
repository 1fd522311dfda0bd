// The organizer's pure part (web/page/sorting.js), loaded as the page loads it: after the rule
// scripts, each file's text run as a script that defines its global.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { read, load } = require("./rules");

const source = read("page/sorting.js");
const { Sorting } = load("page/sorting.js");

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

// ---- The outcome of a copy run ----

const DISK_FULL = "השמירה לא הצליחה. אולי הדיסק מלא?";
const GONE = "התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.";

// Runs results through record as the copy loop does: each file starts only while shouldStop
// says no. Gives the outcome and how many files started.
function run(results, stopAfter = Infinity) {
  const plan = results.map((_, i) => ({ path: `DCIM/${i}.jpg`, name: `${i}.jpg`, size: 1 }));
  const out = Sorting.runStart(plan);
  let started = 0;
  for (let i = 0; i < plan.length; i++) {
    out.stopped = i >= stopAfter;
    if (Sorting.shouldStop(out)) break;
    started++;
    Sorting.record(out, plan[i], results[i]);
  }
  return { out, started, end: Sorting.outcome(out) };
}

test("record, shouldStop and outcome: the done screen follows what happened to the files", () => {
  const ok = { skipped: false, path: "/x" };
  const there = { skipped: true, path: "/y" };
  const full = { error: DISK_FULL };
  const folder = { error: "לא הצלחנו ליצור את התיקייה" };
  const gone = { gone: true };
  const done = ["✅", "✓ הסידור הסתיים", ""];
  const some = ["⚠️", "⚠ הסידור הסתיים, אבל חלק מהקבצים לא הועתקו", ""];
  const cases = [
    // label, results, stop after, [sign, heading, why], files started, copied, present, failed
    ["all copied", [ok, ok, ok], Infinity, done, 3, 3, 0, 0],
    ["copied or already there", [ok, there, there], Infinity, done, 3, 1, 2, 0],
    ["one failure among copies", [ok, folder, ok], Infinity, some, 3, 2, 0, 1],
    ["every file failed", [folder, folder], Infinity, ["⚠️", "⚠ אף קובץ לא הועתק", ""], 2, 0, 0, 2],
    ["stopped", [ok, ok, ok], 1, ["⏹️", "⏹ נעצר באמצע", ""], 1, 1, 0, 0],
    ["stopped after a failure", [folder, ok, ok], 2, ["⚠️", "⚠ נעצר באמצע, וחלק מהקבצים לא הועתקו", ""], 2, 1, 0, 1],
    ["a full disk three times in a row", [ok, full, full, full, ok, ok], Infinity, ["⚠️", "⚠ ההעתקה נעצרה: הדיסק מלא", DISK_FULL], 4, 1, 0, 3],
    ["full twice, a copy, full twice: no row of three", [full, full, ok, full, full, ok], Infinity, some, 6, 2, 0, 4],
    ["a file already there breaks the row", [full, full, there, full, full], Infinity, ["⚠️", "⚠ הסידור הסתיים, אבל חלק מהקבצים לא הועתקו", ""], 5, 0, 1, 4],
    ["another failure breaks the row", [full, folder, full, full], Infinity, ["⚠️", "⚠ אף קובץ לא הועתק", ""], 4, 0, 0, 4],
    ["the program is gone", [ok, ok, gone, ok], Infinity, ["⚠️", "⚠ ההעתקה נעצרה: התוכנה נסגרה", GONE], 3, 2, 0, 0],
    ["gone before any file", [gone, ok], Infinity, ["⚠️", "⚠ ההעתקה נעצרה: התוכנה נסגרה", GONE], 1, 0, 0, 0],
  ];
  for (const [label, results, stopAfter, [sign, head, why], started, copied, present, failed] of cases) {
    const r = run(results, stopAfter);
    assert.deepEqual(r.end, { sign, head, why }, label);
    assert.deepEqual([r.started, r.out.copied, r.out.present, r.out.failed.length], [started, copied, present, failed], label);
  }
  // A failure keeps its file and its message; a file the program never answered is not a failure.
  const r = run([full, gone]);
  assert.deepEqual(r.out.failed, [{ item: r.out.plan[0], error: DISK_FULL }]);
  assert.equal(r.out.got.has(r.out.plan[1]), false);
});

test("leftBehind: every chosen file without a new copy, by reason, with what the person needs to find it", () => {
  const f = (p, size = 2048) => ({ path: p, name: p.split("/").pop(), size });
  const side = (photo, ext, size = 900) => ({ ...f(photo.path.replace(/\.[^.]*$/, ext), size), side: true, photo, tail: ext });
  const kept = f("CARD/DCIM/IMG_0001.JPG");
  const extra1 = f("CARD/Backup/IMG_0001.JPG");
  const extra2 = f("CARD/IMG_0001 (2).JPG");
  const a = f("CARD/DCIM/20220813_160000003.jpg");
  const b = f("CARD/DCIM/b.jpg");
  const c = f("CARD/DCIM/c.mp4", 5 * 1048576);
  const d = f("CARD/DCIM/d.jpg");
  const dups = [[kept, extra1, extra2]];
  const sides = [side(kept, ".xmp"), side(a, ".xmp"), side(b, ".xmp"), side(d, ".xmp"), side(extra1, ".xmp")];
  const [keptXmp, aXmp, bXmp, dXmp, extraXmp] = sides;
  // The plan: kept, a, b, c, d, each with its sidecars. kept is copied with its sidecar; a and its
  // sidecar were already there; b failed, so its sidecar was not sent; c and d and d's sidecar
  // were never reached. The sidecar of a later copy of a duplicate is not sent.
  const list = Sorting.withSides([kept, a, b, c, d], sides);
  assert.deepEqual(list, [kept, keptXmp, a, aXmp, b, bXmp, c, d, dXmp]);
  const out = Sorting.runStart(list);
  Sorting.record(out, kept, { skipped: false, path: "/out/run/IMG_0001.jpg" });
  Sorting.record(out, keptXmp, { skipped: false, path: "/out/run/IMG_0001.xmp" });
  Sorting.record(out, a, { skipped: true, path: "/out/run/2022/20220813_160000003.jpg" });
  Sorting.record(out, aXmp, { skipped: true, path: "/out/run/2022/20220813_160000003.xmp" });
  Sorting.record(out, b, { error: 'שם עם "מרכאות", ופסיק' });
  Sorting.record(out, bXmp, { unsent: true });
  Sorting.record(out, c, { gone: true });
  const others = [f("CARD/DCIM/IMG_0001.CR3", 3 * 1048576), f("CARD/DCIM/notes.txt", 900), f("CARD/DCIM/IMG_0002.CR3", 3 * 1048576), f("CARD/MISC/README", 10)];
  const aside = {
    others,
    sides,
    orphans: [f("CARD/DCIM/IMG_0009.xmp", 700)],
    empty: [f("CARD/DCIM/IMG_0010.JPG", 0)],
    system: [f("CARD/Thumbs.db", 4096), f("CARD/DCIM/._IMG_0001.JPG", 4096)],
  };

  const left = Sorting.leftBehind(out, aside, dups, true);
  const kb = (n) => `\u2066${n} KB\u2069`;
  const mb = (n) => `\u2066${n} MB\u2069`;
  assert.equal(
    Sorting.csv(Sorting.leftRows(left)),
    [
      "שם,גודל,מיקום,סיבה,פרטים",
      `b.jpg,${kb(2)},CARD/DCIM/b.jpg,ההעתקה נכשלה,"שם עם ""מרכאות"", ופסיק"`,
      `c.mp4,${mb("5.0")},CARD/DCIM/c.mp4,לא הגיע תורו: ההעתקה נעצרה,`,
      `d.jpg,${kb(2)},CARD/DCIM/d.jpg,לא הגיע תורו: ההעתקה נעצרה,`,
      `d.xmp,${kb(1)},CARD/DCIM/d.xmp,לא הגיע תורו: ההעתקה נעצרה,`,
      // A sidecar names its photo.
      `b.xmp,${kb(1)},CARD/DCIM/b.xmp,קובץ נלווה לתמונה שלא הועתקה,CARD/DCIM/b.jpg`,
      `IMG_0001.xmp,${kb(1)},CARD/Backup/IMG_0001.xmp,קובץ נלווה לתמונה שלא הועתקה,CARD/Backup/IMG_0001.JPG`,
      // Grouped by extension, each group in the order met; no extension last.
      `IMG_0001.CR3,${mb("3.0")},CARD/DCIM/IMG_0001.CR3,לא תמונה ולא סרטון,.cr3`,
      `IMG_0002.CR3,${mb("3.0")},CARD/DCIM/IMG_0002.CR3,לא תמונה ולא סרטון,.cr3`,
      `notes.txt,${kb(1)},CARD/DCIM/notes.txt,לא תמונה ולא סרטון,.txt`,
      `README,${kb(1)},CARD/MISC/README,לא תמונה ולא סרטון,בלי סיומת`,
      `IMG_0009.xmp,${kb(1)},CARD/DCIM/IMG_0009.xmp,קובץ נלווה בלי תמונה,`,
      `IMG_0010.JPG,${kb(1)},CARD/DCIM/IMG_0010.JPG,קובץ ריק,`,
      `IMG_0001.JPG,${kb(2)},CARD/Backup/IMG_0001.JPG,עותק כפול,CARD/DCIM/IMG_0001.JPG`,
      `IMG_0001 (2).JPG,${kb(2)},CARD/IMG_0001 (2).JPG,עותק כפול,CARD/DCIM/IMG_0001.JPG`,
      `20220813_160000003.jpg,${kb(2)},CARD/DCIM/20220813_160000003.jpg,כבר היה שם,/out/run/2022/20220813_160000003.jpg`,
      `20220813_160000003.xmp,${kb(1)},CARD/DCIM/20220813_160000003.xmp,כבר היה שם,/out/run/2022/20220813_160000003.xmp`,
      // The system's own files, in one group at the end.
      `Thumbs.db,${kb(4)},CARD/Thumbs.db,קובץ מערכת,`,
      `._IMG_0001.JPG,${kb(4)},CARD/DCIM/._IMG_0001.JPG,קובץ מערכת,`,
    ].join("\r\n"),
  );
  // The done screen's line tells every reason but the system's files, which nobody chose.
  assert.deepEqual(Sorting.leftSummary(left), [
    { key: "failed", n: 1, text: "קובץ אחד נכשל" },
    { key: "unreached", n: 3, text: "3 לא הגיע תורם" },
    { key: "sideLost", n: 2, text: "2 קבצים נלווים לתמונות שלא הועתקו" },
    { key: "kind", n: 4, text: "4 אינם תמונה או סרטון", exts: [".cr3", ".txt", "בלי סיומת"] },
    { key: "orphan", n: 1, text: "קובץ נלווה אחד בלי תמונה" },
    { key: "empty", n: 1, text: "קובץ ריק אחד" },
    { key: "dup", n: 2, text: "2 עותקים כפולים" },
    { key: "present", n: 2, text: "2 כבר היו שם" },
  ]);
  assert.deepEqual([out.copied, out.present], [2, 2], "sidecars count among the files copied and already there");
  // One of each reason, in the singular.
  const one = Sorting.runStart([b, c]);
  Sorting.record(one, b, { error: "x" });
  assert.deepEqual(
    Sorting.leftSummary(Sorting.leftBehind(one, { others: others.slice(1, 2) }, [[kept, extra1]], true)).map((p) => p.text),
    ["קובץ אחד נכשל", "קובץ אחד לא הגיע תורו", "קובץ אחד אינו תמונה או סרטון", "עותק כפול אחד"],
  );

  // With every copy wanted, the later members of a group were in the plan: they are not left
  // behind as duplicates. A run that copied all leaves only the other kinds.
  const all = Sorting.runStart([kept, extra1]);
  Sorting.record(all, kept, { skipped: false, path: "/p1" });
  Sorting.record(all, extra1, { skipped: false, path: "/p2" });
  assert.deepEqual(Sorting.leftBehind(all, {}, dups, false), []);
  assert.deepEqual(
    Sorting.leftBehind(all, { others: others.slice(1, 2) }, dups, false).map((l) => [l.key, l.item.path, l.detail]),
    [["kind", "CARD/DCIM/notes.txt", ".txt"]],
  );
  assert.equal(Sorting.csv(Sorting.leftRows([])), "שם,גודל,מיקום,סיבה,פרטים");
  assert.deepEqual(Sorting.leftSummary([]), []);
});

test("count: the singular with its noun for one, the plural with the number for any other count", () => {
  const files = ["קובץ אחד הועתק", "הועתקו # קבצים"];
  const cases = [
    // n, one, many, shown, text
    [1, ...files, undefined, "קובץ אחד הועתק"],
    [2, ...files, undefined, "הועתקו 2 קבצים"],
    [0, ...files, undefined, "הועתקו 0 קבצים"],
    [11, ...files, undefined, "הועתקו 11 קבצים"],
    // Grouped as in Hebrew (Israel), unless the page writes the count without grouping.
    [12345, ...files, undefined, "הועתקו 12,345 קבצים"],
    [12345, "קובץ אחד לא הועתק:", "לא הועתקו #:", "12345", "לא הועתקו 12345:"],
    [1, "קובץ אחד לא הועתק:", "לא הועתקו #:", "1", "קובץ אחד לא הועתק:"],
    // The number goes in place of the first mark only, and a replacement pattern in it is text.
    [3, "עותק כפול אחד", "# עותקים כפולים #", undefined, "3 עותקים כפולים #"],
    [3, "x", "# y", "$&", "$& y"],
  ];
  for (const [n, one, many, shown, want] of cases) assert.equal(Sorting.count(n, one, many, shown), want, `${n} in ${many}`);
});

test("kindOfAll: photos or videos alone keep their name, a mix of both counts as files", () => {
  const p = { kind: "photo" };
  const v = { kind: "video" };
  const cases = [
    [[p], "photo"],
    [[p, p, p], "photo"],
    [[v, v], "video"],
    [[p, v], "file"],
    [[v, p, p], "file"],
    [[p, p, v], "file"],
    [[], "file"],
  ];
  for (const [items, want] of cases) assert.equal(Sorting.kindOfAll(items), want, items.map((i) => i.kind).join(","));
});

test("meetKey: copies whose names the program can make the same share a key, others do not", () => {
  const month = ["run", "2023", "05 - מאי"];
  const long = "x".repeat(60);
  const same = [
    // letter case
    ["IMG_0001.JPG", "img_0001.jpg"],
    // a number the program gives, or one or more that the name already carries
    ["IMG_0001.jpg", "IMG_0001 (2).jpg"],
    ["IMG_0001 (2) (3).jpg", "IMG_0001.jpg"],
    // characters a name may not hold become blanks, words are joined, dots and blanks at the end go
    ["a:b.jpg", "a b.jpg"],
    ["a \t b .jpg", "a b.jpg"],
    ["x..jpg", "x.jpg"],
    // an empty base is named photo
    [".jpg", "photo.jpg"],
    ["???.jpg", "photo (4).jpg"],
    // what lies past the characters the program keeps
    [`${long}a.jpg`, `${long}b.jpg`],
  ];
  for (const [a, b] of same) assert.equal(Sorting.meetKey(month, a), Sorting.meetKey(month, b), `${a} and ${b}`);
  const apart = [
    ["IMG_0001.jpg", "IMG_0002.jpg"],
    ["IMG_0001.jpg", "IMG_0001.png"],
    // no blank before the number: the program numbers it "IMG_0001(2) (2)", never "IMG_0001 (2)"
    ["IMG_0001(2).jpg", "IMG_0001.jpg"],
    ["x.tar.gz", "x.gz"],
    ["a b.jpg", "ab.jpg"],
  ];
  for (const [a, b] of apart) assert.notEqual(Sorting.meetKey(month, a), Sorting.meetKey(month, b), `${a} and ${b}`);
  assert.notEqual(Sorting.meetKey(month, "a.jpg"), Sorting.meetKey(["run", "2023", "06 - יוני"], "a.jpg"), "other folders");
  assert.notEqual(Sorting.meetKey(["run", "2023"], "a.jpg"), Sorting.meetKey(["run", "2023", "a"], ".jpg"), "a folder is no part of a name");
});

test("copyKey: the run folder, the item's folders and its copy's name under the settings", () => {
  const opt = { mode: "ym", videos: false, rename: false };
  const a = { name: "IMG_1.jpg", kind: "photo", when: "2023-05-14 10:20:30" };
  const b = { name: "img_1 (2).JPG", kind: "photo", when: "2023-05-02 08:00:00" };
  const c = { name: "IMG_1.jpg", kind: "photo", when: "2023-06-14 10:20:30" };
  assert.equal(Sorting.copyKey("run", a, opt), Sorting.copyKey("run", b, opt), "one month, one name");
  assert.notEqual(Sorting.copyKey("run", a, opt), Sorting.copyKey("run", c, opt), "another month");
  assert.notEqual(Sorting.copyKey("run", a, { ...opt, mode: "ymd" }), Sorting.copyKey("run", b, { ...opt, mode: "ymd" }), "another day");
  assert.notEqual(Sorting.copyKey("run", a, { ...opt, rename: true }), Sorting.copyKey("run", b, { ...opt, rename: true }), "renamed by the moment");
});

// Drives a schedule to its end: starts what may start, then finishes one running file chosen by
// pick (the running files in the order they started), and so on. Gives the files in the order
// they started, what each call of ready() handed on, and the most that ran at once.
function drive(keys, limit, pick, stopAfter = Infinity) {
  const turn = Sorting.schedule(keys, limit);
  const starts = [];
  const handed = [];
  let running = [];
  let most = 0;
  for (;;) {
    const more = () => {
      if (starts.length >= stopAfter) return -1;
      const peeked = turn.peek();
      const i = turn.next();
      assert.equal(peeked, i, "peek names the file that next starts");
      return i;
    };
    for (let i = more(); i >= 0; i = more()) {
      // every file before it with the same key has finished
      for (let j = 0; j < i; j++) if (keys[j] === keys[i]) assert.ok(!running.includes(j) && starts.includes(j), `${i} waits for ${j}`);
      starts.push(i);
      running.push(i);
    }
    most = Math.max(most, running.length);
    assert.equal(turn.running(), running.length);
    if (!running.length) break;
    const i = pick(running);
    running = running.filter((x) => x !== i);
    turn.finish(i);
    handed.push(turn.ready());
  }
  return { starts, handed, most, rest: turn.rest(), allStarted: turn.allStarted() };
}
const newest = (r) => r[r.length - 1];
const oldest = (r) => r[0];

test("schedule: up to the limit at once, a key's files one after another in plan order, results in plan order", () => {
  const cases = [
    // keys, limit, which running file finishes next, started in this order, handed on per finish
    ["abcdef", 4, newest, [0, 1, 2, 3, 4, 5], [[], [], [], [], [], [0, 1, 2, 3, 4, 5]]],
    ["abcdef", 4, oldest, [0, 1, 2, 3, 4, 5], [[0], [1], [2], [3], [4], [5]]],
    // x's files wait for each other; the others fill the free places in plan order
    ["xxyxzwv", 3, oldest, [0, 2, 4, 1, 5, 6, 3], [[0], [], [], [1, 2], [], [], [3, 4, 5, 6]]],
    ["xxyxzwv", 3, newest, [0, 2, 4, 5, 6, 1, 3], [[], [], [], [], [0], [1, 2], [3, 4, 5, 6]]],
    // one at a time: the plan's order
    ["aabab", 1, oldest, [0, 1, 2, 3, 4], [[0], [1], [2], [3], [4]]],
    // every file of one key
    ["aaaa", 4, oldest, [0, 1, 2, 3], [[0], [1], [2], [3]]],
    ["", 4, oldest, [], []],
  ];
  for (const [keys, limit, pick, starts, handed] of cases) {
    const got = drive([...keys], limit, pick);
    const label = `${keys} by ${limit}, ${pick === newest ? "newest" : "oldest"} first`;
    assert.deepEqual(got.starts, starts, label);
    assert.deepEqual(got.handed, handed, label);
    assert.equal(got.most, Math.min(limit, new Set(keys).size || 0, keys.length), label);
    assert.deepEqual([got.rest, got.allStarted], [[], true], label);
  }
});

test("schedule: after a stop, the files that ran are handed on in plan order, even past one that never started", () => {
  const cases = [
    // keys, files started before the stop, which finishes next, handed on per finish, then the rest
    ["abcdef", 4, newest, [[], [], [], [0, 1, 2, 3]], []],
    // b's second file waited for its first and never started
    ["abbcd", 4, oldest, [[0], [1], [], []], [3, 4]],
  ];
  for (const [keys, stopAfter, pick, handed, rest] of cases) {
    const got = drive([...keys], 4, pick, stopAfter);
    assert.equal(got.starts.length, stopAfter, keys);
    assert.deepEqual(got.handed, handed, keys);
    assert.deepEqual(got.rest, rest, keys);
    assert.equal(got.allStarted, false, keys);
  }
});

test("edgeTwins: the large files whose size and edge fingerprint meet another's, in order", () => {
  const MAX = 100;
  const it = (id, size, hash) => ({ id, size, hash });
  const items = [
    it("a", 200, "h1"),
    it("small", 50, "h1"),
    it("b", 200, "h2"),
    it("c", 200, "h1"),
    it("unread", 200, ""),
    it("unread2", 200, ""),
    it("d", 300, "h1"),
    it("e", 200, "h2"),
    it("f", 200, "h3"),
    it("small2", 50, "h1"),
    it("edge", 100, "h4"),
    it("edge2", 100, "h4"),
  ];
  assert.deepEqual(
    Sorting.edgeTwins(items, MAX).map((x) => x.id),
    ["a", "b", "c", "e"],
  );
  assert.deepEqual(Sorting.edgeTwins([], MAX), []);
});

test("runOf, presentParts, canContinue and bytesToCopy: where the copies already were, and what a run left to copy", () => {
  const runs = [
    // path the program answered, the copy's own folders below its run, run folder
    ["/home/a/Documents/Kavelin/תמונות מסודרות 19-12-2026/2023/05 - מאי/IMG_1.jpg", 2, "תמונות מסודרות 19-12-2026"],
    ["C:\\Users\\a\\Documents\\Kavelin\\ישן\\2023\\05 - מאי\\סרטונים\\MVI_1.mp4", 3, "ישן"],
    ["C:\\Users\\a\\Documents\\Kavelin\\run\\2023\\a (2).jpg", 1, "run"],
    ["", 2, ""],
  ];
  for (const [p, depth, want] of runs) assert.equal(Sorting.runOf(p, depth), want, p);

  const items = [1, 2, 3, 4, 5, 6].map((n) => ({ name: `${n}.jpg`, size: n * 100 }));
  const out = Sorting.runStart(items);
  Sorting.record(out, items[0], { skipped: true, path: "x", run: "today" });
  Sorting.record(out, items[1], { skipped: true, path: "x", run: "תמונות מסודרות 1-3-2025" });
  Sorting.record(out, items[2], { skipped: true, path: "x", run: "ישן" });
  Sorting.record(out, items[3], { skipped: true, path: "x", run: "ישן" });
  Sorting.record(out, items[4], { error: "השמירה לא הצליחה. אולי הדיסק מלא?" });
  // The run's own folder first, then the others, most first.
  assert.deepEqual(Sorting.presentParts(out, "today"), [
    { n: 1, folder: "" },
    { n: 2, folder: "ישן" },
    { n: 1, folder: "תמונות מסודרות 1-3-2025" },
  ]);
  assert.equal(Sorting.canContinue(out), true, "one failed, one never sent");
  // Room is needed for the failed file and the one never sent, not for those already there.
  assert.equal(Sorting.bytesToCopy(items, out), 500 + 600);
  assert.equal(Sorting.bytesToCopy(items, null), 2100);

  Sorting.record(out, items[5], { skipped: false, path: "y", run: "today" });
  assert.equal(Sorting.canContinue(out), true);
  const whole = Sorting.runStart(items.slice(0, 2));
  Sorting.record(whole, items[0], { skipped: false, path: "y", run: "today" });
  Sorting.record(whole, items[1], { skipped: true, path: "x", run: "today" });
  assert.equal(Sorting.canContinue(whole), false, "every file has its copy");
  assert.deepEqual(Sorting.presentParts(whole, "today"), [{ n: 1, folder: "" }]);
});
