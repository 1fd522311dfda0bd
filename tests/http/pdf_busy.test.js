// A PDF export holds the program open while the browser prints, and lets go on every way out.
// Both cases wait for the real watchdog, so they have a file of their own and run side by side.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { startKavelin, makeScratch, request } = require('./harness');
const { pdfBrowser, standInsOnly, PRINT_FAILED, EDGE_MISSING } = require('./pdf_browser');

const s = (ms) => (ms / 1000).toFixed(1) + ' s';

async function start(env) {
  const scratch = makeScratch();
  const browser = pdfBrowser(scratch);
  const k = await startKavelin({ scratch, env: { PATH: standInsOnly(scratch), ...env } });
  return { k, browser };
}

function exitWithin(k, ms) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`still running after ${s(ms)}`)), ms);
  });
  return Promise.race([k.exited, late]).finally(() => clearTimeout(timer));
}

describe('the busy counter around a PDF export', { concurrency: true }, () => {
  test('a browser that prints for 55 s keeps the program alive; it ends within 5 s after', async () => {
    const { k, browser } = await start({});
    try {
      // The export is the last request the program gets; the stand-in asks for nothing.
      browser.plan({ bytes: 600, sleepMs: 55000 });
      const asked = Date.now();
      const r = await k.api('/api/pdf', { name: 'slow' });
      const answered = Date.now();
      assert.equal(r.status, 200, r.body.toString());
      assert.ok(answered - asked >= 55000, `answered after ${s(answered - asked)}`);
      assert.equal(k.proc.exitCode, null);
      const { code } = await exitWithin(k, 10000);
      assert.equal(code, 0);
      assert.ok(Date.now() - answered <= 6500, `ended ${s(Date.now() - answered)} after the export`);
    } finally {
      await k.stop();
      k.scratch.remove();
    }
  });

  test('after every outcome the idle exit comes 45 to 50 s after the last request', async () => {
    const { k, browser } = await start({ KAVELIN_TEST_PDF_DEADLINE_MS: '2000' });
    try {
      const outcomes = [
        ['an unreadable body', () => request(k, { method: 'POST', path: '/api/pdf', headers: { 'X-Token': k.token }, body: 'x' }), 400],
        ['no browser', () => k.api('/api/pdf', {}), 400, EDGE_MISSING, () => browser.remove(), () => browser.restore()],
        ['499 bytes', () => k.api('/api/pdf', {}), 400, PRINT_FAILED, () => browser.plan({ bytes: 499 })],
        ['a hanging browser', () => k.api('/api/pdf', {}), 400, PRINT_FAILED, () => browser.plan({ hang: true })],
        ['a PDF', () => k.api('/api/pdf', {}), 200, undefined, () => browser.plan({ bytes: 500 })],
        ['a crashing browser', () => k.api('/api/pdf', {}), 400, PRINT_FAILED, () => browser.plan({ bytes: 700, crash: true })],
      ];
      let last = 0;
      for (const [what, send, status, error, setUp, tearDown] of outcomes) {
        if (setUp) setUp();
        const r = await send();
        last = Date.now();
        if (tearDown) tearDown();
        assert.equal(r.status, status, what);
        if (typeof error === 'function') assert.ok(error(JSON.parse(r.body).error), what);
        else if (error) assert.equal(JSON.parse(r.body).error, error, what);
      }
      const { code } = await exitWithin(k, 60000);
      const idle = Date.now() - last;
      assert.equal(code, 0);
      assert.ok(idle >= 44500 && idle <= 52000, `ended ${s(idle)} after the last request`);
    } finally {
      await k.stop();
      k.scratch.remove();
    }
  });
});
