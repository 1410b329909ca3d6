#!/usr/bin/env node
// Links of a real PDF against the book that qeb35 makes from it with the built-in converter:
// prints the link annotations in the PDF (read with qpdf --json), those with a target a book
// may hold (a page of the PDF, an http, https or mailto address), the links in the book, and
// those that lie over their annotation and lead to the right page document or address.
//
//   node bench/links_bench.mjs <file.pdf> [<build folder, default build/ci>]
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const pdf = path.resolve(process.argv[2] || '');
const buildDir = path.resolve(process.argv[3] || path.join(sourceDir, 'build', 'ci'));
if (!process.argv[2] || !fs.existsSync(pdf)) {
  console.error('usage: node bench/links_bench.mjs <file.pdf> [<build folder>]');
  process.exit(2);
}

// The PDF's side, from qpdf alone.
const json = JSON.parse(execFileSync('qpdf', ['--json', pdf], { maxBuffer: 1 << 30 }).toString());
const objects = json.qpdf[1];
const get = (v) => {
  if (typeof v === 'string' && /^\d+ \d+ R$/.test(v)) {
    const o = objects['obj:' + v];
    return o && 'value' in o ? o.value : o && o.stream ? o.stream.dict : o;
  }
  return v;
};
const str = (v) => (typeof v === 'string' ? v.replace(/^[ub]:/, '') : '');
const pageRefs = json.pages.map((p) => p.object);
const pageOf = (ref) => pageRefs.indexOf(ref) + 1;
const catalog = get(objects.trailer.value['/Root']);
function named(name) {
  const dests = get(catalog['/Dests']);
  if (dests && dests['/' + name]) return get(dests['/' + name]);
  const walk = (node) => {
    node = get(node);
    if (!node) return null;
    const names = get(node['/Names']) || [];
    for (let i = 0; i + 1 < names.length; i += 2) if (str(get(names[i])) === name) return get(names[i + 1]);
    for (const kid of get(node['/Kids']) || []) {
      const found = walk(kid);
      if (found) return found;
    }
    return null;
  };
  return walk(get(catalog['/Names'] || {})['/Dests']);
}
function destPage(dest) {
  dest = get(dest);
  if (typeof dest === 'string') dest = named(dest.startsWith('/') ? dest.slice(1) : str(dest));
  if (dest && !Array.isArray(dest)) dest = get(dest['/D']);
  if (!Array.isArray(dest)) return 0;
  return typeof dest[0] === 'number' ? dest[0] + 1 : pageOf(dest[0]);
}
const wanted = []; // {page, rect, target}
let annotations = 0;
json.pages.forEach((p, i) => {
  const dict = get(p.object);
  const box = get(dict['/CropBox'] || dict['/MediaBox']).map(Number);
  for (const ref of get(dict['/Annots']) || []) {
    const a = get(ref);
    if (get(a['/Subtype']) !== '/Link') continue;
    annotations++;
    const r = get(a['/Rect']).map((v) => Number(get(v)));
    const rect = [Math.min(r[0], r[2]) - box[0], box[3] - Math.max(r[1], r[3])];
    const action = get(a['/A']) || {};
    let target = '';
    if (a['/Dest'] || get(action['/S']) === '/GoTo') {
      const n = destPage(a['/Dest'] || action['/D']);
      if (n > 0) target = 'page' + n + '.xhtml';
    } else if (get(action['/S']) === '/URI') {
      const uri = str(get(action['/URI'])).trim();
      if (/^(https?:\/\/|mailto:)./i.test(uri)) target = uri;
    }
    if (target) wanted.push({ page: i + 1, rect, target });
  }
});

// The book's side.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qeb35-links-'));
fs.mkdirSync(path.join(scratch, 'home'));
fs.symlinkSync(path.join(buildDir, 'qeb3data'), path.join(scratch, 'home', 'qeb3data'));
fs.copyFileSync(pdf, path.join(scratch, 'book.pdf'));
const started = process.hrtime.bigint();
const run = spawnSync(path.join(buildDir, 'src', 'qeb35'), ['book.pdf'], {
  cwd: scratch,
  env: { ...process.env, HOME: path.join(scratch, 'home'), QEB_CONVERTER: 'builtin' },
  encoding: 'utf8',
});
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
if (run.status !== 0) {
  console.error(run.stdout + run.stderr);
  process.exit(1);
}
let inBook = 0;
let right = 0;
const pages = path.join(scratch, 'export', 'pages');
const have = new Map();
for (const name of fs.readdirSync(pages)) {
  const n = Number(/^page(\d+)\.xhtml$/.exec(name)[1]);
  const html = fs.readFileSync(path.join(pages, name), 'utf8');
  const links = [];
  for (const m of html.matchAll(/<a class="l" href="([^"]*)"[^>]*><div class="d" style="left:([-0-9.]+)px;top:([-0-9.]+)px/g)) {
    links.push({ href: m[1].replace(/&amp;/g, '&').replace(/#dest=.*$/, ''), left: Number(m[2]), top: Number(m[3]) });
  }
  inBook += links.length;
  have.set(n, links);
}
for (const w of wanted) {
  const links = have.get(w.page) || [];
  const i = links.findIndex(
    (l) => Math.abs(l.left - w.rect[0]) < 1 && Math.abs(l.top - w.rect[1]) < 1 && decodeURI(l.href) === decodeURI(w.target),
  );
  if (i >= 0) {
    right++;
    links.splice(i, 1);
  }
}
fs.rmSync(scratch, { recursive: true, force: true });
console.log(`PDF: ${path.basename(pdf)}, ${json.pages.length} pages, converted in ${seconds.toFixed(1)} s`);
console.log(`link annotations in the PDF: ${annotations}`);
console.log(`  with a target a book may hold: ${wanted.length}`);
console.log(`links in the book: ${inBook}`);
console.log(`links over their annotation leading to the right page or address: ${right} ` +
  `(${((100 * right) / Math.max(1, wanted.length)).toFixed(1)}% of those with a usable target)`);
