// The update notice and the announcement bar in a real browser, with a local HTTPS server
// standing in for the maker's site.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, openPage, shot, axeSerious } = require('./browser.js');
const { sleep } = require('../http/harness.js');
const { makeAuthority, startFeedSite, startBrokenServer, closedPort, siteEnv } = require('../http/feed_site.js');

let browser;
let ca;
let site;
test.before(async () => {
  browser = await launch();
  ca = makeAuthority();
  site = await startFeedSite(ca.good);
});
test.after(async () => {
  await browser.close();
  await site.close();
  ca.remove();
});

const NEWER = { version: '1.0.1', url: 'https://dl.example/kavelin-1.0.1.exe', notes: 'תיקונים' };
const CURRENT = { version: '1.0.0', url: 'https://dl.example/kavelin-1.0.0.exe' };

// Opens the page, the terms already accepted, on a program whose site root is root.
function openOn(root, opts = {}) {
  return openPage({ browser, accepted: true, kavelin: { env: siteEnv(root, ca) }, ...opts });
}

async function until(what, cond, ms = 5000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await cond()) return;
    await sleep(50);
  }
  assert.fail(`timed out waiting for ${what}`);
}

const openedLinks = (k) => k.scratch.launched().filter((l) => l.prog === 'xdg-open').map((l) => l.args[0]);

test('the quiet check with a newer version offers the download in the strip for 12 seconds', async () => {
  const root = site.add('quietNewer', { version: NEWER, ads: { ads: [] } });
  const p = await openOn(root, { clock: true });
  const { page, k } = p;
  try {
    const checked = page.waitForResponse('**/api/news');
    // The page's time stands still from here but for what the test lets pass, however slow the
    // machine is.
    await page.clock.pauseAt(Date.now() + 1000);
    await page.clock.runFor(1500);
    await checked;
    await page.locator('#toast').waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#toastText'), 'יש גרסה חדשה של התוכנה (1.0.1). העבודות השמורות יישארו.');
    assert.deepEqual(await page.$$eval('#toastBtns button', (b) => b.map((x) => x.textContent)), ['⬇ להורדה']);
    assert.equal(await page.evaluate(() => document.getElementById('toast').classList.contains('bad')), false);
    assert.equal(await page.isHidden('#updText'), true, 'the about dialog says nothing on a quiet check');
    assert.equal(await page.isHidden('#news'), true, 'no announcements, no bar');
    await shot(page, 'update-strip');
    await page.clock.runFor(11800);
    assert.equal(await page.isVisible('#toast'), true);
    await page.clock.runFor(300);
    assert.equal(await page.isVisible('#toast'), false, 'gone after 12 seconds');

    // Another start of the page: its button hands the download address to the person's browser.
    await page.reload();
    await page.waitForFunction(() => window.Organizer !== undefined);
    await page.clock.runFor(1500);
    await page.locator('#toastBtns button').click();
    await until('the download opened', () => openedLinks(k).includes(NEWER.url));
    assert.equal(await page.isVisible('#toast'), false);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('the about dialog check: checking, current, newer with its button, and the two failures', async () => {
  const current = site.add('aboutCurrent', { version: CURRENT });
  const p = await openOn(current);
  const { page, k } = p;
  try {
    await page.waitForResponse('**/api/news'); // the quiet check, silent
    await page.click('#aboutBtn');
    await page.locator('#about').waitFor({ state: 'visible' });
    // Hold the next answer back, to see what shows meanwhile.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/api/news', async (route) => {
      await held;
      await route.continue();
    });
    await page.click('#updBtn');
    await page.locator('#updText').waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#updText'), 'בודקים...');
    release();
    await until('the answer', async () => (await page.textContent('#updText')) === 'יש לכם את הגרסה החדשה ביותר.');
    assert.equal(await page.$$eval('#updText button', (b) => b.length), 0);
    assert.equal(await page.isVisible('#toast'), false);

    // The call itself fails.
    await page.unroute('**/api/news');
    await page.route('**/api/news', (route) => route.abort());
    await page.click('#updBtn');
    await until('the failure', async () => (await page.textContent('#updText')) === 'לא הצלחנו לבדוק עכשיו.');
    assert.deepEqual(p.errors.filter((e) => !/Failed to load resource/.test(e)), []);
  } finally {
    await p.close();
  }

  const newer = site.add('aboutNewer', { version: NEWER });
  const q = await openOn(newer);
  try {
    await q.page.waitForResponse('**/api/news');
    await q.page.locator('#toast').waitFor({ state: 'visible' });
    await q.page.click('#toastX');
    await q.page.click('#updTop');
    await until('the answer', async () => (await q.page.textContent('#updText')).startsWith('יש גרסה חדשה: '));
    assert.equal(await q.page.evaluate(() => document.getElementById('updText').firstChild.textContent), 'יש גרסה חדשה: 1.0.1. תיקונים');
    const button = q.page.locator('#updText button.btn--gold');
    assert.equal(await button.textContent(), '⬇ להורדת הגרסה החדשה');
    assert.equal(await q.page.$$eval('#updText br', (b) => b.length), 1);
    await shot(q.page, 'update-about');
    await button.click();
    await until('the download opened', () => openedLinks(q.k).includes(NEWER.url));
    assert.deepEqual(q.errors, []);
  } finally {
    await q.close();
  }

  const r = await openOn(`https://127.0.0.1:${await closedPort()}/`);
  try {
    await r.page.waitForResponse('**/api/news');
    await r.page.click('#updTop');
    await until('the answer', async () =>
      (await r.page.textContent('#updText')) === 'לא הצלחנו לבדוק עכשיו. אולי אין חיבור לאינטרנט.');
    assert.deepEqual(r.errors, []);
  } finally {
    await r.close();
  }
});

test('announcements show one at a time, from text nodes only, until the last is closed', async () => {
  const markup = '<img src=x onerror="window.hit=1">';
  const root = site.add('bar', {
    version: CURRENT,
    ads: {
      ads: [
        { id: 'm1', title: `${markup}כותרת`, body: '<b>לא מודגש</b> & טקסט', link: 'https://x.example/more', linkText: '<i>פרטים</i>' },
        { id: 'm2', text: 'בלי כותרת ובלי קישור' },
        { id: 'm3', title: 'שלישית', text: 'עם התווית הרגילה', link: 'https://x.example/3' },
      ],
    },
  });
  const p = await openOn(root);
  const { page, k } = p;
  const bar = page.locator('#news');
  const drawn = () =>
    page.evaluate(() => {
      const el = document.getElementById('news');
      return {
        icon: el.firstChild.textContent,
        title: Array.from(el.querySelectorAll('p b'), (b) => b.textContent),
        text: el.querySelector('p').textContent,
        buttons: Array.from(el.querySelectorAll('button'), (b) => [b.className, b.textContent, b.getAttribute('aria-label')]),
        elements: Array.from(el.querySelectorAll('*'), (e) => e.tagName),
      };
    });
  const seen = () => {
    const file = path.join(k.scratch.config, 'prefs.json');
    return fs.existsSync(file) ? Object.keys(JSON.parse(fs.readFileSync(file, 'utf8')).seen || {}) : [];
  };
  try {
    await bar.waitFor({ state: 'visible' });
    assert.deepEqual(await drawn(), {
      icon: '📣',
      title: [`${markup}כותרת`],
      text: `${markup}כותרת <b>לא מודגש</b> & טקסט`,
      buttons: [['btn btn--gold', '<i>פרטים</i>', null], ['x', '×', 'סגירת ההודעה']],
      elements: ['SPAN', 'P', 'B', 'BUTTON', 'BUTTON'],
    });
    assert.equal(await page.evaluate(() => window.hit), undefined);
    await shot(page, 'announcement');
    assert.deepEqual(await axeSerious(page), [], 'accessibility of the bar');

    await bar.locator('.btn--gold').click();
    await until('the link opened', () => openedLinks(k).includes('https://x.example/more'));

    await bar.locator('.x').click();
    assert.deepEqual(await drawn(), {
      icon: '📣',
      title: [],
      text: 'בלי כותרת ובלי קישור',
      buttons: [['x', '×', 'סגירת ההודעה']],
      elements: ['SPAN', 'P', 'BUTTON'],
    });
    await until('the first closed on disk', () => seen().includes('m1'));

    await bar.locator('.x').click();
    assert.deepEqual((await drawn()).buttons.map((b) => b[1]), ['לפרטים', '×']);
    await bar.locator('.x').click();
    assert.equal(await bar.isHidden(), true, 'closing the last hides the bar');
    await until('all three closed on disk', () => seen().length === 3);

    // The program leaves them out from now on.
    await page.reload();
    await page.waitForResponse('**/api/news');
    await sleep(200);
    assert.equal(await bar.isHidden(), true);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a quiet check that fails shows nothing', async () => {
  const dropping = await startBrokenServer('close');
  const silent = await startBrokenServer('silent');
  try {
    const roots = [`https://127.0.0.1:${await closedPort()}/`, dropping.root, silent.root];
    await Promise.all(
      roots.map(async (root) => {
        const p = await openOn(root);
        try {
          const reply = await p.page.waitForResponse('**/api/news', { timeout: 12000 });
          assert.equal((await reply.json()).error, true);
          await sleep(200);
          for (const id of ['#toast', '#updText', '#news', '#about']) {
            assert.equal(await p.page.isHidden(id), true, `${root}: ${id}`);
          }
          assert.deepEqual(p.errors, []);
        } finally {
          await p.close();
        }
      }),
    );
  } finally {
    await dropping.close();
    await silent.close();
  }
});
