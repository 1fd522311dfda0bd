// A stand-in for the maker's site on 127.0.0.1: an HTTPS server whose certificate comes from a
// throwaway authority made here with openssl, serving the version and announcement files under
// one prefix per case and counting every request. Also the broken servers a check must survive.
// The Windows program reaches it as localhost: Wine's check of the name refuses an IP address,
// even one the certificate names.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const { WINDOWS } = require('./harness');

const SLUG = 'dravin';
const HOST = WINDOWS ? 'localhost' : '127.0.0.1';

function openssl(dir, args) {
  execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
}

function newKey(dir, name) {
  openssl(dir, ['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', `${name}.key`]);
}

// A server certificate for the names in san (e.g. "IP:127.0.0.1"), signed by the authority, or
// by itself when no authority is given.
function serverCert(dir, name, san, authority) {
  newKey(dir, name);
  fs.writeFileSync(
    path.join(dir, `${name}.ext`),
    `basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=${san}\n`,
  );
  openssl(dir, ['req', '-new', '-key', `${name}.key`, '-subj', `/CN=${name}`, '-out', `${name}.csr`]);
  const signer = authority ? ['-CA', `${authority}.crt`, '-CAkey', `${authority}.key`] : ['-signkey', `${name}.key`];
  openssl(dir, ['x509', '-req', '-in', `${name}.csr`, ...signer, '-set_serial', String(Date.now()),
    '-days', '2', '-extfile', `${name}.ext`, '-out', `${name}.crt`]);
  return { key: fs.readFileSync(path.join(dir, `${name}.key`)), cert: fs.readFileSync(path.join(dir, `${name}.crt`)) };
}

// The authority (its certificate file is what SSL_CERT_FILE names) and three server
// certificates: one it signed for 127.0.0.1 and localhost, one it signed for another name, one
// self-signed.
function makeAuthority() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-ca-'));
  newKey(dir, 'ca');
  openssl(dir, ['req', '-x509', '-key', 'ca.key', '-subj', '/CN=Kavelin test authority', '-days', '2',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    '-out', 'ca.crt']);
  return {
    dir,
    caFile: path.join(dir, 'ca.crt'),
    good: serverCert(dir, 'site', 'IP:127.0.0.1,DNS:localhost', 'ca'),
    otherName: serverCert(dir, 'other', 'DNS:feeds.example', 'ca'),
    selfSigned: serverCert(dir, 'self', 'IP:127.0.0.1,DNS:localhost'),
    remove() {
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// A feed file's reply: an object or a text is sent as the JSON body with status 200; a function
// gets (req, res) and answers itself.
function answer(reply, req, res) {
  if (typeof reply === 'function') return reply(req, res);
  const body = typeof reply === 'string' || Buffer.isBuffer(reply) ? reply : JSON.stringify(reply);
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(body);
}

// Starts the site. site.add(name, {version, ads}) gives the site root of a new case, whose two
// files answer as given (a file left out answers 404). site.hits(root, file) counts the requests
// for one file of one case; site.requests lists them all, {path, method, headers}.
async function startFeedSite(tls) {
  const cases = new Map();
  const requests = [];
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    requests.push({ path: req.url, method: req.method, headers: req.headers });
    const m = /^\/([^/]+)\/apps\/([^/]+)\/(version|ads)\.json(\?.*)?$/.exec(req.url);
    const c = m && m[2] === SLUG ? cases.get(m[1]) : undefined;
    const reply = c && c[m[3]];
    if (reply === undefined) {
      res.writeHead(404);
      res.end('not here');
      return;
    }
    answer(reply, req, res);
  });
  const port = await listen(server);
  const site = {
    port,
    requests,
    add(name, files) {
      cases.set(name, files);
      return `https://${HOST}:${port}/${name}/`;
    },
    hits(root, file) {
      const p = `${new URL(root).pathname}apps/${SLUG}/${file}.json`;
      return requests.filter((r) => r.path === p).length;
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
  return site;
}

// A TCP server that does something other than speak TLS with each connection: 'close' ends it
// at once, 'silent' accepts and never says anything.
async function startBrokenServer(kind) {
  const sockets = new Set();
  const server = net.createServer((sock) => {
    sockets.add(sock);
    sock.on('close', () => sockets.delete(sock));
    sock.on('error', () => {});
    if (kind === 'close') sock.destroy();
  });
  const port = await listen(server);
  return {
    root: `https://${HOST}:${port}/`,
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// A port on 127.0.0.1 where nothing listens: bound for a moment to learn a free one, then let go.
async function closedPort() {
  const server = net.createServer();
  const port = await listen(server);
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The environment that points a program under test at a case of the site.
function siteEnv(root, authority) {
  return { KAVELIN_TEST_SITE_ROOT: root, SSL_CERT_FILE: authority.caFile };
}

module.exports = { makeAuthority, startFeedSite, startBrokenServer, closedPort, siteEnv };
