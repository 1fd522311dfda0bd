// Choosing with the folder picker where the browser gives a folder handle (here a real handle of
// the folder, from pickerGives), the input element where it gives none, and the hold that keeps
// the program open while a folder is taken in.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { useBrowser, openPage, state, sourceRows, pickerGives } = require('./browser.js');

let browser;
let lib;
useBrowser((b) => ({ browser, lib } = b));

// Records the page's holds: each /api/hold as [opened, ended] moments of the page's clock.
function watchHolds(page) {
  const holds = new Map();
  page.on('request', (r) => {
    if (r.url().endsWith('/api/hold')) holds.set(r, { ended: false });
  });
  const end = (r) => {
    if (holds.has(r)) holds.get(r).ended = true;
  };
  page.on('requestfailed', end);
  page.on('requestfinished', end);
  return {
    opened: () => holds.size,
    open: () => [...holds.values()].filter((h) => !h.ended).length,
  };
}

// What the person chose, without the file handles and the source index.
async function chosen(page) {
  const s = await state(page);
  const files = await page.evaluate(() => window.Organizer.state().FILES.map((f) => [f.path, f.name, f.size, f.kind, f.file.lastModified]));
  return {
    files: files.sort((a, b) => (a[0] < b[0] ? -1 : 1)),
    others: s.OTHERS.map((o) => [o.path, o.size]),
    line: await page.textContent('#srcN'),
    rows: await sourceRows(page),
  };
}

test('the picker reads a folder through its handle: the files, paths, times and source of the input element; the program is held until they are in', async () => {
  const p = await openPage({ browser, accepted: true });
  const { page } = p;
  try {
    const holds = watchHolds(page);
    await pickerGives(page, lib);
    await page.click('#pick');
    await page.waitForFunction(() => window.Organizer.state().SRCS.length === 1);
    const picked = await chosen(page);
    await page.waitForTimeout(100);
    assert.deepEqual([holds.opened(), holds.open()], [1, 0], 'one hold, ended once the folder is in');

    await page.click('#srcs li:first-child .ib');
    await page.setInputFiles('#dirIn', lib);
    await page.waitForFunction(() => window.Organizer.state().SRCS.length === 2);
    const input = await chosen(page);
    assert.ok(picked.files.length > 10);
    assert.deepEqual(picked, input);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a folder of thousands of files through its handle: the line counts up while they arrive, and the scan waits', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-pick-'));
  const card = path.join(dir, 'כרטיס');
  const N = 3000;
  for (let i = 0; i < N; i++) {
    const sub = path.join(card, 'DCIM', `${100 + Math.floor(i / 400)}CANON`);
    if (i % 400 === 0) fs.mkdirSync(sub, { recursive: true });
    fs.writeFileSync(path.join(sub, `IMG_${String(i).padStart(4, '0')}.JPG`), `photo ${i}`);
  }
  const p = await openPage({ browser, accepted: true });
  const { page } = p;
  try {
    await page.evaluate(() => {
      const line = document.getElementById('srcN');
      window.seenLines = [];
      new MutationObserver(() => {
        window.seenLines.push({ text: line.textContent, scan: !document.getElementById('scan').disabled });
      }).observe(line, { childList: true, characterData: true, subtree: true });
    });
    await pickerGives(page, card);
    await page.click('#pick');
    await page.waitForFunction(() => window.Organizer.state().SRCS.length === 1, null, { timeout: 60000 });
    const lines = await page.evaluate(() => window.seenLines);
    const counts = lines.map((l) => Number(l.text.split(' ')[0].replace(/\D/g, '')));
    assert.ok(new Set(counts).size >= 3, `the line counted up: ${lines.map((l) => l.text).join(' | ')}`);
    assert.deepEqual(counts, [...counts].sort((a, b) => a - b), 'never down');
    assert.equal(counts[counts.length - 1], N);
    assert.ok(lines.slice(0, -1).every((l) => !l.scan), 'no scan before the last file is in');
    assert.equal(lines[lines.length - 1].scan, true);
    const paths = (await state(page)).FILES.map((f) => f.path);
    assert.equal(new Set(paths).size, N);
    assert.ok(paths.every((f) => /^כרטיס\/DCIM\/1\d\dCANON\/IMG_\d{4}\.JPG$/.test(f)), paths[0]);
    assert.deepEqual(await sourceRows(page), [`📁 כרטיס ${N.toLocaleString('he-IL')} קבצים ✕`]);
  } finally {
    await p.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a picker closed adds nothing and says nothing; where the browser has no picker, the button opens the input element', async () => {
  const p = await openPage({ browser, accepted: true });
  const { page } = p;
  try {
    const holds = watchHolds(page);
    // This Chromium's own picker refuses at once, as it does when the person closes it.
    await page.click('#pick');
    await page.waitForTimeout(300);
    assert.equal(await page.isVisible('#srcBox'), false);
    assert.equal(await page.isVisible('#toast'), false);
    assert.deepEqual([holds.opened(), holds.open()], [1, 0]);

    await page.evaluate(() => {
      window.showDirectoryPicker = undefined;
    });
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#pick')]);
    assert.equal(chooser.isMultiple(), true);
    assert.equal(holds.open(), 1, 'held while the input is open');
    await chooser.setFiles(path.join(lib, 'Trip'));
    await page.waitForFunction(() => window.Organizer.state().SRCS.length === 1);
    assert.equal((await sourceRows(page))[0].startsWith('📁 Trip '), true);
    await page.waitForTimeout(100);
    assert.deepEqual([holds.opened(), holds.open()], [2, 0]);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// The output tree below the program's output folder: each file's path, bytes and time (null for a
// copy whose file had no time, which keeps the time it was written).
const began = Date.now();
function tree(dir) {
  const out = [];
  (function walk(d, at) {
    for (const e of fs.readdirSync(d, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p, `${at}${e.name}/`);
      else out.push([at + e.name, fs.readFileSync(p).toString('base64'), fs.statSync(p).mtimeMs < began ? fs.statSync(p).mtimeMs : null]);
    }
  })(dir, '');
  return out;
}

test('a folder chosen through its handle is scanned and copied as through the input element: the same screens and copies; a file gone since the scan is told as gone', async () => {
  const runs = {};
  for (const how of ['picker', 'input']) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-kept-'));
    const copy = path.join(dir, path.basename(lib));
    fs.cpSync(lib, copy, { recursive: true, preserveTimestamps: true });
    const p = await openPage({ browser, accepted: true });
    const { page, k } = p;
    try {
      if (how === 'picker') {
        await pickerGives(page, copy);
        await page.click('#pick');
      } else {
        await page.setInputFiles('#dirIn', copy);
      }
      await page.waitForFunction(() => window.Organizer.state().SRCS.length === 1);
      await page.click('#scan');
      await page.waitForFunction(() => !document.getElementById('s3').hidden);
      // The duplicates' thumbnails are drawn from the files themselves.
      await page.waitForFunction(() => [...document.querySelectorAll('#dups img')].every((i) => i.complete && i.naturalWidth > 0));
      const thumbs = await page.$$eval('#dups img', (imgs) => imgs.map((i) => i.src.startsWith('blob:')));
      fs.rmSync(path.join(copy, 'Trip', 'IMG_0002.jpg'));
      await page.click('#go');
      await page.waitForFunction(() => !document.getElementById('s4').hidden, null, { timeout: 60000 });
      runs[how] = {
        results: await page.$$eval('#cards, #years, #srcInfo, #dupInfo, #goInfo', (els) => els.map((e) => e.innerText)),
        thumbs,
        done: await page.$$eval('#dT, #dTxt, #log2', (els) => els.map((e) => e.innerText)),
        copies: tree(k.scratch.output),
      };
      // The browser logs its upload of a file gone; the page itself logs nothing.
      assert.deepEqual(p.errors.filter((e) => !/ERR_FILE_NOT_FOUND/.test(e)), [], how);
    } finally {
      await p.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
  assert.ok(runs.picker.thumbs.length > 0 && runs.picker.thumbs.every(Boolean), JSON.stringify(runs.picker.thumbs));
  assert.match(runs.picker.done[2], /IMG_0002\.jpg: הקובץ לא נמצא/);
  assert.ok(runs.picker.copies.length > 5);
  assert.deepEqual(runs.picker, runs.input);
});
