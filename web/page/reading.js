  // ---- Reading ----

  // The scan's reads run in a few workers of the page's own. Read on the page's own thread, every
  // piece of every file would arrive there while the dating runs, and the reads would wait their
  // turn behind it; a worker takes the pieces in and hands over the whole buffer (or only its
  // digest) at once. Where no worker can be made, the page reads the files itself.
  var READERS = 4;

  // A reader: given {id, blob, digest}, reads the blob and answers {id, bytes} with its bytes, or
  // with their SHA-256 digest when digest is set; {id, error} when that fails.
  function readerMain() {
    self.onmessage = function (e) {
      var m = e.data;
      m.blob
        .arrayBuffer()
        .then(function (buf) {
          return m.digest ? crypto.subtle.digest("SHA-256", buf) : buf;
        })
        .then(
          function (out) {
            self.postMessage({ id: m.id, bytes: out }, [out]);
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
      var url = URL.createObjectURL(new Blob(["(" + readerMain.toString() + ")();"], { type: "text/javascript" }));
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
      else a.resolve(new Uint8Array(m.bytes));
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
        direct(a.blob, a.digest).then(a.resolve, a.reject);
      });
    };
    return r;
  }

  function direct(blob, digest) {
    return blob.arrayBuffer().then(function (buf) {
      return digest ? crypto.subtle.digest("SHA-256", buf).then(bytesOf) : bytesOf(buf);
    });
  }

  function bytesOf(buf) {
    return new Uint8Array(buf);
  }

  // The blob's bytes, or their SHA-256 digest when digest is set, from the reader with the
  // fewest reads in hand.
  function read(blob, digest) {
    if (!readers) readers = makeReaders();
    if (!readers.length) return direct(blob, digest);
    var r = readers.reduce(function (a, b) {
      return b.busy < a.busy ? b : a;
    });
    return new Promise(function (resolve, reject) {
      var id = ++lastAsk;
      asked.set(id, { reader: r, blob: blob, digest: digest, resolve: resolve, reject: reject });
      r.busy++;
      r.worker.postMessage({ id: id, blob: blob, digest: digest });
    });
  }
