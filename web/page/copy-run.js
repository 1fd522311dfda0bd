  // ---- The copy run ----

  // How long a sign of life may take before the program counts as gone.
  var ALIVE_WAIT_MS = 3000;

  function answers() {
    return fetch("/alive", { cache: "no-store", signal: AbortSignal.timeout(ALIVE_WAIT_MS) }).then(
      function () {
        return true;
      },
      function () {
        return false;
      }
    );
  }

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

  // An upload that got no reply: the program is gone when it does not answer a sign of life
  // either; else the browser could not read the file when it moved or went since the scan.
  function noReply(it, e) {
    return answers().then(function (up) {
      if (!up) return { gone: true };
      return readable(it.file).then(function (ok) {
        return { error: ok ? (e && e.message ? e.message : String(e)) : Sorting.FILE_GONE };
      });
    });
  }

  // Sends one file; gives {skipped, path} when the program took it, {error} when it did not and
  // {gone} when the program is not there.
  function upload(it) {
    return fetch("/api/put?" + Sorting.putQuery(RUN, it, D.settings), {
      method: "POST",
      headers: { "X-Token": TOKEN, "X-Mtime": String(Sorting.fileTime(it.file)) },
      body: it.file,
    }).then(
      function (reply) {
        return reply.json().then(
          function (obj) {
            obj = obj && typeof obj === "object" ? obj : {};
            if (reply.ok) return { skipped: obj.skipped === true, path: typeof obj.path === "string" ? obj.path : "" };
            var msg = obj.error !== undefined && obj.error !== null && obj.error !== "" ? String(obj.error) : "שגיאה";
            return { error: msg };
          },
          function (e) {
            return { error: e && e.message ? e.message : String(e) };
          }
        );
      },
      function (e) {
        return noReply(it, e);
      }
    );
  }

  // The failure list: each file's path, isolated, then its message; one per line.
  function failureLines(failed) {
    return failed
      .map(function (f) {
        return bdi(f.item.path) + ": " + Core.esc(f.error);
      })
      .join("\n");
  }

  // Takes one finished file into the run's outcome and shows the last failures.
  function record(out, it, result) {
    var before = out.failed.length;
    Sorting.record(out, it, result);
    if (out.failed.length !== before) $("log").innerHTML = failureLines(out.failed.slice(-LOG_LAST));
  }

  // Sends the plan, up to UPLOADS_AT_ONCE files at a time (Sorting.schedule decides which may run
  // together and when), and hands each file's result to hooks.record in plan order. hooks.mayStart
  // is asked before each upload starts: when it says no, the uploads in flight finish and no other
  // starts. Gives true when some file was never started.
  function sendAll(list, hooks) {
    var keys = list.map(function (it) {
      return Sorting.copyKey(RUN, it, D.settings);
    });
    var turn = Sorting.schedule(keys, UPLOADS_AT_ONCE);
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
        upload(list[i]).then(function (r) {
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
    var list = plan();
    if (!list.length) return;
    STOP = false;
    RUN = "תמונות מסודרות " + Core.dShow(Core.today()).replace(/\./g, "-");
    clearDups();
    $("pT").textContent = "📥 מעתיקים לתיקייה מסודרת...";
    $("log").textContent = "";
    progress(0, 0, "");
    show("s2");
    focusFirst("s2");
    var out = Sorting.runStart(list);
    var total = sum(list, function (it) {
      return it.size;
    });
    var done = 0;
    var text = "";
    var last = "";
    var unsent = await sendAll(list, {
      // A stop, a full disk or a program gone: no further upload starts; those in flight finish.
      mayStart: function () {
        out.stopped = STOP;
        return !Sorting.shouldStop(out);
      },
      // The text names the latest file started; the bar shows the bytes of the files finished.
      start: function (it, i) {
        text = num(i + 1) + " מתוך " + num(list.length);
        progress(done, total, text, it.name);
        last = it.name;
      },
      end: function (it) {
        done += it.size;
        progress(done, total, text, last);
      },
      record: function (it, r) {
        record(out, it, r);
      },
    });
    // A stop pressed while the last uploads ran stopped nothing.
    out.stopped = STOP && unsent;
    finish(out);
  }

  function finish(out) {
    show("s4");
    var end = Sorting.outcome(out);
    $("dSign").textContent = end.sign;
    $("dT").textContent = end.head;
    $("dWhy").textContent = end.why;
    $("dWhy").hidden = !end.why;
    $("dTxt").innerHTML =
      "הועתקו " +
      num(out.copied) +
      " קבצים לתיקייה " +
      bdi('"מסמכים\\__TITLE__\\' + RUN + '"') +
      (out.present ? " · " + out.present + " כבר היו שם" : "") +
      (D.settings.dups && DUPS.length ? " · כפולות דולגו" : "") +
      ". התמונות המקוריות לא השתנו.";
    LEFT = Sorting.leftBehind(out, OTHERS, DUPS, D.settings.dups);
    drawLeft();
    $("log2").innerHTML = out.failed.length
      ? "לא הועתקו " + out.failed.length + ":\n" + failureLines(out.failed.slice(0, DONE_FIRST))
      : "";
    focusFirst("s4");
  }

  // The line that counts what was chosen and not copied, by reason.
  var MAX_EXTS = 8;
  function drawLeft() {
    $("left").hidden = LEFT.length === 0;
    $("leftTxt").innerHTML = LEFT.length
      ? num(LEFT.length) +
        " מהקבצים שנבחרו לא הועתקו הפעם: " +
        Sorting.leftSummary(LEFT)
          .map(function (p) {
            var exts = p.exts
              ? " (" +
                p.exts
                  .slice(0, MAX_EXTS)
                  .map(bdi)
                  .join(", ") +
                (p.exts.length > MAX_EXTS ? " ועוד" : "") +
                ")"
              : "";
            return num(p.n) + " " + p.label + exts;
          })
          .join(" · ") +
        "."
      : "";
  }

  // The list of what was left behind, for a spreadsheet, beside the copies in the run folder.
  function leftCsv() {
    var text = Sorting.csv(Sorting.leftRows(LEFT));
    Base.api("/api/csv", { name: "מה לא הועתק", text: text, sub: [RUN] }).catch(fail);
  }

  // Back to the first screen with nothing chosen; the settings stay.
  function startOver() {
    clearDups();
    FILES = [];
    SRCS = [];
    ITEMS = [];
    DUPS = [];
    OTHERS = [];
    LEFT = [];
    seen = new Set();
    otherSeen = new Set();
    drawSources();
    show("s1");
    focusFirst("s1");
  }
