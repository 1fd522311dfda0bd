// PDF export as the person and the desktop see it: the file in the output folder, the browser
// started with the headless printing arguments on the job's page, the messages when no PDF comes
// out, and exports asked at once made one after another. The browser is a recording stand-in
// (one program, with a deadline shortened for the test build) or Debian's Chromium itself.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { BROWSER, WINDOWS, openedTargets, startKavelin, makeScratch, request, sleep } = require('./harness');
const { pdfBrowser, standInsOnly, pdfArgs, recordedTemp, scratchLeft, EDGE_MISSING, PRINT_FAILED } = require('./pdf_browser');

const DEADLINE_MS = 3000;
const KIT = /^http:\/\/127\.0\.0\.1:\d+\/kit\?job=[0-9a-f]{20}$/;

const listOutput = (k) => (fs.existsSync(k.scratch.output) ? fs.readdirSync(k.scratch.output).sort() : []);

describe('with a stand-in browser', () => {
  let k;
  let browser;
  before(async () => {
    const scratch = makeScratch();
    browser = pdfBrowser(scratch);
    k = await startKavelin({
      scratch,
      env: { PATH: standInsOnly(scratch), KAVELIN_TEST_PDF_DEADLINE_MS: String(DEADLINE_MS) },
    });
  });
  after(async () => {
    await k.stop();
    k.scratch.remove();
  });

  // Exports a PDF; gives the reply and what the stand-ins were started with meanwhile.
  async function exportPdf(body) {
    const before = k.scratch.launched().length;
    const started = Date.now();
    const r = await k.api('/api/pdf', body);
    return { r, ms: Date.now() - started, launched: k.scratch.launched().slice(before) };
  }

  // The program's own first window goes through the same stand-in.
  const printer = (launched) => launched.filter((l) => l.prog === BROWSER && l.args[0] === '--headless=new');

  // Whether the file was handed to the desktop to open; that happens after the reply.
  async function openedSoon(file) {
    const until = Date.now() + 3000;
    const isOpened = () => openedTargets(k.scratch.launched()).includes(k.programPath(file));
    while (!isOpened() && Date.now() < until) await sleep(20);
    return isOpened();
  }

  // Nothing of an export stays in the temporary folder once it has answered.
  const printLeft = () => scratchLeft(k.scratch);

  test('a browser that writes a whole PDF of 500 bytes gives the PDF, opened, printed from the job page without auto=1', async () => {
    browser.plan({ bytes: 500, fetch: true });
    const { r, launched } = await exportPdf({ name: 'דוח: שנה/2024', data: { s: '</script>' }, parts: ['a'] });
    assert.equal(r.status, 200, r.body.toString());
    const target = path.join(k.scratch.output, 'דוח שנה 2024.pdf');
    assert.deepEqual(r.json, { path: k.programPath(target) });
    const saved = fs.readFileSync(target);
    assert.equal(saved.length, 500);
    assert.equal(saved.subarray(0, 5).toString(), '%PDF-');
    assert.deepEqual(listOutput(k), ['דוח שנה 2024.pdf']);

    const [run] = printer(launched);
    const url = run.args[8];
    assert.match(url, KIT);
    assert.ok(!url.includes('auto=1'));
    const { args, tmp } = pdfArgs(k.scratch, url, run.args);
    assert.deepEqual(run.args, args);
    assert.equal(recordedTemp(run), tmp, 'the browser’s temporary files go into the scratch folder');
    assert.deepEqual(printLeft(), [], 'the scratch folder is removed');
    assert.equal(run.page.status, 200);
    assert.ok(run.page.body.includes('{"s":"\\u003c/script>"}'), 'the page carries the job');
    assert.ok(await openedSoon(target), 'the PDF is opened');
  });

  test('no PDF unless the browser ended by itself with status 0 and wrote a whole PDF', async (t) => {
    const cases = [
      ['a browser that writes 499 bytes', { bytes: 499 }],
      ['a browser that writes nothing', {}],
      ['600 bytes that are no PDF', { bytes: 600, raw: true }],
      ['a PDF without its end mark', { bytes: 600, broken: true }],
      ['a whole PDF and the exit status 3', { bytes: 600, exit: 3 }],
      ['a browser that crashes after 700 bytes', { bytes: 700, crash: true }],
      ['a browser that writes 600 bytes and hangs, killed at the deadline', { bytes: 600, hang: true }],
    ];
    for (const [what, plan] of cases) {
      await t.test(what, async () => {
        browser.plan(plan);
        const { r, ms, launched } = await exportPdf({ name: 'x' });
        assert.equal(r.status, 400);
        assert.deepEqual(r.json, { error: PRINT_FAILED });
        assert.deepEqual(listOutput(k), ['דוח שנה 2024.pdf'], 'no new file, no partial file');
        assert.deepEqual(printLeft(), [], 'the scratch folder is removed');
        const [run] = printer(launched);
        if (plan.hang) {
          assert.ok(ms >= DEADLINE_MS - 50 && ms < DEADLINE_MS + 4000, `answered after ${ms} ms`);
          if (WINDOWS) {
            const ticked = () => fs.statSync(browser.ticks).size;
            const then = ticked();
            await sleep(300);
            assert.equal(ticked(), then, 'the browser was killed');
          } else {
            assert.ok(run.pid > 0 && !fs.existsSync(`/proc/${run.pid}`), 'the browser was killed and reaped');
          }
        } else {
          assert.ok(ms < DEADLINE_MS, `answered after ${ms} ms`);
        }
      });
    }
  });

  test('without a browser the reply is the Edge message, with its quotation marks escaped', async () => {
    browser.remove();
    try {
      const { r, launched } = await exportPdf({ name: 'x' });
      assert.equal(r.status, 400);
      assert.equal(r.body.toString(), JSON.stringify({ error: EDGE_MISSING }) + '\n');
      assert.ok(r.body.toString().includes('ב\\"הדפסה\\" ולבחור שם \\"Microsoft Print to PDF\\".'));
      assert.deepEqual(launched, []);
      assert.deepEqual(listOutput(k), ['דוח שנה 2024.pdf']);
    } finally {
      browser.restore();
    }
  });

  test('the name: numbered when taken, the title when empty, a partial file a crash left is removed', async (t) => {
    browser.plan({ bytes: 600 });
    fs.writeFileSync(path.join(k.scratch.output, 'report.pdf'), 'the person’s');
    fs.writeFileSync(path.join(k.scratch.output, 'left.pdf.part.pdf'), 'an export that never ended');
    const cases = [
      ['report', 'report (2).pdf'],
      ['', 'Kavelin.pdf'],
      ['  . ', 'Kavelin.pdf'.replace('.pdf', ' (2).pdf')],
      ['left', 'left.pdf'],
      // The part before the first dot names a device on Windows: the number goes there.
      ['aux.2024', WINDOWS ? 'aux (2).2024.pdf' : 'aux.2024.pdf'],
    ];
    for (const [name, file] of cases) {
      await t.test(JSON.stringify(name), async () => {
        const { r } = await exportPdf({ name });
        const target = path.join(k.scratch.output, file);
        assert.deepEqual(r.json, { path: k.programPath(target) });
        assert.equal(fs.statSync(target).size, 600);
      });
    }
    assert.equal(fs.readFileSync(path.join(k.scratch.output, 'report.pdf'), 'utf8'), 'the person’s');
    assert.equal(fs.existsSync(path.join(k.scratch.output, 'left.pdf.part.pdf')), false);
  });

  test('a file that takes the name while the browser prints is kept; the PDF takes the next name', async () => {
    const taken = path.join(k.scratch.output, 'race.pdf');
    browser.plan({ bytes: 600, taker: { path: taken, text: 'made meanwhile' } });
    const { r } = await exportPdf({ name: 'race' });
    assert.equal(r.status, 200, r.body.toString());
    assert.deepEqual(r.json, { path: k.programPath(path.join(k.scratch.output, 'race (2).pdf')) });
    assert.equal(fs.readFileSync(taken, 'utf8'), 'made meanwhile');
    assert.equal(fs.statSync(k.localPath(r.json.path)).size, 600);
    assert.ok(!listOutput(k).some((f) => f.endsWith('.part.pdf')));
  });

  test('three exports asked at once are made one after another, none lost', async () => {
    browser.plan({ bytes: 700, sleepMs: 400 });
    const before = k.scratch.launched().length;
    const replies = await Promise.all([1, 2, 3].map(() => k.api('/api/pdf', { name: 'together' })));
    const paths = replies.map((r) => k.localPath(r.json.path)).sort();
    assert.deepEqual(paths, ['together (2).pdf', 'together (3).pdf', 'together.pdf'].map((f) => path.join(k.scratch.output, f)));
    for (const p of paths) assert.equal(fs.statSync(p).size, 700);
    const runs = printer(k.scratch.launched().slice(before)).sort((a, b) => a.start - b.start);
    assert.equal(runs.length, 3);
    for (let i = 1; i < runs.length; i++) {
      assert.ok(runs[i].start >= runs[i - 1].end, `run ${i} started before run ${i - 1} ended`);
    }
  });

  test('a body that cannot be read is refused and starts no browser', async (t) => {
    const bodies = ['', 'not json', '{"parts":"a"}', '{"parts":[1]}', '{"name":5}'];
    for (const body of bodies) {
      await t.test(JSON.stringify(body), async () => {
        const before = k.scratch.launched().length;
        const r = await request(k, { method: 'POST', path: '/api/pdf', headers: { 'X-Token': k.token }, body });
        assert.equal(r.status, 400);
        assert.equal(r.body.toString(), '{"error":"המידע שנשלח לא תקין"}\n');
        assert.deepEqual(printer(k.scratch.launched().slice(before)), []);
      });
    }
  });
});

test('Debian’s Chromium prints a real PDF into the output folder', { skip: WINDOWS && 'Linux’s Chromium cannot be Edge under Wine' }, async () => {
  const scratch = makeScratch();
  // The headless printer records its arguments, then is the real browser; the program's own
  // window stays a stand-in that starts nothing.
  const argsFile = path.join(scratch.dir, 'chromium-args');
  fs.writeFileSync(
    path.join(scratch.bin, 'microsoft-edge'),
    `#!/bin/sh\n[ "$1" = --headless=new ] || exit 0\nprintf '%s\\n' "$@" > '${argsFile}'\nexec chromium "$@"\n`,
    { mode: 0o755 },
  );
  const k = await startKavelin({ scratch });
  try {
    const r = await k.api('/api/pdf', { name: 'סיכום', data: { rows: ['א', 'ב'] }, parts: ['table'] });
    assert.equal(r.status, 200, r.body.toString());
    const target = path.join(scratch.output, 'סיכום.pdf');
    assert.deepEqual(r.json, { path: target });
    assert.deepEqual(fs.readdirSync(scratch.output), ['סיכום.pdf'], 'no partial file is left');
    const info = execFileSync('pdfinfo', [target], { encoding: 'utf8' });
    assert.match(info, /^Pages:\s+1$/m);
    assert.match(info, /^Producer:\s+Skia\/PDF/m);
    assert.match(info, /^Page size:\s+[\d.]+ x [\d.]+ pts/m);
    const args = fs.readFileSync(argsFile, 'utf8').trim().split('\n');
    assert.deepEqual(args, pdfArgs(scratch, args[8], args).args);
    assert.match(args[8], KIT);
    assert.deepEqual(scratchLeft(scratch), [], 'the profile and the browser’s temporary files went with the export');
  } finally {
    await k.stop();
    scratch.remove();
  }
});
