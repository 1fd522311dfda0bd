  // ---- Results ----

  // The results screen: the counts, the years, the duplicates and the options of the copy.
  var Results = (function () {
    // What the screen shows of the last scan, so that an option's change redraws the summary
    // without a pass over every file: the files, their bytes, the later copies of duplicates and
    // their bytes, and the first dated file.
    var shown = { count: 0, bytes: 0, extra: 0, waste: 0, first: null };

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

    // The screen is drawn a part at a time, each in a turn of its own, and shows once whole.
    async function show() {
      var items = State.items();
      State.scanned(await sharedFingerprints(items));
      var dups = State.dups();
      var c = { photos: 0, camera: 0, total: 0 };
      await View.inTurns(items.length, function (i) {
        var it = items[i];
        if (it.kind === "photo") c.photos++;
        if (it.src === "camera") c.camera++;
        c.total += it.size;
      });
      var extra = sum(dups, function (g) {
        return g.length - 1;
      });
      var waste = sum(dups, function (g) {
        return g[0].size * (g.length - 1);
      });
      shown = {
        count: items.length,
        bytes: c.total,
        extra: extra,
        waste: waste,
        first:
          items.find(function (it) {
            return it.when;
          }) || null,
      };
      View.drawCards({ photos: c.photos, videos: items.length - c.photos, extra: extra, waste: waste, total: c.total });
      await View.nextTurn();
      View.drawYears(Core.byYear(items), c.camera, items.length - c.camera);
      await View.nextTurn();
      View.drawDups(dups);
      await View.nextTurn();
      View.setOptions(State.settings());
      View.show("s3");
      drawSummary();
    }

    // What the copy run sends (every file, less the later copies of duplicates when only one copy
    // is wanted: State.plan), and the folders and name of the first dated file as an example.
    function drawSummary() {
      var s = State.settings();
      var count = s.dups ? shown.count - shown.extra : shown.count;
      var bytes = s.dups ? shown.bytes - shown.waste : shown.bytes;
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

    return { show: show, optionChanged: optionChanged, dupCsv: dupCsv };
  })();
