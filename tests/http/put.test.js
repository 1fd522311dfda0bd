// The copy endpoint as the page and a hostile client see it: the files on disk, the exact
// replies, and that no failure leaves a partial file behind.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { WINDOWS, raw, request, replyHeaders, putQuery, sleep, withJson, useKavelin } = require('./harness');

let k;
let out;
useKavelin((started) => {
  k = started;
  out = started.scratch.output;
});

const DISK_FULL = '{"error":"השמירה לא הצליחה. אולי הדיסק מלא?"}\n';
const BAD_TYPE = '{"error":"סוג קובץ לא נתמך"}\n';

const putPath = (p, n) => '/api/put?' + putQuery(p, n);

// One upload with the token, as the page sends it.
async function put({ p, n, body = 'x', mtime, token = k.token, method = 'POST', headers = {} }) {
  const h = { ...headers };
  if (token !== null) h['X-Token'] = token;
  if (mtime !== undefined) h['X-Mtime'] = String(mtime);
  return withJson(await request(k, { method, path: putPath(p, n), headers: h, body }));
}

// Every file and folder below dir, relative to it, sorted.
function walk(dir) {
  if (!fs.existsSync(dir)) return [];
  const found = [];
  const visit = (d, rel) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      found.push(e.isDirectory() ? `${r}/` : r);
      if (e.isDirectory()) visit(path.join(d, e.name), r);
    }
  };
  visit(dir, '');
  return found.sort();
}

function emptyOutput() {
  fs.rmSync(out, { recursive: true, force: true });
}

async function until(what, check, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// A connection that sends the head and part of a body, then waits to be told what to do.
function openUpload(head, firstBytes) {
  const sock = net.connect(k.port, '127.0.0.1');
  let received = '';
  sock.on('data', (d) => (received += d.toString('utf8')));
  sock.on('error', () => {});
  const closed = new Promise((resolve) => sock.on('close', resolve));
  sock.write(head);
  if (firstBytes) sock.write(firstBytes);
  return { sock, closed, received: () => received };
}

test('a copy lands under its folder chain with the exact reply and bytes', async () => {
  emptyOutput();
  const bytes = Buffer.alloc(256 * 3 + 7);
  for (let i = 0; i < bytes.length; i++) bytes[i] = i % 256;
  const target = path.join(out, 'run', '2023', '05 - May', 'IMG_0001.jpg');
  const head =
    `POST ${putPath(['run', '2023', '05 - May'], 'IMG_0001.JPG')} HTTP/1.1\r\nHost: ${k.addr}\r\n` +
    `X-Token: ${k.token}\r\nContent-Type: image/jpeg\r\nContent-Length: ${bytes.length}\r\n` +
    'Connection: close\r\n\r\n';
  const reply = await raw(k, Buffer.concat([Buffer.from(head), bytes]));
  const json = `{"path":${JSON.stringify(k.programPath(target))}}\n`;
  assert.equal(
    reply.toString('utf8'),
    'HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n' +
      `Content-Length: ${Buffer.byteLength(json)}\r\nConnection: close\r\n\r\n${json}`,
  );
  assert.deepEqual(fs.readFileSync(target), bytes);
  assert.deepEqual(walk(out), ['run/', 'run/2023/', 'run/2023/05 - May/', 'run/2023/05 - May/IMG_0001.jpg']);
});

test('names and folder chains become safe names', async () => {
  const long = 'L'.repeat(100);
  const cases = [
    // [p values, n, the file written, relative to the output folder]
    [[], 'a.jpg', 'a.jpg'],
    [['<>:*|?"', '..', '.', '', '  '], 'b.jpg', 'b.jpg'],
    [['x'], '.jpg', 'x/photo.jpg'],
    [['x'], '..jpg', 'x/photo.jpg'],
    [['x'], 'x.tar.gz', 'x/x.tar.gz'],
    [['x'], 'a/b\\c.JPG', 'x/a b c.jpg'],
    [['x'], 'IMG_7.HEIC', 'x/IMG_7.heic'],
    [['x'], 'scan.tif', 'x/scan.tif'],
    [['x'], 'f.x', 'x/f.x'],
    [['x'], 'Mp4.Mp4', 'x/Mp4.mp4'],
    [['x'], '  spaced   out\tname . .jpg', 'x/spaced out name.jpg'],
    [['x'], `${long}.jpg`, `x/${'L'.repeat(60)}.jpg`],
    [['טיול  לאילת', 'a/b'], 'תמונה 1.JPG', 'טיול לאילת/a b/תמונה 1.jpg'],
    [['x'], 'a+b c%2B.png', 'x/a+b c%2B.png'],
  ];
  for (const [p, n, expected] of cases) {
    emptyOutput();
    const r = await put({ p, n, body: `bytes of ${n}` });
    assert.equal(r.status, 200, `${n}: ${r.body}`);
    assert.deepEqual(r.json, { path: k.programPath(path.join(out, expected)) }, n);
    assert.equal(fs.readFileSync(path.join(out, expected), 'utf8'), `bytes of ${n}`, n);
  }
  // '+' in a query is a space, as forms write it.
  emptyOutput();
  const plus = await request(k, { method: 'POST', path: '/api/put?p=a+b&n=c+d.jpg', headers: { 'X-Token': k.token }, body: 'x' });
  assert.equal(JSON.parse(plus.body).path, k.programPath(path.join(out, 'a b', 'c d.jpg')));
});

test('an extension outside the rule is refused before any folder is made', async () => {
  const names = ['IMG_0001', 'photo.', 'x.abcdef', 'x.jp_g', 'x.jpé', 'a.jpg/b', 'a.jpg\\b', 'x. jpg', ''];
  emptyOutput();
  for (const n of names) {
    const r = await put({ p: ['never'], n, body: 'x' });
    assert.equal(r.status, 400, n);
    assert.deepEqual(replyHeaders(r), ['Content-Type: application/json; charset=utf-8'], n);
    assert.equal(r.body.toString(), BAD_TYPE, n);
  }
  const noName = await put({ p: ['never'], n: undefined });
  assert.equal(noName.body.toString(), BAD_TYPE);
  assert.deepEqual(walk(out), [], 'only the output folder itself exists');
});

test('a wrong token or method is refused before anything is read or created', async () => {
  emptyOutput();
  const cases = [
    ['no token', { token: null }],
    ['a wrong token', { token: '0'.repeat(48) }],
    ['a token prefix', { token: k.token.slice(0, 47) }],
    ['GET with the token', { method: 'GET', body: undefined }],
    ['PUT with the token', { method: 'PUT' }],
  ];
  for (const [what, opts] of cases) {
    const r = await put({ p: ['refused'], n: 'a.jpg', body: 'x', ...opts });
    assert.equal(r.status, 403, what);
    assert.deepEqual(
      replyHeaders(r),
      ['Content-Type: text/plain; charset=utf-8', 'X-Content-Type-Options: nosniff'],
      what,
    );
    assert.equal(r.body.toString(), 'forbidden\n', what);
  }
  const lower = await raw(
    k,
    `post ${putPath(['refused'], 'a.jpg')} HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n` +
      'Content-Length: 1\r\nConnection: close\r\n\r\nx',
  );
  assert.match(lower.toString(), /^HTTP\/1.1 403 Forbidden\r\n[^]*\r\n\r\nforbidden\n$/);
  assert.deepEqual(walk(out), []);
});

test('a copy is already there only when a file of its name or a numbered one holds the same bytes', async () => {
  const t = 1700000000000;
  const big = Buffer.alloc(3 * 1024 * 1024 + 17, 7); // past one read of the body
  const bigOther = (at) => {
    const b = Buffer.from(big);
    b[at] ^= 1;
    return b;
  };
  const cases = [
    // [what, files on disk {name: bytes}, request body, reply, files afterwards]
    ['the same bytes', { 'a.jpg': 'abcde' }, 'abcde', 'skip a.jpg', { 'a.jpg': 'abcde' }],
    ['the same size, other bytes', { 'a.jpg': '12345' }, 'abcde', 'write a (2).jpg', { 'a.jpg': '12345', 'a (2).jpg': 'abcde' }],
    ['another size', { 'a.jpg': '1234' }, 'abcde', 'write a (2).jpg', { 'a.jpg': '1234', 'a (2).jpg': 'abcde' }],
    ['a longer file that starts with the same bytes', { 'a.jpg': 'abcdefg' }, 'abcde', 'write a (2).jpg', { 'a.jpg': 'abcdefg', 'a (2).jpg': 'abcde' }],
    ['empty files are never skipped', { 'a.jpg': '' }, '', 'write a (2).jpg', { 'a.jpg': '', 'a (2).jpg': '' }],
    [
      'a numbered copy from an earlier run',
      { 'a.jpg': 'other', 'a (2).jpg': 'abcde' },
      'abcde',
      'skip a (2).jpg',
      { 'a.jpg': 'other', 'a (2).jpg': 'abcde' },
    ],
    [
      'numbered copies up to the first free number',
      { 'a.jpg': 'x', 'a (2).jpg': 'abcdf', 'a (3).jpg': 'abcde' },
      'abcde',
      'skip a (3).jpg',
      { 'a.jpg': 'x', 'a (2).jpg': 'abcdf', 'a (3).jpg': 'abcde' },
    ],
    [
      'nothing past the first free number',
      { 'a.jpg': 'x', 'a (3).jpg': 'abcde' },
      'abcde',
      'write a (2).jpg',
      { 'a.jpg': 'x', 'a (2).jpg': 'abcde', 'a (3).jpg': 'abcde' },
    ],
    ['a free plain name before a taken (2)', { 'a (2).jpg': 'abcde' }, 'abcde', 'write a.jpg', { 'a (2).jpg': 'abcde', 'a.jpg': 'abcde' }],
    ['a big file, the same', { 'a.jpg': big }, big, 'skip a.jpg', { 'a.jpg': big }],
    ['a big file differing in its last byte', { 'a.jpg': big }, bigOther(big.length - 1), 'write a (2).jpg', { 'a.jpg': big, 'a (2).jpg': bigOther(big.length - 1) }],
    ['a big file differing after the first read', { 'a.jpg': big }, bigOther(1024 * 1024), 'write a (2).jpg', { 'a.jpg': big, 'a (2).jpg': bigOther(1024 * 1024) }],
    ['a big file differing in its first byte', { 'a.jpg': big }, bigOther(0), 'write a (2).jpg', { 'a.jpg': big, 'a (2).jpg': bigOther(0) }],
    [
      'two big candidates dropping out at different reads',
      { 'a.jpg': bigOther(2 * 1024 * 1024 + 5), 'a (2).jpg': bigOther(10) },
      big,
      'write a (3).jpg',
      { 'a.jpg': bigOther(2 * 1024 * 1024 + 5), 'a (2).jpg': bigOther(10), 'a (3).jpg': big },
    ],
  ];
  for (const [what, present, body, expected, after] of cases) {
    emptyOutput();
    const dir = path.join(out, 'run');
    fs.mkdirSync(dir, { recursive: true });
    for (const [name, bytes] of Object.entries(present)) {
      fs.writeFileSync(path.join(dir, name), bytes);
      fs.utimesSync(path.join(dir, name), t / 1000, t / 1000);
    }
    const r = await put({ p: ['run'], n: 'a.JPG', body, mtime: t + 60000 });
    assert.equal(r.status, 200, `${what}: ${r.body}`);
    const [kind, name] = [expected.slice(0, expected.indexOf(' ')), expected.slice(expected.indexOf(' ') + 1)];
    if (kind === 'skip') {
      assert.equal(r.body.toString(), `{"path":${JSON.stringify(k.programPath(path.join(dir, name)))},"skipped":true}\n`, what);
      assert.equal(fs.statSync(path.join(dir, name)).mtimeMs, t, `${what}: the time is untouched`);
    } else {
      assert.deepEqual(r.json, { path: k.programPath(path.join(dir, name)) }, what);
    }
    const files = {};
    for (const f of fs.readdirSync(dir)) files[f] = fs.readFileSync(path.join(dir, f));
    const want = {};
    for (const [f, bytes] of Object.entries(after)) want[f] = Buffer.from(bytes);
    assert.deepEqual(Object.keys(files).sort(), Object.keys(want).sort(), what);
    for (const f of Object.keys(want)) assert.ok(files[f].equals(want[f]), `${what}: ${f} holds its own bytes`);
  }
});

test('a link is never a free name, a copy, nor a way out of the output folder', { skip: WINDOWS && 'Wine shows a Linux link as the file it leads to and makes no Windows link' }, async () => {
  const outside = path.join(k.scratch.dir, 'outside.txt');
  const cases = [
    // [what, make the entry, reply name]
    ['a dangling link under the plain name', (dir) => fs.symlinkSync(path.join(dir, 'nowhere'), path.join(dir, 'a.jpg')), 'a (2).jpg'],
    ['a link to a file of the same bytes', (dir) => fs.symlinkSync(outside, path.join(dir, 'a.jpg')), 'a (2).jpg'],
    ['a planted part file link', (dir) => fs.symlinkSync(outside, path.join(dir, 'a.jpg.part')), 'a (2).jpg'],
  ];
  for (const [what, plant, name] of cases) {
    emptyOutput();
    fs.writeFileSync(outside, 'abcde');
    const dir = path.join(out, 'run');
    fs.mkdirSync(dir, { recursive: true });
    plant(dir);
    const r = await put({ p: ['run'], n: 'a.jpg', body: 'abcde' });
    assert.deepEqual(r.json, { path: path.join(dir, name) }, what);
    assert.equal(fs.readFileSync(path.join(dir, name), 'utf8'), 'abcde', what);
    assert.equal(fs.readFileSync(outside, 'utf8'), 'abcde', `${what}: the outside file is untouched`);
    assert.equal(fs.statSync(outside).nlink, 1, what);
  }
  fs.rmSync(outside);
});

test('two uploads of one name at once get a part file each and two whole copies', async () => {
  emptyOutput();
  const dir = path.join(out, 'race');
  const size = 200000;
  const first = Buffer.alloc(size, 'A');
  const second = Buffer.alloc(size, 'B');
  const open = (body) => {
    const sock = net.connect(k.port, '127.0.0.1');
    const chunks = [];
    sock.on('data', (c) => chunks.push(c));
    const done = new Promise((resolve) => sock.on('close', () => resolve(Buffer.concat(chunks).toString('utf8'))));
    sock.write(
      `POST ${putPath(['race'], 'a.jpg')} HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n` +
        `Content-Length: ${size}\r\nConnection: close\r\n\r\n`,
    );
    sock.write(body.subarray(0, 1000));
    return { finish: () => sock.write(body.subarray(1000)), done };
  };
  const waitFor = async (file) => {
    for (let i = 0; i < 200 && !fs.existsSync(file); i++) await sleep(10);
    assert.ok(fs.existsSync(file), `${file} appears`);
  };
  const a = open(first);
  await waitFor(path.join(dir, 'a.jpg.part'));
  const b = open(second);
  await waitFor(path.join(dir, 'a (2).jpg.part'));
  b.finish();
  const bReply = await b.done;
  a.finish();
  const aReply = await a.done;
  assert.ok(aReply.endsWith(`{"path":${JSON.stringify(k.programPath(path.join(dir, 'a.jpg')))}}\n`), aReply);
  assert.ok(bReply.endsWith(`{"path":${JSON.stringify(k.programPath(path.join(dir, 'a (2).jpg')))}}\n`), bReply);
  assert.ok(fs.readFileSync(path.join(dir, 'a.jpg')).equals(first));
  assert.ok(fs.readFileSync(path.join(dir, 'a (2).jpg')).equals(second));
  assert.deepEqual(walk(out), ['race/', 'race/a (2).jpg', 'race/a.jpg']);
});

test('a long name of wide characters is cut so that every numbered copy fits', async () => {
  emptyOutput();
  const base = '😀'.repeat(60); // 240 bytes: with " (10)", ".jpg" and ".part" past 255
  const paths = [];
  for (let i = 1; i <= 12; i++) {
    const r = await put({ p: ['long'], n: `${base}.jpg`, body: `copy ${i}` });
    assert.equal(r.status, 200, `copy ${i}: ${r.body}`);
    paths.push(k.localPath(r.json.path));
  }
  const names = paths.map((p) => path.basename(p));
  const cut = names[0].slice(0, -'.jpg'.length);
  // Windows counts 255 UTF-16 units to a name: the whole base fits there, numbered or not.
  if (WINDOWS) assert.equal(cut, base);
  else assert.ok(base.startsWith(cut) && cut.length < base.length, `cut on a character boundary: ${cut.length}`);
  assert.equal(names[11], `${cut} (12).jpg`);
  const length = (name) => (WINDOWS ? name.length : Buffer.byteLength(name));
  for (const [i, p] of paths.entries()) {
    assert.equal(fs.readFileSync(p, 'utf8'), `copy ${i + 1}`);
    assert.ok(length(path.basename(p)) + '.part'.length <= 255);
  }
  // The longest name the program may write for this base still fits.
  assert.ok(length(`${cut} (10000).jpg.part`) <= 255);
});

test('a name whose longest numbered part file is exactly 255 bytes is kept whole; one byte more is cut', async () => {
  // 58 four-byte characters and two of three bytes: 238 bytes in 60 characters, the most a name
  // keeps; " (10000).jpg.part" is 17 bytes more.
  const limit = `${'😀'.repeat(58)}€€`;
  const over = `${'😀'.repeat(59)}€`;
  const cases = [
    // [what, base sent, base written]
    ['exactly at the limit', limit, limit],
    // Windows counts 255 UTF-16 units to a name, which 60 characters never reach.
    ['one byte over, cut by its last whole character', over, WINDOWS ? over : '😀'.repeat(59)],
  ];
  for (const [what, base, kept] of cases) {
    emptyOutput();
    const r = await put({ p: ['edge'], n: `${base}.jpg`, body: what });
    assert.equal(r.status, 200, `${what}: ${r.body}`);
    assert.deepEqual(r.json, { path: k.programPath(path.join(out, 'edge', `${kept}.jpg`)) }, what);
    assert.equal(fs.readFileSync(k.localPath(r.json.path), 'utf8'), what);
  }
  assert.equal(Buffer.byteLength(`${limit} (10000).jpg.part`), 255);
});

test('a folder under the plain name is never taken for the copy', async () => {
  emptyOutput();
  const dir = path.join(out, 'run');
  fs.mkdirSync(path.join(dir, 'a.jpg'), { recursive: true });
  const size = fs.statSync(path.join(dir, 'a.jpg')).size;
  const r = await put({ p: ['run'], n: 'a.jpg', body: 'z'.repeat(size) });
  assert.deepEqual(r.json, { path: k.programPath(path.join(dir, 'a (2).jpg')) });
});

test('a skipped copy leaves a keep-alive connection usable', async () => {
  emptyOutput();
  const one = (n) =>
    `POST ${putPath(['ka'], n)} HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\nContent-Length: 5\r\n\r\nabcde`;
  const reply = await raw(
    k,
    one('a.jpg') + one('a.jpg') + one('b.jpg') +
      `GET /api/ping HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\nConnection: close\r\n\r\n`,
  );
  const text = reply.toString('utf8');
  assert.equal(text.match(/HTTP\/1.1 200 OK/g).length, 4, text);
  assert.ok(text.includes('"skipped":true'), text);
  assert.ok(text.endsWith('{"ok":true}\n'), text);
  assert.deepEqual(walk(out), ['ka/', 'ka/a.jpg', 'ka/b.jpg']);
});

test('X-Mtime sets both file times to the millisecond; other values are ignored', async () => {
  emptyOutput();
  const r = await put({ n: 'timed.jpg', body: 'x', mtime: '1700000000123' });
  const st = fs.statSync(k.localPath(r.json.path), { bigint: true });
  assert.equal(st.mtimeNs, 1700000000123000000n);
  assert.equal(st.atimeNs, 1700000000123000000n);
  const early = await put({ n: 'early.jpg', body: 'x', mtime: '+86400001' });
  assert.equal(fs.statSync(k.localPath(early.json.path), { bigint: true }).mtimeNs, 86400001000000n);
  for (const value of ['0', '-5', 'abc', '12x', '', ' ', '1.5', '99999999999999999999']) {
    const before = Date.now();
    const w = await put({ n: 'untimed.jpg', body: `v${value}`, mtime: value });
    assert.equal(w.status, 200, value);
    const ms = fs.statSync(k.localPath(w.json.path)).mtimeMs;
    assert.ok(ms >= before - 2000 && ms <= Date.now() + 2000, `${JSON.stringify(value)} leaves the time of writing`);
  }
});

test('hostile names cannot leave the output folder', async () => {
  emptyOutput();
  const home = k.scratch.home;
  const outside = () => walk(home).filter((f) => !f.startsWith('Documents/Kavelin/'));
  const before = outside();
  const hostile = [
    '../..', '../../..', '..\\..', '/etc', '/tmp/x', 'C:\\Windows\\System32', 'C:', '\\\\server\\share',
    '\u0000', 'a\u0000b', '\u0001\u001f', 'x\r\ny', '%2e%2e', '. .', ' .. ', '~', '$HOME', 'a'.repeat(1500),
  ];
  const names = [
    '../../escape.jpg', '..\\..\\escape.jpg', '/etc/escape.jpg', 'C:\\escape.jpg', 'nul\u0000.jpg',
    'e\u0000/../../x.jpg', '\u0007bell.jpg', `${'n'.repeat(1500)}.jpg`, '.. .jpg',
  ];
  for (const p of hostile) {
    const r = await put({ p: [p, p], n: names[hostile.indexOf(p) % names.length] });
    assert.equal(r.status, 200, JSON.stringify(p));
    assert.ok(k.localPath(r.json.path).startsWith(out + path.sep), r.json.path);
    assert.ok(fs.existsSync(k.localPath(r.json.path)), r.json.path);
  }
  for (const n of names) {
    const r = await put({ p: ['../..'], n });
    assert.equal(r.status, 200, JSON.stringify(n));
    assert.ok(path.dirname(k.localPath(r.json.path)) === out, r.json.path);
  }
  assert.deepEqual(outside(), before, 'nothing appeared outside the output folder');
  for (const f of walk(out)) {
    for (const part of f.split('/').filter(Boolean)) {
      assert.ok(part !== '..' && part !== '.', f);
      assert.doesNotMatch(part, /[\u0000-\u001f<>:"\\|?*]/, f);
      assert.ok([...part].length <= 80, f);
    }
  }
});

test('a client that leaves in the middle of a body leaves no file', async () => {
  emptyOutput();
  const part = path.join(out, 'cut.jpg.part');
  const head =
    `POST ${putPath([], 'cut.jpg')} HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n` +
    'Content-Length: 1000000\r\n\r\n';
  const up = openUpload(head, Buffer.alloc(300000, 7));
  await until('the partial file', () => fs.existsSync(part));
  assert.ok(!fs.existsSync(path.join(out, 'cut.jpg')), 'no final name while the body streams');
  up.sock.destroy();
  await until('the partial file to go', () => !fs.existsSync(part));
  assert.deepEqual(walk(out), []);
  const ping = await k.api('/api/ping');
  assert.equal(ping.status, 200, 'the server goes on serving');
});

test('a broken body while the client waits answers 400 with the disk message', async () => {
  emptyOutput();
  const reply = await raw(
    k,
    `POST ${putPath([], 'bad.jpg')} HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n` +
      'Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nZZ\r\n',
  );
  const [headPart, body] = reply.toString('utf8').split('\r\n\r\n');
  assert.match(headPart, /^HTTP\/1.1 400 Bad Request\r\nContent-Type: application\/json; charset=utf-8\r\n/);
  assert.doesNotMatch(headPart, /Cache-Control/);
  assert.equal(body, DISK_FULL);
  assert.deepEqual(walk(out), []);
});

test('a body over 8 GiB is refused and a body of exactly 8 GiB is taken', async () => {
  emptyOutput();
  const head = (length) =>
    `POST ${putPath([], 'huge.mp4')} HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n` +
    `Content-Length: ${length}\r\n\r\n`;
  const over = openUpload(head(8589934593), Buffer.alloc(1000));
  await over.closed;
  assert.match(over.received(), /^HTTP\/1.1 400 Bad Request\r\n[^]*Connection: close\r\n\r\n/);
  assert.ok(over.received().endsWith(DISK_FULL), over.received());
  assert.deepEqual(walk(out), []);

  const exact = openUpload(head(8589934592), Buffer.alloc(1000));
  await until('the partial file', () => fs.existsSync(path.join(out, 'huge.mp4.part')));
  exact.sock.destroy();
  await until('the partial file to go', () => !fs.existsSync(path.join(out, 'huge.mp4.part')));
  assert.deepEqual(walk(out), []);
});

test('a name taken while the body streams is never overwritten', async () => {
  emptyOutput();
  const head =
    `POST ${putPath(['race'], 'r.jpg')} HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n` +
    'Content-Length: 6\r\n\r\n';
  const up = openUpload(head, 'mine');
  const part = path.join(out, 'race', 'r.jpg.part');
  await until('the partial file', () => fs.existsSync(part));
  fs.writeFileSync(path.join(out, 'race', 'r.jpg'), 'theirs');
  up.sock.write('!!');
  await until('the reply', () => up.received().includes('\r\n\r\n{'));
  up.sock.destroy();
  const json = JSON.parse(up.received().split('\r\n\r\n')[1]);
  assert.deepEqual(json, { path: k.programPath(path.join(out, 'race', 'r (2).jpg')) });
  assert.equal(fs.readFileSync(path.join(out, 'race', 'r.jpg'), 'utf8'), 'theirs');
  assert.equal(fs.readFileSync(path.join(out, 'race', 'r (2).jpg'), 'utf8'), 'mine!!');
  assert.deepEqual(walk(out), ['race/', 'race/r (2).jpg', 'race/r.jpg']);
});

test('a client that expects 100 Continue gets it before sending the body', async () => {
  emptyOutput();
  const up = openUpload(
    `POST ${putPath([], 'c.jpg')} HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n` +
      'Expect: 100-continue\r\nContent-Length: 3\r\nConnection: close\r\n\r\n',
  );
  await until('100 Continue', () => up.received().length > 0);
  assert.equal(up.received(), 'HTTP/1.1 100 Continue\r\n\r\n');
  up.sock.write('abc');
  await up.closed;
  assert.match(up.received(), /HTTP\/1.1 200 OK\r\n/);
  assert.equal(fs.readFileSync(path.join(out, 'c.jpg'), 'utf8'), 'abc');

  // A refusal comes at once, without 100 Continue, and the body is never asked for.
  for (const [query, token, status] of [[putPath([], 'c.abcdef'), k.token, 400], [putPath([], 'c.jpg'), 'wrong', 403]]) {
    const refused = await raw(
      k,
      `POST ${query} HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${token}\r\n` +
        'Expect: 100-continue\r\nContent-Length: 5000000\r\n\r\n',
    );
    assert.match(refused.toString(), new RegExp(`^HTTP/1.1 ${status} [^]*Connection: close\r\n`), query);
  }
});

test('a folder that cannot be made fails with the folder message', async () => {
  emptyOutput();
  fs.mkdirSync(out, { recursive: true });
  fs.writeFileSync(path.join(out, 'blocked'), 'a file where a folder should be');
  const r = await put({ p: ['blocked', 'inner'], n: 'a.jpg' });
  assert.equal(r.status, 400);
  assert.equal(r.body.toString(), '{"error":"לא הצלחנו ליצור את התיקייה"}\n');
});

test('a name whose part before the first dot names a device is numbered before that dot on Windows', async () => {
  emptyOutput();
  const cases = [
    // [name sent, the first and the second copy on Linux, the same on Windows]
    ['con.2019.jpg', ['con.2019.jpg', 'con.2019 (2).jpg'], ['con (2).2019.jpg', 'con (3).2019.jpg']],
    ['Aux.Party.JPG', ['Aux.Party.jpg', 'Aux.Party (2).jpg'], ['Aux (2).Party.jpg', 'Aux (3).Party.jpg']],
    ['nul.backup.png', ['nul.backup.png', 'nul.backup (2).png'], ['nul (2).backup.png', 'nul (3).backup.png']],
    ['com1.scan.jpg', ['com1.scan.jpg', 'com1.scan (2).jpg'], ['com1 (2).scan.jpg', 'com1 (3).scan.jpg']],
    ['LPT1.clip.mp4', ['LPT1.clip.mp4', 'LPT1.clip (2).mp4'], ['LPT1 (2).clip.mp4', 'LPT1 (3).clip.mp4']],
    ['prn.x.jpg', ['prn.x.jpg', 'prn.x (2).jpg'], ['prn (2).x.jpg', 'prn (3).x.jpg']],
    ['COM0.a.b.heic', ['COM0.a.b.heic', 'COM0.a.b (2).heic'], ['COM0 (2).a.b.heic', 'COM0 (3).a.b.heic']],
    ['conout$ .log.jpg', ['conout$ .log.jpg', 'conout$ .log (2).jpg'], ['conout$  (2).log.jpg', 'conout$  (3).log.jpg']],
    ['CON.jpg', ['CON.jpg', 'CON (2).jpg'], ['CON (2).jpg', 'CON (3).jpg']],
    ['console.2019.jpg', ['console.2019.jpg', 'console.2019 (2).jpg'], ['console.2019.jpg', 'console.2019 (2).jpg']],
  ];
  for (const [n, linux, windows] of cases) {
    const [first, second] = (WINDOWS ? windows : linux).map((name) => path.join(out, 'dev', name));
    const r = await put({ p: ['dev'], n, body: `first ${n}` });
    assert.deepEqual(r.json, { path: k.programPath(first) }, n);
    assert.equal(fs.readFileSync(first, 'utf8'), `first ${n}`, n);
    // The same bytes again are already there; other bytes get the next number.
    const again = await put({ p: ['dev'], n, body: `first ${n}` });
    assert.deepEqual(again.json, { path: k.programPath(first), skipped: true }, n);
    const other = await put({ p: ['dev'], n, body: `second ${n}` });
    assert.deepEqual(other.json, { path: k.programPath(second) }, n);
    assert.equal(fs.readFileSync(second, 'utf8'), `second ${n}`, n);
  }
  assert.equal(walk(path.join(out, 'dev')).length, cases.length * 2, 'two files for each name, no part file');
});

test('a disk that fills up during a copy leaves no file', { skip: process.getuid() !== 0 && 'needs root to mount a small tmpfs' }, async () => {
  emptyOutput();
  fs.mkdirSync(out, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', out]);
  try {
    const r = await put({ p: ['run'], n: 'big.mp4', body: Buffer.alloc(3 * 1024 * 1024, 1) });
    assert.equal(r.status, 400);
    assert.deepEqual(replyHeaders(r), ['Content-Type: application/json; charset=utf-8']);
    assert.equal(r.body.toString(), DISK_FULL);
    assert.deepEqual(walk(out), ['run/'], 'the folder stays, no partial or final file');
    const small = await put({ p: ['run'], n: 'small.jpg', body: 'fits' });
    assert.equal(small.status, 200, 'the server goes on serving');
    assert.equal(fs.readFileSync(path.join(out, 'run', 'small.jpg'), 'utf8'), 'fits');
  } finally {
    execFileSync('umount', [out]);
  }
});
