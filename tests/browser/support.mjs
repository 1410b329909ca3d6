// Shared set-up of the browser tests: qeb35 makes a book from the sample PDF (with the fake
// converter, or with qeb35-render when QEB_CONVERTER=builtin), and headless Chromium (Debian's,
// driven by playwright-core) reads it from file://. A test file calls useBook() at its top
// level; the book is made once per file, before its tests.
//
// Environment:
//   QEB_BUILD_DIR   the CMake build folder (holds src/qeb35, fakebin/ and qeb3data/)
//   QEB_SOURCE_DIR  the source folder (samples/, viewer/node_modules)
//   QEB_BOOK_DIR    optional: test this ready-made book folder instead of making one
//   QEB_ARTIFACTS   optional: where screenshots go (default <build>/browser-artifacts)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const sourceDir = path.resolve(
  process.env.QEB_SOURCE_DIR || path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..'),
);
export const buildDir = path.resolve(process.env.QEB_BUILD_DIR || path.join(sourceDir, 'build', 'ci'));
export const artifacts = path.resolve(process.env.QEB_ARTIFACTS || path.join(buildDir, 'browser-artifacts'));
export const require = createRequire(path.join(sourceDir, 'viewer', 'package.json'));
export const { chromium } = require('playwright-core');

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
];

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qeb35-browser-'));
export let bookDir = '';
const contexts = [];

function findChromium() {
  const found = spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).stdout.trim();
  assert.ok(found, 'Debian\'s chromium is not installed (scripts/install-deps.sh installs it)');
  return found;
}

function qpdf(args) {
  const run = spawnSync('qpdf', args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  assert.ok(run.status === 0 || run.status === 3, 'qpdf ' + args.join(' ') + ': ' + run.stderr);
  return run.stdout;
}

/** The sample PDF as a book with printed page labels (i, ii, then 1, 2, … from its third page)
 *  whose last two pages are A4, upright and landscape: written by qpdf into `dest`. */
export function labelledPdf(source, dest) {
  const pages = JSON.parse(qpdf(['--json', '--json-key=pages', source])).pages.map((p) => p.object);
  const root = /\/Root (\d+ \d+ R)/.exec(qpdf(['--show-object=trailer', source]))[1];
  const a4 = pages[pages.length - 2];
  const landscape = pages[pages.length - 1];
  const wanted = [root, a4, landscape].map((o) => '--json-object=' + o.split(' ')[0]);
  const json = JSON.parse(qpdf(['--json', '--json-key=qpdf', ...wanted, source]));
  const objects = json.qpdf[1];
  objects['obj:' + root].value['/PageLabels'] = { '/Nums': [0, { '/S': '/r' }, 2, { '/S': '/D' }] };
  objects['obj:' + a4].value['/MediaBox'] = [0, 0, 595.28, 841.89];
  objects['obj:' + landscape].value['/MediaBox'] = [0, 0, 841.89, 595.28];
  const update = path.join(scratch, 'labels.json');
  fs.writeFileSync(update, JSON.stringify({ qpdf: json.qpdf }));
  qpdf([source, '--update-from-json=' + update, dest]);
}

/** Makes the book: the sample PDF (or, with `labelled`, its labelled variant) in a scratch
 *  folder, the built data folder found through a scratch home folder, the fake converter first
 *  on PATH. */
export function makeBook(options = {}) {
  if (process.env.QEB_BOOK_DIR) return path.resolve(process.env.QEB_BOOK_DIR);
  const home = path.join(scratch, 'home');
  const work = path.join(scratch, 'work');
  fs.mkdirSync(home);
  fs.mkdirSync(work);
  const assets = path.join(buildDir, 'qeb3data');
  assert.ok(fs.existsSync(path.join(assets, 'qeb35', 'page.tpl')), 'the assets folder is not built: ' + assets);
  fs.symlinkSync(assets, path.join(home, 'qeb3data'));
  const samples = fs.readdirSync(path.join(sourceDir, 'samples')).filter((n) => n.endsWith('.pdf')).sort();
  assert.ok(samples.length, 'no sample PDF in samples/');
  const pdf = samples.includes('textbook.pdf') ? 'textbook.pdf' : samples[0];
  if (options.labelled) labelledPdf(path.join(sourceDir, 'samples', pdf), path.join(work, pdf));
  else fs.copyFileSync(path.join(sourceDir, 'samples', pdf), path.join(work, pdf));
  const run = spawnSync(path.join(buildDir, 'src', 'qeb35'), [pdf], {
    cwd: work,
    encoding: 'utf8',
    env: { ...process.env, HOME: home, PATH: path.join(buildDir, 'fakebin') + path.delimiter + process.env.PATH },
    timeout: 120000,
  });
  assert.equal(run.status, 0, 'qeb35 failed:\n' + run.stdout + run.stderr);
  const errorLog = path.join(work, 'convert.error.log');
  const errors = fs.existsSync(errorLog) ? fs.readFileSync(errorLog, 'utf8') : '';
  assert.equal(errors.trim(), '', 'the run logged errors (a missing asset?):\n' + errors);
  return path.join(work, 'export');
}

/** What poppler's pdfinfo says of a printed PDF (the bytes `pdf`), with every sheet's size. */
export function pdfInfo(pdf) {
  const file = path.join(fs.mkdtempSync(path.join(scratch, 'print-')), 'print.pdf');
  fs.writeFileSync(file, pdf);
  const info = spawnSync('pdfinfo', ['-f', '1', '-l', '100000', file], { encoding: 'utf8' });
  assert.equal(info.status, 0, info.stderr);
  return info.stdout;
}

export function url(rel) {
  return pathToFileURL(path.join(bookDir, rel)).href;
}

/** A browser with a fresh profile; console errors, page errors and failed requests are kept. */
export async function open(options = {}) {
  const profile = fs.mkdtempSync(path.join(scratch, 'profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    args: CHROMIUM_ARGS,
    headless: true,
    viewport: options.viewport || { width: 1280, height: 900 },
    hasTouch: Boolean(options.hasTouch),
    isMobile: Boolean(options.isMobile),
    deviceScaleFactor: options.deviceScaleFactor || 1,
  });
  contexts.push(context);
  const page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(15000);
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console: ' + m.text());
  });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('requestfailed', (r) => problems.push('failed request: ' + r.url() + ' ' + (r.failure() || {}).errorText));
  return { context, page, problems };
}

export async function shot(page, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, name) });
}

export function entryOf(page) {
  return decodeURIComponent(new URL(page.url()).pathname).slice(bookDir.length + 1);
}

export async function waitReady(page) {
  await page.waitForFunction(() => document.documentElement.classList.contains('qeb-ready'));
}

/** The text base as the book stores it. */
export function textBase() {
  const js = fs.readFileSync(path.join(bookDir, 'scripts', 'textbase.js'), 'utf8');
  const json = js.replace(/^\s*window\.KorvelTextBase\s*=\s*/, '').replace(/;\s*$/, '');
  return JSON.parse(json).sort((a, b) => a.page - b.page);
}

export function spin() {
  const js = fs.readFileSync(path.join(bookDir, 'scripts', 'spinArray.js'), 'utf8');
  return JSON.parse(/window\.KorvelSpin=(\[.*\])/.exec(js)[1]);
}

export const lower = (s) => s.toLowerCase().replace(/ё/g, 'е');
export const wordsOf = (s) => lower(s).match(/\p{L}+|\p{N}+/gu) || [];

/** Makes the book before the file's tests, and closes every browser and removes the scratch
 *  folder after them. */
export function useBook(options = {}) {
  before(() => {
    bookDir = makeBook(options);
    assert.ok(fs.existsSync(path.join(bookDir, 'index.xhtml')), 'no contents page in ' + bookDir);
  });

  after(async () => {
    for (const c of contexts) await c.close().catch(() => {});
    fs.rmSync(scratch, { recursive: true, force: true });
  });
}
