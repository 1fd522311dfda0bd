// Sorting: what the organizer page works out without looking at the page: the key and the time
// of each chosen file, which files a copy run sends and the query that names each copy's folders
// and name, and the rows of the duplicate list for a spreadsheet.
//
// It reads only its arguments and `Core`: no page element, no server call. The build stitches it
// into the organizer page after Core and Base, and the tests run it in node, so it stays a plain
// script that defines the one global `Sorting`.
var Sorting = (function () {
  "use strict";

  // Chromium gives a file without a modification time (a zero file time on Windows) this value.
  var NO_FILE_TIME = -11644473600000;

  // The file time in milliseconds since 1970, 0 when the file has none.
  function fileTime(file) {
    var t = Number(file.lastModified);
    return isFinite(t) && t > NO_FILE_TIME ? t : 0;
  }

  function keyOf(path, file) {
    return path + "|" + file.size + "|" + file.lastModified;
  }

  // The files a copy run sends: every item, less the later members of each duplicate group when
  // only one copy is wanted. Items are told apart by identity, not by path: two chosen folders
  // may hold the same relative path.
  function plan(items, dups, onlyOne) {
    if (!onlyOne) return items.slice();
    var left = new Set();
    dups.forEach(function (g) {
      for (var i = 1; i < g.length; i++) left.add(g[i]);
    });
    return items.filter(function (it) {
      return !left.has(it);
    });
  }

  // The query of one upload: the run folder and the item's own folders as p values, in order,
  // then its copy's name as n.
  function putQuery(run, it, settings) {
    var folders = [run].concat(Core.folderOf(it, settings));
    return (
      folders
        .map(function (p) {
          return "p=" + encodeURIComponent(p);
        })
        .join("&") +
      "&n=" +
      encodeURIComponent(Core.outName(it, settings))
    );
  }

  function cell(v) {
    var t = String(v);
    return /[",\n]/.test(t) ? '"' + t.replace(/"/g, '""') + '"' : t;
  }

  // The list of duplicates: a header row, then a row for every member of every group.
  function dupRows(dups) {
    var rows = [["קבוצה", "שם", "גודל", "מיקום", "יועתק"]];
    dups.forEach(function (g, gi) {
      g.forEach(function (it, i) {
        rows.push([gi + 1, it.name, Core.size(it.size), it.path, i === 0 ? "כן" : "לא (כפול)"]);
      });
    });
    return rows;
  }

  // Rows as CSV text: cells joined by commas, rows by CR LF, nothing after the last row.
  function csv(rows) {
    return rows
      .map(function (r) {
        return r.map(cell).join(",");
      })
      .join("\r\n");
  }

  return {
    fileTime: fileTime,
    keyOf: keyOf,
    plan: plan,
    putQuery: putQuery,
    dupRows: dupRows,
    csv: csv,
  };
})();
