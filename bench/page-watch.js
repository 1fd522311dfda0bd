// What the page benches share: the organizer page with its figures of how much runs at once
// replaced (so that one run of a bench can time the page one file at a time beside the page as
// built), and a watch on the page's main thread.
'use strict';
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
// A release build with the test hooks: it starts on the free port the harness asks for, beside
// any other instance of the program on this machine (a release build without them would hand the
// bench over to an instance already on the fixed port).
const BUILD = path.join(ROOT, 'build-bench-hooks');

// Reads every file below dir, so that the next reader finds them in memory. Run it right before
// each timed reader: this machine may page out file pages that no one read for a minute.
function warm(dir) {
  execFileSync('sh', ['-c', 'find "$1" -type f -exec cat {} + >/dev/null', 'sh', dir]);
}

// Builds the program for the page benches; gives the path of the program.
function release() {
  const run = (args) => execFileSync('cmake', args, { stdio: ['ignore', 'ignore', 'ignore'] });
  // The test build makes warnings errors; at -O3 g++ 12 warns wrongly of overlapping copies
  // inside the standard library (-Wrestrict), which must not stop a bench.
  run(['-S', ROOT, '-B', BUILD, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release', '-DKAVELIN_TESTS=ON', '-DCMAKE_CXX_FLAGS=-Wno-error=restrict']);
  run(['--build', BUILD, '--target', 'Kavelin']);
  return path.join(BUILD, 'Kavelin');
}

// The page's figures a bench may replace, by the names the bench uses.
const KNOBS = {
  uploads: 'UPLOADS_AT_ONCE',
  batches: 'BATCHES_AT_ONCE',
  batch: 'BATCH_MAX',
  batchReads: 'BATCH_READS',
  batchBytes: 'BATCH_BYTES',
  batchFiles: 'BATCH_FILES',
  reads: 'READS_AT_ONCE',
  readers: 'READERS',
  slice: 'CHOOSE_SLICE_MS',
  datingDigest: 'DATING_DIGEST_MAX',
};

// The page one file at a time: one upload of one file, one read on its own thread, choosing in a
// single task, and every possible twin read a second time for its fingerprint.
const ONE_AT_A_TIME = { uploads: 1, batch: 0, reads: 1, readers: 0, slice: 1e9, datingDigest: 0 };

// Serves the page with the given figures in place of its own; call the function it gives once
// the page has loaded. That function ends the interception (with it, every upload would pass
// through this process on its way) and throws when the page did not hold one of the figures (the
// bench would time the page as built and call it another).
async function withKnobs(page, knobs) {
  const missing = [];
  const served = async () => {
    await page.unrouteAll({ behavior: 'wait' });
    if (missing.length) throw new Error(`the page holds no ${missing.join(', ')}`);
  };
  if (!Object.keys(knobs).length) return served;
  await page.route(
    (url) => url.pathname === '/',
    async (route) => {
      const response = await route.fetch();
      let body = await response.text();
      for (const [knob, value] of Object.entries(knobs)) {
        const figure = new RegExp(`var ${KNOBS[knob]} = [0-9.e]+;`);
        if (!figure.test(body)) missing.push(KNOBS[knob]);
        body = body.replace(figure, `var ${KNOBS[knob]} = ${value};`);
      }
      await route.fulfill({ response, body });
    },
  );
  return served;
}

// Records, from the page's start: every task over 50 ms, every script run over 5 ms with where it
// came from (long animation frames), the moment of each click and change, and the moments at
// which the source list first holds a row (chosen), the fingerprints start, and the results and
// the done screen first show.
function watchMainThread() {
  const b = (window.bench = { tasks: [], scripts: [], clicks: {}, changeAt: 0, shown: {} });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) b.tasks.push({ at: e.startTime, ms: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  new PerformanceObserver((list) => {
    for (const f of list.getEntries()) {
      for (const s of f.scripts) {
        b.scripts.push({ at: s.startTime, ms: s.duration, url: s.sourceURL, by: s.invoker, fn: s.sourceFunctionName, pos: s.sourceCharPosition });
      }
    }
  }).observe({ type: 'long-animation-frame', buffered: true });
  document.addEventListener('click', (e) => (b.clicks[e.target.id] = performance.now()), true);
  document.addEventListener('change', () => (b.changeAt = performance.now()), true);
  document.addEventListener('DOMContentLoaded', () => {
    const when = (name, id, ready) => {
      const el = document.getElementById(id);
      new MutationObserver(() => {
        if (!b.shown[name] && ready(el)) b.shown[name] = performance.now();
      }).observe(el, { attributes: true, childList: true, characterData: true, subtree: true });
    };
    when('chosen', 'srcs', (el) => el.children.length > 0);
    when('hashing', 'pTxt', (el) => el.textContent.startsWith('מחפשים כפולות'));
    when('results', 's3', (el) => !el.hidden);
    when('done', 's4', (el) => !el.hidden);
  });
}

// The longest task between from and to, and the longest time that the page's own scripts took
// inside one task. A script is the page's when its source is the page at pageUrl, or when it has
// no source: a timer or a promise of the page's whose callback is the browser's own (the
// continuation after the page yields). Scripts of this bench are too short to be listed.
function longest(b, pageUrl, from, to) {
  let all = 0;
  let own = 0;
  for (const t of b.tasks) {
    if (t.at + t.ms < from || t.at > to) continue;
    all = Math.max(all, t.ms);
    let mine = 0;
    for (const s of b.scripts) {
      if (s.url !== pageUrl && s.url !== '') continue;
      mine += Math.max(0, Math.min(s.at + s.ms, t.at + t.ms) - Math.max(s.at, t.at));
    }
    own = Math.max(own, mine);
  }
  return { all, own };
}

// The tasks between from and to that took over ms, longest first, each with the page's scripts
// inside it (where they were called from, the function and how long each took): what a bench
// prints of a task over its bar.
function slowTasks(b, pageUrl, from, to, ms) {
  return b.tasks
    .filter((t) => t.ms > ms && t.at + t.ms >= from && t.at <= to)
    .sort((x, y) => y.ms - x.ms)
    .map((t) => ({
      ms: Math.round(t.ms),
      scripts: b.scripts
        .filter((s) => (s.url === pageUrl || s.url === '') && s.at < t.at + t.ms && s.at + s.ms > t.at)
        .map((s) => `${s.by} ${s.fn || '?'}@${s.pos} ${Math.round(s.ms)} ms`),
    }));
}

module.exports = { release, warm, ONE_AT_A_TIME, withKnobs, watchMainThread, longest, slowTasks };
