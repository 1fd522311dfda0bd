// The organizer's rule scripts, run in this process as the page runs them: each file's text as a
// script, in the order the page holds them, so that each defines its global here.
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const root = process.env.KAVELIN_ROOT || path.resolve(__dirname, "..", "..");
const read = (name) => fs.readFileSync(path.join(root, "web", name), "utf8");

// Dating asks Core for the kind of a file only while dating it, so it may come first. The
// organizer page adds the rules of sidecars to Core.
const RULES = ["dating.js", "dating-containers.js", "dating-raw.js", "dating-xmp.js", "core.js", "sidecars.js"];

// Runs the rule scripts, then the page's own scripts named (relative to web/).
function load(...more) {
  for (const name of [...RULES, ...more]) vm.runInThisContext(read(name), { filename: `web/${name}` });
  return globalThis;
}

module.exports = { root, read, load };
