// Word documents as a hostile local client sends them: bodies made to expand far beyond their
// size are refused with the invalid-data message before they are expanded, the largest
// documents the limits allow are written whole, and a program killed at any moment of a write
// leaves either no file or a whole one under the document's name.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { useKavelin, makeScratch } = require('./harness');
const { killRuns, startAfterKill } = require('./kill_runs');

const BAD_BODY = '{"error":"המידע שנשלח לא תקין"}\n';
const LIMIT = 41943040;

let k;
useKavelin((started) => (k = started));

const outputFiles = () => (fs.existsSync(k.scratch.output) ? fs.readdirSync(k.scratch.output).sort() : []);
const doc = (blocks, more = {}) => ({ name: 'limits', doc: { blocks, ...more } });
const grid = (rows, columns) => Array.from({ length: rows }, () => Array.from({ length: columns }, () => ({})));

// A body of exactly `size` bytes: the head, then the unit repeated with commas, then the tail.
function repeated(head, unit, tail, size) {
  const count = Math.floor((size - head.length - tail.length + 1) / (unit.length + 1));
  const body = head + Array(count).fill(unit).join(',') + tail;
  return body + ' '.repeat(size - body.length);
}

// The XML of the body of a written document.
function documentXml(file) {
  return execFileSync('unzip', ['-p', file, 'word/document.xml'], { maxBuffer: 1 << 30 }).toString();
}

test('bodies made to expand are refused with the invalid-data message, at once and with nothing written', async (t) => {
  const n = 4000;
  const cases = [
    // One row of 4,000 cells and 4,000 empty rows: 24 KB that a writer filling every short row
    // makes 16 million cells of.
    ['the ragged table of 24 KB', JSON.stringify(doc([{ t: 'table', rows: [Array(n).fill({}), ...Array(n).fill([])] }]))],
    ['one more row than the grid of 200,000 cells', JSON.stringify(doc([{ t: 'table', rows: grid(401, 500) }]))],
    ['40 MiB of empty blocks', repeated('{"name":"x","doc":{"blocks":[', '{}', ']}}', LIMIT)],
    ['40 MiB of empty runs', repeated('{"name":"x","doc":{"blocks":[{"t":"p","runs":[', '{}', ']}]}}', LIMIT)],
    ['40 MiB of empty paragraphs in a cell', repeated('{"name":"x","doc":{"blocks":[{"t":"table","rows":[[{"paras":[', '[]', ']}]]}]}}', LIMIT)],
    ['40 MiB of widths', repeated('{"name":"x","doc":{"blocks":[{"t":"table","rows":[[{}]],"widths":[', '0', ']}]}}', LIMIT)],
    ['a run with 200,000 line breaks, one past the limit with the run itself', JSON.stringify(doc([{ t: 'p', runs: [{ text: '\n'.repeat(200000) }] }]))],
    ['200,001 line breaks in the credit', JSON.stringify(doc([], { credit: '\n'.repeat(200001) }))],
  ];
  for (const [what, body] of cases) {
    await t.test(what, async () => {
      const before = outputFiles();
      const r = await k.api('/api/docx', body);
      assert.equal(r.status, 400);
      assert.equal(r.body.toString(), BAD_BODY);
      assert.deepEqual(outputFiles(), before);
    });
  }
});

test('the largest documents the limits allow are written whole', { timeout: 120000 }, async (t) => {
  const cases = [
    // [what, body, cells in the document]
    ['a grid of exactly 200,000 cells', doc([{ t: 'table', rows: grid(400, 500) }]), 200000],
    ['a short row filled to the widest: 400 rows of one cell and one of 500', doc([{ t: 'table', rows: [...grid(399, 1), Array(500).fill({})] }]), 200000],
    ['100,000 blocks, 200,000 runs with their line breaks', doc([...Array(99999).fill({ t: 'p', runs: [{ text: 'a\nb' }] }), { t: 'p', runs: [{ text: 'c' }, { text: 'd' }] }]), 0],
  ];
  for (const [what, body, cells] of cases) {
    await t.test(what, async () => {
      const r = await k.api('/api/docx', body);
      assert.equal(r.status, 200, r.body.toString());
      const file = k.localPath(r.json.path);
      execFileSync('unzip', ['-tq', file]);
      const xml = documentXml(file);
      assert.equal(xml.split('<w:tc>').length - 1, cells);
      fs.rmSync(file);
    });
  }
});

// A document of pictures, large enough that its write takes a while.
function bigDocument(name) {
  const runs = [0, 1, 2, 3, 4, 5].map(() => {
    const bytes = Buffer.concat([Buffer.from('\xff\xd8\xff\xe0', 'latin1'), crypto.randomBytes(3000000)]);
    return { img: `data:image/jpeg;base64,${bytes.toString('base64')}`, w: 100 };
  });
  return JSON.stringify({ name, doc: { blocks: [{ t: 'p', runs: [{ text: 'תמונות' }, ...runs] }] } });
}

test('a program killed at any moment of a Word write leaves no file or a whole one; the next export clears the part file', { timeout: 300000 }, async (t) => {
  const scratch = makeScratch();
  const body = bigDocument('killme');
  const out = scratch.output;
  const files = () => (fs.existsSync(out) ? fs.readdirSync(out).sort() : []);
  let whole = 0;
  let parts = 0;
  try {
    const { writing, exporting } = await killRuns({
      scratch,
      exportOnce: (p) => p.api('/api/docx', body),
      check: (i, delay) => {
        for (const f of files()) {
          if (f.endsWith('.part')) {
            parts++;
            continue;
          }
          assert.match(f, /^killme( \(\d+\))?\.docx$/, `run ${i}: ${f}`);
          // A file cut short has lost the directory at its end.
          try {
            execFileSync('unzip', ['-tq', path.join(out, f)], { stdio: 'ignore' });
          } catch {
            assert.fail(`run ${i}, killed after ${delay} ms: ${f} is broken`);
          }
          whole++;
        }
      },
      // Whole files go; a part file stays for the next run to meet.
      clean: () => files().filter((f) => !f.endsWith('.part')).forEach((f) => fs.rmSync(path.join(out, f))),
    });
    const k2 = await startAfterKill({ scratch });
    try {
      const r = await k2.api('/api/docx', body);
      assert.equal(r.status, 200, r.body.toString());
      assert.equal(r.json.path, k2.programPath(path.join(out, 'killme.docx')));
      assert.deepEqual(files(), ['killme.docx'], 'the part file a kill left is gone');
    } finally {
      await k2.stop();
    }
    t.diagnostic(`an export took ${exporting} ms, its write ${writing} ms; the kills left ${whole} whole files and ${parts} part files`);
    assert.ok(whole + parts > 0, 'some runs were killed after the file was begun');
  } finally {
    scratch.remove();
  }
});
