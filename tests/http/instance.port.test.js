// A start that finds the preferred port taken reads the page there: the same version gets a
// window and the new process ends; another version with a token is asked to quit and replaced;
// anything else is left alone while the new process takes a free port.
'use strict';

const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const net = require('node:net');
const { spawn } = require('node:child_process');
const { BIN, BROWSER, WINDOWS, makeScratch, startKavelin, sleep, portFree, socketsOn } = require('./harness');

const PORT = 47956;
const ADDR = `127.0.0.1:${PORT}`;
const TOKEN = 'c0ffee'.repeat(8);
const page = (app, version, token) =>
  `<!DOCTYPE html>\n<html data-app="${app}" data-version="${version}">\n<script>\n` +
  (token ? `var TOKEN = "${token}";\n` : '') +
  '</script>\n</html>\n';

// What each test started, removed after it so the port is free for the next one.
let cleanups = [];
afterEach(async () => {
  for (const c of cleanups.reverse()) await c();
  cleanups = [];
});

async function listen(server) {
  await portFree(PORT);
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(PORT, '127.0.0.1', resolve);
  });
}

// A small HTTP server on the preferred port that records every request it gets;
// answer(req, res, body, fake) replies.
async function fakeServer(answer) {
  const fake = { requests: [] };
  fake.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString();
      fake.requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      answer(req, res, body, fake);
    });
  });
  fake.close = () =>
    new Promise((resolve) => {
      fake.server.closeAllConnections();
      fake.server.close(() => resolve());
    });
  await listen(fake.server);
  cleanups.push(async () => {
    if (fake.server.listening) await fake.close();
  });
  return fake;
}

// A program on the preferred port that accepts connections and never answers.
async function silentServer() {
  const fake = { connections: [], received: '' };
  fake.server = net.createServer((sock) => {
    fake.connections.push(sock);
    sock.on('data', (d) => (fake.received += d));
    sock.on('error', () => {});
  });
  await listen(fake.server);
  cleanups.push(
    () =>
      new Promise((resolve) => {
        for (const c of fake.connections) c.destroy();
        fake.server.close(() => resolve());
      }),
  );
  return fake;
}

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

// The stand-ins run on after the program that started them has ended.
async function launchedBy(k, count = 1) {
  for (let i = 0; i < 50 && k.scratch.launched().length < count; i++) await sleep(100);
  return k.scratch.launched();
}

// Only the arguments that say where and how large; the profile folder lies in the scratch home.
function windowArgs(entry) {
  return { prog: entry.prog, app: entry.args.find((a) => a.startsWith('--app=')), size: entry.args.find((a) => a.startsWith('--window-size=')) };
}

// The first program of a test, on the preferred port. The port lies in Linux's range of
// temporary ports: a client socket of another test may take it between the check and the
// program's own try (the program then rightly listens on another port). Such a start is tried
// again once the port is free, up to four times, and said in the test's output. Under Wine
// the port must also be quiet (see portFree).
async function startOnPreferredPort() {
  for (let tries = 1; ; tries++) {
    await portFree(PORT, 90000, { quiet: WINDOWS });
    const k = await start();
    if (k.port === PORT || tries === 4) return k;
    console.log(`# ${ADDR} was taken as the program started (try ${tries}); its sockets now:\n# ${socketsOn(PORT).replace(/\n/g, '\n# ')}`);
    await k.stop();
  }
}

test('a second start of the same version opens a window on the first and ends at once', async () => {
  const first = await startOnPreferredPort();
  assert.equal(first.port, PORT);
  const second = await start({ expectExit: true });
  const { code } = await second.exited;
  assert.equal(second.url, null, 'the second never serves');
  assert.equal(second.stdout(), '');
  assert.equal(code, 0);
  assert.ok(second.took < 3000, `ended after ${second.took} ms`);
  assert.deepEqual((await launchedBy(second)).map(windowArgs), [
    { prog: BROWSER, app: `--app=http://${ADDR}/`, size: '--window-size=1400,900' },
  ]);
  // The first is untouched: still serving, same token.
  assert.equal(first.proc.exitCode, null);
  assert.equal((await first.api('/api/ping')).status, 200);
});

test('a page that carries the marks counts as found whatever the status and length', async (t) => {
  const cases = [
    // [what, answer]
    [
      'a 404 reply; the first data-version counts',
      (req, res) => {
        res.writeHead(404, { 'Content-Type': 'text/html' });
        res.end(page('Merovak', '1.0.0', TOKEN).replace('<script>', '<p data-version="0.9"></p><script>'));
      },
    ],
    [
      'marks first, then a body without end (read up to the cap)',
      (req, res) => {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.write(page('Merovak', '1.0.0', TOKEN));
        const filler = Buffer.alloc(64 * 1024, 'x');
        const pump = () => {
          while (!res.destroyed && res.write(filler));
          if (!res.destroyed) res.once('drain', pump);
        };
        pump();
      },
    ],
  ];
  for (const [what, answer] of cases) {
    await t.test(what, async () => {
      const fake = await fakeServer(answer);
      const k = await start({ expectExit: true });
      const { code } = await k.exited;
      assert.equal(k.url, null);
      assert.equal(code, 0);
      assert.ok(k.took < 3000, `ended after ${k.took} ms`);
      assert.deepEqual((await launchedBy(k)).map(windowArgs), [
        { prog: BROWSER, app: `--app=http://${ADDR}/`, size: '--window-size=1400,900' },
      ]);
      assert.deepEqual(
        fake.requests.map((r) => [r.method, r.url, r.headers.host]),
        [['GET', '/', ADDR]],
        'probed once, never asked to quit',
      );
      await fake.close();
    });
  }
});

test('anything else on the port is left alone and the program takes a free port', async (t) => {
  const big = Buffer.alloc(9 * 1024 * 1024, ' ');
  const cases = [
    // [what, answer, least and most milliseconds until it serves]
    ['a page without the marks', (req, res) => res.end('<html><body>other</body></html>'), 0, 2500],
    ['another program of the same maker', (req, res) => res.end(page('Orvanel', '1.0.0', TOKEN)), 0, 2500],
    ['another version without a token line', (req, res) => res.end(page('Merovak', '0.9.0', '')), 0, 2500],
    [
      'the marks only after 8 MiB',
      (req, res) => res.end(Buffer.concat([big, Buffer.from(page('Merovak', '1.0.0', TOKEN))])),
      0,
      2500,
    ],
    ['a server that never answers', null, 2900, 6000],
  ];
  for (const [what, answer, least, most] of cases) {
    await t.test(what, async () => {
      const fake = answer ? await fakeServer(answer) : await silentServer();
      const k = await start();
      assert.notEqual(k.port, PORT);
      assert.ok(k.took >= least && k.took <= most, `served after ${k.took} ms`);
      assert.equal((await k.api('/api/ping')).status, 200);
      // Left alone: probed once, never asked to quit, still there.
      if (answer) {
        assert.deepEqual(fake.requests.map((r) => [r.method, r.url]), [['GET', '/']]);
        const again = await fetch(`http://${ADDR}/`);
        assert.equal(again.status, 200);
        await again.arrayBuffer();
      } else {
        assert.equal(fake.connections.length, 1);
        assert.match(fake.received, /^GET \/ HTTP\/1\.1\r\n/);
        assert.doesNotMatch(fake.received, /api\/quit/);
        assert.ok(fake.server.listening);
      }
      await k.stop();
    });
  }
});

// A fake of another version ("1.0" is not "1.0.0") that records the quit request.
function otherVersion({ quits }) {
  return fakeServer((req, res, body, fake) => {
    if (req.url === '/api/quit') {
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end('{"ok":true}\n');
      if (quits) setTimeout(() => fake.close(), 300);
      return;
    }
    res.end(page('Merovak', '1.0', TOKEN));
  });
}

function quitRequests(fake) {
  return fake.requests
    .filter((r) => r.url === '/api/quit')
    .map((r) => ({ method: r.method, host: r.headers.host, token: r.headers['x-token'], type: r.headers['content-type'], body: r.body }));
}

const QUIT = { method: 'POST', host: ADDR, token: TOKEN, type: undefined, body: '{}' };

test('another version that quits when asked is replaced on the preferred port', async () => {
  const fake = await otherVersion({ quits: true });
  const k = await start();
  assert.equal(k.port, PORT);
  assert.ok(k.took < 4000, `served after ${k.took} ms`);
  assert.deepEqual(quitRequests(fake), [QUIT]);
  assert.equal(fake.server.listening, false);
  assert.equal((await k.api('/api/ping')).status, 200);
});

test('another version that ignores the request is left running; a free port after 10 s', async () => {
  const fake = await otherVersion({ quits: false });
  // The harness gives a start 10 s to serve; this one needs about that long by design.
  const k = await start({ startLimit: 20000 });
  assert.notEqual(k.port, PORT);
  assert.ok(k.took >= 9800 && k.took <= 14000, `served after ${k.took} ms`);
  const own = await fetch(k.url);
  assert.match(await own.text(), /data-app="Merovak" data-version="1\.0\.0"/);
  assert.deepEqual(quitRequests(fake), [QUIT]);
  assert.ok(fake.server.listening);
});
