// PDF export when the browser misbehaves: exports queued behind hung browsers each answer by
// their own deadline, a helper that outlives the browser cannot touch the saved file, a full
// disk gives no file, a real browser killed at the deadline leaves nothing behind, and a program
// killed in the middle of an export leaves no broken file and nothing the next export does not
// clear away.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { BROWSER, WINDOWS, startKavelin, makeScratch, sleep } = require('./harness');
const { pdfBrowser, standInsOnly, scratchLeft, PRINT_FAILED } = require('./pdf_browser');
const { killRuns, startAfterKill } = require('./kill_runs');

const DEADLINE_MS = 3000;
const asRoot = process.getuid() === 0;
const needsRoot = !asRoot && 'needs root to mount a small tmpfs';

const listOutput = (scratch) => (fs.existsSync(scratch.output) ? fs.readdirSync(scratch.output).sort() : []);

// Whether the bytes are a PDF as the stand-in writes a whole one.
const wholePdf = (bytes) => bytes.subarray(0, 5).toString() === '%PDF-' && bytes.subarray(-7).toString() === '\n%%EOF\n';

describe('with a stand-in browser', () => {
  let k;
  let browser;
  before(async () => {
    const scratch = makeScratch();
    browser = pdfBrowser(scratch);
    k = await startKavelin({ scratch, env: { PATH: standInsOnly(scratch), KAVELIN_TEST_PDF_DEADLINE_MS: String(DEADLINE_MS) } });
  });
  after(async () => {
    await k.stop();
    k.scratch.remove();
  });

  test('exports queued behind hung browsers each answer within their own deadline', async () => {
    browser.plan({ runs: [{ hang: true }, { hang: true }, { bytes: 700 }] });
    const t0 = Date.now();
    const asked = [0, 300, 600].map(async (at, i) => {
      await sleep(at);
      const start = Date.now();
      const r = await k.api('/api/pdf', { name: `queued ${i}` });
      return { r, start, took: Date.now() - start };
    });
    const replies = await Promise.all(asked);
    replies.forEach(({ r, took }, i) => {
      assert.ok(took <= DEADLINE_MS + 1500, `export ${i} answered ${took} ms after it was asked`);
      if (r.status !== 200) assert.deepEqual(r.json, { error: PRINT_FAILED }, `export ${i}`);
    });
    assert.deepEqual(replies[0].r.json, { error: PRINT_FAILED });
    assert.ok(Date.now() - t0 < 2 * DEADLINE_MS, 'the waits did not add up');
    // And the program goes on.
    browser.plan({ bytes: 700 });
    const next = await k.api('/api/pdf', { name: 'after the queue' });
    assert.equal(next.status, 200, next.body.toString());
  });

  test('a helper in a session of its own writes after the reply; the saved PDF and the scratch folder are out of its reach', async () => {
    browser.plan({ bytes: 2000, helper: { delayMs: 400, bytes: 28000 } });
    const before = k.scratch.launched().length;
    const r = await k.api('/api/pdf', { name: 'helper' });
    assert.equal(r.status, 200, r.body.toString());
    const file = k.localPath(r.json.path);
    const saved = fs.readFileSync(file);
    const helperDone = () => k.scratch.launched().some((l) => l.prog === 'helper');
    if (WINDOWS) {
      // A detached process is still in the job of the browser that started it, and ends with it.
      const [run] = k.scratch.launched().slice(before).filter((l) => l.prog === BROWSER && l.args[0] === '--headless=new');
      assert.ok(run.helper > 0, 'the helper started');
      await sleep(400 + 2000);
      assert.ok(!helperDone(), 'the helper was ended with the browser before it wrote');
    } else {
      const until = Date.now() + 5000;
      while (!helperDone() && Date.now() < until) await sleep(50);
      assert.ok(helperDone(), 'the helper ran');
    }
    assert.equal(fs.statSync(file).size, 2000);
    assert.ok(fs.readFileSync(file).equals(saved) && wholePdf(saved), 'the saved PDF is as the browser left it');
    assert.deepEqual(scratchLeft(k.scratch), [], 'nothing of the export is left in the temporary folder');
  });

  test('a full output folder gives the print message and no file', { skip: needsRoot }, async () => {
    const out = k.scratch.output;
    fs.mkdirSync(out, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', out]);
    try {
      browser.plan({ bytes: 300000 });
      const r = await k.api('/api/pdf', { name: 'full' });
      assert.equal(r.status, 400);
      assert.deepEqual(r.json, { error: PRINT_FAILED });
      assert.deepEqual(fs.readdirSync(out), []);
    } finally {
      execFileSync('umount', [out]);
    }
  });
});

test('an export alone may take longer than one in a queue, until another export comes to wait behind it', async () => {
  const scratch = makeScratch();
  const browser = pdfBrowser(scratch);
  const k = await startKavelin({
    scratch,
    env: { PATH: standInsOnly(scratch), KAVELIN_TEST_PDF_DEADLINE_MS: '8000', KAVELIN_TEST_PDF_QUEUE_DEADLINE_MS: '2000' },
  });
  try {
    browser.plan({ bytes: 700, sleepMs: 3000 });
    const slow = await k.api('/api/pdf', { name: 'slow alone' });
    assert.equal(slow.status, 200, 'three seconds alone is no hang');

    // A hung export, alone for three seconds; then another comes and waits behind it.
    browser.plan({ runs: [{ hang: true }, { bytes: 700 }] });
    const t0 = Date.now();
    const hung = k.api('/api/pdf', { name: 'hung' }).then((r) => ({ r, at: Date.now() - t0 }));
    await sleep(3000);
    const t1 = Date.now();
    const next = await k.api('/api/pdf', { name: 'next' });
    const nextTook = Date.now() - t1;
    const { r, at } = await hung;
    assert.deepEqual(r.json, { error: PRINT_FAILED });
    assert.ok(at < 3000 + 1500, `the hung export was cut ${at} ms after it was asked, once another waited`);
    assert.equal(next.status, 200, next.body.toString());
    assert.ok(nextTook < 2000 + 1500, `the next one answered ${nextTook} ms after it was asked`);
  } finally {
    await k.stop();
    scratch.remove();
  }
});

test('a browser that fills its disk and ends as if all were well gives the print message and no file', { skip: needsRoot }, async () => {
  const scratch = makeScratch();
  const browser = pdfBrowser(scratch);
  const tmp = scratch.temp;
  fs.mkdirSync(tmp, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', tmp]);
  const k = await startKavelin({ scratch, env: { PATH: standInsOnly(scratch) } });
  try {
    browser.plan({ fill: true });
    const r = await k.api('/api/pdf', { name: 'filled' });
    assert.equal(r.status, 400);
    assert.deepEqual(r.json, { error: PRINT_FAILED });
    assert.deepEqual(listOutput(scratch), []);
    assert.deepEqual(scratchLeft(scratch), []);
  } finally {
    await k.stop();
    // Lazily: under Wine the session's own programs may hold the folder until they end with
    // the scratch home.
    execFileSync('umount', ['--lazy', tmp]);
    scratch.remove();
  }
});

test('Debian’s Chromium killed at the deadline leaves nothing of itself behind', { skip: WINDOWS && 'Linux’s Chromium cannot be Edge under Wine' }, async () => {
  const scratch = makeScratch();
  fs.writeFileSync(path.join(scratch.bin, 'microsoft-edge'), '#!/bin/sh\n[ "$1" = --headless=new ] || exit 0\nexec chromium "$@"\n', { mode: 0o755 });
  // Too short for the browser to print: it is killed while it starts.
  const k = await startKavelin({ scratch, env: { KAVELIN_TEST_PDF_DEADLINE_MS: '400' } });
  try {
    const r = await k.api('/api/pdf', { name: 'cut' });
    assert.deepEqual(r.json, { error: PRINT_FAILED });
    assert.deepEqual(listOutput(scratch), []);
    assert.deepEqual(scratchLeft(scratch), [], 'no profile, no temporary files of the browser');
    // No process of the browser is left, whatever it started.
    const left = execFileSync('ps', ['-eo', 'args'], { encoding: 'utf8' }).split('\n').filter((l) => l.includes(scratch.env.TMPDIR));
    assert.deepEqual(left, []);
  } finally {
    await k.stop();
    scratch.remove();
  }
});

test('a program killed at any moment of an export leaves no broken PDF, and the next export clears what it left', { timeout: 400000 }, async (t) => {
  const scratch = makeScratch();
  const browser = pdfBrowser(scratch);
  const env = { PATH: standInsOnly(scratch) };
  const out = scratch.output;
  const left = { part: 0, scratch: 0, whole: 0 };
  const check = (i, ms) => {
    for (const f of listOutput(scratch)) {
      if (f === 'killme.pdf.part.pdf') {
        left.part++;
        continue;
      }
      assert.equal(f, 'killme.pdf', `run ${i}`);
      assert.ok(wholePdf(fs.readFileSync(path.join(out, f))), `run ${i}, killed after ${ms} ms: ${f} is not whole`);
      left.whole++;
    }
    if (scratchLeft(scratch).length > 0) left.scratch++;
  };
  const clean = () => listOutput(scratch).filter((f) => !f.endsWith('.part.pdf')).forEach((f) => fs.rmSync(path.join(out, f)));
  try {
    browser.plan({ bytes: 3000000, sleepMs: 150 });
    const exportOnce = (p) => p.api('/api/pdf', { name: 'killme' });
    // At any moment of the whole export, and then within the move of the file into place.
    const whole = await killRuns({ scratch, env, exportOnce, check, clean, whole: true });
    const writing = await killRuns({ scratch, env, exportOnce, check, clean, seed: 15 });
    // The browsers of killed programs end by themselves; the next export clears what they left.
    await sleep(1000);
    const k = await startAfterKill({ scratch, env });
    try {
      const r = await exportOnce(k);
      assert.equal(r.status, 200, r.body.toString());
      assert.equal(r.json.path, k.programPath(path.join(out, 'killme.pdf')));
      assert.deepEqual(listOutput(scratch), ['killme.pdf'], 'the part file a kill left is gone');
      assert.deepEqual(scratchLeft(scratch), [], 'and so are the scratch folders');
    } finally {
      await k.stop();
    }
    t.diagnostic(`an export took ${whole.exporting} ms, its move into place ${writing.writing} ms; the kills left ${left.whole} whole files, ${left.part} part files and ${left.scratch} times a scratch folder`);
  } finally {
    scratch.remove();
  }
});
