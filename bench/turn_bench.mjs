#!/usr/bin/env node
// Page-turn time of a book beside pdf.js over the same slow link. Each book folder is served
// over HTTP from this process together with the PDF it was made from, which pdf.js's viewer
// (pdfjs-dist's PDFViewer, set up as pdf.js's own viewer does: range requests, streaming, the
// next page drawn ahead) reads from the same server. The link is this server's: every response
// waits 150 ms, and all responses share 1.6 Mbit/s.
//
// Chromium runs without DevTools attached: a DevTools session (Playwright's, or its network
// throttling) turns off the drawing of pages ahead that the book asks for. So the pages drive
// themselves: the server adds a small script to each page it serves that waits until the page
// is shown, dwells on it, notes the time and presses "next", and reports both moments back. A
// turn lasts from the click to the first frame with the new page ready: in the book, the new
// document laid out with its images loaded; in pdf.js, the new page's canvas drawn. The book is
// timed three ways: "nothing ahead" tells its viewer that the reader saves data, so that it
// fetches nothing ahead; "fetched ahead" hides speculation rules from it, as in a browser
// without them; "drawn ahead" is the viewer as it is.
//
//   node bench/turn_bench.mjs [--first=3] [--turns=12] [--dwell=4000] \
//        <book folder> <book.pdf> [<book folder> <book.pdf> ...]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_ARGS } from '../tests/browser/chromium-args.mjs';

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(sourceDir, 'viewer', 'package.json'));
const pdfjsDir = path.dirname(require.resolve('pdfjs-dist/package.json'));

const options = { first: 3, turns: 12, dwell: 4000 };
const pairs = [];
for (const arg of process.argv.slice(2)) {
  const m = /^--(first|turns|dwell)=(\d+)$/.exec(arg);
  if (m) options[m[1]] = Number(m[2]);
  else pairs.push(path.resolve(arg));
}
if (!pairs.length || pairs.length % 2) {
  console.error('usage: node bench/turn_bench.mjs [--first=3] [--turns=12] [--dwell=4000] <book folder> <book.pdf> ...');
  process.exit(2);
}
const books = [];
for (let i = 0; i < pairs.length; i += 2) books.push({ folder: pairs[i], pdf: pairs[i + 1] });
const LATENCY_MS = 150;
const BYTES_PER_S = 1.6e6 / 8;
const last = options.first + options.turns;

/** The script that drives a page (run in the page, given `cfg`): once page n is shown it
 *  reports the moment, dwells, reports the click's moment and presses "next". */
function driver(cfg) {
  if (cfg.saveData) Object.defineProperty(navigator, 'connection', { value: { saveData: true } });
  if (cfg.fetchOnly) HTMLScriptElement.supports = () => false;
  const now = () => performance.timeOrigin + performance.now();
  const report = (what, data) => fetch('/bench/' + what, { method: 'POST', body: JSON.stringify(data), keepalive: true });
  let n = cfg.pdfjs ? cfg.first : Number(/page(\d+)\.xhtml$/.exec(location.pathname)[1]);
  const shown = cfg.pdfjs
    ? () => Boolean(window.pageDrawn && window.pageDrawn(n))
    : () =>
        document.documentElement.classList.contains('qeb-ready') &&
        [...document.querySelectorAll('#page-container img')].every((i) => i.complete && i.naturalWidth > 0);
  const watch = () => {
    if (!shown()) {
      requestAnimationFrame(watch);
      return;
    }
    const nav = performance.getEntriesByType('navigation')[0];
    report('shown', { page: n, at: now(), ahead: Boolean(nav && nav.activationStart > 0) });
    if (n >= cfg.last) return;
    setTimeout(() => {
      n++;
      report('click', { page: n, at: now() });
      document.querySelector(cfg.pdfjs ? '#next' : '#qeb-next').click();
      if (cfg.pdfjs) requestAnimationFrame(watch);
    }, cfg.dwell);
  };
  // A page drawn ahead starts counting when the reader turns to it.
  if (document.prerendering) document.addEventListener('prerenderingchange', () => requestAnimationFrame(watch), { once: true });
  else requestAnimationFrame(watch);
}

function driverTag(cfg) {
  const js = `(${driver})(${JSON.stringify({ ...cfg, first: options.first, last, dwell: options.dwell })});`;
  return `<script src="data:text/javascript;base64,${Buffer.from(js).toString('base64')}"></script>`;
}

// pdf.js's viewer page: the components of pdfjs-dist's viewer with the settings its own viewer
// starts with (automatic zoom, vertical scrolling, the next page drawn ahead).
const PDFJS_PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>pdf.js</title>
<link rel="stylesheet" href="dist/web/pdf_viewer.css">
<style>
body { margin: 0; background: #525659; }
#bar { height: 32px; background: #38383d; }
#viewerContainer { position: absolute; top: 32px; left: 0; right: 0; bottom: 0; overflow: auto; }
</style>
DRIVER
</head>
<body><div id="bar"><button id="next">next</button></div>
<div id="viewerContainer"><div id="viewer" class="pdfViewer"></div></div>
<script type="module">
import * as pdfjsLib from './dist/build/pdf.mjs';
globalThis.pdfjsLib = pdfjsLib;
const { EventBus, PDFLinkService, PDFViewer, RenderingStates } = await import('./dist/web/pdf_viewer.mjs');
pdfjsLib.GlobalWorkerOptions.workerSrc = './dist/build/pdf.worker.mjs';
const first = Number(new URLSearchParams(location.search).get('page')) || 1;
const container = document.getElementById('viewerContainer');
const eventBus = new EventBus();
const linkService = new PDFLinkService({ eventBus });
const viewer = new PDFViewer({ container, eventBus, linkService });
linkService.setViewer(viewer);
eventBus.on('pagesinit', () => {
  viewer.currentScaleValue = 'auto';
  viewer.currentPageNumber = first;
});
const doc = await pdfjsLib.getDocument({
  url: 'book.pdf',
  cMapUrl: './dist/cmaps/',
  cMapPacked: true,
  standardFontDataUrl: './dist/standard_fonts/',
  wasmUrl: './dist/wasm/',
  iccUrl: './dist/iccs/',
}).promise;
viewer.setDocument(doc);
linkService.setDocument(doc);
document.getElementById('next').addEventListener('click', () => viewer.nextPage());
window.pageDrawn = (n) => {
  const view = viewer.getPageView(n - 1);
  return viewer.currentPageNumber === n && Boolean(view) && view.renderingState === RenderingStates.FINISHED;
};
</script></body></html>`;

const TYPES = {
  '.xhtml': 'application/xhtml+xml',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.svg': 'image/svg+xml',
  '.pdf': 'application/pdf',
  '.wasm': 'application/wasm',
};

let run = null; // the run being measured: { book, cfg, clicks, times, ahead, done }

/** What an address names: the pdf.js page, or a file of the book folder (/), of pdfjs-dist
 *  (/pdfjs/dist/) or the PDF (/pdfjs/book.pdf). */
function fileOf(rel) {
  if (!run) return {};
  if (rel === '/pdfjs/viewer.html') return { data: Buffer.from(PDFJS_PAGE.replace('DRIVER', driverTag({ pdfjs: true }))) };
  if (rel === '/pdfjs/book.pdf') return { file: run.book.pdf };
  const [root, sub] = rel.startsWith('/pdfjs/dist/') ? [pdfjsDir, rel.slice('/pdfjs/dist'.length)] : [run.book.folder, rel];
  const file = path.join(root, sub);
  if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) return {};
  // A page of the book gets the driver first in its head.
  if (/^\/pages\/page\d+\.xhtml$/.test(rel)) {
    const xhtml = fs.readFileSync(file, 'utf8').replace('<head>', '<head>' + driverTag(run.cfg));
    return { data: Buffer.from(xhtml), file };
  }
  return { file };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The link's one pipe: each chunk of any response is sent when the ones before it have passed.
let pipeFree = 0;
async function send(res, status, headers, body = {}) {
  await sleep(LATENCY_MS);
  res.writeHead(status, headers);
  const chunks = body.data ? [body.data] : body.file ? fs.createReadStream(body.file, { ...body.range, highWaterMark: 16384 }) : [];
  for await (const chunk of chunks) {
    if (res.destroyed) return;
    pipeFree = Math.max(pipeFree, Date.now()) + (chunk.length * 1000) / BYTES_PER_S;
    await sleep(pipeFree - Date.now());
    if (!res.write(chunk)) await new Promise((r) => res.once('drain', r));
  }
  res.end();
}

/** The pages' reports: the click's moment, then the new page shown. Not sent over the link. */
function onReport(what, data) {
  if (!run) return;
  if (what === 'click') run.clicks.set(data.page, data.at);
  if (what === 'shown' && run.clicks.has(data.page)) {
    run.times.push(Math.round(data.at - run.clicks.get(data.page)));
    if (data.ahead) run.ahead++;
  }
  if (what === 'shown' && data.page >= last) run.done();
}

// As a static server answers: the file's time, 304 to a request that has it, byte ranges.
const server = http.createServer((req, res) => {
  const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  if (rel.startsWith('/bench/')) {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      onReport(rel.slice('/bench/'.length), JSON.parse(body || '{}'));
      res.writeHead(204);
      res.end();
    });
    return;
  }
  const { data, file } = fileOf(rel);
  if (!file) {
    send(res, data ? 200 : 404, data ? { 'Content-Type': 'text/html; charset=utf-8' } : {}, { data });
    return;
  }
  const stat = fs.statSync(file);
  const modified = new Date(Math.floor(stat.mtimeMs / 1000) * 1000);
  if (Date.parse(req.headers['if-modified-since'] || '') >= modified.getTime()) {
    send(res, 304, {});
    return;
  }
  const headers = {
    'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
    'Last-Modified': modified.toUTCString(),
  };
  if (data) {
    send(res, 200, { ...headers, 'Content-Length': data.length }, { data });
    return;
  }
  headers['Accept-Ranges'] = 'bytes';
  const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
  if (range) {
    const start = Number(range[1]);
    const end = Math.min(range[2] ? Number(range[2]) : stat.size - 1, stat.size - 1);
    const partial = { ...headers, 'Content-Range': `bytes ${start}-${end}/${stat.size}`, 'Content-Length': end - start + 1 };
    send(res, 206, partial, { file, range: { start, end } });
    return;
  }
  send(res, 200, { ...headers, 'Content-Length': stat.size }, { file });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}/`;

/** Opens `start` in a fresh Chromium with no DevTools attached and waits until the pages have
 *  turned to the last one; returns each turn's milliseconds and how many turns found the page
 *  drawn ahead. */
async function timeTurns(book, start, cfg) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qeb35-turn-'));
  const finished = new Promise((resolve) => (run = { book, cfg, clicks: new Map(), times: [], ahead: 0, done: resolve }));
  const browser = spawn(
    '/usr/bin/chromium',
    [...CHROMIUM_ARGS, '--window-size=1366,768', '--user-data-dir=' + profile, start],
    { stdio: 'ignore', detached: true },
  );
  const limit = (options.turns * (options.dwell + 60000)) | 0;
  const timedOut = await Promise.race([finished.then(() => false), sleep(limit).then(() => true)]);
  process.kill(-browser.pid, 'SIGTERM');
  await new Promise((r) => (browser.exitCode !== null ? r() : browser.once('exit', r)));
  fs.rmSync(profile, { recursive: true, force: true });
  const { times, ahead } = run;
  run = null;
  if (timedOut) throw new Error(`${start}: the pages did not reach page ${last} in ${limit} ms`);
  return { times, ahead };
}

const sorted = (xs) => xs.slice().sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  return s.length % 2 ? s[(s.length - 1) / 2] : Math.round((s[s.length / 2 - 1] + s[s.length / 2]) / 2);
};
const p90 = (xs) => sorted(xs)[Math.ceil(xs.length * 0.9) - 1];
const cell = (xs) => `${median(xs)} / ${p90(xs)}`;

const rows = [];
for (const book of books) {
  const name = path.basename(book.pdf);
  const first = `pages/page${options.first}.xhtml`;
  const without = await timeTurns(book, base + first, { saveData: true });
  const fetched = await timeTurns(book, base + first, { fetchOnly: true });
  const ahead = await timeTurns(book, base + first, {});
  const pdfjs = await timeTurns(book, base + 'pdfjs/viewer.html?page=' + options.first, { pdfjs: true });
  for (const [who, r] of [
    ['book, nothing ahead', without],
    ['book, next page fetched ahead', fetched],
    ['book, next page drawn ahead', ahead],
    ['pdf.js', pdfjs],
  ]) {
    console.log(`${name}: ${who}: ${r.times.join(' ')} ms` + (who.startsWith('book') ? `; drawn ahead: ${r.ahead} of ${r.times.length}` : ''));
  }
  rows.push([name, cell(without.times), cell(fetched.times), cell(ahead.times), cell(pdfjs.times)]);
}
server.close();

console.log(
  `\npage turns ${options.first}→${last}, ${options.dwell} ms on each page, 1.6 Mbit/s and ${LATENCY_MS} ms per response; ` +
    'median / p90 in ms',
);
const head = ['book', 'ours, nothing ahead', 'ours, fetched ahead', 'ours, drawn ahead', 'pdf.js'];
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
for (const r of [head, widths.map((w) => '-'.repeat(w)), ...rows]) console.log(r.map((c, i) => c.padEnd(widths[i])).join('  '));
