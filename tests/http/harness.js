// Starts the built program in a scratch home, with recording stand-ins for the browser, the
// desktop opener and the message box first on PATH, and talks to it over real sockets.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const ROOT = process.env.KAVELIN_ROOT || path.resolve(__dirname, '..', '..');
const BIN = process.env.KAVELIN_BIN || path.join(ROOT, 'build-test', 'Kavelin');

const STAND_INS = ['microsoft-edge', 'xdg-open', 'zenity'];

// A program that appends one JSON line {prog, args} to the log, then exits.
function writeStandIn(dir, name, log) {
  const file = path.join(dir, name);
  fs.writeFileSync(
    file,
    `#!/usr/bin/env node\n` +
      `require('fs').appendFileSync(${JSON.stringify(log)}, JSON.stringify({prog: ${JSON.stringify(name)}, args: process.argv.slice(2)}) + '\\n');\n`,
    { mode: 0o755 },
  );
}

// Makes a scratch home with its folders and stand-ins. Several programs may share one.
function makeScratch() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-'));
  const home = path.join(dir, 'home');
  const bin = path.join(dir, 'bin');
  const log = path.join(dir, 'launched.log');
  for (const d of [home, bin, path.join(dir, 'tmp')]) fs.mkdirSync(d, { recursive: true });
  for (const name of STAND_INS) writeStandIn(bin, name, log);
  return {
    dir,
    home,
    bin,
    log,
    config: path.join(home, '.config', 'Merovak'),
    local: path.join(home, '.local', 'share', 'Merovak'),
    docs: path.join(home, 'Documents'),
    output: path.join(home, 'Documents', 'Kavelin'),
    env: {
      HOME: home,
      TMPDIR: path.join(dir, 'tmp'),
      PATH: `${bin}:${process.env.PATH}`,
      LANG: 'C.UTF-8',
      ASAN_OPTIONS: 'detect_leaks=0',
      // The site channel reads its feeds from here: a loopback port where nothing listens, so
      // that no program under test reaches out. Tests of the feeds give their own server.
      KAVELIN_TEST_SITE_ROOT: 'https://127.0.0.1:1/',
    },
    // Every program the stand-ins were asked to start, in order.
    launched() {
      if (!fs.existsSync(log)) return [];
      return fs
        .readFileSync(log, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l));
    },
    remove() {
      // A browser's helper processes, or a stand-in the program started just before it ended,
      // may still be writing here for a moment. A folder that outlives them all is left to the
      // temporary folder: it is no finding of the test that used it.
      try {
        fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch {
        setTimeout(() => fs.rm(dir, { recursive: true, force: true, maxRetries: 10 }, () => {}), 2000).unref();
      }
    },
  };
}

// Starts the program. opts.fixedPort: keep the real preferred port 47956 (only in files named
// *.port.test.js, which run one at a time); otherwise it starts on a free port.
// opts.env: extra or replaced variables (a value of null removes one). opts.wrapper: a command
// and its arguments that run the program (such as prlimit); it must exec it in its own place.
async function startKavelin(opts = {}) {
  const scratch = opts.scratch || makeScratch();
  const env = { ...scratch.env };
  if (!opts.fixedPort) env.KAVELIN_TEST_PORT = '0';
  for (const [k, v] of Object.entries(opts.env || {})) {
    if (v === null) delete env[k];
    else env[k] = v;
  }
  const [command, ...args] = [...(opts.wrapper || []), BIN];
  const proc = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  let stdout = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address line; stderr: ${stderr}`)), 10000);
    proc.stdout.on('data', (d) => {
      stdout += d;
      // The Windows program ends its line with CR LF, as text output does there.
      const m = /^(http:\/\/127\.0\.0\.1:(\d+)\/)\r?\n/.exec(stdout);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    exited.then(({ code }) => {
      clearTimeout(timer);
      if (opts.expectExit) resolve(null);
      else reject(new Error(`exited with ${code} before serving; stderr: ${stderr}`));
    });
  });
  const k = {
    proc,
    exited,
    scratch,
    url,
    stdout: () => stdout,
    stderr: () => stderr,
  };
  if (!url) return k;
  k.port = Number(/:(\d+)\//.exec(url)[1]);
  k.addr = `127.0.0.1:${k.port}`;
  const page = await request(k, { path: '/' });
  k.page = page.body.toString('utf8');
  k.token = /var TOKEN = "([0-9a-f]+)"/.exec(k.page)[1];
  k.stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
    await exited;
  };
  // A JSON API call with the token: GET without a body, POST with a JSON body.
  k.api = async (p, body, headers = {}) => {
    const opt = { path: p, headers: { 'X-Token': k.token, ...headers } };
    if (body !== undefined) {
      opt.method = 'POST';
      opt.body = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
    }
    return withJson(await request(k, opt));
  };
  return k;
}

// A reply with its body also read as JSON (undefined when it is not JSON).
function withJson(r) {
  let json;
  try {
    json = JSON.parse(r.body.toString('utf8'));
  } catch {
    json = undefined;
  }
  return { ...r, json };
}

// One program for the whole test file: started before the first test, removed after the last.
function useKavelin(assign, opts = {}) {
  const { before, after } = require('node:test');
  let k;
  before(async () => {
    k = await startKavelin(opts);
    assign(k);
  });
  after(async () => {
    if (!k) return;
    await k.stop();
    k.scratch.remove();
  });
}

// Sends raw bytes on a new connection and resolves with everything the server sent until it
// closed the connection (or until opts.timeout ms passed, or until opts.until(text) is true).
function raw(k, bytes, opts = {}) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const sock = net.connect(k.port, '127.0.0.1');
    const done = () => {
      clearTimeout(timer);
      sock.destroy();
      resolve(Buffer.concat(chunks));
    };
    const timer = setTimeout(done, opts.timeout || 5000);
    sock.on('data', (d) => {
      chunks.push(d);
      if (opts.until && opts.until(Buffer.concat(chunks).toString('latin1'))) done();
    });
    sock.on('end', done);
    sock.on('close', done);
    sock.on('error', (e) => (chunks.length ? done() : reject(e)));
    sock.write(bytes);
  });
}

// One HTTP/1.1 request on its own connection. Host defaults to the program's address.
// Resolves {status, headers (lower-case names, first value), rawHeaders, body (Buffer)}.
function request(k, { method = 'GET', path: p = '/', headers = {}, body } = {}) {
  const http = require('node:http');
  return new Promise((resolve, reject) => {
    const hdrs = { Host: k.addr, ...headers };
    const req = http.request(
      { host: '127.0.0.1', port: k.port, method, path: p, headers: hdrs, agent: false, setHost: false },
      (res) => {
        const chunks = [];
        res.on('data', (d) => chunks.push(d));
        res.on('end', () =>
          resolve({ status: res.statusCode, headers: res.headers, rawHeaders: res.rawHeaders, body: Buffer.concat(chunks) }),
        );
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.end(body);
    else req.end();
  });
}

// The header names and values of a reply, in order, without the transport's own framing.
function replyHeaders(r) {
  const out = [];
  for (let i = 0; i < r.rawHeaders.length; i += 2) {
    const name = r.rawHeaders[i];
    if (/^(content-length|connection|keep-alive|transfer-encoding)$/i.test(name)) continue;
    out.push(`${name}: ${r.rawHeaders[i + 1]}`);
  }
  return out;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Whether a listening socket could be bound at 127.0.0.1:port right now.
function canListen(port) {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', (e) => (e.code === 'EADDRINUSE' ? resolve(false) : reject(e)));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

// The sockets of the machine on a local port, as ss lists them: a listener first, then the other
// connections; the ones waiting out their close (a busy machine has thousands) only counted.
function socketsOn(port) {
  let lines;
  try {
    const out = require('node:child_process').execFileSync('ss', ['-tanpH', `sport = :${port}`], { encoding: 'utf8', maxBuffer: 1 << 26 });
    lines = out.split('\n').filter(Boolean);
  } catch (e) {
    return `(ss could not say: ${e.message})`;
  }
  const waiting = lines.filter((l) => l.startsWith('TIME-WAIT'));
  const holding = lines.filter((l) => !l.startsWith('TIME-WAIT'));
  holding.sort((a, b) => b.startsWith('LISTEN') - a.startsWith('LISTEN'));
  const shown = holding.slice(0, 10);
  if (holding.length > shown.length) shown.push(`... and ${holding.length - shown.length} more`);
  return [...shown, `${waiting.length} in TIME-WAIT`].join('\n');
}

// Waits until port can be bound on the loopback address, for at most ms. The fixed port lies in
// Linux's range of temporary ports, so any loopback client of the machine may hold it for the
// life of its connection and a minute after (TIME-WAIT), and another checkout's tests may be
// using it; neither is a finding of the test that needs it.
async function portFree(port, ms = 90000) {
  const end = Date.now() + ms;
  while (!(await canListen(port))) {
    if (Date.now() > end) {
      throw new Error(`127.0.0.1:${port} was still taken after ${ms / 1000} s; its sockets:\n${socketsOn(port)}`);
    }
    await sleep(200);
  }
}

module.exports = { ROOT, BIN, makeScratch, startKavelin, useKavelin, raw, request, withJson, replyHeaders, sleep, portFree };
