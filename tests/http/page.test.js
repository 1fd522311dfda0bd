// The organizer page as served: the template web/page.html with each part it names stitched in at
// its mark, the style rules after the shared theme and the scripts in one script element in the
// order Dating (its two files), Core, Base, then the organizer's parts in the order of their marks.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { BUILD, ROOT, useKavelin } = require('./harness');

const source = (name) => fs.readFileSync(path.join(ROOT, 'web', name), 'utf8');
// The base script as the build embeds it, with the site root put in.
const built = (name) => fs.readFileSync(path.join(BUILD, 'web', name), 'utf8');

let k;
useKavelin((started) => (k = started));

// The parts the template names, in its order.
const marks = [...source('page.html').matchAll(/^\{\{(.+)\}\}$/gm)].map((m) => m[1]);

// Finds each text in the page after the one before it, and only once; gives where each starts.
function inOrder(page, pieces) {
  let from = 0;
  return pieces.map(([label, text]) => {
    const at = page.indexOf(text, from);
    assert.ok(at >= 0, `${label} is in the page after what comes before it`);
    assert.equal(page.indexOf(text, at + 1), -1, `${label} is in the page once`);
    from = at + text.length;
    return at;
  });
}

test('every file of web/page/ and the style rules are named by the template once', () => {
  const scripts = fs.readdirSync(path.join(ROOT, 'web', 'page')).map((f) => `page/${f}`);
  assert.deepEqual([...marks].sort(), ['page.css', 'sidecars.js', ...scripts].sort());
});

test('the served page holds its parts in place: theme, style rules, Dating, Core, Base, the page script', () => {
  const fill = (text) => text.replaceAll('__TITLE__', 'Kavelin');
  const parts = marks.filter((m) => m.endsWith('.js')).map((m) => [m, fill(source(m))]);
  const [, , , , , script, dating] = inOrder(k.page, [
    ['the marks of a second start', '<html lang="he" dir="rtl" data-app="Merovak" data-version="1.0.0"'],
    ['the theme', `<style>\n${source('base.css')}`],
    ['the style rules', source('page.css')],
    ['the end of the style', '</style>'],
    ['the screens', '<main class="wrap">'],
    ['the script element', '<script>\n'],
    ['Dating', source('dating.js')],
    ['the readers of Dating for video containers', source('dating-containers.js')],
    ['the readers of Dating for raw photos', source('dating-raw.js')],
    ['the reader of Dating for XMP packets', source('dating-xmp.js')],
    ['Core', source('core.js')],
    ['Base with the token', built('base.js').replace('__TOKEN__', k.token)],
    ...parts,
    ['the end of the script', '</script>\n</body>\n</html>\n'],
  ]);
  assert.equal(dating, script + '<script>\n'.length, 'Dating opens the script element');
  const end = '</script>\n</body>\n</html>\n';
  assert.equal(k.page.indexOf('</script>'), k.page.length - end.length, 'one script element, ending the page');
  assert.doesNotMatch(k.page, /^\{\{.*\}\}$/m, 'no mark is left');
});
