  // ---- Scanning ----

  // The scan: every chosen file dated, then the files that may have a twin fingerprinted.
  var Scanning = (function () {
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
    // How many reads run at once, and the bytes these may hold in memory together.
    var READS_AT_ONCE = 8;
    var READ_BYTES_AT_ONCE = 268435456;

    var read = Reading.read;

    // Dates a file from its head (and its tail, where its kind keeps the stamp there). A file
    // that may have a twin and is read whole for its date takes its fingerprint from the same
    // read. A raw photo gets the place of the JPEG picture it carries, where the same bytes hold
    // one whole. A file without a camera date or a date in its name takes the one that a cloud
    // export's record of it keeps, before its own file time: the export gave every file the time
    // of the export.
    function dateOne(it, twin) {
      var head = Math.min(it.size, it.kind === "video" ? VIDEO_HEAD : PHOTO_HEAD);
      var whole = twin && head === it.size && it.size <= DATING_DIGEST_MAX;
      var reads = [read(it.file, [[0, head]], { bytes: true, digest: whole })];
      var tail = it.kind === "video" ? VIDEO_TAIL : PHOTO_TAIL;
      if (Dating.needsTail(it.name) && it.size > head) reads.push(read(it.file, [[Math.max(head, it.size - tail), it.size]], { bytes: true }));
      return Promise.all(reads).then(
        function (got) {
          var tail = got[1] ? got[1].bytes : null;
          var pick = Dating.pickDate(it.name, got[0].bytes, tail, Sorting.fileTime(it.file), it.size);
          if (Core.isRaw(it.name)) State.previewed(it, Dating.preview(got[0].bytes, tail, it.size));
          if (whole) State.hashed(it, hex(got[0].digest.subarray(0, 16)));
          if (pick.src === "camera" || pick.src === "name") {
            State.dated(it, pick.when, pick.src);
            return whole;
          }
          return exportDate(State.exportRecords(it)).then(function (w) {
            if (w) State.dated(it, w, "export");
            else State.dated(it, pick.when, pick.src);
            return whole;
          });
        },
        function () {
          State.dated(it, "", "none");
          return false;
        }
      );
    }

    // The moment the first of a file's export records gives, read one after another; null when
    // none gives one or none can be read.
    function exportDate(records) {
      if (!records.length) return Promise.resolve(null);
      return Sorting.opened(records[0].file, true)
        .then(function (f) {
          return f.text();
        })
        .then(Core.exportDate, function () {
          return null;
        })
        .then(function (w) {
          return w || exportDate(records.slice(1));
        });
    }

    function hex(b) {
      var s = "";
      for (var i = 0; i < b.length; i++) s += (b[i] < 16 ? "0" : "") + b[i].toString(16);
      return s;
    }

    // The first 16 bytes of the SHA-256 of the whole file, or of its first and last 4 MiB when
    // it is larger than 64 MiB; empty when the file cannot be read.
    function fingerprint(it) {
      var ranges = it.size <= WHOLE_MAX ? [[0, it.size]] : [[0, EDGE], [it.size - EDGE, it.size]];
      return read(it.file, ranges, { digest: true }).then(
        function (d) {
          return hex(d.digest.subarray(0, 16));
        },
        function () {
          return "";
        }
      );
    }

    // A digest of every byte of a large file: the SHA-256 of the SHA-256 digests of its pieces,
    // in order, two pieces read at a time. Its first 16 bytes as hex; empty when the file cannot
    // be read.
    function wholeFingerprint(it) {
      var f = it.file;
      var count = Math.ceil(it.size / WHOLE_PIECE);
      var sums = new Uint8Array(count * 32);
      var next = 0;
      function lane() {
        if (next >= count) return Promise.resolve();
        var i = next++;
        var at = i * WHOLE_PIECE;
        return read(f, [[at, Math.min(at + WHOLE_PIECE, it.size)]], { digest: true }).then(function (d) {
          sums.set(d.digest, i * 32);
          return lane();
        });
      }
      return Promise.all([lane(), lane()])
        .then(function () {
          return crypto.subtle.digest("SHA-256", sums);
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

    // Runs work over the items in order, up to READS_AT_ONCE at a time and, beyond the first, no
    // more than READ_BYTES_AT_ONCE of weight together; before(i) as the i-th starts. The stop
    // button is looked at before each item starts: a stop lets the items started finish, and
    // then gives false. After every YIELD_EVERY items the next one waits for a fresh turn of the
    // event loop, so that the window repaints and the stop button is heard.
    function inTurn(list, weight, before, work) {
      return new Promise(function (resolve) {
        var next = 0;
        var running = 0;
        var held = 0;
        var pausing = false;
        function pump() {
          while (!pausing && !State.stopping() && next < list.length && running < READS_AT_ONCE) {
            var w = weight(list[next]);
            if (running > 0 && held + w > READ_BYTES_AT_ONCE) break;
            start(next++, w);
            if (next % YIELD_EVERY === 0 && next < list.length) {
              pausing = true;
              View.nextTurn().then(function () {
                pausing = false;
                pump();
              });
            }
          }
          if (running === 0 && !pausing && (State.stopping() || next === list.length)) resolve(next === list.length);
        }
        function start(i, w) {
          before(i);
          running++;
          held += w;
          work(list[i]).then(function () {
            running--;
            held -= w;
            pump();
          });
        }
        pump();
      });
    }

    // What a read of the scan holds in memory.
    function headBytes(it) {
      return Math.min(it.size, it.kind === "video" ? VIDEO_HEAD + VIDEO_TAIL : PHOTO_HEAD);
    }

    function edgeBytes(it) {
      return Math.min(it.size, it.size <= WHOLE_MAX ? it.size : 2 * EDGE);
    }

    // The files that may have an identical twin: only those whose size occurs more than once.
    async function twinCandidates(items) {
      var bySize = new Map();
      await View.inTurns(items.length, function (i) {
        var size = items[i].size;
        bySize.set(size, (bySize.get(size) || 0) + 1);
      });
      var twins = new Set();
      await View.inTurns(items.length, function (i) {
        if (bySize.get(items[i].size) > 1) twins.add(items[i]);
      });
      return twins;
    }

    // Dates every file; the candidates that the dating read whole, and so fingerprinted, go into
    // fingerprinted.
    function dateAll(items, candidates, fingerprinted) {
      var n = items.length;
      return inTurn(
        items,
        headBytes,
        function (i) {
          View.progress(i, 1.15 * n, "תאריכים: " + View.num(i + 1) + " מתוך " + View.num(n), items[i].name);
        },
        function (it) {
          return dateOne(it, candidates.has(it)).then(function (whole) {
            if (whole) fingerprinted.add(it);
          });
        }
      );
    }

    // Fingerprints the candidates not yet fingerprinted. Of files larger than WHOLE_MAX the edges
    // are compared first; only those whose edges meet another's are then read whole, and a file
    // whose whole digest differs leaves the group.
    async function fingerprintAll(items, candidates, fingerprinted) {
      var todo = items.filter(function (it) {
        return candidates.has(it) && !fingerprinted.has(it);
      });
      var n = items.length;
      var m = todo.length;
      var edges = await inTurn(
        todo,
        edgeBytes,
        function (i) {
          View.progress(n + (i * 0.15 * n) / Math.max(m, 1), 1.15 * n, "מחפשים כפולות: " + (i + 1) + " מתוך " + m);
        },
        function (it) {
          return fingerprint(it).then(function (h) {
            State.hashed(it, h);
          });
        }
      );
      if (!edges) return false;
      var whole = Sorting.edgeTwins(todo, WHOLE_MAX);
      var all = m + whole.length;
      return inTurn(
        whole,
        function () {
          return 2 * WHOLE_PIECE;
        },
        function (i) {
          View.progress(n + ((m + i) * 0.15 * n) / all, 1.15 * n, "מחפשים כפולות: " + (m + i + 1) + " מתוך " + all);
        },
        function (it) {
          return wholeFingerprint(it).then(function (h) {
            State.hashed(it, h);
          });
        }
      );
    }

    // Scans the chosen files; the results show when it ends, the first screen when it is stopped.
    // The program is held open meanwhile (Base.hold).
    async function scan() {
      var release = Base.hold();
      try {
        await scanHeld();
      } finally {
        release();
      }
    }

    async function scanHeld() {
      State.scanStarted();
      View.showProgress("🔎 בודקים את התמונות...");
      var items = State.items();
      var candidates = await twinCandidates(items);
      var fingerprinted = new Set();
      if ((await dateAll(items, candidates, fingerprinted)) && (await fingerprintAll(items, candidates, fingerprinted))) {
        await Results.show();
        View.focusFirst("s3");
        return;
      }
      // Stopped: the partial results go, the chosen sources stay.
      State.scanStopped();
      View.show("s1");
      View.focusFirst("s1");
    }

    return { scan: scan };
  })();
