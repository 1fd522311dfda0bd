// Work data, draft and backups as a page sees them: the stored bytes, the daily backup and its
// trimming, reading a backup back, and the work file export.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { WINDOWS, startKavelin, sleep } = require('./harness');

const BAD_BODY = '{"error":"המידע שנשלח לא תקין"}\n';
const NOT_FOUND = '{"error":"לא נמצא"}\n';
const SAVE_FAILED = '{"error":"השמירה לא הצליחה"}\n';
const OK = '{"ok":true}\n';

// The local calendar day, as the program names its backups.
function today() {
  const d = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

let k;
let config;
let backups;
before(async () => {
  k = await startKavelin();
  config = k.scratch.config;
  backups = path.join(config, 'backups');
});
after(async () => {
  await k.stop();
  k.scratch.remove();
});

const read = (...p) => fs.readFileSync(path.join(...p), 'utf8');
const clean = () => fs.rmSync(config, { recursive: true, force: true });

test('data and draft store the first JSON value byte for byte', async () => {
  const cases = [
    // [body sent, bytes stored]
    ['[1, 2]', '[1, 2]'],
    ['  \r\n {"a" :  {"b": [ 1e2 , "x  y" ]}}  \n', '{"a" :  {"b": [ 1e2 , "x  y" ]}}'],
    ['{"first": 1} {"second": 2}', '{"first": 1}'],
    ['123 456', '123'],
    ['-1.5e+3,', '-1.5e+3'],
    ['"<&>"x', '"<&>"'],
    ['null', 'null'],
  ];
  for (const route of ['/api/data', '/api/draft']) {
    const file = route === '/api/data' ? 'data.json' : 'draft.json';
    for (const [body, stored] of cases) {
      assert.equal((await k.api(route, body)).body.toString(), OK, `${route} ${body}`);
      assert.equal(read(config, file), stored, `${route} ${JSON.stringify(body)}`);
    }
    for (const body of [undefined, '', '   ', 'nope', '{"a": 1', '[1, 2']) {
      const r = await k.api(route, body);
      assert.equal(r.body.toString(), BAD_BODY, `${route} ${JSON.stringify(body)}`);
    }
    assert.equal(read(config, file), 'null', 'a refused body leaves the file alone');
  }
  assert.ok(!fs.readdirSync(config).some((n) => n.endsWith('.tmp')));
  const state = await k.api('/api/state');
  assert.match(state.body.toString(), /^\{"data":null,"docs":.*,"draft":null,/);
  await k.api('/api/data', '{ "s" : "a b" }');
  assert.match((await k.api('/api/state')).body.toString(), /^\{"data":\{"s":"a b"\},/);
  clean();
});

test('the first save of a day writes its backup; later saves that day do not', async () => {
  const backup = path.join(backups, `data-${today()}.json`);
  assert.equal((await k.api('/api/data', '[1, 2]')).body.toString(), OK);
  assert.equal(read(backup), '[1, 2]');
  assert.equal((await k.api('/api/data', '{"later": true}')).body.toString(), OK);
  assert.equal(read(config, 'data.json'), '{"later": true}');
  assert.equal(read(backup), '[1, 2]', 'the backup keeps the first save of the day');
  assert.equal((await k.api('/api/draft', '{"d": 1}')).body.toString(), OK);
  assert.deepEqual(fs.readdirSync(backups), [`data-${today()}.json`], 'a draft makes no backup');
  clean();
});

test('the save that makes the 41st backup removes the oldest; the list is newest first', async () => {
  assert.equal((await k.api('/api/backups')).body.toString(), '[]\n', 'no backups folder');
  fs.mkdirSync(backups, { recursive: true });
  // Forty distinct past days in January and February 2001.
  const days = Array.from({ length: 40 }, (_, i) => {
    const d = new Date(Date.UTC(2001, 0, 1 + i));
    return d.toISOString().slice(0, 10);
  });
  days.forEach((d, i) => fs.writeFileSync(path.join(backups, `data-${d}.json`), 'x'.repeat(i + 1)));
  assert.equal((await k.api('/api/backups', {})).body.toString().split('},{').length, 40);

  assert.equal((await k.api('/api/data', '{"n": 41}')).body.toString(), OK);
  const names = fs.readdirSync(backups).sort();
  assert.equal(names.length, 40);
  assert.equal(names[0], 'data-2001-01-02.json', 'the oldest day is gone');
  assert.equal(names[39], `data-${today()}.json`);

  // Strays: never listed, though a "data-" one counts toward the forty.
  fs.writeFileSync(path.join(backups, 'data-notes.txt'), 'n');
  fs.writeFileSync(path.join(backups, 'data-2001-05-05.json.tmp'), 't');
  fs.writeFileSync(path.join(backups, 'other.json'), 'o');
  const list = await k.api('/api/backups');
  const expected = [{ day: today(), size: 9 }];
  for (let i = 39; i >= 1; i--) expected.push({ day: days[i], size: i + 1 });
  assert.equal(list.body.toString(), JSON.stringify(expected) + '\n');
  clean();
});

test('a failed write of data.json is the program message, of draft.json the system text', async () => {
  fs.mkdirSync(path.join(config, 'data.json'), { recursive: true });
  fs.mkdirSync(path.join(config, 'draft.json'), { recursive: true });
  assert.equal((await k.api('/api/data', '[1]')).body.toString(), SAVE_FAILED);
  assert.ok(!fs.existsSync(backups), 'no backup after a failed save');
  const draft = await k.api('/api/draft', '[1]');
  assert.equal(draft.status, 400);
  assert.notEqual(draft.json.error, 'השמירה לא הצליחה');
  assert.match(draft.json.error, /[a-z]/i, `the system's own text: ${draft.json.error}`);
  clean();
});

test('draft saves at the same moment all land whole, and a reader sees the old or a new draft', async () => {
  clean();
  const value = (i) => JSON.stringify({ i, pad: 'x'.repeat(200000 + i) });
  assert.equal((await k.api('/api/draft', value(0))).body.toString(), OK);
  const saves = [];
  for (let i = 1; i <= 40; i++) saves.push(k.api('/api/draft', value(i)));
  const reads = [];
  for (let i = 0; i < 40; i++) reads.push(k.api('/api/state'));
  for (const r of await Promise.all(saves)) assert.equal(r.body.toString(), OK);
  const known = new Set(Array.from({ length: 41 }, (_, i) => value(i)));
  for (const r of await Promise.all(reads)) {
    assert.equal(r.status, 200);
    assert.ok(known.has(JSON.stringify(r.json.draft)), 'the draft read is one whole save');
  }
  assert.ok(known.has(read(config, 'draft.json')));
  assert.deepEqual(fs.readdirSync(config).sort(), ['draft.json'], 'no temporary file is left');
});

test('reading a backup back: compact value, or "not found" for anything else', async () => {
  fs.mkdirSync(backups, { recursive: true });
  fs.writeFileSync(path.join(backups, 'data-2024-01-05.json'), '{\n  "a" : [ 1 , 2.50 ],\n  "s": "x <y> & z"\n}\n');
  fs.writeFileSync(path.join(backups, 'data-2024-01-06.json'), '{"a": [1, 2');
  fs.writeFileSync(path.join(config, 'x.json'), '{"outside": true}');
  const good = await k.api('/api/backupread', { day: '2024-01-05' });
  assert.equal(good.body.toString(), '{"a":[1,2.50],"s":"x \\u003cy\\u003e \\u0026 z"}\n');
  assert.equal((await k.api('/api/backupread', { DAY: '2024-01-05' })).status, 200);
  const refused = [
    { day: '2024-1-5' },
    { day: '2024-01-01x' },
    { day: '2024-01-05\n' },
    { day: '../x' },
    { day: '../../Merovak/x' },
    { day: '2024-01-06' }, // damaged content
    { day: '2024-01-07' }, // no such backup
    { day: '' },
    {},
    { day: 20240105 },
    '',
    'not json',
  ];
  for (const body of refused) {
    const r = await k.api('/api/backupread', body === '' ? undefined : body);
    assert.equal(r.body.toString(), NOT_FOUND, JSON.stringify(body));
  }
  clean();
});

test('a work file holds the data text as sent, under a fresh name, shown in its folder', async () => {
  const before = k.scratch.launched().length;
  const cases = [
    // [body, file name, content]
    ['{"name": "", "data": {"x" : [1, 2]}}', 'Kavelin.dravin', '{"x" : [1, 2]}'],
    ['{"name": "<>", "data": 5}', 'Kavelin (2).dravin', '5'],
    ['{"name": "עבודה/שלי", "data": "t"}', 'עבודה שלי.dravin', '"t"'],
    ['{"name": "empty"}', 'empty.dravin', ''],
    // The part before the first dot names a device on Windows: the number goes there.
    ['{"name": "nul.backup", "data": 1}', WINDOWS ? 'nul (2).backup.dravin' : 'nul.backup.dravin', '1'],
  ];
  const paths = [];
  for (const [body, name, content] of cases) {
    const r = await k.api('/api/backupfile', body);
    const file = path.join(k.scratch.output, name);
    assert.equal(r.body.toString(), `{"path":${JSON.stringify(k.programPath(file))}}\n`, body);
    assert.equal(read(file), content, body);
    assert.equal(fs.statSync(file).mode & 0o777, 0o644);
    paths.push(file);
  }
  for (const body of ['', '[1]', '{"name": 1}', '{"name": "a", "data": {"x": }']) {
    const r = await k.api('/api/backupfile', body || undefined);
    assert.equal(r.body.toString(), BAD_BODY, body);
  }
  const until = Date.now() + 5000;
  // Explorer shows each file selected; the Linux stand-in for it opens the folder that holds it.
  const [prog, expected] = WINDOWS
    ? ['explorer.exe', paths.map((p) => ['/select,', k.programPath(p)])]
    : ['xdg-open', cases.map(() => [k.scratch.output])];
  const shown = () => k.scratch.launched().slice(before).filter((l) => l.prog === prog);
  while (shown().length < cases.length && Date.now() < until) await sleep(20);
  // The stand-ins are separate processes, so their log lines may come in any order.
  const sorted = (list) => list.map((a) => JSON.stringify(a)).sort();
  assert.deepEqual(sorted(shown().map((l) => l.args)), sorted(expected));
});
