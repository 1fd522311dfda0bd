// The program's HTTP client over TLS on Windows (WinHTTP under Wine), as the feeds use it: a
// server whose authority the system does not trust is refused, one it trusts is read, and a
// certificate for another name is refused even from a trusted authority; a bundle that
// SSL_CERT_FILE names is trusted in place of the system's store. The client runs in fetch.exe
// (KAVELIN_FETCH); the servers and certificates are made here with node and openssl. Wine
// refuses an IP address as the name even with an IP entry in the certificate, so the servers
// are reached as localhost.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { execFile, execFileSync } = require('node:child_process');

const FETCH = process.env.KAVELIN_FETCH;
let dir;
let servers = [];

function openssl(...args) {
  execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
}

// A test authority, and a server certificate it signed for the name.
function makeAuthority(name = 'ca') {
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', `${name}.key`, '-out', `${name}.pem`, '-days', '2',
    '-subj', `/CN=Kavelin test authority ${name}`, '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
}

function makeServerCertificate(name) {
  fs.writeFileSync(path.join(dir, `${name}.ext`), `subjectAltName=DNS:${name}\nextendedKeyUsage=serverAuth\n`);
  openssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', `/CN=${name}`);
  openssl('x509', '-req', '-in', `${name}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', `${name}.pem`, '-days', '2', '-extfile', `${name}.ext`);
  return { key: fs.readFileSync(path.join(dir, `${name}.key`)), cert: fs.readFileSync(path.join(dir, `${name}.pem`)) };
}

// An https server on a free loopback port that answers every request with the feed.
async function serve(credentials) {
  const server = https.createServer(credentials, (req, res) => {
    server.requests.push(req.url);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"version":"1.2.0"}');
  });
  server.requests = [];
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  servers.push(server);
  return server;
}

// The client's view of one exchange, with SSL_CERT_FILE naming the bundle, if one is given, as a
// Windows path.
function fetch(url, bundle) {
  const env = { ...process.env };
  delete env.SSL_CERT_FILE;
  if (bundle) env.SSL_CERT_FILE = 'Z:' + bundle.replaceAll('/', '\\');
  return new Promise((resolve, reject) => {
    execFile('wine', [FETCH, url, '5000'], { encoding: 'utf8', env }, (err, stdout) => {
      if (err) reject(err);
      else resolve(JSON.parse(stdout));
    });
  });
}

function trust(pem) {
  return new Promise((resolve, reject) => {
    execFile('wine', [FETCH, '--trust', pem], (err) => (err ? reject(err) : resolve()));
  });
}

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-tls-'));
  makeAuthority();
  makeAuthority('other');
});

after(() => {
  for (const s of servers) s.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('certificates are checked against the system store, names included, or the bundle in its place', async () => {
  const server = await serve(makeServerCertificate('localhost'));
  const url = `https://localhost:${server.address().port}/apps/dravin/version.json`;
  const read = { answered: true, status: 200, body: '{"version":"1.2.0"}' };
  const refused = { answered: false, status: 0, body: '' };
  assert.deepEqual(await fetch(url), refused, 'an unknown authority is refused');
  assert.deepEqual(server.requests, [], 'nothing was asked over the refused connection');

  // The bundle is trusted where the system's store is not, and only the bundle.
  assert.deepEqual(await fetch(url, path.join(dir, 'ca.pem')), read, 'the authority of the bundle');
  assert.deepEqual(await fetch(url, path.join(dir, 'other.pem')), refused, 'a bundle of another authority');

  await trust(path.join(dir, 'ca.pem'));
  server.requests = [];
  assert.deepEqual(await fetch(url), read);
  assert.deepEqual(server.requests, ['/apps/dravin/version.json']);
  assert.deepEqual(await fetch(url, path.join(dir, 'other.pem')), refused, 'the bundle in place of the store, not beside it');

  const misnamed = await serve(makeServerCertificate('other.invalid'));
  assert.deepEqual(
    await fetch(`https://localhost:${misnamed.address().port}/`),
    { answered: false, status: 0, body: '' },
    'a certificate for another name is refused',
  );
  assert.deepEqual(misnamed.requests, []);
});
