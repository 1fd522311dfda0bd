// How the copy run reads the program's answer to each upload, in a real browser: a refusal with the
// program's message, a refusal without one, an answer that is not JSON and no answer at all from a
// program that is still there each fail that file alone, with its own text in the failure list;
// only the files the program took count as copied, and only they are on disk.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, openPage } = require('./browser.js');

const ZONE = 'Asia/Jerusalem';
const WHEN = new Date(Date.UTC(2010, 5, 15, 9, 0, 0));

let browser;
test.before(async () => {
  browser = await launch();
});
test.after(async () => {
  if (browser) await browser.close();
});

function runFolder() {
  const [y, m, d] = new Intl.DateTimeFormat('en-CA', { timeZone: ZONE }).format(new Date()).split('-');
  return `תמונות מסודרות ${Number(d)}-${Number(m)}-${y}`;
}

// A card of five photos of different sizes (so none is a duplicate), dated by their file time.
function makeCard() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-card-'));
  const top = path.join(dir, 'כרטיס');
  fs.mkdirSync(path.join(top, 'DCIM'), { recursive: true });
  for (let i = 1; i <= 5; i++) {
    const file = path.join(top, 'DCIM', `IMG_030${i}.jpg`);
    fs.writeFileSync(file, Buffer.alloc(2000 + i, i));
    fs.utimesSync(file, WHEN, WHEN);
  }
  return { top, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

test('each answer to an upload that is not a success fails that file with its own text; the rest is copied', async () => {
  const card = makeCard();
  // Each file in a request of its own, so that each answer is that file's.
  const p = await openPage({ browser, figures: { BATCH_MAX: 0 }, accepted: true, timezoneId: ZONE });
  const { page, k } = p;
  try {
    await page.setInputFiles('#dirIn', card.top);
    await page.click('#scan');
    await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 30000 });
    // What the browser itself says of a body that is not JSON; for an upload that got no answer
    // it has no words, and the page says that the copy was cut off.
    const notJson = await page.evaluate(() => {
      try {
        JSON.parse('<html>');
      } catch (e) {
        return e.message;
      }
      return '';
    });
    const noAnswer = 'ההעתקה נקטעה באמצע';
    const answers = {
      'IMG_0301.jpg': (r) => r.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"הסיבה של התוכנה"}' }),
      'IMG_0302.jpg': (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{}' }),
      'IMG_0303.jpg': (r) => r.fulfill({ status: 200, contentType: 'text/html', body: '<html>' }),
      'IMG_0304.jpg': (r) => r.abort(),
    };
    await page.route(
      (url) => url.pathname === '/api/put' && url.searchParams.get('n') in answers,
      (route) => answers[new URL(route.request().url()).searchParams.get('n')](route),
    );
    await page.click('#go');
    await page.waitForFunction(() => !document.getElementById('s4').hidden, null, { timeout: 60000 });
    const done = await page.evaluate(() => ({
      txt: document.getElementById('dTxt').textContent,
      log2: document.getElementById('log2').textContent,
    }));
    assert.equal(done.txt, `קובץ אחד הועתק לתיקייה "מסמכים\\Kavelin\\${runFolder()}". התמונות המקוריות לא השתנו.`);
    // The failures in plan order, each with the text of its own answer.
    const said = { 'IMG_0301.jpg': 'הסיבה של התוכנה', 'IMG_0302.jpg': 'שגיאה', 'IMG_0303.jpg': notJson, 'IMG_0304.jpg': noAnswer };
    const plan = await page.evaluate(() => window.Organizer.state().ITEMS.map((it) => it.path));
    const failed = plan.filter((f) => path.basename(f) in said).map((f) => `${f}: ${said[path.basename(f)]}`);
    assert.equal(done.log2, ['לא הועתקו 4:', ...failed].join('\n'));
    const month = path.join(k.scratch.output, runFolder(), '2010', '06 - יוני');
    assert.deepEqual(fs.readdirSync(month), ['IMG_0305.jpg']);
  } finally {
    await p.close();
    card.remove();
  }
});
