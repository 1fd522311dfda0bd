  // ---- Wiring ----

  $("pick").addEventListener("click", pickFolder);
  $("more").addEventListener("click", pickFolder);
  $("dirIn").addEventListener("change", onPicked);
  $("srcs").addEventListener("click", function (e) {
    var b = e.target.closest("[data-rm]");
    if (!b) return;
    var rows = Array.prototype.slice.call($("srcs").querySelectorAll("[data-rm]"));
    var at = rows.indexOf(b);
    removeSource(Number(b.dataset.rm));
    // Keep the keyboard where it was: the next row's button, else the previous, else the picker.
    var left = $("srcs").querySelectorAll("[data-rm]");
    var next = left[Math.min(at, left.length - 1)] || $("pick");
    next.focus();
  });
  $("scan").addEventListener("click", scan);
  $("stop").addEventListener("click", function () {
    STOP = true;
  });
  document.querySelectorAll('input[name="mode"]').forEach(function (r) {
    r.addEventListener("change", onOption);
  });
  ["oDups", "oVid", "oRen"].forEach(function (id) {
    $(id).addEventListener("change", onOption);
  });
  $("go").addEventListener("click", copyRun);
  $("again").addEventListener("click", startOver);
  $("back").addEventListener("click", startOver);
  $("dupCsv").addEventListener("click", dupCsv);
  $("leftCsv").addEventListener("click", leftCsv);
  $("openRun").addEventListener("click", function () {
    Base.api("/api/opendir", { sub: [RUN] }).catch(fail);
  });
  // A thumbnail the browser cannot draw gives way to the icon of its kind.
  $("dups").addEventListener(
    "error",
    function (e) {
      var img = e.target;
      if (img.tagName === "IMG") img.parentNode.textContent = img.dataset.icon;
    },
    true
  );
  $("outBtn").addEventListener("click", function () {
    Base.api("/api/folder", {}).catch(fail);
  });
  $("aboutBtn").addEventListener("click", function () {
    Base.showAbout(false);
  });
  $("updTop").addEventListener("click", function () {
    Base.showAbout(false);
    $("updBtn").click();
  });
  document.addEventListener("dragenter", onDragOver);
  document.addEventListener("dragover", onDragOver);
  document.addEventListener("dragleave", onDragLeave);
  document.addEventListener("drop", onDrop);

  // A read-only view of the page state, for the console and the browser tests.
  window.Organizer = {
    state: function () {
      return {
        D: D,
        FILES: FILES,
        SRCS: SRCS,
        seen: Array.from(seen),
        ITEMS: ITEMS,
        DUPS: DUPS,
        STOP: STOP,
        RUN: RUN,
        OTHERS: OTHERS,
        LEFT: LEFT,
      };
    },
  };

  show("s1");
  // Once the terms are accepted, the keyboard starts on the first screen's first control.
  Base.start(ABOUT, {
    firstRunDone: function () {
      focusFirst("s1");
    },
  }).then(function (state) {
    D = Core.normalize(state && state.data);
  }, fail);
