// The scan in a real browser over a library of real files: every file dated from its camera stamp,
// movie header, name or file time; fingerprints for exactly the files whose size repeats; the
// reads it makes; progress; and stop.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage, shot, listFiles, state, useBrowser, atOnce, recordReads } = require('./browser.js');
const { ROOT } = require('../http/harness.js');

const MEDIA = /\.(jpe?g|png|gif|bmp|mp4|mov)$/i;

let browser;
let lib;
useBrowser((started) => ({ browser, lib } = started));

// The local `when` text of a moment, in the time zone that the browser shares with this process.
function local(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

for (const readers of [true, false]) {
test(`the scan dates every file and fingerprints exactly the files whose size repeats (${readers ? 'in its readers' : 'where no worker can be made'})`, async () => {
  const p = await openPage({ browser, accepted: true });
  const { page } = p;
  try {
    if (!readers) {
      await page.addInitScript(() => {
        window.Worker = function () {
          throw new Error('no workers here');
        };
      });
      await page.reload();
      await page.waitForFunction(() => window.Organizer !== undefined);
    }
    // Record every read handed to a reader, and what is read of each file.
    await page.evaluate(() => {
      window.handed = 0;
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function (m, t) {
        window.handed++;
        return post.call(this, m, t);
      };
    });
    const reads = await recordReads(page);
    await page.setInputFiles('#dirIn', lib);
    await page.click('#scan');
    await page.waitForFunction(() => !document.getElementById('s3').hidden);
    assert.equal(await page.isVisible('#s1'), false);
    assert.equal(await page.isVisible('#s2'), false);

    const top = path.basename(lib);
    const camera = (when) => ({ when, src: 'camera' });
    const byName = (when) => ({ when, src: 'name' });
    const byFile = (ms) => ({ when: local(ms), src: 'file' });
    const want = {
      'Trip/IMG_0001.jpg': camera('2021-06-01 10:00:00'),
      'Trip/IMG_0001 (2).jpg': camera('2021-06-01 10:00:00'),
      'Backup/2021/IMG_0001.jpg': camera('2021-06-01 10:00:00'),
      'Trip/IMG_0002.jpg': camera('2019-05-05 08:00:00'),
      'WhatsApp Images/IMG-20230514-WA0001.jpg': byName('2023-05-14 12:00:00'),
      'Trip/beach.jpg': byFile(1600000000000),
      'Screenshots/Screenshot_2022-11-30-18-45-10.png': byName('2022-11-30 12:00:00'),
      'טיול בצפון/חוף ים 2022-08-15.jpg': byName('2022-08-15 12:00:00'),
      'Trip/scan.bmp': byFile(1500000000000),
      'Trip/scan2.bmp': byFile(1500000000000),
      // A file without any file time stays undated.
      'Trip/old.gif': { when: '', src: 'none' },
      'Trip/sub/clip.mp4': camera(local(Date.UTC(2020, 6, 4, 12, 0, 0))),
      'Backup/clip.mp4': camera(local(Date.UTC(2020, 6, 4, 12, 0, 0))),
      // Its movie header stands past the first MiB: only the tail dates it.
      'Trip/sub/long.mov': camera(local(Date.UTC(2018, 2, 10, 9, 30, 0))),
    };
    const s = await state(page);
    const got = Object.fromEntries(s.ITEMS.map((it) => [it.path.slice(top.length + 1), { when: it.when, src: it.src }]));
    assert.deepEqual(got, want);
    assert.deepEqual(
      s.ITEMS.map((it) => it.path),
      s.FILES.map((f) => f.path),
      'the items keep the order of the chosen files',
    );

    // Fingerprints: the first 16 bytes of SHA-256, for the files whose size occurs more than once.
    const base = path.dirname(lib);
    const media = listFiles(lib).filter((f) => MEDIA.test(f));
    const sizes = new Map();
    for (const f of media) {
      const n = fs.statSync(path.join(base, f)).size;
      sizes.set(n, (sizes.get(n) || 0) + 1);
    }
    const hashes = {};
    for (const f of media) {
      const body = fs.readFileSync(path.join(base, f));
      hashes[f] = sizes.get(body.length) > 1 ? crypto.createHash('sha256').update(body).digest('hex').slice(0, 32) : '';
    }
    assert.deepEqual(Object.fromEntries(s.ITEMS.map((it) => [it.path, it.hash])), hashes);
    assert.ok(Object.values(hashes).filter(Boolean).length >= 9, 'the library has repeated sizes to fingerprint');
    assert.notEqual(hashes[`${top}/Trip/scan.bmp`], hashes[`${top}/Trip/scan2.bmp`]);

    // Dating reads the head of a photo, and the head and tail of a video, never the whole file; a
    // file read whole for its date is not read again for its fingerprint.
    const { cuts, whole } = await reads();
    assert.deepEqual(whole.filter((name, i) => whole.indexOf(name) !== i), [], 'no file is read whole twice');
    assert.ok(whole.includes(`${top}/Trip/IMG_0001.jpg`) && hashes[`${top}/Trip/IMG_0001.jpg`], 'a small twin is read whole once, for both');
    const long = fs.statSync(path.join(lib, 'Trip/sub/long.mov')).size;
    assert.deepEqual(
      cuts.filter((c) => c[0] === 'long.mov'),
      [
        ['long.mov', 0, 1048576],
        ['long.mov', 1048576, long],
      ],
    );
    const handed = await page.evaluate(() => window.handed);
    assert.equal(handed > 0, readers, `${handed} reads handed to readers`);
    const jpg = fs.statSync(path.join(lib, 'Trip/IMG_0002.jpg')).size;
    assert.deepEqual(
      cuts.filter((c) => c[0] === 'IMG_0002.jpg'),
      [],
    );
    assert.ok(jpg < 262144 && whole.includes(`${top}/Trip/IMG_0002.jpg`), 'a small photo is read whole for its date');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
}

test('a HEIF photo is dated by a stamp at its end, and other videos by their own headers', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-media-'));
  const media = path.join(dir, 'media');
  const p = await openPage({ browser, accepted: true });
  const { page } = p;
  try {
    execFileSync('bash', [path.join(ROOT, 'tests', 'fixtures', 'make-media.sh'), media], { stdio: ['ignore', 'ignore', 'inherit'] });
    for (const f of fs.readdirSync(media)) fs.utimesSync(path.join(media, f), 1600000000, 1600000000);
    const reads = await recordReads(page);
    await page.setInputFiles('#dirIn', media);
    await page.click('#scan');
    await page.waitForFunction(() => !document.getElementById('s3').hidden);

    const camera = (when) => ({ when, src: 'camera' });
    const shot = local(Date.UTC(2019, 7, 17, 13, 45, 21));
    const want = {
      'heif-tail.heic': camera('2017-04-05 06:07:08'),
      'heif-tail.jpg': { when: local(1600000000000), src: 'file' },
      'heif-both.heic': camera('2022-09-10 11:12:13'),
      'clip.mts': camera('2019-08-17 13:45:21'),
      'clip.mkv': camera(shot),
      'clip.webm': camera(shot),
      'clip.wmv': camera(shot),
    };
    const s = await state(page);
    const got = Object.fromEntries(s.ITEMS.filter((it) => it.name in want).map((it) => [it.name, { when: it.when, src: it.src }]));
    assert.deepEqual(got, want);

    // The HEIF photo's head and the rest of it up to 256 KiB; the same bytes as a JPEG, the head alone.
    const size = fs.statSync(path.join(media, 'heif-tail.heic')).size;
    const { cuts } = await reads();
    assert.deepEqual(
      cuts.filter((c) => c[0] === 'heif-tail.heic'),
      [
        ['heif-tail.heic', 0, 262144],
        ['heif-tail.heic', 262144, size],
      ],
    );
    assert.deepEqual(
      cuts.filter((c) => c[0] === 'heif-tail.jpg'),
      [['heif-tail.jpg', 0, 262144]],
    );
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('progress shows while the scan runs, and stop returns to the sources as they were', async () => {
  // The fingerprints read apart from the dating, so that the search for duplicates shows.
  const p = await openPage({ browser, accepted: true, figures: { DATING_DIGEST_MAX: 0 } });
  const { page } = p;
  try {
    // Every read that the page hands to its readers waits until the test lets it go, so the scan
    // can be watched and stopped.
    await page.evaluate(() => {
      const post = Worker.prototype.postMessage;
      window.reads = [];
      // gate: 'all' reads, only those for a fingerprint ('digests'), or none.
      window.gate = 'all';
      Worker.prototype.postMessage = function (m, t) {
        if (!window.gate || (window.gate === 'digests' && !(m.digest && !m.bytes))) return post.call(this, m, t);
        window.reads.push(() => post.call(this, m, t));
      };
      window.letGo = () => window.reads.splice(0).forEach((go) => go());
    });
    const W = await atOnce(page, 'READS_AT_ONCE');
    await page.setInputFiles('#dirIn', lib);
    await page.setInputFiles('#dirIn', path.join(lib, '..', path.basename(lib), 'Trip', 'sub'));
    const before = await state(page);
    const rows = await page.$$eval('#srcs li', (l) => l.map((x) => x.innerText));
    const n = before.FILES.length;
    // A video longer than its head is read at both ends.
    const readsOf = (files) => files.reduce((k, f) => k + (f.kind === 'video' && f.size > 1048576 ? 2 : 1), 0);
    const pending = () => page.evaluate(() => window.reads.length);
    await page.click('#scan');
    await page.locator('#s2').waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#pT'), '🔎 בודקים את התמונות...');
    // W files are read at once; the text names the latest started.
    assert.ok(2 * W <= n, 'the library fills the window twice');
    await page.waitForFunction((k) => window.reads.length === k, readsOf(before.FILES.slice(0, W)));
    await page.waitForTimeout(100);
    assert.equal(await pending(), readsOf(before.FILES.slice(0, W)), 'no further file before one of them is done');
    assert.equal(await page.textContent('#pTxt'), `תאריכים: ${W} מתוך ${n} · ${before.FILES[W - 1].name}`);
    assert.equal(await page.evaluate(() => document.getElementById('pBar').style.width), `${Math.round(((W - 1) * 100) / (1.15 * n))}%`);
    // Those done, the next ones start.
    await page.evaluate(() => window.letGo());
    await page.waitForFunction((k) => window.reads.length === k, readsOf(before.FILES.slice(W, 2 * W)));
    assert.equal(await page.textContent('#pTxt'), `תאריכים: ${2 * W} מתוך ${n} · ${before.FILES[2 * W - 1].name}`);
    assert.equal(await page.evaluate(() => document.getElementById('pBar').style.width), `${Math.round(((2 * W - 1) * 100) / (1.15 * n))}%`);
    await page.waitForTimeout(60);
    await shot(page, 's2');

    // Stop takes effect once the files being read are done; no other file starts.
    await page.click('#stop');
    await page.waitForTimeout(200);
    assert.equal(await page.isVisible('#s2'), true);
    await page.evaluate(() => window.letGo());
    await page.locator('#s1').waitFor({ state: 'visible' });
    assert.equal(await pending(), 0);
    assert.equal(await page.isVisible('#s2'), false);
    const after = await state(page);
    assert.deepEqual(after.FILES, before.FILES);
    assert.deepEqual(after.SRCS, before.SRCS);
    assert.deepEqual(after.ITEMS, [], 'the partial results are dropped');
    assert.deepEqual(await page.$$eval('#srcs li', (l) => l.map((x) => x.innerText)), rows);

    // A new scan starts over and runs to the end, through the fingerprints, W files at once.
    await page.evaluate(() => {
      window.gate = 'digests';
    });
    await page.click('#scan');
    await page.waitForFunction(() => window.reads.length > 0);
    await page.waitForTimeout(100);
    const m = (await page.textContent('#pTxt')).match(/^מחפשים כפולות: (\d+) מתוך (\d+)$/);
    assert.ok(m, await page.textContent('#pTxt'));
    const [i, all] = [Number(m[1]), Number(m[2])];
    assert.deepEqual([i, await pending()], [Math.min(W, all), Math.min(W, all)]);
    assert.equal(
      await page.evaluate(() => document.getElementById('pBar').style.width),
      `${Math.round(((n + ((i - 1) * 0.15 * n) / all) * 100) / (1.15 * n))}%`,
    );
    await page.evaluate(() => {
      window.gate = null;
      window.letGo();
    });
    await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 20000 });
    const done = await state(page);
    assert.equal(done.ITEMS.length, n);
    assert.ok(done.ITEMS.every((it) => it.src !== ''));
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
