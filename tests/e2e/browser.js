// The page in a real browser: Debian's Chromium driven by playwright-core, against the running
// program started by the HTTP harness (its recording stand-ins keep the program's own window from
// opening a real browser).
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { ROOT, startKavelin } = require('../http/harness.js');

const ARTIFACTS = process.env.KAVELIN_ARTIFACTS || path.join(ROOT, 'build-test', 'artifacts');

const FLAGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function chromiumPath() {
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// args: more switches for the browser (a bench marks its browser's processes with one).
async function launch(args = []) {
  return chromium.launch({ executablePath: chromiumPath(), args: [...FLAGS, ...args] });
}

// Starts the program and opens its page. opts.accepted: accept the terms first, so the page opens
// without them; opts.clock: the page runs on Playwright's fake clock; opts.stateFails: the state
// call answers 500; opts.timezoneId: the browser's time zone; opts.kavelin: options of
// startKavelin. Gives {k, browser, page, errors, close}; errors collects console errors and
// uncaught exceptions on the page.
async function openPage(opts = {}) {
  const k = await startKavelin(opts.kavelin || {});
  if (opts.accepted) {
    const r = await k.api('/api/accept', {});
    if (r.status !== 200) throw new Error(`accept answered ${r.status}`);
  }
  const browser = opts.browser || (await launch());
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 1400, height: 900 },
    locale: 'he-IL',
    reducedMotion: 'reduce',
    ...(opts.timezoneId ? { timezoneId: opts.timezoneId } : {}),
  });
  const page = await context.newPage();
  const errors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  if (opts.clock) await page.clock.install();
  if (opts.stateFails) await page.route('**/api/state', (r) => r.fulfill({ status: 500, body: 'down' }));
  // figures: {NAME: n} serves the page with `var NAME = n;` in place of its own figure.
  if (opts.figures) {
    await page.route(k.url, async (route) => {
      const response = await route.fetch();
      let body = await response.text();
      for (const [name, value] of Object.entries(opts.figures)) {
        const figure = new RegExp(`var ${name} = \\d+;`);
        if (!figure.test(body)) throw new Error(`the page holds no ${name}`);
        body = body.replace(figure, `var ${name} = ${value};`);
      }
      await route.fulfill({ response, body });
    });
  }
  await page.goto(k.url);
  await page.waitForFunction(() => window.Organizer !== undefined);
  // keep: leave the scratch home for another start of the program.
  const close = async ({ keep = false } = {}) => {
    await context.close().catch(() => {});
    if (!opts.browser) await browser.close();
    await k.stop();
    if (!keep) k.scratch.remove();
  };
  return { k, browser, context, page, errors, close };
}

// Waits until the start call has answered (the terms are open, or the page is idle on s1).
async function started(page) {
  await page.waitForFunction(() => document.readyState === 'complete');
  await page.waitForTimeout(100);
}

// Saves a screenshot of the page under the artifacts folder and gives its path; opts.fullPage
// takes the whole page rather than the window.
async function shot(page, name, opts = {}) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, `${name}.png`);
  await page.screenshot({ path: file, fullPage: !!opts.fullPage });
  return file;
}

// Runs axe-core on the page; gives the serious and critical violations, each as "id: targets".
async function axeSerious(page) {
  await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
  const found = await page.evaluate(async () => {
    // eslint-disable-next-line no-undef
    const r = await axe.run(document, { resultTypes: ['violations'] });
    return r.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  return found;
}

// Builds the media library of tests/fixtures/make-library.sh once per test file; gives the folder
// a person would choose.
let library;
function makeLibrary() {
  if (library) return library;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-lib-'));
  const out = execFileSync('bash', [path.join(ROOT, 'tests', 'fixtures', 'make-library.sh'), dir], { encoding: 'utf8' });
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  library = out.trim().split('\n').pop();
  return library;
}

// Every file below dir, as paths relative to dir's parent (so they start with dir's own name).
function listFiles(dir) {
  const base = path.dirname(dir);
  const out = [];
  (function walk(d) {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out.push(path.relative(base, p));
    }
  })(dir);
  return out.sort();
}

// The page state, with each file handle left out.
async function state(page) {
  return page.evaluate(() => {
    const s = window.Organizer.state();
    const plain = (list) => list.map(({ file, ...rest }) => rest);
    return { ...s, FILES: plain(s.FILES), ITEMS: plain(s.ITEMS) };
  });
}

// One of the page's figures of how much it does at once (UPLOADS_AT_ONCE, READS_AT_ONCE), as its
// script holds it.
async function atOnce(page, name) {
  const script = await page.evaluate(() => [...document.scripts].map((x) => x.textContent).join('\n'));
  const m = script.match(new RegExp(`var ${name} = (\\d+);`));
  if (!m) throw new Error(`the page holds no ${name}`);
  return Number(m[1]);
}

// Records what the scan reads of each file, whether it reads on its own thread or hands the reads
// to its readers: window.cuts gets [name, start, end] for every piece cut out of a file, and
// window.whole the path (below the chosen folder's parent) of each file read whole.
async function recordReads(page) {
  await page.evaluate(() => {
    window.cuts = [];
    window.whole = [];
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (m, t) {
      if (m && m.file instanceof File) {
        for (const [start, end] of m.ranges) {
          if (start === 0 && end >= m.file.size) window.whole.push(m.file.webkitRelativePath);
          else window.cuts.push([m.file.name, start, end]);
        }
      }
      return post.call(this, m, t);
    };
    const slice = Blob.prototype.slice;
    Blob.prototype.slice = function (start, end) {
      if (this instanceof File) window.cuts.push([this.name, start, end]);
      return slice.apply(this, arguments);
    };
    const whole = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () {
      if (this instanceof File) window.whole.push(this.webkitRelativePath);
      return whole.apply(this, arguments);
    };
  });
  return () => page.evaluate(() => ({ cuts: window.cuts, whole: window.whole }));
}

// The Chromium under test opens no folder picker (it refuses at once, as when the person closes
// it): this hands the page's picker a real handle of dir instead, taken from a real drop of dir
// through the browser's input layer that the page never sees.
async function pickerGives(page, dir) {
  await page.evaluate(() => {
    window.pickedHandle = null;
    window.addEventListener(
      'drop',
      (e) => {
        e.preventDefault();
        e.stopImmediatePropagation();
        window.pickedHandle = e.dataTransfer.items[0].getAsFileSystemHandle();
      },
      { capture: true, once: true },
    );
  });
  const cdp = await page.context().newCDPSession(page);
  const box = await page.locator('#drop').boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const data = { items: [], files: [dir], dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, ...at, data });
  await cdp.detach();
  await page.waitForFunction(() => window.pickedHandle);
  await page.evaluate(() => {
    window.showDirectoryPicker = () => window.pickedHandle;
  });
}

// Makes the page's uploads wait for the test: from here on, each upload to /api/put is sent only
// once the promise of window.putGate(url, file), a function the test puts in the page, has
// resolved, and window.putDone(url, file), when there is one, hears of each upload once it has
// its answer. The test may replace either function at any time; a later call changes nothing.
async function holdUploads(page) {
  await page.evaluate(() => {
    if (window.putHeld) return;
    window.putHeld = true;
    const open = XMLHttpRequest.prototype.open;
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.open = function (method, url) {
      this.putUrl = String(url);
      return open.apply(this, arguments);
    };
    XMLHttpRequest.prototype.send = function (body) {
      const url = this.putUrl;
      if (!url.startsWith('/api/put')) return send.call(this, body);
      // The change to the last state comes before the page's own listeners hear of the answer.
      this.addEventListener('readystatechange', () => {
        if (this.readyState === XMLHttpRequest.DONE && window.putDone) window.putDone(url, body);
      });
      Promise.resolve(window.putGate && window.putGate(url, body)).then(() => send.call(this, body));
    };
  });
}

// The message strip's text once it shows, and whether it is bad news.
async function toastText(page) {
  await page.locator('#toast').waitFor({ state: 'visible' });
  return page.evaluate(() => ({
    text: document.getElementById('toastText').textContent,
    bad: document.getElementById('toast').classList.contains('bad'),
  }));
}

// The rows of the source list as the person reads them.
async function sourceRows(page) {
  return page.$$eval('#srcs li', (lis) => lis.map((li) => li.innerText.replace(/\s+/g, ' ').trim()));
}

// One browser and one fixture library for the whole test file.
function useBrowser(assign) {
  const test = require('node:test');
  let browser;
  test.before(async () => {
    browser = await launch();
    assign({ browser, lib: makeLibrary() });
  });
  test.after(async () => {
    if (browser) await browser.close();
  });
}

module.exports = { ARTIFACTS, launch, useBrowser, openPage, started, shot, axeSerious, makeLibrary, listFiles, state, atOnce, recordReads, pickerGives, holdUploads, toastText, sourceRows };
