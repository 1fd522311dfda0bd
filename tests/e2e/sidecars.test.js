// What stands beside the photos, in a real browser with the copies checked on disk: a camera card's
// sidecars travel with their photo under the name its copy got, the systems' own files and empty
// files stay behind, and every screen counts the same files; a cloud export's records date their
// photos and travel with them; the files dated by their file time are counted apart and listed.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ROOT } = require('../http/harness.js');
const { openPage, shot, axeSerious, state, sourceRows, useBrowser } = require('./browser.js');

const ZONE = 'Asia/Jerusalem';
// The time make-card.sh gives every file: the day the card was read, or the export made.
const FILE_TIME = 1705312800000;
const BOM = Buffer.from([0xef, 0xbb, 0xbf]);

let browser;
let lib;
useBrowser((started) => ({ browser, lib } = started));

// The card, the backup and the export of tests/fixtures/make-card.sh, made once for this file.
let made;
function fixtures() {
  if (made) return made;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-card-'));
  execFileSync('bash', [path.join(ROOT, 'tests', 'fixtures', 'make-card.sh'), dir]);
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  made = {
    card: path.join(dir, 'EOS_DIGITAL'),
    backup: path.join(dir, 'Backup', 'Copy'),
    takeout: path.join(dir, 'Takeout'),
    photos: path.join(dir, 'Takeout', 'Google Photos', 'Photos from 2017'),
  };
  return made;
}

function runFolder() {
  const [y, m, d] = new Intl.DateTimeFormat('en-CA', { timeZone: ZONE }).format(new Date()).split('-');
  return `תמונות מסודרות ${Number(d)}-${Number(m)}-${y}`;
}

const doneText = (n, extra = '') => `הועתקו ${n} קבצים לתיקייה "מסמכים\\Kavelin\\${runFolder()}"${extra}. התמונות המקוריות לא השתנו.`;

// Every file below dir: relative path to {sha, mtime}.
function tree(dir) {
  const out = {};
  if (!fs.existsSync(dir)) return out;
  (function walk(d) {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out[path.relative(dir, p)] = { sha: sha(fs.readFileSync(p)), mtime: Math.round(fs.statSync(p).mtimeMs) };
    }
  })(dir);
  return out;
}

const sha = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const shaOf = (file) => sha(fs.readFileSync(file));

async function scanned(page, ...dirs) {
  for (const dir of dirs) await page.setInputFiles('#dirIn', dir);
  await page.click('#scan');
  await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 30000 });
}

async function copied(page) {
  await page.click('#go');
  await page.waitForFunction(() => !document.getElementById('s4').hidden, null, { timeout: 60000 });
  return page.evaluate(() => ({
    head: document.getElementById('dT').textContent,
    txt: document.getElementById('dTxt').textContent,
    left: document.getElementById('left').hidden ? null : document.getElementById('leftTxt').textContent,
    log2: document.getElementById('log2').textContent,
  }));
}

// The results screen's counts as the person reads them.
async function results(page) {
  return page.evaluate(() => {
    const cards = [...document.querySelectorAll('#cards .kc')].map((c) => c.querySelector('.n').textContent);
    const also = document.getElementById('alsoInfo');
    return {
      photos: Number(cards[0]),
      videos: Number(cards[1]),
      extra: Number(cards[2]),
      also: also.hidden ? null : also.textContent,
      srcInfo: document.getElementById('srcInfo').textContent,
      goInfo: document.getElementById('goInfo').textContent,
    };
  });
}

// The numbers a line of counts holds, each before its label.
// The count of each part of a line of counts, after its heading: its number, or one where the
// part says it in words.
const counts = (text) =>
  text
    .slice(text.indexOf(': ') + 2)
    .split(' · ')
    .map((part) => {
      const m = part.match(/(\d[\d,]*) /);
      return m ? Number(m[1].replace(/,/g, '')) : part.includes('אחד') ? 1 : 0;
    });
const sum = (list) => list.reduce((n, x) => n + x, 0);

// The list of what was left behind, once the program has written it; rows of cells.
async function savedRows(page, file) {
  for (let i = 0; i < 100 && !fs.existsSync(file); i++) await page.waitForTimeout(50);
  const bytes = fs.readFileSync(file);
  assert.deepEqual([...bytes.subarray(0, 3)], [...BOM], 'the byte-order mark');
  return bytes
    .subarray(3)
    .toString('utf8')
    .split('\r\n')
    .map((line) => line.split(','));
}

const pageErrors = (p) => p.errors.filter((e) => !/^Failed to load resource: net::ERR_FILE_NOT_FOUND/.test(e));

test('a camera card: every photo lands with its sidecars under matching names; system and empty files stay behind; the counts add up on every screen; a second run adds nothing', async () => {
  const { card, backup } = fixtures();
  const c100 = path.join(card, 'DCIM', '100CANON');
  const c101 = path.join(card, 'DCIM', '101CANON');
  const p = await openPage({ browser, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    // Chosen: every file but the systems' own, 15 on the card and 2 in the backup.
    const system = ['._IMG_0001.JPG', 'Thumbs.db', '.DS_Store'].map((n) => path.join(c100, n));
    system.push(path.join(card, '.Trashes', '501', 'IMG_0100.JPG'), path.join(card, 'System Volume Information', 'IndexerVolumeGuid'));
    const listed = (dir) => Object.keys(tree(dir)).map((f) => path.join(dir, f));
    const chosen = [...listed(card), ...listed(backup)].filter((f) => !system.includes(f));
    assert.equal(chosen.length, 17);
    await page.setInputFiles('#dirIn', card);
    await page.setInputFiles('#dirIn', backup);
    const bytes = sum(chosen.map((f) => fs.statSync(f).size));
    assert.equal(await page.textContent('#srcN'), `17 קבצים · ${await page.evaluate((n) => Core.size(n), bytes)}`);
    assert.deepEqual(await sourceRows(page), ['📁 EOS_DIGITAL 15 קבצים ✕', '📁 Copy 2 קבצים ✕']);
    const s1 = await state(page);
    assert.deepEqual(
      s1.SYSTEM.map((f) => f.path).sort(),
      ['EOS_DIGITAL/.Trashes/501/IMG_0100.JPG', 'EOS_DIGITAL/DCIM/100CANON/.DS_Store', 'EOS_DIGITAL/DCIM/100CANON/._IMG_0001.JPG', 'EOS_DIGITAL/DCIM/100CANON/Thumbs.db', 'EOS_DIGITAL/System Volume Information/IndexerVolumeGuid'],
    );

    await page.click('#scan');
    await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 30000 });
    // Each sidecar with its photo; the raw file takes the ones it shares with its JPEG.
    const sides = Object.fromEntries((await state(page)).SIDES.map((sc) => [sc.path, sc.photo]));
    const d100 = 'EOS_DIGITAL/DCIM/100CANON/';
    const d101 = 'EOS_DIGITAL/DCIM/101CANON/';
    assert.deepEqual(sides, {
      [`${d100}IMG_0001.xmp`]: `${d100}IMG_0001.CR3`,
      [`${d100}IMG_0001.CR3.xmp`]: `${d100}IMG_0001.CR3`,
      [`${d100}IMG_0002.AAE`]: `${d100}IMG_0002.HEIC`,
      [`${d100}MVI_0003.THM`]: `${d100}MVI_0003.MOV`,
      [`${d101}IMG_0001.xmp`]: `${d101}IMG_0001.CR3`,
      [`${d101}IMG_0001.CR3.xmp`]: `${d101}IMG_0001.CR3`,
      'Copy/IMG_0001.xmp': 'Copy/IMG_0001.JPG',
    });
    // The results: 6 photos and a video, one extra copy (the backup's), and beside them the
    // sidecars, the orphan, the empty file and the text file: the 17 chosen.
    const r = await results(page);
    assert.deepEqual([r.photos, r.videos, r.extra], [6, 1, 1]);
    assert.equal(r.also, 'ועוד: 7 קבצים נלווים לתמונות · קובץ נלווה אחד בלי תמונה · קובץ ריק אחד · קובץ אחד שאינו תמונה או סרטון.');
    assert.equal(r.photos + r.videos + sum(counts(r.also)), 17);
    assert.equal(r.srcInfo, 'תאריך מהמצלמה: 7 · מהשם: 0 · לפי תאריך הקובץ: 0');
    // Sent: the photos and the video but the extra copy, each with its sidecars.
    const sent = (await state(page)).ITEMS.filter((it) => it.path !== 'Copy/IMG_0001.JPG').map((it) => it.path);
    const sentBytes = sum([...sent, ...Object.keys(sides).filter((s) => sides[s] !== 'Copy/IMG_0001.JPG')].map((f) => fs.statSync(path.join(path.dirname(card), f.startsWith('Copy/') ? `Backup/${f}` : f)).size));
    assert.equal(r.goInfo, `12 קבצים · ${await page.evaluate((n) => Core.size(n), sentBytes)} יועתקו`);
    await page.waitForTimeout(60);
    await shot(page, 's3-card', { fullPage: true });
    assert.deepEqual(await axeSerious(page), []);

    const run = path.join(k.scratch.output, runFolder());
    let done = await copied(page);
    assert.equal(done.head, '✓ הסידור הסתיים');
    assert.equal(done.txt, doneText(12, ' · כפולות דולגו'));
    assert.equal(done.left, '5 מהקבצים שנבחרו לא הועתקו הפעם: קובץ נלווה אחד לתמונה שלא הועתקה · קובץ אחד אינו תמונה או סרטון (.txt) · קובץ נלווה אחד בלי תמונה · קובץ ריק אחד · עותק כפול אחד.');
    assert.equal(12 + sum(counts(done.left)), 17, 'copied and each reason: the files chosen');
    await page.waitForTimeout(60);
    await shot(page, 's4-card');
    assert.deepEqual(await axeSerious(page), []);

    // On disk: each raw photo beside its two sidecars under the name its copy got, whichever of
    // the two same-named shots came first; the JPEGs, the HEIC with its edits, the video with its
    // thumbnail; all byte for byte, with the card's time.
    const june = path.join('2021', '06 - יוני');
    const copies = tree(run);
    assert.deepEqual(Object.keys(copies).sort(), [
      ...['IMG_0001 (2).CR3.xmp', 'IMG_0001 (2).cr3', 'IMG_0001 (2).jpg', 'IMG_0001 (2).xmp', 'IMG_0001.CR3.xmp', 'IMG_0001.cr3', 'IMG_0001.jpg', 'IMG_0001.xmp'].map((n) => path.join(june, n)),
      path.join('2021', '07 - יולי', 'IMG_0002.aae'),
      path.join('2021', '07 - יולי', 'IMG_0002.heic'),
      path.join('2021', '08 - אוגוסט', 'MVI_0003.mov'),
      path.join('2021', '08 - אוגוסט', 'MVI_0003.thm'),
    ].sort());
    for (const c of Object.values(copies)) assert.equal(c.mtime, FILE_TIME);
    const at = (n) => copies[path.join(june, n)].sha;
    for (const stem of ['IMG_0001', 'IMG_0001 (2)']) {
      const from = [c100, c101].find((d) => shaOf(path.join(d, 'IMG_0001.CR3')) === at(`${stem}.cr3`));
      assert.ok(from, `${stem}.cr3 is one of the raw files`);
      assert.equal(at(`${stem}.xmp`), shaOf(path.join(from, 'IMG_0001.xmp')), `${stem}.xmp is its own raw file's`);
      assert.equal(at(`${stem}.CR3.xmp`), shaOf(path.join(from, 'IMG_0001.CR3.xmp')), `${stem}.CR3.xmp is its own raw file's`);
    }
    assert.deepEqual([at('IMG_0001.jpg'), at('IMG_0001 (2).jpg')].sort(), [shaOf(path.join(c100, 'IMG_0001.JPG')), shaOf(path.join(c101, 'IMG_0001.JPG'))].sort());
    assert.equal(copies[path.join('2021', '07 - יולי', 'IMG_0002.aae')].sha, shaOf(path.join(c100, 'IMG_0002.AAE')));
    assert.equal(copies[path.join('2021', '08 - אוגוסט', 'MVI_0003.thm')].sha, shaOf(path.join(c100, 'MVI_0003.THM')));

    // The list of what was not copied names every file left behind, the systems' own last.
    await page.click('#leftCsv');
    const rows = await savedRows(page, path.join(run, 'מה לא הועתק.csv'));
    assert.deepEqual(
      rows.slice(1).map((row) => [row[2], row[3], row[4]]),
      [
        ['Copy/IMG_0001.xmp', 'קובץ נלווה לתמונה שלא הועתקה', 'Copy/IMG_0001.JPG'],
        ['EOS_DIGITAL/MISC/readme.txt', 'לא תמונה ולא סרטון', '.txt'],
        [`${d100}IMG_0009.xmp`, 'קובץ נלווה בלי תמונה', ''],
        [`${d100}IMG_0010.JPG`, 'קובץ ריק', ''],
        ['Copy/IMG_0001.JPG', 'עותק כפול', `${d100}IMG_0001.JPG`],
        ...s1.SYSTEM.map((f) => [f.path, 'קובץ מערכת', '']),
      ],
    );

    // The same card again the same day: everything sent is already there, nothing is written.
    const before = tree(run);
    await page.click('#back');
    await scanned(page, card, backup);
    done = await copied(page);
    assert.equal(done.txt, doneText(0, ' · 12 כבר היו שם · כפולות דולגו'));
    assert.equal(done.left, '17 מהקבצים שנבחרו לא הועתקו הפעם: קובץ נלווה אחד לתמונה שלא הועתקה · קובץ אחד אינו תמונה או סרטון (.txt) · קובץ נלווה אחד בלי תמונה · קובץ ריק אחד · עותק כפול אחד · 12 כבר היו שם.');
    assert.deepEqual(tree(run), before);
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
  }
});

// An export record as the cloud service writes one: the upload's time in creationTime, the moment
// of the shot in photoTakenTime, both as seconds in text.
function record(title, taken) {
  const seconds = (iso) => String(Date.parse(iso) / 1000);
  return `${JSON.stringify(
    {
      title,
      description: '',
      imageViews: '4',
      creationTime: { timestamp: seconds('2023-12-30T08:00:00Z'), formatted: '30 Dec 2023, 08:00:00 UTC' },
      photoTakenTime: { timestamp: seconds(taken), formatted: taken },
      geoData: { latitude: 0.0, longitude: 0.0, altitude: 0.0, latitudeSpan: 0.0, longitudeSpan: 0.0 },
      url: 'https://photos.example/photo/AF1Qip',
      googlePhotosOrigin: { mobileUpload: { deviceType: 'ANDROID_PHONE' } },
    },
    null,
    2,
  )}\n`;
}

test('a cloud export: each photo lands in the month of the moment its record keeps, with the record beside it; none is dated by its file time', async () => {
  const { takeout, photos } = fixtures();
  const long = 'Family_dinner_at_grandmas_house_with_all_the_cousins.jpg';
  // record name, photo, the moment of the shot, the month folder in Israel's time.
  const records = [
    ['IMG_0001.jpg.json', 'IMG_0001.jpg', '2017-03-05T10:00:00Z', '03 - מרץ', 'IMG_0001.jpg.json'],
    // Late on the 31st of May in UTC is the 1st of June in Israel.
    ['IMG_0002.jpg.supplemental-metadata.json', 'IMG_0002.jpg', '2017-05-31T22:30:00Z', '06 - יוני', 'IMG_0002.jpg.supplemental-metadata.json'],
    ['IMG_0003.jpg.supplemental-metad.json', 'IMG_0003.jpg', '2017-08-20T08:00:00Z', '08 - אוגוסט', 'IMG_0003.jpg.supplemental-metad.json'],
    ['IMG.jpg.json', 'IMG.jpg', '2017-10-01T09:00:00Z', '10 - אוקטובר', 'IMG.jpg.json'],
    ['IMG.jpg(1).json', 'IMG(1).jpg', '2017-11-11T11:00:00Z', '11 - נובמבר', 'IMG(1).jpg.json'],
    [`${long.slice(0, 46)}.json`, long, '2017-12-24T18:00:00Z', '12 - דצמבר', `${long}.json`],
    ['VID_0004.mp4.json', 'VID_0004.mp4', '2017-02-14T12:00:00Z', '02 - פברואר', 'VID_0004.mp4.json'],
    // A camera stamp and a date in the name come before the record's moment.
    ['IMG_0005.jpg.json', 'IMG_0005.jpg', '2017-04-04T12:00:00Z', '01 - ינואר', 'IMG_0005.jpg.json'],
    ['PXL_20170704_093000123.jpg.supplemental-metadata.json', 'PXL_20170704_093000123.jpg', '2017-09-09T12:00:00Z', '07 - יולי', 'PXL_20170704_093000123.jpg.supplemental-metadata.json'],
  ];
  for (const [name, title, taken] of records) fs.writeFileSync(path.join(photos, name), record(title, taken));
  fs.writeFileSync(path.join(photos, 'metadata.json'), `${JSON.stringify({ title: 'Photos from 2017', date: { timestamp: '1483228800' } })}\n`);
  for (const f of fs.readdirSync(photos)) fs.utimesSync(path.join(photos, f), FILE_TIME / 1000, FILE_TIME / 1000);

  const p = await openPage({ browser, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await scanned(page, takeout);
    // The photos, their records and the album's own record.
    assert.deepEqual((await state(page)).SRCS, [{ name: 'Takeout', n: 19, gone: false }]);
    const r = await results(page);
    assert.deepEqual([r.photos, r.videos], [8, 1]);
    assert.equal(r.also, 'ועוד: 9 קבצים נלווים לתמונות · קובץ אחד שאינו תמונה או סרטון.');
    assert.equal(r.srcInfo, 'תאריך מהמצלמה: 1 · מהשם: 1 · מקובץ הייצוא: 7 · לפי תאריך הקובץ: 0');
    assert.equal(await page.isVisible('#guessBtn'), false, 'nothing to list');
    await page.waitForTimeout(60);
    await shot(page, 's3-export', { fullPage: true });

    const done = await copied(page);
    assert.equal(done.txt, doneText(18));
    assert.equal(done.left, 'אחד מהקבצים שנבחרו לא הועתק הפעם: קובץ אחד אינו תמונה או סרטון (.json).');
    const run = path.join(k.scratch.output, runFolder());
    const want = {};
    for (const [name, photo, , month, copy] of records) {
      want[path.join('2017', month, photo)] = shaOf(path.join(photos, photo));
      want[path.join('2017', month, copy)] = shaOf(path.join(photos, name));
    }
    const copies = tree(run);
    assert.deepEqual(
      Object.fromEntries(Object.entries(copies).map(([f, c]) => [f, c.sha])),
      want,
    );
    for (const c of Object.values(copies)) assert.equal(c.mtime, FILE_TIME);
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
  }
});

test('the files dated by their file time are counted apart; the count opens their list, which is saved for a spreadsheet', async () => {
  const p = await openPage({ browser, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await scanned(page, lib);
    assert.equal(await page.textContent('#srcInfo'), 'תאריך מהמצלמה: 7 · מהשם: 3 · לפי תאריך הקובץ: 3 · בלי תאריך: 1');
    assert.equal(await page.isVisible('#guessBox'), false);
    await page.click('#guessBtn');
    assert.equal(await page.isVisible('#guessBox'), true);
    assert.equal(await page.getAttribute('#guessBtn', 'aria-expanded'), 'true');
    const top = path.basename(lib);
    // Each with its folder and the date it got: the file time, in Israel's time.
    const rows = await page.$$eval('#guessList tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.deepEqual(rows.sort(), [
      ['beach.jpg', `${top}/Trip`, '13.9.2020 15:26'],
      ['scan.bmp', `${top}/Trip`, '14.7.2017 05:40'],
      ['scan2.bmp', `${top}/Trip`, '14.7.2017 05:40'],
    ]);
    await page.waitForTimeout(60);
    await shot(page, 's3-guessed', { fullPage: true });
    assert.deepEqual(await axeSerious(page), []);

    await page.click('#guessCsv');
    const saved = await savedRows(page, path.join(k.scratch.output, 'לפי תאריך הקובץ.csv'));
    assert.deepEqual(saved[0], ['שם', 'תיקייה', 'התאריך שנקבע']);
    assert.deepEqual(saved.slice(1).sort(), [
      ['beach.jpg', `${top}/Trip`, '2020-09-13 15:26:40'],
      ['scan.bmp', `${top}/Trip`, '2017-07-14 05:40:00'],
      ['scan2.bmp', `${top}/Trip`, '2017-07-14 05:40:00'],
    ]);
    await page.click('#guessBtn');
    assert.equal(await page.isVisible('#guessBox'), false);
    assert.equal(await page.getAttribute('#guessBtn', 'aria-expanded'), 'false');
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
  }
});
