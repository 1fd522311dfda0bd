// The results, the options, the duplicates and the copy run in a real browser, with the copies
// checked on disk: every file at the path its date and the options give, with the source's bytes
// and time; a second run the same day; failures; stop; the duplicate list for a spreadsheet; the
// options across a restart of the program.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage, shot, axeSerious, state, useBrowser, atOnce, recordReads, holdUploads } = require('./browser.js');

// A fixed zone, so that the dates taken from file times and movie headers are known here.
const ZONE = 'Asia/Jerusalem';
// Each file in a request of its own, for the tests that watch or hold each file's upload.
const EACH_ALONE = { BATCH_MAX: 0 };

let browser;
let lib;
useBrowser((started) => ({ browser, lib } = started));

// The run folder of a run today, in the browser's zone: תמונות מסודרות D-M-YYYY.
function runFolder() {
  const [y, m, d] = new Intl.DateTimeFormat('en-CA', { timeZone: ZONE }).format(new Date()).split('-');
  return `תמונות מסודרות ${Number(d)}-${Number(m)}-${y}`;
}

// Every file below dir: relative path to {size, mtimeMs, ino}.
function tree(dir) {
  const out = {};
  if (!fs.existsSync(dir)) return out;
  (function walk(d) {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else {
        const st = fs.statSync(p);
        out[path.relative(dir, p)] = { size: st.size, mtimeMs: st.mtimeMs, ino: st.ino };
      }
    }
  })(dir);
  return out;
}

const size = (f) => fs.statSync(path.join(lib, f)).size;

// Checks that the run folder holds exactly the copies of want (copy path to source path), each
// with its source's bytes and modification time. A source without a file time ('Trip/old.gif')
// keeps the time of writing.
function assertCopies(run, want, since) {
  const got = tree(run);
  assert.deepEqual(Object.keys(got).sort(), Object.keys(want).sort(), 'the files in the run folder');
  for (const [copy, src] of Object.entries(want)) {
    const from = path.join(lib, src);
    assert.ok(fs.readFileSync(path.join(run, copy)).equals(fs.readFileSync(from)), `${copy} holds ${src}`);
    const srcTime = fs.statSync(from).mtimeMs;
    if (srcTime > 0) assert.equal(got[copy].mtimeMs, srcTime, `${copy} has the time of ${src}`);
    else assert.ok(got[copy].mtimeMs >= since - 2000, `${copy} keeps the time of writing`);
  }
}

async function scanned(page, dir = lib) {
  await page.setInputFiles('#dirIn', dir);
  await page.click('#scan');
  await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 30000 });
}

async function setOptions(page, o) {
  await page.click(`.seg label:has(input[value="${o.mode}"])`);
  await page.setChecked('#oDups', o.dups);
  await page.setChecked('#oVid', o.videos);
  await page.setChecked('#oRen', o.rename);
}

async function copied(page) {
  await page.click('#go');
  await page.waitForFunction(() => !document.getElementById('s4').hidden, null, { timeout: 60000 });
  return page.evaluate(() => ({
    sign: document.getElementById('dSign').textContent,
    dT: document.getElementById('dT').textContent,
    dTxt: document.getElementById('dTxt').textContent,
    log2: document.getElementById('log2').textContent,
    log: document.getElementById('log').textContent,
  }));
}

// Counts the uploads in flight from here on: window.uploads.most is the most at once, .sent the
// number sent. With outOfOrder, of every four uploads the last is sent first and the first last,
// so that their answers come back out of plan order.
async function watchUploads(page, { outOfOrder = false } = {}) {
  await holdUploads(page);
  await page.evaluate((late) => {
    // Each watch of the uploads takes the place of the one before.
    const u = (window.uploads = { now: 0, most: 0, sent: 0 });
    window.putGate = () => {
      const wait = late ? (3 - (u.sent % 4)) * 80 : 0;
      u.now++;
      u.sent++;
      u.most = Math.max(u.most, u.now);
      return new Promise((r) => setTimeout(r, wait));
    };
    window.putDone = () => u.now--;
  }, outOfOrder);
}

// The files of a run with one copy of each duplicate, in plan order.
async function planOf(page) {
  return page.evaluate(() => {
    const s = window.Organizer.state();
    const later = new Set(s.DUPS.flatMap((g) => g.slice(1)));
    return s.ITEMS.filter((it) => !later.has(it)).map((it) => ({ name: it.name, path: it.path, size: it.size }));
  });
}

// From here on, the program receives each upload only after it has answered every upload before
// it in the plan: what a run that sends one file at a time makes of the same plan.
async function oneAtATime(page) {
  await holdUploads(page);
  await page.evaluate(() => {
    const s = window.Organizer.state();
    const later = new Set(s.DUPS.flatMap((g) => g.slice(1)));
    const order = new Map(s.ITEMS.filter((it) => !later.has(it)).map((it, i) => [it.file, i]));
    const answered = [];
    for (let i = 0; i < order.size; i++) answered.push(Promise.withResolvers());
    window.putGate = (url, file) => {
      const i = order.get(file);
      return i > 0 ? answered[i - 1].promise : undefined;
    };
    window.putDone = (url, file) => answered[order.get(file)].resolve();
  });
}

// What the program asked the desktop to open (once something was asked).
async function opened(page, k) {
  const asked = () => k.scratch.launched().filter((l) => l.prog === 'xdg-open');
  for (let i = 0; i < 100 && !asked().length; i++) await page.waitForTimeout(50);
  return asked().map((l) => l.args);
}

// The page's own errors; a refused upload is logged by the browser itself and is no fault.
const pageErrors = (p) => p.errors.filter((e) => !/^Failed to load resource: the server responded with a status of 400/.test(e));

async function again(page) {
  await page.click('#back');
  await page.locator('#s1').waitFor({ state: 'visible' });
}

const doneText = (n, run, extra = '') => `${n === 1 ? 'קובץ אחד הועתק' : `הועתקו ${n} קבצים`} לתיקייה "מסמכים\\Kavelin\\${run}"${extra}. התמונות המקוריות לא השתנו.`;

// The default layout (year, then month; one copy of each duplicate) over the library.
const BY_MONTH = {
  '2021/06 - יוני/IMG_0001.jpg': 'Trip/IMG_0001.jpg',
  '2019/05 - מאי/IMG_0002.jpg': 'Trip/IMG_0002.jpg',
  '2020/09 - ספטמבר/beach.jpg': 'Trip/beach.jpg',
  '2022/11 - נובמבר/Screenshot_2022-11-30-18-45-10.png': 'Screenshots/Screenshot_2022-11-30-18-45-10.png',
  '2022/08 - אוגוסט/חוף ים 2022-08-15.jpg': 'טיול בצפון/חוף ים 2022-08-15.jpg',
  '2017/07 - יולי/scan.bmp': 'Trip/scan.bmp',
  '2017/07 - יולי/scan2.bmp': 'Trip/scan2.bmp',
  'בלי תאריך/old.gif': 'Trip/old.gif',
  '2020/07 - יולי/clip.mp4': 'Backup/clip.mp4',
  '2018/03 - מרץ/long.mov': 'Trip/sub/long.mov',
};

test('the results show what the library holds; the copy lands by date, and a second run the same day writes nothing', async () => {
  const p = await openPage({ browser, figures: EACH_ALONE, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await scanned(page);
    const sz = (n) => page.evaluate((b) => Core.size(b), n);

    // Four cards: 11 photos, 3 videos, 4 extra copies (two of IMG_0001, one of the clip, one of
    // the WhatsApp picture) and the bytes they take, the total size.
    const waste = 2 * size('Trip/IMG_0001.jpg') + size('Trip/sub/clip.mp4') + size('Trip/beach.jpg');
    const all = (await state(page)).ITEMS.reduce((n, it) => n + it.size, 0);
    const cards = await page.$$eval('#cards .kc', (cs) =>
      cs.map((c) => [...c.children].map((x) => x.textContent)),
    );
    assert.deepEqual(cards, [
      ['🖼️ תמונות', '11'],
      ['🎬 סרטונים', '3'],
      ['👯 עותקים כפולים', '4', `${await sz(waste)} מיותרים`],
      ['💾 גודל', await sz(all)],
    ]);
    assert.match(await page.$eval('#cards .kc:nth-child(3) .n', (n) => getComputedStyle(n).color), /rgb\(240, 192, 79\)/);

    // The year chart: a column a year, rising, the undated last; bars scaled to the largest.
    const years = await page.$$eval('#years > div', (cols) =>
      cols.map((c) => [c.querySelector('.y').textContent, c.querySelector('.c').textContent, c.querySelector('.b').style.height, c.title]),
    );
    assert.deepEqual(years, [
      ['2017', '2', '67%', '2'],
      ['2018', '1', '33%', '1'],
      ['2019', '1', '33%', '1'],
      ['2020', '3', '100%', '3'],
      ['2021', '3', '100%', '3'],
      ['2022', '2', '67%', '2'],
      ['2023', '1', '33%', '1'],
      ['בלי', '1', '33%', '1'],
    ]);
    assert.equal(await page.textContent('#srcInfo'), 'תאריך מהמצלמה: 7 · מהשם: 3 · לפי תאריך הקובץ: 3 · בלי תאריך: 1');

    // The duplicates, most wasteful first; the kept copy first and green; a thumbnail drawn from
    // the file for a photo, the icon for a video.
    assert.equal(await page.isVisible('#dupBox'), true);
    assert.equal(await page.textContent('#dupInfo'), '3 קבצים שיש להם כמה עותקים');
    const top = 'תמונות משפחה/';
    const groups = [
      { name: 'IMG_0001.jpg', paths: ['Trip/IMG_0001.jpg', 'Backup/2021/IMG_0001.jpg', 'Trip/IMG_0001 (2).jpg'], th: 'img' },
      { name: 'clip.mp4', paths: ['Backup/clip.mp4', 'Trip/sub/clip.mp4'], th: '🎬' },
      { name: 'beach.jpg', paths: ['Trip/beach.jpg', 'WhatsApp Images/IMG-20230514-WA0001.jpg'], th: 'img' },
    ].sort((a, b) => size(b.paths[0]) * (b.paths.length - 1) - size(a.paths[0]) * (a.paths.length - 1));
    const rows = await page.$$eval('#dups .dg', (ds) =>
      ds.map((d) => ({
        th: d.querySelector('.th img') ? 'img' : d.querySelector('.th').textContent,
        src: d.querySelector('.th img') ? d.querySelector('.th img').src : '',
        name: d.querySelector('b').textContent,
        note: d.querySelector('.nm .mini').textContent,
        paths: [...d.querySelectorAll('.ps > div')].map((x) => x.textContent),
        green: [...d.querySelectorAll('.ps > div')].map((x) => getComputedStyle(x).color === 'rgb(126, 226, 168)'),
      })),
    );
    const want = [];
    for (const g of groups) {
      want.push({ th: g.th, name: g.name, note: `${await sz(size(g.paths[0]))} · ${g.paths.length} עותקים`, paths: g.paths.map((x) => top + x) });
    }
    assert.deepEqual(
      rows.map(({ src, green, ...r }) => r),
      want,
    );
    for (const r of rows) assert.deepEqual(r.green, r.paths.map((_, i) => i === 0));
    const thumbs = rows.filter((r) => r.src).map((r) => r.src);
    assert.ok(thumbs.length === 2 && thumbs.every((u) => u.startsWith('blob:')), 'thumbnails come straight from the files');
    // The browser drew them.
    await page.waitForFunction(() => [...document.querySelectorAll('#dups img')].every((i) => i.complete && i.naturalWidth > 0));

    // The options as stored, the summary and the example of the first dated file.
    assert.equal(await page.isChecked('input[name="mode"][value="ym"]'), true);
    assert.equal(await page.isChecked('#oDups'), true);
    assert.equal(await page.isChecked('#oVid'), false);
    assert.equal(await page.isChecked('#oRen'), false);
    const keptBytes = Object.values(BY_MONTH).reduce((n, f) => n + size(f), 0);
    assert.equal(await page.textContent('#goInfo'), `10 קבצים · ${await sz(keptBytes)} יועתקו`);
    const first = (await state(page)).ITEMS.find((it) => it.when).path.slice(top.length);
    const example = Object.entries(BY_MONTH).find(([, src]) => src === first)[0];
    assert.equal(await page.textContent('#exPath'), `לדוגמה: ${example.split('/').join(' ← ')}`);
    await page.setChecked('#oDups', false);
    assert.equal(await page.textContent('#goInfo'), `14 קבצים · ${await sz(all)} יועתקו`);
    await page.setChecked('#oDups', true);

    await page.waitForTimeout(100);
    await shot(page, 's3', { fullPage: true });
    assert.deepEqual(await axeSerious(page), []);

    // The copy run, several uploads at a time: the copies are those of a run one at a time.
    const run = runFolder();
    const out = path.join(k.scratch.output, run);
    const since = Date.now();
    await watchUploads(page);
    let done = await copied(page);
    assert.deepEqual(done, { sign: '✅', dT: '✓ הסידור הסתיים', dTxt: doneText(10, run, ' · כפולות דולגו'), log2: '', log: '' });
    assertCopies(out, BY_MONTH, since);
    // What was chosen and not copied: the text file, and the extra copies of each group.
    assert.equal(await page.textContent('#leftTxt'), '5 מהקבצים שנבחרו לא הועתקו הפעם: קובץ אחד אינו תמונה או סרטון (.txt) · 4 עותקים כפולים.');
    assert.deepEqual(await page.evaluate(() => window.uploads), { now: 0, most: await atOnce(page, 'UPLOADS_AT_ONCE'), sent: 10 });
    // The thumbnails are no longer shown, and their addresses are given back.
    const logged = p.errors.length;
    const revoked = await page.evaluate((us) => Promise.all(us.map((u) => fetch(u).then(() => false, () => true))), thumbs);
    assert.deepEqual(revoked, [true, true]);
    // The browser logs each of those two refused reads.
    assert.deepEqual(p.errors.splice(logged).map((e) => /ERR_FILE_NOT_FOUND/.test(e)), [true, true]);
    await shot(page, 's4');
    assert.deepEqual(await axeSerious(page), []);

    await page.click('#openRun');
    assert.deepEqual(await opened(page, k), [[out]]);

    // Back: nothing chosen, the settings kept.
    await again(page);
    const cleared = await state(page);
    assert.deepEqual(
      [cleared.FILES, cleared.SRCS, cleared.ITEMS, cleared.DUPS, cleared.seen],
      [[], [], [], [], []],
    );
    assert.equal(await page.isVisible('#srcBox'), false);

    // The same run again the same day: every file is already there, nothing is written.
    const before = tree(out);
    await scanned(page);
    done = await copied(page);
    assert.equal(done.dTxt, doneText(0, run, ' · 10 כבר היו שם · כפולות דולגו'));
    assert.deepEqual(tree(out), before);
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
  }
});

test('the options come back after a restart; each layout, with videos apart, renaming and every copy', async () => {
  let p = await openPage({ browser, figures: EACH_ALONE, accepted: true, timezoneId: ZONE });
  try {
    await scanned(p.page);
    await setOptions(p.page, { mode: 'y', dups: false, videos: true, rename: true });
    const data = path.join(p.k.scratch.config, 'data.json');
    const stored = '{"settings":{"mode":"y","videos":true,"dups":false,"rename":true}}';
    for (let i = 0; i < 100 && !(fs.existsSync(data) && fs.readFileSync(data, 'utf8') === stored); i++) await p.page.waitForTimeout(50);
    assert.equal(fs.readFileSync(data, 'utf8'), stored);
    await p.close({ keep: true });
    p = await openPage({ browser, figures: EACH_ALONE, accepted: true, timezoneId: ZONE, kavelin: { scratch: p.k.scratch } });
    const { page, k } = p;
    await scanned(page);
    assert.deepEqual(
      await page.evaluate(() => [
        document.querySelector('input[name="mode"]:checked').value,
        document.getElementById('oDups').checked,
        document.getElementById('oVid').checked,
        document.getElementById('oRen').checked,
      ]),
      ['y', false, true, true],
    );

    const run = runFolder();
    const out = path.join(k.scratch.output, run);
    // Year folders, videos apart, names after the moment of the shot, every file: the two copies
    // that share a name and a size with another meet it at the same place and count as there.
    let since = Date.now();
    await watchUploads(page);
    let done = await copied(page);
    assert.deepEqual(done, { sign: '✅', dT: '✓ הסידור הסתיים', dTxt: doneText(12, run, ' · 2 כבר היו שם'), log2: '', log: '' });
    assert.equal(await page.evaluate(() => window.uploads.most), await atOnce(page, 'UPLOADS_AT_ONCE'));
    assertCopies(
      out,
      {
        '2021/20210601_100000 IMG_0001.jpg': 'Trip/IMG_0001.jpg',
        '2021/20210601_100000 IMG_0001 (2).jpg': 'Trip/IMG_0001 (2).jpg',
        '2019/20190505_080000 IMG_0002.jpg': 'Trip/IMG_0002.jpg',
        '2023/20230514_120000 IMG-20230514-WA0001.jpg': 'WhatsApp Images/IMG-20230514-WA0001.jpg',
        '2020/20200913_152640 beach.jpg': 'Trip/beach.jpg',
        '2022/20221130_120000 Screenshot_2022-11-30-18-45-10.png': 'Screenshots/Screenshot_2022-11-30-18-45-10.png',
        '2022/20220815_120000 חוף ים 2022-08-15.jpg': 'טיול בצפון/חוף ים 2022-08-15.jpg',
        '2017/20170714_054000 scan.bmp': 'Trip/scan.bmp',
        '2017/20170714_054000 scan2.bmp': 'Trip/scan2.bmp',
        'בלי תאריך/old.gif': 'Trip/old.gif',
        '2020/סרטונים/20200704_150000 clip.mp4': 'Trip/sub/clip.mp4',
        '2018/סרטונים/20180310_113000 long.mov': 'Trip/sub/long.mov',
      },
      since,
    );

    // Year, month and day; videos apart; one copy of each duplicate.
    await again(page);
    fs.rmSync(out, { recursive: true });
    await scanned(page);
    await setOptions(page, { mode: 'ymd', dups: true, videos: true, rename: false });
    since = Date.now();
    done = await copied(page);
    assert.equal(done.dTxt, doneText(10, run, ' · כפולות דולגו'));
    assertCopies(
      out,
      {
        '2021/06 - יוני/1.6.2021/IMG_0001.jpg': 'Trip/IMG_0001.jpg',
        '2019/05 - מאי/5.5.2019/IMG_0002.jpg': 'Trip/IMG_0002.jpg',
        '2020/09 - ספטמבר/13.9.2020/beach.jpg': 'Trip/beach.jpg',
        '2022/11 - נובמבר/30.11.2022/Screenshot_2022-11-30-18-45-10.png': 'Screenshots/Screenshot_2022-11-30-18-45-10.png',
        '2022/08 - אוגוסט/15.8.2022/חוף ים 2022-08-15.jpg': 'טיול בצפון/חוף ים 2022-08-15.jpg',
        '2017/07 - יולי/14.7.2017/scan.bmp': 'Trip/scan.bmp',
        '2017/07 - יולי/14.7.2017/scan2.bmp': 'Trip/scan2.bmp',
        'בלי תאריך/old.gif': 'Trip/old.gif',
        '2020/07 - יולי/4.7.2020/סרטונים/clip.mp4': 'Backup/clip.mp4',
        '2018/03 - מרץ/10.3.2018/סרטונים/long.mov': 'Trip/sub/long.mov',
      },
      since,
    );
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
  }
});

test('a file that cannot be copied is listed with its path and the message; the run goes on', async () => {
  const p = await openPage({ browser, figures: EACH_ALONE, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await scanned(page);
    await setOptions(page, { mode: 'y', dups: false, videos: false, rename: false });
    // Plain files where three year folders must be made.
    const run = runFolder();
    const out = path.join(k.scratch.output, run);
    fs.mkdirSync(out, { recursive: true });
    for (const y of ['2020', '2021', '2022']) fs.writeFileSync(path.join(out, y), 'in the way\n');
    const year = {
      'Trip/IMG_0001.jpg': '2021',
      'Trip/IMG_0001 (2).jpg': '2021',
      'Backup/2021/IMG_0001.jpg': '2021',
      'Trip/beach.jpg': '2020',
      'Trip/sub/clip.mp4': '2020',
      'Backup/clip.mp4': '2020',
      'Screenshots/Screenshot_2022-11-30-18-45-10.png': '2022',
      'טיול בצפון/חוף ים 2022-08-15.jpg': '2022',
    };
    const order = (await state(page)).ITEMS.map((it) => it.path);
    const failed = order.filter((f) => year[f.slice('תמונות משפחה/'.length)]).map((f) => `${f}: לא הצלחנו ליצור את התיקייה`);
    assert.equal(failed.length, 8);

    // The answers come back out of order; the lists keep the order of the plan.
    await watchUploads(page, { outOfOrder: true });
    const done = await copied(page);
    assert.equal(done.sign, '⚠️');
    assert.equal(done.dT, '⚠ הסידור הסתיים, אבל חלק מהקבצים לא הועתקו');
    assert.equal(done.dTxt, doneText(6, run));
    assert.equal(done.log, failed.slice(-6).join('\n'), 'the last six during the run');
    assert.equal(done.log2, `לא הועתקו 8:\n${failed.join('\n')}`);
    assert.deepEqual(Object.keys(tree(out)).sort(), [
      '2017/scan.bmp',
      '2017/scan2.bmp',
      '2018/long.mov',
      '2019/IMG_0002.jpg',
      '2020',
      '2021',
      '2022',
      '2023/IMG-20230514-WA0001.jpg',
      'בלי תאריך/old.gif',
    ]);
    await page.waitForTimeout(60);
    await shot(page, 's4-failures');
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
  }
});

test('stop with uploads in flight: those land whole and are counted, nothing else is written', async () => {
  const p = await openPage({ browser, figures: EACH_ALONE, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await scanned(page);
    // Every upload is held until the test lets it go.
    await holdUploads(page);
    await page.evaluate(() => {
      window.held = [];
      window.putDone = null;
      window.putGate = (url, file) => new Promise((go) => window.held.push({ name: file.name, go }));
      window.release = (name) => {
        const at = window.held.findIndex((h) => h.name === name);
        window.held.splice(at, 1)[0].go();
      };
    });
    const plan = await planOf(page);
    const U = await atOnce(page, 'UPLOADS_AT_ONCE');
    assert.ok(U > 1 && U < plan.length);
    const total = plan.reduce((n, it) => n + it.size, 0);
    const held = () => page.evaluate(() => window.held.map((h) => h.name));
    await page.click('#go');
    await page.locator('#s2').waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#pT'), '📥 מעתיקים לתיקייה מסודרת...');
    // U in flight; the text names the latest started, the bar shows no bytes done yet.
    await page.waitForFunction((u) => window.held.length === u, U);
    assert.deepEqual(await held(), plan.slice(0, U).map((it) => it.name));
    assert.equal(await page.textContent('#pTxt'), `${U} מתוך 10 · ${plan[U - 1].name}`);
    assert.equal(await page.evaluate(() => document.getElementById('pBar').style.width), '0%');
    // The second ends first: its bytes count, and the next file takes its place.
    await page.evaluate((n) => window.release(n), plan[1].name);
    await page.waitForFunction((u) => window.held.length === u && document.getElementById('pTxt').textContent.startsWith(`${u + 1} מתוך 10 · `), U);
    assert.equal(await page.textContent('#pTxt'), `${U + 1} מתוך 10 · ${plan[U].name}`);
    assert.equal(await page.evaluate(() => document.getElementById('pBar').style.width), `${Math.round((plan[1].size * 100) / total)}%`);
    // Stop: nothing more starts, and the run ends once those in flight have landed.
    await page.click('#stop');
    await page.waitForTimeout(200);
    assert.equal(await page.isVisible('#s2'), true, 'the run waits for the uploads in flight');
    for (const it of [plan[U], plan[0], ...plan.slice(2, U).reverse()]) await page.evaluate((n) => window.release(n), it.name);
    await page.locator('#s4').waitFor({ state: 'visible' });
    assert.deepEqual(await held(), [], 'no file started after the stop');
    const run = runFolder();
    assert.equal(await page.textContent('#dSign'), '⏹️');
    assert.equal(await page.textContent('#dT'), '⏹ נעצר באמצע');
    assert.equal(await page.textContent('#dTxt'), doneText(U + 1, run, ' · כפולות דולגו'));
    assert.equal(await page.isVisible('#dWhy'), false);
    assert.equal(
      await page.textContent('#leftTxt'),
      `${14 - U} מהקבצים שנבחרו לא הועתקו הפעם: ${9 - U} לא הגיע תורם · קובץ אחד אינו תמונה או סרטון (.txt) · 4 עותקים כפולים.`,
    );
    await page.waitForTimeout(60);
    await shot(page, 's4-stopped');
    assert.deepEqual(await axeSerious(page), []);
    // Exactly those, each whole; no part file.
    const want = Object.fromEntries(
      Object.entries(BY_MONTH).filter(([, src]) => plan.slice(0, U + 1).some((it) => it.path === `תמונות משפחה/${src}`)),
    );
    assert.equal(Object.keys(want).length, U + 1);
    assertCopies(path.join(k.scratch.output, run), want, 0);
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
  }
});

test('two albums with a scan of one name and size, and a card whose names repeat: the copies of a run one at a time, and a second run adds nothing', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-albums-'));
  const top = path.join(dir, 'גיבוי');
  const when = new Date(Date.UTC(2010, 5, 15, 9, 0, 0));
  // One month, every file its own bytes (told apart by the first byte): names that repeat across
  // folders, in another letter case, with a number of their own, and some that do not repeat.
  const sources = {
    'אלבום א/scan001.bmp': Buffer.alloc(5000, 1),
    'אלבום ב/scan001.bmp': Buffer.alloc(5000, 2),
    'DCIM/100CANON/IMG_0001.JPG': Buffer.alloc(3000, 3),
    'DCIM/101CANON/IMG_0001.JPG': Buffer.alloc(3000, 4),
    'DCIM/102CANON/IMG_0001.JPG': Buffer.alloc(3100, 5),
    'DCIM/102CANON/IMG_0001 (2).JPG': Buffer.alloc(3000, 6),
    'DCIM/103CANON/img_0001.jpg': Buffer.alloc(3000, 7),
  };
  for (let i = 2; i < 10; i++) sources[`DCIM/100CANON/IMG_000${i}.JPG`] = Buffer.alloc(2000 + i, 10 + i);
  for (const [name, bytes] of Object.entries(sources)) {
    const file = path.join(top, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
    fs.utimesSync(file, when, when);
  }
  const n = Object.keys(sources).length;
  // Each copy's name with the first byte of what it holds.
  const held = (d) => Object.fromEntries(fs.readdirSync(d).map((f) => [f, fs.readFileSync(path.join(d, f))[0]]));
  const p = await openPage({ browser, figures: EACH_ALONE, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    const run = runFolder();
    const month = path.join(k.scratch.output, run, '2010', '06 - יוני');
    await scanned(page, top);
    await oneAtATime(page);
    let done = await copied(page);
    assert.equal(done.log2, '');
    assert.equal(done.dTxt, doneText(n, run));
    const single = held(month);
    assert.deepEqual(Object.values(single).sort((a, b) => a - b), Object.values(sources).map((b) => b[0]), 'every photo has a copy of its own');
    assert.ok(['scan001.bmp', 'scan001 (2).bmp', 'IMG_0001.jpg', 'IMG_0001 (2).jpg', 'img_0001.jpg'].every((f) => f in single));

    // The same plan with uploads in flight, answered out of order: every numbered name falls to
    // the same file.
    fs.rmSync(path.join(k.scratch.output, run), { recursive: true });
    await again(page);
    await scanned(page, top);
    await watchUploads(page, { outOfOrder: true });
    done = await copied(page);
    assert.equal(done.dTxt, doneText(n, run));
    assert.deepEqual(held(month), single);
    assert.equal(await page.evaluate(() => window.uploads.most), await atOnce(page, 'UPLOADS_AT_ONCE'));

    await again(page);
    const before = tree(month);
    await scanned(page, top);
    done = await copied(page);
    assert.equal(done.dTxt, doneText(0, run, ` · ${n} כבר היו שם`));
    assert.deepEqual(tree(month), before, 'the second run writes no file');
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('large videos: equal edges with different middles are both copied with one copy on; identical ones are one group', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-big-'));
  const top = path.join(dir, 'סרטים');
  fs.mkdirSync(top);
  const when = new Date(Date.UTC(2019, 2, 3, 9, 0, 0));
  const MiB = 1048576;
  const SIZE = 70 * MiB;
  // Four megabytes at each end filled with edge, everything between with middle.
  const video = (edge, middle) => {
    const b = Buffer.alloc(SIZE, middle);
    b.fill(edge, 0, 4 * MiB);
    b.fill(edge, SIZE - 4 * MiB);
    return b;
  };
  const sources = {
    'edit.mp4': video(1, 2),
    'other edit.mp4': video(1, 3),
    'trip.mp4': video(4, 5),
    'trip again.mp4': video(4, 5),
    'alone.mp4': video(6, 5),
  };
  for (const [name, bytes] of Object.entries(sources)) {
    fs.writeFileSync(path.join(top, name), bytes);
    fs.utimesSync(path.join(top, name), when, when);
  }
  const p = await openPage({ browser, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    const reads = await recordReads(page);
    await scanned(page, top);
    const s = await state(page);
    assert.deepEqual(s.DUPS.map((g) => g.map((it) => it.path)), [['סרטים/trip.mp4', 'סרטים/trip again.mp4']]);
    assert.equal(await page.textContent('#dupInfo'), 'סרטון אחד שיש לו כמה עותקים');
    // The edges of every one were read; only the four whose edges met another's were read whole,
    // piece after piece.
    const { cuts } = await reads();
    const edges = [
      [0, 4 * MiB],
      [SIZE - 4 * MiB, SIZE],
    ];
    const pieces = [];
    for (let at = 0; at < SIZE; at += 16 * MiB) pieces.push([at, Math.min(at + 16 * MiB, SIZE)]);
    const dating = [
      [0, MiB],
      [SIZE - 2 * MiB, SIZE],
    ];
    for (const name of Object.keys(sources)) {
      const want = [...dating, ...edges, ...(name === 'alone.mp4' ? [] : pieces)];
      assert.deepEqual(cuts.filter((c) => c[0] === name).map(([, from, to]) => [from, to ?? SIZE]), want, name);
    }

    const run = runFolder();
    const done = await copied(page);
    assert.equal(done.dTxt, doneText(4, run, ' · כפולות דולגו'));
    const month = path.join(k.scratch.output, run, '2019', '03 - מרץ');
    assert.deepEqual(fs.readdirSync(month).sort(), ['alone.mp4', 'edit.mp4', 'other edit.mp4', 'trip.mp4']);
    for (const name of fs.readdirSync(month)) assert.ok(fs.readFileSync(path.join(month, name)).equals(sources[name]), name);
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('beyond 300 groups: 300 drawn, a line for the rest; the spreadsheet list holds every member', async () => {
  // 350 pairs of identical files, each pair its own size; one of each pair named with a comma and
  // double quotes.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-pairs-'));
  const pairs = path.join(dir, 'זוגות');
  fs.mkdirSync(pairs);
  const when = new Date(Date.UTC(2010, 5, 15, 9, 0, 0));
  for (let i = 0; i < 350; i++) {
    const body = Buffer.alloc(1000 + i, i % 251);
    for (const name of [`g${i}.jpg`, `תמונה ${i}, "עותק".jpg`]) {
      fs.writeFileSync(path.join(pairs, name), body);
      fs.utimesSync(path.join(pairs, name), when, when);
    }
  }
  const p = await openPage({ browser, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await scanned(page, pairs);
    assert.equal(await page.textContent('#dupInfo'), '350 תמונות שיש להן כמה עותקים');
    assert.equal(await page.locator('#dups .dg').count(), 300);
    assert.equal(await page.textContent('#dups > p'), 'ועוד 50 ברשימה לאקסל.');
    // Every drawn group's thumbnail gets its address, those far down the list in later turns (none
    // of these files is a picture: a thumbnail the browser has tried gives way to the icon).
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('#dups .th')].every((t) => t.textContent === '🖼️' || t.querySelector('img').src.startsWith('blob:')),
      null,
      { timeout: 20000 },
    );

    // Read once the program has answered: the file may stand under its name before it is filled.
    const csv = path.join(k.scratch.output, 'תמונות כפולות.csv');
    const [saved] = await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname === '/api/csv', { timeout: 30000 }),
      page.click('#dupCsv'),
    ]);
    assert.deepEqual(await saved.json(), { path: csv });
    const bytes = fs.readFileSync(csv);
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    // The largest pair wastes the most and comes first.
    const rows = ['קבוצה,שם,גודל,מיקום,יועתק'];
    for (let g = 1; g <= 350; g++) {
      const i = 350 - g;
      const sz = await page.evaluate((n) => Core.size(n), 1000 + i);
      rows.push(`${g},g${i}.jpg,${sz},זוגות/g${i}.jpg,כן`);
      rows.push(`${g},"תמונה ${i}, ""עותק"".jpg",${sz},"זוגות/תמונה ${i}, ""עותק"".jpg",לא (כפול)`);
    }
    assert.equal(bytes.subarray(3).toString('utf8'), rows.join('\r\n'));
    assert.deepEqual(await opened(page, k), [[csv]]);

    // Every copy fails (a plain file stands where the year folder must be made): the run shows
    // the last six while it runs, and the done screen the first forty of the 350.
    const out = path.join(k.scratch.output, runFolder());
    fs.mkdirSync(out, { recursive: true });
    fs.writeFileSync(path.join(out, '2010'), '');
    const order = (await state(page)).ITEMS.map((it) => it.path).filter((f) => f.includes('/g'));
    const failed = order.map((f) => `${f}: לא הצלחנו ליצור את התיקייה`);
    const done = await copied(page);
    assert.equal(done.log, failed.slice(-6).join('\n'));
    assert.equal(done.log2, `לא הועתקו 350:\n${failed.slice(0, 40).join('\n')}`);
    assert.equal(done.dTxt, doneText(0, runFolder(), ' · כפולות דולגו'));
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
