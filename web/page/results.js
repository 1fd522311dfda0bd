  // ---- Results ----

  // The results screen: the counts, the years, the duplicates and the options of the copy.
  var Results = (function () {
    function sum(list, f) {
      var n = 0;
      for (var i = 0; i < list.length; i++) n += f(list[i]);
      return n;
    }

    function size(it) {
      return it.size;
    }

    // Grouping the files of a large scan is a task of its own; the screen is drawn in the next
    // turn.
    function show() {
      State.scanned();
      return View.nextTurn().then(function () {
        var items = State.items();
        var dups = State.dups();
        View.show("s3");
        var photos = items.filter(function (it) {
          return it.kind === "photo";
        }).length;
        View.drawCards({
          photos: photos,
          videos: items.length - photos,
          extra: sum(dups, function (g) {
            return g.length - 1;
          }),
          waste: sum(dups, function (g) {
            return g[0].size * (g.length - 1);
          }),
          total: sum(items, size),
        });
        View.drawAside(State.aside());
        var from = { camera: 0, name: 0, export: 0, file: 0, none: 0 };
        items.forEach(function (it) {
          from[Object.prototype.hasOwnProperty.call(from, it.src) ? it.src : "none"]++;
        });
        View.drawYears(Core.byYear(items), from);
        View.drawGuessed(Sorting.guessed(items));
        View.drawDups(dups);
        View.setOptions(State.settings());
        drawSummary();
      });
    }

    // What the copy run sends (the sidecars with their photos), and the folders and name of the
    // first dated item as an example.
    function drawSummary() {
      var list = State.sendList();
      var s = State.settings();
      var first = State.items().find(function (it) {
        return it.when;
      });
      View.drawSummary(list.length, sum(list, size), first ? Core.folderOf(first, s).concat(Core.outName(first, s)) : null);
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
