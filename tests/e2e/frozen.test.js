// A page whose thread is held by one long task sends the program nothing, not even its signs of
// life; the program ends itself after 45 to 50 s without a request unless the page holds its run
// open. Here the page's thread is frozen for 70 s in the middle of a copy run.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { useBrowser, openPage, listFiles } = require('./browser.js');

let browser;
let lib;
useBrowser((b) => ({ browser, lib } = b));

const FREEZE_MS = 70000;

// A folder of n photos, each its own bytes: a real JPEG of the library with bytes after its end.
function photos(n) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-frozen-'));
  const card = path.join(dir, 'Card');
  fs.mkdirSync(card);
  const body = fs.readFileSync(path.join(lib, 'Trip', 'IMG_0002.jpg'));
  for (let i = 0; i < n; i++) {
    fs.writeFileSync(path.join(card, `IMG_${String(i).padStart(4, '0')}.jpg`), Buffer.concat([body, Buffer.from(` ${i}`)]));
  }
  return { dir, card };
}

test('a page frozen for 70 s in the middle of a copy run: the program stays, and the run copies every file', async () => {
  const N = 30;
  const { dir, card } = photos(N);
  // Two photos to a request, so that the run makes enough requests to freeze in the middle of.
  const p = await openPage({ browser, figures: { BATCH_FILES: 2 }, accepted: true });
  const { page, k } = p;
  try {
    await page.setInputFiles('#dirIn', card);
    await page.waitForFunction(() => window.Organizer.state().SRCS.length === 1);
    await page.click('#scan');
    await page.waitForFunction(() => !document.getElementById('s3').hidden);
    // The tenth upload to start holds the page's thread first: the uploads in flight land at the
    // program and their answers wait, no timer of the page runs.
    await page.evaluate((ms) => {
      const upload = Base.upload;
      let n = 0;
      Base.upload = function () {
        if (++n === 10) {
          window.frozen = { from: Date.now() };
          while (Date.now() - window.frozen.from < ms) {
            // the page's thread is held
          }
          window.frozen.to = Date.now();
        }
        return upload.apply(this, arguments);
      };
    }, FREEZE_MS);
    // Clicked from inside the page: Playwright's own click would wait on the frozen page.
    await page.evaluate(() => document.getElementById('go').click());
    await page.waitForFunction(() => !document.getElementById('s4').hidden, null, { timeout: FREEZE_MS + 60000 });
    const frozen = await page.evaluate(() => window.frozen);
    assert.ok(frozen.to - frozen.from >= FREEZE_MS, JSON.stringify(frozen));
    assert.equal(k.proc.exitCode, null, 'the program is still there');
    assert.equal(await page.textContent('#log2'), '');
    assert.match(await page.textContent('#dTxt'), new RegExp(`^הועתקו ${N} קבצים `));
    const copied = listFiles(k.scratch.output).filter((f) => f.endsWith('.jpg'));
    assert.equal(copied.length, N);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
