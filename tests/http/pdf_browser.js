// A stand-in for the headless browser that prints PDF files: it does what the test's plan file
// says (fetch the page, wait, write so many bytes into the file of --print-to-pdf=, or hang) and
// records what it was started with, its pid and when it ran. Under Wine the stand-in is
// standin.exe in Edge's place, which follows the same plan.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { NO_SANDBOX, WINDOWS } = require('./harness');

// Installs the stand-in as the browser of the scratch home; plan(p) sets what the next runs do.
// A hanging stand-in under Wine appends to the file ticks while it runs.
function pdfBrowser(scratch) {
  const planFile = path.join(scratch.dir, 'browser-plan.json');
  if (WINDOWS) return windowsBrowser(scratch, planFile);
  const file = path.join(scratch.bin, 'microsoft-edge');
  const source = `#!/usr/bin/env node
'use strict';
const fs = require('fs');
const args = process.argv.slice(2);
// The program's own window goes through here too; it only records.
const plan = args[0] === '--headless=new' ? JSON.parse(fs.readFileSync(${JSON.stringify(planFile)}, 'utf8')) : {};
const flag = '--print-to-pdf=';
const out = (args.find((a) => a.startsWith(flag)) || '').slice(flag.length);
const url = args.find((a) => a.startsWith('http://'));
const rec = { prog: 'microsoft-edge', args, pid: process.pid, start: Date.now() };
const log = () => fs.appendFileSync(${JSON.stringify(scratch.log)}, JSON.stringify(rec) + '\\n');
(async () => {
  if (plan.fetch && url) {
    const r = await fetch(url);
    rec.page = { status: r.status, body: await r.text() };
  }
  if (plan.hang) {
    log();
    setInterval(() => {}, 1000000);
    return;
  }
  await new Promise((r) => setTimeout(r, plan.sleepMs || 0));
  if (out && plan.bytes !== undefined) fs.writeFileSync(out, Buffer.alloc(plan.bytes, 0x25));
  // Something else takes the final name while the browser writes.
  if (out && plan.target !== undefined) fs.writeFileSync(out.slice(0, -'.part.pdf'.length), plan.target);
  rec.end = Date.now();
  log();
})();
`;
  fs.writeFileSync(file, source, { mode: 0o755 });
  const hidden = file + '.away';
  return {
    plan(p) {
      fs.writeFileSync(planFile, JSON.stringify(p));
    },
    // Takes the browser off PATH (and puts it back), as on a machine without it.
    remove() {
      fs.renameSync(file, hidden);
    },
    restore() {
      fs.renameSync(hidden, file);
    },
  };
}

function windowsBrowser(scratch, planFile) {
  const ticks = path.join(scratch.dir, 'browser-ticks');
  scratch.env.KAVELIN_STANDIN_PLAN = scratch.programPath(planFile);
  const hidden = scratch.edge + '.away';
  return {
    ticks,
    plan(p) {
      fs.writeFileSync(planFile, JSON.stringify({ ...p, ticks: scratch.programPath(ticks) }));
    },
    remove() {
      fs.renameSync(scratch.edge, hidden);
    },
    restore() {
      fs.renameSync(hidden, scratch.edge);
    },
  };
}

// A PATH of the stand-ins and node alone, so that no real browser on the machine is found.
function standInsOnly(scratch) {
  const nodeOnly = path.join(scratch.dir, 'node-only');
  fs.mkdirSync(nodeOnly, { recursive: true });
  const link = path.join(nodeOnly, 'node');
  if (!fs.existsSync(link)) fs.symlinkSync(process.execPath, link);
  return `${scratch.bin}:${nodeOnly}`;
}

// The headless printing arguments the program passes, for a partial file and a page address.
function pdfArgs(scratch, partial, url) {
  const args = [
    '--headless=new',
    '--disable-gpu',
    '--no-first-run',
    '--no-pdf-header-footer',
    `--user-data-dir=${scratch.programPath(path.join(scratch.local, 'print'))}`,
    '--run-all-compositor-stages-before-draw',
    '--virtual-time-budget=8000',
    `--print-to-pdf=${partial}`,
    url,
  ];
  if (NO_SANDBOX) args.push('--no-sandbox');
  return args;
}

// The person's messages of the PDF export, as the JSON reply carries them.
const EDGE_MISSING =
  'לשמירה כ-PDF צריך את הדפדפן Edge שמגיע עם ווינדוס. אפשר להשתמש ב"הדפסה" ולבחור שם "Microsoft Print to PDF".';
const PRINT_FAILED = 'שמירת ה-PDF לא הצליחה. אפשר להשתמש ב"הדפסה" ולבחור שם "Microsoft Print to PDF".';

// The system's own message for a name that is taken, which the export passes on: the C library's
// on Linux; on Windows the system's text for ERROR_ALREADY_EXISTS, which Wine words its own way.
const isFileExists = (text) => (WINDOWS ? /already exists/i.test(text) : text === 'File exists');

module.exports = { pdfBrowser, standInsOnly, pdfArgs, isFileExists, EDGE_MISSING, PRINT_FAILED };
