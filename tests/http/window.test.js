// Start-up as the desktop sees it: the first window, the fallback browser, no stray processes,
// and the header deadline of the server.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { BROWSER, NO_SANDBOX, WINDOWS, startKavelin, makeScratch, raw, sleep } = require('./harness');

// The children of a process that have exited but were never reaped.
function zombiesOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(fields[1]) === pid && fields[0] === 'Z') out.push(Number(entry));
  }
  return out;
}

// Polls until fn gives a non-empty list (or another truthy value).
async function waitFor(fn, ms = 3000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const v = fn();
    if (Array.isArray(v) ? v.length : v) return v;
    await sleep(20);
  }
  return fn();
}

test('the first window opens on the served address in app mode, 150 ms after start', { concurrency: true }, async (t) => {
  await t.test('with a browser on PATH', async () => {
    const started = Date.now();
    const k = await startKavelin();
    try {
      const [win] = await waitFor(() => k.scratch.launched());
      const after = Date.now() - started;
      assert.ok(after >= 150, `opened after ${after} ms`);
      assert.equal(win.prog, BROWSER);
      const expected = [
        `--app=${k.url}`,
        `--user-data-dir=${k.programPath(path.join(k.scratch.local, 'window'))}`,
        '--no-first-run',
        '--no-default-browser-check',
        '--disable-features=Translate',
        '--autoplay-policy=no-user-gesture-required',
        '--window-size=1400,900',
      ];
      if (NO_SANDBOX) expected.push('--no-sandbox');
      assert.deepEqual(win.args, expected);
      await sleep(200);
      // Windows keeps no exited process for its starter to reap.
      if (!WINDOWS) assert.deepEqual(zombiesOf(k.proc.pid), [], 'the finished browser stand-in was reaped');
    } finally {
      await k.stop();
      k.scratch.remove();
    }
  });

  await t.test('without one, the default browser gets the address', async () => {
    const scratch = makeScratch();
    fs.rmSync(path.join(scratch.bin, 'microsoft-edge'));
    if (WINDOWS) fs.rmSync(scratch.edge);
    // Only the stand-ins and node itself: no Chromium-family browser can be found.
    const nodeOnly = path.join(scratch.dir, 'node-only');
    fs.mkdirSync(nodeOnly);
    fs.symlinkSync(process.execPath, path.join(nodeOnly, 'node'));
    const k = await startKavelin({ scratch, env: { PATH: `${scratch.bin}:${nodeOnly}` } });
    try {
      const launched = await waitFor(() => k.scratch.launched());
      const opener = WINDOWS
        ? { prog: 'rundll32.exe', args: ['url.dll,FileProtocolHandler', k.url] }
        : { prog: 'xdg-open', args: [k.url] };
      assert.deepEqual(launched, [opener]);
    } finally {
      await k.stop();
      scratch.remove();
    }
  });

  await t.test('a header trickled past 10 seconds is cut off', async () => {
    const k = await startKavelin();
    try {
      const net = require('node:net');
      const sock = net.connect(k.port, '127.0.0.1');
      const startedAt = Date.now();
      const closed = new Promise((resolve) => sock.on('close', () => resolve(Date.now() - startedAt)));
      sock.on('error', () => {});
      const head = `GET / HTTP/1.1\r\nHost: ${k.addr}\r\nX-Slow: ${'a'.repeat(40)}`;
      let i = 0;
      const timer = setInterval(() => {
        if (i < head.length && !sock.destroyed) sock.write(head[i++]);
      }, 500);
      const after = await closed;
      clearInterval(timer);
      assert.ok(after >= 9500 && after < 13000, `closed after ${after} ms`);
      // The server goes on serving.
      const reply = await raw(k, `GET /alive HTTP/1.1\r\nHost: ${k.addr}\r\nConnection: close\r\n\r\n`);
      assert.match(reply.toString(), /^HTTP\/1.1 204/);
    } finally {
      await k.stop();
      k.scratch.remove();
    }
  });
});
