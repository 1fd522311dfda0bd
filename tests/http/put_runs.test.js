// The copy endpoint across runs of different days and across a crash: a card organized on one day
// is recognised on another (only by its exact bytes, and never through a link), the copies
// compared at once stay within their open files, a part file left by a killed program gives its
// name back, and the room on the output folder's disk is what the system says.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { WINDOWS, startKavelin, makeScratch, putQuery, request, sleep, withJson, useKavelin } = require('./harness');

let k;
let out;
useKavelin((started) => {
  k = started;
  out = started.scratch.output;
});

const DAY1 = 'תמונות מסודרות 19-12-2026';
const DAY2 = 'תמונות מסודרות 20-12-2026';

const putPath = (p, n) => '/api/put?' + putQuery(p, n);

async function put(kk, p, n, body) {
  return withJson(await request(kk, { method: 'POST', path: putPath(p, n), headers: { 'X-Token': kk.token }, body }));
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
  fs.mkdirSync(out, { recursive: true });
}

function plant(rel, bytes) {
  const file = path.join(out, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
}

async function until(what, check, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// A connection that sends the head and the first bytes of an upload, and the rest when told.
function openUpload(kk, p, n, body, first) {
  const sock = net.connect(kk.port, '127.0.0.1');
  let received = '';
  sock.on('data', (d) => (received += d.toString('utf8')));
  sock.on('error', () => {});
  sock.write(
    `POST ${putPath(p, n)} HTTP/1.1\r\nHost: ${kk.addr}\r\nX-Token: ${kk.token}\r\n` +
      `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n`,
  );
  sock.write(body.subarray(0, first));
  return {
    finish: async () => {
      sock.write(body.subarray(first));
      await until('the reply', () => received.includes('\r\n\r\n{'), 10000);
      sock.destroy();
      return JSON.parse(received.slice(received.indexOf('\r\n\r\n') + 4));
    },
    sock,
  };
}

// The files of the program's output folder that it holds open right now.
function openBelowOutput(pid) {
  const dir = `/proc/${pid}/fd`;
  let n = 0;
  for (const fd of fs.readdirSync(dir)) {
    try {
      if (fs.readlinkSync(path.join(dir, fd)).startsWith(out + path.sep)) n++;
    } catch {
      // closed meanwhile
    }
  }
  return n;
}

const bytes = (seed, size) => {
  const b = Buffer.alloc(size);
  for (let i = 0; i < size; i++) b[i] = (i * 31 + seed * 7) % 251;
  return b;
};

test('a card copied on one day and again on another adds nothing the second time; each reply names the earlier copy', async () => {
  emptyOutput();
  const card = [
    [['2023', '05 - מאי'], 'IMG_0001.JPG', bytes(1, 3000)],
    [['2023', '05 - מאי'], 'IMG_0002.JPG', bytes(2, 3000)],
    [['2024', '01 - ינואר'], 'MVI_0003.MP4', bytes(3, 3 * 1024 * 1024 + 5)],
    // Taken twice in one folder on the first day: the second copy is the numbered one.
    [['2024', '01 - ינואר'], 'IMG_0004.JPG', bytes(4, 2000)],
    [['2024', '01 - ינואר'], 'IMG_0004.JPG', bytes(5, 2000)],
  ];
  const first = [];
  for (const [chain, n, body] of card) first.push((await put(k, [DAY1, ...chain], n, body)).json.path);
  assert.ok(first.every((p) => k.localPath(p).startsWith(path.join(out, DAY1) + path.sep)), first.join('\n'));
  assert.equal(path.basename(k.localPath(first[4])), 'IMG_0004 (2).jpg');
  const before = walk(out);

  for (const [i, [chain, n, body]] of card.entries()) {
    const r = await put(k, [DAY2, ...chain], n, body);
    assert.equal(r.body.toString(), `{"path":${JSON.stringify(first[i])},"skipped":true}\n`, n);
  }
  assert.deepEqual(walk(out), before, 'no file and no folder of the second day');

  // Another layout is another chain: the same bytes are a new copy under it.
  const other = await put(k, [DAY2, '2023'], 'IMG_0001.JPG', card[0][2]);
  assert.deepEqual(other.json, { path: k.programPath(path.join(out, DAY2, '2023', 'IMG_0001.jpg')) });
});

test('only the exact bytes under the same chain count, in any run folder, never through a link', async () => {
  const body = bytes(9, 5000);
  const outside = path.join(k.scratch.dir, 'outside');
  const cases = [
    // [what, set up the output folder, the reply's path relative to the output folder, or null
    // for a new copy in the second day's run]
    ['a different file of the same name and size', () => plant(`${DAY1}/2023/a.jpg`, bytes(8, 5000)), null],
    ['the same bytes one folder off', () => plant(`${DAY1}/2022/a.jpg`, body), null],
    ['the same bytes as a numbered copy', () => {
      plant(`${DAY1}/2023/a.jpg`, bytes(8, 5000));
      plant(`${DAY1}/2023/a (2).jpg`, body);
    }, `${DAY1}/2023/a (2).jpg`],
    ['its own run first, then the others in name order', () => {
      plant(`${DAY2}/2023/a.jpg`, body);
      plant(`${DAY1}/2023/a.jpg`, body);
    }, `${DAY2}/2023/a.jpg`],
    ['a person’s folder of copies counts as a run', () => plant('ישן/2023/a.jpg', body), 'ישן/2023/a.jpg'],
    ['a run folder that is a link', () => {
      fs.mkdirSync(path.join(outside, '2023'), { recursive: true });
      fs.writeFileSync(path.join(outside, '2023', 'a.jpg'), body);
      fs.symlinkSync(outside, path.join(out, DAY1));
    }, null],
    ['a link inside a run folder', () => {
      fs.mkdirSync(path.join(outside, 'y'), { recursive: true });
      fs.writeFileSync(path.join(outside, 'y', 'a.jpg'), body);
      fs.mkdirSync(path.join(out, DAY1), { recursive: true });
      fs.symlinkSync(path.join(outside, 'y'), path.join(out, DAY1, '2023'));
    }, null],
    ['a file directly in the output folder', () => plant('a.jpg', body), null],
  ];
  for (const [what, setUp, found] of cases) {
    // Wine shows a Linux link as the file it leads to and makes no Windows link.
    if (WINDOWS && /link/.test(what)) continue;
    emptyOutput();
    fs.rmSync(outside, { recursive: true, force: true });
    setUp();
    const before = walk(out);
    const r = await put(k, [DAY2, '2023'], 'a.jpg', body);
    if (found) {
      assert.deepEqual(r.json, { path: k.programPath(path.join(out, found)), skipped: true }, what);
      assert.deepEqual(walk(out), before, what);
    } else {
      const fresh = path.join(out, DAY2, '2023', 'a.jpg');
      assert.deepEqual(r.json, { path: k.programPath(fresh) }, what);
      assert.ok(fs.readFileSync(fresh).equals(body), what);
    }
  }
  fs.rmSync(outside, { recursive: true, force: true });
});

test('candidates across 30 run folders stay within 64 open files, and a match among them is found', async () => {
  emptyOutput();
  const size = 3 * 1024 * 1024; // past one read of the body, so the upload can be held mid-way
  const body = bytes(1, size);
  // Three copies of the same size and other bytes in each of 30 earlier runs: 90 candidates.
  for (let r = 1; r <= 30; r++) {
    const run = `run ${String(r).padStart(2, '0')}`;
    for (const n of ['a.jpg', 'a (2).jpg', 'a (3).jpg']) {
      const other = Buffer.from(body);
      other[size - 1 - r] ^= 1;
      plant(`${run}/2023/${n}`, other);
    }
  }
  // The 15th run's second copy holds the bytes: candidate 44 in the order they are looked at.
  plant('run 15/2023/a (2).jpg', body);
  const up = openUpload(k, ['today', '2023'], 'a.jpg', body, 1024 * 1024 + 10);
  // The open files are counted in /proc, which shows a Wine program's files at its wineserver.
  if (!WINDOWS) {
    await until('the candidates to open', () => openBelowOutput(k.proc.pid) > 0);
    await sleep(200);
    const held = openBelowOutput(k.proc.pid);
    assert.ok(held >= 44 && held <= 64, `${held} files of the output folder open while the body streams`);
  }
  const reply = await up.finish();
  assert.deepEqual(reply, { path: k.programPath(path.join(out, 'run 15', '2023', 'a (2).jpg')), skipped: true });
  assert.ok(!fs.existsSync(path.join(out, 'today')), 'nothing made for today');
  if (!WINDOWS) assert.equal(openBelowOutput(k.proc.pid), 0, 'every candidate closed');
});

test('a part file left by a killed program gives its name back; the next copy lands under the plain name', async () => {
  const scratch = makeScratch();
  let first = await startKavelin({ scratch });
  let second;
  try {
    const body = bytes(3, 5 * 1024 * 1024);
    const chain = [DAY1, '2024', '01 - ינואר'];
    const folder = path.join(scratch.output, ...chain);
    const up = openUpload(first, chain, 'MVI_0231.MP4', body, 2 * 1024 * 1024);
    const part = path.join(folder, 'MVI_0231.mp4.part');
    await until('the part file to fill', () => fs.existsSync(part) && fs.statSync(part).size >= 1024 * 1024);
    first.proc.kill('SIGKILL');
    await first.exited;
    up.sock.destroy();
    assert.ok(fs.existsSync(part), 'the killed program left its part file');

    second = await startKavelin({ scratch });
    const r = await put(second, chain, 'MVI_0231.MP4', body);
    assert.deepEqual(r.json, { path: second.programPath(path.join(folder, 'MVI_0231.mp4')) });
    assert.ok(fs.readFileSync(path.join(folder, 'MVI_0231.mp4')).equals(body));
    assert.deepEqual(fs.readdirSync(folder), ['MVI_0231.mp4'], 'no part file remains');
  } finally {
    await first.stop();
    if (second) await second.stop();
    scratch.remove();
  }
});

test('the room for copies is what the output folder’s disk has free', { skip: process.getuid() !== 0 && 'needs root to mount a small tmpfs' }, async () => {
  const docs = k.scratch.docs;
  fs.rmSync(docs, { recursive: true, force: true });
  fs.mkdirSync(docs, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=2m', 'tmpfs', docs]);
  try {
    const free = () => {
      const st = fs.statfsSync(docs);
      return st.bavail * st.bsize;
    };
    const empty = await k.api('/api/space');
    assert.equal(empty.status, 200);
    // The output folder is made by the call itself, before its disk is asked.
    assert.ok(fs.existsSync(out));
    assert.deepEqual(empty.json, { free: free() });
    fs.writeFileSync(path.join(out, 'fill.bin'), Buffer.alloc(1024 * 1024));
    const filled = await k.api('/api/space');
    assert.deepEqual(filled.json, { free: free() });
    assert.ok(empty.json.free - filled.json.free >= 1024 * 1024, `${empty.json.free} then ${filled.json.free}`);
  } finally {
    execFileSync('umount', [docs]);
  }
});
