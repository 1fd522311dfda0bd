// A copy run that does not finish, and one that finds its copies from another day, in a real
// browser with the copies checked on disk: going on after a stop, after a full disk and after the
// program was killed and started again, each ending with every file there once; the question
// before a run that needs more room than the disk has; a card organized on another day; and the
// progress bar during a large upload.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage, shot, axeSerious, holdUploads, toastText, useBrowser } = require('./browser.js');
const { startKavelin } = require('../http/harness.js');

const ZONE = 'Asia/Jerusalem';
const WHEN = new Date(Date.UTC(2010, 5, 15, 9, 0, 0));
const MONTH = path.join('2010', '06 - יוני');
const EARLIER = 'תמונות מסודרות 1-3-2025';
const REOPEN = 'קודם צריך לפתוח את התוכנה שוב. כשהיא פתוחה, לוחצים כאן שוב על ▶ להמשיך.';
// One upload at a time, each file in a request of its own: the tests watch each file's request.
const ONE_AT_A_TIME = { UPLOADS_AT_ONCE: 1, BATCH_MAX: 0 };

let browser;
useBrowser((started) => ({ browser } = started));

function runFolder() {
  const [y, m, d] = new Intl.DateTimeFormat('en-CA', { timeZone: ZONE }).format(new Date()).split('-');
  return `תמונות מסודרות ${Number(d)}-${Number(m)}-${y}`;
}

const doneText = (n, extra = '') => `הועתקו ${n} קבצים לתיקייה "מסמכים\\Kavelin\\${runFolder()}"${extra}. התמונות המקוריות לא השתנו.`;

// A card of photos (name to bytes) in a scratch folder, every file with the same fixed time.
function makeCard(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-card-'));
  const top = path.join(dir, 'כרטיס');
  for (const [rel, bytes] of Object.entries(files)) {
    const file = path.join(top, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
    fs.utimesSync(file, WHEN, WHEN);
  }
  return { top, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

function photos(n, size) {
  const files = {};
  for (let i = 0; i < n; i++) files[`IMG_${String(101 + i).padStart(4, '0')}.jpg`] = Buffer.alloc(size + i, i + 1);
  return files;
}

// Every file below dir, relative to it.
function filesBelow(dir) {
  const out = [];
  if (!fs.existsSync(dir)) return out;
  (function walk(d) {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out.push(path.relative(dir, p));
    }
  })(dir);
  return out.sort();
}

// Each photo of the card once in the month folder of the run, whole, and nothing else.
function assertEachOnce(run, files) {
  assert.deepEqual(filesBelow(run), Object.keys(files).map((n) => path.join(MONTH, n)).sort());
  for (const [n, bytes] of Object.entries(files)) assert.ok(fs.readFileSync(path.join(run, MONTH, n)).equals(bytes), n);
}

async function scanned(page, dir) {
  await page.setInputFiles('#dirIn', dir);
  await page.click('#scan');
  await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 60000 });
}

// Uploads wait for the test: window.next() sends the first one waiting, window.all() every one
// from then on; window.held() is the number waiting.
async function gateUploads(page) {
  await holdUploads(page);
  await page.evaluate(() => {
    const waiting = [];
    let open = false;
    window.held = () => waiting.length;
    window.next = () => waiting.shift()();
    window.all = () => {
      open = true;
      while (waiting.length) waiting.shift()();
    };
    window.putGate = () => (open ? undefined : new Promise((r) => waiting.push(r)));
  });
}

const uploadHeld = (page) => page.waitForFunction(() => window.held() === 1, null, { timeout: 30000 });

// The done screen once it shows: its heading, its text, and whether it offers to go on.
async function doneScreen(page) {
  await page.waitForFunction(() => !document.getElementById('s4').hidden && document.getElementById('dT').textContent, null, { timeout: 60000 });
  return page.evaluate(() => ({
    head: document.getElementById('dT').textContent,
    txt: document.getElementById('dTxt').textContent,
    goOn: !document.getElementById('goOn').hidden,
  }));
}

// Goes on from the done screen; what it shows is then the new run's, once that has ended.
async function goOn(page) {
  await page.evaluate(() => {
    document.getElementById('dT').textContent = '';
  });
  await page.click('#goOn');
}

const pageErrors = (p) =>
  p.errors.filter((e) => !/^Failed to load resource: (the server responded with a status of 400|net::ERR_(CONNECTION_REFUSED|EMPTY_RESPONSE|CONNECTION_RESET))/.test(e));

test('after a stop, going on sends the same plan again: what landed is already there, the rest is copied', async () => {
  const files = photos(6, 3000);
  const card = makeCard(files);
  const p = await openPage({ browser, figures: ONE_AT_A_TIME, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await scanned(page, card.top);
    await gateUploads(page);
    await page.click('#go');
    // Room enough: no question, the run starts at once.
    await uploadHeld(page);
    assert.equal(await page.isVisible('#room'), false);
    await page.evaluate(() => window.next());
    await uploadHeld(page);
    await page.click('#stop');
    await page.evaluate(() => window.next());
    let done = await doneScreen(page);
    assert.deepEqual(done, { head: '⏹ נעצר באמצע', txt: doneText(2), goOn: true });
    await page.waitForTimeout(60);
    await shot(page, 's4-go-on');
    assert.deepEqual(await axeSerious(page), []);

    await page.evaluate(() => window.all());
    await goOn(page);
    done = await doneScreen(page);
    assert.deepEqual(done, { head: '✓ הסידור הסתיים', txt: doneText(4, ' · 2 כבר היו שם'), goOn: false });
    assertEachOnce(path.join(k.scratch.output, runFolder()), files);
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
    card.remove();
  }
});

test('before a run that needs more room than the disk has, the page asks once with both figures; after the full disk, going on finishes the job', { skip: process.getuid() !== 0 && 'needs root to mount a small tmpfs' }, async () => {
  const files = photos(12, 50 * 1024);
  const card = makeCard(files);
  const p = await openPage({ browser, figures: ONE_AT_A_TIME, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  fs.mkdirSync(k.scratch.docs, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=280k', 'tmpfs', k.scratch.docs]);
  try {
    await scanned(page, card.top);
    const need = Object.values(files).reduce((n, b) => n + b.length, 0);
    const asked = async () => {
      await page.locator('#room').waitFor({ state: 'visible' });
      fs.mkdirSync(k.scratch.output, { recursive: true });
      const st = fs.statfsSync(k.scratch.docs);
      const [needText, freeText] = await page.evaluate(([a, b]) => [Core.size(a), Core.size(b)], [need, st.bavail * st.bsize]);
      assert.equal(await page.textContent('#roomTxt'), `צריך ${needText}, יש ${freeText} פנויים.`);
    };

    // Not now: the results stay, nothing is written.
    await page.click('#go');
    await asked();
    await page.waitForTimeout(60);
    await shot(page, 's3-room');
    assert.deepEqual(await axeSerious(page), []);
    await page.click('#roomNo');
    await page.locator('#room').waitFor({ state: 'hidden' });
    assert.equal(await page.isVisible('#s3'), true);
    assert.deepEqual(filesBelow(k.scratch.output), []);

    // Asked again at the next start, and this time the person copies what fits.
    await page.click('#go');
    await asked();
    await page.click('#roomGo');
    let done = await doneScreen(page);
    assert.equal(done.head, '⚠ ההעתקה נעצרה: הדיסק מלא');
    assert.equal(done.goOn, true);
    const run = path.join(k.scratch.output, runFolder());
    const landed = filesBelow(run).length;
    assert.ok(landed >= 1 && landed < 12, `${landed} fit`);

    // Room made: going on asks nothing, since what is still to copy fits now.
    execFileSync('mount', ['-o', 'remount,size=4m', k.scratch.docs]);
    await goOn(page);
    done = await doneScreen(page);
    assert.deepEqual(done, { head: '✓ הסידור הסתיים', txt: doneText(12 - landed, ` · ${landed} כבר היו שם`), goOn: false });
    assertEachOnce(run, files);
    assert.deepEqual(pageErrors(p), []);
  } finally {
    execFileSync('umount', [k.scratch.docs]);
    await p.close();
    card.remove();
  }
});

test('free space the program cannot tell starts the run as before; a figure below the need asks', async () => {
  const files = photos(3, 3000);
  const card = makeCard(files);
  const p = await openPage({ browser, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await scanned(page, card.top);
    await page.route('**/api/space', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: '{"free":100}' }));
    await page.click('#go');
    await page.locator('#room').waitFor({ state: 'visible' });
    assert.match(await page.textContent('#roomTxt'), /, יש \u20661 KB\u2069 פנויים\.$/);
    await page.keyboard.press('Escape');
    await page.locator('#room').waitFor({ state: 'hidden' });
    assert.equal(await page.isVisible('#s3'), true, 'closing the question is a no');

    await page.unroute('**/api/space');
    await page.route('**/api/space', (r) => r.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"x"}' }));
    await page.click('#go');
    const done = await doneScreen(page);
    assert.equal(done.txt, doneText(3));
    assertEachOnce(path.join(k.scratch.output, runFolder()), files);
  } finally {
    await p.close();
    card.remove();
  }
});

test('after the program was killed, going on waits for it to be opened again and then finishes the job', async () => {
  const files = photos(6, 3000);
  const card = makeCard(files);
  const p = await openPage({ browser, figures: ONE_AT_A_TIME, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  // The page is served with its figure; later reads of it go to whichever program answers.
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  let again;
  try {
    // The page's quiet update check comes once, soon after it opens: before the program is
    // killed, so that it meets neither no program nor the next one with this page's old token.
    await page.waitForResponse((r) => r.url().endsWith('/api/news'), { timeout: 20000 });
    await scanned(page, card.top);
    await gateUploads(page);
    await page.click('#go');
    for (let i = 0; i < 2; i++) {
      await uploadHeld(page);
      await page.evaluate(() => window.next());
    }
    await uploadHeld(page);
    k.proc.kill('SIGKILL');
    await k.exited;
    await page.evaluate(() => window.next());
    let done = await doneScreen(page);
    assert.deepEqual(done, { head: '⚠ ההעתקה נעצרה: התוכנה נסגרה', txt: doneText(2), goOn: true });

    // Still closed: the page says what to do, and stays on the done screen.
    await page.click('#goOn');
    assert.deepEqual(await toastText(page), { text: REOPEN, bad: true });
    assert.equal(await page.isVisible('#s4'), true);

    // Opened again on its address, with a token of its own.
    again = await startKavelin({ scratch: k.scratch, env: { KAVELIN_TEST_PORT: String(k.port) } });
    assert.equal(again.port, k.port);
    assert.notEqual(again.token, k.token);
    await page.evaluate(() => window.all());
    await goOn(page);
    done = await doneScreen(page);
    assert.deepEqual(done, { head: '✓ הסידור הסתיים', txt: doneText(4, ' · 2 כבר היו שם'), goOn: false });
    assertEachOnce(path.join(k.scratch.output, runFolder()), files);
    // The list of what was left behind is saved by the program that answers now.
    await page.click('#leftCsv');
    const list = path.join(k.scratch.output, runFolder(), 'מה לא הועתק.csv');
    for (let i = 0; i < 100 && !fs.existsSync(list); i++) await page.waitForTimeout(50);
    assert.ok(fs.existsSync(list));
    assert.deepEqual(pageErrors(p), []);
  } finally {
    if (again) await again.stop();
    await p.close();
    card.remove();
  }
});

test('a card organized on another day: nothing is copied again, and the done screen says where the copies are', async () => {
  const files = photos(4, 3000);
  const card = makeCard(files);
  const p = await openPage({ browser, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await scanned(page, card.top);
    await page.click('#go');
    await doneScreen(page);
    const earlier = path.join(k.scratch.output, EARLIER);
    fs.renameSync(path.join(k.scratch.output, runFolder()), earlier);

    await page.click('#back');
    await scanned(page, card.top);
    await page.click('#go');
    const done = await doneScreen(page);
    assert.deepEqual(done, { head: '✓ הסידור הסתיים', txt: doneText(0, ' · 4 כבר היו שם (מסודרים מ-1-3-2025)'), goOn: false });
    assert.ok(!fs.existsSync(path.join(k.scratch.output, runFolder())), 'no folder for today');
    assertEachOnce(earlier, files);
    await page.waitForTimeout(60);
    await shot(page, 's4-other-day');

    // What was not copied names the copy of the other day.
    await page.click('#leftCsv');
    const list = path.join(k.scratch.output, runFolder(), 'מה לא הועתק.csv');
    for (let i = 0; i < 100 && !fs.existsSync(list); i++) await page.waitForTimeout(50);
    const rows = fs.readFileSync(list, 'utf8').split('\r\n').slice(1);
    assert.deepEqual(
      rows.map((r) => r.split(',').slice(-2)).sort(),
      Object.keys(files).map((n) => ['כבר היה שם', path.join(earlier, MONTH, n)]),
    );
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
    card.remove();
  }
});

test('the bar moves at least once a second during a 300 MB upload and never goes back; the text names the file on its way', async () => {
  const big = Buffer.alloc(300 * 1000 * 1000, 7);
  const files = { 'MVI_0001.mp4': big, ...photos(2, 3000) };
  const card = makeCard(files);
  const p = await openPage({ browser, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await scanned(page, card.top);
    // Slow enough to watch on loopback: some tens of MB a second.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 100e6 });
    await holdUploads(page);
    await page.evaluate(() => {
      window.flight = {};
      // The photos may go together in one request, whose body is not a file.
      const named = (body) => (body instanceof File ? body.name : 'photos');
      window.putGate = (url, body) => {
        window.flight[named(body)] = { from: performance.now() };
      };
      window.putDone = (url, body) => {
        window.flight[named(body)].to = performance.now();
      };
      window.samples = [];
      window.sampler = setInterval(() => {
        const bar = document.getElementById('pBar');
        window.samples.push({ at: performance.now(), width: parseFloat(bar.style.width), text: document.getElementById('pTxt').textContent });
      }, 250);
    });
    await page.click('#go');
    await doneScreen(page);
    const { samples, flight } = await page.evaluate(() => {
      clearInterval(window.sampler);
      return { samples: window.samples, flight: window.flight };
    });
    const video = flight['MVI_0001.mp4'];
    const during = samples.filter((s) => s.at > video.from && s.at < video.to && s.text);
    assert.ok(during.length >= 12, `${during.length} samples during the upload`);
    for (let i = 1; i < samples.length; i++) {
      assert.ok(!(samples[i].width < samples[i - 1].width), `never back: ${samples[i - 1].width}% then ${samples[i].width}%`);
    }
    // Every second of the upload (four samples apart) shows the bar further on.
    for (let i = 4; i < during.length; i++) {
      assert.ok(during[i].width > during[i - 4].width, `moved between ${during[i - 4].at.toFixed(0)} and ${during[i].at.toFixed(0)} ms: ${during[i].width}%`);
    }
    // The photos are done long before: the text names the video that is still on its way.
    const photosDone = Math.max(...Object.keys(flight).filter((n) => n !== 'MVI_0001.mp4').map((n) => flight[n].to));
    const late = during.filter((s) => s.at > photosDone);
    assert.ok(late.length >= 8);
    for (const s of late) assert.match(s.text, /^\d מתוך 3 · MVI_0001\.mp4$/);
    assert.ok(fs.readFileSync(path.join(k.scratch.output, runFolder(), MONTH, 'MVI_0001.mp4')).equals(big));
  } finally {
    await p.close();
    card.remove();
  }
});
