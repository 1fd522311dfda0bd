  // ---- View ----

  // The only code that touches the page's elements: it draws the screens from the values it is
  // given, and hands the person's actions to the handlers that bind gives it. It keeps no page
  // state of its own beyond what it has drawn (the thumbnails of the duplicate list).
  var View = (function () {
    var $ = Base.$;
    var SCREENS = ["s1", "s2", "s3", "s4"];
    var DRAWN_GROUPS = 300;
    var LOG_LAST = 6;
    var DONE_FIRST = 40;
    var MAX_EXTS = 8;
    // Between the folders and the name of the example, as between the parts of the layout names.
    var ARROW = "←";
    var count = Sorting.count;

    var NUM = new Intl.NumberFormat("he-IL");
    function num(n) {
      return NUM.format(n);
    }

    // A fresh turn of the page's event loop: the window repaints and hears the person's clicks
    // before what follows runs.
    function nextTurn() {
      return new Promise(function (resolve) {
        setTimeout(resolve, 0);
      });
    }

    // The longest stretch that inTurns works in one turn of the event loop.
    var TURN_MS = 40;

    // Runs step(i) for every i below n, in order, in turns of at most about TURN_MS, so that a pass
    // over every file of a large archive never holds the page. Gives a promise that holds once
    // the last step has run, and fails with the first step that throws.
    function inTurns(n, step) {
      return new Promise(function (resolve, reject) {
        var i = 0;
        (function turn() {
          var until = Date.now() + TURN_MS;
          try {
            while (i < n) {
              step(i++);
              if ((i & 63) === 0 && Date.now() >= until) return void setTimeout(turn, 0);
            }
          } catch (e) {
            return void reject(e);
          }
          resolve();
        })();
      });
    }

    // A name or path inside Hebrew text: isolated, so that one starting with digits or Latin
    // letters keeps its own reading order.
    function bdi(text) {
      return "<bdi>" + Core.esc(text) + "</bdi>";
    }

    // A message belongs to the screen it was shown on: another screen takes it away.
    function show(id) {
      if (!showing(id)) Base.hideToast();
      SCREENS.forEach(function (s) {
        $(s).hidden = s !== id;
      });
      window.scrollTo(0, 0);
    }

    function showing(id) {
      return !$(id).hidden;
    }

    // Puts the keyboard on the screen's first control (the chosen one of a radio group), or the
    // one marked data-first where the screen's first is not where its work starts, without
    // scrolling away from the top where the screen opens.
    function focusFirst(id) {
      var all = $(id).querySelectorAll("[data-first]");
      if (!all.length) all = $(id).querySelectorAll("button, input, select, textarea, a[href]");
      for (var i = 0; i < all.length; i++) {
        var el = all[i];
        if (el.disabled || el.tabIndex < 0 || !el.getClientRects().length) continue;
        if (el.type === "radio" && !el.checked) el = $(id).querySelector('input[type="radio"][name="' + el.name + '"]:checked') || el;
        el.focus({ preventScroll: true });
        return;
      }
    }

    function failure(err) {
      Base.busy("");
      Base.toast(err && err.message ? err.message : String(err), null, true);
    }

    function badNews(text) {
      Base.toast(text, null, true);
    }

    // The veil over the window while the text shows; an empty text lifts it.
    function busy(text) {
      Base.busy(text);
    }

    // ---- s1: choosing ----

    function openPicker() {
      $("dirIn").value = "";
      $("dirIn").click();
    }

    // While a folder is being taken in, the scan waits for it.
    function scanReady(ready) {
      $("scan").disabled = !ready;
    }

    function fileCount(n) {
      return count(n, "קובץ אחד", "# קבצים");
    }

    // The list of sources. picked: {count, bytes} of what is chosen; sources: the sources, a
    // removed one marked. A source that was not in the list before is new: its row is brought
    // into the window, and its name and count are said to a screen reader.
    function drawSources(picked, sources) {
      var before = new Set(
        Array.prototype.map.call($("srcs").querySelectorAll("[data-rm]"), function (b) {
          return b.dataset.rm;
        })
      );
      $("srcBox").hidden = picked.count === 0;
      $("srcN").textContent = fileCount(picked.count) + " · " + Core.size(picked.bytes);
      $("srcs").innerHTML = sources
        .map(function (s, i) {
          if (s.gone) return "";
          return (
            '<li><span aria-hidden="true">📁</span><b class="nm cut" dir="auto">' +
            Core.esc(s.name) +
            '</b><span class="mini">' +
            fileCount(s.n) +
            '</span><button type="button" class="ib" data-rm="' +
            i +
            '" aria-label="להסיר">✕</button></li>'
          );
        })
        .join("");
      var added = Array.prototype.filter.call($("srcs").querySelectorAll("[data-rm]"), function (b) {
        return !before.has(b.dataset.rm);
      });
      if (!sources.length) $("srcSaid").textContent = "";
      if (!added.length) return;
      var last = added[added.length - 1];
      var s = sources[Number(last.dataset.rm)];
      last.closest("li").scrollIntoView({ block: "nearest" });
      $("srcSaid").textContent = s.name + " · " + fileCount(s.n);
    }

    // A drag anywhere never lets the browser open a dropped file; the drop zone lights up while
    // the first screen can take it.
    function onDragOver(e) {
      e.preventDefault();
      var taking = showing("s1");
      if (e.dataTransfer) e.dataTransfer.dropEffect = taking ? "copy" : "none";
      if (taking) $("drop").classList.add("over");
    }

    function onDragLeave(e) {
      if (!e.relatedTarget) $("drop").classList.remove("over");
    }

    // A drop on the first screen gives dropped each item that is a file or a folder, as {entry,
    // handle}: its file-system entry, and a promise of its handle where the browser gives one.
    // Both must be asked for while the drop is handled.
    function onDrop(e, dropped) {
      e.preventDefault();
      $("drop").classList.remove("over");
      var dt = e.dataTransfer;
      if (!showing("s1") || !dt || !dt.items || !dt.items.length) return;
      var items = [];
      for (var i = 0; i < dt.items.length; i++) {
        var item = dt.items[i];
        var entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
        if (!entry) continue;
        var handle = item.getAsFileSystemHandle ? item.getAsFileSystemHandle() : null;
        items.push({ entry: entry, handle: handle });
      }
      dropped(items);
    }

    // ---- s2: progress of a scan or a copy run ----

    function showProgress(title) {
      $("pT").textContent = title;
      $("log").textContent = "";
      progress(0, 0, "");
      show("s2");
      focusFirst("s2");
    }

    // The bar, and the text followed by " · " and the file's name when there is one.
    function progress(pos, total, text, name) {
      var pct = total ? Math.round((pos * 100) / total) : 0;
      $("pBar").style.width = pct + "%";
      $("pBar").parentNode.setAttribute("aria-valuenow", String(pct));
      $("pTxt").innerHTML = Core.esc(text) + (name === undefined ? "" : " · " + bdi(name));
    }

    // The failure list: each file's path, isolated, then its message; one per line.
    function failureLines(failed) {
      return failed
        .map(function (f) {
          return bdi(f.item.path) + ": " + Core.esc(f.error);
        })
        .join("\n");
    }

    function runFailures(failed) {
      $("log").innerHTML = failureLines(failed.slice(-LOG_LAST));
    }

    // ---- s3: results ----

    // Object addresses of the thumbnails now in the duplicate list.
    var THUMBS = [];
    // Each object address costs the browser a round trip of its own, so the thumbnails of a long
    // list get theirs a few at a time: the first THUMBS_AT_ONCE at once, the rest in later turns.
    // LATER holds what the thumbnails of the list are drawn from, in order ({file, range}: the file,
    // and the part of it that holds the picture when not all); THUMB_ROUND changes whenever the
    // list is drawn anew or cleared, which ends the turns of the list before.
    var THUMBS_AT_ONCE = 20;
    var LATER = [];
    var THUMB_ROUND = 0;

    function card(label, n, gold, note) {
      return (
        '<div class="kc"><div class="l">' +
        label +
        '</div><div class="n' +
        (gold ? " gold" : "") +
        '">' +
        num(n) +
        "</div>" +
        (note ? '<div class="note">' + note + "</div>" : "") +
        "</div>"
      );
    }

    // c: {photos, videos, extra, waste, total}: the counts, the extra copies and the bytes they
    // take, the bytes of all items.
    function drawCards(c) {
      $("cards").innerHTML =
        card("🖼️ תמונות", c.photos) +
        card("🎬 סרטונים", c.videos) +
        card("👯 עותקים כפולים", c.extra, true, c.extra ? Core.size(c.waste) + " מיותרים" : "") +
        '<div class="kc"><div class="l">💾 גודל</div><div class="n">' +
        Core.size(c.total) +
        "</div></div>";
    }

    // a: how many of the chosen files the scan set apart from the photos and videos
    // ({sides, orphans, empty, kinds}), so that the results count every file chosen.
    function drawAside(a) {
      var parts = [];
      if (a.sides) parts.push(count(a.sides, "קובץ נלווה אחד לתמונה", "# קבצים נלווים לתמונות"));
      if (a.orphans) parts.push(count(a.orphans, "קובץ נלווה אחד בלי תמונה", "# קבצים נלווים בלי תמונה"));
      if (a.empty) parts.push(count(a.empty, "קובץ ריק אחד", "# קבצים ריקים"));
      if (a.kinds) parts.push(count(a.kinds, "קובץ אחד שאינו תמונה או סרטון", "# שאינם תמונה או סרטון"));
      $("alsoInfo").hidden = parts.length === 0;
      $("alsoInfo").textContent = parts.length ? "ועוד: " + parts.join(" · ") + "." : "";
    }

    // years: the [year, count] pairs of Core.byYear; from: how many items each source of a date
    // gave ({camera, name, export, file, none}). The count of the files dated by their file time
    // opens the list of them.
    function drawYears(years, from) {
      var top = Math.max.apply(
        null,
        [1].concat(
          years.map(function (y) {
            return y[1];
          })
        )
      );
      $("years").innerHTML = years
        .map(function (y) {
          var h = Math.max(2, Math.round((y[1] * 100) / top));
          return (
            '<div title="' +
            num(y[1]) +
            '"><span class="c">' +
            num(y[1]) +
            '</span><div class="bw"><div class="b" style="height:' +
            h +
            '%"></div></div><span class="y">' +
            (y[0] === "?" ? "בלי" : Core.esc(y[0])) +
            "</span></div>"
          );
        })
        .join("");
      var guess = "לפי תאריך הקובץ: " + num(from.file);
      $("srcInfo").innerHTML =
        "תאריך מהמצלמה: " +
        num(from.camera) +
        " · מהשם: " +
        num(from.name) +
        (from.export ? " · מקובץ הייצוא: " + num(from.export) : "") +
        " · " +
        (from.file
          ? '<button type="button" class="lnk" id="guessBtn" aria-expanded="false" aria-controls="guessBox">' + guess + "</button>"
          : guess) +
        (from.none ? " · בלי תאריך: " + num(from.none) : "");
    }

    // When the years do not all fit, the chart opens on the latest, at its end. Asked once the
    // results screen shows: a chart out of sight has no width to scroll.
    function latestYears() {
      var chart = $("years");
      chart.scrollLeft = getComputedStyle(chart).direction === "rtl" ? -chart.scrollWidth : chart.scrollWidth;
    }

    // The list of the files dated by their file time (name, folder, the date they got), closed
    // until its count is pressed; at most DRAWN_GROUPS rows, the rest in the spreadsheet.
    function drawGuessed(list) {
      $("guessBox").hidden = true;
      $("guessList").innerHTML = list
        .slice(0, DRAWN_GROUPS)
        .map(function (it) {
          return (
            "<tr><td>" +
            bdi(it.name) +
            "</td><td>" +
            bdi(Sorting.folderPath(it.path)) +
            "</td><td>" +
            bdi(Core.dShow(it.when.slice(0, 10)) + " " + it.when.slice(11, 16)) +
            "</td></tr>"
          );
        })
        .join("");
      var rest = list.length - DRAWN_GROUPS;
      $("guessMore").textContent = rest > 0 ? "ועוד " + rest + " ברשימה לאקסל." : "";
    }

    function toggleGuessed() {
      var open = $("guessBox").hidden;
      $("guessBox").hidden = !open;
      $("guessBtn").setAttribute("aria-expanded", String(open));
    }

    function dropThumbs() {
      THUMBS.forEach(function (u) {
        URL.revokeObjectURL(u);
      });
      THUMBS = [];
      LATER = [];
      THUMB_ROUND++;
    }

    // Gives the thumbnails of the list just drawn (imgs, in the order of LATER) their addresses,
    // THUMBS_AT_ONCE in each turn; from is the first still without one. A kept file is opened
    // first (Sorting.opened); one that no longer opens shows the icon of its kind.
    function fillThumbs(round, imgs, from) {
      if (round !== THUMB_ROUND) return;
      var end = Math.min(from + THUMBS_AT_ONCE, LATER.length);
      var opening = [];
      for (var i = from; i < end; i++) opening.push(thumbFor(round, imgs[i], LATER[i]));
      if (end < LATER.length) {
        Promise.all(opening)
          .then(nextTurn)
          .then(function () {
            fillThumbs(round, imgs, end);
          });
      }
    }

    // later: {file, range}, the part of the file that holds the picture when not the whole file.
    function thumbFor(round, img, later) {
      return Sorting.opened(later.file, true).then(
        function (f) {
          if (round !== THUMB_ROUND) return;
          var url = URL.createObjectURL(later.range ? f.slice(later.range[0], later.range[1], "image/jpeg") : f);
          THUMBS.push(url);
          img.src = url;
        },
        function () {
          if (round === THUMB_ROUND && img.parentNode) img.parentNode.textContent = img.dataset.icon;
        }
      );
    }

    function icon(it) {
      return it.kind === "video" ? "🎬" : "🖼️";
    }

    // The browser draws the thumbnail straight from the file, or from the part of it that holds
    // the picture a raw photo carries (found by the scan); the script never reads it. Its address
    // comes from fillThumbs.
    function thumb(it) {
      var whole = Core.canShow(it.name);
      if (!whole && !it.preview) return icon(it);
      LATER.push({ file: it.file, range: whole ? null : it.preview });
      return '<img alt="" loading="lazy" decoding="async" data-th data-icon="' + icon(it) + '">';
    }

    function dupRow(g) {
      var keep = g[0];
      return (
        '<div class="dg"><span class="th" aria-hidden="true">' +
        thumb(keep) +
        '</span><div><div class="nm"><b class="cut" dir="auto">' +
        Core.esc(keep.name) +
        '</b><span class="mini">' +
        Core.size(keep.size) +
        " · " +
        count(g.length, "עותק אחד", "# עותקים", g.length) +
        '</span></div><div class="ps">' +
        g
          .map(function (it) {
            return "<div>" + Core.esc(it.path) + "</div>";
          })
          .join("") +
        "</div></div></div>"
      );
    }

    // The line over the duplicate list, by what the groups hold: photos, videos, or files of both.
    var DUP_INFO = {
      photo: ["תמונה אחת שיש לה כמה עותקים", "# תמונות שיש להן כמה עותקים"],
      video: ["סרטון אחד שיש לו כמה עותקים", "# סרטונים שיש להם כמה עותקים"],
      file: ["קובץ אחד שיש לו כמה עותקים", "# קבצים שיש להם כמה עותקים"],
    };

    function drawDups(dups) {
      dropThumbs();
      $("dupBox").hidden = dups.length === 0;
      var kept = dups.map(function (g) {
        return g[0];
      });
      var info = DUP_INFO[Sorting.kindOfAll(kept)];
      $("dupInfo").textContent = count(dups.length, info[0], info[1], dups.length);
      var rest = dups.length - DRAWN_GROUPS;
      $("dups").innerHTML =
        dups.slice(0, DRAWN_GROUPS).map(dupRow).join("") +
        (rest > 0 ? '<p class="mini">ועוד ' + rest + " ברשימה לאקסל.</p>" : "");
      fillThumbs(THUMB_ROUND, Array.prototype.slice.call($("dups").querySelectorAll("img[data-th]")), 0);
    }

    function clearDups() {
      dropThumbs();
      $("dups").innerHTML = "";
    }

    function setOptions(s) {
      document.querySelectorAll('input[name="mode"]').forEach(function (r) {
        r.checked = r.value === s.mode;
      });
      $("oDups").checked = s.dups;
      $("oVid").checked = s.videos;
      $("oRen").checked = s.rename;
    }

    // The options as the controls hold them; mode is null when no layout is chosen.
    function readOptions() {
      var mode = document.querySelector('input[name="mode"]:checked');
      return { mode: mode ? mode.value : null, dups: $("oDups").checked, videos: $("oVid").checked, rename: $("oRen").checked };
    }

    // n and bytes: how many files the copy run sends and their bytes; example: the folder names
    // and the copy's name of the first dated item, or null. The example keeps to one line: its
    // parts in reading order, and the name, last, cut at its end when the line is too short.
    function drawSummary(n, bytes, example) {
      var size = Core.size(bytes);
      $("goInfo").textContent = count(n, "קובץ אחד · " + size + " יועתק", "# קבצים · " + size + " יועתקו");
      var sep = " " + ARROW + " ";
      $("exPath").innerHTML = example
        ? "<span>לדוגמה: " +
          example.slice(0, -1).map(bdi).join(sep) +
          sep +
          '</span><bdi class="cut">' +
          Core.esc(example[example.length - 1]) +
          "</bdi>"
        : "";
    }

    // ---- s4: the outcome of a copy run ----

    // end: Sorting.outcome of the run; out: the run's record; run: its folder; dupsSkipped: the
    // later copies of duplicates were left out; left: what was not copied ({count, parts}, the
    // parts of Sorting.leftSummary).
    function drawDone(end, out, run, dupsSkipped, left) {
      $("dSign").textContent = end.sign;
      $("dT").textContent = end.head;
      $("dWhy").textContent = end.why;
      $("dWhy").hidden = !end.why;
      $("dTxt").innerHTML =
        count(out.copied, "קובץ אחד הועתק", "הועתקו # קבצים") +
        " לתיקייה " +
        bdi('"מסמכים\\__TITLE__\\' + run + '"') +
        Sorting.presentParts(out, run)
          .map(function (p) {
            return " · " + count(p.n, "קובץ אחד כבר היה שם", "# כבר היו שם", p.n) + (p.folder ? " (" + foundIn(p.folder) + ")" : "");
          })
          .join("") +
        (dupsSkipped ? " · כפולות דולגו" : "") +
        ". התמונות המקוריות לא השתנו.";
      drawLeft(left);
      $("log2").innerHTML = out.failed.length
        ? count(out.failed.length, "קובץ אחד לא הועתק", "לא הועתקו #", out.failed.length) + ":\n" + failureLines(out.failed.slice(0, DONE_FIRST))
        : "";
    }

    // Where copies already there were found, when it is another run folder than this run's: the
    // day it was organized, or the folder's own name when a person named it.
    function foundIn(folder) {
      var prefix = Sorting.RUN_PREFIX;
      if (folder.indexOf(prefix) === 0 && folder.length > prefix.length) return "מסודרים מ-" + bdi(folder.slice(prefix.length));
      return "בתיקייה " + bdi(folder);
    }

    // The button that runs the same plan again, after a run that left files without a copy.
    function offerGoOn(show) {
      $("goOn").hidden = !show;
    }

    // Asks once whether to copy although the disk has less room than the copies need; gives true
    // to go on. Closing the question in any other way (Escape, a click beside it) is a no.
    function askRoom(need, free) {
      $("roomTxt").textContent = "צריך " + Core.size(need) + ", יש " + Core.size(free) + " פנויים.";
      return new Promise(function (resolve) {
        var answered = false;
        function answer(yes) {
          if (answered) return;
          answered = true;
          watch.disconnect();
          $("roomGo").onclick = null;
          $("roomNo").onclick = null;
          Base.close("room");
          resolve(yes);
        }
        var watch = new MutationObserver(function () {
          if ($("room").hidden) answer(false);
        });
        watch.observe($("room"), { attributes: true, attributeFilter: ["hidden"] });
        $("roomGo").onclick = function () {
          answer(true);
        };
        $("roomNo").onclick = function () {
          answer(false);
        };
        Base.open("room");
      });
    }

    // The line that counts what was chosen and not copied, by reason.
    function drawLeft(left) {
      $("left").hidden = left.count === 0;
      $("leftTxt").innerHTML = left.count
        ? count(left.count, "אחד מהקבצים שנבחרו לא הועתק הפעם", "# מהקבצים שנבחרו לא הועתקו הפעם") +
          ": " +
          left.parts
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
              return p.text + exts;
            })
            .join(" · ") +
          "."
        : "";
    }

    // ---- The person's actions ----

    // h holds a handler for each action: pick (the picker is to open), picked(files), pickClosed
    // (the input's picker closed with no choice), remove(i), dropped(items), scan, stop, option,
    // go, goOn, startOver, dupCsv, guessCsv, leftCsv, openRun, outFolder, about and update.
    function bind(h) {
      $("pick").addEventListener("click", h.pick);
      $("more").addEventListener("click", h.pick);
      $("dirIn").addEventListener("change", function () {
        h.picked(Array.prototype.slice.call($("dirIn").files || []));
      });
      $("dirIn").addEventListener("cancel", h.pickClosed);
      $("srcs").addEventListener("click", function (e) {
        var b = e.target.closest("[data-rm]");
        if (!b) return;
        var rows = Array.prototype.slice.call($("srcs").querySelectorAll("[data-rm]"));
        var at = rows.indexOf(b);
        h.remove(Number(b.dataset.rm));
        // Keep the keyboard where it was: the next row's button, else the previous, else the
        // picker.
        var left = $("srcs").querySelectorAll("[data-rm]");
        var next = left[Math.min(at, left.length - 1)] || $("pick");
        next.focus();
      });
      $("scan").addEventListener("click", h.scan);
      $("stop").addEventListener("click", h.stop);
      document.querySelectorAll('input[name="mode"]').forEach(function (r) {
        r.addEventListener("change", h.option);
      });
      ["oDups", "oVid", "oRen"].forEach(function (id) {
        $(id).addEventListener("change", h.option);
      });
      $("go").addEventListener("click", h.go);
      $("again").addEventListener("click", h.startOver);
      $("back").addEventListener("click", h.startOver);
      $("dupCsv").addEventListener("click", h.dupCsv);
      $("srcInfo").addEventListener("click", function (e) {
        if (e.target.closest("#guessBtn")) toggleGuessed();
      });
      $("guessCsv").addEventListener("click", h.guessCsv);
      $("leftCsv").addEventListener("click", h.leftCsv);
      $("openRun").addEventListener("click", h.openRun);
      $("goOn").addEventListener("click", h.goOn);
      // A thumbnail the browser cannot draw gives way to the icon of its kind.
      $("dups").addEventListener(
        "error",
        function (e) {
          var img = e.target;
          if (img.tagName === "IMG") img.parentNode.textContent = img.dataset.icon;
        },
        true
      );
      $("outBtn").addEventListener("click", h.outFolder);
      $("aboutBtn").addEventListener("click", h.about);
      $("updTop").addEventListener("click", h.update);
      document.addEventListener("dragenter", onDragOver);
      document.addEventListener("dragover", onDragOver);
      document.addEventListener("dragleave", onDragLeave);
      document.addEventListener("drop", function (e) {
        onDrop(e, h.dropped);
      });
    }

    // The about dialog's own check with messages, as its button runs it.
    function checkUpdates() {
      $("updBtn").click();
    }

    return {
      num: num,
      nextTurn: nextTurn,
      inTurns: inTurns,
      show: show,
      focusFirst: focusFirst,
      failure: failure,
      badNews: badNews,
      busy: busy,
      openPicker: openPicker,
      scanReady: scanReady,
      drawSources: drawSources,
      showProgress: showProgress,
      progress: progress,
      runFailures: runFailures,
      drawCards: drawCards,
      drawAside: drawAside,
      drawYears: drawYears,
      latestYears: latestYears,
      drawGuessed: drawGuessed,
      drawDups: drawDups,
      clearDups: clearDups,
      setOptions: setOptions,
      readOptions: readOptions,
      drawSummary: drawSummary,
      drawDone: drawDone,
      offerGoOn: offerGoOn,
      askRoom: askRoom,
      bind: bind,
      checkUpdates: checkUpdates,
    };
  })();
