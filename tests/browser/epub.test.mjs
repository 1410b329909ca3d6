// The book as an EPUB: qeb35-epub packs the book folder, the archive is unpacked, and Chromium
// opens its content documents at their viewport size and its navigation document.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

import { bookDir, buildDir, open, shot, useBook } from './support.mjs';

useBook();

let epubDir = '';

// Unpacks the zip archive `file` into `dest` through its central directory; returns the names.
function unzip(file, dest) {
  const buf = fs.readFileSync(file);
  let end = buf.length - 22;
  while (end >= 0 && buf.readUInt32LE(end) !== 0x06054b50) end--;
  assert.ok(end >= 0, 'no end of central directory in ' + file);
  const count = buf.readUInt16LE(end + 10);
  let p = buf.readUInt32LE(end + 16);
  const names = [];
  for (let i = 0; i < count; i++) {
    const method = buf.readUInt16LE(p + 10);
    const size = buf.readUInt32LE(p + 20);
    const nameLen = buf.readUInt16LE(p + 28);
    const skip = nameLen + buf.readUInt16LE(p + 30) + buf.readUInt16LE(p + 32);
    const local = buf.readUInt32LE(p + 42);
    const name = buf.toString('utf8', p + 46, p + 46 + nameLen);
    p += 46 + skip;
    const start = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    const data = buf.subarray(start, start + size);
    const out = path.join(dest, name);
    fs.mkdirSync(path.dirname(out), { recursive: true });
    fs.writeFileSync(out, method === 0 ? data : zlib.inflateRawSync(data));
    names.push(name);
  }
  return names;
}

before(() => {
  const work = path.dirname(bookDir);
  const pdf = fs.readdirSync(work).find((n) => n.endsWith('.pdf'));
  assert.ok(pdf, 'no PDF beside ' + bookDir);
  const run = spawnSync(path.join(buildDir, 'src', 'qeb35-epub'), [pdf], { cwd: work, encoding: 'utf8' });
  assert.equal(run.status, 0, 'qeb35-epub failed:\n' + run.stdout + run.stderr);
  epubDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qeb35-epub-'));
  const names = unzip(path.join(work, pdf.replace(/\.pdf$/, '.epub')), epubDir);
  assert.equal(names[0], 'mimetype');
});

/** The content documents in reading order, as the package lists them. */
function spine() {
  const opf = fs.readFileSync(path.join(epubDir, 'EPUB', 'package.opf'), 'utf8');
  const hrefs = new Map([...opf.matchAll(/<item id="([^"]+)" href="([^"]+)"/g)].map((m) => [m[1], m[2]]));
  return [...opf.matchAll(/<itemref idref="([^"]+)"\/>/g)].map((m) => hrefs.get(m[1]));
}

const fileUrl = (rel) => pathToFileURL(path.join(epubDir, 'EPUB', rel)).href;

test('each content document shows its page image at its viewport size with the text layer over it', async () => {
  const docs = spine();
  assert.ok(docs.length > 1, 'no pages in the spine');
  const { page, problems } = await open();
  for (const doc of docs) {
    const text = fs.readFileSync(path.join(epubDir, 'EPUB', doc), 'utf8');
    const [, w, h] = /<meta name="viewport" content="width=(\d+), height=(\d+)"\/>/.exec(text) || [];
    assert.ok(w && h, 'no viewport in ' + doc);
    await page.setViewportSize({ width: Number(w), height: Number(h) });
    await page.goto(fileUrl(doc));
    const got = await page.evaluate(() => {
      const img = document.querySelector('.pf img');
      const r = img ? img.getBoundingClientRect() : null;
      // The first line of text: what lies at its middle is the text (or a link over it), not the
      // image below it.
      const line = [...document.querySelectorAll('.t')].find((t) => t.textContent.trim());
      let onTop = false;
      let selected = '';
      if (line) {
        const lr = line.getBoundingClientRect();
        const hit = document.elementFromPoint(lr.left + Math.min(lr.width, 4) / 2, lr.top + lr.height / 2);
        onTop = Boolean(hit && (line.contains(hit) || hit.closest('a.l')));
        getSelection().selectAllChildren(line);
        selected = getSelection().toString();
      }
      return {
        xml: document.contentType === 'application/xhtml+xml' && !document.querySelector('parsererror'),
        loaded: Boolean(img && img.complete && img.naturalWidth > 0),
        box: r && [r.left, r.top, r.width, r.height].map(Math.round),
        scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
        onTop,
        selected: selected.trim().length > 0,
        scripts: document.scripts.length,
      };
    });
    assert.ok(got.xml, doc + ' is not read as XHTML');
    assert.ok(got.loaded, doc + ': the page image did not load');
    assert.deepEqual(got.box, [0, 0, Number(w), Number(h)], doc + ': the image does not fill the viewport');
    assert.deepEqual(got.scroll, [Number(w), Number(h)], doc + ': the page does not fit its viewport');
    assert.ok(got.onTop, doc + ': the text layer is not over the image');
    assert.ok(got.selected, doc + ': the text cannot be selected');
    assert.equal(got.scripts, 0, doc + ' carries scripts');
  }
  await shot(page, 'epub-page.png');
  assert.deepEqual(problems, []);
});

test('the navigation document lists the contents page entries and every page', async () => {
  const { page, problems } = await open();
  await page.goto(fileUrl('nav.xhtml'));
  // The contents page as written, before the viewer's scripts add page numbers to it; its
  // entries name places on their pages, the EPUB's the pages.
  const contents = await page.evaluate((html) => {
    const doc = new DOMParser().parseFromString(html, 'text/html');
    return [...doc.querySelectorAll('#toc a')].map((a) => [
      a.textContent.trim(),
      a.getAttribute('href').replace(/^pages\//, '').replace(/#dest=.*$/, ''),
    ]);
  }, fs.readFileSync(path.join(bookDir, 'index.xhtml'), 'utf8'));
  const nav = await page.evaluate(() => {
    const links = (sel) => [...document.querySelectorAll(sel)].map((a) => [a.textContent.trim(), a.getAttribute('href')]);
    return { toc: links('#toc a'), pages: links('#page-list a'), landmarks: links('#landmarks a') };
  });
  assert.ok(contents.length > 0);
  assert.deepEqual(nav.toc.map(([t, h]) => [t, h.replace(/^pages\//, '')]), contents);
  assert.deepEqual(nav.pages.map(([, h]) => h), spine());
  for (const [, href] of [...nav.toc, ...nav.pages, ...nav.landmarks]) {
    assert.ok(fs.existsSync(path.join(epubDir, 'EPUB', href.replace(/#.*/, ''))), 'no target ' + href);
  }
  // A page opened as it is, on a phone (its viewport scales it to the width) and a laptop.
  const sample = fileUrl(spine()[6] || spine()[0]);
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.goto(sample);
  await shot(page, 'epub-laptop-1366.png');
  const phone = await open({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  await phone.page.goto(sample);
  await shot(phone.page, 'epub-phone-390.png');
  assert.deepEqual([...problems, ...phone.problems], []);
});
