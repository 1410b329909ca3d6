// The class and id names that can occur in a document of a book: those written in the
// templates, in the viewer's scripts (as string literals: classes added at run time) and in our
// own stylesheets, and those of the page fragments that the converters write. The library
// stylesheets are cut down to rules over these names (purge.mjs).
import fs from 'node:fs';
import path from 'node:path';

/** Class names of the page converters' fragments: one or two letters, optionally followed by a
 *  number or a hexadecimal index (pf, pc, bi, t, _, ff1, fs2, x0, h1a, pi, l, d ...). */
const CONVERTER_CLASS = /^(_|[a-z]{1,2})[0-9a-f]*$/;

/** Names that the scripts build from pieces, so that no literal holds them whole. Keep this
 *  list next to any code that composes a class or id name. */
const BUILT_AT_RUN_TIME = [];

function filesIn(dir, pattern) {
  if (!fs.existsSync(dir)) return [];
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesIn(file, pattern));
    else if (pattern.test(entry.name)) out.push(file);
  }
  return out;
}

function addWords(names, text) {
  for (const m of text.matchAll(/[A-Za-z_][\w-]*/g)) names.add(m[0]);
}

/** A test `(name, kind) => boolean` for the names that can occur, from the sources under
 *  `dataDir` (templates, stylesheets) and `scriptDir` (the viewer's scripts). */
export function usedNames(dataDir, scriptDir) {
  const names = new Set(BUILT_AT_RUN_TIME);
  for (const file of filesIn(dataDir, /\.(tpl|xhtml)$/)) {
    const text = fs.readFileSync(file, 'utf8');
    for (const m of text.matchAll(/\b(?:class|id)\s*=\s*"([^"]*)"/g)) addWords(names, m[1]);
  }
  for (const file of filesIn(dataDir, /\.(css|tpl)$/)) {
    const text = fs.readFileSync(file, 'utf8');
    for (const m of text.matchAll(/[.#]([A-Za-z_][\w-]*)/g)) names.add(m[1]);
  }
  for (const file of filesIn(scriptDir, /\.js$/)) {
    const text = fs.readFileSync(file, 'utf8');
    for (const m of text.matchAll(/'([^'\n]*)'|"([^"\n]*)"|`([^`]*)`/g)) addWords(names, m[1] ?? m[2] ?? m[3]);
  }
  return (name, kind) => names.has(name) || (kind === 'class' && CONVERTER_CLASS.test(name));
}
