// The print page in a real browser: it hands the job's data and parts to Core, shows what Core
// makes of them, keeps the program alive, and prints and closes by itself only when asked to.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('./browser.js');
const { startKavelin, sleep } = require('../http/harness.js');

let browser;
let k;
before(async () => {
  browser = await launch();
  k = await startKavelin();
});
after(async () => {
  await browser.close();
  await k.stop();
  k.scratch.remove();
});

// At most one print window opens a second; each request waits its turn.
let lastWindow = 0;

// Files a print job; gives the address of its print window.
async function printJob(body) {
  const wait = lastWindow + 1050 - Date.now();
  if (wait > 0) await sleep(wait);
  lastWindow = Date.now();
  const before = k.scratch.launched().length;
  const r = await k.api('/api/print', body);
  assert.equal(r.status, 200);
  for (let i = 0; i < 150; i++) {
    const win = k.scratch.launched().slice(before).find((l) => /^--app=.*\/kit\?/.test(l.args[0]));
    if (win) return win.args[0].slice('--app='.length);
    await sleep(20);
  }
  throw new Error('no print window was opened');
}

// A page on the print page that records what Core is given and whether the page prints; when
// shown is set, Core's page parts are those instead of the program's own (empty) ones.
async function kitPage(shown) {
  const context = await browser.newContext();
  await context.addInitScript((show) => {
    const kit = { unpack: [], kitParts: [], printed: 0 };
    window.__kit = kit;
    let core;
    Object.defineProperty(window, 'Core', {
      configurable: true,
      get: () => core,
      set(real) {
        core = {
          ...real,
          unpack: (v) => (kit.unpack.push(v), real.unpack(v)),
          kitParts: (d, p) => (kit.kitParts.push([d, p]), show || real.kitParts(d, p)),
        };
      },
    });
    window.print = () => kit.printed++;
  }, shown || null);
  const page = await context.newPage();
  const alive = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/alive') alive.push(r.method());
  });
  // Timers move only when the test moves them.
  const start = new Date('2026-03-01T10:00:00Z');
  await page.clock.install({ time: start });
  await page.clock.pauseAt(new Date(start.getTime() + 1000));
  return { context, page, alive, kit: (on = page) => on.evaluate(() => window.__kit) };
}

test('the page shows what Core makes of the job, again on reload, and calls /alive every 5 s', async () => {
  const data = { s: '</script><script>window.pwned = 1</script>', n: [1.5, 'א'] };
  const parts = ['</script>', 'b'];
  const url = (await printJob({ data, parts })).replace('auto=1&', '');
  const shown = { title: 'כותרת', css: '#x { color: rgb(1, 2, 3) }', body: '<p id="x">שלום</p>' };
  const { context, page, alive, kit } = await kitPage(shown);
  try {
    await page.goto(url);
    for (const round of ['loaded', 'reloaded']) {
      const seen = await kit();
      assert.deepEqual(seen.unpack, [data], round);
      assert.deepEqual(seen.kitParts, [[data, parts]], round);
      assert.equal(await page.evaluate(() => window.pwned), undefined, 'the data ended no script');
      assert.equal(await page.title(), 'כותרת');
      // The line breaks of the page's own source after its script stay behind it.
      assert.equal((await page.evaluate(() => document.body.innerHTML)).trimEnd(), '<p id="x">שלום</p>');
      assert.equal(await page.$eval('#x', (e) => getComputedStyle(e).color), 'rgb(1, 2, 3)');
      const html = await page.$eval('html', (e) => [e.lang, e.dir, e.getAttribute('translate')]);
      assert.deepEqual(html, ['he', 'rtl', 'no']);
      if (round === 'loaded') await page.reload();
    }

    await page.clock.runFor(4900);
    assert.deepEqual(alive, []);
    await page.clock.runFor(200);
    await page.clock.runFor(5000);
    await page.waitForTimeout(200);
    assert.deepEqual(alive, ['GET', 'GET']);
    assert.equal((await kit()).printed, 0, 'without auto=1 the page never prints');
  } finally {
    await context.close();
  }
});

test('with auto=1 the page opens the print dialog after 500 ms and closes 200 ms after printing', async () => {
  const url = await printJob({ data: { a: 1 }, parts: [] });
  const { context, page: opener, kit } = await kitPage();
  try {
    // Opened by a script, as the browser lets a page close only such a window.
    await opener.goto(new URL('/kit', url).href);
    const [page] = await Promise.all([context.waitForEvent('page'), opener.evaluate((u) => window.open(u), url)]);
    await page.waitForLoadState();
    await page.clock.runFor(450);
    assert.equal((await kit(page)).printed, 0);
    await page.clock.runFor(100);
    assert.equal((await kit(page)).printed, 1);

    const closed = page.waitForEvent('close', { timeout: 5000 });
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
    await page.clock.runFor(150);
    assert.equal(page.isClosed(), false, 'still open 150 ms after printing');
    await page.clock.runFor(100).catch(() => {});
    await closed;
  } finally {
    await context.close();
  }
});

test('Core gets null for missing data and parts, and an empty list as []', async (t) => {
  const cases = [
    [{}, [null, null]],
    [{ data: null, parts: null }, [null, null]],
    [{ parts: [] }, [null, []]],
    [{ data: 'text', parts: ['a'] }, ['text', ['a']]],
  ];
  for (const [body, given] of cases) {
    await t.test(JSON.stringify(body), async () => {
      const url = (await printJob(body)).replace('auto=1&', '');
      const { context, page, kit } = await kitPage();
      try {
        await page.goto(url);
        assert.deepEqual((await kit()).kitParts, [given]);
        assert.equal(await page.title(), '', 'the program’s own Core shows nothing');
      } finally {
        await context.close();
      }
    });
  }
});
