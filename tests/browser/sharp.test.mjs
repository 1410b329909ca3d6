// Browser tests of the page drawn sharper for zooming: a laptop at page width never asks for it;
// a phone of high density zoomed in puts it in place of the background once it is decoded; a
// page printed as a sheet shows it from the start. With the Docker converter no page has one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { bookDir, open, shot, spin, url, useBook, waitReady } from './support.mjs';

useBook();

/** The first page of the reading order whose frame names a sharper form, and that form's file. */
function sharpPage() {
  for (const entry of spin()) {
    const xhtml = fs.readFileSync(path.join(bookDir, entry), 'utf8');
    const m = /data-sharp="([^"]+)"/.exec(xhtml);
    if (m) return { entry, file: path.basename(m[1]) };
  }
  return null;
}

/** The addresses of `file` that `page` requests from now on. */
function requestsOf(page, file) {
  const seen = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/images/' + file)) seen.push(r.url());
  });
  return seen;
}

const backgroundSrc = (page) => page.evaluate(() => document.querySelector('#page-container .pc > img.bi').getAttribute('src'));

describe('sharper page for zooming', () => {
  test('drawn by qeb35-render only, and kept with the images', () => {
    const found = sharpPage();
    if (process.env.QEB_CONVERTER !== 'builtin') {
      assert.equal(found, null, 'the Docker converter draws no sharper form');
      return;
    }
    assert.ok(found, 'no page of the sample names a sharper form');
    assert.ok(fs.statSync(path.join(bookDir, 'images', found.file)).size > 0);
  });

  test('a laptop at page width never fetches it', async (t) => {
    const found = sharpPage();
    if (!found) return t.skip('no page has a sharper form');
    const { entry, file } = found;
    const { page, problems } = await open({ viewport: { width: 1366, height: 768 } });
    const requests = requestsOf(page, file);
    await page.goto(url(entry));
    await waitReady(page);
    await page.evaluate(() => Qeb.frame.setMode('page-width'));
    await page.waitForLoadState('load');
    await page.waitForTimeout(300);
    assert.deepEqual(requests, []);
    assert.match(await backgroundSrc(page), /\.png$/);
    assert.deepEqual(problems, []);
  });

  test('a phone zoomed in shows it in place of the background, never blank', async (t) => {
    const found = sharpPage();
    if (!found) return t.skip('no page has a sharper form');
    const { entry, file } = found;
    const { page, problems } = await open({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 3 });
    const requests = requestsOf(page, file);
    await page.goto(url(entry));
    await waitReady(page);
    await page.waitForLoadState('load');
    const before = await page.evaluate(() => {
      const bg = document.querySelector('#page-container .pc > img.bi');
      return { src: bg.getAttribute('src'), shown: bg.getBoundingClientRect().width * devicePixelRatio, natural: bg.naturalWidth };
    });
    // At page width the phone shows fewer pixels than the background has: nothing is fetched.
    if (before.shown <= before.natural * 1.25) {
      await page.waitForTimeout(300);
      assert.deepEqual(requests, []);
      assert.match(before.src, /\.png$/);
    }
    await page.evaluate(() => Qeb.frame.zoomTo(300));
    await page.waitForFunction((f) => document.querySelector('#page-container .pc > img.bi').getAttribute('src').endsWith(f), file);
    const after = await page.evaluate(() => {
      const bg = document.querySelector('#page-container .pc > img.bi');
      return { complete: bg.complete, natural: bg.naturalWidth };
    });
    assert.ok(after.complete && after.natural > 0, JSON.stringify(after));
    assert.ok(requests.length >= 1);
    await shot(page, 'sharp-phone-300.png');
    assert.deepEqual(problems, []);
  });

  test('a page printed as a sheet shows it from the start', async (t) => {
    const found = sharpPage();
    if (!found) return t.skip('no page has a sharper form');
    const { entry, file } = found;
    const { page, problems } = await open({ viewport: { width: 1366, height: 768 } });
    await page.goto(url(entry) + '#print=sheet');
    await waitReady(page);
    assert.ok((await backgroundSrc(page)).endsWith(file));
    assert.deepEqual(problems, []);
  });
});
