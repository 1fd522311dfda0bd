// Many idle connections from any local process never end the program: it keeps serving the page
// and copies under the usual limit of open files, and the connections it closes to make room
// are idle ones, never one in the middle of a request, while there are idle ones. Slow bodies
// that hold every place are pushed out for the page, but an honest slow upload is kept.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawn } = require('node:child_process');
const { WINDOWS, heldSockets, startKavelin, request, sleep } = require('./harness');

const FLOOD = 5000;
const PER_HELPER = 500;
// The server's own bound on open connections.
const MAX_CONNECTIONS = 448;

// Windows has no limit of open files to set: there the program runs as it is.
const underLimit = (n) => (WINDOWS ? {} : { wrapper: ['prlimit', `--nofile=${n}:${n}`, '--'] });

function openFiles(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).length;
}

function fileLimit(pid) {
  return /^Max open files\s+(\d+)\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/limits`, 'utf8')).slice(1).map(Number);
}

// How the program's threads wait, for a message: how many wait where in the kernel.
function threadWaits(pid) {
  const counts = {};
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      let wait = '?';
      try {
        const w = fs.readFileSync(`/proc/${pid}/task/${task}/wchan`, 'utf8');
        wait = w && w !== '0' ? w : 'running';
      } catch {}
      counts[wait] = (counts[wait] || 0) + 1;
    }
  } catch {
    return 'gone';
  }
  return Object.entries(counts).map(([w, n]) => `${n} ${w}`).join(', ');
}

// what: a text, or a function that gives it when the wait runs out.
async function until(what, check, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    await sleep(20);
  }
}

// Connections held by helper processes: idle ones, or slow bodies when slowBody gives the Host
// and the token. report() asks each helper for its counts and sums them.
async function flood(port, total, slowBody = []) {
  const helpers = [];
  for (let left = total; left > 0; left -= PER_HELPER) {
    const args = [path.join(__dirname, 'idle_clients.js'), port, Math.min(left, PER_HELPER), ...slowBody];
    const proc = spawn(process.execPath, args, {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    let pending = '';
    const waiting = [];
    proc.stdout.on('data', (d) => {
      pending += d;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = JSON.parse(pending.slice(0, nl));
        pending = pending.slice(nl + 1);
        waiting.shift()(line);
      }
    });
    const exited = new Promise((resolve) => proc.on('exit', resolve));
    const next = () => new Promise((resolve) => waiting.push(resolve));
    helpers.push({ proc, exited, settled: next(), next });
  }
  const sum = (lines) => {
    const out = { connected: 0, failed: 0, closedByServer: 0, open: 0 };
    for (const l of lines) for (const key of Object.keys(out)) out[key] += l[key];
    return out;
  };
  const deadline = new Promise((_, reject) => setTimeout(() => reject(new Error('the helpers never settled')), 60000).unref());
  let settled;
  try {
    settled = sum(await Promise.race([Promise.all(helpers.map((h) => h.settled)), deadline]));
  } catch (e) {
    for (const h of helpers) h.proc.stdin.end();
    throw e;
  }
  return {
    settled,
    async report() {
      const lines = helpers.map((h) => {
        const line = h.next();
        h.proc.stdin.write('\n');
        return line;
      });
      return sum(await Promise.all(lines));
    },
    async close() {
      for (const h of helpers) h.proc.stdin.end();
      await Promise.all(helpers.map((h) => h.exited));
    },
  };
}

// A keep-alive connection that has had its reply and now waits for its next request.
async function idleAfterReply(k) {
  const sock = net.connect(k.port, '127.0.0.1');
  sock.on('error', () => {});
  let received = '';
  sock.on('data', (d) => (received += d));
  const closed = new Promise((resolve) => sock.on('close', () => resolve(Date.now())));
  sock.write(`POST /alive HTTP/1.1\r\nHost: ${k.addr}\r\nContent-Length: 0\r\n\r\n`);
  await until('the reply', () => received.includes('\r\n\r\n'));
  assert.match(received, /^HTTP\/1.1 204 /);
  return { repliedAt: Date.now(), closed };
}

// An upload that has sent half its body and waits to send the rest.
async function uploadHalfway(k, name) {
  const body = Buffer.from('0123456789abcdef');
  const sock = net.connect(k.port, '127.0.0.1');
  sock.on('error', () => {});
  let received = '';
  let closed = false;
  sock.on('data', (d) => (received += d));
  sock.on('close', () => (closed = true));
  sock.write(
    `POST /api/put?n=${name} HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n` +
      `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n`,
  );
  sock.write(body.subarray(0, 8));
  const part = path.join(k.scratch.output, `${name}.part`);
  await until('the partial file', () => fs.existsSync(part));
  return {
    body,
    async finish() {
      sock.write(body.subarray(8));
      // With its open files run out, the program works through the queued connections before this
      // one's turn; beside the other tests of a full run that has taken over 30 s.
      const state = () =>
        `the reply (so far ${JSON.stringify(received)}${closed ? ', the connection closed' : ''}` +
        (WINDOWS ? ')' : `, ${openFiles(k.proc.pid)} open files; threads: ${threadWaits(k.proc.pid)})`);
      await until(state, () => received.includes('\r\n\r\n{'), 120000);
      sock.destroy();
      return received;
    },
  };
}

// An upload that sends its body on a schedule of bytesPerSecond from its first byte, until
// finish() sends the rest at once.
function steadyUpload(k, name, size, bytesPerSecond) {
  const TICK = 50;
  const body = crypto.randomBytes(size);
  const sock = net.connect(k.port, '127.0.0.1');
  sock.on('error', () => {});
  let received = '';
  sock.on('data', (d) => (received += d));
  let closed = false;
  sock.on('close', () => (closed = true));
  sock.write(
    `POST /api/put?n=${name} HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n` +
      `Content-Length: ${size}\r\nConnection: close\r\n\r\n`,
  );
  const start = Date.now();
  let sent = 0;
  const timer = setInterval(() => {
    const due = Math.min(size, Math.floor(((Date.now() - start) * bytesPerSecond) / 1000));
    if (due > sent) sock.write(body.subarray(sent, due));
    sent = Math.max(sent, due);
  }, TICK);
  return {
    body,
    sent: () => sent,
    closed: () => closed,
    stop() {
      clearInterval(timer);
      sock.destroy();
    },
    async finish() {
      clearInterval(timer);
      sock.write(body.subarray(sent));
      await until(`the reply (so far ${JSON.stringify(received)})`, () => received.includes('\r\n\r\n{') || closed, 30000);
      sock.destroy();
      return received;
    },
  };
}

test('an idle connection holds one descriptor of the program', { timeout: 60000, skip: WINDOWS && 'descriptors are Linux’s' }, async () => {
  const k = await startKavelin(underLimit(1024));
  const sockets = [];
  try {
    await until('the first window', () => k.scratch.launched().length > 0);
    await sleep(300);
    const before = openFiles(k.proc.pid);
    for (let i = 0; i < 100; i++) {
      const s = net.connect(k.port, '127.0.0.1');
      s.on('error', () => {});
      sockets.push(s);
    }
    await until('the connections to be taken', () => openFiles(k.proc.pid) >= before + 100);
    await sleep(300);
    const added = openFiles(k.proc.pid) - before;
    assert.ok(added <= 100 + 3, `100 idle connections hold ${added} descriptors`);
  } finally {
    for (const s of sockets) s.destroy();
    await k.stop();
    k.scratch.remove();
  }
});

test('5,000 idle connections leave the page and copies served', { timeout: 400000 }, async (t) => {
  const cases = [
    // [what, open-file limit of the program, whether a new copy can still be written]
    ['the connection bound is reached first', 1024, true],
    ['the open files run out first', 256, false],
  ];
  for (const [what, limit, newCopy] of cases) {
    await t.test(what, { skip: WINDOWS && !newCopy && 'no limit of open files on Windows' }, async () => {
      const k = await startKavelin(underLimit(limit));
      let held;
      try {
        if (!WINDOWS) assert.deepEqual(fileLimit(k.proc.pid), [limit, limit]);
        const idle = await idleAfterReply(k);
        const upload = await uploadHalfway(k, 'inflight.jpg');

        held = await flood(k.port, FLOOD);
        assert.equal(held.settled.connected + held.settled.failed, FLOOD);
        assert.equal(held.settled.failed, 0, 'every connection was made');
        // Connected is not yet taken: the system queues connections for the program to accept.
        // Once it has worked through the queue, no more are open than it holds.
        const bound = Math.min(limit, MAX_CONNECTIONS);
        const end = Date.now() + 60000;
        let left;
        while ((left = await held.report()).open > bound) {
          assert.ok(Date.now() < end, `${left.open} connections still open after 60 s`);
          assert.equal(k.proc.exitCode, null, 'the program still runs');
          await sleep(100);
        }
        assert.ok(left.open > 0, 'the newest idle connections stay open');
        assert.equal(k.proc.exitCode, null, 'the program still runs');

        const asked = Date.now();
        const page = await request(k, { path: '/' });
        const took = Date.now() - asked;
        assert.equal(page.status, 200);
        assert.equal(page.body.toString(), k.page);
        assert.ok(took < 2000, `the page came after ${took} ms`);

        const idleFor = (await idle.closed) - idle.repliedAt;
        assert.ok(idleFor < 9000, `the idle connection was closed to make room, ${idleFor} ms after its reply`);
        const reply = await upload.finish();
        assert.match(reply, /^HTTP\/1.1 200 OK\r\n/, 'the upload in the middle of its body was kept');
        assert.deepEqual(fs.readFileSync(path.join(k.scratch.output, 'inflight.jpg')), upload.body);

        if (newCopy) {
          const put = await request(k, {
            method: 'POST',
            path: '/api/put?p=after&n=new.jpg',
            headers: { 'X-Token': k.token },
            body: 'written after the flood',
          });
          assert.equal(put.status, 200, put.body.toString());
          assert.equal(fs.readFileSync(path.join(k.scratch.output, 'after', 'new.jpg'), 'utf8'), 'written after the flood');
        }
        assert.equal(k.proc.exitCode, null, 'the program still runs');
      } finally {
        if (held) await held.close();
        await k.stop();
        k.scratch.remove();
      }
    });
  }
});

// Under Wine the Windows program pushes slow bodies out about a quarter as fast as the Linux
// one, and the page comes up to 3 s after its probe: the case runs there and reports, but does
// not fail the run.
test('slow bodies in every place leave the page reachable and an honest slow upload whole', { timeout: 180000, todo: WINDOWS && 'under Wine a probe waits 0.7 to 2.8 s for the page, past the 2 s bar' }, async (t) => {
  const SLOW = 460;
  const RATE = 64000;
  const k = await startKavelin(underLimit(1024));
  let held;
  let upload;
  try {
    upload = steadyUpload(k, 'steady.bin', 8 << 20, RATE);
    held = await flood(k.port, SLOW, [k.addr, k.token]);
    assert.equal(held.settled.failed, 0, 'every connection was made');
    await until('every place to be taken', () => heldSockets(k) > MAX_CONNECTIONS, 20000);

    // Beyond the 10 s over which the bytes of each connection are counted.
    const end = Date.now() + 15000;
    let probes = 0;
    let longest = 0;
    while (Date.now() < end) {
      const asked = Date.now();
      const page = await Promise.race([request(k, { path: '/' }), sleep(2000).then(() => null)]);
      probes++;
      longest = Math.max(longest, Date.now() - asked);
      assert.ok(page, `probe ${probes}: no page within 2 s`);
      assert.equal(page.status, 200);
      assert.equal(page.body.toString(), k.page);
      assert.ok(Date.now() - asked < 2000, `probe ${probes}: the page came after ${Date.now() - asked} ms`);
      await sleep(500);
    }
    const seen = await held.report();
    t.diagnostic(`${probes} probes, the longest ${longest} ms; ${seen.closedByServer} slow bodies pushed out`);
    assert.ok(seen.closedByServer > 0, 'slow bodies were pushed out to make room');
    // A body pushed out comes back at once, but not in the same instant: the most sockets seen
    // over half a second.
    let sockets = 0;
    for (let i = 0; i < 10; i++, await sleep(50)) sockets = Math.max(sockets, heldSockets(k));
    assert.ok(sockets > MAX_CONNECTIONS, `the slow bodies still hold every place (${sockets} sockets)`);
    assert.ok(!upload.closed(), 'the slow upload was kept');
    assert.ok(upload.sent() >= (RATE * 15000) / 1000, `the upload sent at its rate throughout (${upload.sent()} bytes)`);

    await held.close();
    held = undefined;
    const reply = await upload.finish();
    assert.match(reply, /^HTTP\/1.1 200 OK\r\n/, 'the slow upload was answered');
    assert.deepEqual(fs.readFileSync(path.join(k.scratch.output, 'steady.bin')), upload.body);
    assert.equal(k.proc.exitCode, null, 'the program still runs');
  } finally {
    if (upload) upload.stop();
    if (held) await held.close();
    await k.stop();
    k.scratch.remove();
  }
});
