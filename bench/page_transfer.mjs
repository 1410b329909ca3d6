#!/usr/bin/env node
// page_transfer: the bytes a browser reads to open one page document of a book, with an empty
// cache, on a laptop and on a phone with touch input: every file Chromium requests while the page loads and settles, by kind; and what a web
// server that compresses text files (gzip, level 6) would send for them.
//
// usage: node bench/page_transfer.mjs <book export folder> [page number]
//   (by default the middle page of the book)
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath, pathToFileURL } from 'node:url';

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(sourceDir, 'viewer', 'package.json'));
const { chromium } = require('playwright-core');

const [bookDir, pageArg] = process.argv.slice(2);
if (!bookDir) {
  console.error('usage: node bench/page_transfer.mjs <book export folder> [page number]');
  process.exit(2);
}
const pageCount = fs.readdirSync(path.join(bookDir, 'pages')).filter((n) => /^page\d+\.xhtml$/.test(n)).length;
const number = Number(pageArg || Math.max(1, Math.ceil(pageCount / 2)));
const file = path.resolve(bookDir, 'pages', `page${number}.xhtml`);
if (!fs.existsSync(file)) {
  console.error('page_transfer: no ' + file);
  process.exit(1);
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'],
});
const devices = [
  { name: 'on a laptop', options: { viewport: { width: 1366, height: 768 } } },
  { name: 'on a touch phone', options: { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true } },
];
const kb = (n) => (n / 1024).toFixed(0) + ' KB';
for (const device of devices) {
  const context = await browser.newContext(device.options);
  const page = await context.newPage();
  const files = new Set();
  page.on('request', (r) => {
    if (r.url().startsWith('file:')) files.add(fileURLToPath(r.url().replace(/[?#].*$/, '')));
  });
  await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
  await page.waitForTimeout(1500); // scripts that load more once the page is up
  await context.close();

  const kinds = {};
  let total = 0;
  let sent = 0;
  for (const f of files) {
    const size = fs.existsSync(f) ? fs.statSync(f).size : 0;
    sent += /\.(js|css|xhtml|svg)$/.test(f) && size ? zlib.gzipSync(fs.readFileSync(f), { level: 6 }).length : size;
    const kind = path.relative(path.resolve(bookDir), f).split(path.sep)[0];
    const name = kind === 'scripts' || kind === 'styles' ? path.basename(f) : kind;
    kinds[name] = (kinds[name] || 0) + size;
    total += size;
  }
  const parts = Object.entries(kinds)
    .sort((a, b) => b[1] - a[1])
    .map(([k, v]) => `${k} ${kb(v)}`);
  console.log(
    `opening page ${number} of ${pageCount} ${device.name}: ${kb(total)} read from ${files.size} files, ${kb(sent)} sent by a server` +
      ` that compresses text (${parts.join(', ')})`,
  );
}
await browser.close();
