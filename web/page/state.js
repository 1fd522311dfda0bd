  // ---- State ----

  // The page state and the only code that changes it: every other part reads it through the
  // getters and changes it through the transitions, each named after what the page did.
  var State = (function () {
    // D: the settings; FILES: the chosen photos and videos, in the order added; SRCS: the sources,
    // a removed one kept and marked so that the indexes held by files stay valid; seen: the keys
    // of FILES; ITEMS: the scanned files; DUPS: the duplicate groups; STOP: set by the stop
    // button; RUN: the run folder of the last copy run. Beside FILES, the other files met while
    // choosing ({key, file, name, path, size, src}, and kind for EMPTY), never scanned: OTHERS,
    // those of another kind, some of which turn out to be sidecars; EMPTY, files of no bytes;
    // SYSTEM, the files a system keeps for itself, which count as nobody's choice; otherSeen:
    // their keys. The scan sets apart, of OTHERS, the sidecars of its items in SIDES ({..., side,
    // photo, tail}), those without a photo in ORPHANS and the rest in KINDS. LEFT: what the last
    // copy run left behind; LAST: that run's outcome.
    var D = Core.blank();
    var FILES = [];
    var OTHERS = [];
    var EMPTY = [];
    var SYSTEM = [];
    var otherSeen = new Set();
    var SIDES = [];
    var ORPHANS = [];
    var KINDS = [];
    // The export records among SIDES, by their photo.
    var RECORDS = new Map();
    var LEFT = [];
    var LAST = null;
    var SRCS = [];
    var seen = new Set();
    // How many files of FILES, OTHERS and EMPTY there are and their bytes together (picked), kept
    // as files come and go so that the line of what was chosen costs the same whatever the count.
    var pickedCount = 0;
    var pickedBytes = 0;
    var ITEMS = [];
    var DUPS = [];
    var STOP = false;
    var RUN = "";

    // The stored work data arrived (none gives the defaults).
    function loaded(data) {
      D = Core.normalize(data);
    }

    // The person changed an option; a layout left unread keeps the one in force.
    function optionsSet(o) {
      var s = D.settings;
      if (o.mode) s.mode = o.mode;
      s.dups = o.dups;
      s.videos = o.videos;
      s.rename = o.rename;
    }

    // A source being taken in, one file after another (take), until chosen ends it. Its photos
    // and videos go into FILES as they come, so that the count of what is chosen grows while it is
    // taken; the source and its other files count once it ends with some photo or video added.
    // Sources are taken one after another, so the new source's index is known from the start.
    function taking() {
      return { src: SRCS.length, added: 0, again: 0, others: [], empty: [], system: [] };
    }

    // path: the walk path of a drop, the picker's relative path, or the file's own name;
    // appleDouble: the file is a Mac's AppleDouble file, by its name and its first bytes.
    function take(t, file, path, appleDouble) {
      var kind = Core.kind(file.name);
      var key = Sorting.keyOf(path, file);
      var f = { key: key, file: file, name: file.name, path: path, size: file.size, src: t.src };
      if (appleDouble || Core.systemFile(path)) {
        t.system.push(f);
        return;
      }
      if (file.size === 0) {
        f.kind = kind;
        t.empty.push(f);
        return;
      }
      if (!kind) {
        t.others.push(f);
        return;
      }
      if (seen.has(key)) {
        t.again++;
        return;
      }
      seen.add(key);
      FILES.push({ file: file, path: path, name: file.name, size: file.size, kind: kind, src: t.src });
      counted(file.size, 1);
      t.added++;
    }

    // The files of a source that are not photos or videos to scan join their lists once; the
    // source's count is every file it adds that a person chose, which leaves the system's out.
    function chosen(t, name) {
      if (!t.added) return;
      var n = t.added;
      function keep(list, into, chosenToo) {
        list.forEach(function (o) {
          if (otherSeen.has(o.key)) return;
          otherSeen.add(o.key);
          into.push(o);
          if (!chosenToo) return;
          n++;
          counted(o.size, 1);
        });
      }
      keep(t.others, OTHERS, true);
      keep(t.empty, EMPTY, true);
      keep(t.system, SYSTEM, false);
      SRCS.push({ name: name, n: n, gone: false });
    }

    function counted(bytes, n) {
      pickedBytes += bytes;
      pickedCount += n;
    }

    // The person removed a source: its files go, and so can be chosen again. Each key in seen is
    // one file's, so only the keys of the files that go are looked at.
    function removed(i) {
      if (!SRCS[i] || SRCS[i].gone) return;
      SRCS[i].gone = true;
      function mine(f) {
        return f.src !== i;
      }
      var kept = [];
      FILES.forEach(function (f) {
        if (mine(f)) return void kept.push(f);
        seen.delete(Sorting.keyOf(f.path, f.file));
        counted(-f.size, -1);
      });
      FILES = kept;
      OTHERS.concat(EMPTY).forEach(function (f) {
        if (!mine(f)) counted(-f.size, -1);
      });
      OTHERS = OTHERS.filter(mine);
      EMPTY = EMPTY.filter(mine);
      SYSTEM = SYSTEM.filter(mine);
      otherSeen = new Set(
        OTHERS.concat(EMPTY, SYSTEM).map(function (f) {
          return f.key;
        })
      );
    }

    // What is chosen, as the person counts it: every file of the sources but the system's.
    function picked() {
      return { count: pickedCount, bytes: pickedBytes };
    }

    // A scan starts over the chosen files, each still undated and without a fingerprint. The files
    // of other kinds that stand beside a photo or video (an empty one too) become its sidecars.
    function scanStarted() {
      STOP = false;
      ITEMS = FILES.map(function (f) {
        return { file: f.file, path: f.path, name: f.name, size: f.size, kind: f.kind, when: "", src: "", hash: "", preview: null };
      });
      // An item's src is where its date came from; the pairing needs the source of each file.
      var emptyMedia = EMPTY.filter(function (f) {
        return f.kind;
      });
      var media = ITEMS.concat(emptyMedia);
      var pairs = Core.pairSidecars(FILES.concat(emptyMedia), OTHERS);
      SIDES = [];
      ORPHANS = [];
      KINDS = [];
      OTHERS.forEach(function (o, i) {
        var p = pairs[i];
        if (p.photo >= 0) SIDES.push({ file: o.file, name: o.name, path: o.path, size: o.size, side: true, photo: media[p.photo], tail: p.tail });
        else (p.orphan ? ORPHANS : KINDS).push(o);
      });
      RECORDS = new Map();
      SIDES.forEach(function (sc) {
        if (!Core.exportRecord(sc.name, sc.size)) return;
        if (!RECORDS.has(sc.photo)) RECORDS.set(sc.photo, []);
        RECORDS.get(sc.photo).push(sc);
      });
    }

    // The sidecars of an item that are a cloud export's record of it, which the dating may read.
    function exportRecords(it) {
      return RECORDS.get(it) || [];
    }

    // What the scan found of one item: its date and where that came from, its fingerprint.
    function dated(it, when, src) {
      it.when = when;
      it.src = src;
    }

    function hashed(it, hash) {
      it.hash = hash;
    }

    // Where the picture that a photo carries lies in its file ([start, end)), or null.
    function previewed(it, range) {
      it.preview = range;
    }

    // The stop button: the scan or the copy run looks at it between files.
    function stopAsked() {
      STOP = true;
    }

    // A scan that was stopped leaves no partial results; the chosen sources stay.
    function scanStopped() {
      ITEMS = [];
      SIDES = [];
      ORPHANS = [];
      KINDS = [];
      RECORDS = new Map();
    }

    // shared: the items whose fingerprint another item shares, in scan order. The groups are those
    // of every item; the others, alone, make none.
    function scanned(shared) {
      DUPS = Core.dupGroups(shared);
    }

    // A copy run starts, into the run folder of the day (a second run that day uses it again).
    function copyStarted() {
      STOP = false;
      RUN = Sorting.RUN_PREFIX + Core.dShow(Core.today()).replace(/\./g, "-");
    }

    // The person goes on with the last run: the same plan again, into the same run folder, also
    // when the day has changed since.
    function copyResumed() {
      STOP = false;
    }

    // A copy run ended with the outcome out (Sorting.runStart's record).
    function copied(out) {
      LAST = out;
      LEFT = Sorting.leftBehind(out, { others: KINDS, sides: SIDES, orphans: ORPHANS, empty: EMPTY, system: SYSTEM }, DUPS, D.settings.dups);
    }

    // Starting over: nothing chosen; the settings stay.
    function reset() {
      FILES = [];
      pickedCount = 0;
      pickedBytes = 0;
      SRCS = [];
      ITEMS = [];
      DUPS = [];
      OTHERS = [];
      EMPTY = [];
      SYSTEM = [];
      SIDES = [];
      ORPHANS = [];
      KINDS = [];
      RECORDS = new Map();
      LEFT = [];
      LAST = null;
      seen = new Set();
      otherSeen = new Set();
    }

    function plan() {
      return Sorting.plan(ITEMS, DUPS, D.settings.dups);
    }

    // The scan's files set apart from the items, by what they are, for the results screen.
    function aside() {
      return { sides: SIDES.length, orphans: ORPHANS.length, empty: EMPTY.length, kinds: KINDS.length };
    }

    // A plain copy of a list of files, without their handles and with each sidecar's photo by its
    // path, for the console and the browser tests.
    function plain(list) {
      return list.map(function (f) {
        var o = {};
        Object.keys(f).forEach(function (k) {
          if (k !== "file") o[k] = k === "photo" ? f.photo.path : f[k];
        });
        return o;
      });
    }

    return {
      loaded: loaded,
      optionsSet: optionsSet,
      taking: taking,
      take: take,
      chosen: chosen,
      removed: removed,
      picked: picked,
      scanStarted: scanStarted,
      exportRecords: exportRecords,
      aside: aside,
      dated: dated,
      hashed: hashed,
      previewed: previewed,
      stopAsked: stopAsked,
      scanStopped: scanStopped,
      scanned: scanned,
      copyStarted: copyStarted,
      copyResumed: copyResumed,
      copied: copied,
      reset: reset,
      data: function () {
        return D;
      },
      settings: function () {
        return D.settings;
      },
      files: function () {
        return FILES;
      },
      sources: function () {
        return SRCS;
      },
      // The sidecars of the last scan, each with its photo.
      sides: function () {
        return SIDES;
      },
      items: function () {
        return ITEMS;
      },
      dups: function () {
        return DUPS;
      },
      stopping: function () {
        return STOP;
      },
      run: function () {
        return RUN;
      },
      left: function () {
        return LEFT;
      },
      // The outcome of the last copy run, null before the first.
      last: function () {
        return LAST;
      },
      plan: plan,
      // The files a copy run sends: those of the plan, each photo followed by its sidecars.
      sendList: function () {
        return Sorting.withSides(plan(), SIDES);
      },
      // Everything at once, for the console and the browser tests.
      all: function () {
        return {
          D: D,
          FILES: FILES,
          SRCS: SRCS,
          seen: Array.from(seen),
          ITEMS: ITEMS,
          DUPS: DUPS,
          STOP: STOP,
          RUN: RUN,
          OTHERS: plain(OTHERS),
          EMPTY: plain(EMPTY),
          SYSTEM: plain(SYSTEM),
          SIDES: plain(SIDES),
          ORPHANS: plain(ORPHANS),
          KINDS: plain(KINDS),
          LEFT: LEFT,
        };
      },
    };
  })();
