  // ---- Scanning ----

  // The bar, and the text followed by " · " and the file's name when there is one.
  function progress(pos, total, text, name) {
    var pct = total ? Math.round((pos * 100) / total) : 0;
    $("pBar").style.width = pct + "%";
    $("pBar").parentNode.setAttribute("aria-valuenow", String(pct));
    $("pTxt").innerHTML = Core.esc(text) + (name === undefined ? "" : " · " + bdi(name));
  }

  function nextTurn() {
    return new Promise(function (resolve) {
      setTimeout(resolve, 0);
    });
  }

  function bytes(blob) {
    return blob.arrayBuffer().then(function (b) {
      return new Uint8Array(b);
    });
  }

  function dateOne(it) {
    var head = Math.min(it.size, it.kind === "video" ? VIDEO_HEAD : PHOTO_HEAD);
    var reads = [bytes(it.file.slice(0, head))];
    var tail = it.kind === "video" ? VIDEO_TAIL : PHOTO_TAIL;
    if (Core.needsTail(it.name) && it.size > head) reads.push(bytes(it.file.slice(Math.max(head, it.size - tail), it.size)));
    return Promise.all(reads).then(
      function (got) {
        var pick = Core.pickDate(it.name, got[0], got[1] || null, Sorting.fileTime(it.file));
        it.when = pick.when;
        it.src = pick.src;
      },
      function () {
        it.when = "";
        it.src = "none";
      }
    );
  }

  function hex(b) {
    var s = "";
    for (var i = 0; i < b.length; i++) s += (b[i] < 16 ? "0" : "") + b[i].toString(16);
    return s;
  }

  // The first 16 bytes of the SHA-256 of the whole file, or of its first and last 4 MiB when it is
  // larger than 64 MiB; empty when the file cannot be read.
  function fingerprint(it) {
    var f = it.file;
    var part = it.size <= WHOLE_MAX ? f : new Blob([f.slice(0, EDGE), f.slice(it.size - EDGE)]);
    return part
      .arrayBuffer()
      .then(function (buf) {
        return crypto.subtle.digest("SHA-256", buf);
      })
      .then(
        function (d) {
          return hex(new Uint8Array(d).subarray(0, 16));
        },
        function () {
          return "";
        }
      );
  }

  async function dateAll() {
    var n = ITEMS.length;
    for (var i = 0; i < n; i++) {
      if (STOP) return false;
      var it = ITEMS[i];
      progress(i, 1.15 * n, "תאריכים: " + num(i + 1) + " מתוך " + num(n), it.name);
      await dateOne(it);
      if ((i + 1) % YIELD_EVERY === 0) await nextTurn();
    }
    return true;
  }

  // Only files whose size occurs more than once can have an identical twin.
  async function fingerprintAll() {
    var bySize = new Map();
    ITEMS.forEach(function (it) {
      bySize.set(it.size, (bySize.get(it.size) || 0) + 1);
    });
    var todo = ITEMS.filter(function (it) {
      return bySize.get(it.size) > 1;
    });
    var n = ITEMS.length;
    var m = todo.length;
    for (var i = 0; i < m; i++) {
      if (STOP) return false;
      progress(n + (i * 0.15 * n) / Math.max(m, 1), 1.15 * n, "מחפשים כפולות: " + (i + 1) + " מתוך " + m);
      todo[i].hash = await fingerprint(todo[i]);
    }
    return true;
  }

  async function scan() {
    STOP = false;
    $("pT").textContent = "🔎 בודקים את התמונות...";
    $("log").textContent = "";
    progress(0, 0, "");
    show("s2");
    focusFirst("s2");
    ITEMS = FILES.map(function (f) {
      return { file: f.file, path: f.path, name: f.name, size: f.size, kind: f.kind, when: "", src: "", hash: "" };
    });
    if ((await dateAll()) && (await fingerprintAll())) {
      results();
      focusFirst("s3");
      return;
    }
    // Stopped: the partial results go, the chosen sources stay.
    ITEMS = [];
    show("s1");
    focusFirst("s1");
  }
