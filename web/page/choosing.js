  // ---- Choosing ----

  // Adds run one after another: a folder chosen or dropped while another is being taken waits.
  var adding = Promise.resolve();

  // Adds files ({file, path} where path is the walk path of a drop, if any) as one source. The
  // files that are neither photo nor video are not scanned or copied; those of a source that is
  // added are remembered, so that the done screen can say they were left behind.
  function addFiles(list, name) {
    adding = adding.then(function () {
      return takeFiles(list, name);
    });
    return adding;
  }

  // The browser looks up a chosen file's size and time when the page first asks for them, one
  // file after another, and for a folder of thousands of files that takes seconds. So the files
  // are taken in slices of at most CHOOSE_SLICE_MS: between them the page repaints, the line of
  // what was chosen counts up, and the scan waits until the last slice is in.
  async function takeFiles(list, name) {
    var src = SRCS.length;
    var added = 0;
    var again = 0;
    var others = [];
    var from = Date.now();
    for (var i = 0; i < list.length; i++) {
      if (Date.now() - from > CHOOSE_SLICE_MS) {
        $("scan").disabled = true;
        drawSources();
        await nextTurn();
        from = Date.now();
      }
      var file = list[i].file;
      var path = list[i].path || file.webkitRelativePath || file.name;
      var kind = Core.kind(file.name);
      if (!kind) {
        var other = Sorting.keyOf(path, file);
        if (!otherSeen.has(other)) others.push({ key: other, name: file.name, path: path, size: file.size, src: src });
        continue;
      }
      var key = Sorting.keyOf(path, file);
      if (seen.has(key)) {
        again++;
        continue;
      }
      seen.add(key);
      FILES.push({ file: file, path: path, name: file.name, size: file.size, kind: kind, src: src });
      added++;
    }
    $("scan").disabled = false;
    if (added) {
      SRCS.push({ name: name, n: added, gone: false });
      others.forEach(function (o) {
        if (otherSeen.has(o.key)) return;
        otherSeen.add(o.key);
        OTHERS.push(o);
      });
    }
    drawSources();
    // Photos left out as already chosen decide the message, whatever else the folder holds.
    if (!added) Base.toast(again ? "התיקייה הזו כבר נבחרה." : "לא נמצאו תמונות או סרטונים בתיקייה הזו.", null, true);
  }

  function drawSources() {
    var bytes = 0;
    FILES.forEach(function (f) {
      bytes += f.size;
    });
    $("srcBox").hidden = FILES.length === 0;
    $("srcN").textContent = num(FILES.length) + " קבצים · " + Core.size(bytes);
    $("srcs").innerHTML = SRCS.map(function (s, i) {
      if (s.gone) return "";
      return (
        '<li><span aria-hidden="true">📁</span><b class="nm cut" dir="auto">' +
        Core.esc(s.name) +
        '</b><span class="mini">' +
        num(s.n) +
        ' קבצים</span><button type="button" class="ib" data-rm="' +
        i +
        '" aria-label="להסיר">✕</button></li>'
      );
    }).join("");
  }

  function removeSource(i) {
    if (!SRCS[i] || SRCS[i].gone) return;
    SRCS[i].gone = true;
    FILES = FILES.filter(function (f) {
      return f.src !== i;
    });
    seen = new Set(
      FILES.map(function (f) {
        return Sorting.keyOf(f.path, f.file);
      })
    );
    OTHERS = OTHERS.filter(function (f) {
      return f.src !== i;
    });
    otherSeen = new Set(
      OTHERS.map(function (f) {
        return f.key;
      })
    );
    drawSources();
  }

  function pickFolder() {
    $("dirIn").value = "";
    $("dirIn").click();
  }

  function onPicked() {
    var files = Array.prototype.slice.call($("dirIn").files || []);
    if (!files.length) return;
    var name = (files[0].webkitRelativePath || "").split("/")[0] || "תיקייה";
    addFiles(
      files.map(function (f) {
        return { file: f };
      }),
      name
    );
  }

  // ---- Dropping ----

  function onDragOver(e) {
    e.preventDefault();
    var taking = !$("s1").hidden;
    if (e.dataTransfer) e.dataTransfer.dropEffect = taking ? "copy" : "none";
    if (taking) $("drop").classList.add("over");
  }

  function onDragLeave(e) {
    if (!e.relatedTarget) $("drop").classList.remove("over");
  }

  // Reads a folder in batches until one comes back empty.
  function readFolder(entry) {
    return new Promise(function (resolve, reject) {
      var reader = entry.createReader();
      var all = [];
      (function next() {
        reader.readEntries(function (batch) {
          if (!batch.length) return resolve(all);
          for (var i = 0; i < batch.length; i++) all.push(batch[i]);
          next();
        }, reject);
      })();
    });
  }

  function flat(lists) {
    return [].concat.apply([], lists);
  }

  // Walks one dropped entry; gives its files as {file, path}. What cannot be read is skipped.
  function walk(entry, at) {
    if (entry.isFile) {
      return new Promise(function (resolve) {
        entry.file(
          function (f) {
            resolve([{ file: f, path: at + f.name }]);
          },
          function () {
            resolve([]);
          }
        );
      }).catch(function () {
        return [];
      });
    }
    if (entry.isDirectory) {
      return readFolder(entry).then(
        function (kids) {
          return Promise.all(
            kids.map(function (k) {
              return walk(k, at + entry.name + "/");
            })
          ).then(flat);
        },
        function () {
          return [];
        }
      );
    }
    return Promise.resolve([]);
  }

  function onDrop(e) {
    e.preventDefault();
    $("drop").classList.remove("over");
    var dt = e.dataTransfer;
    if ($("s1").hidden || !dt || !dt.items || !dt.items.length) return;
    var entries = [];
    for (var i = 0; i < dt.items.length; i++) {
      var item = dt.items[i];
      var entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      if (entry) entries.push(entry);
    }
    var name = entries.length === 1 ? entries[0].name : entries.length + " פריטים";
    Base.busy("קוראים את התיקייה...");
    Promise.all(
      entries.map(function (en) {
        return walk(en, "");
      })
    ).then(function (lists) {
      Base.busy("");
      addFiles(flat(lists), name);
    }, fail);
  }
