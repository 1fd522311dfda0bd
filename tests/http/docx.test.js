// Word documents as a page saves them: the file on disk, read back by programs we did not write
// (Python's zipfile, unzip, python-docx, LibreOffice), the names chosen, the refusals, and the
// file handed to the default program.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { WINDOWS, openedTargets, sleep, useKavelin } = require('./harness');

const BAD_BODY = '{"error":"המידע שנשלח לא תקין"}\n';
const NOT_SAVED = '{"error":"שמירת קובץ ה-Word לא הצליחה"}\n';
const EMU = 12700;

let k;
useKavelin((started) => (k = started));

// Real pictures made by ImageMagick, so that LibreOffice has something to draw.
let pictures;
let work;
before(() => {
  work = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'kavelin-docx-'));
  const make = (name, args) => {
    const file = path.join(work, name);
    execFileSync('convert', [...args, file]);
    const bytes = fs.readFileSync(file);
    const type = name.endsWith('.png') ? 'png' : 'jpeg';
    return { bytes, uri: `data:image/${type};base64,${bytes.toString('base64')}`, sha256: sha256(bytes) };
  };
  pictures = {
    jpeg: make('cell.jpg', ['-size', '160x120', 'plasma:red-blue', '-quality', '85']),
    png: make('later.png', ['-size', '90x60', 'gradient:yellow-green']),
  };
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// Debian's python3 by its full path, whatever python comes first on PATH.
function readBack(file) {
  const out = execFileSync('/usr/bin/python3', [path.join(__dirname, 'docx_read.py'), file], {
    encoding: 'utf8',
  });
  return JSON.parse(out);
}

// The central directory of a ZIP file, field by field.
function zipDirectory(buf) {
  const end = buf.length - 22;
  assert.equal(buf.readUInt32LE(end), 0x06054b50, 'end record');
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  const entries = [];
  for (let i = 0; i < count; i++) {
    assert.equal(buf.readUInt32LE(at), 0x02014b50);
    const nameLen = buf.readUInt16LE(at + 28);
    const local = buf.readUInt32LE(at + 42);
    entries.push({
      name: buf.toString('latin1', at + 46, at + 46 + nameLen),
      method: buf.readUInt16LE(at + 10),
      time: buf.readUInt16LE(at + 12),
      date: buf.readUInt16LE(at + 14),
      localMethod: buf.readUInt16LE(local + 8),
      localTime: buf.readUInt16LE(local + 10),
      localDate: buf.readUInt16LE(local + 12),
    });
    at += 46 + nameLen + buf.readUInt16LE(at + 30) + buf.readUInt16LE(at + 32);
  }
  return entries;
}

function outputFiles() {
  return fs.existsSync(k.scratch.output) ? fs.readdirSync(k.scratch.output).sort() : [];
}

async function opened(paths) {
  const until = Date.now() + 5000;
  const all = () => openedTargets(k.scratch.launched()).map(k.localPath);
  while (!paths.every((p) => all().includes(p)) && Date.now() < until) await sleep(20);
  return all();
}

const run = (text, more = {}) => ({ text, ...more });
const cell = (text, more = {}) => ({ paras: [[run(text)]], ...more });

// A heading, a table whose header row is shaded and whose second row holds a picture, a page
// break and a second page with a picture of its own.
function sampleDoc() {
  return {
    title: 'סיכום & "טיול"',
    credit: 'נוצר בקבלין',
    blocks: [
      { t: 'h1', runs: [run('סיכום הטיול')] },
      { t: 'h2', runs: [run('פרטים')], align: 'center' },
      {
        t: 'p',
        space: 10,
        runs: [run('שורה ראשונה\nשורה שנייה', { b: true, size: 14, color: '1F6FEB' }), run(' ורגיל')],
      },
      { t: 'unknown', runs: [run('לא יופיע')] },
      {
        t: 'table',
        head: true,
        widths: [50, 25, 25],
        rows: [
          [cell('שם', { shade: 'DDEEFF' }), cell('תאריך', { shade: 'DDEEFF' }), cell('מקום', { shade: 'DDEEFF' })],
          [{ paras: [[run('תמונה:'), { img: pictures.jpeg.uri, w: 120, h: 90, text: 'לא יופיע' }]] }, cell('2024')],
        ],
      },
      { t: 'break' },
      { t: 'p', align: 'center', runs: [run('עמוד שני')] },
      { t: 'p', runs: [{ img: pictures.png.uri, w: 90 }] },
    ],
  };
}

let sample;

test('the archive holds the seven parts and then the pictures, each deflated without a time', async () => {
  const r = await k.api('/api/docx', { name: 'סיכום', doc: sampleDoc() });
  assert.equal(r.status, 200, r.body.toString());
  sample = k.localPath(r.json.path);
  assert.equal(r.json.path, k.programPath(path.join(k.scratch.output, 'סיכום.docx')));
  const bytes = fs.readFileSync(sample);
  const names = [
    '[Content_Types].xml',
    '_rels/.rels',
    'word/_rels/document.xml.rels',
    'word/document.xml',
    'word/styles.xml',
    'word/footer1.xml',
    'docProps/core.xml',
    'word/media/pic1.jpg',
    'word/media/pic2.png',
  ];
  const entries = zipDirectory(bytes);
  assert.deepEqual(entries.map((e) => e.name), names);
  for (const e of entries) {
    assert.deepEqual([e.method, e.localMethod], [8, 8], e.name);
    assert.deepEqual([e.time, e.date, e.localTime, e.localDate], [0, 0, 0, 0], e.name);
  }
  const back = readBack(sample);
  assert.equal(back.zip.bad, null, 'zipfile found a bad entry');
  assert.deepEqual(back.zip.entries.map((e) => [e.name, e.method]), names.map((n) => [n, 8]));
  const tested = execFileSync('unzip', ['-t', sample], { encoding: 'utf8' });
  assert.match(tested, /No errors detected/);
  assert.equal(fs.statSync(sample).mode & 0o777, 0o644);
  assert.ok((await opened([sample])).includes(sample), 'the file is handed to the default program');
});

test('python-docx reads back the paragraphs, runs, tables and pictures', () => {
  const back = readBack(sample);
  assert.equal(back.title, 'סיכום & "טיול"');
  assert.equal(back.author, 'Kavelin · Orvanel');
  assert.deepEqual(back.page, [11906 * 635, 16838 * 635]);
  assert.deepEqual(back.footer, ['נוצר בקבלין']);

  const [h1, h2, p, spacer, pageBreak, second, pictureParagraph] = back.paragraphs;
  assert.equal(back.paragraphs.length, 7);
  assert.deepEqual([h1.style, h1.text], ['Heading 1', 'סיכום הטיול']);
  assert.deepEqual(h1.runs, [{ text: 'סיכום הטיול', bold: null, size: 22, color: null }]);
  assert.deepEqual([h2.style, h2.text, h2.center], ['Heading 2', 'פרטים', true]);
  assert.equal(h2.runs[0].size, 15);
  assert.deepEqual(p.runs, [
    { text: 'שורה ראשונה\nשורה שנייה', bold: true, size: 14, color: '1F6FEB' },
    { text: ' ורגיל', bold: null, size: 12, color: null },
  ]);
  assert.equal(p.center, false);
  assert.deepEqual([spacer.text, spacer.runs], ['', []], 'the small paragraph after the table');
  assert.equal(pageBreak.text, '\n');
  assert.deepEqual([second.text, second.center], ['עמוד שני', true]);
  assert.equal(pictureParagraph.text, '');
  assert.ok(!back.paragraphs.some((x) => x.text.includes('לא יופיע')));

  assert.equal(back.tables.length, 1);
  const [head, row] = back.tables[0];
  assert.deepEqual(head.map((c) => [c.text, c.shade]), [['שם', 'DDEEFF'], ['תאריך', 'DDEEFF'], ['מקום', 'DDEEFF']]);
  assert.deepEqual(head[0].paragraphs[0].runs[0].size, 11);
  assert.deepEqual(row.map((c) => [c.text, c.shade]), [['תמונה:', null], ['2024', null], ['', null]]);

  assert.deepEqual(back.pictures, [
    {
      width: 120 * EMU,
      height: 90 * EMU,
      rid: 'img1',
      partname: '/word/media/pic1.jpg',
      content_type: 'image/jpeg',
      sha256: pictures.jpeg.sha256,
    },
    {
      width: 90 * EMU,
      height: 90 * EMU,
      rid: 'img2',
      partname: '/word/media/pic2.png',
      content_type: 'image/png',
      sha256: pictures.png.sha256,
    },
  ]);
});

test('LibreOffice turns the document into a PDF of two pages', { timeout: 240000 }, () => {
  const out = path.join(work, 'pdf');
  const profile = path.join(work, 'lo-profile');
  execFileSync(
    'libreoffice',
    [`-env:UserInstallation=file://${profile}`, '--headless', '--convert-to', 'pdf', '--outdir', out, sample],
    { stdio: 'pipe', timeout: 180000, env: { ...process.env, HOME: work } },
  );
  const pdf = path.join(out, 'סיכום.pdf');
  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
  assert.match(info, /^Pages:\s+2$/m);
  const page = (n) => execFileSync('pdftotext', ['-f', String(n), '-l', String(n), pdf, '-'], { encoding: 'utf8' });
  const first = page(1);
  const second = page(2);
  for (const text of ['סיכום הטיול', 'תאריך', '2024', 'נוצר בקבלין']) assert.ok(first.includes(text), text);
  for (const text of ['עמוד שני', 'נוצר בקבלין']) assert.ok(second.includes(text), text);
  assert.ok(!first.includes('עמוד שני'));
});

test('two documents under one name get the plain name and then the numbered one', async () => {
  const cases = [
    // [name, file name]
    ['דוח שנתי', 'דוח שנתי.docx'],
    ['דוח שנתי', 'דוח שנתי (2).docx'],
    ['', 'Kavelin.docx'],
    ['<>:"|?*', 'Kavelin (2).docx'],
    ['a/b', 'a b.docx'],
  ];
  const paths = [];
  for (const [name, file] of cases) {
    const r = await k.api('/api/docx', { NAME: name, DOC: { blocks: [{ t: 'p', runs: [run(file)] }] } });
    const full = path.join(k.scratch.output, file);
    assert.equal(r.status, 200, name);
    assert.equal(r.body.toString(), `{"path":${JSON.stringify(k.programPath(full))}}\n`, name);
    assert.equal(readBack(full).paragraphs[0].text, file);
    paths.push(full);
  }
  const handed = await opened(paths);
  for (const p of paths) assert.ok(handed.includes(p), p);
});

test('a name whose part before the first dot names a device is numbered before that dot on Windows', async () => {
  const cases = [
    // [name, file on Linux, file on Windows]
    ['CON', 'CON.docx', 'CON (2).docx'],
    ['lpt1.2024', 'lpt1.2024.docx', 'lpt1 (2).2024.docx'],
    ['Nul.report.final', 'Nul.report.final.docx', 'Nul (2).report.final.docx'],
  ];
  for (const [name, linux, windows] of cases) {
    const file = path.join(k.scratch.output, WINDOWS ? windows : linux);
    const r = await k.api('/api/docx', { name, doc: { blocks: [{ t: 'p', runs: [run(name)] }] } });
    assert.equal(r.body.toString(), `{"path":${JSON.stringify(k.programPath(file))}}\n`, name);
    assert.equal(readBack(file).paragraphs[0].text, name);
  }
});

test('a body that is not a document is refused and writes nothing', async () => {
  const files = outputFiles();
  const bodies = [
    undefined,
    '',
    '[]',
    '{"name": "x", "doc": {"blocks": [{"t": "p", "runs": [{"text": "a", "size": 12.5}]}]}}',
    '{"name": "x", "doc": {"blocks": [{"t": "p", "space": 1.5}]}}',
    '{"name": "x", "doc": {"blocks": "p"}}',
    '{"name": "x", "doc": {"blocks": [{"t": "table", "rows": [{"paras": []}]}]}}',
    '{"name": 5, "doc": {}}',
    '{"name": "x", "doc": {"blocks": [{"t": "p"}]',
  ];
  for (const body of bodies) {
    const r = await k.api('/api/docx', body);
    assert.equal(r.status, 400, String(body));
    assert.equal(r.body.toString(), BAD_BODY, String(body));
  }
  assert.deepEqual(outputFiles(), files);
});

test('an output folder that cannot be written fails with the Word message', async () => {
  const out = k.scratch.output;
  fs.rmSync(out, { recursive: true, force: true });
  fs.writeFileSync(out, 'a file where the folder should be');
  try {
    const r = await k.api('/api/docx', { name: 'x', doc: { blocks: [{ t: 'p', runs: [run('y')] }] } });
    assert.equal(r.status, 400);
    assert.equal(r.body.toString(), NOT_SAVED);
  } finally {
    fs.rmSync(out);
  }
});

// A full disk stops the write in the middle: the half file is removed, not left under its name.
test('a disk that fills up during the write leaves no file behind', { skip: process.getuid() !== 0 && 'needs root to mount a small tmpfs' }, async () => {
  const out = k.scratch.output;
  fs.mkdirSync(out, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', out]);
  try {
    const img = `data:image/jpeg;base64,${crypto.randomBytes(300000).toString('base64')}`;
    const r = await k.api('/api/docx', { name: 'big', doc: { blocks: [{ t: 'p', runs: [{ img }] }] } });
    assert.equal(r.body.toString(), NOT_SAVED);
    assert.deepEqual(fs.readdirSync(out), []);
  } finally {
    execFileSync('umount', [out]);
  }
});

test('documents built at the same moment each keep their own pictures', async () => {
  const docs = [0, 1, 2, 3].map((i) => {
    const bytes = Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), crypto.randomBytes(200000 + i)]);
    const uri = `data:image/png;base64,${bytes.toString('base64')}`;
    const blocks = [{ t: 'p', runs: [{ img: uri }, run(`מסמך ${i}`), { img: uri, w: 40 }] }];
    return { name: `same-${i}`, sha: sha256(bytes), blocks };
  });
  const replies = await Promise.all(docs.map((d) => k.api('/api/docx', { name: d.name, doc: { blocks: d.blocks } })));
  replies.forEach((r, i) => {
    assert.equal(r.status, 200, r.body.toString());
    const back = readBack(k.localPath(r.json.path));
    assert.equal(back.paragraphs[0].text, `מסמך ${i}`);
    assert.deepEqual(back.pictures.map((p) => [p.partname, p.sha256]), [
      ['/word/media/pic1.png', docs[i].sha],
      ['/word/media/pic2.png', docs[i].sha],
    ]);
  });
});

// The frame's limit is 41,943,040 bytes: a document of exactly that size, nearly all pictures,
// is written whole; one byte more is refused.
test('a body of exactly 40 MiB of pictures is written, one byte more is refused', { timeout: 120000 }, async () => {
  const LIMIT = 41943040;
  const pics = [];
  const runs = [];
  for (let i = 0; i < 12; i++) {
    const bytes = Buffer.concat([Buffer.from('\xff\xd8\xff\xe0', 'latin1'), crypto.randomBytes(2400000)]);
    pics.push(sha256(bytes));
    runs.push({ img: `data:image/jpeg;base64,${bytes.toString('base64')}`, w: 100 });
  }
  const head = JSON.stringify({ name: 'big', doc: { blocks: [{ t: 'p', runs }] } }).slice(0, -1);
  const padFor = (size) => Buffer.from(`${head},"pad":"${'x'.repeat(size - head.length - 10)}"}`);
  const body = padFor(LIMIT);
  assert.equal(body.length, LIMIT);
  const files = outputFiles();
  const over = await k.api('/api/docx', padFor(LIMIT + 1));
  assert.equal(over.body.toString(), BAD_BODY);
  assert.deepEqual(outputFiles(), files);

  const r = await k.api('/api/docx', body);
  assert.equal(r.status, 200, r.body.toString());
  assert.equal(r.json.path, k.programPath(path.join(k.scratch.output, 'big.docx')));
  const back = readBack(k.localPath(r.json.path));
  assert.equal(back.zip.bad, null);
  assert.deepEqual(back.pictures.map((p) => p.sha256), pics);
  execFileSync('unzip', ['-tq', k.localPath(r.json.path)]);
});
