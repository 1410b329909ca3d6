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
import { CHROMIUM_ARGS } from './chromium-args.mjs';

export const sourceDir = path.resolve(
  process.env.QEB_SOURCE_DIR || path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..'),
);
export const buildDir = path.resolve(process.env.QEB_BUILD_DIR || path.join(sourceDir, 'build', 'ci'));
export const artifacts = path.resolve(process.env.QEB_ARTIFACTS || path.join(buildDir, 'browser-artifacts'));
export const require = createRequire(path.join(sourceDir, 'viewer', 'package.json'));
export const { chromium } = require('playwright-core');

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

/** Writes into `dest` the PDF `source` changed by `edit`, which is given the objects of the
 *  document catalog and its pages (as qpdf's JSON: {"obj:N 0 R": {value}}), their names and the
 *  next free object number, and changes or adds objects in place. */
function editPdf(source, dest, edit) {
  const pages = JSON.parse(qpdf(['--json', '--json-key=pages', source])).pages.map((p) => p.object);
  const root = /\/Root (\d+ \d+ R)/.exec(qpdf(['--show-object=trailer', source]))[1];
  const wanted = [root, ...pages].map((o) => '--json-object=' + o.split(' ')[0]);
  const json = JSON.parse(qpdf(['--json', '--json-key=qpdf', ...wanted, source]));
  edit({ objects: json.qpdf[1], root, pages, next: json.qpdf[0].maxobjectid + 1 });
  const update = path.join(fs.mkdtempSync(path.join(scratch, 'edit-')), 'update.json');
  fs.writeFileSync(update, JSON.stringify({ qpdf: json.qpdf }));
  qpdf([source, '--update-from-json=' + update, dest]);
}

/** The sample PDF as a book with printed page labels (i, ii, then 1, 2, … from its third page)
 *  whose last two pages are A4, upright and landscape: written by qpdf into `dest`. */
export function labelledPdf(source, dest) {
  editPdf(source, dest, ({ objects, root, pages }) => {
    objects['obj:' + root].value['/PageLabels'] = { '/Nums': [0, { '/S': '/r' }, 2, { '/S': '/D' }] };
    objects['obj:' + pages[pages.length - 2]].value['/MediaBox'] = [0, 0, 595.28, 841.89];
    objects['obj:' + pages[pages.length - 1]].value['/MediaBox'] = [0, 0, 841.89, 595.28];
  });
}

/** The sample PDF with a long outline in place of its own: `chapters` top-level entries of
 *  `sections` entries each, chapter c ("Глава c") on page c + 1 with its sections ("Раздел c.s")
 *  down the same page. */
export function longOutlinePdf(source, dest, chapters, sections) {
  editPdf(source, dest, ({ objects, root, pages, next }) => {
    const ref = (n) => n + ' 0 R';
    const outlines = next++;
    const item = (n, fields) => (objects['obj:' + ref(n)] = { value: fields });
    const chain = (parent, titles) => {
      const nums = titles.map(() => next++);
      nums.forEach((n, i) => {
        const [title, page, top] = titles[i];
        item(n, {
          '/Title': 'u:' + title,
          '/Parent': ref(parent),
          '/Dest': [pages[page - 1], '/XYZ', 0, top, null],
          ...(i > 0 ? { '/Prev': ref(nums[i - 1]) } : {}),
          ...(i + 1 < nums.length ? { '/Next': ref(nums[i + 1]) } : {}),
        });
      });
      return nums;
    };
    const heads = chain(
      outlines,
      Array.from({ length: chapters }, (_, c) => ['Глава ' + (c + 1), Math.min(c + 2, pages.length), 560]),
    );
    heads.forEach((n, c) => {
      const page = Math.min(c + 2, pages.length);
      const subs = chain(
        n,
        Array.from({ length: sections }, (_, k) => ['Раздел ' + (c + 1) + '.' + (k + 1), page, 480 - k * 90]),
      );
      Object.assign(objects['obj:' + ref(n)].value, { '/First': ref(subs[0]), '/Last': ref(subs[subs.length - 1]), '/Count': -sections });
    });
    item(outlines, { '/Type': '/Outlines', '/First': ref(heads[0]), '/Last': ref(heads[heads.length - 1]), '/Count': chapters });
    objects['obj:' + root].value['/Outlines'] = ref(outlines);
  });
}

/** Makes the book: the sample PDF (or, with `labelled`, its labelled variant; with `outline`
 *  [chapters, sections], the variant with that long outline) in a scratch folder, the built data
 *  folder found through a scratch home folder, the fake converter first on PATH. */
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
  const sample = path.join(sourceDir, 'samples', pdf);
  if (options.labelled) labelledPdf(sample, path.join(work, pdf));
  else if (options.outline) longOutlinePdf(sample, path.join(work, pdf), ...options.outline);
  else fs.copyFileSync(sample, path.join(work, pdf));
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

/** On the contents page: fills the print form with `from` and `to` and sends it, with the
 *  browser's print dialog replaced by a counter. Returns the form's status line and, when the
 *  range went to the printer, the printed PDF (`page.pdf` with `pdfOptions`); else pdf is null. */
export async function printRange(page, from, to, pdfOptions = { preferCSSPageSize: true }) {
  const calls = await page.evaluate(() => {
    if (!('printCalls' in window)) {
      window.printCalls = 0;
      window.print = () => window.printCalls++;
    }
    const status = document.getElementById('qeb-print-status');
    if (status) status.textContent = '';
    return window.printCalls;
  });
  if (!(await page.locator('#qeb-print-go').isVisible())) await page.click('#qeb-print');
  await page.fill('#qeb-print-from', from);
  await page.fill('#qeb-print-to', to);
  await page.click('#qeb-print-go');
  await page.waitForFunction(
    (n) => {
      const status = document.getElementById('qeb-print-status').textContent;
      return window.printCalls > n || (status !== '' && !/^Готовлю/.test(status));
    },
    calls,
    { timeout: 60000 },
  );
  const status = await page.textContent('#qeb-print-status');
  const printed = await page.evaluate((n) => window.printCalls > n, calls);
  return { status, pdf: printed ? await page.pdf(pdfOptions) : null };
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
  // A load cancelled because the page moved on (a turn, a closed print frame) is no fault of the
  // book; one that fails (a missing file, a refused address) is.
  page.on('requestfailed', (r) => {
    const why = (r.failure() || {}).errorText;
    if (why !== 'net::ERR_ABORTED') problems.push('failed request: ' + r.url() + ' ' + why);
  });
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
