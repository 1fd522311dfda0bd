  // ---- Choosing ----

  // Taking folders in, chosen with the picker or dropped: each becomes a source of the state.
  var Choosing = (function () {
    // The longest stretch for which taking a folder in keeps the page busy.
    var CHOOSE_SLICE_MS = 40;

    // Adds run one after another: a folder chosen or dropped while another is being taken waits.
    var adding = Promise.resolve();

    // Adds files ({file, path} where path is the walk path of a drop, if any) as one source. The
    // files that are neither photo nor video are not scanned; those of a source that is added are
    // remembered, so that the scan can find the sidecars among them and the done screen can say
    // what was left behind.
    function addFiles(list, name) {
      adding = adding.then(function () {
        return takeFiles(list, name);
      });
      return adding;
    }

    // The browser looks up a chosen file's size and time when the page first asks for them, one
    // file after another, and for a folder of thousands of files that takes seconds. So the files
    // are taken in slices of at most CHOOSE_SLICE_MS: between them the page repaints, the line of
    // what was chosen counts up, and the scan waits until the last slice is in. A file that may be
    // a Mac's AppleDouble file is taken once its first bytes are read; those reads start as the
    // file is met and run while the other files are taken.
    async function takeFiles(list, name) {
      var t = State.taking();
      var from = Date.now();
      function take(i, appleDouble) {
        var file = list[i].file;
        State.take(t, file, list[i].path || file.webkitRelativePath || file.name, appleDouble);
      }
      function turn() {
        if (Date.now() - from <= CHOOSE_SLICE_MS) return null;
        View.scanReady(false);
        drawSources();
        return View.nextTurn().then(function () {
          from = Date.now();
        });
      }
      var maybe = [];
      var reads = [];
      for (var i = 0; i < list.length; i++) {
        await turn();
        if (Core.mayBeAppleDouble(list[i].file.name)) {
          maybe.push(i);
          reads.push(appleDouble(list[i].file));
        } else {
          take(i, false);
        }
      }
      var found = await Promise.all(reads);
      for (var j = 0; j < maybe.length; j++) {
        await turn();
        take(maybe[j], found[j]);
      }
      View.scanReady(true);
      State.chosen(t, name);
      drawSources();
      // Photos left out as already chosen decide the message, whatever else the folder holds.
      if (!t.added) View.badNews(t.again ? "התיקייה הזו כבר נבחרה." : "לא נמצאו תמונות או סרטונים בתיקייה הזו.");
    }

    // Whether a file is a Mac's AppleDouble file, by the format's first four bytes, whatever its
    // extension. A file that cannot be read is taken as what its name says.
    function appleDouble(file) {
      return Reading.read(file, [[0, 4]], { bytes: true }).then(
        function (got) {
          return Core.appleDouble(got.bytes);
        },
        function () {
          return false;
        }
      );
    }

    function drawSources() {
      View.drawSources(State.picked(), State.sources());
    }

    function removeSource(i) {
      State.removed(i);
      drawSources();
    }

    function picked(files) {
      if (!files.length) return;
      var name = (files[0].webkitRelativePath || "").split("/")[0] || "תיקייה";
      addFiles(
        files.map(function (f) {
          return { file: f };
        }),
        name
      );
    }

    // ---- Dropping ----

    // Reads a folder in batches until one comes back empty.
    function readFolder(entry) {
      return new Promise(function (resolve, reject) {
        var reader = entry.createReader();
        var all = [];
        (function next() {
          reader.readEntries(function (batch) {
            if (!batch.length) return resolve(all);
            for (var i = 0; i < batch.length; i++) all.push(batch[i]);
            next();
          }, reject);
        })();
      });
    }

    function flat(lists) {
      return [].concat.apply([], lists);
    }

    // Walks one dropped entry; gives its files as {file, path}. What cannot be read is skipped.
    function walk(entry, at) {
      if (entry.isFile) {
        return new Promise(function (resolve) {
          entry.file(
            function (f) {
              resolve([{ file: f, path: at + f.name }]);
            },
            function () {
              resolve([]);
            }
          );
        }).catch(function () {
          return [];
        });
      }
      if (entry.isDirectory) {
        return readFolder(entry).then(
          function (kids) {
            return Promise.all(
              kids.map(function (k) {
                return walk(k, at + entry.name + "/");
              })
            ).then(flat);
          },
          function () {
            return [];
          }
        );
      }
      return Promise.resolve([]);
    }

    // The entries of one drop become one source, named after the entry when only one was dropped.
    function dropped(entries) {
      var name = entries.length === 1 ? entries[0].name : entries.length + " פריטים";
      View.busy("קוראים את התיקייה...");
      Promise.all(
        entries.map(function (en) {
          return walk(en, "");
        })
      ).then(function (lists) {
        View.busy("");
        addFiles(flat(lists), name);
      }, View.failure);
    }

    return {
      pick: View.openPicker,
      picked: picked,
      dropped: dropped,
      removeSource: removeSource,
      drawSources: drawSources,
    };
  })();
