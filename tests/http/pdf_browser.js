// A stand-in for the headless browser that prints PDF files: it does what the test's plan says
// (fetch the page, wait, write a PDF of so many bytes into the file of --print-to-pdf=, or
// something that is not one, hang, crash, leave a helper behind) and records what it was started
// with, its pid, its temporary folder and when it ran. Under Wine the stand-in is standin.exe in
// Edge's place, which follows the same plan.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { NO_SANDBOX, WINDOWS } = require('./harness');

// Installs the stand-in as the browser of the scratch home; plan(p) sets what the next runs do:
// one plan for every run, or { runs: [...] } for the next runs in turn.
// A hanging stand-in under Wine appends to the file ticks while it runs.
function pdfBrowser(scratch) {
  const planFile = path.join(scratch.dir, 'browser-plan.json');
  const turnFile = path.join(scratch.dir, 'browser-turn');
  if (WINDOWS) return windowsBrowser(scratch, planFile, turnFile);
  const file = path.join(scratch.bin, 'microsoft-edge');
  const source = `#!/usr/bin/env node
'use strict';
const fs = require('fs');
const path = require('path');
const args = process.argv.slice(2);
// The program's own window goes through here too; it only records.
let plan = {};
if (args[0] === '--headless=new') {
  plan = JSON.parse(fs.readFileSync(${JSON.stringify(planFile)}, 'utf8'));
  if (plan.runs) {
    // Exports run one at a time, so the turns are taken in order.
    let turn = 0;
    try { turn = Number(fs.readFileSync(${JSON.stringify(turnFile)}, 'utf8')); } catch {}
    fs.writeFileSync(${JSON.stringify(turnFile)}, String(turn + 1));
    plan = plan.runs[Math.min(turn, plan.runs.length - 1)];
  }
}
const flag = '--print-to-pdf=';
const out = (args.find((a) => a.startsWith(flag)) || '').slice(flag.length);
const url = args.find((a) => a.startsWith('http://'));
const rec = { prog: 'microsoft-edge', args, pid: process.pid, start: Date.now(), tmpdir: process.env.TMPDIR };
const log = () => fs.appendFileSync(${JSON.stringify(scratch.log)}, JSON.stringify(rec) + '\\n');
// A file of n bytes that reads as a PDF from its first bytes to its end mark; without the end
// mark when the plan says the browser stopped halfway.
function pdfBytes(n, whole) {
  const head = Buffer.from('%PDF-1.4\\n');
  const end = Buffer.from(whole ? '\\n%%EOF\\n' : '\\n');
  return Buffer.concat([head, Buffer.alloc(Math.max(0, n - head.length - end.length), 0x20), end]).subarray(0, n);
}
(async () => {
  if (plan.fetch && url) {
    const r = await fetch(url);
    rec.page = { status: r.status, body: await r.text() };
  }
  await new Promise((r) => setTimeout(r, plan.sleepMs || 0));
  // Something else takes a name in the output folder while the browser prints.
  if (plan.taker) fs.writeFileSync(plan.taker.path, plan.taker.text);
  if (out && plan.bytes !== undefined) fs.writeFileSync(out, plan.raw ? Buffer.alloc(plan.bytes, 0x25) : pdfBytes(plan.bytes, !plan.broken));
  if (out && plan.fill) {
    // Writes until the disk is full, then ends as if all were well.
    const fd = fs.openSync(out, 'w');
    fs.writeSync(fd, Buffer.from('%PDF-1.4\\n'));
    const block = Buffer.alloc(64 * 1024, 0x20);
    try { for (;;) fs.writeSync(fd, block); } catch {}
    fs.closeSync(fd);
  }
  if (plan.helper) {
    // A helper in a session of its own, which the kill of the browser's group does not reach:
    // once the browser is gone it writes into the printed file and into the temporary folder.
    const helper = require('child_process').spawn(process.execPath, ['-e', \`
      setTimeout(() => {
        const fs = require('fs');
        try { fs.appendFileSync(\${JSON.stringify(out)}, Buffer.alloc(\${plan.helper.bytes}, 0x41)); } catch {}
        try { fs.writeFileSync(require('path').join(\${JSON.stringify(process.env.TMPDIR || '')}, 'late'), 'x'); } catch {}
        fs.appendFileSync(\${JSON.stringify(${JSON.stringify(scratch.log)})}, JSON.stringify({ prog: 'helper', pid: process.pid, done: Date.now() }) + '\\\\n');
      }, \${plan.helper.delayMs});\`], { detached: true, stdio: 'ignore' });
    helper.unref();
    rec.helper = helper.pid;
  }
  rec.end = Date.now();
  log();
  if (plan.hang) {
    setInterval(() => {}, 1000000);
    return;
  }
  if (plan.crash) process.kill(process.pid, 'SIGSEGV');
  process.exitCode = plan.exit || 0;
})();
`;
  fs.writeFileSync(file, source, { mode: 0o755 });
  const hidden = file + '.away';
  return {
    plan(p) {
      fs.writeFileSync(planFile, JSON.stringify(p));
      fs.rmSync(turnFile, { force: true });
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

// standin.exe reads the plan from the file KAVELIN_STANDIN_PLAN names, with the names of the
// files it keeps its turn and its ticks in, all as the Windows program names them.
function windowsBrowser(scratch, planFile, turnFile) {
  const ticks = path.join(scratch.dir, 'browser-ticks');
  scratch.env.KAVELIN_STANDIN_PLAN = scratch.programPath(planFile);
  const hidden = scratch.edge + '.away';
  const asWindows = (run) => (run.taker ? { ...run, taker: { ...run.taker, path: scratch.programPath(run.taker.path) } } : run);
  return {
    ticks,
    plan(p) {
      const plan = p.runs ? { runs: p.runs.map(asWindows) } : asWindows(p);
      fs.writeFileSync(planFile, JSON.stringify({ ...plan, ticks: scratch.programPath(ticks), turn: scratch.programPath(turnFile) }));
      fs.rmSync(turnFile, { force: true });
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

// The headless printing arguments the program passes for a page address, with the export's
// scratch folder (one of the program's own in the temporary folder) holding the profile and the
// printed file, and the temporary folder the browser is given there; all as the program names
// them. Takes the folder from the arguments themselves and checks its form.
function pdfArgs(scratch, url, recorded) {
  const p = WINDOWS ? path.win32 : path.posix;
  const profile = (recorded.find((a) => a.startsWith('--user-data-dir=')) || '').slice('--user-data-dir='.length);
  const folder = p.dirname(profile);
  // Windows names are the same whatever their letter case.
  const same = (a, b) => (WINDOWS ? a.toLowerCase() === b.toLowerCase() : a === b);
  const temp = scratch.programPath(scratch.temp);
  if (!same(p.dirname(folder), temp) || !/^Merovak-print-[0-9a-f]{8}$/.test(p.basename(folder))) {
    throw new Error(`the profile ${profile} is not in a scratch folder of ${temp}`);
  }
  const args = [
    '--headless=new',
    '--disable-gpu',
    '--no-first-run',
    '--no-pdf-header-footer',
    `--user-data-dir=${p.join(folder, 'profile')}`,
    '--run-all-compositor-stages-before-draw',
    '--virtual-time-budget=8000',
    `--print-to-pdf=${p.join(folder, 'page.pdf')}`,
    url,
  ];
  if (NO_SANDBOX) args.push('--no-sandbox');
  return { args, folder, tmp: p.join(folder, 'tmp') };
}

// The temporary folder a printing stand-in ran with: TMPDIR on Linux; on Windows TEMP, and TMP
// when it differs.
function recordedTemp(run) {
  if (!WINDOWS) return run.tmpdir;
  return run.temp === run.tmp ? run.temp : `TEMP ${run.temp}, TMP ${run.tmp}`;
}

// What is left of exports in the program's temporary folder: their scratch folders, and any
// browser's own temporary files.
function scratchLeft(scratch) {
  if (!fs.existsSync(scratch.temp)) return [];
  return fs.readdirSync(scratch.temp).filter((n) => /^Merovak-print|chromium/i.test(n));
}

// The person's messages of the PDF export, as the JSON reply carries them.
const EDGE_MISSING =
  'לשמירה כ-PDF צריך את הדפדפן Edge שמגיע עם ווינדוס. אפשר להשתמש ב"הדפסה" ולבחור שם "Microsoft Print to PDF".';
const PRINT_FAILED = 'שמירת ה-PDF לא הצליחה. אפשר להשתמש ב"הדפסה" ולבחור שם "Microsoft Print to PDF".';

module.exports = { pdfBrowser, standInsOnly, pdfArgs, recordedTemp, scratchLeft, EDGE_MISSING, PRINT_FAILED };
