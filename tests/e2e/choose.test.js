// Choosing folders in a real browser: the folder picker, the source list, dropped folders (synthetic
// entries and a real drop through the browser's input layer), and drops that must do nothing.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, openPage, shot, makeLibrary, listFiles, state, toastText, sourceRows } = require('./browser.js');

const MEDIA = /\.(jpe?g|png|gif|bmp|mp4|mov)$/i;

let browser;
let lib;
let docs;
test.before(async () => {
  browser = await launch();
  lib = makeLibrary();
  docs = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-docs-'));
  fs.mkdirSync(path.join(docs, 'מסמכים'));
  fs.writeFileSync(path.join(docs, 'מסמכים', 'letter.txt'), 'hello\n');
  fs.writeFileSync(path.join(docs, 'מסמכים', 'report.pdf'), '%PDF-1.4\n');
  fs.writeFileSync(path.join(docs, 'מסמכים', 'README'), 'read me\n');
});
test.after(async () => {
  await browser.close();
  fs.rmSync(docs, { recursive: true, force: true });
});

function mediaOf(dir) {
  return listFiles(dir).filter((f) => MEDIA.test(f));
}

function bytesOf(dir, files) {
  const base = path.dirname(dir);
  return files.reduce((n, f) => n + fs.statSync(path.join(base, f)).size, 0);
}

async function hideToast(page) {
  await page.evaluate(() => {
    document.getElementById('toast').hidden = true;
  });
}

test('the picker lists a folder with its count and size; the same folder again or one of documents adds nothing', async () => {
  const p = await openPage({ browser, accepted: true });
  const { page } = p;
  try {
    const name = path.basename(lib);
    const media = mediaOf(lib);
    // Every file the folder holds counts as chosen, the text file too.
    const all = listFiles(lib);
    assert.equal(all.length, media.length + 1);
    assert.equal(await page.isVisible('#srcBox'), false);
    await page.setInputFiles('#dirIn', lib);
    await page.locator('#srcBox').waitFor({ state: 'visible' });
    // The box shows with the first slice of files; the folder is in once its source is listed.
    await page.waitForFunction(() => window.Organizer.state().SRCS.length === 1);
    const size = await page.evaluate((n) => Core.size(n), bytesOf(lib, all));
    assert.equal(await page.textContent('#srcN'), `${all.length} קבצים · ${size}`);
    assert.deepEqual(await sourceRows(page), [`📁 ${name} ${all.length} קבצים ✕`]);
    let s = await state(page);
    assert.deepEqual(s.FILES.map((f) => f.path).sort(), media, 'every photo and video, by its path, nothing else');
    assert.deepEqual(s.SRCS, [{ name, n: all.length, gone: false }]);
    // The text file is not scanned, but it is remembered to be told about at the end.
    const others = (st) => st.OTHERS.map((f) => [f.path, f.size, f.src]);
    const notes = [`${name}/Trip/notes.txt`, fs.statSync(path.join(lib, 'Trip', 'notes.txt')).size, 0];
    assert.deepEqual(others(s), [notes]);
    await page.waitForTimeout(60);
    await shot(page, 's1-chosen');

    // The same folder again holds a text file besides the photos: it was chosen, not empty.
    await page.setInputFiles('#dirIn', lib);
    assert.deepEqual(await toastText(page), { text: 'התיקייה הזו כבר נבחרה.', bad: true });
    assert.equal((await state(page)).FILES.length, media.length);
    assert.equal((await sourceRows(page)).length, 1);
    await hideToast(page);

    // A folder of documents adds nothing.
    await page.setInputFiles('#dirIn', path.join(docs, 'מסמכים'));
    assert.deepEqual(await toastText(page), { text: 'לא נמצאו תמונות או סרטונים בתיקייה הזו.', bad: true });
    assert.equal((await sourceRows(page)).length, 1);
    await hideToast(page);
    // Neither the same folder again nor a folder that added no source adds to the files left out.
    assert.deepEqual(others(await state(page)), [notes]);
    // Removing the source forgets its text file; choosing it again brings it back once.
    await page.click('#srcs li:first-child .ib');
    assert.deepEqual(others(await state(page)), []);
    await page.setInputFiles('#dirIn', lib);
    await page.waitForFunction(() => window.Organizer.state().OTHERS.length > 0);
    assert.deepEqual(others(await state(page)), [[notes[0], notes[1], 1]]);

  } finally {
    await p.close();
  }
});

test('a folder of thousands of files is taken in slices: the line of what was chosen counts up, and the scan waits', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-many-'));
  const card = path.join(dir, 'כרטיס');
  const N = 4000;
  let bytes = 0;
  for (let i = 0; i < N; i++) {
    const sub = path.join(card, 'DCIM', `${100 + Math.floor(i / 500)}CANON`);
    if (i % 500 === 0) fs.mkdirSync(sub, { recursive: true });
    const body = `photo ${i}`;
    fs.writeFileSync(path.join(sub, `IMG_${String(i).padStart(4, '0')}.JPG`), body);
    bytes += body.length;
  }
  const p = await openPage({ browser, accepted: true });
  const { page } = p;
  try {
    // Every text of the line, with whether the scan could be started then; and what the line read
    // when a click of the person's was answered.
    await page.evaluate(() => {
      const line = document.getElementById('srcN');
      window.seenLines = [];
      new MutationObserver(() => {
        window.seenLines.push({ text: line.textContent, scan: !document.getElementById('scan').disabled });
      }).observe(line, { childList: true, characterData: true, subtree: true });
      document.getElementById('aboutBtn').addEventListener('click', () => {
        window.clickedAt = line.textContent;
      });
    });
    await page.setInputFiles('#dirIn', card);
    // The page answers while it reads.
    await page.click('#aboutBtn');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.Organizer.state().SRCS.length === 1, null, { timeout: 60000 });
    const lines = await page.evaluate(() => window.seenLines);
    const size = await page.evaluate((n) => Core.size(n), bytes);
    const count = (text) => Number(text.split(' ')[0].replace(/\D/g, ''));
    const counts = lines.map((l) => count(l.text));
    assert.ok(lines.length >= 3, `the line counted up: ${lines.map((l) => l.text).join(' | ')}`);
    assert.deepEqual(lines[lines.length - 1], { text: `${N.toLocaleString('he-IL')} קבצים · ${size}`, scan: true });
    assert.deepEqual(counts, [...counts].sort((a, b) => a - b), 'never down');
    assert.ok(counts[0] > 0 && counts[0] < N);
    assert.ok(lines.slice(0, -1).every((l) => !l.scan), 'no scan before the last file is in');
    const clicked = await page.evaluate(() => window.clickedAt);
    assert.ok(count(clicked) < N, `the click was answered at ${clicked}`);
    assert.deepEqual(await sourceRows(page), [`📁 כרטיס ${N.toLocaleString('he-IL')} קבצים ✕`]);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('removing a source drops its files, and the same folder can then be added again', async () => {
  const p = await openPage({ browser, accepted: true });
  const { page } = p;
  try {
    const wa = path.join(lib, 'WhatsApp Images');
    const shots = path.join(lib, 'Screenshots');
    await page.setInputFiles('#dirIn', wa);
    await page.setInputFiles('#dirIn', shots);
    assert.deepEqual(await sourceRows(page), ['📁 WhatsApp Images קובץ אחד ✕', '📁 Screenshots קובץ אחד ✕']);
    await page.click('#srcs li:first-child .ib');
    assert.deepEqual(await sourceRows(page), ['📁 Screenshots קובץ אחד ✕']);
    let s = await state(page);
    assert.deepEqual(s.FILES.map((f) => [f.path, f.src]), [['Screenshots/Screenshot_2022-11-30-18-45-10.png', 1]]);
    assert.equal(s.SRCS[0].gone, true);
    await page.setInputFiles('#dirIn', wa);
    assert.deepEqual(await sourceRows(page), ['📁 Screenshots קובץ אחד ✕', '📁 WhatsApp Images קובץ אחד ✕']);
    assert.equal(await page.isVisible('#toast'), false);
    // Removing every source hides the box.
    await page.click('#srcs li:first-child .ib');
    await page.click('#srcs li:first-child .ib');
    assert.equal(await page.isVisible('#srcBox'), false);
    s = await state(page);
    assert.deepEqual([s.FILES.length, s.seen.length], [0, 0]);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// Dispatches a drop on the drop zone whose entries are built in the page by `make`.
async function syntheticDrop(page, make) {
  return page.evaluate((src) => {
    window.reads = 0;
    const file = (name, opts = {}) => ({
      isFile: true,
      isDirectory: false,
      name,
      file(ok, bad) {
        if (opts.broken) setTimeout(() => bad(new Error('unreadable')));
        else setTimeout(() => ok(new File([opts.body || name], name, { lastModified: 1600000000000 })));
      },
    });
    const folder = (name, kids, opts = {}) => ({
      isFile: false,
      isDirectory: true,
      name,
      createReader() {
        let at = 0;
        return {
          readEntries(ok, bad) {
            window.reads++;
            if (opts.broken && at > 0) return setTimeout(() => bad(new Error('gone')));
            const batch = kids.slice(at, at + 2);
            at += 2;
            setTimeout(() => ok(batch));
          },
        };
      },
    });
    // eslint-disable-next-line no-new-func
    const entries = new Function('file', 'folder', `return ${src}`)(file, folder);
    const ev = new Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(ev, 'dataTransfer', {
      value: { types: ['Files'], files: [], items: entries.map((e) => ({ kind: 'file', webkitGetAsEntry: () => e })) },
    });
    document.getElementById('drop').dispatchEvent(ev);
    return ev.defaultPrevented;
  }, make);
}

test('dropped folders are walked in batches, with paths from the dropped entry down', async () => {
  const p = await openPage({ browser, accepted: true });
  const { page } = p;
  try {
    const cancelled = await syntheticDrop(
      page,
      `[folder('Trip', [
         file('a.jpg'), file('b.JPG'), file('notes.txt'),
         folder('sub', [file('c.mp4'), file('d.heic'), file('e.mov')]),
         file('lost.jpg', { broken: true }),
         folder('bad', [file('x.jpg'), file('y.jpg'), file('z.jpg')], { broken: true }),
       ])]`,
    );
    assert.equal(cancelled, true, 'the browser never opens a dropped file');
    await page.locator('#srcBox').waitFor({ state: 'visible' });
    let s = await state(page);
    // A failing folder read skips that folder whole; an unreadable file is skipped alone.
    assert.deepEqual(
      s.FILES.map((f) => [f.path, f.name, f.kind]),
      [
        ['Trip/a.jpg', 'a.jpg', 'photo'],
        ['Trip/b.JPG', 'b.JPG', 'photo'],
        ['Trip/sub/c.mp4', 'c.mp4', 'video'],
        ['Trip/sub/d.heic', 'd.heic', 'photo'],
        ['Trip/sub/e.mov', 'e.mov', 'video'],
      ],
    );
    // Trip: 6 children in batches of 2, then an empty batch; sub: 3 and an empty batch; bad: one
    // batch, then the failure.
    assert.equal(await page.evaluate(() => window.reads), 4 + 3 + 2);
    assert.deepEqual(await sourceRows(page), ['📁 Trip 6 קבצים ✕']);
    assert.equal(await page.isVisible('#busy'), false);

    // Several dropped entries make one source named by their number; a dropped file is its own path.
    await syntheticDrop(page, `[folder('Card', [file('IMG_9.jpg')]), file('loose.png'), file('memo.txt')]`);
    await page.waitForFunction(() => window.Organizer.state().SRCS.length === 2);
    s = await state(page);
    assert.deepEqual(s.FILES.slice(5).map((f) => f.path), ['Card/IMG_9.jpg', 'loose.png']);
    assert.deepEqual(await sourceRows(page), ['📁 Trip 6 קבצים ✕', '📁 3 פריטים 3 קבצים ✕']);

    // A drop that yields nothing readable says so.
    await syntheticDrop(page, `[folder('Empty', [])]`);
    assert.deepEqual(await toastText(page), { text: 'לא נמצאו תמונות או סרטונים בתיקייה הזו.', bad: true });
  } finally {
    await p.close();
  }
});

// A real drop of files and folders from the system, through the browser's input layer.
async function realDrop(page, files, at = '#drop') {
  const cdp = await page.context().newCDPSession(page);
  const box = await page.locator(at).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const data = { items: [], files, dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await cdp.send('Input.dispatchDragEvent', { type, x, y, data });
  }
  await cdp.detach();
}

test('a real folder drop lists its files; while the results show, a drop does nothing', async () => {
  const p = await openPage({ browser, accepted: true });
  const { page, k } = p;
  try {
    const trip = path.join(lib, 'Trip');
    const single = path.join(lib, 'Screenshots', 'Screenshot_2022-11-30-18-45-10.png');
    await realDrop(page, [trip, single]);
    await page.waitForFunction(() => window.Organizer.state().SRCS.length === 1);
    const want = mediaOf(trip)
      .concat(['Screenshot_2022-11-30-18-45-10.png'])
      .sort();
    const s = await state(page);
    assert.deepEqual(s.FILES.map((f) => f.path).sort(), want);
    // The text file beside the photos counts as chosen.
    assert.deepEqual(await sourceRows(page), [`📁 2 פריטים ${want.length + 1} קבצים ✕`]);
    // Real entries carry the real file times.
    const mtimes = await page.evaluate(() => window.Organizer.state().FILES.map((f) => f.file.lastModified));
    assert.ok(mtimes.includes(1600000000000));

    // One dropped folder is named after itself.
    await realDrop(page, [path.join(lib, 'טיול בצפון')]);
    await page.waitForFunction(() => window.Organizer.state().SRCS.length === 2);
    assert.equal((await sourceRows(page))[1], '📁 טיול בצפון קובץ אחד ✕');

    // Scan to the results, then drop there: nothing is added and the window stays on the page.
    await page.click('#scan');
    await page.waitForFunction(() => !document.getElementById('s3').hidden);
    const before = (await state(page)).FILES.length;
    await realDrop(page, [single], 'main');
    await page.waitForTimeout(300);
    assert.equal((await state(page)).FILES.length, before);
    assert.equal(page.url(), k.url);
    assert.equal(p.context.pages().length, 1);
    assert.equal(await page.evaluate(() => document.getElementById('drop').classList.contains('over')), false);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
