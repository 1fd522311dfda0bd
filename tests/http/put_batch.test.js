// Several files in one request: each lands exactly as it would have alone (its folders, its name,
// the bytes already there, its file time, its reply), a bad file fails only itself, and a body that
// breaks off leaves the files before it and no partial file.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { putQuery, raw, request, withJson, useKavelin } = require('./harness');

let k;
let out;
useKavelin((started) => {
  k = started;
  out = started.scratch.output;
});

const DISK_FULL = 'השמירה לא הצליחה. אולי הדיסק מלא?';
const TODAY = 'תמונות מסודרות 20-12-2026';
const OTHER_DAY = 'תמונות מסודרות 19-12-2026';

// The body of a batch: each file's head line, then its bytes.
function batchBody(files) {
  const parts = [];
  for (const f of files) {
    const bytes = Buffer.from(f.body);
    const m = f.mtime === undefined ? '' : `&m=${f.mtime}`;
    parts.push(Buffer.from(`${putQuery(f.p, f.n)}${m}&s=${bytes.length}\n`), bytes);
  }
  return Buffer.concat(parts);
}

async function putBatch(files, body = batchBody(files), query = '') {
  return withJson(await request(k, { method: 'POST', path: '/api/puts' + query, headers: { 'X-Token': k.token, Connection: 'keep-alive' }, body }));
}

async function putOne(f) {
  const headers = { 'X-Token': k.token };
  if (f.mtime !== undefined) headers['X-Mtime'] = String(f.mtime);
  return withJson(await request(k, { method: 'POST', path: '/api/put?' + putQuery(f.p, f.n), headers, body: Buffer.from(f.body) }));
}

// Every file below the output folder with its bytes and modification time ("now" for a time
// after `since`: a file sent without one), and every folder.
function disk(since) {
  const found = {};
  const visit = (d, rel) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      const at = path.join(d, e.name);
      if (e.isDirectory()) {
        found[`${r}/`] = '';
        visit(at, r);
      } else {
        const t = fs.statSync(at).mtimeMs;
        found[r] = `${fs.readFileSync(at, 'utf8')} @${t >= since ? 'now' : t}`;
      }
    }
  };
  if (fs.existsSync(out)) visit(out, '');
  return found;
}

// An output folder holding a card organized on another day: one copy the same, one not.
function plantOtherDay() {
  fs.rmSync(out, { recursive: true, force: true });
  const month = path.join(out, OTHER_DAY, '2024', '05');
  fs.mkdirSync(month, { recursive: true });
  fs.writeFileSync(path.join(month, 'old.jpg'), 'old bytes');
  fs.writeFileSync(path.join(month, 'changed.jpg'), 'before');
  fs.mkdirSync(path.join(out, TODAY), { recursive: true });
  fs.writeFileSync(path.join(out, TODAY, 'blocked'), 'a file where a folder must go');
  for (const f of [path.join(month, 'old.jpg'), path.join(month, 'changed.jpg'), path.join(out, TODAY, 'blocked')]) {
    fs.utimesSync(f, 1700000000, 1700000000);
  }
}

const CARD = [
  { p: [TODAY, '2024', '05'], n: 'a.jpg', body: 'first a', mtime: 1715000000123 },
  { p: [TODAY, '2024', '05'], n: 'a.jpg', body: 'second a', mtime: 1715000000456 },
  { p: [TODAY, '2024', '05'], n: 'a.jpg', body: 'first a', mtime: 1 },
  { p: [TODAY, '2024', '05'], n: 'notes.backup', body: 'not a photo', mtime: 1715000000001 },
  { p: [TODAY, 'blocked', '06'], n: 'b.jpg', body: 'no folder for it', mtime: 1715000000002 },
  { p: [TODAY, '2024', '05'], n: 'old.jpg', body: 'old bytes', mtime: 1715000000789 },
  { p: [TODAY, '2024', '05'], n: 'changed.jpg', body: 'after', mtime: 1715000000789 },
  { p: [TODAY, '2024', '06'], n: 'empty.jpg', body: '', mtime: 1715000000003 },
  { p: [TODAY, '2024', '06'], n: 'A<b>:c?.JPG', body: 'odd name', mtime: 1715000000004 },
  { p: [TODAY, '..', '2024'], n: '../../x.mov', body: 'climbs', mtime: 1715000000005 },
  { p: [TODAY, '2024', '06'], n: 'last.jpg', body: 'after the failures' },
  { p: [TODAY, '2024', '06'], n: 'last.jpg', body: 'bad time', mtime: 'soon' },
];

test('a batch lands the same files, names, times and replies as the same files sent one at a time', async () => {
  plantOtherDay();
  let since = Date.now() - 1000;
  const alone = [];
  for (const f of CARD) {
    const r = await putOne(f);
    alone.push(r.json);
  }
  const aloneDisk = disk(since);

  plantOtherDay();
  since = Date.now() - 1000;
  const r = await putBatch(CARD);
  assert.equal(r.status, 200);
  assert.equal(r.headers.connection, undefined, 'a whole batch keeps its connection');
  assert.deepEqual(r.json, { results: alone });
  assert.deepEqual(disk(since), aloneDisk);

  // What the comparison rests on: the failures in the middle are the ones meant, and the files
  // after them landed.
  const errors = alone.map((x) => x.error || '');
  assert.deepEqual(errors.slice(3, 5), ['סוג קובץ לא נתמך', 'לא הצלחנו ליצור את התיקייה']);
  assert.equal(alone[2].skipped, true);
  assert.match(k.localPath(alone[5].path), new RegExp(`${OTHER_DAY}/2024/05/old\\.jpg$`));
  assert.match(alone[1].path, /a \(2\)\.jpg$/);
  assert.match(alone[10].path, /last\.jpg$/);
  assert.equal(fs.statSync(path.join(out, TODAY, '2024', '05', 'a.jpg')).mtimeMs, 1715000000123);
});

test('a batch that breaks off keeps the files before the break and leaves no partial file', async () => {
  const files = [
    { p: ['run'], n: 'one.jpg', body: 'one' },
    { p: ['run'], n: 'two.jpg', body: 'two' },
  ];
  const whole = batchBody(files);
  const cases = [
    // The head of the third file has no count of bytes.
    { name: 'a head without its size', body: Buffer.concat([whole, Buffer.from('p=run&n=three.jpg\n')]), results: 2 },
    // The body ends in the middle of the second file's bytes.
    { name: 'a body that ends inside a file', body: whole.subarray(0, whole.length - 1), results: 2, lastError: DISK_FULL },
    { name: 'a body that ends inside a head', body: Buffer.concat([whole, Buffer.from('p=run&n=thr')]), results: 2 },
    { name: 'a head longer than any name', body: Buffer.concat([whole, Buffer.alloc(70 * 1024, 'p')]), results: 2 },
  ];
  for (const c of cases) {
    fs.rmSync(out, { recursive: true, force: true });
    const r = await putBatch(null, c.body);
    assert.equal(r.status, 200, c.name);
    assert.equal(r.headers.connection, 'close', c.name);
    assert.equal(r.json.results.length, c.results, c.name);
    assert.deepEqual(r.json.results[0], { path: k.programPath(path.join(out, 'run', 'one.jpg')) }, c.name);
    if (c.lastError) assert.deepEqual(r.json.results[1], { error: c.lastError }, c.name);
    const landed = fs.readdirSync(path.join(out, 'run')).sort();
    assert.deepEqual(landed, c.lastError ? ['one.jpg'] : ['one.jpg', 'two.jpg'], c.name);
  }

  const empty = await putBatch([]);
  assert.equal(empty.status, 200);
  assert.deepEqual(empty.json, { results: [] });
  const garbage = await putBatch(null, Buffer.from('no head at all'));
  assert.equal(garbage.status, 400);
  assert.deepEqual(garbage.json, { error: 'המידע שנשלח לא תקין' });
});

test('a batch is refused without the token or by GET, before anything is made', async () => {
  fs.rmSync(out, { recursive: true, force: true });
  const body = batchBody([{ p: ['run'], n: 'one.jpg', body: 'one' }]);
  const noToken = await request(k, { method: 'POST', path: '/api/puts', body });
  assert.equal(noToken.status, 403);
  const get = await raw(k, `GET /api/puts HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n\r\n`, { until: (t) => t.includes('\r\n\r\n') });
  assert.match(get.toString(), /^HTTP\/1\.1 403/);
  assert.equal(fs.existsSync(out), false);
});

test('a disk that fills up in the middle of a batch fails that file only', { skip: process.getuid() !== 0 && 'needs root to mount a small tmpfs' }, async () => {
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', out]);
  try {
    const r = await putBatch([
      { p: ['run'], n: 'small.jpg', body: 'fits' },
      { p: ['run'], n: 'big.mp4', body: Buffer.alloc(3 * 1024 * 1024, 1) },
      { p: ['run'], n: 'after.jpg', body: 'fits too' },
    ]);
    assert.equal(r.status, 200);
    assert.deepEqual(r.json, {
      results: [{ path: k.programPath(path.join(out, 'run', 'small.jpg')) }, { error: DISK_FULL }, { path: k.programPath(path.join(out, 'run', 'after.jpg')) }],
    });
    assert.deepEqual(fs.readdirSync(path.join(out, 'run')).sort(), ['after.jpg', 'small.jpg']);

    // Asked to stop after two failures for the disk in a row: the file after them is not copied,
    // and the rest of the body is read so that the connection stays.
    const big = Buffer.alloc(3 * 1024 * 1024, 2);
    const files = [
      { p: ['run'], n: 'big1.mp4', body: big },
      { p: ['run'], n: 'fits.jpg', body: 'fits' },
      { p: ['run'], n: 'big2.mp4', body: big },
      { p: ['run'], n: 'big3.mp4', body: big },
      { p: ['run'], n: 'never.jpg', body: 'never' },
    ];
    const stop = await putBatch(files, batchBody(files), '?full=2');
    assert.equal(stop.status, 200);
    assert.equal(stop.headers.connection, undefined);
    assert.deepEqual(stop.json, {
      results: [{ error: DISK_FULL }, { path: k.programPath(path.join(out, 'run', 'fits.jpg')) }, { error: DISK_FULL }, { error: DISK_FULL }],
      stopped: true,
    });
    assert.deepEqual(fs.readdirSync(path.join(out, 'run')).sort(), ['after.jpg', 'fits.jpg', 'small.jpg']);
  } finally {
    execFileSync('umount', [out]);
  }
});
