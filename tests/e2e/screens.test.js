// The screens in a small window, at 1024×640 and at 1366×768: the year chart shows every year, or
// opens on the latest when they cannot all fit, with the copy button in the window; a new folder
// row comes into view and is said to a screen reader; a message stays clear of the button that
// brought it up and goes with its screen; counts of one read in the singular; the example of where
// a copy lands keeps to one line, in reading order.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage, shot, axeSerious, toastText, useBrowser, pickerGives, holdUploads } = require('./browser.js');

const ZONE = 'Asia/Jerusalem';
const SIZES = [
  { width: 1024, height: 640 },
  { width: 1366, height: 768 },
];
const ALREADY = 'התיקייה הזו כבר נבחרה.';

let browser;
let lib;
useBrowser((started) => ({ browser, lib } = started));

const at = (v) => `${v.width}×${v.height}`;

// Writes a card under a new scratch folder: each relative path to [bytes, year], the file's time
// in June of that year. Gives {top, remove}.
function makeCard(name, files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-card-'));
  const top = path.join(dir, name);
  for (const [rel, [bytes, year]] of Object.entries(files)) {
    const file = path.join(top, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
    const when = new Date(Date.UTC(year, 5, 15, 9, 0, 0));
    fs.utimesSync(file, when, when);
  }
  return { top, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// A card with counts photos in each year, each of a size of its own, but for the last photo of
// the year twin, a copy of the one before it: the results then have a note under the count of
// extra copies, as most scans do.
function yearsCard(counts, twin) {
  const files = {};
  let i = 0;
  for (const [year, n] of Object.entries(counts)) {
    for (let k = 0; k < n; k++, i++) {
      const copy = year === twin && k === n - 1;
      files[`DCIM/IMG_${String(i).padStart(4, '0')}.jpg`] = [Buffer.alloc(200 + i - copy, (i - copy) % 251), Number(year)];
    }
  }
  return makeCard('כרטיס', files);
}

function runFolder() {
  const [y, m, d] = new Intl.DateTimeFormat('en-CA', { timeZone: ZONE }).format(new Date()).split('-');
  return `תמונות מסודרות ${Number(d)}-${Number(m)}-${y}`;
}

async function scanned(page, ...dirs) {
  for (const dir of dirs) await page.setInputFiles('#dirIn', dir);
  await page.click('#scan');
  await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 60000 });
}

async function startOver(page) {
  await page.click('#again');
  await page.locator('#s1').waitFor({ state: 'visible' });
}

const meet = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

// The year chart as it shows: whether it scrolls, and for each column its year, count, the height
// of its bar, whether it lies inside the chart's visible part and the window, and the box of its
// count; the copy button's box and the window's height.
async function chart(page) {
  return page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
    };
    const years = document.getElementById('years');
    const view = box(years);
    return {
      scrolls: years.scrollWidth > years.clientWidth,
      columns: [...years.children].map((col) => {
        const r = box(col);
        return {
          year: col.querySelector('.y').textContent,
          count: Number(col.querySelector('.c').textContent.replace(/,/g, '')),
          bar: box(col.querySelector('.b')).height,
          inView: r.left >= view.left - 0.5 && r.right <= view.right + 0.5 && r.left >= 0 && r.right <= innerWidth,
          column: r,
          label: box(col.querySelector('.c')),
        };
      }),
      go: box(document.getElementById('go')),
      header: box(document.querySelector('.top')),
      height: innerHeight,
    };
  });
}

test('the year chart shows every year inside the window, or opens on the latest; the copy button shows with it', async () => {
  // Twenty-one years, 1 photo in 1998 and 400 in 2021.
  const few = { 1998: 1, 2000: 2, 2001: 3, 2003: 5, 2005: 3, 2007: 8, 2009: 1, 2010: 12, 2011: 20, 2012: 7, 2013: 15, 2014: 30 };
  Object.assign(few, { 2015: 4, 2016: 22, 2017: 18, 2018: 6, 2019: 9, 2020: 12, 2021: 400, 2022: 25, 2026: 2 });
  // Forty-two years: more than a window of 1366 can hold.
  const many = {};
  for (let y = 1985; y <= 2026; y++) many[y] = 1 + (y % 3);
  const fit = yearsCard(few, '2021');
  const crowd = yearsCard(many);
  try {
    for (const viewport of SIZES) {
      const p = await openPage({ browser, accepted: true, timezoneId: ZONE, viewport });
      const { page } = p;
      try {
        await scanned(page, fit.top);
        let c = await chart(page);
        assert.deepEqual(
          c.columns.map((col) => [col.year, col.count]),
          Object.entries(few).map(([y, n]) => [y, n]),
        );
        assert.equal(c.scrolls, false, `no sideways scrolling at ${at(viewport)}`);
        assert.deepEqual(c.columns.filter((col) => !col.inView).map((col) => col.year), [], `every year inside the window at ${at(viewport)}`);
        // Bars follow the counts, the busiest the tallest; a year of one photo is still seen.
        const bar = (y) => c.columns.find((col) => col.year === y).bar;
        assert.ok(bar('1998') >= 8, `1 photo beside 400: ${bar('1998')} px`);
        assert.ok(bar('2021') >= 60, `the busiest year: ${bar('2021')} px`);
        for (const a of c.columns) for (const b of c.columns) if (a.count > b.count) assert.ok(a.bar >= b.bar, `${a.year} (${a.count}) under ${b.year} (${b.count})`);
        // Every count within its own column, clear of its neighbours'.
        c.columns.forEach((col, i) => {
          assert.ok(col.label.left >= col.column.left - 0.5 && col.label.right <= col.column.right + 0.5, `the count of ${col.year} in its column`);
          if (i) assert.equal(meet(col.label, c.columns[i - 1].label), false, `the counts of ${col.year} and the year before`);
        });
        // The copy button shows under the header as the results open.
        assert.ok(c.go.top >= c.header.bottom && c.go.bottom <= c.height, `the copy button in the window at ${at(viewport)}: ${c.go.top}-${c.go.bottom} of ${c.height}`);
        await shot(page, `screens-years-${viewport.width}`);
        assert.deepEqual(await axeSerious(page), [], `s3 at ${at(viewport)}`);

        await startOver(page);
        await scanned(page, crowd.top);
        c = await chart(page);
        assert.equal(c.columns.length, 42);
        assert.equal(c.scrolls, true, `too many years for ${at(viewport)}`);
        const shown = c.columns.filter((col) => col.inView).map((col) => col.year);
        assert.equal(shown[shown.length - 1], '2026', `the chart opens on the latest year at ${at(viewport)}`);
        assert.ok(shown.length >= 20 && !shown.includes('1985'), `the latest years show, the first is scrolled past (${shown[0]} to 2026)`);
        await shot(page, `screens-years-many-${viewport.width}`);
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    }
  } finally {
    fit.remove();
    crowd.remove();
  }
});

// Chooses a folder through a button: the folder the picker will give, then the click (which
// leaves the focus on it).
async function chooseWith(page, button, dir) {
  await pickerGives(page, dir);
  await page.click(button);
}

// The last row of the source list and the window: the row's box, the header's bottom, the
// window's height and how far the page is scrolled.
async function lastRow(page) {
  return page.evaluate(() => {
    const row = document.querySelector('#srcs li:last-child').getBoundingClientRect();
    return { top: row.top, bottom: row.bottom, under: document.querySelector('.top').getBoundingClientRect().bottom, height: innerHeight, scrolled: scrollY };
  });
}

// The message strip's box where it shows, and where it would stand in its own place.
async function stripBoxes(page) {
  return page.evaluate(() => {
    const strip = document.getElementById('toast');
    const box = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
    const shown = box(strip.getBoundingClientRect());
    const { top, bottom } = strip.style;
    strip.style.top = '';
    strip.style.bottom = '';
    const own = box(strip.getBoundingClientRect());
    strip.style.top = top;
    strip.style.bottom = bottom;
    return { shown, own, height: innerHeight };
  });
}

const boxOf = (page, sel) => page.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
}, sel);

test('a new folder row comes into view and is said; a message keeps clear of the button that brought it up and goes with its screen', async () => {
  const dirs = ['Trip', 'Backup', 'Screenshots', 'WhatsApp Images', 'טיול בצפון'];
  for (const viewport of SIZES) {
    const p = await openPage({ browser, accepted: true, timezoneId: ZONE, viewport });
    const { page } = p;
    try {
      await page.setInputFiles('#dirIn', path.join(lib, dirs[0]));
      for (const [i, dir] of dirs.entries()) {
        if (i) await chooseWith(page, '#more', path.join(lib, dir));
        await page.waitForFunction((n) => document.querySelectorAll('#srcs li').length === n, i + 1);
        const row = await lastRow(page);
        assert.ok(row.top >= row.under && row.bottom <= row.height, `the row of ${dir} inside the window at ${at(viewport)}: ${row.top}-${row.bottom}`);
        const n = (await page.evaluate(() => window.Organizer.state().SRCS)).at(-1).n;
        assert.equal(await page.textContent('#srcSaid'), `${dir} · ${n === 1 ? 'קובץ אחד' : `${n} קבצים`}`);
      }
      assert.equal(await page.getAttribute('#srcSaid', 'role'), 'status');
      if (viewport.height === 640) assert.ok((await lastRow(page)).scrolled > 0, 'the last row was below the fold');
      await shot(page, `screens-new-row-${viewport.width}`);

      // The same folder again, with the button where the strip stands when it can: the strip moves.
      const { more, room } = await page.evaluate(() => {
        const r = document.getElementById('more').getBoundingClientRect();
        return { more: r.top + scrollY, room: document.documentElement.scrollHeight - innerHeight };
      });
      const want = more - (viewport.height - 96 - 30);
      await page.evaluate((y) => window.scrollTo(0, y), Math.max(0, want));
      await chooseWith(page, '#more', path.join(lib, 'Trip'));
      assert.deepEqual(await toastText(page), { text: ALREADY, bad: true });
      const shownAt = Date.now();
      const strip = await stripBoxes(page);
      const button = await boxOf(page, '#more');
      if (viewport.height === 640) {
        assert.ok(want >= 0 && want <= room, 'the button can stand where the strip shows');
        assert.equal(meet(strip.own, button), true, 'in its own place the strip would cover the button');
      }
      assert.equal(meet(strip.shown, button), false, `the strip clear of the button at ${at(viewport)}`);
      assert.ok(strip.shown.top >= 0 && strip.shown.bottom <= strip.height, 'the strip inside the window');
      await shot(page, `screens-toast-${viewport.width}`);
      assert.deepEqual(await axeSerious(page), [], `s1 with the strip at ${at(viewport)}`);

      // Another screen takes the strip away, well before its own time is up.
      await page.click('#scan');
      assert.equal(await page.isVisible('#toast'), false, 'no strip over the scan');
      assert.ok(Date.now() - shownAt < 4000);
      await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 30000 });
      assert.equal(await page.isVisible('#toast'), false, 'no strip over the results');

      // A failure on the results stays clear of its button, and goes when the person starts over.
      await page.route('**/api/csv', (r) => r.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: 'השמירה לא הצליחה. אולי הדיסק מלא?' }) }));
      await page.locator('#dupCsv').scrollIntoViewIfNeeded();
      await page.click('#dupCsv');
      assert.deepEqual(await toastText(page), { text: 'השמירה לא הצליחה. אולי הדיסק מלא?', bad: true });
      assert.equal(meet((await stripBoxes(page)).shown, await boxOf(page, '#dupCsv')), false, 'the strip clear of the list button');
      await page.click('#again');
      assert.equal(await page.isVisible('#toast'), false, 'no strip after starting over');
      assert.deepEqual(p.errors.filter((e) => !/status of 400/.test(e)), []);
    } finally {
      await p.close();
    }
  }
});

// Holds every upload until the test lets it go: window.held() is the number waiting, next()
// sends the first of them.
async function gateUploads(page) {
  await holdUploads(page);
  await page.evaluate(() => {
    const waiting = [];
    window.held = () => waiting.length;
    window.next = () => waiting.shift()();
    window.putGate = () => new Promise((r) => waiting.push(r));
  });
}

async function doneScreen(page) {
  await page.waitForFunction(() => !document.getElementById('s4').hidden, null, { timeout: 60000 });
  const text = (id) => page.evaluate((i) => (document.getElementById(i).hidden ? null : document.getElementById(i).textContent), id);
  return { txt: await text('dTxt'), left: await text('leftTxt'), log2: await text('log2') };
}

test('counts of one read in the singular, counts of two in the plural', async () => {
  const folder = `"מסמכים\\Kavelin\\${runFolder()}"`;
  const plain = '. התמונות המקוריות לא השתנו.';
  const want = {
    // The card's row and the count of what is chosen count its text files too.
    1: {
      row: '📁 כרטיס 2 קבצים ✕',
      n: '2 קבצים',
      go: (size) => `קובץ אחד · ${size} יועתק`,
      first: { txt: `קובץ אחד הועתק לתיקייה ${folder}${plain}`, left: 'אחד מהקבצים שנבחרו לא הועתק הפעם: קובץ אחד אינו תמונה או סרטון (.txt).', log2: '' },
      dups: 'תמונה אחת שיש לה כמה עותקים',
      second: {
        txt: `הועתקו 0 קבצים לתיקייה ${folder} · קובץ אחד כבר היה שם · כפולות דולגו${plain}`,
        left: '5 מהקבצים שנבחרו לא הועתקו הפעם: קובץ אחד נכשל · קובץ אחד לא הגיע תורו · קובץ אחד אינו תמונה או סרטון (.txt) · עותק כפול אחד · קובץ אחד כבר היה שם.',
        log2: 'קובץ אחד לא הועתק:\nגיבוי/Q1.jpg: לא הצלחנו ליצור את התיקייה',
      },
    },
    2: {
      row: '📁 כרטיס 4 קבצים ✕',
      n: '4 קבצים',
      go: (size) => `2 קבצים · ${size} יועתקו`,
      first: { txt: `הועתקו 2 קבצים לתיקייה ${folder}${plain}`, left: '2 מהקבצים שנבחרו לא הועתקו הפעם: 2 אינם תמונה או סרטון (.txt).', log2: '' },
      dups: '2 תמונות שיש להן כמה עותקים',
      second: {
        txt: `הועתקו 0 קבצים לתיקייה ${folder} · 2 כבר היו שם · כפולות דולגו${plain}`,
        left: '10 מהקבצים שנבחרו לא הועתקו הפעם: 2 נכשלו · 2 לא הגיע תורם · 2 אינם תמונה או סרטון (.txt) · 2 עותקים כפולים · 2 כבר היו שם.',
        log2: 'לא הועתקו 2:\nגיבוי/Q1.jpg: לא הצלחנו ליצור את התיקייה\nגיבוי/Q2.jpg: לא הצלחנו ליצור את התיקייה',
      },
    },
  };
  for (const n of [1, 2]) {
    // The card: n photos of 2010 and n text files. The backup: a copy of each photo and n photos
    // of 2011, whose folder cannot be made. The last: n photos of 2012, never reached.
    const card = {};
    const backup = {};
    const last = {};
    for (let i = 1; i <= n; i++) {
      const photo = Buffer.alloc(3000 + i, i);
      card[`P${i}.jpg`] = [photo, 2010];
      card[`N${i}.txt`] = [Buffer.from('notes\n'), 2010];
      backup[`P${i}.jpg`] = [photo, 2010];
      backup[`Q${i}.jpg`] = [Buffer.alloc(4000 + i, i), 2011];
      last[`R${i}.jpg`] = [Buffer.alloc(5000 + i, i), 2012];
    }
    const dirs = [makeCard('כרטיס', card), makeCard('גיבוי', backup), makeCard('אחרון', last)];
    const p = await openPage({ browser, figures: { UPLOADS_AT_ONCE: 1, BATCH_MAX: 0 }, accepted: true, timezoneId: ZONE, viewport: SIZES[0] });
    const { page, k } = p;
    const w = want[n];
    try {
      await page.setInputFiles('#dirIn', dirs[0].top);
      await page.locator('#srcBox').waitFor({ state: 'visible' });
      // The row as the person reads it: the icon, the name, the count and the button.
      assert.equal(await page.$eval('#srcs li', (li) => li.innerText.replace(/\s+/g, ' ').trim()), w.row);
      const size = await page.evaluate((b) => Core.size(b), n * 3000 + (n * (n + 1)) / 2);
      const chosen = await page.evaluate((b) => Core.size(b), n * 3006 + (n * (n + 1)) / 2);
      assert.equal(await page.textContent('#srcN'), `${w.n} · ${chosen}`);
      await page.click('#scan');
      await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 30000 });
      assert.equal(await page.textContent('#goInfo'), w.go(size));
      await page.click('#go');
      assert.deepEqual(await doneScreen(page), w.first);
      await shot(page, `screens-count-${n}-first`);

      // Again, with the backup and the last card; a plain file stands where 2011 must be made, and
      // the run is stopped as the last photo of 2011 goes.
      const run = path.join(k.scratch.output, runFolder());
      fs.writeFileSync(path.join(run, '2011'), 'in the way\n');
      await page.click('#back');
      for (const d of dirs) await page.setInputFiles('#dirIn', d.top);
      await page.click('#scan');
      await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 30000 });
      assert.equal(await page.textContent('#dupInfo'), w.dups);
      const each = await page.$$eval('#dups .dg .nm .mini', (m) => m.map((x) => x.textContent.split(' · ').pop()));
      assert.deepEqual(each, Array(n).fill('2 עותקים'));
      await gateUploads(page);
      await page.click('#go');
      for (let i = 0; i < 2 * n; i++) {
        await page.waitForFunction(() => window.held() === 1, null, { timeout: 30000 });
        if (i === 2 * n - 1) await page.click('#stop');
        await page.evaluate(() => window.next());
      }
      assert.deepEqual(await doneScreen(page), w.second);
      await shot(page, `screens-count-${n}-second`);
      assert.deepEqual(await axeSerious(page), []);
    } finally {
      await p.close();
      for (const d of dirs) d.remove();
    }
  }
});

// The example's parts as they show: the lead (the word and the folders) and the name, each with
// its box; the element's height against its line height; and whether the name is cut at its end.
async function example(page) {
  return page.evaluate(() => {
    const ex = document.getElementById('exPath');
    const [lead, name] = ex.children;
    const parts = [...lead.querySelectorAll('bdi'), name].map((el) => {
      const r = el.getBoundingClientRect();
      return { text: el.textContent, left: r.left, right: r.right, middle: (r.top + r.bottom) / 2 };
    });
    const style = getComputedStyle(name);
    return {
      text: ex.textContent,
      parts,
      oneLine: ex.getBoundingClientRect().height < 1.5 * parseFloat(getComputedStyle(ex).lineHeight),
      cut: name.scrollWidth > name.clientWidth && style.textOverflow === 'ellipsis',
      nameStart: (() => {
        const range = document.createRange();
        range.setStart(name.firstChild, 0);
        range.setEnd(name.firstChild, 1);
        const first = range.getBoundingClientRect();
        const box = name.getBoundingClientRect();
        return first.left >= box.left - 0.5 && first.right <= box.right + 0.5;
      })(),
    };
  });
}

test('the example of where a copy lands uses the layout arrow in reading order and keeps to one line', async () => {
  const long = `Sunset_over_the_water_${'with_the_boats_'.repeat(6)}0007.jpg`;
  const card = makeCard('כרטיס', { [long]: [Buffer.alloc(3000, 7), 2023] });
  try {
    for (const viewport of SIZES) {
      const p = await openPage({ browser, accepted: true, timezoneId: ZONE, viewport });
      const { page } = p;
      try {
        await scanned(page, card.top);
        await page.setChecked('#oRen', true);
        const name = await page.evaluate(() => Core.outName(window.Organizer.state().ITEMS[0], { rename: true }));
        const ex = await example(page);
        assert.equal(ex.text, `לדוגמה: 2023 ← 06 - יוני ← ${name}`);
        assert.equal(await page.evaluate(() => document.querySelector('.seg label:nth-child(2)').textContent), 'שנה ← חודש', 'the arrow of the layout names');
        // Right to left: the year, the month, then the name, all on the line of the word.
        assert.deepEqual(ex.parts.map((x) => x.text), ['2023', '06 - יוני', name]);
        ex.parts.forEach((x, i) => {
          if (i) assert.ok(x.right <= ex.parts[i - 1].left + 0.5, `${x.text} after ${ex.parts[i - 1].text}`);
        });
        for (const x of ex.parts) assert.ok(Math.abs(x.middle - ex.parts[0].middle) < 3, `${x.text} on the line of the year`);
        assert.equal(ex.oneLine, true, `one line at ${at(viewport)}`);
        assert.deepEqual([ex.cut, ex.nameStart], [true, true], 'the long name cut at its end with an ellipsis');
        await page.locator('#exPath').scrollIntoViewIfNeeded();
        await shot(page, `screens-example-${viewport.width}`);
        assert.deepEqual(await axeSerious(page), []);
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    }
  } finally {
    card.remove();
  }
});
