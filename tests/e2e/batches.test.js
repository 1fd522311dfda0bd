// Small files sent many to a request, in a real browser, against the same card sent each file in a
// request of its own: the same copies on disk (folders, names, bytes, file times), the same done
// screen (counts, the failures in plan order with their messages, what was left behind), also with
// failures in the middle of a batch and with a disk that fills up.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage, useBrowser } = require('./browser.js');

const ZONE = 'Asia/Jerusalem';
const JUNE = new Date(Date.UTC(2010, 5, 15, 9, 0, 0));
const JULY = new Date(Date.UTC(2010, 6, 15, 9, 0, 0));
const EACH_ALONE = { BATCH_MAX: 0 };

let browser;
useBrowser((started) => ({ browser } = started));

function runFolder() {
  const [y, m, d] = new Intl.DateTimeFormat('en-CA', { timeZone: ZONE }).format(new Date()).split('-');
  return `תמונות מסודרות ${Number(d)}-${Number(m)}-${y}`;
}

// A card in a scratch folder: relative path to [bytes, time].
function makeCard(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-card-'));
  const top = path.join(dir, 'כרטיס');
  for (const [rel, [bytes, when]] of Object.entries(files)) {
    const file = path.join(top, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
    fs.utimesSync(file, when, when);
  }
  return { top, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Every file below dir with a digest of its bytes and its modification time.
function disk(dir) {
  const out = {};
  (function walk(d) {
    if (!fs.existsSync(d)) return;
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out[path.relative(dir, p)] = `${crypto.createHash('sha1').update(fs.readFileSync(p)).digest('hex')} @${fs.statSync(p).mtimeMs}`;
    }
  })(dir);
  return out;
}

// Chooses and scans the card, lets `before` change the world, copies, and gives what the person
// and the disk then show, with the requests the page made and the bar's widths while it ran.
async function organize(figures, files, before = () => {}) {
  const card = makeCard(files);
  const p = await openPage({ browser, figures, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await before(k, card);
    await page.setInputFiles('#dirIn', card.top);
    await page.click('#scan');
    await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 60000 });
    await before.scanned?.(k, card);
    await page.evaluate(() => {
      window.posts = [];
      const open = XMLHttpRequest.prototype.open;
      XMLHttpRequest.prototype.open = function (method, url) {
        window.posts.push(String(url).split('?')[0]);
        return open.apply(this, arguments);
      };
      window.widths = [];
      const bar = document.getElementById('pBar');
      new MutationObserver(() => window.widths.push(parseFloat(bar.style.width))).observe(bar, { attributes: true });
    });
    await page.click('#go');
    if (before.room) {
      await page.locator('#room').waitFor({ state: 'visible' });
      await page.click('#roomGo');
    }
    await page.waitForFunction(() => !document.getElementById('s4').hidden && document.getElementById('dT').textContent, null, { timeout: 60000 });
    const shown = await page.evaluate(() => {
      const text = (id) => (document.getElementById(id).hidden ? null : document.getElementById(id).textContent);
      return { head: text('dT'), txt: text('dTxt'), left: text('leftTxt'), log2: text('log2'), goOn: text('goOn') !== null };
    });
    const { posts, widths } = await page.evaluate(() => ({ posts: window.posts, widths: window.widths }));
    return { shown, disk: disk(k.scratch.output), posts, widths };
  } finally {
    if (before.after) await before.after(k);
    await p.close();
    card.remove();
  }
}

const count = (list, what) => list.filter((x) => x === what).length;

test('a card sent many files to a request lands as it does one file to a request, failures in the middle included', async () => {
  const files = {};
  for (let i = 1; i <= 12; i++) files[`DCIM/A/IMG_${String(i).padStart(4, '0')}.jpg`] = [Buffer.alloc(3000 + 7 * i, i), JUNE];
  files['DCIM/A/IMG_0005.xmp'] = [Buffer.from('<x:xmpmeta/>\n'), JUNE];
  // The same names with other bytes: numbered copies, one with its sidecar under the new number.
  for (let i = 1; i <= 4; i++) files[`DCIM/B/IMG_${String(i).padStart(4, '0')}.jpg`] = [Buffer.alloc(4000 + i, 100 + i), JUNE];
  files['DCIM/B/IMG_0003.xmp'] = [Buffer.from('<x:xmpmeta b/>\n'), JUNE];
  files['DCIM/B/COPY_0002.jpg'] = files['DCIM/A/IMG_0002.jpg'];
  // July's folder cannot be made: these fail in the middle of the plan.
  for (let i = 100; i <= 103; i++) files[`DCIM/C/IMG_0${i}.jpg`] = [Buffer.alloc(3500 + i, i), JULY];
  // Larger than the batches below take: sent alone between them.
  files['DCIM/A/MVI_0200.mp4'] = [Buffer.alloc(60000, 9), JUNE];
  files['DCIM/A/IMG_0013.jpg'] = [Buffer.alloc(2500, 13), JUNE];

  const world = async (k) => {
    const run = path.join(k.scratch.output, runFolder(), '2010');
    fs.mkdirSync(run, { recursive: true });
    fs.writeFileSync(path.join(run, '07 - יולי'), 'in the way\n');
    fs.utimesSync(path.join(run, '07 - יולי'), JULY, JULY);
  };
  // A photo gone between the scan and the copy.
  world.scanned = (k, card) => fs.rmSync(path.join(card.top, 'DCIM', 'A', 'IMG_0007.jpg'));

  const alone = await organize(EACH_ALONE, files, world);
  const batched = await organize({ BATCH_MAX: 20000, BATCH_FILES: 5 }, files, world);

  assert.deepEqual(batched.shown, alone.shown);
  assert.deepEqual(batched.disk, alone.disk);
  // What the comparison rests on: the runs failed, numbered and sent what they were meant to.
  assert.match(alone.shown.log2, /^לא הועתקו 5:\n/);
  assert.match(alone.shown.log2, /IMG_0007\.jpg: הקובץ לא נמצא — אולי הוזז או נמחק/);
  assert.equal(count(alone.shown.log2.split('\n').map((l) => l.split(': ').pop()), 'לא הצלחנו ליצור את התיקייה'), 4);
  const june = path.join(runFolder(), '2010', '06 - יוני');
  for (const f of ['IMG_0003 (2).jpg', 'IMG_0003 (2).xmp', 'IMG_0005.xmp', 'MVI_0200.mp4', 'IMG_0013.jpg']) assert.ok(path.join(june, f) in alone.disk, f);
  assert.ok(alone.disk[path.join(june, 'IMG_0001.jpg')].endsWith(`@${JUNE.getTime()}`));
  assert.equal(count(alone.posts, '/api/puts'), 0);
  assert.ok(count(batched.posts, '/api/puts') >= 4, `${batched.posts.join(' ')}`);
  assert.ok(batched.posts.length < alone.posts.length / 2, `${batched.posts.length} requests for ${alone.posts.length}`);
  for (let i = 1; i < batched.widths.length; i++) assert.ok(!(batched.widths[i] < batched.widths[i - 1]), `the bar never goes back: ${batched.widths.join(' ')}`);
});

test('a disk that fills up stops a run of batches where a run one file to a request stops', { skip: process.getuid() !== 0 && 'needs root to mount a small tmpfs' }, async () => {
  const files = {};
  for (let i = 1; i <= 12; i++) files[`IMG_${String(i).padStart(4, '0')}.jpg`] = [Buffer.alloc(50 * 1024 + i, i), JUNE];
  const world = async (k) => {
    fs.mkdirSync(k.scratch.docs, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=280k', 'tmpfs', k.scratch.docs]);
  };
  world.room = true;
  world.after = (k) => execFileSync('umount', [k.scratch.docs]);

  // One request at a time, so that the run one file to a request stops at a known file.
  const alone = await organize({ UPLOADS_AT_ONCE: 1, BATCH_MAX: 0 }, files, world);
  const batched = await organize({ UPLOADS_AT_ONCE: 1, BATCHES_AT_ONCE: 1 }, files, world);

  assert.deepEqual(batched.shown, alone.shown);
  assert.deepEqual(batched.disk, alone.disk);
  assert.equal(alone.shown.head, '⚠ ההעתקה נעצרה: הדיסק מלא');
  const landed = Object.keys(alone.disk).length;
  assert.ok(landed >= 1 && landed <= 12 - 4, `${landed} landed, three failed and one or more not reached`);
  assert.deepEqual(batched.posts.filter((u) => u.startsWith('/api/put')), ['/api/puts']);
});
