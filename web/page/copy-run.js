  // ---- The copy run ----

  // The copy run: every file of the plan sent to the program, several at a time, and the done
  // screen with what was not copied.
  var CopyRun = (function () {
    // How many files of their own (the large ones) and how many batches of small files are on
    // their way at once. Eight batches kept the browser's processes busier than four and took
    // a quarter off the copy run in bench/organize; more large files at once did not help.
    var UPLOADS_AT_ONCE = 4;
    var BATCHES_AT_ONCE = 8;
    // Files smaller than this go several to a request, up to BATCH_FILES files and BATCH_BYTES
    // bytes in one: a small file costs the request more than its bytes. 0 sends each file alone.
    var BATCH_MAX = 4194304;
    var BATCH_FILES = 64;
    var BATCH_BYTES = 16777216;
    // 1: a batch's files are read into the page before they go; 0: each is only checked to open,
    // and the request's body refers to the files themselves. That costs the page less but made the
    // copy run slower, and a file that changes between the check and the send fails its whole
    // batch, so the page reads them (bench/organize measures both).
    var BATCH_READS = 1;
    var READS_TOGETHER = 8;

    function readable(file) {
      return file
        .slice(0, 1)
        .arrayBuffer()
        .then(
          function () {
            return true;
          },
          function () {
            return false;
          }
        );
    }

    // The person is told that the program must be opened again before the run can go on.
    var REOPEN = "קודם צריך לפתוח את התוכנה שוב. כשהיא פתוחה, לוחצים כאן שוב על ▶ להמשיך.";

    // Sends one file; gives {skipped, path, run} when the program took it (run: the run folder it
    // is in, today's or another day's), {error} when it did not and {gone} when the program is not
    // there. sent hears the bytes sent so far. An upload that got no reply from a program that is
    // still there failed on the browser's side: the file may have moved or gone since the scan,
    // as a kept file has that no longer opens. A sidecar is sent only once its photo has landed
    // (photo: the photo's result), under the name the photo's copy got; otherwise it gives
    // {unsent}.
    function upload(it, photo, sent) {
      var photoCopy = "";
      if (it.side) {
        if (!photo || photo.error !== undefined || photo.gone || photo.unsent) return Promise.resolve({ unsent: true });
        photoCopy = photo.path;
      }
      return Sorting.opened(it.file).then(
        function (file) {
          return post(it, file, photoCopy, sent);
        },
        function () {
          return { error: Sorting.FILE_GONE };
        }
      );
    }

    function post(it, file, photoCopy, sent) {
      var run = State.run();
      var s = State.settings();
      var depth = Core.folderOf(it.side ? it.photo : it, s).length;
      return Base.upload("/api/put?" + Sorting.putQuery(run, it, s, photoCopy), file, { "X-Mtime": String(Sorting.fileTime(it.file)) }, sent).then(
        function (obj) {
          var path = typeof obj.path === "string" ? obj.path : "";
          return { skipped: obj.skipped === true, path: path, run: Sorting.runOf(path, depth) };
        },
        function (e) {
          if (e.gone) return { gone: true };
          if (!e.noReply) return { error: e.message };
          return readable(file).then(function (ok) {
            return { error: ok ? e.message : Sorting.FILE_GONE };
          });
        }
      );
    }

    // A file's result from its record in a batch's reply, as upload gives it from a reply of its
    // own.
    function batchResult(r, depth) {
      if (!r || typeof r !== "object") return { error: Base.CUT_OFF };
      if (r.error !== undefined) return { error: r.error !== null && r.error !== "" ? String(r.error) : Base.UPLOAD_FAILED };
      var path = typeof r.path === "string" ? r.path : "";
      return { skipped: r.skipped === true, path: path, run: Sorting.runOf(path, depth) };
    }

    // Sends several files in one request; gives each its result as upload would, in order. Their
    // bytes are read first, so that a file that moved or went since the scan fails alone, with the
    // words upload gives it, and the request's body can no longer fail on the browser's side.
    // sent(k, bytes) hears the bytes of the k-th file sent so far. After fullLeft files in a row
    // that failed for the disk, the program copies none of the rest, as a run that sends one file
    // at a time would stop there: those are not reached.
    function uploadBatch(items, photos, sent, fullLeft) {
      var run = State.run();
      var s = State.settings();
      var results = items.map(function (it, k) {
        if (!it.side) return null;
        var photo = photos[k];
        if (!photo || photo.error !== undefined || photo.gone || photo.unsent) return { unsent: true };
        return null;
      });
      var encoder = new TextEncoder();
      // READS_TOGETHER files at a time: each read is a call to the browser, and all of a batch's
      // asked for at once held the page's thread for over 100 ms in one task.
      var group = Promise.resolve();
      var asked = [];
      var reads = items.map(function (it, k) {
        if (results[k]) return Promise.resolve(null);
        if (asked.length === READS_TOGETHER) {
          group = Promise.all(asked);
          asked = [];
        }
        var read = group.then(function () {
          return readOne(it, k);
        });
        asked.push(read);
        return read;
      });
      function readOne(it, k) {
        // A kept file is opened first, as a file sent alone is.
        return Sorting.opened(it.file)
          .then(function (file) {
            if (BATCH_READS) return file.arrayBuffer();
            return readable(file).then(function (ok) {
              if (!ok) throw new Error("unreadable");
              return file;
            });
          })
          .then(null, function () {
            results[k] = { error: Sorting.FILE_GONE };
            return null;
          });
      }
      return Promise.all(reads).then(function (bodies) {
        var parts = [];
        var at = 0;
        var ends = [];
        var inBody = [];
        items.forEach(function (it, k) {
          if (!bodies[k]) return;
          var photoCopy = it.side ? photos[k].path : "";
          var size = bodies[k].byteLength !== undefined ? bodies[k].byteLength : bodies[k].size;
          var head = Sorting.putQuery(run, it, s, photoCopy) + "&m=" + String(Sorting.fileTime(it.file)) + "&s=" + size + "\n";
          var headBytes = encoder.encode(head);
          parts.push(headBytes, bodies[k]);
          at += headBytes.length;
          ends.push({ k: k, from: at, size: size });
          at += size;
          inBody.push(k);
        });
        if (!inBody.length) return results;
        var told = ends.map(function () {
          return 0;
        });
        function progress(loaded) {
          ends.forEach(function (e, x) {
            var n = Math.max(0, Math.min(e.size, loaded - e.from));
            if (n > told[x]) {
              told[x] = n;
              sent(e.k, n);
            }
          });
        }
        return Base.upload("/api/puts?full=" + fullLeft, new Blob(parts), {}, progress).then(
          function (obj) {
            var got = Array.isArray(obj.results) ? obj.results : [];
            inBody.forEach(function (k, x) {
              var it = items[k];
              if (x >= got.length && obj.stopped === true) results[k] = { unsent: true };
              else results[k] = batchResult(got[x], Core.folderOf(it.side ? it.photo : it, s).length);
            });
            return results;
          },
          function (e) {
            inBody.forEach(function (k) {
              results[k] = e.gone ? { gone: true } : { error: e.message };
            });
            return results;
          }
        );
      });
    }

    // Whether a file goes with others in one request.
    function batched(it) {
      return it.size < BATCH_MAX;
    }

    // Takes one finished file into the run's outcome and shows the last failures.
    function record(out, it, result) {
      var before = out.failed.length;
      Sorting.record(out, it, result);
      if (out.failed.length !== before) View.runFailures(out.failed);
    }

    // Sends the list, up to UPLOADS_AT_ONCE large files and BATCHES_AT_ONCE batches at a time, the
    // small files several to a request (Sorting.schedule decides which may run together and when;
    // a sidecar waits for its photo), and hands each file's result to hooks.record in list order.
    // hooks.mayStart is asked before each file starts: when it says no, the uploads in flight
    // finish and no other starts; hooks.fullLeft gives how many more failures for the disk in a
    // row a batch may meet. hooks.start(it, i), hooks.sent(it, i, bytes) and hooks.end(it, i) hear
    // of each file as it starts, as its bytes go and when it has its answer. Gives true when some
    // file was never started.
    async function sendAll(list, hooks) {
      var run = State.run();
      var s = State.settings();
      // The keys of a plan of many thousand files take a second or more: worked out in turns.
      var keys = new Array(list.length);
      await View.inTurns(list.length, function (i) {
        keys[i] = Sorting.copyKey(run, list[i], s);
      });
      var photos = Sorting.photoIndexes(list);
      // The schedule counts files; the requests in flight are counted here, those of one file and
      // the batches apart. The next file in the schedule's order waits for a place of its own
      // kind: nothing overtakes it.
      var turn = Sorting.schedule(keys, UPLOADS_AT_ONCE + BATCHES_AT_ONCE * BATCH_FILES, photos);
      var results = [];
      var alone = 0;
      var batches = 0;
      function placeFor(i) {
        return batched(list[i]) ? batches < BATCHES_AT_ONCE : alone < UPLOADS_AT_ONCE;
      }
      return new Promise(function (resolve) {
        function handOn(order) {
          order.forEach(function (i) {
            hooks.record(list[i], results[i]);
          });
        }
        function pump() {
          handOn(turn.ready());
          while (hooks.mayStart()) {
            var i = turn.peek();
            if (i < 0 || !placeFor(i)) break;
            turn.next();
            if (!batched(list[i])) {
              send(i);
              continue;
            }
            var group = [i];
            var bytes = list[i].size;
            for (;;) {
              var j = turn.peek();
              if (j < 0 || group.length >= BATCH_FILES || !batched(list[j]) || bytes + list[j].size > BATCH_BYTES || !hooks.mayStart()) break;
              group.push(turn.next());
              bytes += list[j].size;
            }
            if (group.length > 1) sendGroup(group);
            else send(i);
          }
          if (turn.running() > 0) return;
          handOn(turn.rest());
          resolve(!turn.allStarted());
        }
        function send(i) {
          var inBatch = batched(list[i]);
          if (inBatch) batches++;
          else alone++;
          hooks.start(list[i], i);
          upload(list[i], photos[i] >= 0 ? results[photos[i]] : null, function (n) {
            hooks.sent(list[i], i, n);
          }).then(function (r) {
            if (inBatch) batches--;
            else alone--;
            results[i] = r;
            turn.finish(i);
            hooks.end(list[i], i);
            pump();
          });
        }
        function sendGroup(group) {
          batches++;
          group.forEach(function (i) {
            hooks.start(list[i], i);
          });
          var items = group.map(function (i) {
            return list[i];
          });
          var photoResults = group.map(function (i) {
            return photos[i] >= 0 ? results[photos[i]] : null;
          });
          uploadBatch(
            items,
            photoResults,
            function (k, n) {
              hooks.sent(list[group[k]], group[k], n);
            },
            hooks.fullLeft()
          ).then(function (rs) {
            batches--;
            group.forEach(function (i, k) {
              results[i] = rs[k];
              turn.finish(i);
              hooks.end(list[i], i);
            });
            pump();
          });
        }
        pump();
      });
    }

    // Whether the run may start: when the plan's bytes still to copy are more than the room on the
    // disk, the person is asked once, with both figures. A disk whose room cannot be read asks
    // nothing.
    function roomFor(list, last) {
      var need = Sorting.bytesToCopy(list, last);
      return Base.api("/api/space").then(
        function (r) {
          var free = Number(r.free);
          if (!isFinite(free) || need <= free) return true;
          return View.askRoom(need, free);
        },
        function () {
          return true;
        }
      );
    }

    // While a run is being started (the program asked for its room, the person for an answer), a
    // second click starts no second run.
    var starting = false;

    async function copyRun() {
      var list = State.sendList();
      if (!list.length || starting) return;
      starting = true;
      var go = await roomFor(list, null);
      starting = false;
      if (!go) return;
      State.copyStarted();
      await sendPlan(list);
    }

    // The same plan again into the same run folder, after a run that left files without a copy:
    // what landed is already there now, and the rest is copied. A program started again since
    // gives this page its new token first.
    async function goOn() {
      var list = State.sendList();
      if (!list.length || starting) return;
      starting = true;
      var up = await Base.reconnect();
      var go = up && (await roomFor(list, State.last()));
      starting = false;
      if (!up) View.badNews(REOPEN);
      if (!go) return;
      State.copyResumed();
      await sendPlan(list);
    }

    async function sendPlan(list) {
      // The program stays while the files go, however busy the page's thread (Base.hold).
      var release = Base.hold();
      View.clearDups();
      View.showProgress("📥 מעתיקים לתיקייה מסודרת...");
      var out = Sorting.runStart(list);
      var total = 0;
      list.forEach(function (it) {
        total += it.size;
      });
      // The bar shows the bytes of the finished files and those sent so far of the files on their
      // way; the text names the latest file started that is still on its way.
      var done = 0;
      var sent = new Map();
      var named = -1;
      function draw() {
        var pos = done;
        sent.forEach(function (n) {
          pos += n;
        });
        if (named >= 0) View.progress(pos, total, View.num(named + 1) + " מתוך " + View.num(list.length), list[named].name);
      }
      // Drawn once for all that a task heard: a batch starts, moves and ends dozens of files at
      // once.
      var drawing = false;
      function redraw() {
        if (drawing) return;
        drawing = true;
        Promise.resolve().then(function () {
          drawing = false;
          draw();
        });
      }
      var unsent = await sendAll(list, {
        // A stop, a full disk or a program gone: no further upload starts; those in flight
        // finish.
        mayStart: function () {
          out.stopped = State.stopping();
          return !Sorting.shouldStop(out);
        },
        fullLeft: function () {
          return Sorting.fullLeft(out);
        },
        start: function (it, i) {
          sent.set(i, 0);
          named = i;
          redraw();
        },
        // Never more than the file, never less than before: the bar never goes back.
        sent: function (it, i, n) {
          if (!sent.has(i) || !(n > sent.get(i))) return;
          sent.set(i, Math.min(n, it.size));
          redraw();
        },
        end: function (it, i) {
          sent.delete(i);
          done += it.size;
          // The map keeps the order the uploads started in.
          if (named === i && sent.size) named = Array.from(sent.keys()).pop();
          redraw();
        },
        record: function (it, r) {
          record(out, it, r);
        },
      });
      // A stop pressed while the last uploads ran stopped nothing.
      out.stopped = State.stopping() && unsent;
      finish(out);
      release();
    }

    function finish(out) {
      View.show("s4");
      State.copied(out);
      var parts = Sorting.leftSummary(State.left());
      var count = 0;
      parts.forEach(function (p) {
        count += p.n;
      });
      var s = State.settings();
      View.drawDone(Sorting.outcome(out), out, State.run(), s.dups && State.dups().length > 0, { count: count, parts: parts });
      View.offerGoOn(Sorting.canContinue(out));
      View.focusFirst("s4");
    }

    // The list of what was left behind, for a spreadsheet, beside the copies in the run folder.
    function leftCsv() {
      var text = Sorting.csv(Sorting.leftRows(State.left()));
      Base.api("/api/csv", { name: "מה לא הועתק", text: text, sub: [State.run()] }).catch(View.failure);
    }

    function openRun() {
      Base.api("/api/opendir", { sub: [State.run()] }).catch(View.failure);
    }

    // Back to the first screen with nothing chosen; the settings stay.
    function startOver() {
      View.clearDups();
      State.reset();
      Choosing.drawSources();
      View.show("s1");
      View.focusFirst("s1");
    }

    return { copyRun: copyRun, goOn: goOn, leftCsv: leftCsv, openRun: openRun, startOver: startOver };
  })();
