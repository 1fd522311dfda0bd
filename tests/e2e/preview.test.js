// Raw photos in the duplicate list, in a real browser: each drawn from the JPEG picture that the
// file carries, found in the bytes the scan read to date it, and checked from the pixels drawn;
// a raw file without a picture shows the photo icon. Dated as exiftool dates them.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage, shot, state, recordReads, launch } = require('./browser.js');
const { ROOT } = require('../http/harness.js');

const PHOTO_HEAD = 262144;
const PHOTO_TAIL = 262144;

let browser;
let card;
let raw;
test.before(async () => {
  browser = await launch();
  raw = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelin-raw-'));
  execFileSync('bash', [path.join(ROOT, 'tests', 'fixtures', 'make-raw.sh'), raw], { stdio: ['ignore', 'ignore', 'inherit'] });
  // A card and its backup: each raw file twice, so that each makes a group of duplicates.
  card = path.join(raw, 'כרטיס');
  const place = (from, to) => {
    fs.mkdirSync(path.dirname(path.join(card, to)), { recursive: true });
    fs.copyFileSync(path.join(raw, from), path.join(card, to));
  };
  for (const top of ['DCIM/100FUJI', 'גיבוי']) {
    place('shot.raf', `${top}/DSCF0001.RAF`);
    place('shot.crw', `${top}/CRW_0001.CRW`);
    place('shot.nef', `${top}/DSC_0001.NEF`);
  }
});
test.after(async () => {
  if (browser) await browser.close();
  fs.rmSync(raw, { recursive: true, force: true });
});

test('the duplicate list draws a raw photo from the picture inside it, read from the bytes the scan holds', async () => {
  const p = await openPage({ browser, accepted: true });
  const { page } = p;
  try {
    const reads = await recordReads(page);
    await page.setInputFiles('#dirIn', card);
    await page.click('#scan');
    await page.waitForFunction(() => !document.getElementById('s3').hidden, null, { timeout: 30000 });

    const items = new Map((await state(page)).ITEMS.map((it) => [it.path.replace(/^[^/]+\//, ''), it]));
    const when = (f) => [items.get(f).when, items.get(f).src];
    assert.deepEqual(when('DCIM/100FUJI/DSCF0001.RAF'), ['2018-07-08 09:10:11', 'camera']);
    assert.deepEqual(when('DCIM/100FUJI/CRW_0001.CRW'), ['2004-05-06 07:08:09', 'camera']);
    assert.deepEqual(when('DCIM/100FUJI/DSC_0001.NEF'), ['2016-03-04 05:06:07', 'camera']);

    // Each row's thumbnail as drawn: the colour at its middle, or the icon shown instead.
    await page.waitForFunction(() => [...document.querySelectorAll('#dups img')].every((i) => i.complete && i.naturalWidth > 0));
    const rows = await page.$$eval('#dups .dg', (ds) =>
      ds.map((d) => {
        const name = d.querySelector('b').textContent;
        const img = d.querySelector('.th img');
        if (!img) return [name, d.querySelector('.th').textContent];
        const c = document.createElement('canvas');
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const [r, gr, b] = g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
        return [name, [img.naturalWidth, img.naturalHeight], [r, gr, b]];
      }),
    );
    const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 12);
    const byName = new Map(rows.map((r) => [r[0], r.slice(1)]));
    assert.deepEqual([...byName.keys()].sort(), ['CRW_0001.CRW', 'DSCF0001.RAF', 'DSC_0001.NEF']);
    // The RAF's own JPEG (1600x1200) runs past the head: its EXIF thumbnail, red, is drawn.
    const [rafSize, rafColour] = byName.get('DSCF0001.RAF');
    assert.deepEqual(rafSize, [160, 120]);
    assert.ok(near(rafColour, [0xe0, 0x20, 0x20]), `the RAF is drawn red: ${rafColour}`);
    // The CRW's JpgFromRaw, green, stands at its start.
    const [crwSize, crwColour] = byName.get('CRW_0001.CRW');
    assert.deepEqual(crwSize, [160, 120]);
    assert.ok(near(crwColour, [0x20, 0xc0, 0x40]), `the CRW is drawn green: ${crwColour}`);
    assert.deepEqual(byName.get('DSC_0001.NEF'), ['🖼️']);

    // The picture's part of the file, and nothing beyond the head, is all that was cut out of a
    // raw file besides its head; the tail of the CRW holds its date.
    const { cuts } = await reads();
    const size = (f) => fs.statSync(path.join(raw, f)).size;
    const rafCuts = cuts.filter((c) => c[0] === 'DSCF0001.RAF');
    assert.deepEqual(rafCuts.filter((c) => c[1] === 0), [['DSCF0001.RAF', 0, PHOTO_HEAD], ['DSCF0001.RAF', 0, PHOTO_HEAD]]);
    const picture = rafCuts.filter((c) => c[1] !== 0);
    assert.equal(picture.length, 1, 'one part cut for the thumbnail');
    assert.ok(picture[0][2] <= PHOTO_HEAD && picture[0][2] - picture[0][1] === fs.statSync(path.join(raw, 'red.jpg')).size);
    const crw = size('shot.crw');
    const tail = ['CRW_0001.CRW', Math.max(PHOTO_HEAD, crw - PHOTO_TAIL), crw];
    assert.deepEqual(
      cuts.filter((c) => c[0] === 'CRW_0001.CRW' && c[2] === crw),
      [tail, tail],
      'the tail of each CRW, once',
    );
    await shot(page, 'raw-previews', { fullPage: true });
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
