// How a copy run ends, in a real browser with the copies checked on disk: a disk that fills up, the
// program closed in the middle, files that went away after the scan; the list of what was left
// behind, saved beside the copies; names and paths that read in their own order inside the
// right-to-left page, and cut at their end; the maker's badge clear of every control.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage, shot, axeSerious, state, toastText, useBrowser, holdUploads } = require('./browser.js');

const ZONE = 'Asia/Jerusalem';
const DISK_FULL = 'השמירה לא הצליחה. אולי הדיסק מלא?';
const GONE = 'התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.';
const FILE_GONE = 'הקובץ לא נמצא — אולי הוזז או נמחק';
const LEFT_LIST = 'מה לא הועתק.csv';
const BOM = Buffer.from([0xef, 0xbb, 0xbf]);
const WHEN = new Date(Date.UTC(2010, 5, 15, 9, 0, 0));

let browser;
let lib;
useBrowser((started) => ({ browser, lib } = started));

function runFolder() {
  const [y, m, d] = new Intl.DateTimeFormat('en-CA', { timeZone: ZONE }).format(new Date()).split('-');
  return `תמונות מסודרות ${Number(d)}-${Number(m)}-${y}`;
}

const doneText = (n, extra = '') => `${n === 1 ? 'קובץ אחד הועתק' : `הועתקו ${n} קבצים`} לתיקייה "מסמכים\\Kavelin\\${runFolder()}"${extra}. התמונות המקוריות לא השתנו.`;

// Writes a card of files (relative path to bytes) under a new scratch folder, every file with the
// same fixed time; gives {top, remove}.
function makeCard(name, files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-card-'));
  const top = path.join(dir, name);
  for (const [rel, bytes] of Object.entries(files)) {
    const file = path.join(top, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
    fs.utimesSync(file, WHEN, WHEN);
  }
  return { dir, top, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Every file below dir, as paths relative to it.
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

// These runs gate their uploads one by one to look at a screen while a given file is on its way,
// and a full disk fills in plan order: the page sends one file at a time here. The runs with
// several uploads in flight are in organize.test.js.
// One upload at a time, each file in a request of its own: the tests watch each file's request.
const ONE_AT_A_TIME = { UPLOADS_AT_ONCE: 1, BATCH_MAX: 0 };

async function scanned(page, ...dirs) {
  for (const dir of dirs) await page.setInputFiles('#dirIn', dir);
  await page.click('#scan');
  await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 30000 });
}

// Holds every upload until the test lets it go, so that a screen can be looked at while a given
// file is on its way: window.held() is the number waiting, next() sends the first of them, all()
// sends every one from then on; window.puts counts the uploads the page started.
async function gateUploads(page) {
  await holdUploads(page);
  await page.evaluate(() => {
    const waiting = [];
    let open = false;
    window.puts = 0;
    window.held = () => waiting.length;
    window.next = () => waiting.shift()();
    window.all = () => {
      open = true;
      while (waiting.length) waiting.shift()();
    };
    window.putGate = () => {
      window.puts++;
      if (open) return undefined;
      return new Promise((r) => waiting.push(r));
    };
  });
}

async function uploadHeld(page) {
  await page.waitForFunction(() => window.held() === 1, null, { timeout: 30000 });
}

// The done screen as the person reads it; a hidden part is null.
async function doneScreen(page) {
  await page.waitForFunction(() => !document.getElementById('s4').hidden, null, { timeout: 60000 });
  return page.evaluate(() => {
    const text = (id) => (document.getElementById(id).hidden ? null : document.getElementById(id).textContent);
    return {
      sign: text('dSign'),
      head: text('dT'),
      why: text('dWhy'),
      txt: text('dTxt'),
      left: document.getElementById('left').hidden ? null : document.getElementById('leftTxt').textContent,
      log2: text('log2'),
    };
  });
}

// The files a run sends in their order: the later members of each duplicate group stay behind,
// and each photo is followed by its sidecars.
async function planOf(page) {
  return page.evaluate(() => {
    const s = window.Organizer.state();
    const later = new Set(s.DUPS.flatMap((g) => g.slice(1)));
    const out = [];
    for (const it of s.ITEMS.filter((x) => !later.has(x))) {
      out.push({ path: it.path, name: it.name, size: it.size });
      for (const sc of s.SIDES.filter((x) => x.photo === it.path)) out.push({ path: sc.path, name: sc.name, size: sc.size });
    }
    return out;
  });
}

const sizeText = (page, n) => page.evaluate((b) => Core.size(b), n);

// Saves the list of what was left behind and gives its text once the program has answered that
// it wrote it, at the path given: a file may stand under its name before it is filled.
async function saveLeftList(page, file) {
  const [reply] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/csv', { timeout: 30000 }),
    page.click('#leftCsv'),
  ]);
  assert.deepEqual(await reply.json(), { path: file }, 'the reply names the saved list');
  const bytes = fs.readFileSync(file);
  assert.deepEqual([...bytes.subarray(0, 3)], [...BOM], 'the byte-order mark');
  return bytes.subarray(3).toString('utf8');
}

const csvCell = (v) => (/[",\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v);
const csvText = (rows) => rows.map((r) => r.map(csvCell).join(',')).join('\r\n');
const HEADER = ['שם', 'גודל', 'מיקום', 'סיבה', 'פרטים'];

// Where each character of the first occurrence of `needle` inside the element stands on the
// screen: {found, lines (distinct tops), inOrder (each one further right than the one before)}.
// This is the rendered order, after the browser's bidirectional layout, not the markup's.
async function readsLeftToRight(page, selector, needle) {
  return page.evaluate(
    ([sel, want]) => {
      const el = document.querySelector(sel);
      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      let node;
      while ((node = walk.nextNode())) {
        const at = node.data.indexOf(want);
        if (at < 0) continue;
        const boxes = [];
        for (let i = at; i < at + want.length; i++) {
          const r = document.createRange();
          r.setStart(node, i);
          r.setEnd(node, i + 1);
          boxes.push(r.getBoundingClientRect());
        }
        const shown = boxes.every((b) => b.width > 0);
        const inOrder = shown && boxes.every((b, i) => i === 0 || b.left >= boxes[i - 1].right - 0.5);
        return { found: true, lines: new Set(boxes.map((b) => Math.round(b.top))).size, inOrder };
      }
      return { found: false };
    },
    [selector, needle],
  );
}

async function assertReadsInOrder(page, selector, needle) {
  assert.deepEqual(await readsLeftToRight(page, selector, needle), { found: true, lines: 1, inOrder: true }, `${needle} in ${selector}`);
}

// An element that cuts its text: whether it is cut, whether it ends in an ellipsis, and whether
// what shows is the text's beginning (its first character inside the box, its last outside).
async function cutAtEnd(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const box = el.getBoundingClientRect();
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const node = walk.nextNode();
    const rect = (i) => {
      const r = document.createRange();
      r.setStart(node, i);
      r.setEnd(node, i + 1);
      return r.getBoundingClientRect();
    };
    const first = rect(0);
    const last = rect(node.data.length - 1);
    return {
      cut: el.scrollWidth > el.clientWidth,
      ellipsis: getComputedStyle(el).textOverflow === 'ellipsis',
      startShows: first.left >= box.left - 0.5 && first.right <= box.right + 0.5,
      endHidden: last.left >= box.right,
    };
  }, selector);
}

const CUT = { cut: true, ellipsis: true, startShows: true, endHidden: true };

// The controls whose boxes meet the maker's badge, by id or text; the badge itself aside.
async function underBadge(page) {
  return page.evaluate(() => {
    const sig = document.querySelector('.sig a').getBoundingClientRect();
    const hit = [];
    for (const el of document.querySelectorAll('button, a[href], input, select, textarea, label, [tabindex]')) {
      if (el.closest('.sig')) continue;
      for (const r of el.getClientRects()) {
        if (!r.width || !r.height) continue;
        if (r.left < sig.right && r.right > sig.left && r.top < sig.bottom && r.bottom > sig.top) {
          hit.push(el.id || el.textContent.trim().slice(0, 30) || el.outerHTML.slice(0, 60));
        }
      }
    }
    return hit;
  });
}

// Scrolls through the page from top to bottom in steps of a third of the window; at each step no
// control may be under the badge.
async function assertBadgeClear(page, where) {
  const tall = await page.evaluate(() => document.documentElement.scrollHeight - innerHeight);
  const step = Math.max(1, Math.floor((await page.evaluate(() => innerHeight)) / 3));
  for (let y = 0; ; y = Math.min(tall, y + step)) {
    await page.evaluate((at) => window.scrollTo(0, at), y);
    assert.deepEqual(await underBadge(page), [], `${where}, scrolled to ${y}`);
    if (y >= tall) break;
  }
  await page.evaluate(() => window.scrollTo(0, 0));
}

// The page's own errors; refused uploads and reads of files that went away are the browser's
// own log lines about the failures these tests bring about.
const pageErrors = (p) =>
  p.errors.filter((e) => !/^Failed to load resource: (the server responded with a status of 400|net::ERR_(FILE_NOT_FOUND|CONNECTION_REFUSED|UPLOAD_FILE_CHANGED|EMPTY_RESPONSE|CONNECTION_RESET))/.test(e));

test('a full disk stops the run after three refusals in a row and says so; the list of what was left lands beside the copies', { skip: process.getuid() !== 0 && 'needs root to mount a small tmpfs' }, async () => {
  // Twelve photos of 50 KiB each, dated by their file time, against a Documents folder of 280 KiB.
  const files = {};
  for (let i = 0; i < 12; i++) files[`IMG_${String(101 + i).padStart(4, '0')}.jpg`] = Buffer.alloc(50 * 1024, i + 1);
  const card = makeCard('כרטיס', files);
  const p = await openPage({ browser, figures: ONE_AT_A_TIME, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  fs.mkdirSync(k.scratch.docs, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=280k', 'tmpfs', k.scratch.docs]);
  try {
    await scanned(page, card.top);
    const plan = await planOf(page);
    await page.click('#go');
    // The disk has less room than the copies need: the person chooses to copy what fits.
    await page.click('#roomGo');
    const done = await doneScreen(page);
    const run = path.join(k.scratch.output, runFolder());
    const copies = filesBelow(run);
    const n = copies.length;
    assert.ok(n >= 1 && n <= 8, `some copies fit (${n})`);
    assert.deepEqual(copies, plan.slice(0, n).map((f) => path.join('2010', '06 - יוני', f.name)).sort(), 'the first files, whole, and no part file');
    const refused = plan.slice(n, n + 3);
    assert.deepEqual(done, {
      sign: '⚠️',
      head: '⚠ ההעתקה נעצרה: הדיסק מלא',
      why: DISK_FULL,
      txt: doneText(n),
      left: `${12 - n} מהקבצים שנבחרו לא הועתקו הפעם: 3 נכשלו · ${12 - n - 3 === 1 ? 'קובץ אחד לא הגיע תורו' : `${12 - n - 3} לא הגיע תורם`}.`,
      log2: `לא הועתקו 3:\n${refused.map((f) => `${f.path}: ${DISK_FULL}`).join('\n')}`,
    });
    await page.waitForTimeout(60);
    await shot(page, 's4-disk-full');
    assert.deepEqual(await axeSerious(page), []);

    // The list is small enough for what is left on the disk.
    const rows = [HEADER];
    for (const f of refused) rows.push([f.name, await sizeText(page, f.size), f.path, 'ההעתקה נכשלה', DISK_FULL]);
    for (const f of plan.slice(n + 3)) rows.push([f.name, await sizeText(page, f.size), f.path, 'לא הגיע תורו: ההעתקה נעצרה', '']);
    assert.equal(await saveLeftList(page, path.join(run, LEFT_LIST)), csvText(rows));
    assert.deepEqual(pageErrors(p), []);
  } finally {
    execFileSync('umount', [k.scratch.docs]);
    await p.close();
    card.remove();
  }
});

test('the program closed in the middle: the run stops at once and says the program was closed', async () => {
  const files = {};
  for (let i = 0; i < 8; i++) files[`DCIM/IMG_${String(201 + i).padStart(4, '0')}.jpg`] = Buffer.alloc(3000 + i, i + 1);
  const card = makeCard('כרטיס', files);
  const p = await openPage({ browser, figures: ONE_AT_A_TIME, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await scanned(page, card.top);
    const plan = await planOf(page);
    await gateUploads(page);
    await page.click('#go');
    for (let i = 0; i < 2; i++) {
      await uploadHeld(page);
      await page.evaluate(() => window.next());
    }
    // The third upload is waiting to be sent: the program goes away under it.
    await uploadHeld(page);
    assert.match(await page.textContent('#pTxt'), /^3 מתוך 8 · /);
    k.proc.kill('SIGKILL');
    await k.exited;
    await page.evaluate(() => window.next());
    const done = await doneScreen(page);
    assert.equal(await page.evaluate(() => window.puts), 3, 'no upload after the one that found the program gone');
    assert.deepEqual(done, {
      sign: '⚠️',
      head: '⚠ ההעתקה נעצרה: התוכנה נסגרה',
      why: GONE,
      txt: doneText(2),
      left: '6 מהקבצים שנבחרו לא הועתקו הפעם: 6 לא הגיע תורם.',
      log2: '',
    });
    assert.deepEqual(
      filesBelow(path.join(k.scratch.output, runFolder())),
      plan.slice(0, 2).map((f) => path.join('2010', '06 - יוני', f.name)).sort(),
    );
    await page.waitForTimeout(60);
    await shot(page, 's4-program-gone');
    assert.deepEqual(await axeSerious(page), []);
    // Without the program the list cannot be saved, and the page says why.
    await page.click('#leftCsv');
    assert.deepEqual(await toastText(page), { text: GONE, bad: true });
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
    card.remove();
  }
});

test('stop pressed while the last file is on its way stops nothing: the run ends as done; one file earlier it is a stop', async () => {
  const files = {};
  for (let i = 0; i < 4; i++) files[`DCIM/IMG_${String(401 + i).padStart(4, '0')}.jpg`] = Buffer.alloc(3000 + i, i + 1);
  const cases = [
    // [what, the file on its way when stop is pressed (from 1), what the done screen shows]
    [
      'the last file',
      4,
      { sign: '✅', head: '✓ הסידור הסתיים', why: null, txt: doneText(4), left: null, log2: '' },
    ],
    [
      'the file before it',
      3,
      { sign: '⏹️', head: '⏹ נעצר באמצע', why: null, txt: doneText(3), left: 'אחד מהקבצים שנבחרו לא הועתק הפעם: קובץ אחד לא הגיע תורו.', log2: '' },
    ],
  ];
  const card = makeCard('כרטיס', files);
  try {
    for (const [what, at, screen] of cases) {
      const p = await openPage({ browser, figures: ONE_AT_A_TIME, accepted: true, timezoneId: ZONE });
      const { page, k } = p;
      try {
        await scanned(page, card.top);
        const plan = await planOf(page);
        assert.equal(plan.length, 4);
        await gateUploads(page);
        await page.click('#go');
        for (let i = 1; i < at; i++) {
          await uploadHeld(page);
          await page.evaluate(() => window.next());
        }
        await uploadHeld(page);
        assert.match(await page.textContent('#pTxt'), new RegExp(`^${at} מתוך 4 · `), what);
        await page.click('#stop');
        await page.evaluate(() => window.next());
        assert.deepEqual(await doneScreen(page), screen, what);
        assert.equal(await page.evaluate(() => window.puts), at, `${what}: no upload after the stop`);
        assert.deepEqual(
          filesBelow(path.join(k.scratch.output, runFolder())),
          plan.slice(0, at).map((f) => path.join('2010', '06 - יוני', f.name)).sort(),
          what,
        );
        assert.deepEqual(pageErrors(p), [], what);
      } finally {
        await p.close();
      }
    }
  } finally {
    card.remove();
  }
});

test('files moved or deleted after the scan are listed with a reason in Hebrew; the rest is copied', async () => {
  const card = makeCard('כרטיס', {
    'DCIM/IMG_0301.jpg': Buffer.alloc(3000, 1),
    'DCIM/IMG_0302.jpg': Buffer.alloc(3001, 2),
    'DCIM/IMG_0303.jpg': Buffer.alloc(3002, 3),
    'DCIM/IMG_0304.jpg': Buffer.alloc(3003, 4),
  });
  const p = await openPage({ browser, figures: ONE_AT_A_TIME, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await scanned(page, card.top);
    const plan = await planOf(page);
    fs.rmSync(path.join(card.top, 'DCIM', 'IMG_0302.jpg'));
    fs.renameSync(path.join(card.top, 'DCIM', 'IMG_0303.jpg'), path.join(card.dir, 'IMG_0303.jpg'));
    await page.click('#go');
    const done = await doneScreen(page);
    const gone = plan.filter((f) => /030[23]/.test(f.name));
    assert.deepEqual(done, {
      sign: '⚠️',
      head: '⚠ הסידור הסתיים, אבל חלק מהקבצים לא הועתקו',
      why: null,
      txt: doneText(2),
      left: '2 מהקבצים שנבחרו לא הועתקו הפעם: 2 נכשלו.',
      log2: `לא הועתקו 2:\n${gone.map((f) => `${f.path}: ${FILE_GONE}`).join('\n')}`,
    });
    assert.deepEqual(filesBelow(path.join(k.scratch.output, runFolder())), [
      path.join('2010', '06 - יוני', 'IMG_0301.jpg'),
      path.join('2010', '06 - יוני', 'IMG_0304.jpg'),
    ]);
    await page.waitForTimeout(60);
    await shot(page, 's4-files-gone');
    assert.deepEqual(await axeSerious(page), []);
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
    card.remove();
  }
});

test("a card's raw files are copied with their sidecar; another kind and duplicates are listed as left behind, byte for byte, Thumbs.db last and untold; every name reads in its own order", async () => {
  const longDir = `Summer_holiday_in_the_north_${'and_the_sea_'.repeat(8)}2022`;
  const longName = `Sunset_over_the_water_${'with_the_boats_'.repeat(9)}0007.jpg`;
  const sunset = Buffer.alloc(4100, 7);
  const XMP = '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>\n';
  const card = makeCard('100_FUJI', {
    'IMG_0001.JPG': Buffer.alloc(3000, 1),
    'IMG_0001.CR3': Buffer.alloc(6000, 9),
    'IMG_0001.xmp': XMP,
    '20220813_160000003.jpg': Buffer.alloc(3100, 2),
    'Thumbs.db': Buffer.alloc(700, 0),
    'guide.pdf': Buffer.alloc(800, 3),
    'IMG_0002.CR3': Buffer.alloc(6001, 8),
    'DSCF0003.RAF': Buffer.alloc(6002, 5),
    'Backup/IMG_0001.JPG': Buffer.alloc(3000, 1),
    'Backup/20220813_160000003.jpg': Buffer.alloc(3100, 2),
  });
  const other = makeCard(longDir, { [longName]: sunset, [`copy/${longName}`]: sunset });
  const p = await openPage({ browser, figures: ONE_AT_A_TIME, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    // A plain right-to-left line with a name that starts with digits is out of order: the check
    // below sees the difference. The card's folder is named the way some cameras name theirs, a
    // number, then a mark, then letters, which is just as out of order without isolation.
    await page.evaluate(() => {
      const s = document.createElement('p');
      s.id = 'plain';
      s.textContent = 'קובץ 20220813_160000003.jpg';
      document.getElementById('s1').appendChild(s);
    });
    assert.equal((await readsLeftToRight(page, '#plain', '20220813_160000003.jpg')).inOrder, false, 'without isolation the name is split');
    await page.evaluate(() => document.getElementById('plain').remove());

    await page.setInputFiles('#dirIn', card.top);
    await page.setInputFiles('#dirIn', other.top);
    await assertReadsInOrder(page, '#srcs li:nth-child(1) .nm', '100_FUJI');
    assert.deepEqual(await cutAtEnd(page, '#srcs li:nth-child(2) .nm'), CUT, 'a long source name ends in an ellipsis');
    await page.click('#scan');
    await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 30000 });

    // The example, with renaming on: the copy's name starts with its date.
    await page.setChecked('#oRen', true);
    const example = await page.evaluate(() => {
      const first = window.Organizer.state().ITEMS.find((it) => it.when);
      return Core.outName(first, { rename: true });
    });
    assert.match(example, /^\d{8}_\d{6}/, 'a copy name that starts with digits');
    await assertReadsInOrder(page, '#exPath', example);
    await page.setChecked('#oRen', false);

    // The duplicate rows: the names in bold and the paths.
    await assertReadsInOrder(page, '#dups', '20220813_160000003.jpg');
    await assertReadsInOrder(page, '#dups', '100_FUJI/20220813_160000003.jpg');
    await assertReadsInOrder(page, '#dups', '100_FUJI/Backup/IMG_0001.JPG');
    const longRow = await page.evaluate((n) => [...document.querySelectorAll('#dups .dg')].findIndex((d) => d.querySelector('b').textContent === n) + 1, longName);
    assert.ok(longRow > 0);
    assert.deepEqual(await cutAtEnd(page, `#dups .dg:nth-child(${longRow}) b`), CUT, 'a long name in bold');
    assert.deepEqual(await cutAtEnd(page, `#dups .dg:nth-child(${longRow}) .ps > div`), CUT, 'a long path');
    await page.waitForTimeout(60);
    await shot(page, 's3-names', { fullPage: true });

    // The copy: a plain file stands where the 2022 folder must be made, so the photo named by its
    // date fails; the uploads are slowed so that the progress line can be read.
    const run = path.join(k.scratch.output, runFolder());
    fs.mkdirSync(run, { recursive: true });
    fs.writeFileSync(path.join(run, '2022'), 'in the way\n');
    // The long name's source comes last, so the failure list shows while its file is on its way.
    const plan = await planOf(page);
    assert.equal(plan[plan.length - 1].name, longName);
    await gateUploads(page);
    await page.click('#go');
    for (const f of plan) {
      await uploadHeld(page);
      if (f.name === '20220813_160000003.jpg') {
        await assertReadsInOrder(page, '#pTxt', '20220813_160000003.jpg');
        await page.waitForTimeout(60);
        await shot(page, 's2-copy-names');
        assert.deepEqual(await axeSerious(page), []);
      }
      if (f.name === longName) await assertReadsInOrder(page, '#log', '100_FUJI/20220813_160000003.jpg');
      await page.evaluate(() => window.next());
    }
    await page.evaluate(() => window.all());
    let done = await doneScreen(page);
    assert.equal(done.head, '⚠ הסידור הסתיים, אבל חלק מהקבצים לא הועתקו');
    assert.equal(done.log2, 'קובץ אחד לא הועתק:\n100_FUJI/20220813_160000003.jpg: לא הצלחנו ליצור את התיקייה');
    assert.equal(done.left, '5 מהקבצים שנבחרו לא הועתקו הפעם: קובץ אחד נכשל · קובץ אחד אינו תמונה או סרטון (.pdf) · 3 עותקים כפולים.');
    await assertReadsInOrder(page, '#log2', '100_FUJI/20220813_160000003.jpg');
    await assertReadsInOrder(page, '#leftTxt', '.pdf');
    await page.waitForTimeout(60);
    await shot(page, 's4-left-behind');
    assert.deepEqual(await axeSerious(page), []);

    const sz = (n) => sizeText(page, n);
    const kinds = [
      ['guide.pdf', await sz(800), '100_FUJI/guide.pdf', 'לא תמונה ולא סרטון', '.pdf'],
    ];
    const system = [['Thumbs.db', await sz(700), '100_FUJI/Thumbs.db', 'קובץ מערכת', '']];
    // The kind rows keep the order in which the picker gave the files, within each extension.
    const met = (await state(page)).OTHERS.map((f) => f.path);
    kinds.sort((a, b) => (a[4] < b[4] ? -1 : a[4] > b[4] ? 1 : met.indexOf(a[2]) - met.indexOf(b[2])));
    const dups = [
      ['IMG_0001.JPG', await sz(3000), '100_FUJI/Backup/IMG_0001.JPG', 'עותק כפול', '100_FUJI/IMG_0001.JPG'],
      ['20220813_160000003.jpg', await sz(3100), '100_FUJI/Backup/20220813_160000003.jpg', 'עותק כפול', '100_FUJI/20220813_160000003.jpg'],
      [longName, await sz(4100), `${longDir}/copy/${longName}`, 'עותק כפול', `${longDir}/${longName}`],
    ];
    const groups = (await state(page)).DUPS.map((g) => g[1].path);
    dups.sort((a, b) => groups.indexOf(a[2]) - groups.indexOf(b[2]));
    const failed = [['20220813_160000003.jpg', await sz(3100), '100_FUJI/20220813_160000003.jpg', 'ההעתקה נכשלה', 'לא הצלחנו ליצור את התיקייה']];
    assert.equal(await saveLeftList(page, path.join(run, LEFT_LIST)), csvText([HEADER, ...failed, ...kinds, ...dups, ...system]));
    // The raw files are photos: with no date inside them, by their file time, beside the JPEG.
    // The sidecar they share with the JPEG follows the raw file, right after it, named after it.
    assert.equal(plan.length, 7);
    const raws = [
      ['IMG_0001.CR3', 6000, 'IMG_0001.cr3'],
      ['IMG_0002.CR3', 6001, 'IMG_0002.cr3'],
      ['DSCF0003.RAF', 6002, 'DSCF0003.raf'],
    ];
    for (const [name, , copy] of raws) {
      assert.ok(fs.readFileSync(path.join(run, '2010', '06 - יוני', copy)).equals(fs.readFileSync(path.join(card.top, name))), copy);
    }
    const names = plan.map((f) => f.name);
    assert.equal(names.indexOf('IMG_0001.xmp'), names.indexOf('IMG_0001.CR3') + 1);
    assert.equal(fs.readFileSync(path.join(run, '2010', '06 - יוני', 'IMG_0001.xmp'), 'utf8'), XMP);

    // The same card again the same day: what was copied is already there, at the path it matched.
    await page.click('#back');
    await scanned(page, card.top, other.top);
    await page.click('#go');
    done = await doneScreen(page);
    assert.equal(done.left, '11 מהקבצים שנבחרו לא הועתקו הפעם: קובץ אחד נכשל · קובץ אחד אינו תמונה או סרטון (.pdf) · 3 עותקים כפולים · 6 כבר היו שם.');
    const present = [
      ['IMG_0001.JPG', await sz(3000), '100_FUJI/IMG_0001.JPG', 'כבר היה שם', path.join(run, '2010', '06 - יוני', 'IMG_0001.jpg')],
      ...(await Promise.all(
        raws.map(async ([name, n, copy]) => [name, await sz(n), `100_FUJI/${name}`, 'כבר היה שם', path.join(run, '2010', '06 - יוני', copy)]),
      )),
      ['IMG_0001.xmp', await sz(Buffer.byteLength(XMP)), '100_FUJI/IMG_0001.xmp', 'כבר היה שם', path.join(run, '2010', '06 - יוני', 'IMG_0001.xmp')],
      // The program cuts a long name to what every numbered copy of it can take.
      [longName, await sz(4100), `${longDir}/${longName}`, 'כבר היה שם', path.join(run, filesBelow(run).find((f) => f.includes('Sunset_')))],
    ];
    present.sort((a, b) => plan.findIndex((f) => f.path.endsWith(a[2])) - plan.findIndex((f) => f.path.endsWith(b[2])));
    assert.equal(await saveLeftList(page, path.join(run, 'מה לא הועתק (2).csv')), csvText([HEADER, ...failed, ...kinds, ...dups, ...present, ...system]));
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await p.close();
    card.remove();
    other.remove();
  }
});

test("the maker's badge covers no control on any screen, at 1366×768 and at 1024×640", async () => {
  for (const viewport of [
    { width: 1366, height: 768 },
    { width: 1024, height: 640 },
  ]) {
    const p = await openPage({ browser, figures: ONE_AT_A_TIME, accepted: true, timezoneId: ZONE, viewport });
    const { page, k } = p;
    const at = `${viewport.width}×${viewport.height}`;
    try {
      await assertBadgeClear(page, `s1 at ${at}`);
      for (const dir of ['Trip', 'Backup', 'Screenshots', 'WhatsApp Images', 'טיול בצפון']) await page.setInputFiles('#dirIn', path.join(lib, dir));
      await assertBadgeClear(page, `s1 with sources at ${at}`);
      await shot(page, `badge-s1-${viewport.width}`);
      assert.deepEqual(await axeSerious(page), [], `s1 with sources at ${at}`);
      await page.click('#scan');
      await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 30000 });
      await assertBadgeClear(page, `s3 at ${at}`);
      await shot(page, `badge-s3-${viewport.width}`);
      // Plain files where the year folders must be made: a long failure list on the done screen.
      const run = path.join(k.scratch.output, runFolder());
      fs.mkdirSync(run, { recursive: true });
      for (const y of ['2020', '2021', '2022']) fs.writeFileSync(path.join(run, y), 'in the way\n');
      await page.setChecked('#oDups', false);
      await gateUploads(page);
      await page.click('#go');
      await uploadHeld(page);
      await assertBadgeClear(page, `s2 at ${at}`);
      assert.deepEqual(await axeSerious(page), [], `s2 at ${at}`);
      await page.evaluate(() => window.all());
      await doneScreen(page);
      await assertBadgeClear(page, `s4 at ${at}`);
      await shot(page, `badge-s4-${viewport.width}`);
    } finally {
      await p.close();
    }
  }
});
