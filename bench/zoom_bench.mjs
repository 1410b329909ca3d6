#!/usr/bin/env node
// How sharp a book's pages look zoomed on a phone, and how long they take to paint, per kind of
// page (text, line art, shading, photograph: bench/page_kinds.py). For a few pages of each kind,
// Debian's Chromium shows the page document on a 390 x 844 phone of density 3 at 200 % and
// 300 % zoom; a screenshot of the text near the page's top-left corner is compared with the same
// place drawn by "pdftoppm" at the matching resolution (bench/edge_energy, 1.0 = as sharp as a
// vector render: the energy of edges, which a staircase for a slope raises, and the steepness
// of edges, which counts how few pixels an edge is spread over whatever its length). "before"
// is the page with its sharper form blocked (the 200 dpi background alone), "after" the page as
// the viewer shows it. Paint times: the page at page width on a 1366 x 768 laptop (largest
// contentful paint from file://), and the sharper form at 300 % on the phone, from the zoom
// until it is painted (fetched, decoded, drawn).
// Beside them, "pdf.js": the same place of the page drawn by pdfjs-dist (the viewer's
// devDependency) onto a canvas of the phone's device pixels at the same zoom, against the same
// pdftoppm reference. QEB_ZOOM_SHOTS=<folder> keeps the screenshots there. QEB_ZOOM_ONLY=<n,n,...>
// measures those pages alone (each under its kind), QEB_ZOOM_AT=<x>,<y> another place than 12 %
// across and 10 % down (fractions of the page: the text beside a photograph, for one).
//
// usage: node bench/zoom_bench.mjs <export folder> <book.pdf> [build folder] [pages per kind]
//   build folder: holds bench/edge_energy (default build/dev); pages per kind: default 3
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const [exportDir, pdf, buildArg, perKindArg] = process.argv.slice(2);
if (!exportDir || !pdf) {
  console.error('usage: node bench/zoom_bench.mjs <export folder> <book.pdf> [build folder] [pages per kind]');
  process.exit(2);
}
const build = path.resolve(buildArg || path.join(root, 'build', 'dev'));
const perKind = Number(perKindArg) || 3;
const edgeEnergy = path.join(build, 'bench', 'edge_energy');
const require = createRequire(path.join(root, 'viewer', 'package.json'));
const { chromium } = require('playwright-core');
const pdfjsDir = path.dirname(require.resolve('pdfjs-dist/package.json'));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qeb_zoom_bench-'));
const DPR = 3;
const only = process.env.QEB_ZOOM_ONLY ? process.env.QEB_ZOOM_ONLY.split(',').map(Number) : null;
const [AT_X, AT_Y] = (process.env.QEB_ZOOM_AT || '0.12,0.1').split(',').map(Number);
const CLIP = { x: 0, y: 80, width: 390, height: 600 }; // below the toolbar, in CSS px

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(cmd + ' ' + args.join(' ') + ': ' + r.stderr);
  return r.stdout;
}

/** Pages by kind, as page_kinds.py tells them, a few of each spread over the book. */
function pagesByKind() {
  const out = run('python3', [path.join(root, 'bench', 'page_kinds.py'), path.join(exportDir, 'images'), '--list']);
  const kinds = new Map();
  for (const line of out.trim().split('\n')) {
    const [n, ...kind] = line.split(' ');
    const k = kind.join(' ');
    if (!kinds.has(k)) kinds.set(k, []);
    kinds.get(k).push(Number(n));
  }
  for (const [k, list] of kinds) {
    list.sort((a, b) => a - b);
    const step = list.length / Math.min(perKind, list.length);
    kinds.set(k, Array.from({ length: Math.min(perKind, list.length) }, (_, i) => list[Math.floor(i * step + step / 2)]));
    if (only) kinds.set(k, list.filter((n) => only.includes(n)));
    if (!kinds.get(k).length) kinds.delete(k);
  }
  return kinds;
}

/** The crop box of page `n` in points: [x0, y0, x1, y1]. */
function cropBox(n) {
  const out = run('pdfinfo', ['-f', String(n), '-l', String(n), '-box', pdf]);
  const m = new RegExp('Page\\s+' + n + ' CropBox:\\s+([-0-9.]+)\\s+([-0-9.]+)\\s+([-0-9.]+)\\s+([-0-9.]+)').exec(out);
  return m.slice(1, 5).map(Number);
}

const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] : NaN);
const fmt = (x, d = 2) => (isFinite(x) ? x.toFixed(d) : '-');

async function open(browser, options, blockSharp) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  if (blockSharp) await page.route(/\/images\/[^/]+(\.svg|-zoom\.png|-draw\.js)$/, (r) => r.abort());
  return { context, page };
}

async function load(page, n) {
  await page.goto(pathToFileURL(path.join(exportDir, 'pages', 'page' + n + '.xhtml')).href);
  await page.waitForFunction(() => document.documentElement.classList.contains('qeb-ready'));
  await page.waitForLoadState('load');
}

/** Paint time of the page at page width on a laptop: its largest contentful paint. */
async function pageWidthPaint(browser, n) {
  const { context, page } = await open(browser, { viewport: { width: 1366, height: 768 } }, false);
  await load(page, n);
  const t = await page.evaluate(
    () =>
      new Promise((resolve) => {
        new PerformanceObserver((list) => {
          const e = list.getEntries();
          resolve(e[e.length - 1].startTime);
        }).observe({ type: 'largest-contentful-paint', buffered: true });
        setTimeout(() => resolve(NaN), 5000);
      }),
  );
  await context.close();
  return t;
}

/** Edge steepness of the zoomed page beside pdftoppm's, at 200 and 300 %, and (unblocked) the
 *  time the sharper form took to show at 300 %. */
async function zoomed(browser, n, blockSharp) {
  const { context, page } = await open(
    browser,
    { viewport: { width: 390, height: 844 }, deviceScaleFactor: DPR, isMobile: true, hasTouch: true },
    blockSharp,
  );
  await load(page, n);
  const [x0, y0, x1] = cropBox(n);
  const widthPt = x1 - x0;
  const result = { energy: {}, steep: {}, paint: NaN, at: {} };
  for (const zoom of [200, 300]) {
    const ms = await page.evaluate(async (z) => {
      const bg = document.querySelector('#page-container .pc > img.bi');
      const pf = document.querySelector('#page-container .pf');
      const t0 = performance.now();
      Qeb.frame.zoomTo(z);
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      // The sharper raster or SVG in place of the background, or the page drawn on its canvas.
      const shown = () =>
        (pf.hasAttribute('data-sharp') && bg.getAttribute('src').endsWith(pf.getAttribute('data-sharp'))) ||
        pf.getAttribute('data-sharp-shown') === 'drawing';
      if (pf.hasAttribute('data-sharp') || pf.hasAttribute('data-draw')) {
        const until = t0 + 8000;
        while (!shown() && performance.now() < until) await frame();
      }
      await frame();
      await frame();
      return shown() ? performance.now() - t0 : NaN;
    }, zoom);
    if (zoom === 200) result.paint = ms; // the sharper form comes in at the first zoom
    // The page's point at AT_X across and AT_Y down goes to the clip's top-left corner.
    const g = await page.evaluate(([clip, atX, atY]) => {
      const pf = document.querySelector('#page-container .pf');
      const stage = document.getElementById('qeb-stage') || document.scrollingElement;
      let r = pf.getBoundingClientRect();
      stage.scrollLeft += r.left + atX * r.width - clip.x;
      stage.scrollTop += r.top + atY * r.height - clip.y;
      r = pf.getBoundingClientRect();
      window.scrollBy(r.left + atX * r.width - clip.x, r.top + atY * r.height - clip.y);
      r = pf.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width };
    }, [CLIP, AT_X, AT_Y]);
    await page.waitForTimeout(150);
    // A drawing is drawn anew for the part of the page now in view.
    await page.waitForFunction(() => !Qeb.sharpBusy || !Qeb.sharpBusy());
    await page.waitForTimeout(50);
    const shot = path.join(work, `p${n}-${zoom}-${blockSharp ? 'before' : 'after'}.png`);
    await page.screenshot({ path: shot, clip: CLIP });
    const cssPerPt = g.width / widthPt;
    const dpi = cssPerPt * DPR * 72;
    const px = (css) => Math.round(css * DPR);
    const ref = path.join(work, `ref${n}-${zoom}`);
    run('pdftoppm', [
      '-r', fmt(dpi, 3), '-f', String(n), '-l', String(n), '-singlefile', '-png',
      '-x', String(px(CLIP.x - g.left)), '-y', String(px(CLIP.y - g.top)),
      '-W', String(px(CLIP.width)), '-H', String(px(CLIP.height)), pdf, ref,
    ]);
    const [, , energy, , , steep] = run(edgeEnergy, [shot, ref + '.png']).trim().split(' ').map(Number);
    result.energy[zoom] = energy;
    result.steep[zoom] = steep;
    result.at[zoom] = { dpi, x: px(CLIP.x - g.left), y: px(CLIP.y - g.top), ref: ref + '.png' };
  }
  await context.close();
  return result;
}

// pdf.js's canvas: pdfjs-dist's build and the PDF served over HTTP (its worker is a module).
const PDFJS_PAGE = `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script type="module">
import * as pdfjsLib from '/pdfjs/build/pdf.mjs';
pdfjsLib.GlobalWorkerOptions.workerSrc = '/pdfjs/build/pdf.worker.mjs';
const doc = await pdfjsLib.getDocument({ url: '/book.pdf', cMapUrl: '/pdfjs/cmaps/', cMapPacked: true,
  standardFontDataUrl: '/pdfjs/standard_fonts/', wasmUrl: '/pdfjs/wasm/', iccUrl: '/pdfjs/iccs/' }).promise;
// Page n drawn at dpi, and the part of w x h device pixels at x, y as a PNG data address.
window.draw = async (n, dpi, x, y, w, h) => {
  const page = await doc.getPage(n);
  const viewport = page.getViewport({ scale: dpi / 72 });
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(viewport.width);
  canvas.height = Math.ceil(viewport.height);
  const t0 = performance.now();
  await page.render({ canvasContext: canvas.getContext('2d'), viewport }).promise;
  window.lastDrawMs = performance.now() - t0;
  const part = document.createElement('canvas');
  part.width = w;
  part.height = h;
  const ctx = part.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, w, h);
  ctx.drawImage(canvas, -x, -y);
  return part.toDataURL('image/png');
};
window.ready = true;
</script></body></html>`;
const TYPES = { '.mjs': 'text/javascript', '.pdf': 'application/pdf', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  let file = null;
  if (rel === '/') {
    res.writeHead(200, { 'content-type': 'text/html' });
    return res.end(PDFJS_PAGE);
  }
  if (rel === '/book.pdf') file = pdf;
  else if (rel.startsWith('/pdfjs/')) file = path.join(pdfjsDir, rel.slice('/pdfjs'.length));
  if (!file || !file.startsWith(rel === '/book.pdf' ? file : pdfjsDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    res.writeHead(404);
    return res.end();
  }
  res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));

/** Edge energy and steepness of pdf.js's canvas beside pdftoppm's, at the places `zoomed` measured,
 *  and the time pdf.js took to draw the page at the first zoom once it had drawn it at page width
 *  on the phone (as its viewer does: the page's fonts and images already read). */
async function pdfjsSharp(pdfjsPage, n, at, widthPt) {
  const out = { energy: {}, steep: {}, paint: NaN };
  await pdfjsPage.evaluate(([n, dpi]) => window.draw(n, dpi, 0, 0, 1, 1), [n, ((390 * DPR) / widthPt) * 72]);
  for (const [zoom, a] of Object.entries(at)) {
    const url = await pdfjsPage.evaluate(
      ([n, dpi, x, y, w, h]) => window.draw(n, dpi, x, y, w, h),
      [n, a.dpi, a.x, a.y, Math.round(CLIP.width * DPR), Math.round(CLIP.height * DPR)],
    );
    if (zoom === '200') out.paint = await pdfjsPage.evaluate(() => window.lastDrawMs);
    const shot = path.join(work, `p${n}-${zoom}-pdfjs.png`);
    fs.writeFileSync(shot, Buffer.from(url.split(',')[1], 'base64'));
    const figures = run(edgeEnergy, [shot, a.ref]).trim().split(' ').map(Number);
    out.energy[zoom] = figures[2];
    out.steep[zoom] = figures[5];
  }
  return out;
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
});
try {
  const pdfjsContext = await browser.newContext();
  const pdfjsPage = await pdfjsContext.newPage();
  pdfjsPage.setDefaultTimeout(60000);
  await pdfjsPage.goto(`http://127.0.0.1:${server.address().port}/`);
  await pdfjsPage.waitForFunction(() => window.ready === true);
  console.log(
    'kind        pages  energy 200%          energy 300%          steepness 200%       steepness 300%       paint at page width  sharper form at 200%          pdf.js at 200%',
  );
  for (const [kind, pages] of pagesByKind()) {
    const rows = [];
    for (const n of pages) {
      const before = await zoomed(browser, n, true);
      const after = await zoomed(browser, n, false);
      const [x0, , x1] = cropBox(n);
      const pdfjs = await pdfjsSharp(pdfjsPage, n, after.at, x1 - x0);
      rows.push({ n, before, after, pdfjs, paint: await pageWidthPaint(browser, n) });
    }
    const m = (f) => median(rows.map(f).filter(isFinite));
    const shown = rows.filter((r) => isFinite(r.after.paint));
    console.log(
      `${kind.padEnd(11)} ${rows.map((r) => r.n).join(',').padEnd(6)} ` +
        ['energy', 'steep']
          .map((k) =>
            [200, 300]
              .map((z) =>
                `${fmt(m((r) => r.before[k][z]))} / ${fmt(m((r) => r.after[k][z]))} / ${fmt(m((r) => r.pdfjs[k][z]))}`.padEnd(21),
              )
              .join(''),
          )
          .join('')
          .padEnd(84) +
        `${fmt(m((r) => r.paint), 0)} ms`.padEnd(21) +
        (shown.length ? `${fmt(median(shown.map((r) => r.after.paint)), 0)} ms (max ${fmt(Math.max(...shown.map((r) => r.after.paint)), 0)}), ${shown.length}/${rows.length} pages` : 'none').padEnd(31) +
        `${fmt(m((r) => r.pdfjs.paint), 0)} ms (max ${fmt(Math.max(...rows.map((r) => r.pdfjs.paint)), 0)})`,
    );
  }
  console.log(
    'energy, steepness (each before / after / pdf.js): of the edges of the screenshot (pdf.js: of its canvas) / of pdftoppm at the same resolution (390x844, density 3)\n' +
      'sharper form at 200%: from the zoom until it is painted, median (max); pdf.js at 200%: its drawing of the page at that zoom, after one at page width',
  );
  await pdfjsContext.close();
} finally {
  await browser.close();
  server.close();
  if (process.env.QEB_ZOOM_SHOTS) {
    fs.mkdirSync(process.env.QEB_ZOOM_SHOTS, { recursive: true });
    for (const f of fs.readdirSync(work)) if (/^p\d+-/.test(f)) fs.copyFileSync(path.join(work, f), path.join(process.env.QEB_ZOOM_SHOTS, f));
  }
  fs.rmSync(work, { recursive: true, force: true });
}
