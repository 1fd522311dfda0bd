  // ---- The copy run ----

  // Sends one file; gives {skipped} when the program took it, {error} when it did not.
  function upload(it) {
    return fetch("/api/put?" + Sorting.putQuery(RUN, it, D.settings), {
      method: "POST",
      headers: { "X-Token": TOKEN, "X-Mtime": String(Sorting.fileTime(it.file)) },
      body: it.file,
    })
      .then(function (reply) {
        return reply.json().then(function (obj) {
          obj = obj && typeof obj === "object" ? obj : {};
          if (reply.ok) return { skipped: obj.skipped === true };
          var msg = obj.error !== undefined && obj.error !== null && obj.error !== "" ? String(obj.error) : "שגיאה";
          return { error: msg };
        });
      })
      .catch(function (e) {
        return { error: e && e.message ? e.message : String(e) };
      });
  }

  // Sends the plan, up to UPLOADS_AT_ONCE files at a time (Sorting.schedule decides which may run
  // together and when), and hands each file's result to hooks.record in plan order. STOP is
  // looked at before each upload starts: a stop lets the uploads in flight finish. Gives true when
  // it was stopped before every file had started.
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
        if (!STOP) {
          for (var i = turn.next(); i >= 0; i = turn.next()) send(i);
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

  // Counts one file's result; called once for every file that was sent, in plan order.
  function record(out, it, r) {
    if (r.error !== undefined) {
      out.failed.push(it.path + ": " + r.error);
      $("log").textContent = out.failed.slice(-LOG_LAST).join("\n");
    } else if (r.skipped) {
      out.present++;
    } else {
      out.copied++;
    }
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
    var out = { copied: 0, present: 0, failed: [], stopped: false };
    var total = sum(list, function (it) {
      return it.size;
    });
    var done = 0;
    var text = "";
    out.stopped = await sendAll(list, {
      // The text names the latest file started; the bar shows the bytes of the files finished.
      start: function (it, i) {
        text = num(i + 1) + " מתוך " + num(list.length) + " · " + it.name;
        progress(done, total, text);
      },
      end: function (it) {
        done += it.size;
        progress(done, total, text);
      },
      record: function (it, r) {
        record(out, it, r);
      },
    });
    finish(out);
  }

  function finish(out) {
    show("s4");
    $("dT").textContent = out.stopped ? "⏹ נעצר באמצע" : "✓ הסידור הסתיים";
    $("dTxt").textContent =
      "הועתקו " +
      num(out.copied) +
      ' קבצים לתיקייה "מסמכים\\__TITLE__\\' +
      RUN +
      '"' +
      (out.present ? " · " + out.present + " כבר היו שם" : "") +
      (D.settings.dups && DUPS.length ? " · כפולות דולגו" : "") +
      ". התמונות המקוריות לא השתנו.";
    $("log2").textContent = out.failed.length
      ? "לא הועתקו " + out.failed.length + ":\n" + out.failed.slice(0, DONE_FIRST).join("\n")
      : "";
  }

  // Back to the first screen with nothing chosen; the settings stay.
  function startOver() {
    clearDups();
    FILES = [];
    SRCS = [];
    ITEMS = [];
    DUPS = [];
    seen = new Set();
    drawSources();
    show("s1");
  }
