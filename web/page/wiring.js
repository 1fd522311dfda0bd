  // ---- Wiring ----

  var ABOUT =
    "__TITLE__: בוחרים תיקייה (או כמה) של תמונות וסרטונים, והתוכנה מוצאת לכל אחד את התאריך שבו צולם, מראה כמה יש מכל שנה ואילו כפולות יש, ומעתיקה הכל לתיקייה חדשה מסודרת לפי שנה וחודש. התמונות המקוריות לא זזות ולא נמחקות.";

  View.bind({
    pick: Choosing.pick,
    picked: Choosing.picked,
    pickClosed: Choosing.pickClosed,
    remove: Choosing.removeSource,
    dropped: Choosing.dropped,
    scan: Scanning.scan,
    stop: State.stopAsked,
    option: Results.optionChanged,
    go: CopyRun.copyRun,
    goOn: CopyRun.goOn,
    startOver: CopyRun.startOver,
    dupCsv: Results.dupCsv,
    guessCsv: Results.guessCsv,
    leftCsv: CopyRun.leftCsv,
    openRun: CopyRun.openRun,
    outFolder: function () {
      Base.api("/api/folder", {}).catch(View.failure);
    },
    about: function () {
      Base.showAbout(false);
    },
    update: function () {
      Base.showAbout(false);
      View.checkUpdates();
    },
  });

  // A read-only view of the page state, for the console and the browser tests.
  window.Organizer = { state: State.all };

  View.show("s1");
  // Once the terms are accepted, the keyboard starts on the first screen's first control.
  Base.start(ABOUT, {
    firstRunDone: function () {
      View.focusFirst("s1");
    },
  }).then(function (state) {
    State.loaded(state && state.data);
  }, View.failure);
