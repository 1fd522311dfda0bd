// Starts the built program in a scratch home, with recording stand-ins for the browser, the
// desktop opener and the message box first on PATH, and talks to it over real sockets.
//
// The program is the Linux build, or Kavelin.exe under Wine when KAVELIN_BIN names a .exe (the
// Windows tests set that). Each scratch home then has a Wine prefix of its own, cloned from the
// one scripts/test-windows.sh made (WINEPREFIX): its Documents folder leads to the scratch
// home's Documents, and its wineserver serves only the programs of that scratch home, so test
// files run side by side as they do on Linux. The programs Kavelin.exe starts are copies of
// standin.exe (KAVELIN_STANDIN): Edge where a person would have installed it for themselves,
// rundll32 and explorer first on the Windows search path. They log to the same file as the Linux
// stand-ins.
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const ROOT = process.env.KAVELIN_ROOT || path.resolve(__dirname, '..', '..');
const BIN = process.env.KAVELIN_BIN || path.join(ROOT, 'build-test', 'Kavelin');
// The build folder, which holds the page assets as the build embeds them.
const BUILD = process.env.KAVELIN_BUILD || path.dirname(BIN);
const WINDOWS = /\.exe$/i.test(BIN);

const STAND_INS = ['microsoft-edge', 'xdg-open', 'zenity'];
// The browser stand-in's name in launched(), and whether the program adds --no-sandbox for root
// (the Linux build only).
const BROWSER = WINDOWS ? 'msedge.exe' : 'microsoft-edge';
const NO_SANDBOX = !WINDOWS && process.getuid() === 0;
// What Kavelin.exe starts, each a copy of standin.exe: Edge in the third of its places (under
// LocalAppData), and the two system programs in a folder first on the Windows search path.
const WINDOWS_STAND_INS = ['rundll32.exe', 'explorer.exe'];
const EDGE_PLACE = ['Microsoft', 'Edge', 'Application', 'msedge.exe'];

// The Wine prefix that scripts/test-windows.sh made, and the user it made it for.
const winePrefix = () => process.env.WINEPREFIX;
function wineUser() {
  return fs.readdirSync(path.join(winePrefix(), 'drive_c', 'users')).find((n) => n !== 'Public');
}

// A Linux path as a Windows program sees it through Wine's drive Z:, the root of the file system.
function driveZ(p) {
  return 'Z:' + path.resolve(p).replaceAll('/', '\\');
}

// A copy of the prefix that costs next to nothing: folders are made anew and files are hard
// links, except the registry, which the new wineserver rewrites. The user's Documents folder
// leads to docs.
function clonePrefix(prefix, docs) {
  try {
    execFileSync('cp', ['-a', '--link', winePrefix(), prefix], { stdio: 'ignore' });
  } catch {
    // Another file system: a whole copy.
    fs.rmSync(prefix, { recursive: true, force: true });
    execFileSync('cp', ['-a', winePrefix(), prefix]);
  }
  for (const name of fs.readdirSync(prefix)) {
    if (!/\.reg$|^\.update-timestamp$/.test(name)) continue;
    fs.rmSync(path.join(prefix, name));
    fs.copyFileSync(path.join(winePrefix(), name), path.join(prefix, name));
  }
  const documents = path.join(prefix, 'drive_c', 'users', wineUser(), 'Documents');
  fs.rmSync(documents, { recursive: true, force: true });
  fs.mkdirSync(docs, { recursive: true });
  fs.symlinkSync(docs, documents);
}

// Starts the prefix's wineserver, to stay until scratch.remove() ends it, and the services of a
// Wine session, so that a program's own start is timed without them. A session takes seconds of
// processor time to come up, so a test file boots two at a time: the programs already running
// keep to their time limits while the next ones boot.
const BOOTS_AT_ONCE = 2;
let booting = 0;
const waitingToBoot = [];
async function bootPrefix(scratch) {
  if (booting >= BOOTS_AT_ONCE) await new Promise((resolve) => waitingToBoot.push(resolve));
  booting++;
  try {
    const run = (command, args, env) =>
      new Promise((resolve) => spawn(command, args, { env, stdio: 'ignore' }).on('exit', resolve));
    await run('wineserver', ['-p'], scratch.env);
    await run('wine', [process.env.KAVELIN_STANDIN, '--exit=0'], { ...scratch.env, KAVELIN_STANDIN_LOG: 'NUL' });
  } finally {
    booting--;
    if (waitingToBoot.length) waitingToBoot.shift()();
  }
}

// A copy, not a link: a test may replace or remove a stand-in of its scratch home.
function placeStandIn(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.copyFileSync(process.env.KAVELIN_STANDIN, file);
}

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
// config, local, docs, output and temp are the program's folders; programPath(p) is how the
// program names the file p in its replies and in what it starts (on Linux p itself).
function makeScratch() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-'));
  const home = path.join(dir, 'home');
  const bin = path.join(dir, 'bin');
  const log = path.join(dir, 'launched.log');
  for (const d of [home, bin, path.join(dir, 'tmp')]) fs.mkdirSync(d, { recursive: true });
  for (const name of STAND_INS) writeStandIn(bin, name, log);
  const scratch = {
    dir,
    home,
    bin,
    log,
    config: path.join(home, '.config', 'Merovak'),
    local: path.join(home, '.local', 'share', 'Merovak'),
    docs: path.join(home, 'Documents'),
    output: path.join(home, 'Documents', 'Kavelin'),
    // The program's temporary folder.
    temp: path.join(dir, 'tmp'),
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
    programPath: (p) => p,
    // The file that the program's name p stands for (on Linux p itself).
    localPath: (p) => p,
    // Every program the stand-ins were asked to start, in order, as {prog, args} and whatever
    // else a stand-in of a test records.
    launched() {
      if (!fs.existsSync(log)) return [];
      return fs
        .readFileSync(log, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => {
          // standin.exe also tells its process id, how its window was shown and its temporary
          // folder; a run that followed a printing plan (it has a start) is the test's own
          // record, kept whole as the Linux browser stand-in's is.
          const line = JSON.parse(l);
          if (!('show' in line) || 'start' in line) return line;
          const { pid, show, temp, tmp, ...entry } = line;
          return entry;
        });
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
  if (WINDOWS) underWine(scratch);
  return scratch;
}

// The scratch home of a program under Wine: its own prefix, the Windows folders, the stand-ins.
function underWine(scratch) {
  const prefix = path.join(scratch.dir, 'prefix');
  const user = wineUser();
  const profile = path.join(prefix, 'drive_c', 'users', user);
  clonePrefix(prefix, scratch.docs);
  const winbin = path.join(scratch.dir, 'winbin');
  for (const name of WINDOWS_STAND_INS) placeStandIn(path.join(winbin, name));
  placeStandIn(path.join(profile, 'AppData', 'Local', ...EDGE_PLACE));
  const docsAs = `C:\\users\\${user}\\Documents`;
  const drive = path.join(prefix, 'drive_c');
  Object.assign(scratch, {
    prefix,
    winbin,
    edge: path.join(profile, 'AppData', 'Local', ...EDGE_PLACE),
    config: path.join(profile, 'AppData', 'Roaming', 'Merovak'),
    local: path.join(profile, 'AppData', 'Local', 'Merovak'),
    // Wine's TEMP and TMP for the user, from the registry of the prefix (TMPDIR stays the Linux
    // side's: the wineserver keeps its socket below it).
    temp: path.join(profile, 'Temp'),
    programPath(p) {
      const within = (base) => {
        const rel = path.relative(base, p);
        return rel === '' || (!rel.startsWith('..') && !path.isAbsolute(rel)) ? rel : null;
      };
      const join = (root, rel) => (rel ? `${root}\\${rel.replaceAll('/', '\\')}` : root);
      let rel;
      if ((rel = within(scratch.docs)) !== null) return join(docsAs, rel);
      if ((rel = within(drive)) !== null) return rel ? `C:\\${rel.replaceAll('/', '\\')}` : 'C:\\';
      return driveZ(p);
    },
    localPath(p) {
      const parts = (rest) => rest.split('\\').filter(Boolean);
      if (p.toLowerCase().startsWith(docsAs.toLowerCase())) return path.join(scratch.docs, ...parts(p.slice(docsAs.length)));
      if (/^c:/i.test(p)) return path.join(drive, ...parts(p.slice(2)));
      if (/^z:/i.test(p)) return path.join('/', ...parts(p.slice(2)));
      return p;
    },
  });
  Object.assign(scratch.env, {
    WINEPREFIX: prefix,
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
    // Put before the system's own folders on the Windows search path.
    WINEPATH: driveZ(winbin),
    KAVELIN_STANDIN_LOG: driveZ(scratch.log),
  });
  if (process.env.DISPLAY) scratch.env.DISPLAY = process.env.DISPLAY;
  const remove = scratch.remove;
  scratch.remove = () => {
    // Ends what the programs of this prefix started, and its wineserver, before the folder goes.
    for (const flag of ['-k', '-w']) {
      try {
        execFileSync('wineserver', [flag], { env: scratch.env, stdio: 'ignore', timeout: 10000 });
      } catch {
        // No server was running.
      }
    }
    remove();
  };
}

// Starts the program. opts.fixedPort: keep the real preferred port 47956 (only in files named
// *.port.test.js, which run one at a time); otherwise it starts on a free port.
// opts.env: extra or replaced variables (a value of null removes one). opts.wrapper: a command
// and its arguments that run the program (such as prlimit); it must exec it in its own place.
// opts.startLimit: how long the address line may take (10 s, under Wine 30 s). Under Wine, PATH
// stays the harness's own (the Windows program searches WINEPATH and the system's folders), and
// SSL_CERT_FILE is given as the Windows program names the file.
async function startKavelin(opts = {}) {
  const scratch = opts.scratch || makeScratch();
  const env = { ...scratch.env };
  if (!opts.fixedPort) env.KAVELIN_TEST_PORT = '0';
  for (const [k, v] of Object.entries(opts.env || {})) {
    if (WINDOWS && k === 'PATH') continue;
    if (v === null) delete env[k];
    else env[k] = WINDOWS && k === 'SSL_CERT_FILE' ? scratch.programPath(v) : v;
  }
  if (WINDOWS && opts.wrapper) throw new Error('a wrapper runs only the Linux program');
  if (WINDOWS) await (scratch.booted ||= bootPrefix(scratch));
  const [command, ...args] = WINDOWS ? ['wine', BIN] : [...(opts.wrapper || []), BIN];
  const spawned = Date.now();
  const proc = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  let stdout = '';
  const url = await new Promise((resolve, reject) => {
    const limit = opts.startLimit || (WINDOWS ? 30000 : 10000);
    const timer = setTimeout(() => reject(new Error(`no address line; stderr: ${stderr}`)), limit);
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
    // When the program was started (under Wine after its session was up).
    spawned,
    exited,
    scratch,
    url,
    programPath: scratch.programPath,
    localPath: scratch.localPath,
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

// What the desktop opener was given, from entries of launched(), in order: the argument of
// xdg-open on Linux, the target of rundll32 url.dll,FileProtocolHandler on Windows.
function openedTargets(entries) {
  return entries.flatMap((l) => {
    if (l.prog === 'xdg-open') return [l.args[0]];
    if (l.prog === 'rundll32.exe' && l.args[0] === 'url.dll,FileProtocolHandler') return [l.args[1]];
    return [];
  });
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
    // Kept on the program's record until it closes, so that a test can end what a killed
    // program left open.
    (k.requests ||= new Set()).add(req);
    req.on('close', () => k.requests.delete(req));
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

// The query of one copy as the page sends it: each folder of p, then the name n when given.
function putQuery(p = [], n) {
  const q = new URLSearchParams();
  for (const s of p) q.append('p', s);
  if (n !== undefined) q.append('n', n);
  return q.toString();
}

// Whether a listening socket could be bound at 127.0.0.1:port right now.
function canListen(port) {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', (e) => (e.code === 'EADDRINUSE' ? resolve(false) : reject(e)));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

// The machine's sockets on a local port, one line each as ss gives them.
function socketLines(port) {
  const out = require('node:child_process').execFileSync('ss', ['-tanpH', `sport = :${port}`], { encoding: 'utf8', maxBuffer: 1 << 26 });
  return out.split('\n').filter(Boolean);
}

// The same for a message: a listener first, then the other connections; the ones waiting out
// their close (a busy machine has thousands) only counted.
function socketsOn(port) {
  let lines;
  try {
    lines = socketLines(port);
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

// The socket inodes among a process's open files.
function socketInodes(pid) {
  const dir = `/proc/${pid}/fd`;
  const inodes = [];
  for (const fd of fs.readdirSync(dir)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(path.join(dir, fd)));
      if (m) inodes.push(m[1]);
    } catch {
      // closed meanwhile
    }
  }
  return inodes;
}

// The inodes of the machine's TCP sockets.
function tcpInodes() {
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    if (!fs.existsSync(table)) continue;
    for (const line of fs.readFileSync(table, 'utf8').split('\n').slice(1)) {
      const inode = line.trim().split(/\s+/)[9];
      if (inode && inode !== '0') inodes.add(inode);
    }
  }
  return inodes;
}

// How many sockets the program holds open. Under Wine the wineserver of the program's prefix
// holds every socket of its programs, and the program a copy of those it has used: the TCP
// sockets among both, each once.
function heldSockets(k) {
  if (!WINDOWS) return socketInodes(k.proc.pid).length;
  const servers = fs.readdirSync('/proc').filter((pid) => {
    try {
      return (
        /^wineserver/.test(fs.readFileSync(`/proc/${pid}/comm`, 'utf8')) &&
        fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`WINEPREFIX=${k.scratch.prefix}`)
      );
    } catch {
      return false;
    }
  });
  const tcp = tcpInodes();
  const held = new Set([k.proc.pid, ...servers].flatMap(socketInodes));
  return [...held].filter((inode) => tcp.has(inode)).length;
}

// Waits until port can be bound on the loopback address, for at most ms. The fixed port lies in
// Linux's range of temporary ports, so any loopback client of the machine may hold it for the
// life of its connection and a minute after (TIME-WAIT), and another checkout's tests may be
// using it; neither is a finding of the test that needs it.
// With `quiet`, also until no socket at all is on the port. The probe listens with address
// reuse, as the Linux program does, and binds beside the sockets an earlier program's accepted
// connections leave waiting out their close; the Windows program under Wine listens without it,
// and the system refuses it the port until they are gone.
async function portFree(port, ms = 90000, { quiet = false } = {}) {
  const end = Date.now() + ms;
  while (!(await canListen(port)) || (quiet && socketLines(port).length > 0)) {
    if (Date.now() > end) {
      throw new Error(`127.0.0.1:${port} was still taken after ${ms / 1000} s; its sockets:\n${socketsOn(port)}`);
    }
    await sleep(200);
  }
}

module.exports = {
  ROOT,
  BIN,
  BUILD,
  WINDOWS,
  BROWSER,
  NO_SANDBOX,
  makeScratch,
  openedTargets,
  startKavelin,
  useKavelin,
  raw,
  request,
  withJson,
  replyHeaders,
  sleep,
  portFree,
  socketsOn,
  heldSockets,
  putQuery,
};
