// Sorting: what the organizer page works out without looking at the page: the key and the time
// of each chosen file, which files a copy run sends, the query that names each copy's folders
// and name, which uploads may run at the same time and in what order their results count, the
// rows of the duplicate list for a spreadsheet, the outcome of a copy run (its counts, when it
// must stop, what its done screen says and the list of what was left behind), and every count
// that the page writes in words, singular for one. A copy run sends the sidecars of each photo it
// sends too, each after its photo, named after the photo's copy.
//
// It reads only its arguments and `Core`: no page element, no server call. The build stitches it
// into the organizer page after Core and Base, and the tests run it in node, so it stays a plain
// script that defines the one global `Sorting`.
var Sorting = (function () {
  "use strict";

  // Chromium gives a file without a modification time (a zero file time on Windows) this value.
  var NO_FILE_TIME = -11644473600000;

  // The file time in milliseconds since 1970, 0 when the file has none.
  function fileTime(file) {
    var t = Number(file.lastModified);
    return isFinite(t) && t > NO_FILE_TIME ? t : 0;
  }

  // The file itself, to read or send: a file the page keeps without holding it open (Choosing's
  // Kept) opens now, anything else is given as it is. Let it go once used. alone: the file is
  // opened by itself, not as one of its folder's files opened in turn.
  function opened(file, alone) {
    return file && typeof file.open === "function" ? file.open(!!alone) : Promise.resolve(file);
  }

  function keyOf(path, file) {
    return path + "|" + file.size + "|" + file.lastModified;
  }

  // The files a copy run sends: every item, less the later members of each duplicate group when
  // only one copy is wanted. Items are told apart by identity, not by path: two chosen folders
  // may hold the same relative path.
  function plan(items, dups, onlyOne) {
    if (!onlyOne) return items.slice();
    var left = new Set();
    dups.forEach(function (g) {
      for (var i = 1; i < g.length; i++) left.add(g[i]);
    });
    return items.filter(function (it) {
      return !left.has(it);
    });
  }

  // What a copy run sends: the files of the plan, each photo followed by its sidecars (sides:
  // {photo, ...} records of the sidecars of the scan, in order). A sidecar whose photo is not in
  // the plan is not sent.
  function withSides(plan, sides) {
    var of = new Map();
    sides.forEach(function (sc) {
      if (!of.has(sc.photo)) of.set(sc.photo, []);
      of.get(sc.photo).push(sc);
    });
    var out = [];
    plan.forEach(function (it) {
      out.push(it);
      if (of.has(it)) out.push.apply(out, of.get(it));
    });
    return out;
  }

  // For each file of a copy run's list, the index of the photo it must wait for: a sidecar's photo,
  // -1 for every other file.
  function photoIndexes(list) {
    var at = new Map();
    return list.map(function (it, i) {
      at.set(it, i);
      return it.side && at.has(it.photo) ? at.get(it.photo) : -1;
    });
  }

  // The folders of a copy below the output folder: the run folder and the item's own folders; a
  // sidecar's are its photo's.
  function copyFolders(run, it, settings) {
    return [run].concat(Core.folderOf(it.side ? it.photo : it, settings));
  }

  // The name a copy is sent under. A sidecar takes the name its photo's copy got (photoCopy, the
  // name or path the program gave it), else the one its photo is sent under.
  function copyName(it, settings, photoCopy) {
    if (!it.side) return Core.outName(it, settings);
    return Core.sidecarName(photoCopy || Core.outName(it.photo, settings), it.tail);
  }

  // The query of one upload: the copy's folders as p values, in order, then its name as n.
  function putQuery(run, it, settings, photoCopy) {
    return (
      copyFolders(run, it, settings)
        .map(function (p) {
          return "p=" + encodeURIComponent(p);
        })
        .join("&") +
      "&n=" +
      encodeURIComponent(copyName(it, settings, photoCopy))
    );
  }

  // The files larger than `edgeMax`, whose fingerprint covers only their edges, that share their
  // size and fingerprint with another file: the ones to read whole before they count as
  // duplicates. In the order given.
  function edgeTwins(items, edgeMax) {
    var count = new Map();
    var big = items.filter(function (it) {
      return it.size > edgeMax && it.hash !== "";
    });
    big.forEach(function (it) {
      var k = it.size + ":" + it.hash;
      count.set(k, (count.get(k) || 0) + 1);
    });
    return big.filter(function (it) {
      return count.get(it.size + ":" + it.hash) > 1;
    });
  }

  // Two copies can meet on the program's side when they go to the same folders under names that
  // the program makes the same: it turns the characters a name may not hold into blanks, joins
  // the words, drops dots and blanks at the end, names an empty base "photo", keeps at most 60
  // characters (59 when the longest numbered form would not fit otherwise), and numbers a name
  // that is taken ("name (2)"); on Windows letter case does not tell names apart. A number adds
  // at most 8 characters, so names that meet agree in their first 48.
  var UNSAFE = /[<>:"\/\\|?*\x00-\x1f]+/g;
  var NUMBERED = /( \(\d+\))+$/;
  var KEY_LENGTH = 48;

  // The extension as the program takes it: from the last dot on, unless a separator follows.
  function extAt(name) {
    for (var i = name.length - 1; i >= 0; i--) {
      var c = name[i];
      if (c === "/" || c === "\\") return name.length;
      if (c === ".") return i;
    }
    return name.length;
  }

  // The key of a copy's folders and name: copies with different keys can never take or match
  // each other's names, so they may be sent at the same time.
  function meetKey(folders, name) {
    var at = extAt(name);
    var base = name
      .slice(0, at)
      .replace(UNSAFE, " ")
      .replace(/\s+/g, " ")
      .trim()
      .replace(/[. ]+$/, "");
    base = (base || "photo").replace(NUMBERED, "").toLowerCase();
    var short = Array.from(base).slice(0, KEY_LENGTH).join("");
    return JSON.stringify(
      folders
        .map(function (f) {
          return f.toLowerCase();
        })
        .concat(short, name.slice(at).toLowerCase())
    );
  }

  // The key of one upload of a copy run. A sidecar's numbered name differs from the name it is
  // planned under only in its number, which the key leaves out.
  function copyKey(run, it, settings) {
    return meetKey(copyFolders(run, it, settings), copyName(it, settings));
  }

  // The order of a copy run that sends up to `limit` files at once. keys[i] is the key of the
  // plan's i-th file: a file starts only once the file before it with the same key has finished,
  // so the names they get are those of a run that sends one file at a time, and once the file
  // needs[i] has finished when that is not -1 (a sidecar's photo, whose copy names it); otherwise
  // the file that comes first in the plan goes first. Results are handed on in plan order.
  function schedule(keys, limit, needs) {
    var n = keys.length;
    var WAITING = 0;
    var RUNNING = 1;
    var FINISHED = 2;
    var HANDED = 3;
    var state = [];
    var waits = [];
    // after[i]: the files that wait for file i; pending[i]: how many files file i still waits for.
    var after = [];
    var pending = [];
    var last = new Map();
    for (var i = 0; i < n; i++) {
      state.push(WAITING);
      after.push([]);
      var first = needs && needs[i] >= 0 ? [needs[i]] : [];
      if (last.has(keys[i]) && first.indexOf(last.get(keys[i])) < 0) first.push(last.get(keys[i]));
      first.forEach(function (p) {
        after[p].push(i);
      });
      pending.push(first.length);
      waits.push(first.length > 0);
      last.set(keys[i], i);
    }
    // Files that wait for no other are taken in order from `head`; those whose turn came when the
    // file before them finished wait in `woken`, lowest first.
    var head = 0;
    var woken = [];
    var running = 0;
    var handed = 0;
    var started = 0;

    function peek() {
      if (running >= limit) return -1;
      while (head < n && (waits[head] || state[head] !== WAITING)) head++;
      var i = head < n ? head : -1;
      if (woken.length && (i < 0 || woken[0] < i)) i = woken[0];
      return i;
    }

    return {
      // The file that next would start, without starting it; -1 when none may start.
      peek: peek,
      // The file to start now, or -1 when none may start.
      next: function () {
        var i = peek();
        if (i < 0) return -1;
        if (woken.length && woken[0] === i) woken.shift();
        state[i] = RUNNING;
        running++;
        started++;
        return i;
      },
      finish: function (i) {
        state[i] = FINISHED;
        running--;
        after[i].forEach(function (j) {
          if (--pending[j] > 0) return;
          var at = 0;
          while (at < woken.length && woken[at] < j) at++;
          woken.splice(at, 0, j);
        });
      },
      // The finished files whose turn to be handed on has come: every file before them in the
      // plan has been handed on.
      ready: function () {
        var out = [];
        while (handed < n && state[handed] === FINISHED) {
          state[handed] = HANDED;
          out.push(handed++);
        }
        return out;
      },
      // Once nothing runs after a stop: the finished files not handed on yet, in plan order.
      rest: function () {
        var out = [];
        for (var i = handed; i < n; i++) {
          if (state[i] !== FINISHED) continue;
          state[i] = HANDED;
          out.push(i);
        }
        return out;
      },
      running: function () {
        return running;
      },
      // Whether every file has started.
      allStarted: function () {
        return started === n;
      },
    };
  }

  function cell(v) {
    var t = String(v);
    return /[",\n]/.test(t) ? '"' + t.replace(/"/g, '""') + '"' : t;
  }

  // The list of duplicates: a header row, then a row for every member of every group.
  function dupRows(dups) {
    var rows = [["קבוצה", "שם", "גודל", "מיקום", "יועתק"]];
    dups.forEach(function (g, gi) {
      g.forEach(function (it, i) {
        rows.push([gi + 1, it.name, Core.size(it.size), it.path, i === 0 ? "כן" : "לא (כפול)"]);
      });
    });
    return rows;
  }

  // Rows as CSV text: cells joined by commas, rows by CR LF, nothing after the last row.
  function csv(rows) {
    return rows
      .map(function (r) {
        return r.map(cell).join(",");
      })
      .join("\r\n");
  }

  // ---- Counts in words ----

  var NUM = new Intl.NumberFormat("he-IL");

  // A count as the person reads it: one, the text for exactly one, written with its noun in the
  // singular ("קובץ אחד הועתק"), when n is 1; otherwise many, the plural text with "#" where the
  // number goes ("הועתקו # קבצים"). The number is grouped as in Hebrew (Israel) unless shown gives
  // its text (a count the page writes without grouping). Neither text may hold a name: only the
  // first "#" is the number's place.
  function count(n, one, many, shown) {
    if (n === 1) return one;
    var text = shown !== undefined ? String(shown) : NUM.format(n);
    return many.replace("#", function () {
      return text;
    });
  }

  // What a count of items calls them: "photo" or "video" when every one is of that kind, and
  // "file" for a mix of both (or no item at all).
  function kindOfAll(items) {
    var kind = "";
    for (var i = 0; i < items.length; i++) {
      if (kind && items[i].kind !== kind) return "file";
      kind = items[i].kind;
    }
    return kind === "photo" || kind === "video" ? kind : "file";
  }

  // ---- The outcome of a copy run ----

  // The program's own texts: a copy that failed for want of space, and no answer at all.
  var DISK_FULL = "השמירה לא הצליחה. אולי הדיסק מלא?";
  var GONE = "התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.";
  // Told to the person in place of the browser's own words.
  var FILE_GONE = "הקובץ לא נמצא — אולי הוזז או נמחק";
  // A disk that refused this many files in a row will refuse the rest too.
  var FULL_IN_A_ROW = 3;

  // The run folder's name is this, then the day of the run.
  var RUN_PREFIX = "תמונות מסודרות ";

  // The run folder of a copy's path: the folder above the copy's own `depth` folders (its year,
  // month and so on). The program answers with paths of its system, so both separators count.
  function runOf(path, depth) {
    var parts = String(path).split(/[\\/]/).filter(Boolean);
    return parts[parts.length - 2 - depth] || "";
  }

  // A new run over the plan. got holds each finished file's result; halt is "gone" (the program
  // is not there) or "full" (the disk is) once the run cannot go on; stopped is the person's stop;
  // presentIn counts the files already there by the run folder they were found in.
  function runStart(plan) {
    return { plan: plan, got: new Map(), copied: 0, present: 0, presentIn: new Map(), failed: [], fullRow: 0, halt: "", stopped: false };
  }

  // Takes one finished file's result: {skipped, path, run} from the program (run: the run folder
  // of path), {error} when it was not copied, {gone} when the program did not answer and is not
  // there, {unsent} for a sidecar whose photo did not land. A file the program never saw stays
  // unfinished, so it is listed as not reached rather than as failed, or as the sidecar of a
  // photo that was not copied.
  function record(out, item, result) {
    if (result.unsent) return;
    if (result.gone) {
      out.halt = out.halt || "gone";
      return;
    }
    out.got.set(item, result);
    if (result.error !== undefined) {
      out.failed.push({ item: item, error: result.error });
      out.fullRow = result.error === DISK_FULL ? out.fullRow + 1 : 0;
      if (out.fullRow >= FULL_IN_A_ROW) out.halt = out.halt || "full";
      return;
    }
    out.fullRow = 0;
    if (result.skipped) {
      out.present++;
      var where = result.run || "";
      out.presentIn.set(where, (out.presentIn.get(where) || 0) + 1);
    } else {
      out.copied++;
    }
  }

  // The files already there, by where they were: [{n, folder}], the run's own folder first (its
  // folder ""), then each other run folder, the one that held most first.
  function presentParts(out, run) {
    var here = 0;
    var others = [];
    out.presentIn.forEach(function (n, folder) {
      if (folder === run || folder === "") here += n;
      else others.push({ n: n, folder: folder });
    });
    others.sort(function (a, b) {
      return b.n - a.n || (a.folder < b.folder ? -1 : a.folder > b.folder ? 1 : 0);
    });
    return (here ? [{ n: here, folder: "" }] : []).concat(others);
  }

  // Whether some file of the run's plan has no copy yet: the run was stopped, could not go on, or
  // some files failed. Going on sends the same plan again.
  function canContinue(out) {
    return out.copied + out.present < out.plan.length;
  }

  // The bytes of the plan that still need room on the disk: all of them, less the files that
  // landed or were already there in the last run over the same plan, when there was one.
  function bytesToCopy(plan, last) {
    var n = 0;
    plan.forEach(function (it) {
      var r = last ? last.got.get(it) : undefined;
      if (!r || r.error !== undefined) n += it.size;
    });
    return n;
  }

  // How many more files in a row may fail for the disk before the run stops.
  function fullLeft(out) {
    return FULL_IN_A_ROW - out.fullRow;
  }

  // Whether no further file may start.
  function shouldStop(out) {
    return out.stopped || out.halt !== "";
  }

  // The done screen's sign, heading and, when the run could not go on, why.
  function outcome(out) {
    if (out.halt === "gone") return { sign: "⚠️", head: "⚠ ההעתקה נעצרה: התוכנה נסגרה", why: GONE };
    if (out.halt === "full") return { sign: "⚠️", head: "⚠ ההעתקה נעצרה: הדיסק מלא", why: DISK_FULL };
    if (out.failed.length) {
      var head = out.stopped
        ? "⚠ נעצר באמצע, וחלק מהקבצים לא הועתקו"
        : out.copied + out.present === 0
          ? "⚠ אף קובץ לא הועתק"
          : "⚠ הסידור הסתיים, אבל חלק מהקבצים לא הועתקו";
      return { sign: "⚠️", head: head, why: "" };
    }
    if (out.stopped) return { sign: "⏹️", head: "⏹ נעצר באמצע", why: "" };
    return { sign: "✅", head: "✓ הסידור הסתיים", why: "" };
  }

  // Why a chosen file has no new copy, in the order the list gives them: what needs the person
  // first comes first. The system's own files are listed last and never named on the done screen
  // (they have no count text): nobody chose them.
  // Each with its count on the done screen, for one file and for more ("#" is the number).
  var LEFT = [
    { key: "failed", reason: "ההעתקה נכשלה", one: "קובץ אחד נכשל", many: "# נכשלו" },
    { key: "unreached", reason: "לא הגיע תורו: ההעתקה נעצרה", one: "קובץ אחד לא הגיע תורו", many: "# לא הגיע תורם" },
    {
      key: "sideLost",
      reason: "קובץ נלווה לתמונה שלא הועתקה",
      one: "קובץ נלווה אחד לתמונה שלא הועתקה",
      many: "# קבצים נלווים לתמונות שלא הועתקו",
    },
    { key: "kind", reason: "לא תמונה ולא סרטון", one: "קובץ אחד אינו תמונה או סרטון", many: "# אינם תמונה או סרטון" },
    { key: "orphan", reason: "קובץ נלווה בלי תמונה", one: "קובץ נלווה אחד בלי תמונה", many: "# קבצים נלווים בלי תמונה" },
    { key: "empty", reason: "קובץ ריק", one: "קובץ ריק אחד", many: "# קבצים ריקים" },
    { key: "dup", reason: "עותק כפול", one: "עותק כפול אחד", many: "# עותקים כפולים" },
    { key: "present", reason: "כבר היה שם", one: "קובץ אחד כבר היה שם", many: "# כבר היו שם" },
    { key: "system", reason: "קובץ מערכת", one: "", many: "" },
  ];
  var NO_EXT = "בלי סיומת";

  function extOf(name) {
    var e = Core.ext(name);
    return e ? "." + e : "";
  }

  // Every chosen file that this run did not copy, each {key, item, detail}: the files sent that
  // failed (the message), that the run never reached, and that were already there (the path they
  // matched); the sidecars of photos that were not copied (the photo's path); the files that are
  // neither photo nor video, by extension (the extension); the sidecars without a photo, the empty
  // files and, when only one copy of each duplicate is wanted, the other copies (the path of the
  // one kept); and last the system's own files.
  // aside: what the choosing and the scan set apart, each a list of {name, path, size} in the
  // order met: others (neither photo nor video, nor anyone's sidecar), sides (the sidecars of the
  // scan, each with its photo), orphans, empty and system.
  function leftBehind(out, aside, dups, onlyOne) {
    var by = {};
    LEFT.forEach(function (l) {
      by[l.key] = [];
    });
    var sent = new Set(out.plan);
    function lost(sc) {
      by.sideLost.push({ key: "sideLost", item: sc, detail: sc.photo.path });
    }
    out.plan.forEach(function (it) {
      var r = out.got.get(it);
      if (!r) {
        var photo = it.side ? out.got.get(it.photo) : null;
        if (photo && photo.error !== undefined) lost(it);
        else by.unreached.push({ key: "unreached", item: it, detail: "" });
      } else if (r.error !== undefined) by.failed.push({ key: "failed", item: it, detail: r.error });
      else if (r.skipped) by.present.push({ key: "present", item: it, detail: r.path || "" });
    });
    (aside.sides || []).forEach(function (sc) {
      if (!sent.has(sc)) lost(sc);
    });
    var kinds = (aside.others || []).map(function (f, i) {
      return { key: "kind", item: f, detail: extOf(f.name) || NO_EXT, i: i };
    });
    // Grouped by extension, so that a kind the program does not know stands out as a block.
    kinds.sort(function (a, b) {
      return a.detail < b.detail ? -1 : a.detail > b.detail ? 1 : a.i - b.i;
    });
    by.kind = kinds.map(function (r) {
      return { key: r.key, item: r.item, detail: r.detail };
    });
    ["orphans", "empty", "system"].forEach(function (list, i) {
      var key = ["orphan", "empty", "system"][i];
      (aside[list] || []).forEach(function (f) {
        by[key].push({ key: key, item: f, detail: "" });
      });
    });
    if (onlyOne) {
      dups.forEach(function (g) {
        for (var i = 1; i < g.length; i++) by.dup.push({ key: "dup", item: g[i], detail: g[0].path });
      });
    }
    return [].concat.apply(
      [],
      LEFT.map(function (l) {
        return by[l.key];
      })
    );
  }

  function reasonOf(key) {
    for (var i = 0; i < LEFT.length; i++) if (LEFT[i].key === key) return LEFT[i];
    return null;
  }

  // The list for a spreadsheet: a header row, then a row for each file left behind.
  function leftRows(left) {
    var rows = [["שם", "גודל", "מיקום", "סיבה", "פרטים"]];
    left.forEach(function (l) {
      rows.push([l.item.name, Core.size(l.item.size), l.item.path, reasonOf(l.key).reason, l.detail]);
    });
    return rows;
  }

  // The counts of the done screen's line, in the list's order, each {key, n, text} and, for the
  // files of other kinds, their extensions in the list's order. The system's files are not told.
  function leftSummary(left) {
    var parts = [];
    LEFT.forEach(function (l) {
      if (!l.many) return;
      var mine = left.filter(function (x) {
        return x.key === l.key;
      });
      if (!mine.length) return;
      var part = { key: l.key, n: mine.length, text: count(mine.length, l.one, l.many) };
      if (l.key === "kind") {
        part.exts = [];
        mine.forEach(function (x) {
          if (part.exts.indexOf(x.detail) < 0) part.exts.push(x.detail);
        });
      }
      parts.push(part);
    });
    return parts;
  }

  // ---- Dates guessed from the file time ----

  // The items dated by their file time alone, in order.
  function guessed(items) {
    return items.filter(function (it) {
      return it.src === "file";
    });
  }

  // The folder of a chosen file, as its path names it.
  function folderPath(path) {
    var p = String(path);
    var at = p.lastIndexOf("/");
    return at < 0 ? "" : p.slice(0, at);
  }

  // The list of them for a spreadsheet: a header row, then the name, folder and date of each.
  function guessRows(items) {
    var rows = [["שם", "תיקייה", "התאריך שנקבע"]];
    guessed(items).forEach(function (it) {
      rows.push([it.name, folderPath(it.path), it.when]);
    });
    return rows;
  }

  return {
    count: count,
    kindOfAll: kindOfAll,
    FILE_GONE: FILE_GONE,
    NO_FILE_TIME: NO_FILE_TIME,
    RUN_PREFIX: RUN_PREFIX,
    runOf: runOf,
    withSides: withSides,
    photoIndexes: photoIndexes,
    guessed: guessed,
    folderPath: folderPath,
    guessRows: guessRows,
    runStart: runStart,
    record: record,
    presentParts: presentParts,
    canContinue: canContinue,
    bytesToCopy: bytesToCopy,
    shouldStop: shouldStop,
    outcome: outcome,
    leftBehind: leftBehind,
    leftRows: leftRows,
    leftSummary: leftSummary,
    fileTime: fileTime,
    opened: opened,
    keyOf: keyOf,
    plan: plan,
    edgeTwins: edgeTwins,
    putQuery: putQuery,
    meetKey: meetKey,
    copyKey: copyKey,
    schedule: schedule,
    fullLeft: fullLeft,
    dupRows: dupRows,
    csv: csv,
  };
})();
