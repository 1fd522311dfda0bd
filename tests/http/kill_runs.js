// The program killed with SIGKILL at random moments while it writes a file for the person: each
// run starts the program in the same scratch home, asks for one export, waits until the write
// has begun (an entry appears in the output folder) and kills the program somewhere in the
// time a write takes; then the test looks at what the kill left under the export's names.
// The folder is polled every millisecond, which is enough to land inside a write of tens of
// megabytes.
'use strict';

const fs = require('node:fs');
const { startKavelin, WINDOWS } = require('./harness');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A small seeded generator (mulberry32), so that a failing run can be run again.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The entries of a folder as name and inode: a part file made anew under the name of one a
// crash left is a new entry.
function entries(folder) {
  if (!fs.existsSync(folder)) return new Set();
  return new Set(fs.readdirSync(folder).map((n) => {
    try {
      return `${n}:${fs.lstatSync(`${folder}/${n}`).ino}`;
    } catch {
      return n;
    }
  }));
}

// Resolves when the folder holds an entry it did not hold before, or after `ms`; true when it
// does.
async function newEntryIn(folder, before, ms) {
  const until = Date.now() + ms;
  for (;;) {
    for (const e of entries(folder)) if (!before.has(e)) return true;
    if (Date.now() > until) return false;
    await sleep(1);
  }
}

// The reply to a request of a killed program: under Wine, a program killed while it starts
// another (Explorer, the printer) can leave its connection open in the wineserver for good,
// with the program gone; the request is then ended here after a while.
async function settled(reply, k) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, 5000, 'late')));
  const r = await Promise.race([reply, late]);
  clearTimeout(timer);
  if (r !== 'late') return r;
  console.log('# a killed program\'s connection stayed open; ended after 5 s');
  for (const req of k.requests || []) req.destroy();
  return reply;
}

// Under Wine, a start right after a kill has once exited with status 1 before serving, printing
// nothing, and started at the next try; the cause is not known. There such a start is tried
// once more, and said in the test's output; a second failure fails the test, as any failure to
// start does on Linux.
async function startAfterKill(opts) {
  try {
    return await startKavelin(opts);
  } catch (e) {
    if (!WINDOWS || !/^exited with/.test(e.message)) throw e;
    console.log(`# under Wine a start after a kill failed and was tried again: ${e.message}`);
    return startKavelin(opts);
  }
}

// Runs the export `runs` times in the scratch home. A first run, not killed, measures how long
// the write takes: from the first entry in the output folder to the reply. Each later run is
// killed that long times a random factor from 0 to 1.2 after its first entry appears (or, when
// `whole` is set, at a random moment of the whole export, from the request to the reply).
// After each kill, check() looks at what was left and clean() may tidy up for the next run; the
// first run's file is removed by clean() too. Resolves with the times measured.
async function killRuns({ scratch, env, exportOnce, check, clean, runs = 30, whole = false, seed = 26 }) {
  const next = random(seed);
  const start = () => startAfterKill({ scratch, env });
  const output = scratch.output;
  let k = await start();
  const asked = Date.now();
  let began = null;
  const first = exportOnce(k);
  newEntryIn(output, entries(output), 600000).then(() => (began = began || Date.now()));
  const r = await first;
  const answered = Date.now();
  await k.stop();
  if (r.status !== 200) throw new Error(`the export failed: ${r.body}`);
  const writing = answered - (began || answered);
  const exporting = answered - asked;
  clean();
  for (let i = 0; i < runs; i++) {
    k = await start();
    const before = entries(output);
    const reply = exportOnce(k).catch(() => null);
    const t0 = Date.now();
    if (whole) {
      await sleep(exporting * 1.2 * next());
    } else if (await newEntryIn(output, before, exporting * 3)) {
      await sleep(writing * 1.2 * next());
    }
    k.proc.kill('SIGKILL');
    await k.exited;
    await settled(reply, k);
    check(i, Date.now() - t0);
    clean();
  }
  return { writing, exporting };
}

module.exports = { killRuns, startAfterKill };
