// Holds connections to the program for a test, in a process of its own so that the test's own
// descriptors stay few: opens COUNT connections to 127.0.0.1:PORT.
//
//   idle_clients.js PORT COUNT               sends nothing on them
//   idle_clients.js PORT COUNT HOST TOKEN    slow bodies: each sends a request with the token
//                                            and a body of a megabyte, a byte every 2 s or so,
//                                            and is opened again when the program closes it
//
// Writes one JSON line of counts once the first COUNT connections have connected or failed, and
// another for each line it reads; closes everything and exits when its input ends, or after
// LIFETIME seconds (60 unless set).
'use strict';

const net = require('node:net');

const [port, count] = process.argv.slice(2, 4).map(Number);
const [host, token] = process.argv.slice(4, 6);
const slow = token !== undefined;
const lifetime = Number(process.env.LIFETIME || 60) * 1000;
const BODY = 1 << 20;
const BYTE_EVERY = 2000;

const sockets = new Set();
let connected = 0;
let failed = 0;
let closedByServer = 0;
let settled = 0;
let finishing = false;

const report = () =>
  process.stdout.write(JSON.stringify({ connected, failed, closedByServer, open: connected - closedByServer }) + '\n');

function finish() {
  finishing = true;
  for (const s of sockets) s.destroy();
  process.exit(0);
}

// Half of them upload a file, half save the page's data: each route reads its body as it comes.
function slowRequest(i) {
  const target = i % 2 ? '/api/data' : `/api/put?n=slow${i}.bin`;
  return `POST ${target} HTTP/1.1\r\nHost: ${host}\r\nX-Token: ${token}\r\nContent-Length: ${BODY}\r\n\r\n`;
}

function open(i, first) {
  const s = net.connect(port, '127.0.0.1');
  sockets.add(s);
  let up = false;
  let trickle;
  const settle = () => {
    if (first && ++settled === count) report();
  };
  s.on('connect', () => {
    up = true;
    connected++;
    settle();
    if (!slow) return;
    s.write(slowRequest(i));
    // A byte now and then, each connection on its own beat.
    trickle = setInterval(() => s.write('x'), BYTE_EVERY / 2 + Math.random() * BYTE_EVERY);
  });
  s.on('error', () => {});
  s.on('close', () => {
    clearInterval(trickle);
    sockets.delete(s);
    if (up) closedByServer++;
    else {
      failed++;
      settle();
    }
    if (slow && !finishing) setTimeout(() => open(i, false), up ? 0 : 100);
  });
}

for (let i = 0; i < count; i++) open(i, true);

process.stdin.on('data', (d) => {
  for (const c of d.toString()) if (c === '\n') report();
});
process.stdin.on('end', finish);
setTimeout(finish, lifetime);
