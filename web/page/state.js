  var $ = Base.$;
  var ABOUT =
    "__TITLE__: בוחרים תיקייה (או כמה) של תמונות וסרטונים, והתוכנה מוצאת לכל אחד את התאריך שבו צולם, מראה כמה יש מכל שנה ואילו כפולות יש, ומעתיקה הכל לתיקייה חדשה מסודרת לפי שנה וחודש. התמונות המקוריות לא זזות ולא נמחקות.";
  var SCREENS = ["s1", "s2", "s3", "s4"];

  // Reading limits of the scan.
  var PHOTO_HEAD = 262144;
  var VIDEO_HEAD = 1048576;
  var VIDEO_TAIL = 2097152;
  var PHOTO_TAIL = 262144;
  var WHOLE_MAX = 67108864;
  var EDGE = 4194304;
  var YIELD_EVERY = 25;
  // Above WHOLE_MAX a fingerprint covers only the edges; a group of such files counts once a
  // digest of the whole files, taken in pieces of WHOLE_PIECE bytes, agrees.
  var WHOLE_PIECE = 16777216;
  // A file that may have a twin and that the dating reads whole, up to this size, takes its
  // fingerprint from that read instead of a second one.
  var DATING_DIGEST_MAX = 1048576;

  // How much runs at once: uploads in a copy run, reads in the scan (and the bytes these may hold
  // in memory together), and the longest stretch for which choosing keeps the page busy.
  var UPLOADS_AT_ONCE = 4;
  var READS_AT_ONCE = 8;
  var READ_BYTES_AT_ONCE = 268435456;
  var CHOOSE_SLICE_MS = 40;

  // Page state. D: the settings; FILES: the chosen files, in the order added; SRCS: the sources,
  // a removed one kept and marked so that the indexes held by files stay valid; seen: the keys of
  // FILES; ITEMS: the scanned files; DUPS: the duplicate groups; STOP: set by the stop button;
  // RUN: the run folder of the last copy run. OTHERS: the files met while choosing that are
  // neither photo nor video ({key, name, path, size, src}), kept only to say that they were not
  // copied; otherSeen: their keys. LEFT: what the last copy run left behind.
  var D = Core.blank();
  var FILES = [];
  var OTHERS = [];
  var otherSeen = new Set();
  var LEFT = [];
  var SRCS = [];
  var seen = new Set();
  var ITEMS = [];
  var DUPS = [];
  var STOP = false;
  var RUN = "";

  var NUM = new Intl.NumberFormat("he-IL");
  function num(n) {
    return NUM.format(n);
  }

  function show(id) {
    SCREENS.forEach(function (s) {
      $(s).hidden = s !== id;
    });
    window.scrollTo(0, 0);
  }

  // Puts the keyboard on the screen's first control (the chosen one of a radio group), without
  // scrolling away from the top where the screen opens.
  function focusFirst(id) {
    var all = $(id).querySelectorAll("button, input, select, textarea, a[href]");
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      if (el.disabled || el.tabIndex < 0 || !el.getClientRects().length) continue;
      if (el.type === "radio" && !el.checked) el = $(id).querySelector('input[type="radio"][name="' + el.name + '"]:checked') || el;
      el.focus({ preventScroll: true });
      return;
    }
  }

  // A name or path inside Hebrew text: isolated, so that one starting with digits or Latin
  // letters keeps its own reading order.
  function bdi(text) {
    return "<bdi>" + Core.esc(text) + "</bdi>";
  }

  function fail(err) {
    Base.busy("");
    Base.toast(err && err.message ? err.message : String(err), null, true);
  }
