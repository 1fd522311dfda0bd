// Closing announcements: /api/adseen writes the id into prefs.json, and /api/news leaves closed
// announcements out at once, though its cache is older.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startKavelin } = require('./harness');
const { makeAuthority, startFeedSite, siteEnv } = require('./feed_site');

const OK = '{"ok":true}\n';
const BAD_BODY = '{"error":"המידע שנשלח לא תקין"}\n';

let ca;
let site;
let k;
let root;
before(async () => {
  ca = makeAuthority();
  site = await startFeedSite(ca.good);
  root = site.add('seen', {
    version: { version: '1.0.0' },
    ads: { ads: [{ id: 'first', text: 'one' }, { id: 'second', text: 'two' }, { title: 'No id', text: 'three' }] },
  });
  k = await startKavelin({ env: siteEnv(root, ca) });
});
after(async () => {
  await k.stop();
  k.scratch.remove();
  await site.close();
  ca.remove();
});

const prefsFile = () => path.join(k.scratch.config, 'prefs.json');
const prefsText = () => fs.readFileSync(prefsFile(), 'utf8');
const shownIds = async () => (await k.api('/api/news')).json.ads.map((a) => a.id);

test('a closed announcement stays out of the next check within the cache time', async () => {
  assert.deepEqual(await shownIds(), ['first', 'second', 'No id|three']);
  assert.equal((await k.api('/api/adseen', { id: 'second' })).body.toString(), OK);
  assert.deepEqual(await shownIds(), ['first', 'No id|three']);
  assert.equal((await k.api('/api/adseen', { ID: 'No id|three' })).body.toString(), OK);
  assert.deepEqual(await shownIds(), ['first']);
  assert.equal(site.hits(root, 'ads'), 1, 'all from the one reading of the feed');
  assert.equal(prefsText(), '{\n "accepted": false,\n "seen": {\n  "No id|three": true,\n  "second": true\n }\n}');
});

test('ids of 1 to 79 bytes are kept; longer or empty ones are not, but prefs.json is rewritten', async () => {
  const cases = [
    // [id, recorded]
    ['א'.repeat(39) + 'x', true], // 79 bytes in 40 characters
    ['א'.repeat(40), false], // 80 bytes
    ['x'.repeat(80), false],
    ['', false],
  ];
  for (const [id, recorded] of cases) {
    // A form of the file that the program never writes shows whether it was written again.
    fs.writeFileSync(prefsFile(), '{"accepted":true}');
    assert.equal((await k.api('/api/adseen', { id })).body.toString(), OK, `${Buffer.byteLength(id)} bytes`);
    const seen = recorded ? `,\n "seen": {\n  ${JSON.stringify(id)}: true\n }` : '';
    assert.equal(prefsText(), `{\n "accepted": true${seen}\n}`, `${Buffer.byteLength(id)} bytes`);
  }
  for (const body of ['', '{"id": 5}', '[]', 'not json']) {
    assert.equal((await k.api('/api/adseen', body || undefined)).body.toString(), BAD_BODY, body);
  }
});

test('acceptances and closings at the same moment all survive', async () => {
  fs.writeFileSync(prefsFile(), '{"accepted": false}');
  const ids = Array.from({ length: 30 }, (_, i) => `ad${String(i).padStart(2, '0')}`);
  const replies = await Promise.all(
    ids.flatMap((id) => [k.api('/api/adseen', { id }), k.api('/api/accept', {})]),
  );
  for (const r of replies) assert.equal(r.body.toString(), OK);
  const prefs = JSON.parse(prefsText());
  assert.equal(prefs.accepted, true);
  assert.deepEqual(Object.keys(prefs.seen), ids);
});

test('a failed save is the reply, with the system text', async () => {
  fs.rmSync(prefsFile(), { force: true });
  fs.mkdirSync(path.join(prefsFile(), 'inside'), { recursive: true });
  try {
    const r = await k.api('/api/adseen', { id: 'x' });
    assert.equal(r.status, 400);
    assert.match(r.json.error, /[a-z]/i, `the system's own text: ${r.json.error}`);
  } finally {
    fs.rmSync(prefsFile(), { recursive: true });
  }
});
