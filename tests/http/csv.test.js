// The CSV export as a page sees it: the bytes on disk, the chosen names, and the file handed to
// the default program.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { WINDOWS, openedTargets, sleep, useKavelin } = require('./harness');

const BAD_BODY = '{"error":"המידע שנשלח לא תקין"}\n';
const BOM = Buffer.from([0xef, 0xbb, 0xbf]);

let k;
useKavelin((started) => (k = started));

test('each export writes the byte-order mark and the text unchanged under a new name', async () => {
  const before = k.scratch.launched().length;
  const rows = '"שם","גודל"\r\n"a,b ""c""",1\r\n\nlast\r';
  const cases = [
    // [name, text, file name]
    ['תמונות כפולות', rows, 'תמונות כפולות.csv'],
    ['תמונות כפולות', 'second', 'תמונות כפולות (2).csv'],
    ['', '', 'Kavelin.csv'],
    ['<>:"|?*', 'x', 'Kavelin (2).csv'],
    ['a/b', 'y', 'a b.csv'],
    ['list.csv', 'z', 'list.csv.csv'],
    ['  report. . .', '<&>', 'report.csv'],
  ];
  const written = [];
  for (const [name, text, file] of cases) {
    const r = await k.api('/api/csv', { NAME: name, text });
    const full = path.join(k.scratch.output, file);
    assert.equal(r.status, 200, name);
    assert.equal(r.body.toString(), `{"path":${JSON.stringify(k.programPath(full))}}\n`, name);
    assert.deepEqual(fs.readFileSync(full), Buffer.concat([BOM, Buffer.from(text, 'utf8')]), name);
    assert.equal(fs.statSync(full).mode & 0o777, 0o644);
    written.push(full);
  }
  assert.equal(fs.statSync(path.join(k.scratch.output, 'Kavelin.csv')).size, 3);
  const until = Date.now() + 5000;
  const opened = () => openedTargets(k.scratch.launched().slice(before));
  while (opened().length < written.length && Date.now() < until) await sleep(20);
  assert.deepEqual(opened().sort(), written.map(k.programPath).sort());
});

test('a list given sub goes into that folder below the output folder, made when missing', async () => {
  const cases = [
    // [sub, folder below the output folder, file name]
    [['תמונות מסודרות 7-5-2024'], 'תמונות מסודרות 7-5-2024', 'מה לא הועתק.csv'],
    [['תמונות מסודרות 7-5-2024'], 'תמונות מסודרות 7-5-2024', 'מה לא הועתק (2).csv'],
    [['a', 'b/c'], path.join('a', 'b c'), 'מה לא הועתק.csv'],
    // Nothing in sub leads out of the output folder.
    [['..', '.', '', null], '', 'מה לא הועתק.csv'],
    [['../..', '..'], '', 'מה לא הועתק (2).csv'],
    [[], '', 'מה לא הועתק (3).csv'],
    [null, '', 'מה לא הועתק (4).csv'],
  ];
  for (const [sub, folder, file] of cases) {
    const r = await k.api('/api/csv', { name: 'מה לא הועתק', text: 'a,b', sub });
    const full = path.join(k.scratch.output, folder, file);
    assert.equal(r.body.toString(), `{"path":${JSON.stringify(k.programPath(full))}}\n`, JSON.stringify(sub));
    assert.deepEqual(fs.readFileSync(full), Buffer.concat([BOM, Buffer.from('a,b')]), JSON.stringify(sub));
  }
  assert.equal(fs.existsSync(path.join(path.dirname(k.scratch.output), 'מה לא הועתק.csv')), false);
  // A folder that cannot be made, and a sub that is not a list of texts.
  fs.writeFileSync(path.join(k.scratch.output, 'blocked'), 'a file where the folder should be');
  const blocked = await k.api('/api/csv', { name: 'x', text: 'y', sub: ['blocked', 'in'] });
  assert.equal(blocked.body.toString(), '{"error":"השמירה לא הצליחה"}\n');
  for (const sub of ['run', { a: 1 }, [1], [['run']]]) {
    const r = await k.api('/api/csv', { name: 'x', text: 'y', sub });
    assert.equal(r.body.toString(), BAD_BODY, JSON.stringify(sub));
  }
  assert.equal(fs.existsSync(path.join(k.scratch.output, 'x.csv')), false);
});

test('a name whose part before the first dot names a device is numbered before that dot on Windows', async () => {
  const cases = [
    // [name, file on Linux, file on Windows]
    ['con.list', 'con.list.csv', 'con (2).list.csv'],
    ['Aux.Party', 'Aux.Party.csv', 'Aux (2).Party.csv'],
    ['CON', 'CON.csv', 'CON (2).csv'],
    ['lpt9.2024.06', 'lpt9.2024.06.csv', 'lpt9 (2).2024.06.csv'],
  ];
  for (const [name, linux, windows] of cases) {
    const file = path.join(k.scratch.output, 'devices', WINDOWS ? windows : linux);
    const r = await k.api('/api/csv', { name, text: name, sub: ['devices'] });
    assert.equal(r.body.toString(), `{"path":${JSON.stringify(k.programPath(file))}}\n`, name);
    assert.deepEqual(fs.readFileSync(file), Buffer.concat([BOM, Buffer.from(name)]), name);
  }
});

test('bodies that are not a record of two texts are refused and write nothing', async () => {
  const count = () => fs.readdirSync(k.scratch.output).length;
  const files = count();
  for (const body of [undefined, '', '[]', '"text"', '{"name": 1, "text": "x"}', '{"name": "a", "text": ["x"]}', '{"name": "a"']) {
    const r = await k.api('/api/csv', body);
    assert.equal(r.status, 400, String(body));
    assert.equal(r.body.toString(), BAD_BODY, String(body));
  }
  assert.equal(count(), files);
});

test('an output folder that cannot be written fails with the save message', async () => {
  const out = k.scratch.output;
  fs.rmSync(out, { recursive: true, force: true });
  fs.writeFileSync(out, 'a file where the folder should be');
  try {
    const r = await k.api('/api/csv', { name: 'x', text: 'y' });
    assert.equal(r.body.toString(), '{"error":"השמירה לא הצליחה"}\n');
  } finally {
    fs.rmSync(out);
  }
});

// A full disk stops the write in the middle: the half file is removed, not left under its name.
test('a disk that fills up during the write leaves no file behind', { skip: process.getuid() !== 0 && 'needs root to mount a small tmpfs' }, async () => {
  const { execFileSync } = require('node:child_process');
  const out = k.scratch.output;
  fs.mkdirSync(out, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', out]);
  try {
    const r = await k.api('/api/csv', { name: 'big', text: 'x'.repeat(512 * 1024) });
    assert.equal(r.body.toString(), '{"error":"השמירה לא הצליחה"}\n');
    assert.deepEqual(fs.readdirSync(out), []);
    const work = await k.api('/api/backupfile', { name: 'big', data: 'x'.repeat(512 * 1024) });
    assert.equal(work.body.toString(), '{"error":"השמירה לא הצליחה"}\n');
    assert.deepEqual(fs.readdirSync(out), []);
  } finally {
    execFileSync('umount', [out]);
  }
});

// The same for a list and a work file as for a Word document: a program killed while it writes
// one leaves no file or the whole one under its name, and the next export of the name removes
// the part file a kill left.
test('a program killed at any moment of a write leaves no file or a whole one under the name', { timeout: 500000 }, async (t) => {
  const { makeScratch } = require('./harness');
  const { killRuns, startAfterKill } = require('./kill_runs');
  const text = 'שם,גודל\r\n'.repeat(300000);
  const cases = [
    // [route, body, the file's name, its whole content]
    ['/api/csv', { name: 'killme', text }, 'killme.csv', Buffer.concat([BOM, Buffer.from(text)])],
    ['/api/backupfile', { name: 'killme', data: { text } }, 'killme.dravin', Buffer.from(JSON.stringify({ text }))],
  ];
  for (const [route, body, name, content] of cases) {
    await t.test(route, async (t2) => {
      const scratch = makeScratch();
      const out = scratch.output;
      const files = () => (fs.existsSync(out) ? fs.readdirSync(out).sort() : []);
      let whole = 0;
      let parts = 0;
      try {
        const { writing } = await killRuns({
          scratch,
          exportOnce: (p) => p.api(route, body),
          check: (i, ms) => {
            for (const f of files()) {
              if (f === `${name}.part`) {
                parts++;
                continue;
              }
              assert.equal(f, name, `run ${i}`);
              assert.ok(fs.readFileSync(path.join(out, f)).equals(content), `run ${i}, killed after ${ms} ms: ${f} is not whole`);
              whole++;
            }
          },
          clean: () => files().filter((f) => !f.endsWith('.part')).forEach((f) => fs.rmSync(path.join(out, f))),
        });
        const p = await startAfterKill({ scratch });
        try {
          const r = await p.api(route, body);
          assert.equal(r.json.path, p.programPath(path.join(out, name)));
          assert.deepEqual(files(), [name], 'the part file a kill left is gone');
        } finally {
          await p.stop();
        }
        t2.diagnostic(`a write took ${writing} ms; the kills left ${whole} whole files and ${parts} part files`);
      } finally {
        scratch.remove();
      }
    });
  }
});
