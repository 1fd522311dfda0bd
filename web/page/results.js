  // ---- Results ----

  // The results screen: the counts, the years, the duplicates and the options of the copy.
  var Results = (function () {
    // What the copy run sends as the last scan left it, counted once so that an option's change
    // redraws the summary without a pass over every file: every item with the sidecars sent with
    // it, and the part of that which only one copy of each duplicate leaves out; and the first
    // dated item.
    var shown = { all: { count: 0, bytes: 0 }, later: { count: 0, bytes: 0 }, first: null };

    function sum(list, f) {
      var n = 0;
      for (var i = 0; i < list.length; i++) n += f(list[i]);
      return n;
    }

    // The files whose fingerprint another file shares, in scan order: the only ones that can be
    // duplicates. Counted in turns, so that the duplicate search of a large archive runs over a
    // few thousand files in one task rather than over all of them.
    async function sharedFingerprints(items) {
      var keys = new Array(items.length);
      var count = new Map();
      await View.inTurns(items.length, function (i) {
        var it = items[i];
        if (!it.hash) return;
        var k = (keys[i] = it.size + ":" + it.hash);
        count.set(k, (count.get(k) || 0) + 1);
      });
      var shared = [];
      await View.inTurns(items.length, function (i) {
        if (keys[i] !== undefined && count.get(keys[i]) > 1) shared.push(items[i]);
      });
      return shared;
    }

    // What a copy run sends (State.sendList), counted: each item of the plan and each sidecar whose
    // photo is one (Sorting.withSides). later: the later copies of duplicates, which a plan of one
    // copy leaves out with their sidecars.
    async function sendCounts(items, later) {
      var all = { count: 0, bytes: 0 };
      var left = { count: 0, bytes: 0 };
      function add(to, it) {
        to.count++;
        to.bytes += it.size;
      }
      var isItem = new Set();
      await View.inTurns(items.length, function (i) {
        isItem.add(items[i]);
        add(all, items[i]);
        if (later.has(items[i])) add(left, items[i]);
      });
      var sides = State.sides();
      await View.inTurns(sides.length, function (i) {
        var sc = sides[i];
        if (!isItem.has(sc.photo)) return;
        add(all, sc);
        if (later.has(sc.photo)) add(left, sc);
      });
      return { all: all, later: left };
    }

    // The screen is drawn a part at a time, each in a turn of its own, and shows once whole.
    async function show() {
      var items = State.items();
      State.scanned(await sharedFingerprints(items));
      var dups = State.dups();
      var c = { photos: 0, total: 0, guessed: [] };
      var from = { camera: 0, name: 0, export: 0, file: 0, none: 0 };
      await View.inTurns(items.length, function (i) {
        var it = items[i];
        if (it.kind === "photo") c.photos++;
        c.total += it.size;
        from[Object.prototype.hasOwnProperty.call(from, it.src) ? it.src : "none"]++;
        if (it.src === "file") c.guessed.push(it);
      });
      var later = new Set();
      dups.forEach(function (g) {
        for (var i = 1; i < g.length; i++) later.add(g[i]);
      });
      var counts = await sendCounts(items, later);
      shown = {
        all: counts.all,
        later: counts.later,
        first:
          items.find(function (it) {
            return it.when;
          }) || null,
      };
      View.drawCards({
        photos: c.photos,
        videos: items.length - c.photos,
        extra: sum(dups, function (g) {
          return g.length - 1;
        }),
        waste: sum(dups, function (g) {
          return g[0].size * (g.length - 1);
        }),
        total: c.total,
      });
      View.drawAside(State.aside());
      await View.nextTurn();
      View.drawYears(Core.byYear(items), from);
      View.drawGuessed(c.guessed);
      await View.nextTurn();
      View.drawDups(dups);
      await View.nextTurn();
      View.setOptions(State.settings());
      View.show("s3");
      View.latestYears();
      drawSummary();
    }

    // What the copy run sends (the sidecars with their photos), and the folders and name of the
    // first dated item as an example.
    function drawSummary() {
      var s = State.settings();
      var count = shown.all.count - (s.dups ? shown.later.count : 0);
      var bytes = shown.all.bytes - (s.dups ? shown.later.bytes : 0);
      var first = shown.first;
      View.drawSummary(count, bytes, first ? Core.folderOf(first, s).concat(Core.outName(first, s)) : null);
    }

    // Every change of an option is stored at once; a failure to store it is not the person's
    // concern.
    function optionChanged() {
      State.optionsSet(View.readOptions());
      Base.api("/api/data", State.data()).catch(function () {});
      drawSummary();
    }

    // The list of duplicates for a spreadsheet.
    function dupCsv() {
      var text = Sorting.csv(Sorting.dupRows(State.dups()));
      Base.api("/api/csv", { name: "תמונות כפולות", text: text }).catch(View.failure);
    }

    // The list of the files dated by their file time, for a spreadsheet, so that the person can
    // check them.
    function guessCsv() {
      var text = Sorting.csv(Sorting.guessRows(State.items()));
      Base.api("/api/csv", { name: "לפי תאריך הקובץ", text: text }).catch(View.failure);
    }

    return { show: show, optionChanged: optionChanged, dupCsv: dupCsv, guessCsv: guessCsv };
  })();
