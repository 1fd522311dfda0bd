// Holds idle connections to the program for a test, in a process of its own so that the test's
// own descriptors stay few: opens COUNT connections to 127.0.0.1:PORT and sends nothing on them.
// Writes one JSON line of counts once every connection has connected or failed, and another for
// each line it reads; closes everything and exits when its input ends, or after 60 s at most.
'use strict';

const net = require('node:net');

const [port, count] = process.argv.slice(2).map(Number);
const sockets = [];
let connected = 0;
let failed = 0;
let closedByServer = 0;
let settled = 0;

const report = () =>
  process.stdout.write(JSON.stringify({ connected, failed, closedByServer, open: connected - closedByServer }) + '\n');

function finish() {
  for (const s of sockets) s.destroy();
  process.exit(0);
}

for (let i = 0; i < count; i++) {
  const s = net.connect(port, '127.0.0.1');
  let up = false;
  const settle = () => {
    if (++settled === count) report();
  };
  s.on('connect', () => {
    up = true;
    connected++;
    settle();
  });
  s.on('error', () => {});
  s.on('close', () => {
    if (up) closedByServer++;
    else {
      failed++;
      settle();
    }
  });
  sockets.push(s);
}

process.stdin.on('data', (d) => {
  for (const c of d.toString()) if (c === '\n') report();
});
process.stdin.on('end', finish);
setTimeout(finish, 60000);
