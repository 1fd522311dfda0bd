// An upload that takes longer than the idle limit keeps the program alive, and its end counts as
// a sign of life. Waits for the real watchdog (about 105 s), so it has a file of its own.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { startKavelin, sleep } = require('./harness');

test('a long upload holds the program open and counts as a sign of life when it ends', async () => {
  const k = await startKavelin();
  try {
    const sock = net.connect(k.port, '127.0.0.1');
    let received = '';
    sock.on('data', (d) => (received += d));
    const seconds = 55;
    sock.write(
      `POST /api/put?n=slow.mp4 HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n` +
        `Content-Length: ${seconds}\r\nConnection: close\r\n\r\n`,
    );
    // One byte a second: no other request reaches the program meanwhile.
    for (let i = 0; i < seconds; i++) {
      await sleep(1000);
      assert.equal(k.proc.exitCode, null, `still running after ${i} s of the upload`);
      sock.write('v');
    }
    const ended = Date.now();
    while (!received.includes('\r\n\r\n{')) await sleep(20);
    sock.destroy();
    assert.match(received, /^HTTP\/1.1 200 OK\r\n/);
    const written = path.join(k.scratch.output, 'slow.mp4');
    assert.equal(fs.readFileSync(written, 'utf8'), 'v'.repeat(seconds));

    const { code } = await k.exited;
    const idle = Date.now() - ended;
    assert.equal(code, 0);
    assert.ok(idle >= 44500 && idle <= 52000, `ended ${idle} ms after the upload, not at once`);
  } finally {
    await k.stop();
    k.scratch.remove();
  }
});
