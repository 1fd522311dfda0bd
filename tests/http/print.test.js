// Print jobs as a page and the desktop see them: /api/print files the job and a window opens on
// its print page; "/kit" serves that page while the job lives, and the message once it is gone.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useKavelin, startKavelin, makeScratch, request, replyHeaders, sleep } = require('./harness');

const GONE = 'החלון הזה כבר לא פעיל. אפשר לפתוח אותו שוב מהתוכנה.';

let k;
useKavelin((v) => (k = v));

// At most one print window opens a second; each test's request waits its turn. The program
// takes its turn after it has read the body, so the time to count from is that of the reply,
// which comes after the turn whatever the body's size.
let lastWindow = 0;
async function windowTurn() {
  const wait = lastWindow + 1050 - Date.now();
  if (wait > 0) await sleep(wait);
}

// Files a print job; gives the address its window was opened on.
async function printJob(body) {
  await windowTurn();
  const before = k.scratch.launched().length;
  const r = await k.api('/api/print', body);
  lastWindow = Date.now();
  assert.equal(r.status, 200, r.body.toString());
  assert.equal(r.body.toString(), '{"ok":true}\n');
  const until = Date.now() + 3000;
  let win;
  // The program's first window may be recorded meanwhile: only a print window's counts.
  const find = () => k.scratch.launched().slice(before).find((l) => /^--app=.*\/kit\?/.test(l.args[0]));
  while (!(win = find()) && Date.now() < until) await sleep(20);
  assert.ok(win, 'a window was opened');
  return { win, url: win.args[0].slice('--app='.length) };
}

const kitPath = (url) => new URL(url).pathname + new URL(url).search;

test('/api/print answers ok and a window opens in app mode, 1000 by 800, on the job page with auto=1', async () => {
  const { win, url } = await printJob({ data: { a: 1 }, parts: ['p'] });
  assert.equal(win.prog, 'microsoft-edge');
  assert.match(url, new RegExp(`^http://${k.addr.replace(/\./g, '\\.')}/kit\\?auto=1&job=[0-9a-f]{20}$`));
  const expected = [
    `--app=${url}`,
    `--user-data-dir=${path.join(k.scratch.local, 'window')}`,
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-features=Translate',
    '--autoplay-policy=no-user-gesture-required',
    '--window-size=1000,800',
  ];
  if (process.getuid() === 0) expected.push('--no-sandbox');
  assert.deepEqual(win.args, expected);
  assert.equal((await request(k, { path: kitPath(url) })).status, 200);
});

test('"/kit" serves the job page with its data and parts script-safe, as often as it is asked', async () => {
  const data = '{"s" : "</script><script>alert(1)</script>", "n": 1.50, "t": "__TOKEN__"}';
  const body = `{"data": ${data}, "parts": ["</script>", "b"]}`;
  const { url } = await printJob(body);
  const first = await request(k, { path: kitPath(url) });
  assert.equal(first.status, 200);
  assert.deepEqual(replyHeaders(first), [
    'Content-Type: text/html; charset=utf-8',
    'Cache-Control: no-store',
    'X-Frame-Options: DENY',
  ]);
  const page = first.body.toString();
  // Byte for byte as sent, but for the "<" that could end the script element.
  assert.ok(page.includes(data.replaceAll('<', '\\u003c')), 'the data as sent');
  assert.ok(page.includes('["\\u003c/script\\u003e","b"]'), 'the parts, with the escapes of written JSON');
  assert.equal(page.split('</script>').length - 1, 2, 'only the page’s own two scripts end');
  assert.ok(!page.includes(k.token), 'the print page carries no token');
  assert.ok(!/__[A-Z]+__/.test(page.replace('__TOKEN__', '')), 'no placeholder is left');

  for (const method of ['GET', 'POST']) {
    const again = await request(k, { method, path: kitPath(url) });
    assert.equal(again.status, 200, method);
    assert.equal(again.body.toString(), page, `${method} serves the same page again`);
  }
});

test('"/kit" without a filed job answers 404 with the message', async (t) => {
  const cases = ['/kit', '/kit?job=', '/kit?job=0123456789abcdef0123', '/kit?job=../../x', '/kit?auto=1'];
  for (const p of cases) {
    await t.test(p, async () => {
      const r = await request(k, { path: p });
      assert.equal(r.status, 404);
      assert.equal(r.body.toString(), GONE + '\n');
      assert.equal(r.headers['content-type'], 'text/plain; charset=utf-8');
    });
  }
});

test('a job older than two hours is served until the next filing purges it', async () => {
  const { url: old } = await printJob({ data: 'old' });
  const moved = await k.api('/test/clock', { ms: 2 * 3600 * 1000 + 1000 });
  assert.equal(moved.status, 200);
  assert.equal((await request(k, { path: kitPath(old) })).status, 200, 'no job filed since');

  const { url: fresh } = await printJob({});
  const r = await request(k, { path: kitPath(old) });
  assert.equal(r.status, 404);
  assert.equal(r.body.toString(), GONE + '\n');
  assert.equal((await request(k, { path: kitPath(fresh) })).status, 200);
});

test('a body that cannot be read files no job and opens no window', async (t) => {
  for (const body of ['', '[1', '{"parts":"a"}', '{"parts":["a",2]}']) {
    await t.test(JSON.stringify(body), async () => {
      const before = k.scratch.launched().length;
      const r = await request(k, { method: 'POST', path: '/api/print', headers: { 'X-Token': k.token }, body });
      assert.equal(r.status, 400);
      assert.equal(r.body.toString(), '{"error":"המידע שנשלח לא תקין"}\n');
      await sleep(300);
      assert.ok(!k.scratch.launched().slice(before).some((l) => /\/kit\?/.test(l.args[0])));
    });
  }
});

test('/api/print answers ok where no window can be opened at all', async () => {
  const scratch = makeScratch();
  for (const prog of ['microsoft-edge', 'xdg-open']) fs.rmSync(path.join(scratch.bin, prog));
  const nodeOnly = path.join(scratch.dir, 'node-only');
  fs.mkdirSync(nodeOnly);
  fs.symlinkSync(process.execPath, path.join(nodeOnly, 'node'));
  const bare = await startKavelin({ scratch, env: { PATH: `${scratch.bin}:${nodeOnly}` } });
  try {
    const r = await bare.api('/api/print', { data: 1, parts: [] });
    assert.equal(r.status, 200);
    assert.deepEqual(r.json, { ok: true });
  } finally {
    await bare.stop();
    scratch.remove();
  }
});

test('a flood of print requests opens at most one window a second; the rest get the print message', { timeout: 120000 }, async () => {
  const PRINT_FAILED = 'שמירת ה-PDF לא הצליחה. אפשר להשתמש ב"הדפסה" ולבחור שם "Microsoft Print to PDF".';
  await windowTurn();
  const windows = () => k.scratch.launched().filter((l) => /^--app=.*\/kit\?auto=1&job=/.test(l.args[0])).length;
  const before = windows();
  const started = Date.now();
  const accepted = [];
  let refused = 0;
  const send = async () => {
    const r = await k.api('/api/print', { data: 1, parts: [] });
    if (r.status === 200) accepted.push(Date.now());
    else if (r.status === 400 && r.json.error === PRINT_FAILED) refused++;
  };
  for (let sent = 0; sent < 10000; sent += 100) await Promise.all(Array.from({ length: 100 }, send));
  const seconds = (Date.now() - started) / 1000;
  lastWindow = Date.now();
  assert.equal(accepted.length + refused, 10000, 'each request was accepted or refused with the print message');
  assert.ok(accepted.length >= 1 && accepted.length <= Math.ceil(seconds) + 1, `${accepted.length} accepted in ${seconds} s`);
  accepted.sort((a, b) => a - b);
  // The times are those of the replies, which a loaded machine delivers some way after the
  // program's turns, each late by its own amount; without the limit they would be milliseconds
  // apart. So each gap is held to a third of the turn, and their mean, which no lateness moves
  // by much, to nine tenths of it.
  for (let i = 1; i < accepted.length; i++) {
    assert.ok(accepted[i] - accepted[i - 1] >= 300, `two windows ${accepted[i] - accepted[i - 1]} ms apart`);
  }
  if (accepted.length > 2) {
    const mean = (accepted.at(-1) - accepted[0]) / (accepted.length - 1);
    assert.ok(mean >= 900, `windows ${Math.round(mean)} ms apart on the mean`);
  }
  const until = Date.now() + 5000;
  while (windows() - before < accepted.length && Date.now() < until) await sleep(50);
  assert.equal(windows() - before, accepted.length, 'a window for each accepted request, none for the others');
});

test('the job table keeps 256 MiB at most: the oldest job is dropped first and its page is expired', { timeout: 300000 }, async () => {
  // Six jobs of 40 MiB fill the table; the seventh drops the first.
  const data = `"${'x'.repeat(40 * 1024 * 1024 - 100)}"`;
  const urls = [];
  for (let i = 0; i < 7; i++) urls.push((await printJob(`{"data": ${data}, "parts": ["${i}"]}`)).url);
  const first = await request(k, { path: kitPath(urls[0]) });
  assert.equal(first.status, 404);
  assert.equal(first.body.toString(), GONE + '\n');
  // The pages of the others are 40 MiB each: their heads are enough.
  for (const url of urls.slice(1)) {
    const r = await request(k, { method: 'HEAD', path: kitPath(url) });
    assert.equal(r.status, 200, url);
  }
});
