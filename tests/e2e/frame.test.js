// The window frame in a real browser: the first-run terms, the about dialog, the message strip,
// API failures, outside links, the theme's motion rule and the accessibility scan.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, openPage, shot, axeSerious } = require('./browser.js');
const { sleep } = require('../http/harness.js');

let browser;
test.before(async () => {
  browser = await launch();
});
test.after(async () => {
  await browser.close();
});

function accepted(k) {
  const file = path.join(k.scratch.config, 'prefs.json');
  return fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')).accepted === true;
}

async function until(what, cond) {
  for (let i = 0; i < 100; i++) {
    if (await cond()) return;
    await sleep(50);
  }
  assert.fail(`timed out waiting for ${what}`);
}

test('the first start holds the terms open until they are accepted; the next start skips them', async () => {
  const first = await openPage({ browser });
  const { page, k } = first;
  assert.deepEqual(k.page.match(/__[A-Z]+__|@[A-Z_]+@/g), null, 'every placeholder of the page is filled');
  const about = page.locator('#about');
  await about.waitFor({ state: 'visible' });
  assert.equal(await page.isVisible('#firstRun'), true);
  assert.equal(await page.isVisible('#aboutX'), false, 'no close button in the first run');
  assert.equal(await page.isDisabled('#startBtn'), true);
  await page.waitForTimeout(60);
  await shot(page, 'terms');
  assert.deepEqual(await axeSerious(page), [], 'accessibility of the terms');

  // Escape and a click on the dimmed layer leave the terms open; Escape still hides a strip.
  await page.evaluate(() => Base.toast('הודעה'));
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#toast'), false);
  await page.mouse.click(15, 450);
  await page.keyboard.press('Escape');
  await page.waitForTimeout(100);
  assert.equal(await about.isVisible(), true);

  // The start button is enabled exactly while the box is ticked.
  await page.check('#agree');
  assert.equal(await page.isEnabled('#startBtn'), true);
  await page.uncheck('#agree');
  assert.equal(await page.isDisabled('#startBtn'), true);
  await page.check('#agree');
  assert.equal(accepted(k), false);
  await page.click('#startBtn');
  await about.waitFor({ state: 'hidden' });
  await until('the acceptance on disk', () => accepted(k));
  assert.deepEqual(first.errors, []);

  // A new process with the same home opens straight on the first screen.
  await first.close({ keep: true });
  const again = await openPage({ browser, kavelin: { scratch: k.scratch } });
  try {
    await again.page.waitForTimeout(300);
    assert.equal(await again.page.isVisible('#about'), false);
    assert.equal(await again.page.isVisible('#s1'), true);
    assert.deepEqual(again.errors, []);
  } finally {
    await again.close();
  }
});

test('the about dialog opens from the header, takes the focus, and gives it back', async () => {
  const p = await openPage({ browser, accepted: true });
  const { page, k } = p;
  try {
    await page.waitForTimeout(200);
    assert.equal(await page.isVisible('#about'), false);
    assert.equal(await page.isVisible('#s1'), true);
    await page.waitForTimeout(60);
    await shot(page, 's1');
    assert.deepEqual(await axeSerious(page), [], 'accessibility of the first screen');

    await page.focus('#aboutBtn');
    await page.keyboard.press('Enter');
    await page.locator('#about').waitFor({ state: 'visible' });
    assert.equal(await page.isVisible('#firstRun'), false);
    assert.equal(await page.isVisible('#aboutX'), true);
    await page.waitForFunction(() => document.activeElement.id === 'updBtn');
    await shot(page, 'about');
    assert.deepEqual(await axeSerious(page), [], 'accessibility of the about dialog');

    // Tab stays inside the open dialog.
    const inside = [];
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab');
      inside.push(await page.evaluate(() => document.getElementById('about').contains(document.activeElement)));
    }
    assert.deepEqual(inside, [true, true, true, true, true, true]);

    // A click around the box never closes the about dialog; Escape does, and the focus returns.
    await page.mouse.click(15, 450);
    await page.waitForTimeout(50);
    assert.equal(await page.isVisible('#about'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#about'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'aboutBtn');

    // The close button closes it too; the update button in the header opens it.
    await page.click('#updTop');
    await page.locator('#about').waitFor({ state: 'visible' });
    await page.click('#aboutX');
    assert.equal(await page.isVisible('#about'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'updTop');

    // Outside links go to the person's browser through the program; the window stays put.
    const site = await page.getAttribute('.sig a', 'href');
    assert.match(site, /^https:\/\/.+\/$/);
    await page.click('#aboutBtn');
    await page.locator('#about').waitFor({ state: 'visible' });
    await page.click('#siteBtn');
    await page.keyboard.press('Escape');
    await page.hover('.sig a');
    await page.click('.sig a');
    await until('two links opened', () => k.scratch.launched().filter((l) => l.args.includes(site)).length === 2);
    assert.equal(page.url(), k.url);
    assert.equal(p.context.pages().length, 1);

    // The output folder button asks the program to open the folder.
    await page.click('#outBtn');
    await until('the output folder opened', () => k.scratch.launched().some((l) => l.args.includes(k.scratch.output)));
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('the message strip: its buttons, its timing, and the failures of API calls', async () => {
  const p = await openPage({ browser, accepted: true, clock: true });
  const { page, k } = p;
  try {
    await page.waitForTimeout(200);
    // From here the page's time passes only as the test runs it, however loaded the machine is.
    await page.clock.pauseAt(Date.now() + 1000);
    const visible = () => page.isVisible('#toast');

    await page.evaluate(() => Base.toast('נשמר.'));
    await page.clock.runFor(4900);
    assert.equal(await visible(), true);
    await page.clock.runFor(200);
    assert.equal(await visible(), false, 'a strip without buttons goes after 5 seconds');

    await page.evaluate(() => {
      window.ran = 0;
      Base.toast('יש גרסה חדשה', [{ label: '⬇ להורדה', run: () => window.ran++ }]);
    });
    await page.clock.runFor(11900);
    assert.equal(await visible(), true, 'a strip with buttons stays 12 seconds');
    await page.evaluate(() => Base.toast('לא הצליח', null, true));
    await page.clock.runFor(4000);
    await page.evaluate(() => Base.toast('לא הצליח שוב', [{ label: 'שוב', run: () => window.ran++ }], true));
    await page.clock.runFor(4000);
    assert.equal(await visible(), true, 'a new message restarts the count');
    assert.equal(await page.textContent('#toastText'), 'לא הצליח שוב');
    assert.equal(await page.evaluate(() => document.getElementById('toast').classList.contains('bad')), true);
    assert.deepEqual(await page.$$eval('#toastBtns button', (b) => b.map((x) => x.textContent)), ['שוב']);
    await shot(page, 'strip');
    await page.click('#toastBtns button');
    assert.equal(await visible(), false);
    assert.equal(await page.evaluate(() => window.ran), 1);

    await page.evaluate(() => Base.toast('הודעה'));
    await page.click('#toastX');
    assert.equal(await visible(), false);

    // The theme switches motion off when the system asks for less.
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('toast')).animationName), 'none');

    const failure = (p2, body) =>
      page.evaluate(
        ([route, b]) => Base.api(route, b).then(() => 'ok', (e) => e.message),
        [p2, body],
      );
    assert.equal(await failure('/api/link', { url: 'http://example.com/' }), 'קישור לא תקין');
    assert.equal(await failure('/api/nothing-here'), 'משהו לא הצליח. נסו שוב.');
    await page.evaluate(() => {
      window.goodToken = TOKEN;
      TOKEN = 'bad';
    });
    assert.equal(await failure('/api/ping'), 'משהו לא הצליח. נסו שוב.', 'a refused token');
    await page.evaluate(() => (TOKEN = window.goodToken));
    assert.deepEqual(await page.evaluate(() => Base.api('/api/ping')), { ok: true });
    await k.stop();
    assert.equal(await failure('/api/ping'), 'התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.');
  } finally {
    await p.close();
  }
});

test('a page whose state call fails shows the failure and keeps its defaults', async () => {
  const p = await openPage({ browser, accepted: true, stateFails: true });
  try {
    const { page } = p;
    await page.locator('#toast').waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#toastText'), 'משהו לא הצליח. נסו שוב.');
    assert.equal(await page.evaluate(() => document.getElementById('toast').classList.contains('bad')), true);
    assert.equal(await page.isVisible('#about'), false, 'no terms without a state');
    assert.deepEqual(await page.evaluate(() => window.Organizer.state().D), { settings: { mode: 'ym', videos: false, dups: true, rename: false } });
  } finally {
    await p.close();
  }
});
