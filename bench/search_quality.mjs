#!/usr/bin/env node
// Search quality on a real book: the viewer's search over the book's text base against the
// PDF's own text per page (pdftotext). Prints figures; it is no test.
//
//   node bench/search_quality.mjs <book export folder> <the book's PDF> [queries]
//
// Single words (4 letters or more, letters only): a page "holds" a word when pdftotext's text
// of that page has a word with the same Snowball stem (or the word itself), read with the
// words broken by a hyphen at a line end both joined and as printed. Recall: the share of
// holding pages that search finds; precision: the share of found pages that hold the word.
// Phrases of two and three words taken from the PDF's lines: a page holds the phrase when
// its words, in some form each, follow one another there with only white space between them.
// For each phrase the k pages that hold it must be the first k results.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { SearchIndex } from '../viewer/src/search.js';

const viewerDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'viewer');
const require = createRequire(path.join(viewerDir, 'package.json'));
const { stemmer: stemRu } = require('@orama/stemmers/russian');
const { stemmer: stemEn } = require('@orama/stemmers/english');

const [bookDir, pdf, countArg] = process.argv.slice(2);
if (!bookDir || !pdf) {
  console.error('usage: node bench/search_quality.mjs <book export folder> <pdf> [queries]');
  process.exit(2);
}
const queryCount = Number(countArg) || 600;

// A fixed pseudo-random order, so that runs compare.
let seed = 20261216;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const sample = (list, n) => {
  const a = list.slice();
  for (let i = a.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [a[i], a[j]] = [a[j], a[i]];
  }
  return a.slice(0, n);
};

const lower = (s) => s.toLowerCase().replace(/ё/g, 'е');
const stemOf = (w) => (/^[а-я]+$/.test(w) ? stemRu(w) : /^[a-z]{3,}$/.test(w) ? stemEn(w) : w);

// The book's text base.
const js = fs.readFileSync(path.join(bookDir, 'scripts', 'textbase.js'), 'utf8');
const base = JSON.parse(js.replace(/^\s*window\.KorvelTextBase\s*=\s*/, '').replace(/;\s*$/, ''));
const index = new SearchIndex(base);

// The PDF's text, page by page.
const run = spawnSync('pdftotext', ['-enc', 'UTF-8', pdf, '-'], { encoding: 'utf8', maxBuffer: 1 << 30 });
if (run.status !== 0) {
  console.error('pdftotext failed: ' + run.stderr);
  process.exit(1);
}
const pdfPages = run.stdout.split('\f').slice(0, base.length);
const pageTexts = pdfPages.map((t) => lower(t));
const joinedTexts = pageTexts.map((t) => t.replace(/(\p{L})-\n(\p{L})/gu, '$1$2'));
const pageWords = pageTexts.map((t, i) => {
  const words = new Set();
  const stems = new Set();
  for (const text of [t, joinedTexts[i]]) {
    for (const w of text.match(/\p{L}+/gu) || []) {
      words.add(w);
      stems.add(stemOf(w));
    }
  }
  return { words, stems };
});

// Single words.
const vocabulary = new Set();
for (const t of joinedTexts) for (const w of t.match(/\p{L}+/gu) || []) if (w.length >= 4) vocabulary.add(w);
const words = sample([...vocabulary].sort(), queryCount);
let holding = 0;
let foundHolding = 0;
let found = 0;
const misses = [];
const extras = [];
let searchMs = 0;
const timed = (q) => {
  const t = performance.now();
  const results = index.search(q);
  searchMs += performance.now() - t;
  return results;
};
for (const w of words) {
  const expected = new Set();
  pageWords.forEach((page, i) => {
    if (page.words.has(w) || page.stems.has(stemOf(w))) expected.add(i + 1);
  });
  const got = new Set(timed(w).map((r) => r.page));
  holding += expected.size;
  found += got.size;
  for (const p of expected) if (got.has(p)) foundHolding++;
  for (const p of expected) if (!got.has(p) && misses.length < 12) misses.push(w + '@' + p);
  for (const p of got) if (!expected.has(p) && extras.length < 12) extras.push(w + '@' + p);
}
const wordMs = searchMs / words.length;

console.log(`book: ${bookDir} (${base.length} pages), PDF text: pdftotext`);
console.log(`single words (${words.length} of ${vocabulary.size} words of 4+ letters, ${wordMs.toFixed(2)} ms a search in node):`);
console.log(`  recall    ${(foundHolding / holding).toFixed(4)}  (${foundHolding} of ${holding} holding pages found)`);
console.log(`  precision ${(foundHolding / found).toFixed(4)}  (${foundHolding} of ${found} found pages hold the word)`);
if (misses.length) console.log('  missed, e.g.: ' + misses.join(' '));
if (extras.length) console.log('  found without the word in pdftotext, e.g.: ' + extras.join(' '));

// Phrases.
for (const n of [2, 3]) {
  const phrases = new Set();
  for (const t of joinedTexts) {
    for (const line of t.split('\n')) {
      const ws = line.trim().split(/ +/);
      for (let i = 0; i + n <= ws.length; i++) {
        const part = ws.slice(i, i + n);
        if (part.every((w) => /^\p{L}{3,}$/u.test(w))) phrases.add(part.join(' '));
      }
    }
  }
  const chosen = sample([...phrases].sort(), Math.min(300, phrases.size));
  let first = 0;
  let holdingPages = 0;
  let topHolding = 0;
  const wrong = [];
  searchMs = 0;
  for (const phrase of chosen) {
    const stems = phrase.split(' ').map(stemOf);
    const expected = new Set();
    joinedTexts.forEach((t, i) => {
      const ws = t.match(/\p{L}+|[^\p{L}\s]+/gu) || [];
      for (let j = 0; j + n <= ws.length; j++) {
        if (stems.every((s, k) => /^\p{L}/u.test(ws[j + k]) && stemOf(ws[j + k]) === s)) {
          expected.add(i + 1);
          break;
        }
      }
    });
    const got = timed(phrase).map((r) => r.page);
    const top = got.slice(0, expected.size);
    const hits = top.filter((p) => expected.has(p)).length;
    holdingPages += expected.size;
    topHolding += hits;
    if (hits === expected.size) first++;
    else if (wrong.length < 6) wrong.push(`«${phrase}» pdftotext ${[...expected].join(',')} / search ${top.join(',')}`);
  }
  const ms = searchMs / chosen.length;
  console.log(`${n}-word phrases (${chosen.length} of ${phrases.size}, ${ms.toFixed(2)} ms a search in node):`);
  console.log(`  phrase pages first for ${first} of ${chosen.length} phrases (${((100 * first) / chosen.length).toFixed(1)}%)`);
  console.log(`  of the first k results, ${topHolding} of ${holdingPages} are pages holding the phrase (${((100 * topHolding) / holdingPages).toFixed(1)}%)`);
  if (wrong.length) console.log('  e.g. ' + wrong.join('\n       '));
}
