  // ---- State ----

  // The page state and the only code that changes it: every other part reads it through the
  // getters and changes it through the transitions, each named after what the page did.
  var State = (function () {
    // D: the settings; FILES: the chosen files, in the order added; SRCS: the sources, a removed
    // one kept and marked so that the indexes held by files stay valid; seen: the keys of FILES;
    // ITEMS: the scanned files; DUPS: the duplicate groups; STOP: set by the stop button; RUN: the
    // run folder of the last copy run. OTHERS: the files met while choosing that are neither
    // photo nor video ({key, name, path, size, src}), kept only to say that they were not copied;
    // otherSeen: their keys. LEFT: what the last copy run left behind; LAST: that run's outcome.
    var D = Core.blank();
    var FILES = [];
    var OTHERS = [];
    var otherSeen = new Set();
    var LEFT = [];
    var LAST = null;
    var SRCS = [];
    var seen = new Set();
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

    // A source being taken in, one file after another (take), until chosen ends it. Its files go
    // into FILES as they come, so that the count of what is chosen grows while it is taken; the
    // source and its files of other kinds count once it ends with some photo or video added.
    // Sources are taken one after another, so the new source's index is known from the start.
    function taking() {
      return { src: SRCS.length, added: 0, again: 0, others: [] };
    }

    // path: the walk path of a drop, the picker's relative path, or the file's own name.
    function take(t, file, path) {
      var kind = Core.kind(file.name);
      var key = Sorting.keyOf(path, file);
      if (!kind) {
        if (!otherSeen.has(key)) t.others.push({ key: key, name: file.name, path: path, size: file.size, src: t.src });
        return;
      }
      if (seen.has(key)) {
        t.again++;
        return;
      }
      seen.add(key);
      FILES.push({ file: file, path: path, name: file.name, size: file.size, kind: kind, src: t.src });
      t.added++;
    }

    function chosen(t, name) {
      if (!t.added) return;
      SRCS.push({ name: name, n: t.added, gone: false });
      t.others.forEach(function (o) {
        if (otherSeen.has(o.key)) return;
        otherSeen.add(o.key);
        OTHERS.push(o);
      });
    }

    // The person removed a source: its files go, and so can be chosen again.
    function removed(i) {
      if (!SRCS[i] || SRCS[i].gone) return;
      SRCS[i].gone = true;
      FILES = FILES.filter(function (f) {
        return f.src !== i;
      });
      seen = new Set(
        FILES.map(function (f) {
          return Sorting.keyOf(f.path, f.file);
        })
      );
      OTHERS = OTHERS.filter(function (f) {
        return f.src !== i;
      });
      otherSeen = new Set(
        OTHERS.map(function (f) {
          return f.key;
        })
      );
    }

    // A scan starts over the chosen files, each still undated and without a fingerprint.
    function scanStarted() {
      STOP = false;
      ITEMS = FILES.map(function (f) {
        return { file: f.file, path: f.path, name: f.name, size: f.size, kind: f.kind, when: "", src: "", hash: "" };
      });
    }

    // What the scan found of one item: its date and where that came from, its fingerprint.
    function dated(it, when, src) {
      it.when = when;
      it.src = src;
    }

    function hashed(it, hash) {
      it.hash = hash;
    }

    // The stop button: the scan or the copy run looks at it between files.
    function stopAsked() {
      STOP = true;
    }

    // A scan that was stopped leaves no partial results; the chosen sources stay.
    function scanStopped() {
      ITEMS = [];
    }

    function scanned() {
      DUPS = Core.dupGroups(ITEMS);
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
      LEFT = Sorting.leftBehind(out, OTHERS, DUPS, D.settings.dups);
    }

    // Starting over: nothing chosen; the settings stay.
    function reset() {
      FILES = [];
      SRCS = [];
      ITEMS = [];
      DUPS = [];
      OTHERS = [];
      LEFT = [];
      LAST = null;
      seen = new Set();
      otherSeen = new Set();
    }

    return {
      loaded: loaded,
      optionsSet: optionsSet,
      taking: taking,
      take: take,
      chosen: chosen,
      removed: removed,
      scanStarted: scanStarted,
      dated: dated,
      hashed: hashed,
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
      // The files a copy run sends.
      plan: function () {
        return Sorting.plan(ITEMS, DUPS, D.settings.dups);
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
          OTHERS: OTHERS,
          LEFT: LEFT,
        };
      },
    };
  })();
