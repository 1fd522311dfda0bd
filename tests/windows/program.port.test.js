// Kavelin.exe under Wine, as it ships, over real sockets on the preferred port: the page, the
// files it keeps in the Wine user's AppData, an upload into Documents\Kavelin, the end after
// /api/quit, and a second start. The harness of tests/http/ gives each program a Wine prefix of
// its own (cloned from the one scripts/test-windows.sh makes) whose Documents folder leads into
// the scratch home; the programs the exe starts are recorded by stand-ins: standin.exe as Edge,
// and xdg-open, to which Wine's own rundll32 url.dll,FileProtocolHandler hands a URL.
'use strict';

const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { makeScratch, startKavelin, request, withJson, sleep, portFree } = require('../http/harness');

const PORT = 47956;
const ADDR = `127.0.0.1:${PORT}`;

let cleanups = [];
afterEach(async () => {
  for (const c of cleanups.reverse()) await c();
  cleanups = [];
});

async function start(opts = {}) {
  const k = await startKavelin({ fixedPort: true, ...opts });
  k.took = Date.now() - k.spawned;
  cleanups.push(async () => {
    if (k.stop) await k.stop();
    else await k.exited;
    k.scratch.remove();
  });
  return k;
}

// The stand-ins run on after the program that started them; Wine takes a moment to hand a URL
// to xdg-open.
async function until(read, count, ms = 15000) {
  for (let waited = 0; waited < ms && read().length < count; waited += 100) await sleep(100);
  return read();
}

// The windows opened through Edge: standin.exe in its place for the Wine user alone (the third).
const edgeLog = (scratch) => () => scratch.launched().filter((l) => l.prog === 'msedge.exe');

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(PORT, '127.0.0.1', resolve);
  });
}

function putPath(p, n) {
  const q = new URLSearchParams();
  for (const s of p) q.append('p', s);
  q.append('n', n);
  return '/api/put?' + q.toString();
}

function today() {
  const d = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

test('serves the page on the preferred port and keeps its files where Windows keeps them', async () => {
  // No Edge, and the system's own rundll32.
  const scratch = makeScratch();
  fs.rmSync(scratch.edge);
  fs.rmSync(path.join(scratch.winbin, 'rundll32.exe'));
  const k = await start({ scratch });
  const ROAMING = k.scratch.config;
  const OUTPUT = k.scratch.output;
  const DOCS = `C:\\users\\${os.userInfo().username}\\Documents\\Kavelin`;
  assert.equal(k.url, `http://${ADDR}/`);
  assert.match(k.page, /data-app="Merovak"/);
  assert.match(k.page, /data-version="1\.0\.0"/);
  assert.match(k.page, /var TOKEN = "[0-9a-f]{48}"/);

  // Without Edge the first window is the default browser, through rundll32.
  const opened = await until(() => k.scratch.launched(), 1);
  assert.deepEqual(opened, [{ prog: 'xdg-open', args: [`http://${ADDR}/`] }]);

  const state = await k.api('/api/state');
  assert.equal(state.status, 200);
  assert.equal(state.json.docs, DOCS);
  assert.ok(fs.statSync(OUTPUT).isDirectory(), 'the first state makes Documents\\Kavelin');

  assert.equal((await k.api('/api/accept', {})).status, 200);
  assert.equal(fs.readFileSync(path.join(ROAMING, 'prefs.json'), 'utf8'), '{\n "accepted": true\n}');
  const data = '{"settings":{"by":"month","name":"חופשה"}}';
  assert.equal((await k.api('/api/data', data)).status, 200);
  assert.equal(fs.readFileSync(path.join(ROAMING, 'data.json'), 'utf8'), data);
  assert.equal(fs.readFileSync(path.join(ROAMING, 'backups', `data-${today()}.json`), 'utf8'), data);

  const bytes = Buffer.from('\xff\xd8\xff\xe0 not really a photo', 'latin1');
  const mtime = Date.UTC(2024, 4, 17, 9, 30, 15, 250);
  const put = withJson(
    await request(k, {
      method: 'POST',
      path: putPath(['2024 מאי', '2024', '05'], 'חופשה באילת.JPG'),
      headers: { 'X-Token': k.token, 'X-Mtime': String(mtime) },
      body: bytes,
    }),
  );
  assert.equal(put.status, 200, put.body.toString());
  assert.deepEqual(put.json, { path: `${DOCS}\\2024 מאי\\2024\\05\\חופשה באילת.jpg` });
  const copy = path.join(OUTPUT, '2024 מאי', '2024', '05', 'חופשה באילת.jpg');
  assert.deepEqual(fs.readFileSync(copy), bytes);
  assert.equal(fs.statSync(copy).mtimeMs, mtime);
  assert.deepEqual(fs.readdirSync(path.dirname(copy)), ['חופשה באילת.jpg'], 'no part file left');

  // Already there with the same bytes: skipped; other bytes: a numbered copy.
  const again = await request(k, {
    method: 'POST',
    path: putPath(['2024 מאי', '2024', '05'], 'חופשה באילת.jpg'),
    headers: { 'X-Token': k.token },
    body: bytes,
  });
  assert.deepEqual(withJson(again).json, { path: `${DOCS}\\2024 מאי\\2024\\05\\חופשה באילת.jpg`, skipped: true });

  const quit = await k.api('/api/quit', {});
  assert.equal(quit.status, 200);
  const ended = await k.exited;
  assert.deepEqual(ended, { code: 0, signal: null });
});

test('a second start opens a window on the first, with Edge where the user installed it, and ends', async () => {
  const scratch = makeScratch();
  // The sockets an earlier program's connections left on the port keep this one from it for a
  // while (see portFree).
  await portFree(PORT, 90000, { quiet: true });
  const first = await start({ scratch });
  assert.equal(first.port, PORT);
  await until(edgeLog(scratch), 1);
  const second = await start({ scratch, expectExit: true });
  const { code } = await second.exited;
  assert.equal(second.url, null, 'the second never serves');
  assert.equal(second.stdout(), '');
  assert.equal(code, 0);
  const windows = await until(edgeLog(scratch), 2);
  assert.equal(windows.length, 2, 'one window for each start');
  for (const w of windows) {
    assert.equal(w.prog, 'msedge.exe');
    assert.deepEqual(w.args, [
      `--app=http://${ADDR}/`,
      `--user-data-dir=${first.programPath(path.join(scratch.local, 'window'))}`,
      '--no-first-run',
      '--no-default-browser-check',
      '--disable-features=Translate',
      '--autoplay-policy=no-user-gesture-required',
      '--window-size=1400,900',
    ]);
  }
  // The first is untouched: still serving, same token.
  assert.equal(first.proc.exitCode, null);
  assert.equal((await first.api('/api/ping')).status, 200);
});

test('with the preferred port held by another program, it serves on a free port', async () => {
  const other = http.createServer((req, res) => res.end('<html><body>another program</body></html>'));
  const asked = [];
  other.on('request', (req) => asked.push(`${req.method} ${req.url}`));
  await listen(other);
  cleanups.push(() => new Promise((resolve) => {
    other.closeAllConnections();
    other.close(() => resolve());
  }));
  const k = await start();
  assert.notEqual(k.port, PORT);
  assert.equal((await k.api('/api/ping')).status, 200);
  assert.deepEqual(asked, ['GET /'], 'probed once and left alone');
  const opened = await until(edgeLog(k.scratch), 1);
  assert.equal(opened[0].args[0], `--app=http://127.0.0.1:${k.port}/`);
});
