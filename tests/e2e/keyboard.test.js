// The page with the keyboard alone: every control in reach and ringed when focused, the source list
// usable without a pointer, and Escape by its rules.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { openPage, sourceRows, useBrowser } = require('./browser.js');

let browser;
let lib;
useBrowser((started) => ({ browser, lib } = started));

// Presses Tab until the focus comes back to the first stop, and leaves it there; gives each stop
// with whether it was visible and ringed by the focus outline.
async function tabStops(page, limit = 30) {
  const stops = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const el = document.activeElement;
      const r = el.getBoundingClientRect();
      const st = getComputedStyle(el);
      return {
        id: el.id || (el.closest('.sig') ? 'sig' : el.className || el.tagName),
        shown: r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight,
        ring: st.outlineStyle === 'solid' && st.outlineWidth === '3px',
        text: el.querySelector('.sigT') ? el.querySelector('.sigT').getBoundingClientRect().width : 0,
      };
    });
    if (stops.length && stop.id === stops[0].id) break;
    // Past the last control the focus leaves the page for a moment.
    if (stop.id !== 'BODY') stops.push(stop);
  }
  return stops;
}

test('every control on the first screen is reached by Tab and shows its focus', async () => {
  const p = await openPage({ browser, accepted: true });
  const { page } = p;
  try {
    await page.waitForTimeout(200);
    await page.setInputFiles('#dirIn', path.join(lib, 'Trip'));
    await page.setInputFiles('#dirIn', path.join(lib, 'Screenshots'));
    const stops = await tabStops(page);
    assert.deepEqual(
      stops.map((s) => s.id),
      ['outBtn', 'updTop', 'aboutBtn', 'pick', 'more', 'scan', 'ib', 'ib', 'sig'],
      'header, picker, source box, each remove button, and the footer link',
    );
    for (const s of stops) assert.deepEqual([s.id, s.shown, s.ring], [s.id, true, true]);
    // The footer text unfolds while the link has the focus, and folds away again.
    const width = stops.find((s) => s.id === 'sig').text;
    assert.ok(width > 100, `the footer text unfolds on focus (${width}px)`);
    assert.equal(await page.evaluate(() => document.querySelector('.sig .sigT').getBoundingClientRect().width), 0);

    // Removing a source by keyboard leaves the focus on the next remove button, then on the picker.
    await page.focus('#srcs li:first-child .ib');
    await page.keyboard.press('Enter');
    assert.deepEqual(await sourceRows(page), ['📁 Screenshots קובץ אחד ✕']);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'ib');
    await page.keyboard.press('Space');
    assert.equal(await page.isVisible('#srcBox'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pick');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('Escape closes the last open dialog, else hides the message strip, and never the terms', async () => {
  const p = await openPage({ browser });
  const { page } = p;
  try {
    // The terms open on their checkbox, the one thing they ask; Tab moves only among their
    // controls.
    await page.locator('#about').waitFor({ state: 'visible' });
    await page.waitForFunction(() => document.activeElement.id === 'agree');
    const inTerms = await tabStops(page);
    assert.deepEqual(
      inTerms.map((s) => s.id),
      ['updBtn', 'siteBtn', 'agree'],
      'round from the box: the update and site buttons (the start button is disabled)',
    );
    // Back from the update button, round to the box.
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'agree');
    await page.keyboard.press('Space');
    assert.equal(await page.isChecked('#agree'), true);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'startBtn');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#about'), true, 'Escape leaves the terms open');
    await page.keyboard.press('Enter');
    await page.locator('#about').waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pick', 'accepted: the first screen starts at its first control');

    // Another dialog over the about dialog: Escape closes the later one first.
    await page.evaluate(() => {
      const o = document.createElement('div');
      o.className = 'overlay';
      o.id = 'extra';
      o.hidden = true;
      o.innerHTML = '<div class="dlg" role="dialog" aria-label="x"><button class="x" type="button">×</button><input id="extraIn"></div>';
      document.body.appendChild(o);
    });
    await page.focus('#aboutBtn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement.id === 'updBtn');
    await page.evaluate(() => Base.open('extra'));
    await page.waitForFunction(() => document.activeElement.id === 'extraIn', 'the first field takes the focus');
    await page.evaluate(() => Base.toast('הודעה'));
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('extra').hidden, document.getElementById('about').hidden]), [true, false]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'updBtn', 'focus back where it was');
    // A click on the dimmed layer closes a dialog other than the about dialog.
    await page.evaluate(() => Base.open('extra'));
    await page.mouse.click(10, 10);
    assert.equal(await page.evaluate(() => document.getElementById('extra').hidden), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#about'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'aboutBtn');
    assert.equal(await page.isVisible('#toast'), true, 'the strip outlived the dialogs');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#toast'), false);
  } finally {
    await p.close();
  }
});

test("after a scan, a copy run and each way back, the keyboard starts on the screen's first control", async () => {
  const p = await openPage({ browser, accepted: true });
  const { page } = p;
  const at = () => page.evaluate(() => (document.activeElement.type === 'radio' ? `radio ${document.activeElement.value}` : document.activeElement.id));
  try {
    await page.setInputFiles('#dirIn', lib);
    await page.focus('#scan');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 30000 });
    assert.equal(await at(), 'radio ym', 'the results start at the chosen layout');
    assert.equal(await page.evaluate(() => scrollY), 0, 'and stay at the top of the screen');
    await page.keyboard.press('Tab');
    assert.equal(await at(), 'oDups');
    await page.focus('#again');
    await page.keyboard.press('Enter');
    assert.equal(await at(), 'pick', 'starting over: the picker');

    await page.setInputFiles('#dirIn', lib);
    await page.click('#scan');
    await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 30000 });
    await page.click('#go');
    await page.waitForFunction(() => !document.getElementById('s4').hidden, null, { timeout: 60000 });
    assert.equal(await at(), 'leftCsv', 'the done screen starts at its first control');
    await page.keyboard.press('Tab');
    assert.equal(await at(), 'openRun');
    await page.keyboard.press('Tab');
    assert.equal(await at(), 'back');
    await page.keyboard.press('Enter');
    assert.equal(await at(), 'pick', 'back: the picker');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
