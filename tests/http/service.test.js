// The window's service routes as a page sees them: the first state, accepting the terms,
// links and folders handed to the desktop, and quitting.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openedTargets, startKavelin, sleep, useKavelin } = require('./harness');

const BAD_BODY = '{"error":"המידע שנשלח לא תקין"}\n';
const BAD_LINK = '{"error":"קישור לא תקין"}\n';
const OK = '{"ok":true}\n';

// What the desktop opener stand-in was asked to open, once at least n requests have arrived.
async function opened(k, n) {
  const until = Date.now() + 5000;
  const list = () => openedTargets(k.scratch.launched()).map((target) => [target]);
  while (list().length < n && Date.now() < until) await sleep(20);
  await sleep(200); // anything that should not have been opened has had its chance too
  return list();
}

let k;
useKavelin((started) => (k = started));

const prefsFile = () => path.join(k.scratch.config, 'prefs.json');

test('a first start: default preferences, no stored data, and the output folder made', async () => {
  assert.ok(!fs.existsSync(k.scratch.config), 'nothing is written before the first save');
  assert.ok(!fs.existsSync(k.scratch.output));
  const r = await k.api('/api/state');
  assert.equal(r.status, 200);
  assert.equal(
    r.body.toString(),
    `{"data":null,"docs":${JSON.stringify(k.programPath(k.scratch.output))},"draft":null,"folder":"Kavelin",` +
      `"prefs":{"accepted":false},"version":"1.0.0"}\n`,
  );
  assert.ok(fs.statSync(k.scratch.output).isDirectory());
  assert.ok(!fs.existsSync(prefsFile()), 'prefs.json appears only with the acceptance');
});

test('accepting writes prefs.json in its exact form and keeps the closed announcements', async () => {
  assert.equal((await k.api('/api/accept', {})).body.toString(), OK);
  assert.equal(fs.readFileSync(prefsFile(), 'utf8'), '{\n "accepted": true\n}');

  fs.writeFileSync(prefsFile(), '{"seen": {"z9": true, "a1": true, "<b>": true}, "accepted": false}');
  assert.equal((await k.api('/api/accept')).body.toString(), OK, 'GET works as the page may send it');
  assert.equal(
    fs.readFileSync(prefsFile(), 'utf8'),
    '{\n "accepted": true,\n "seen": {\n  "\\u003cb\\u003e": true,\n  "a1": true,\n  "z9": true\n }\n}',
  );
  const state = await k.api('/api/state');
  assert.match(state.body.toString(), /"prefs":\{"accepted":true,"seen":\{"\\u003cb\\u003e":true,"a1":true,"z9":true\}\}/);
});

test('damaged stored files read as defaults and nulls, valid ones pass through compacted', async () => {
  const cases = [
    // [prefs.json, draft.json, data.json, expected members of the state]
    ['{"accepted": tru', 'not json', '[1, 2', '"data":null,', '"draft":null,', '"prefs":{"accepted":false}'],
    ['{"accepted": "yes", "seen": {"n": true}}', '{ "d" : "<&>" }', ' [1, 2.50, {"a": "x y"}]\n', '"data":[1,2.50,{"a":"x y"}],', '"draft":{"d":"\\u003c\\u0026\\u003e"},', '"prefs":{"accepted":false,"seen":{"n":true}}'],
    ['', '', '\ufeff{"bom": 1}', '"data":{"bom":1},', '"draft":null,', '"prefs":{"accepted":false}'],
  ];
  for (const [prefs, draft, data, ...expected] of cases) {
    fs.writeFileSync(prefsFile(), prefs);
    fs.writeFileSync(path.join(k.scratch.config, 'draft.json'), draft);
    fs.writeFileSync(path.join(k.scratch.config, 'data.json'), data);
    const r = await k.api('/api/state');
    assert.equal(r.status, 200);
    for (const part of expected) assert.ok(r.body.toString().includes(part), `${part} in ${r.body}`);
  }
  fs.rmSync(prefsFile());
  fs.rmSync(path.join(k.scratch.config, 'draft.json'));
  fs.rmSync(path.join(k.scratch.config, 'data.json'));
});

test('50 acceptances and saves at once all answer and leave complete files', async () => {
  fs.writeFileSync(prefsFile(), '{"accepted": false, "seen": {"kept": true}}');
  const values = Array.from({ length: 25 }, (_, i) => JSON.stringify({ n: i, pad: 'x'.repeat(20000 + i) }));
  const replies = await Promise.all([
    ...values.map(() => k.api('/api/accept', {})),
    ...values.map((v) => k.api('/api/data', v)),
  ]);
  for (const r of replies) assert.equal(r.body.toString(), OK);
  assert.equal(fs.readFileSync(prefsFile(), 'utf8'), '{\n "accepted": true,\n "seen": {\n  "kept": true\n }\n}');
  const data = fs.readFileSync(path.join(k.scratch.config, 'data.json'), 'utf8');
  assert.ok(values.includes(data), 'data.json holds one whole value as sent');
  fs.rmSync(path.join(k.scratch.config, 'backups'), { recursive: true, force: true });
  fs.rmSync(path.join(k.scratch.config, 'data.json'));
});

test('a failed save of prefs.json is reported with the system text and leaves nothing behind', async () => {
  // A folder in the file's place cannot be replaced by the new file.
  fs.rmSync(prefsFile(), { force: true });
  fs.mkdirSync(path.join(prefsFile(), 'inside'), { recursive: true });
  const before = fs.readdirSync(k.scratch.config).sort();
  try {
    const r = await k.api('/api/accept', {});
    assert.equal(r.status, 400);
    assert.equal(typeof r.json.error, 'string');
    assert.match(r.json.error, /[a-z]/i, `the system's own text: ${r.json.error}`);
    assert.ok(fs.statSync(path.join(prefsFile(), 'inside')).isDirectory());
    assert.deepEqual(fs.readdirSync(k.scratch.config).sort(), before, 'no temporary file is left');
  } finally {
    fs.rmSync(prefsFile(), { recursive: true });
  }
});

test('links, folders and the site go to the desktop opener; only https links are opened', async () => {
  const before = (await opened(k, 0)).length;
  const cases = [
    // [body, expected reply]
    [{ url: 'https://' }, OK],
    [{ URL: 'https://example.org/a b?q=1&r=<2>' }, OK],
    [{ url: 'http://example.org/' }, BAD_LINK],
    [{ url: 'HTTPS://example.org/' }, BAD_LINK],
    [{ url: 'file:///etc/passwd' }, BAD_LINK],
    [{ url: ' https://example.org/' }, BAD_LINK],
    [{ url: '' }, BAD_LINK],
    [{}, BAD_LINK],
    [{ url: 5 }, BAD_BODY],
    ['', BAD_BODY],
  ];
  for (const [body, expected] of cases) {
    const r = await k.api('/api/link', body === '' ? undefined : body);
    assert.equal(r.body.toString(), expected, JSON.stringify(body));
  }
  assert.equal((await k.api('/api/folder')).body.toString(), OK);
  const dir = await k.api('/api/opendir', { sub: ['..', 'a/b', '', '.', 'c:d', 'e'] });
  const expectedDir = k.programPath(path.join(k.scratch.output, 'a b', 'c d', 'e'));
  assert.equal(dir.body.toString(), `{"path":${JSON.stringify(expectedDir)}}\n`);
  assert.ok(!fs.existsSync(path.join(k.scratch.output, 'a b')), 'nothing is created');
  const output = k.programPath(k.scratch.output);
  const top = await k.api('/api/opendir', { Sub: ['..', '../..', '/'] });
  assert.equal(top.body.toString(), `{"path":${JSON.stringify(output)}}\n`);
  for (const body of ['', '{"sub": "a"}', '{"sub": [1]}', '[]']) {
    const r = await k.api('/api/opendir', body || undefined);
    assert.equal(r.body.toString(), BAD_BODY, body);
  }
  assert.equal((await k.api('/api/opendir', {})).body.toString(), `{"path":${JSON.stringify(output)}}\n`);
  await k.api('/gosite');
  // The stand-ins are separate processes, so their log lines may come in any order.
  const launched = (await opened(k, before + 7)).slice(before).map((a) => JSON.stringify(a));
  const expected = [
    ['https://'],
    ['https://example.org/a b?q=1&r=<2>'],
    [output],
    [expectedDir],
    [output],
    [output],
    ['https://example.invalid/'],
  ].map((a) => JSON.stringify(a));
  assert.deepEqual(launched.sort(), expected.sort());
});

test('quit answers, also twice, and the process ends about 300 ms later with status 0', async () => {
  const q = await startKavelin();
  try {
    let exitedAt = null;
    q.exited.then(() => (exitedAt = Date.now()));
    const sent = Date.now();
    const first = await q.api('/api/quit');
    const second = await q.api('/api/quit', {});
    assert.equal(first.body.toString(), OK);
    assert.equal(second.body.toString(), OK);
    assert.equal(exitedAt, null, 'the replies arrive before the process ends');
    const { code, signal } = await q.exited;
    assert.equal(code, 0);
    assert.equal(signal, null);
    const after = exitedAt - sent;
    assert.ok(after >= 290 && after < 3000, `ended ${after} ms after the request`);
  } finally {
    await q.stop();
    q.scratch.remove();
  }
});
