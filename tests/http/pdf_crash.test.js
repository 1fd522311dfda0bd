// A PDF export cut off by the end of the program: the scratch folder its browser was printing into
// stays, and the next export of the same name, by the program started again, removes it and lands
// under the plain name with nothing left beside it.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startKavelin, makeScratch, sleep } = require('./harness');
const { pdfBrowser, standInsOnly, scratchLeft } = require('./pdf_browser');

test('what an export cut off by a kill printed goes with the next export, which takes the plain name', async () => {
  const scratch = makeScratch();
  const browser = pdfBrowser(scratch);
  const env = { PATH: standInsOnly(scratch), KAVELIN_TEST_PDF_DEADLINE_MS: '60000' };
  let first = await startKavelin({ scratch, env });
  let second;
  const printers = () => scratch.launched().filter((l) => l.prog === 'microsoft-edge' && l.args[0] === '--headless=new');
  try {
    // The browser writes part of the file and hangs; the program is killed meanwhile.
    browser.plan({ bytes: 300, hang: true });
    first.api('/api/pdf', { name: 'דוח', data: {}, parts: [] }).catch(() => {});
    for (let i = 0; i < 250 && !printers().length; i++) await sleep(20);
    const [hung] = printers();
    assert.ok(hung, 'the browser started');
    first.proc.kill('SIGKILL');
    await first.exited;
    process.kill(hung.pid, 'SIGKILL');
    const left = scratchLeft(scratch);
    assert.ok(left.length > 0, 'the killed export left its scratch folder');
    assert.deepEqual(fs.readdirSync(scratch.output), [], 'nothing of it in the output folder');

    second = await startKavelin({ scratch, env });
    browser.plan({ bytes: 600 });
    const r = await second.api('/api/pdf', { name: 'דוח', data: {}, parts: [] });
    const target = path.join(scratch.output, 'דוח.pdf');
    assert.deepEqual(r.json, { path: target });
    assert.equal(fs.statSync(target).size, 600);
    assert.deepEqual(fs.readdirSync(scratch.output), ['דוח.pdf'], 'no partial file remains');
    assert.deepEqual(scratchLeft(scratch), [], 'the scratch folder the kill left is gone');
  } finally {
    await first.stop();
    if (second) await second.stop();
    scratch.remove();
  }
});
