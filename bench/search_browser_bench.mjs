#!/usr/bin/env node
// Search in Chromium over a long book: a copy of a made book whose text base is replaced by the
// text of a long PDF (pdftotext, one record per page, cleaned as the text base is). Prints how
// long the text base takes to load and how long queries take from the call to the shown
// results. It is no test.
//
//   node bench/search_browser_bench.mjs <book export folder> [long PDF]
//   (default PDF: /usr/share/doc/octave/octave.pdf, 1158 pages)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const viewerDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'viewer');
const require = createRequire(path.join(viewerDir, 'package.json'));
const { chromium } = require('playwright-core');

const [bookDir, pdf = '/usr/share/doc/octave/octave.pdf'] = process.argv.slice(2);
if (!bookDir || !fs.existsSync(path.join(bookDir, 'index.xhtml'))) {
  console.error('usage: node bench/search_browser_bench.mjs <book export folder> [long PDF]');
  process.exit(2);
}

const run = spawnSync('pdftotext', ['-enc', 'UTF-8', pdf, '-'], { encoding: 'utf8', maxBuffer: 1 << 30 });
if (run.status !== 0) {
  console.error('pdftotext failed: ' + run.stderr);
  process.exit(1);
}
const pages = run.stdout.split('\f').filter((t, i, all) => i < all.length - 1 || t.trim());
const records = pages.map((t, i) => ({
  page: i + 1,
  content: t.replace(/[\t\r\n]+/g, ' ').replace(/ +/g, ' ').trim(),
}));
const base = 'window.KorvelTextBase = [' + records.map((r) => `{"page":${r.page}, "content": ${JSON.stringify(r.content)}}`).join(',') + '];';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qeb35-search-bench-'));
const book = path.join(scratch, 'book');
fs.cpSync(bookDir, book, { recursive: true });
fs.writeFileSync(path.join(book, 'scripts', 'textbase.js'), base);

// Words of the long text: one found on many pages, one on few, phrases of two and three.
const words = new Map();
for (const r of records) for (const w of new Set(r.content.toLowerCase().match(/\p{L}{5,}/gu) || [])) words.set(w, (words.get(w) || 0) + 1);
const byPages = [...words].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1));
const common = byPages[0][0];
const rare = byPages.find(([, n]) => n === 2)[0];
const lines = run.stdout.split('\n').map((l) => l.trim().split(/ +/)).filter((ws) => ws.length >= 3 && ws.slice(0, 3).every((w) => /^\p{L}{3,}$/u.test(w)));
const line = lines[Math.floor(lines.length / 2)];
const queries = [common, rare, line.slice(0, 2).join(' '), line.slice(0, 3).join(' '), '"' + line.slice(0, 2).join(' ') + '"', 'doc*', '3.4'];

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(pathToFileURL(path.join(book, 'index.xhtml')).href);
  await page.waitForFunction(() => document.documentElement.classList.contains('qeb-ready'));
  const loadMs = await page.evaluate(async () => {
    const t = performance.now();
    await window.Qeb.searchIndex();
    return performance.now() - t;
  });
  await page.click('#qeb-search-open');
  console.log(`text base: ${records.length} pages, ${(Buffer.byteLength(base) / 1048576).toFixed(1)} MB (${pdf})`);
  console.log(`loading and reading it: ${loadMs.toFixed(0)} ms`);
  // A query at once, before the pages are cut into tokens while the browser idles.
  const cold = await page.evaluate(async (query) => {
    const t = performance.now();
    const results = await window.Qeb.runSearch(query);
    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    return { ms: performance.now() - t, n: results.length };
  }, queries[0]);
  console.log(`the first query at once (${JSON.stringify(queries[0])}, ${cold.n} pages): ${cold.ms.toFixed(0)} ms`);
  const idleMs = await page.evaluate(async () => {
    const t = performance.now();
    const index = await window.Qeb.searchIndex();
    while (index.prepared < index.pages.length) await new Promise((resolve) => setTimeout(resolve, 20));
    return performance.now() - t;
  });
  console.log(`pages cut into tokens while idle within ${idleMs.toFixed(0)} ms more; then, from the call to the shown results:`);
  for (const q of queries) {
    const times = [];
    let found = 0;
    // The search alone, without showing the results.
    const searchMs = await page.evaluate(async (query) => {
      const index = await window.Qeb.searchIndex();
      const t = performance.now();
      for (let i = 0; i < 5; i++) index.search(query);
      return (performance.now() - t) / 5;
    }, q);
    for (let i = 0; i < 5; i++) {
      const r = await page.evaluate(async (query) => {
        const t = performance.now();
        const results = await window.Qeb.runSearch(query);
        // The results are in the document; the next frame shows them.
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        return { ms: performance.now() - t, n: results.length };
      }, q);
      times.push(r.ms);
      found = r.n;
    }
    const warm = times.slice(1).sort((a, b) => a - b);
    console.log(
      `  ${JSON.stringify(q).padEnd(28)} ${String(found).padStart(5)} pages   search ${searchMs.toFixed(0).padStart(3)} ms   shown: first ${times[0].toFixed(0).padStart(4)} ms, then median ${warm[Math.floor(warm.length / 2)].toFixed(0).padStart(4)} ms, max ${warm[warm.length - 1].toFixed(0)} ms`,
    );
  }
} finally {
  await browser.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
