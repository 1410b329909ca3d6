#!/usr/bin/env node
// Page-turn time of a book served over a slow link, with and without the next page fetched
// ahead: the book is served over HTTP from this process, Chromium's network is throttled through
// DevTools (1.6 Mbit/s down, 0.75 Mbit/s up, 150 ms latency), and the reader dwells on each page
// before pressing "next". A turn is timed from the click to the new page ready with its images
// drawn. "Without" reports saveData to the viewer, which then fetches nothing ahead.
//
//   node bench/turn_bench.mjs <export folder> [first page=3] [turns=8] [dwell ms=4000]
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(sourceDir, 'viewer', 'package.json'));
const { chromium } = require('playwright-core');

const [bookArg, firstArg = '3', turnsArg = '8', dwellArg = '4000'] = process.argv.slice(2);
if (!bookArg) {
  console.error('usage: node bench/turn_bench.mjs <export folder> [first page] [turns] [dwell ms]');
  process.exit(2);
}
const book = path.resolve(bookArg);
const first = Number(firstArg);
const turns = Number(turnsArg);
const dwell = Number(dwellArg);

const TYPES = { '.xhtml': 'application/xhtml+xml', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.jpg': 'image/jpeg', '.woff2': 'font/woff2', '.woff': 'font/woff', '.svg': 'image/svg+xml' };
const server = http.createServer((req, res) => {
  const file = path.join(book, decodeURIComponent(new URL(req.url, 'http://x').pathname));
  if (!file.startsWith(book) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    res.writeHead(404);
    res.end();
    return;
  }
  // As a static server answers: the file's time, 304 to a request that has it.
  const modified = new Date(Math.floor(fs.statSync(file).mtimeMs / 1000) * 1000);
  if (Date.parse(req.headers['if-modified-since'] || '') >= modified.getTime()) {
    res.writeHead(304);
    res.end();
    return;
  }
  res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Last-Modified': modified.toUTCString() });
  fs.createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}/`;

async function run(ahead) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qeb35-turn-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
    viewport: { width: 1366, height: 768 },
  });
  const page = context.pages()[0] || (await context.newPage());
  if (!ahead) await page.addInitScript(() => Object.defineProperty(navigator, 'connection', { value: { saveData: true } }));
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 150,
    downloadThroughput: (1.6e6 / 8) | 0,
    uploadThroughput: (0.75e6 / 8) | 0,
  });
  const ready = () =>
    page.waitForFunction(
      () =>
        document.documentElement.classList.contains('qeb-ready') &&
        [...document.querySelectorAll('#page-container img')].every((i) => i.complete && i.naturalWidth > 0),
      null,
      { timeout: 60000, polling: 10 },
    );
  await page.goto(base + 'pages/page' + first + '.xhtml');
  await ready();
  const times = [];
  for (let i = 0; i < turns; i++) {
    await page.waitForTimeout(dwell);
    const next = 'pages/page' + (first + i + 1) + '.xhtml';
    const t0 = Date.now();
    await page.click('#qeb-next');
    await page.waitForURL('**/' + next, { timeout: 60000 });
    await ready();
    times.push(Date.now() - t0);
  }
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
  return times;
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const ahead of [false, true]) {
  const times = await run(ahead);
  console.log(
    (ahead ? 'with the next page ahead   ' : 'without (saveData)         ') +
      ` median ${median(times)} ms, mean ${Math.round(times.reduce((a, b) => a + b, 0) / times.length)} ms, turns: ${times.join(' ')}`,
  );
}
server.close();
