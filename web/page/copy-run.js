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
    for (var i = 0; i < list.length; i++) {
      if (STOP) {
        out.stopped = true;
        break;
      }
      var it = list[i];
      progress(done, total, num(i + 1) + " מתוך " + num(list.length) + " · " + it.name);
      var r = await upload(it);
      if (r.error !== undefined) {
        out.failed.push(it.path + ": " + r.error);
        $("log").textContent = out.failed.slice(-LOG_LAST).join("\n");
      } else if (r.skipped) {
        out.present++;
      } else {
        out.copied++;
      }
      done += it.size;
    }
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
