  // ---- Reading ----

  // The scan's reads run in a few workers of the page's own. Read on the page's own thread, every
  // piece of every file would arrive there while the dating runs, and the reads would wait their
  // turn behind it; a worker takes the pieces in and hands over the whole buffer (or only its
  // digest) at once. Cutting a file into pieces is also left to the worker: each cut is a call
  // into the browser that would otherwise cost the page's own thread about as much as the read.
  // Where no worker can be made, the page reads the files itself.
  var Reading = (function () {
    // How many readers there are.
    var READERS = 4;

    // The ranges ([start, end) pairs) of a file one after another, as a blob; the file itself when
    // they cover it. Readers run it too.
    function piece(file, ranges) {
      if (ranges.length === 1 && ranges[0][0] === 0 && ranges[0][1] >= file.size) return file;
      if (ranges.length === 1) return file.slice(ranges[0][0], ranges[0][1]);
      return new Blob(
        ranges.map(function (r) {
          return file.slice(r[0], r[1]);
        })
      );
    }

    // A reader: given {id, file, ranges, bytes, digest}, reads the piece of the file that the
    // ranges make and answers {id, bytes, digest}: the bytes when bytes is set, their SHA-256 when
    // digest is set; {id, error} when that fails.
    function readerMain() {
      self.onmessage = function (e) {
        var m = e.data;
        piece(m.file, m.ranges)
          .arrayBuffer()
          .then(function (buf) {
            if (!m.digest) return { bytes: buf };
            return crypto.subtle.digest("SHA-256", buf).then(function (d) {
              return { bytes: m.bytes ? buf : null, digest: d };
            });
          })
          .then(
            function (out) {
              var moved = [out.bytes, out.digest].filter(Boolean);
              self.postMessage({ id: m.id, bytes: out.bytes, digest: out.digest || null }, moved);
            },
            function (err) {
              self.postMessage({ id: m.id, error: String((err && err.message) || err) });
            }
          );
      };
    }

    // The readers with how many reads each has in hand; made on first use.
    var readers = null;
    var asked = new Map();
    var lastAsk = 0;

    function makeReaders() {
      var made = [];
      try {
        var url = URL.createObjectURL(new Blob([piece.toString() + "\n(" + readerMain.toString() + ")();"], { type: "text/javascript" }));
        for (var i = 0; i < READERS; i++) made.push(reader(new Worker(url)));
      } catch (e) {
        made.forEach(function (r) {
          r.worker.terminate();
        });
        return [];
      }
      return made;
    }

    function reader(worker) {
      var r = { worker: worker, busy: 0 };
      worker.onmessage = function (e) {
        var m = e.data;
        var a = asked.get(m.id);
        asked.delete(m.id);
        r.busy--;
        if (m.error !== undefined) a.reject(new Error(m.error));
        else a.resolve(got(m.bytes, m.digest));
      };
      // A reader that cannot run leaves the pool, and the page reads what it held itself.
      worker.onerror = function () {
        worker.terminate();
        readers = readers.filter(function (x) {
          return x !== r;
        });
        asked.forEach(function (a, id) {
          if (a.reader !== r) return;
          asked.delete(id);
          direct(a.m).then(a.resolve, a.reject);
        });
      };
      return r;
    }

    function got(bytes, digest) {
      return { bytes: bytes ? new Uint8Array(bytes) : null, digest: digest ? new Uint8Array(digest) : null };
    }

    function direct(m) {
      return piece(m.file, m.ranges).arrayBuffer().then(function (buf) {
        if (!m.digest) return got(buf, null);
        return crypto.subtle.digest("SHA-256", buf).then(function (d) {
          return got(m.bytes ? buf : null, d);
        });
      });
    }

    // Reads the ranges of a file (a kept one is opened first) one after another as one run of
    // bytes; gives {bytes, digest}: the bytes when want.bytes is set and their SHA-256 when
    // want.digest is, each a Uint8Array or null. The read goes to the reader with the fewest
    // reads in hand.
    function read(file, ranges, want) {
      return Sorting.opened(file).then(function (opened) {
        var m = { file: opened, ranges: ranges, bytes: !!want.bytes, digest: !!want.digest };
        if (!readers) readers = makeReaders();
        if (!readers.length) return direct(m);
        var r = readers.reduce(function (a, b) {
          return b.busy < a.busy ? b : a;
        });
        return new Promise(function (resolve, reject) {
          m.id = ++lastAsk;
          asked.set(m.id, { reader: r, m: m, resolve: resolve, reject: reject });
          r.busy++;
          r.worker.postMessage(m);
        });
      });
    }

    return { read: read };
  })();
