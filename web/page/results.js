  // ---- Results ----

  var DRAWN_GROUPS = 300;
  var LOG_LAST = 6;
  var DONE_FIRST = 40;
  var SEP = " \u203a ";
  // Object addresses of the thumbnails now in the duplicate list.
  var THUMBS = [];
  // Each object address costs the browser a round trip of its own, so the thumbnails of a long
  // list get theirs a few at a time: the first THUMBS_AT_ONCE at once, the rest in later turns.
  // LATER holds the files (or parts of files) of the list's thumbnails in order; THUMB_ROUND changes whenever the
  // list is drawn anew or cleared, which ends the turns of the list before.
  var THUMBS_AT_ONCE = 20;
  var LATER = [];
  var THUMB_ROUND = 0;

  function sum(list, f) {
    var n = 0;
    for (var i = 0; i < list.length; i++) n += f(list[i]);
    return n;
  }

  // Grouping the files of a large scan is a task of its own; the screen is drawn in the next turn.
  function results() {
    DUPS = Core.dupGroups(ITEMS);
    return nextTurn().then(function () {
      show("s3");
      drawCards();
      drawYears();
      drawDups();
      setOptions();
      drawSummary();
    });
  }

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

  function drawCards() {
    var photos = ITEMS.filter(function (it) {
      return it.kind === "photo";
    }).length;
    var extra = sum(DUPS, function (g) {
      return g.length - 1;
    });
    var waste = sum(DUPS, function (g) {
      return g[0].size * (g.length - 1);
    });
    var total = sum(ITEMS, function (it) {
      return it.size;
    });
    $("cards").innerHTML =
      card("🖼️ תמונות", photos) +
      card("🎬 סרטונים", ITEMS.length - photos) +
      card("👯 עותקים כפולים", extra, true, extra ? Core.size(waste) + " מיותרים" : "") +
      '<div class="kc"><div class="l">💾 גודל</div><div class="n">' +
      Core.size(total) +
      "</div></div>";
  }

  function drawYears() {
    var years = Core.byYear(ITEMS);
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
    var camera = ITEMS.filter(function (it) {
      return it.src === "camera";
    }).length;
    $("srcInfo").textContent = "תאריך מהמצלמה: " + num(camera) + " · מהשם או מתאריך הקובץ: " + num(ITEMS.length - camera);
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
  // THUMBS_AT_ONCE in each turn.
  function fillThumbs(round, imgs) {
    if (round !== THUMB_ROUND) return;
    var end = Math.min(THUMBS.length + THUMBS_AT_ONCE, LATER.length);
    for (var i = THUMBS.length; i < end; i++) {
      var url = URL.createObjectURL(LATER[i]);
      THUMBS.push(url);
      imgs[i].src = url;
    }
    if (end < LATER.length) {
      nextTurn().then(function () {
        fillThumbs(round, imgs);
      });
    }
  }

  function icon(it) {
    return it.kind === "video" ? "🎬" : "🖼️";
  }

  // The browser draws the thumbnail straight from the file, or from the part of it that holds the
  // picture a raw photo carries (found by the scan); the script never reads it. Its address comes
  // from fillThumbs.
  function thumb(it) {
    var from = Core.canShow(it.name) ? it.file : it.preview ? it.file.slice(it.preview[0], it.preview[1], "image/jpeg") : null;
    if (!from) return icon(it);
    LATER.push(from);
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
      g.length +
      ' עותקים</span></div><div class="ps">' +
      g
        .map(function (it) {
          return "<div>" + Core.esc(it.path) + "</div>";
        })
        .join("") +
      "</div></div></div>"
    );
  }

  function drawDups() {
    dropThumbs();
    $("dupBox").hidden = DUPS.length === 0;
    $("dupInfo").textContent = DUPS.length + " תמונות שיש להן כמה עותקים";
    var rest = DUPS.length - DRAWN_GROUPS;
    $("dups").innerHTML =
      DUPS.slice(0, DRAWN_GROUPS).map(dupRow).join("") +
      (rest > 0 ? '<p class="mini">ועוד ' + rest + " ברשימה לאקסל.</p>" : "");
    fillThumbs(THUMB_ROUND, Array.prototype.slice.call($("dups").querySelectorAll("img[data-th]")));
  }

  function clearDups() {
    dropThumbs();
    $("dups").innerHTML = "";
  }

  function setOptions() {
    var s = D.settings;
    document.querySelectorAll('input[name="mode"]').forEach(function (r) {
      r.checked = r.value === s.mode;
    });
    $("oDups").checked = s.dups;
    $("oVid").checked = s.videos;
    $("oRen").checked = s.rename;
  }

  // The files a copy run sends.
  function plan() {
    return Sorting.plan(ITEMS, DUPS, D.settings.dups);
  }

  function drawSummary() {
    var list = plan();
    $("goInfo").textContent =
      num(list.length) +
      " קבצים · " +
      Core.size(
        sum(list, function (it) {
          return it.size;
        })
      ) +
      " יועתקו";
    var first = ITEMS.find(function (it) {
      return it.when;
    });
    $("exPath").innerHTML = first
      ? "לדוגמה: " + Core.folderOf(first, D.settings).concat(Core.outName(first, D.settings)).map(bdi).join(SEP)
      : "";
  }

  function onOption() {
    var s = D.settings;
    var mode = document.querySelector('input[name="mode"]:checked');
    if (mode) s.mode = mode.value;
    s.dups = $("oDups").checked;
    s.videos = $("oVid").checked;
    s.rename = $("oRen").checked;
    Base.api("/api/data", D).catch(function () {});
    drawSummary();
  }

  // ---- The list of duplicates for a spreadsheet ----

  function dupCsv() {
    var text = Sorting.csv(Sorting.dupRows(DUPS));
    Base.api("/api/csv", { name: "תמונות כפולות", text: text }).catch(fail);
  }
