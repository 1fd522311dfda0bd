var TOKEN = "__TOKEN__";
// Base: the window frame that every program page stands on. It is the one place that talks to the
// program, and it owns the message strip, the busy veil, the dialogs, the first-run terms, outside
// links and the keep-alive.
var Base = (function () {
  "use strict";

  // The maker's site root, a build setting.
  var SITE = "@KAVELIN_SITE_ROOT@";
  var GENERAL = "משהו לא הצליח. נסו שוב.";
  var GONE = "התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.";
  // An upload refused without a message of the program's, and one that got no reply from a program
  // that is still there.
  var UPLOAD_FAILED = "שגיאה";
  var CUT_OFF = "ההעתקה נקטעה באמצע";
  var BUSY = "רגע...";
  var ALIVE_MS = 5000;
  // How long a sign of life may take before the program counts as gone.
  var ALIVE_WAIT_MS = 3000;
  var FOCUS_MS = 30;
  var UPDATE_MS = 1500;
  // How soon a hold that broke while still wanted is opened again.
  var HOLD_AGAIN_MS = 1000;

  // For each dialog opened and not yet closed, the element that had the focus before it.
  var lastFocus = [];
  var toastTimer = 0;
  // The control that had the focus when the message showing was given: what brought it up.
  var toastCause = null;
  // The room kept between the message strip and that control.
  var TOAST_GAP = 12;
  var hooks = {};
  // The runs that hold the program open, and the request that holds it while there are any.
  var holds = 0;
  var holding = null;

  function $(id) {
    return document.getElementById(id);
  }

  function noop() {}

  // One API call: GET without a body, POST with the body as JSON. Gives the reply object, or fails
  // with an Error whose message is the Hebrew text to show.
  function api(path, body) {
    var post = body !== undefined;
    var init = {
      method: post ? "POST" : "GET",
      headers: { "X-Token": TOKEN, "Content-Type": "application/json" },
    };
    if (post) init.body = JSON.stringify(body);
    return fetch(path, init).then(
      function (reply) {
        return reply.text().then(readJson, function () {
          return {};
        }).then(function (obj) {
          return replyObject(reply, obj, GENERAL);
        });
      },
      function () {
        throw new Error(GONE);
      }
    );
  }

  // One upload: POSTs the body given (a file itself, whose bytes the page never reads, or a batch),
  // with the token and the given headers, and reads the reply as JSON. sent, when given, hears the
  // count of the body's bytes sent so far, as they go. Gives the reply object on a success
  // status; fails with the reply's error, else "שגיאה", on another status; with the browser's own
  // text when the reply is not JSON. When no reply came, it fails with gone set when the program
  // does not answer a sign of life either, and otherwise with noReply set, so that the caller can
  // look for why.
  function upload(path, file, headers, sent) {
    return new Promise(function (resolve, reject) {
      var x = new XMLHttpRequest();
      x.open("POST", path);
      x.setRequestHeader("X-Token", TOKEN);
      Object.keys(headers || {}).forEach(function (name) {
        x.setRequestHeader(name, headers[name]);
      });
      // Before the send: the browser reports an upload's progress only to listeners it knows of
      // when the upload starts.
      if (sent) {
        x.upload.addEventListener("progress", function (e) {
          sent(e.loaded);
        });
      }
      x.addEventListener("load", function () {
        resolve(x);
      });
      x.addEventListener("error", reject);
      x.addEventListener("abort", reject);
      x.send(file);
    }).then(
      function (x) {
        var obj;
        try {
          obj = JSON.parse(x.responseText);
        } catch (e) {
          throw new Error(message(e));
        }
        return replyObject({ ok: x.status >= 200 && x.status < 300 }, obj && typeof obj === "object" ? obj : {}, UPLOAD_FAILED);
      },
      function () {
        return answers().then(function (up) {
          // The browser gives no words of its own for an upload that got no reply.
          var err = new Error(up ? CUT_OFF : GONE);
          if (up) err.noReply = true;
          else err.gone = true;
          throw err;
        });
      }
    );
  }

  // After the program was started again, its page carries a token of its own: this page takes it
  // from there, so that what the person chose and scanned here goes on with the program that
  // answers now (a page of another site cannot read the program's page, so this gives it
  // nothing). Gives whether the program answers.
  function reconnect() {
    return fetch("/", { cache: "no-store", signal: AbortSignal.timeout(ALIVE_WAIT_MS) })
      .then(function (reply) {
        return reply.ok ? reply.text() : "";
      })
      .then(
        function (page) {
          var m = /var TOKEN = "([0-9a-f]+)"/.exec(page);
          if (m) TOKEN = m[1];
          return m !== null;
        },
        function () {
          return false;
        }
      );
  }

  // The object of an answered request, or an Error of its error member (else general) when the
  // status is not a success.
  function replyObject(reply, obj, general) {
    if (reply.ok) return obj;
    throw new Error(obj.error !== undefined && obj.error !== null && obj.error !== "" ? String(obj.error) : general);
  }

  function message(e) {
    return e && e.message ? e.message : String(e);
  }

  // Whether the program answers a sign of life within ALIVE_WAIT_MS.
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

  // A run of the page's own (choosing, scanning, copying) holds the program open: while /api/hold
  // is open the program does not end itself, however long the page's thread is too busy for its
  // signs of life; the browser closes the request when the window closes. Gives the function that
  // ends this run's hold. Runs share one request, opened again when it breaks while still wanted.
  function hold() {
    var ended = false;
    if (holds++ === 0) openHold();
    return function () {
      if (ended) return;
      ended = true;
      if (--holds === 0 && holding) {
        holding.abort();
        holding = null;
      }
    };
  }

  function openHold() {
    var ctl = new AbortController();
    holding = ctl;
    function again() {
      if (holding !== ctl) return;
      holding = null;
      setTimeout(function () {
        if (holds > 0 && !holding) openHold();
      }, HOLD_AGAIN_MS);
    }
    fetch("/api/hold", { headers: { "X-Token": TOKEN }, cache: "no-store", signal: ctl.signal }).then(again, again);
  }

  function readJson(text) {
    try {
      var v = JSON.parse(text);
      return v && typeof v === "object" ? v : {};
    } catch (e) {
      return {};
    }
  }

  function hideToast() {
    clearTimeout(toastTimer);
    toastTimer = 0;
    toastCause = null;
    $("toast").hidden = true;
  }

  function meet(a, b) {
    return a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
  }

  // The strip stands in its place near the bottom of the window unless there it would cover the
  // control that brought it up; then it stands just above that control, or just below it when
  // there is no room above.
  function placeToast() {
    var strip = $("toast");
    if (strip.hidden) return;
    strip.style.top = "";
    strip.style.bottom = "";
    if (!toastCause || !toastCause.isConnected) return;
    var cause = toastCause.getBoundingClientRect();
    // Where the strip comes to rest: its slide-in moves it while it shows.
    var across = strip.getBoundingClientRect();
    var bottom = window.innerHeight - parseFloat(getComputedStyle(strip).bottom);
    var box = { left: across.left, right: across.right, top: bottom - strip.offsetHeight, bottom: bottom, height: strip.offsetHeight };
    if (!cause.width || !meet(cause, box)) return;
    if (cause.top - TOAST_GAP - box.height >= 0) {
      strip.style.bottom = window.innerHeight - cause.top + TOAST_GAP + "px";
    } else {
      strip.style.bottom = "auto";
      strip.style.top = cause.bottom + TOAST_GAP + "px";
    }
  }

  // Shows the message strip; a new message replaces the one showing.
  function toast(text, buttons, bad) {
    var strip = $("toast");
    var row = $("toastBtns");
    var list = buttons || [];
    $("toastText").textContent = text === undefined || text === null ? "" : String(text);
    row.textContent = "";
    list.forEach(function (b) {
      var el = document.createElement("button");
      el.type = "button";
      el.className = "btn";
      el.textContent = b.label;
      el.addEventListener("click", function () {
        hideToast();
        if (typeof b.run === "function") b.run();
      });
      row.appendChild(el);
    });
    strip.classList.toggle("bad", !!bad);
    // Restart the slide-in, so that a replacing message is noticed too.
    strip.style.animation = "none";
    strip.hidden = false;
    void strip.offsetWidth;
    strip.style.animation = "";
    var at = document.activeElement;
    toastCause = at && at !== document.body && !strip.contains(at) ? at : null;
    placeToast();
    clearTimeout(toastTimer);
    toastTimer = setTimeout(hideToast, list.length ? 12000 : 5000);
  }

  function busy(text) {
    if (text) {
      $("busyText").textContent = text;
      $("busy").hidden = false;
    } else {
      $("busy").hidden = true;
      $("busyText").textContent = BUSY;
    }
  }

  function canFocus(el) {
    return !el.disabled && el.getClientRects().length > 0;
  }

  // Where the focus goes in a dialog: the control marked data-first when it shows (the terms'
  // checkbox, which is what the person must answer), else its first field or button other than a
  // close button, else its first button.
  function firstControl(overlay) {
    var marked = overlay.querySelector("[data-first]");
    if (marked && canFocus(marked)) return marked;
    var all = overlay.querySelectorAll("input:not([type=hidden]), textarea, select, button:not(.x)");
    for (var i = 0; i < all.length; i++) if (canFocus(all[i])) return all[i];
    var buttons = overlay.querySelectorAll("button");
    for (var j = 0; j < buttons.length; j++) if (canFocus(buttons[j])) return buttons[j];
    return null;
  }

  function open(id) {
    var overlay = $(id);
    if (!overlay || !overlay.hidden) return;
    lastFocus.push(document.activeElement);
    overlay.hidden = false;
    setTimeout(function () {
      if (overlay.hidden) return;
      var el = firstControl(overlay);
      if (el) el.focus();
    }, FOCUS_MS);
  }

  function close(id) {
    var overlay = $(id);
    if (!overlay || overlay.hidden) return;
    overlay.hidden = true;
    var back = lastFocus.pop();
    if (back && back.focus && document.contains(back) && canFocus(back)) back.focus();
  }

  function openOverlays() {
    return Array.prototype.filter.call(document.querySelectorAll(".overlay"), function (o) {
      return !o.hidden;
    });
  }

  function firstRunShowing() {
    return !$("about").hidden && !$("firstRun").hidden;
  }

  // Escape closes the last open dialog (never the terms), else hides the message strip.
  function onKey(e) {
    if (e.key === "Escape") {
      var open = openOverlays();
      var last = open[open.length - 1];
      if (last && !(last.id === "about" && firstRunShowing())) {
        e.preventDefault();
        close(last.id);
      } else if (!$("toast").hidden) {
        hideToast();
      }
    } else if (e.key === "Tab") {
      keepFocusIn(e);
    }
  }

  // A modal dialog keeps Tab and Shift+Tab among its own controls.
  function keepFocusIn(e) {
    var open = openOverlays();
    var top = open[open.length - 1];
    if (!top) return;
    var all = Array.prototype.filter.call(
      top.querySelectorAll("a[href], button, input:not([type=hidden]), select, textarea, [tabindex]"),
      function (el) {
        return el.tabIndex >= 0 && canFocus(el);
      }
    );
    if (!all.length) return;
    var first = all[0];
    var last = all[all.length - 1];
    var at = document.activeElement;
    if (!top.contains(at)) {
      e.preventDefault();
      (e.shiftKey ? last : first).focus();
    } else if (e.shiftKey && at === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && at === last) {
      e.preventDefault();
      first.focus();
    }
  }

  function onClick(e) {
    var t = e.target;
    // The dimmed layer around a dialog closes it; the about dialog closes only by its own means.
    if (t.classList && t.classList.contains("overlay")) {
      if (t.id !== "about") close(t.id);
      return;
    }
    // Outside links open in the person's own browser, never in this window.
    var link = t.closest ? t.closest("a[href]") : null;
    if (link && link.href.indexOf("https://") === 0) {
      e.preventDefault();
      api("/api/link", { url: link.href }).catch(noop);
    }
  }

  function showAbout(first) {
    $("firstRun").hidden = !first;
    $("aboutX").hidden = !!first;
    open("about");
  }

  // ---- The site channel: the update check and the announcement bar ----

  // The last reply of /api/news; the bar shows the first of its announcements.
  var news = null;

  function isHttps(url) {
    return typeof url === "string" && url.indexOf("https://") === 0;
  }

  function text(v) {
    return v === undefined || v === null ? "" : String(v);
  }

  // Hands an address to the person's browser through the program, which opens https only.
  function openLink(url) {
    if (isHttps(url)) api("/api/link", { url: url }).catch(noop);
  }

  function button(label, gold, run) {
    var el = document.createElement("button");
    el.type = "button";
    el.className = gold ? "btn btn--gold" : "btn";
    el.textContent = label;
    el.addEventListener("click", run);
    return el;
  }

  // One check; a quiet one says nothing unless there is a newer version. Every text of the feed
  // goes into the page as text, never as markup.
  function checkUpdates(quiet) {
    var out = $("updText");
    if (!quiet) {
      out.textContent = "בודקים...";
      out.hidden = false;
    }
    return api("/api/news").then(
      function (reply) {
        news = reply;
        var latest = text(reply.latest);
        if (!quiet) {
          if (reply.error === true) out.textContent = "לא הצלחנו לבדוק עכשיו. אולי אין חיבור לאינטרנט.";
          else if (reply.newer === true)
            out.textContent = "יש גרסה חדשה: " + latest + (text(reply.notes) ? ". " + text(reply.notes) : "");
          else out.textContent = "יש לכם את הגרסה החדשה ביותר.";
        }
        if (reply.newer === true) {
          var download = function () {
            openLink(reply.url);
          };
          if (!quiet) {
            out.appendChild(document.createElement("br"));
            out.appendChild(button("⬇ להורדת הגרסה החדשה", true, download));
          } else {
            toast("יש גרסה חדשה של התוכנה (" + latest + "). העבודות השמורות יישארו.", [
              { label: "⬇ להורדה", run: download },
            ]);
          }
        }
        showAd();
      },
      function () {
        if (!quiet) out.textContent = "לא הצלחנו לבדוק עכשיו.";
      }
    );
  }

  // The announcement bar: the first announcement of the last reply, or nothing.
  function showAd() {
    var bar = $("news");
    if (!bar) return;
    var ads = news && Array.isArray(news.ads) ? news.ads : [];
    var hadFocus = bar.contains(document.activeElement);
    bar.textContent = "";
    if (!ads.length) {
      bar.hidden = true;
      return;
    }
    var ad = ads[0] || {};
    var icon = document.createElement("span");
    icon.className = "newsIco";
    icon.setAttribute("aria-hidden", "true");
    icon.textContent = "📣";
    bar.appendChild(icon);
    var p = document.createElement("p");
    if (text(ad.title)) {
      var b = document.createElement("b");
      b.textContent = text(ad.title);
      p.appendChild(b);
      p.appendChild(document.createTextNode(" "));
    }
    p.appendChild(document.createTextNode(text(ad.text)));
    bar.appendChild(p);
    if (isHttps(ad.link)) {
      bar.appendChild(
        button(text(ad.label) || "לפרטים", true, function () {
          openLink(ad.link);
        })
      );
    }
    var x = document.createElement("button");
    x.type = "button";
    x.className = "x";
    x.setAttribute("aria-label", "סגירת ההודעה");
    x.textContent = "×";
    x.addEventListener("click", function () {
      api("/api/adseen", { id: text(ad.id) }).catch(noop);
      ads.shift();
      showAd();
    });
    bar.appendChild(x);
    bar.hidden = false;
    // Closing one with the keyboard leaves the focus on the next one's close button.
    if (hadFocus) x.focus();
  }

  function wireStart() {
    $("startBtn").onclick = function () {
      api("/api/accept", {}).catch(noop);
      close("about");
      if (typeof hooks.firstRunDone === "function") hooks.firstRunDone();
    };
  }

  function keepAlive() {
    setInterval(function () {
      fetch("/alive").catch(noop);
    }, ALIVE_MS);
  }

  // Starts the window once: the about text, the keep-alive, the state, the terms on a first run.
  function start(aboutText, pageHooks) {
    hooks = pageHooks || {};
    $("aboutText").textContent = aboutText;
    keepAlive();
    return api("/api/state").then(function (state) {
      wireStart();
      if (!state.prefs || state.prefs.accepted !== true) showAbout(true);
      setTimeout(function () {
        checkUpdates(true);
      }, UPDATE_MS);
      return state;
    });
  }

  document.addEventListener("keydown", onKey);
  document.addEventListener("click", onClick);
  $("aboutX").addEventListener("click", function () {
    close("about");
  });
  $("toastX").addEventListener("click", hideToast);
  // The control may move under the strip as the page scrolls or the window changes.
  window.addEventListener("scroll", placeToast, { passive: true });
  window.addEventListener("resize", placeToast);
  function syncStart() {
    $("startBtn").disabled = !$("agree").checked;
  }
  // A reload may bring the box back ticked; the button follows it from the first moment.
  syncStart();
  $("agree").addEventListener("change", syncStart);
  $("siteBtn").addEventListener("click", function () {
    api("/api/link", { url: SITE }).catch(noop);
  });
  $("updBtn").addEventListener("click", function () {
    checkUpdates(false);
  });

  return {
    $: $,
    api: api,
    upload: upload,
    // The words of upload's own failures, for the results of a batch that fall short.
    CUT_OFF: CUT_OFF,
    UPLOAD_FAILED: UPLOAD_FAILED,
    hold: hold,
    reconnect: reconnect,
    toast: toast,
    hideToast: hideToast,
    busy: busy,
    open: open,
    close: close,
    showAbout: showAbout,
    start: start,
  };
})();
