// The request frame as a client sees it: exact reply bytes for each guard and reply form.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const fs = require('node:fs');
const path = require('node:path');
const { raw, request, replyHeaders, useKavelin } = require('./harness');

let k;
useKavelin((started) => (k = started));

const FORBIDDEN =
  'HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n' +
  'X-Content-Type-Options: nosniff\r\nContent-Length: 10\r\nConnection: close\r\n\r\nforbidden\n';

test('replies carry exactly the headers of their form', async () => {
  const ping = await raw(k, `GET /api/ping HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\nConnection: close\r\n\r\n`);
  assert.equal(
    ping.toString(),
    'HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n' +
      'Content-Length: 12\r\nConnection: close\r\n\r\n{"ok":true}\n',
  );
  const page = await request(k, { path: '/?x=1' });
  assert.equal(page.status, 200);
  assert.deepEqual(replyHeaders(page), [
    'Content-Type: text/html; charset=utf-8',
    'Cache-Control: no-store',
    'X-Frame-Options: DENY',
  ]);
  assert.equal(page.body.toString(), k.page, 'a query string gives the same page');
  const alive = await raw(k, `POST /alive HTTP/1.1\r\nHost: ${k.addr}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
  assert.equal(alive.toString(), 'HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n');
});

test('refusals: Host, token, method and unknown paths', async () => {
  const other = k.port === 65535 ? k.port - 1 : k.port + 1;
  const cases = [
    // [what, request head, expected status, expected body]
    ['localhost with the right port', `GET / HTTP/1.1\r\nHost: localhost:${k.port}\r\n`, 403, 'forbidden\n'],
    ['localhost with another port', `GET / HTTP/1.1\r\nHost: localhost:${other}\r\n`, 403, 'forbidden\n'],
    ['127.0.0.1 with another port', `GET / HTTP/1.1\r\nHost: 127.0.0.1:${other}\r\n`, 403, 'forbidden\n'],
    ['127.0.0.1 with another port, token and all', `GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:${other}\r\nX-Token: ${k.token}\r\n`, 403, 'forbidden\n'],
    ['127.0.0.1 without a port', `GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n`, 403, 'forbidden\n'],
    ['two Host lines, the right one first', `GET /api/ping HTTP/1.1\r\nHost: ${k.addr}\r\nHost: evil.example\r\nX-Token: ${k.token}\r\n`, 400, '400 Bad Request\n'],
    ['two Host lines, the right one last', `GET / HTTP/1.1\r\nHost: evil.example\r\nHost: ${k.addr}\r\n`, 400, '400 Bad Request\n'],
    ['two equal Host lines', `GET / HTTP/1.1\r\nHost: ${k.addr}\r\nHost: ${k.addr}\r\n`, 400, '400 Bad Request\n'],
    ['Host percent-encoded', `GET / HTTP/1.1\r\nHost: 127.0.0.1%3A${k.port}\r\n`, 403, 'forbidden\n'],
    ['no Host', `GET /api/ping HTTP/1.1\r\nX-Token: ${k.token}\r\n`, 403, 'forbidden\n'],
    ['no token', `GET /api/ping HTTP/1.1\r\nHost: ${k.addr}\r\n`, 403, 'forbidden\n'],
    ['a token of another process', `GET /api/ping HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${'0'.repeat(48)}\r\n`, 403, 'forbidden\n'],
    ['token prefix', `GET /api/ping HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token.slice(0, 47)}\r\n`, 403, 'forbidden\n'],
    ['wrong token and wrong method', `OPTIONS /api/ping HTTP/1.1\r\nHost: ${k.addr}\r\n`, 403, 'forbidden\n'],
    ['OPTIONS with the token', `OPTIONS /api/ping HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n`, 405, 'method\n'],
    ['HEAD with the token', `HEAD /api/ping HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n`, 405, null],
    ['lower-case get', `get /api/ping HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n`, 405, 'method\n'],
    ['favicon', `GET /favicon.ico HTTP/1.1\r\nHost: ${k.addr}\r\n`, 404, '404 page not found\n'],
    ['index file', `GET /index.html HTTP/1.1\r\nHost: ${k.addr}\r\n`, 404, '404 page not found\n'],
    ['an API path the table lacks', `GET /api/nothing HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n`, 404, '404 page not found\n'],
  ];
  for (const [what, head, status, body] of cases) {
    const reply = (await raw(k, head + 'Connection: close\r\n\r\n')).toString();
    const [headPart, bodyPart] = reply.split('\r\n\r\n');
    assert.match(headPart, new RegExp(`^HTTP/1.1 ${status} `), what);
    assert.match(headPart, /Content-Type: text\/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff/, what);
    if (body !== null) assert.equal(bodyPart, body, what);
    else assert.equal(bodyPart, '', `${what}: a HEAD reply has no body`);
  }
  // The Host is checked on every request, also on a connection that began with a good one.
  const two = await raw(
    k,
    `GET /api/ping HTTP/1.1\r\nHost: ${k.addr}\r\nX-Token: ${k.token}\r\n\r\n` +
      `GET /api/ping HTTP/1.1\r\nHost: localhost:${k.port}\r\nX-Token: ${k.token}\r\nConnection: close\r\n\r\n`,
  );
  assert.ok(two.toString().endsWith(FORBIDDEN), two.toString());
});

test('an API body may be 41,943,040 bytes long and not one byte more', async () => {
  const limit = 41943040;
  const draft = path.join(k.scratch.config, 'draft.json');
  // White space in front, so the value is only complete with the body's last byte.
  const padded = (size, value) => ' '.repeat(size - value.length) + value;
  const atLimit = await k.api('/api/draft', padded(limit, '{"n":40}'));
  assert.equal(atLimit.status, 200);
  assert.equal(atLimit.body.toString(), '{"ok":true}\n');
  assert.equal(fs.readFileSync(draft, 'utf8'), '{"n":40}');
  const over = await k.api('/api/draft', padded(limit + 1, '{"n":41}'));
  assert.equal(over.status, 400);
  assert.equal(over.headers['content-type'], 'application/json; charset=utf-8');
  assert.equal(over.body.toString(), '{"error":"המידע שנשלח לא תקין"}\n');
  assert.equal(fs.readFileSync(draft, 'utf8'), '{"n":40}', 'the refused body is not stored');
  assert.equal((await k.api('/api/ping')).body.toString(), '{"ok":true}\n', 'the server goes on serving');
});

test('bare routes answer any method without a token', async () => {
  for (const p of ['/alive', '/gosite']) {
    for (const method of ['GET', 'POST', 'DELETE', 'FOO']) {
      const r = await request(k, { method, path: p });
      assert.equal(r.status, 204, `${method} ${p}`);
      assert.equal(r.body.length, 0);
    }
  }
});

test('the served page carries the marks a second start looks for', () => {
  assert.match(k.page, /^<!DOCTYPE html>\n<html[^>]* data-app="Merovak" data-version="1.0.0"/);
  assert.match(k.page, /var TOKEN = "[0-9a-f]{48}"/);
  assert.doesNotMatch(k.page, /__(BASEHTML|BASECSS|BASEJS|CORE|SIG|TOKEN|EMBLEM|LOGO|TITLE|VERSION|APPID|DATA|PARTS)__/);
  assert.match(k.page, /<link rel="icon" type="image\/png" href="data:image\/png;base64,iVBORw0KGgo/);
});

test('a malformed request is answered 400 and closed', async () => {
  const reply = (await raw(k, `GET / HTTP/1.1\nHost: ${k.addr}\n\n`)).toString();
  assert.match(reply, /^HTTP\/1.1 400 /);
});

test('a client that stops sending the body it announced loses its connection', async () => {
  const sock = net.connect(k.port, '127.0.0.1');
  const started = Date.now();
  const closed = new Promise((resolve) => sock.on('close', resolve));
  sock.on('error', () => {});
  sock.write(`POST /alive HTTP/1.1\r\nHost: ${k.addr}\r\nContent-Length: 100000\r\n\r\nabc`);
  const limit = new Promise((resolve) => setTimeout(() => resolve('still open'), 8000));
  assert.equal(await Promise.race([closed.then(() => 'closed'), limit]), 'closed');
  assert.ok(Date.now() - started < 8000);
  sock.destroy();
  assert.equal((await request(k, { path: '/alive' })).status, 204, 'the server goes on serving');
});
