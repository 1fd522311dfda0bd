// The program ends itself once no page has talked to it for 45 seconds, unless a long operation
// holds it open, and at once when a newer start asks it to quit. Each case waits for the real
// watchdog, so the cases run side by side.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { startKavelin, request, sleep } = require('./harness');

const s = (ms) => (ms / 1000).toFixed(1) + ' s';

// Starts a program and resolves with it and the moment of its last admitted request: the
// harness reads "/" once it serves.
async function started() {
  const k = await startKavelin();
  return { k, last: Date.now() };
}

// The program's exit, or a failure once it has outlived the window by far.
function exitWithin(k, ms) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`still running after ${s(ms)}`)), ms);
  });
  return Promise.race([k.exited, late]).finally(() => clearTimeout(timer));
}

async function finish(k) {
  await k.stop();
  k.scratch.remove();
}

// Sends the request every 5 seconds until stop() or until the program is gone; statuses holds
// what each one got.
function every5s(k, opts) {
  const statuses = [];
  let stopped = false;
  const loop = (async () => {
    for (;;) {
      await sleep(5000);
      if (stopped || k.proc.exitCode !== null) return;
      try {
        statuses.push((await request(k, opts(k))).status);
      } catch {
        return; // the program is gone
      }
    }
  })();
  return {
    statuses,
    stop: async () => {
      stopped = true;
      await loop;
    },
  };
}

// GET /api/hold with the token on a connection of its own, left open; got() is what came back.
function openHold(k, token) {
  let got = '';
  const sock = net.connect(k.port, '127.0.0.1');
  sock.on('data', (d) => (got += d.toString('latin1')));
  sock.on('error', () => {});
  sock.write(`GET /api/hold HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${token}\r\n\r\n`);
  return { got: () => got, close: () => sock.destroy() };
}

describe('idle exit', { concurrency: true }, () => {
  // The watchdog looks every 5 s and ends the process once more than 45 s have passed, so an
  // idle program ends 45 to 50 s after the last request it admitted.
  const ending = [
    ['a program whose window never connects', null],
    ['a program that gets only requests with a wrong Host', (k) => ({ path: '/alive', headers: { Host: `localhost:${k.port}` } })],
  ];
  for (const [what, poke] of ending) {
    test(`${what} ends by itself 45 to 50 s after its last admitted request, status 0`, async () => {
      const { k, last } = await started();
      try {
        const pokes = poke && every5s(k, poke);
        const { code, signal } = await exitWithin(k, 60000);
        const ended = Date.now() - last;
        assert.deepEqual({ code, signal }, { code: 0, signal: null });
        assert.ok(ended >= 44500 && ended <= 52000, `ended after ${s(ended)}`);
        if (pokes) {
          await pokes.stop();
          assert.ok(pokes.statuses.length >= 8, `${pokes.statuses.length} requests sent`);
          assert.ok(pokes.statuses.every((st) => st === 403), pokes.statuses.join());
        }
      } finally {
        await finish(k);
      }
    });
  }

  // Past 55 s an idle program would have ended at its 50 s check at the latest.
  const keeping = [
    ['/alive', () => ({ path: '/alive' }), 204],
    ['an API call with a wrong token', () => ({ path: '/api/ping', headers: { 'X-Token': '0'.repeat(48) } }), 403],
  ];
  for (const [what, poke, status] of keeping) {
    test(`${what} every 5 s keeps the program alive past 55 s`, async () => {
      const { k, last } = await started();
      try {
        const pokes = every5s(k, poke);
        await sleep(last + 56000 - Date.now());
        await pokes.stop();
        assert.equal(k.proc.exitCode, null, `ended after ${s(Date.now() - last)}`);
        assert.ok(pokes.statuses.length >= 10, `${pokes.statuses.length} requests sent`);
        assert.ok(pokes.statuses.every((st) => st === status), pokes.statuses.join());
        assert.equal((await k.api('/api/ping')).status, 200);
      } finally {
        await finish(k);
      }
    });
  }

  test('a long operation keeps the program alive past 45 s; it ends within 5 s after', async () => {
    const { k, last } = await started();
    try {
      // The busy hold is itself the last admitted request: it arrives at once and answers at 55 s.
      const r = await k.api('/test/busy', { ms: 55000 });
      const answered = Date.now();
      assert.deepEqual(r.json, { ok: true });
      assert.ok(answered - last >= 55000, `answered after ${s(answered - last)}`);
      assert.equal(k.proc.exitCode, null);
      const { code } = await exitWithin(k, 10000);
      const after = Date.now() - answered;
      assert.equal(code, 0);
      assert.ok(after <= 6500, `ended ${s(after)} after the operation`);
    } finally {
      await finish(k);
    }
  });

  // The hold of a long operation ends as it returns, before its reply is sent: a reply still on
  // its way when the idle exit is due keeps the program until it is out.
  test('a long operation whose reply is slow to go out keeps the program until the reply is out', async () => {
    const { k, last } = await started();
    try {
      const pad = 32 << 20;
      const body = JSON.stringify({ ms: 46000, pad });
      const sock = net.connect(k.port, '127.0.0.1');
      const chunks = [];
      sock.on('data', (d) => chunks.push(d));
      sock.on('error', () => {});
      const ended = new Promise((resolve) => sock.on('close', resolve));
      sock.write(
        `POST /test/busy HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\nContent-Type: application/json\r\n` +
          `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
      );
      // Nothing is read until well past the check that comes after the operation's end, so the
      // reply cannot all be written by then.
      sock.pause();
      await sleep(last + 57000 - Date.now());
      assert.equal(k.proc.exitCode, null, `ended after ${s(Date.now() - last)} with its reply unsent`);
      sock.resume();
      await ended;
      const out = Date.now();
      const reply = Buffer.concat(chunks).toString('latin1');
      const at = reply.indexOf('\r\n\r\n');
      assert.match(reply.slice(0, at), /^HTTP\/1\.1 200 /);
      assert.equal(JSON.parse(reply.slice(at + 4)).pad.length, pad);
      const { code } = await exitWithin(k, 10000);
      assert.equal(code, 0);
      assert.ok(Date.now() - out <= 6500, `ended ${s(Date.now() - out)} after the reply was out`);
    } finally {
      await finish(k);
    }
  });

  // The page holds /api/hold open while a run lasts; a page too busy to send anything else must
  // not lose its program.
  test('a run held open keeps the program alive past 55 s with no other request; closing it ends the program within 5 s', async () => {
    const { k, last } = await started();
    try {
      const hold = openHold(k, k.token);
      await sleep(last + 56000 - Date.now());
      assert.equal(k.proc.exitCode, null, `ended after ${s(Date.now() - last)}`);
      assert.equal(hold.got(), '', 'no reply while the hold is open');
      hold.close();
      const closed = Date.now();
      const { code } = await exitWithin(k, 10000);
      assert.equal(code, 0);
      assert.ok(Date.now() - closed <= 6500, `ended ${s(Date.now() - closed)} after the hold closed`);
    } finally {
      await finish(k);
    }
  });

  // A hold closed early, or one refused for its token, leaves the idle limit as it was.
  const brief = [
    ['a hold closed after 2 s', (k) => k.token, 2000],
    ['a hold with a wrong token', () => '0'.repeat(48), 0],
  ];
  for (const [what, token, ms] of brief) {
    test(`${what} leaves the program to end 45 to 50 s after its last request`, async () => {
      const { k, last } = await started();
      try {
        const hold = openHold(k, token(k));
        await sleep(ms);
        if (ms) hold.close();
        const { code } = await exitWithin(k, 60000);
        const ended = Date.now() - last;
        assert.equal(code, 0);
        assert.ok(ended >= 44500 && ended <= 52000, `ended after ${s(ended)}`);
        if (!ms) assert.match(hold.got(), /^HTTP\/1\.1 403 /);
        hold.close();
      } finally {
        await finish(k);
      }
    });
  }

  test('/api/quit answers {"ok":true} and the process is gone about 300 ms later', async () => {
    const { k } = await started();
    try {
      // As a start of another version sends it: the body {} and the token, nothing else.
      const r = await request(k, { method: 'POST', path: '/api/quit', headers: { 'X-Token': k.token }, body: '{}' });
      const answered = Date.now();
      assert.equal(r.status, 200);
      assert.equal(r.body.toString(), '{"ok":true}\n');
      const { code, signal } = await exitWithin(k, 5000);
      const after = Date.now() - answered;
      assert.deepEqual({ code, signal }, { code: 0, signal: null });
      assert.ok(after >= 150 && after <= 1500, `ended ${after} ms after the reply`);
    } finally {
      await finish(k);
    }
  });
});
