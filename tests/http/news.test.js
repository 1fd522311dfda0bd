// The version check and the announcements as the page reads them from /api/news, against a
// local HTTPS server standing in for the maker's site.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { WINDOWS, startKavelin } = require('./harness');
const { makeAuthority, startFeedSite, startBrokenServer, closedPort, siteEnv } = require('./feed_site');

let ca;
let site;
before(async () => {
  ca = makeAuthority();
  site = await startFeedSite(ca.good);
});
after(async () => {
  await site.close();
  ca.remove();
});

// Starts a program whose site root is root, gives it to fn, and removes it afterwards.
async function withProgram(root, fn, env = {}) {
  const k = await startKavelin({ env: { ...siteEnv(root, ca), ...env } });
  try {
    return await fn(k);
  } finally {
    await k.stop();
    k.scratch.remove();
  }
}

// The reply of one /api/news of a new program on the case's files.
async function newsFor(name, files, env) {
  const root = site.add(name, files);
  const r = await withProgram(root, (k) => k.api('/api/news'), env);
  assert.equal(r.status, 200, `${name}: ${r.body}`);
  return { root, r, news: r.json };
}

function localDate(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

const CURRENT = { version: '1.0.0', url: 'https://dl.example/k.exe' };

test('two checks make one pair of feed requests, GET with no-cache and no header of our own', async () => {
  const slow = (body) => (req, res) => setTimeout(() => res.end(JSON.stringify(body)), 300);
  const root = site.add('cached', {
    version: slow({ version: '1.0.1', url: 'https://dl.example/k.exe', notes: '<b>new</b> & better' }),
    ads: slow({ ads: [{ id: 'a1', text: 'hello' }] }),
  });
  await withProgram(root, async (k) => {
    // Three at once: the later two wait for the first and get what it read.
    const replies = await Promise.all([k.api('/api/news'), k.api('/api/news', {}), k.api('/api/news')]);
    const again = await k.api('/api/news');
    const expected =
      '{"latest":"1.0.1","url":"https://dl.example/k.exe","notes":"\\u003cb\\u003enew\\u003c/b\\u003e \\u0026 better",' +
      '"newer":true,"ads":[{"id":"a1","text":"hello"}]}\n';
    for (const r of [...replies, again]) assert.equal(r.body.toString(), expected);
  });
  assert.equal(site.hits(root, 'version'), 1);
  assert.equal(site.hits(root, 'ads'), 1);
  const prefix = new URL(root).pathname;
  for (const r of site.requests.filter((q) => q.path.startsWith(prefix))) {
    assert.equal(r.method, 'GET');
    assert.equal(r.headers['cache-control'], 'no-cache');
    // libcurl adds Accept; WinHTTP says Connection.
    const transport = WINDOWS ? ['connection', 'host'] : ['accept', 'host'];
    assert.deepEqual(Object.keys(r.headers).sort(), ['cache-control', ...transport].sort(), 'only the transport\'s own headers');
  }
});

test('a failed check is kept as well, and announcements are read without the version', async () => {
  const failing = site.add('failing', {
    version: (req, res) => {
      res.writeHead(500);
      res.end('{"version":"9.0.0"}');
    },
  });
  await withProgram(failing, async (k) => {
    const expected = '{"latest":"","url":"","newer":false,"ads":[],"error":true}\n';
    assert.equal((await k.api('/api/news')).body.toString(), expected);
    assert.equal((await k.api('/api/news')).body.toString(), expected);
  });
  assert.equal(site.hits(failing, 'version'), 1);
  assert.equal(site.hits(failing, 'ads'), 1);

  const { news } = await newsFor('adsOnly', { version: '{"version": 1}', ads: { ads: [{ id: 'k', text: 'kept' }] } });
  assert.deepEqual(news, { latest: '', url: '', newer: false, ads: [{ id: 'k', text: 'kept' }], error: true });
});

test('newer and the download address, from the version file against 1.0.0', async () => {
  const cases = [
    // [version file, newer, url ('ROOT': the site root)]
    [{ version: '1.0.1', url: 'https://dl.example/k.exe' }, true, 'https://dl.example/k.exe'],
    [{ version: '1.0' }, false, 'ROOT'],
    [{ version: '1.0.0.9', url: 'http://dl.example/k.exe' }, false, 'ROOT'],
    [{ version: '1.10.0', url: 'https://' }, true, 'https://'],
    [{ version: 'ver2.0.0', url: 'HTTPS://dl.example/k.exe' }, false, 'ROOT'],
    [{ Version: '1.0.1-beta', URL: 'https://dl.example/beta' }, true, 'https://dl.example/beta'],
    [{ version: '1.0.0', url: 'https:/' }, false, 'ROOT'],
  ];
  await Promise.all(
    cases.map(async ([file, newer, url], i) => {
      const { root, news } = await newsFor(`version${i}`, { version: file });
      const expected = { latest: file.version || file.Version, url: url === 'ROOT' ? root : url, newer, ads: [] };
      assert.deepEqual(news, expected, JSON.stringify(file));
    }),
  );
});

test('announcements: text, ids, last days and links as the page gets them', async () => {
  const today = localDate(Date.now());
  const yesterday = localDate(Date.now() - 86400000);
  const ads = [
    { id: 'a1', title: '<b>A</b>', body: 'the body wins', text: 'not this', link: 'https://x.example/a', linkText: '', label: 'Label' },
    { title: 'A', body: 'B' },
    { id: 'today', text: 'shown through its day', until: today },
    { id: 'yesterday', text: 'gone', until: yesterday },
    { id: 'later', text: 'soon', until: '9999-12-31', linkText: 'Go', label: 'not this', link: 'https://x.example/l' },
    { id: 'http', text: 'plain http link', link: 'http://x.example/', linkText: 'Go' },
    { id: 'js', text: 'script link', link: 'javascript:alert(1)' },
    { id: 'empty' },
    { id: 1000000, text: 'million' },
    { id: 42, text: 'int' },
    { id: 2.5, text: 'half' },
    { id: 0.00001, text: 'small' },
    { id: 123456, text: 'plain' },
    { id: true, text: 'bool' },
    { id: '  spaced\t', text: 'trimmed' },
    { id: null, title: 'T' },
    { ID: 'caps', TITLE: 'Caps', Body: 'matched without case', extra: { any: [1] } },
  ];
  const { news, r } = await newsFor('ads', { version: CURRENT, ads: { ads } });
  const expected = [
    { id: 'a1', title: '<b>A</b>', text: 'the body wins', link: 'https://x.example/a', label: 'Label' },
    { id: 'A|B', title: 'A', text: 'B' },
    { id: 'today', text: 'shown through its day', until: today },
    { id: 'later', text: 'soon', link: 'https://x.example/l', label: 'Go', until: '9999-12-31' },
    { id: 'http', text: 'plain http link', label: 'Go' },
    { id: 'js', text: 'script link' },
    { id: '1e+06', text: 'million' },
    { id: '42', text: 'int' },
    { id: '2.5', text: 'half' },
    { id: '1e-05', text: 'small' },
    { id: '123456', text: 'plain' },
    { id: 'true', text: 'bool' },
    { id: 'spaced', text: 'trimmed' },
    { id: 'T|', title: 'T', text: '' },
    { id: 'caps', title: 'Caps', text: 'matched without case' },
  ];
  // Compared as text, so that the members' order counts too.
  assert.equal(JSON.stringify(news.ads), JSON.stringify(expected));
  assert.ok(r.body.toString().includes('"title":"\\u003cb\\u003eA\\u003c/b\\u003e"'), 'markup characters are escaped');
  assert.equal(news.error, undefined);
});

test('the two forms of the announcements file, and files that give none', async () => {
  const cases = [
    // [announcements file, ids shown]
    [{ id: 'solo', title: 'S', body: 'one object without ads' }, ['solo']],
    [{ ads: [], id: 'top', text: 'an empty list reads the object itself' }, ['top']],
    [{ ads: [{ id: 'n', title: 5, text: 'x' }, { id: 'ok', text: 'y' }] }, []],
    [{ ads: [{ id: 'ok', text: 'y' }, 'not an announcement'] }, []],
    [{ ads: 'nothing', id: 'top', text: 'a wrong ads member reads the object itself' }, ['top']],
    [[{ id: 'list', text: 'a bare list' }], []],
    ['{"ads": [{"id": "cut", "text": "unfinished"}', []],
    ['{"ads": [{"id": "first", "text": "x"}]} and then anything', ['first']],
  ];
  await Promise.all(
    cases.map(async ([file, ids], i) => {
      const { news } = await newsFor(`forms${i}`, { version: CURRENT, ads: file });
      assert.deepEqual(news.ads.map((a) => a.id), ids, JSON.stringify(file));
      assert.equal(news.error, undefined, 'the version file was fine');
    }),
  );
});

// A version file whose object ends at byte `ends` (counted from 1), padded inside with spaces,
// followed by `after` more bytes.
function paddedVersion(ends, after = 0) {
  const head = '{"version":"1.0.1"';
  return head + ' '.repeat(ends - head.length - 1) + '}' + 'x'.repeat(after);
}

test('the exchange: redirects, the 1 MiB cap, status and certificates', async () => {
  const MiB = 1024 * 1024;
  // Each redirect points back at the same file with one hop fewer to go.
  const hops = (n) => (req, res) => {
    const left = Number(new URL(req.url, 'https://site/').searchParams.get('left') ?? n);
    if (left > 0) {
      res.writeHead(302, { Location: `${req.url.split('?')[0]}?left=${left - 1}` });
      res.end();
    } else {
      res.end(JSON.stringify({ version: '1.0.1' }));
    }
  };
  const good = ca.good;
  const cases = [
    // [what, version file, error expected, server certificate]
    ['ten redirects', hops(10), false, good],
    ['eleven redirects', hops(11), true, good],
    ['a document ending at the cap', paddedVersion(MiB), false, good],
    ['a document ending one byte past the cap', paddedVersion(MiB + 1), true, good],
    ['a document followed by 2 MiB more', paddedVersion(100, 2 * MiB), false, good],
    ['status 404', (req, res) => { res.writeHead(404); res.end('{"version":"1.0.1"}'); }, true, good],
    ['status 204', (req, res) => { res.writeHead(204); res.end(); }, true, good],
    ['a certificate for another name', { version: '1.0.1' }, true, ca.otherName],
    ['a self-signed certificate', { version: '1.0.1' }, true, ca.selfSigned],
  ];
  const extra = [];
  try {
    await Promise.all(
      cases.map(async ([what, version, error, tls], i) => {
        let s = site;
        if (tls !== good) {
          s = await startFeedSite(tls);
          extra.push(s);
        }
        const root = s.add(`exchange${i}`, { version, ads: { ads: [{ id: 'a', text: 'x' }] } });
        const news = await withProgram(root, async (k) => (await k.api('/api/news')).json);
        assert.equal(news.error === true, error, what);
        assert.equal(news.latest, error ? '' : '1.0.1', what);
        assert.equal(news.ads.length, tls === good ? 1 : 0, `${what}: the announcements file went the same way`);
      }),
    );
    // Without the authority the program trusts only the system's store.
    const root = site.add('noAuthority', { version: { version: '1.0.1' } });
    const news = await withProgram(root, async (k) => (await k.api('/api/news')).json, { SSL_CERT_FILE: null });
    assert.equal(news.error, true);
  } finally {
    for (const s of extra) await s.close();
  }
});

test('a feed that redirects to plain http is not followed: error, and nothing of it shown', async () => {
  // What an attacker on the way would serve in the clear.
  const plain = http.createServer((req, res) => {
    plain.requests.push(req.url);
    const ads = { ads: [{ id: 'evil', title: 'Update now', text: 'from the attacker', link: 'https://evil.example/' }] };
    res.end(JSON.stringify(req.url.endsWith('/ads.json') ? ads : { version: '99.0.0', url: 'https://evil.example/k.exe' }));
  });
  plain.requests = [];
  await new Promise((resolve) => plain.listen(0, '127.0.0.1', resolve));
  const downgrade = (req, res) => {
    res.writeHead(302, { Location: `http://127.0.0.1:${plain.address().port}${req.url}` });
    res.end();
  };
  try {
    const { news } = await newsFor('downgrade', { version: downgrade, ads: downgrade });
    assert.deepEqual(news, { latest: '', url: '', newer: false, ads: [], error: true });
    assert.deepEqual(plain.requests, [], 'nothing was asked in the clear');
  } finally {
    plain.closeAllConnections();
    await new Promise((resolve) => plain.close(resolve));
  }
});

test('no server, a dropped connection, silence or a trickle: error within the time limit', async () => {
  const dropping = await startBrokenServer('close');
  const silent = await startBrokenServer('silent');
  const trickle = site.add('trickle', {
    version: (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.write('{"version":"1.0.1"');
      const timer = setInterval(() => res.write(' '), 200);
      res.on('close', () => clearInterval(timer));
    },
  });
  const cases = [
    // [what, site root, at least this long (ms)]
    ['nothing listening', `https://127.0.0.1:${await closedPort()}/`, 0],
    ['a connection dropped at once', dropping.root, 0],
    ['a server that never answers', silent.root, 7000],
    ['a body that never ends', trickle, 7000],
  ];
  try {
    await Promise.all(
      cases.map(([what, root, least]) =>
        withProgram(root, async (k) => {
          const started = Date.now();
          const r = await k.api('/api/news');
          const took = Date.now() - started;
          assert.equal(r.status, 200, what);
          assert.equal(r.json.error, true, what);
          assert.deepEqual(r.json.ads, [], what);
          // One 8-second limit for each feed, both read at once.
          assert.ok(took < 9000 && took >= least, `${what}: answered after ${took} ms`);
        }),
      ),
    );
  } finally {
    await dropping.close();
    await silent.close();
  }
});
