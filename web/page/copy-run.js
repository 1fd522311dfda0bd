  // ---- The copy run ----

  // The copy run: every file of the plan sent to the program, several at a time, and the done
  // screen with what was not copied.
  var CopyRun = (function () {
    // How many uploads run at once.
    var UPLOADS_AT_ONCE = 4;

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

    // Sends one file; gives {skipped, path} when the program took it, {error} when it did not and
    // {gone} when the program is not there. An upload that got no reply from a program that is
    // still there failed on the browser's side: the file may have moved or gone since the scan.
    // A sidecar is sent only once its photo has landed (photo: the photo's result), under the name
    // the photo's copy got; otherwise it gives {unsent}.
    function upload(it, photo) {
      var run = State.run();
      var s = State.settings();
      var photoCopy = "";
      if (it.side) {
        if (!photo || photo.error !== undefined || photo.gone || photo.unsent) return Promise.resolve({ unsent: true });
        photoCopy = photo.path;
      }
      return Base.upload("/api/put?" + Sorting.putQuery(run, it, s, photoCopy), it.file, { "X-Mtime": String(Sorting.fileTime(it.file)) }).then(
        function (obj) {
          return { skipped: obj.skipped === true, path: typeof obj.path === "string" ? obj.path : "" };
        },
        function (e) {
          if (e.gone) return { gone: true };
          if (!e.noReply) return { error: e.message };
          return readable(it.file).then(function (ok) {
            return { error: ok ? e.message : Sorting.FILE_GONE };
          });
        }
      );
    }

    // Takes one finished file into the run's outcome and shows the last failures.
    function record(out, it, result) {
      var before = out.failed.length;
      Sorting.record(out, it, result);
      if (out.failed.length !== before) View.runFailures(out.failed);
    }

    // Sends the list, up to UPLOADS_AT_ONCE files at a time (Sorting.schedule decides which may
    // run together and when; a sidecar waits for its photo), and hands each file's result to
    // hooks.record in list order. hooks.mayStart is asked before each upload starts: when it says
    // no, the uploads in flight finish and no other starts. Gives true when some file was never
    // started.
    function sendAll(list, hooks) {
      var run = State.run();
      var s = State.settings();
      var keys = list.map(function (it) {
        return Sorting.copyKey(run, it, s);
      });
      var photos = Sorting.photoIndexes(list);
      var turn = Sorting.schedule(keys, UPLOADS_AT_ONCE, photos);
      var results = [];
      return new Promise(function (resolve) {
        function handOn(order) {
          order.forEach(function (i) {
            hooks.record(list[i], results[i]);
          });
        }
        function pump() {
          handOn(turn.ready());
          while (hooks.mayStart()) {
            var i = turn.next();
            if (i < 0) break;
            send(i);
          }
          if (turn.running() > 0) return;
          handOn(turn.rest());
          resolve(!turn.allStarted());
        }
        function send(i) {
          hooks.start(list[i], i);
          upload(list[i], photos[i] >= 0 ? results[photos[i]] : null).then(function (r) {
            results[i] = r;
            turn.finish(i);
            hooks.end(list[i]);
            pump();
          });
        }
        pump();
      });
    }

    async function copyRun() {
      var list = State.sendList();
      if (!list.length) return;
      State.copyStarted();
      View.clearDups();
      View.showProgress("📥 מעתיקים לתיקייה מסודרת...");
      var out = Sorting.runStart(list);
      var total = 0;
      list.forEach(function (it) {
        total += it.size;
      });
      var done = 0;
      var text = "";
      var last = "";
      var unsent = await sendAll(list, {
        // A stop, a full disk or a program gone: no further upload starts; those in flight
        // finish.
        mayStart: function () {
          out.stopped = State.stopping();
          return !Sorting.shouldStop(out);
        },
        // The text names the latest file started; the bar shows the bytes of the files finished.
        start: function (it, i) {
          text = View.num(i + 1) + " מתוך " + View.num(list.length);
          View.progress(done, total, text, it.name);
          last = it.name;
        },
        end: function (it) {
          done += it.size;
          View.progress(done, total, text, last);
        },
        record: function (it, r) {
          record(out, it, r);
        },
      });
      // A stop pressed while the last uploads ran stopped nothing.
      out.stopped = State.stopping() && unsent;
      finish(out);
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

    return { copyRun: copyRun, leftCsv: leftCsv, openRun: openRun, startOver: startOver };
  })();
