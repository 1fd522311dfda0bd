  // ---- Choosing ----

  // Taking folders in, chosen with the picker or dropped: each becomes a source of the state.
  var Choosing = (function () {
    // The longest stretch for which taking a folder in keeps the page busy.
    var CHOOSE_SLICE_MS = 40;
    // How many files of a folder read through its handle are looked up at once. Looked up one
    // after another, each costs a round trip to the browser (about 1.3 ms); 64 at once bring it
    // to about 0.25 ms, and more gain little.
    var LOOKUPS_AT_ONCE = 64;
    // Reopening kept files (see Kept): how many folders keep a listing open, and how many handles
    // a listing keeps that it read past before they were asked for.
    var LISTINGS_KEPT = 4;
    var AHEAD_KEPT = 256;

    // Adds run one after another: a folder chosen or dropped while another is being taken waits.
    var adding = Promise.resolve();

    function queue(work) {
      adding = adding.then(work, work);
      return adding;
    }

    // One source being taken in: files arrive one after another (add), then end closes it. While
    // it is taken the scan waits, the line of what was chosen counts up at most every
    // CHOOSE_SLICE_MS, and add tells its caller when to let the page have a turn. A file that may
    // be a Mac's AppleDouble file is taken at the end, once its first bytes are read; those reads
    // start as the file arrives and run while the other files are taken.
    function taker() {
      var t = State.taking();
      var from = Date.now();
      var maybe = [];
      View.scanReady(false);
      function turnDue() {
        if (Date.now() - from <= CHOOSE_SLICE_MS) return false;
        drawSources();
        from = Date.now();
        return true;
      }
      return {
        // path: the walk path, the picker's relative path, or the file's own name. Gives true
        // when the page has been busy for a slice and should yield before the next file.
        add: function (file, path) {
          if (Core.mayBeAppleDouble(file.name)) maybe.push({ file: file, path: path, read: appleDouble(file) });
          else State.take(t, file, path, false);
          return turnDue();
        },
        end: async function (name) {
          for (var i = 0; i < maybe.length; i++) {
            State.take(t, maybe[i].file, maybe[i].path, await maybe[i].read);
            if (turnDue()) await View.nextTurn();
          }
          View.scanReady(true);
          State.chosen(t, name);
          drawSources();
          // Photos left out as already chosen decide the message, whatever else the folder holds.
          if (!t.added) View.badNews(t.again ? "התיקייה הזו כבר נבחרה." : "לא נמצאו תמונות או סרטונים בתיקייה הזו.");
        },
      };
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

    // Files the browser has already listed ({file, path}, path empty for the input's files), taken
    // in slices. The browser looks up a chosen file's size and time when the page first asks for
    // them, one file after another, and for a folder of thousands of files that takes seconds:
    // between slices the page repaints and hears the person.
    async function takeList(list, name) {
      var take = taker();
      for (var i = 0; i < list.length; i++) {
        var file = list[i].file;
        if (take.add(file, list[i].path || file.webkitRelativePath || file.name)) await View.nextTurn();
      }
      await take.end(name);
    }

    function drawSources() {
      View.drawSources(State.picked(), State.sources());
    }

    function removeSource(i) {
      State.removed(i);
      drawSources();
    }

    // ---- Walking a folder through its handle ----

    // Every file below the handles, in the order the browser lists them, depth first (as a drop's
    // entries are walked), each given to take.add as a Kept file with its path: the walk path and
    // its name, a chosen or dropped folder's own name first. Up to LOOKUPS_AT_ONCE files are
    // looked up at a time, and they reach take in order. A file that cannot be read is skipped.
    async function walkHandles(handles, take) {
      var waiting = [];
      var head = 0;
      async function drain(most) {
        while (waiting.length - head > most) {
          var got = await waiting[head];
          waiting[head++] = null;
          if (got && take.add(got.file, got.path)) await View.nextTurn();
        }
        if (head === waiting.length) {
          waiting = [];
          head = 0;
        }
      }
      // folder and at: where the file stands in its folder's listing, when it has one.
      async function file(handle, path, folder, at) {
        var asked = Date.now();
        waiting.push(
          handle.getFile().then(
            function (f) {
              f = timed(f, asked);
              return { file: folder ? new Kept(folder, at, f) : f, path: path + f.name };
            },
            function () {
              return null;
            }
          )
        );
        await drain(LOOKUPS_AT_ONCE);
      }
      // The kids are taken as the browser lists them, so that a folder of many thousand files
      // never holds all their handles at once; a folder that fails part way keeps what it gave.
      async function folder(handle, at) {
        var n = 0;
        try {
          for await (var kid of handle.values()) {
            if (kid.kind === "file") await file(kid, at, handle, n);
            else if (kid.kind === "directory") await folder(kid, at + kid.name + "/");
            n++;
          }
        } catch (e) {
          // The rest of this folder cannot be read; the walk goes on with the next.
        }
      }
      for (var i = 0; i < handles.length; i++) {
        var h = handles[i];
        if (h.kind === "file") await file(h, "", null, 0);
        else if (h.kind === "directory") await folder(h, h.name + "/");
      }
      await drain(0);
    }

    // A file without a time of its own (zero on disk) comes through its handle timed at the
    // moment it was looked up, where the input element and a drop's entries give the earliest
    // time the browser knows. Given that time instead, it is not dated as made today, and it
    // keeps one key however it was chosen. (A file written at the very moment it is looked up
    // loses its time the same way.)
    function timed(file, asked) {
      var t = file.lastModified;
      if (t < asked || t > Date.now()) return file;
      return new File([file], file.name, { type: file.type, lastModified: Sorting.NO_FILE_TIME });
    }

    // ---- Kept files ----

    // A file chosen through a folder handle, kept as what the page knows of it (its folder, its
    // place in the folder's listing, its name, size, time and type) rather than held open: the
    // browser spends some 7 KB of its own memory on every file a page holds, over 1 GB for an
    // archive of 150,000. open() gives the file itself, to be read or sent and then let go
    // (Sorting.opened); alone says that it is opened by itself (a thumbnail), not as one of the
    // files of its folder opened in turn (the scan, the copy run).
    function Kept(folder, at, file) {
      this.folder = folder;
      this.at = at;
      this.name = file.name;
      this.size = file.size;
      this.lastModified = file.lastModified;
      this.type = file.type;
    }

    Kept.prototype.open = function (alone) {
      var kept = this;
      return (alone ? Promise.resolve(null) : listingOf(kept.folder).find(kept))
        .then(function (handle) {
          return handle || kept.folder.getFileHandle(kept.name);
        })
        .then(function (handle) {
          return handle.getFile();
        });
    };

    // The listings open, by folder, the one used last at the end.
    var listings = new Map();

    function listingOf(folder) {
      var l = listings.get(folder);
      if (l) listings.delete(folder);
      else l = new Listing(folder);
      listings.set(folder, l);
      if (listings.size > LISTINGS_KEPT) listings.delete(listings.keys().next().value);
      return l;
    }

    // A folder read again from the start, as far as the files asked for: the scan and the copy
    // run open the files of a folder in the order of its listing, and one listing finds them at
    // about the cost of the walk that chose them (by its name, a file costs two to four times
    // that). Handles read past and not yet asked for wait, AHEAD_KEPT at most; a file the listing
    // has passed and no longer holds is found by its name.
    function Listing(folder) {
      this.kids = folder.values();
      this.read = 0;
      this.ahead = new Map();
      this.done = false;
      this.turn = Promise.resolve();
    }

    // Gives the handle of the kept file, or null when it is to be opened by name.
    Listing.prototype.find = function (kept) {
      var l = this;
      var found = this.turn.then(async function () {
        var h = l.ahead.get(kept.name);
        if (h) {
          l.ahead.delete(kept.name);
          return h;
        }
        if (l.done || kept.at < l.read) return null;
        while (l.read <= kept.at) {
          var next = await l.kids.next();
          if (next.done) {
            l.done = true;
            return null;
          }
          l.read++;
          var kid = next.value;
          if (kid.kind !== "file") continue;
          if (kid.name === kept.name) return kid;
          l.ahead.set(kid.name, kid);
          if (l.ahead.size > AHEAD_KEPT) l.ahead.delete(l.ahead.keys().next().value);
        }
        return null;
      });
      this.turn = found.catch(function () {
        l.done = true;
      });
      return found.catch(function () {
        return null;
      });
    };

    // ---- The picker ----

    // The button: a folder handle where the browser offers the folder picker, else the input
    // element, which hands the page every file of the folder at once. Either way the program is
    // held open from the click until the folder is in.
    function pick() {
      if (typeof window.showDirectoryPicker !== "function") return pickWithInput();
      var release = Base.hold();
      window.showDirectoryPicker({ mode: "read" }).then(
        function (root) {
          return queue(function () {
            var take = taker();
            return walkHandles([root], take).then(function () {
              return take.end(root.name);
            });
          }).then(release, release);
        },
        function (e) {
          release();
          // Closing the picker is no failure; a page where it may not open falls back on the input.
          if (e && e.name === "SecurityError") pickWithInput();
        }
      );
    }

    // The hold of the input element's picker, from the click until its files are in or it closed.
    var inputHold = null;

    function pickWithInput() {
      inputDone();
      inputHold = Base.hold();
      View.openPicker();
    }

    function inputDone() {
      var release = inputHold;
      inputHold = null;
      if (release) release();
    }

    // The input element's choice.
    function picked(files) {
      if (!files.length) return inputDone();
      var name = (files[0].webkitRelativePath || "").split("/")[0] || "תיקייה";
      queue(function () {
        return takeList(
          files.map(function (f) {
            return { file: f, path: "" };
          }),
          name
        );
      }).then(inputDone, inputDone);
    }

    // ---- Dropping ----

    // Reads a folder entry in batches until one comes back empty.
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

    // Walks one dropped entry where the browser gives no handle; gives its files as {file, path}.
    // What cannot be read is skipped.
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

    // The items of one drop become one source, named after the item when only one was dropped.
    // Each item is {handle, entry}: a promise of its handle where the browser gives one (read
    // as the picker's folder is, about ten times as fast as through its entry), and its entry.
    function dropped(items) {
      if (!items.length) return;
      var name = items.length === 1 ? items[0].entry.name : items.length + " פריטים";
      var release = Base.hold();
      View.busy("קוראים את התיקייה...");
      Promise.all(
        items.map(function (it) {
          return it.handle ? it.handle.catch(function () {
            return null;
          }) : null;
        })
      )
        .then(function (handles) {
          return queue(function () {
            if (handles.every(Boolean)) {
              var take = taker();
              return walkHandles(handles, take).then(function () {
                View.busy("");
                return take.end(name);
              });
            }
            return Promise.all(
              items.map(function (it) {
                return walk(it.entry, "");
              })
            ).then(function (lists) {
              View.busy("");
              return takeList(flat(lists), name);
            });
          });
        })
        .then(release, function (e) {
          release();
          View.failure(e);
        });
    }

    return {
      pick: pick,
      picked: picked,
      pickClosed: inputDone,
      dropped: dropped,
      removeSource: removeSource,
      drawSources: drawSources,
    };
  })();
