// Browser tests of the page drawn sharper for zooming: a laptop at page width never asks for it;
// a phone of high density zoomed in puts it in place of the background once it is decoded; a
// page printed as a sheet shows it from the start. With the Docker converter no page has one.
// A page's drawing for the canvas (data-draw) is played over the background at the screen's
// pixels, for the part of the page in view; a drawing that cannot be had leaves the raster.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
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

  const pageEntries = () => spin().filter((e) => /^pages\/page\d+\.xhtml$/.test(e));

  // A drawing of the format qeb35-render writes: a black band, a red square cut out of a larger
  // one by a clip, and a line of two glyphs (squares) on a baseline, on a page 1000 units wide.
  function writeDrawing(entry, name) {
    const file = path.join(bookDir, entry);
    const xhtml = fs.readFileSync(file, 'utf8');
    const pf = /<div id="pf[^"]*" class="pf[^"]*"/.exec(xhtml);
    assert.ok(pf, 'no page frame in ' + entry);
    fs.writeFileSync(file, xhtml.replace(pf[0], pf[0] + ' data-draw="../images/' + name + '"'));
    const drawing = {
      w: 1000,
      h: 1414,
      p: ['M0 0h150v30h-150z', 'M180 0h30v30h-30z', 'M165 0h90v90h-90z', 'M0 -15h12v15h-12z'],
      i: [],
      s: [
        ['#000', null, 1, 'butt', 'miter', 4, 0, null, 0],
        ['#f00', null, 1, 'butt', 'miter', 4, 0, null, 0],
      ],
      o: [0, 0, 2, 0, 4, 1, 0, 0, 1, 2, 2, 5, 0, 0, 1, 1, 0, 0, 1, 0, 0, 3, 60, 2, 3, 30, 3, 60],
    };
    if (name !== 'missing-draw.js') {
      const packed = zlib.deflateSync(JSON.stringify(drawing)).toString('base64');
      fs.writeFileSync(path.join(bookDir, 'images', name), "Qeb.drawing='" + packed + "';\n");
    }
  }

  /** The colour the canvas shows at the point (u, v) of the drawing, as 'black', 'red', 'white'
   *  or the numbers, and the canvas's box in the view. */
  const canvasAt = (page, points) =>
    page.evaluate((points) => {
      const bg = document.querySelector('#page-container .pc > img.bi');
      const canvas = bg.parentNode.querySelector('canvas');
      if (!canvas) return null;
      const b = bg.getBoundingClientRect();
      const c = canvas.getBoundingClientRect();
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      const colours = points.map(([u, v]) => {
        const x = ((b.left + (u / 1000) * b.width - c.left) * canvas.width) / c.width;
        const y = ((b.top + (v / 1000) * b.width - c.top) * canvas.height) / c.height;
        if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return 'outside';
        const [r, g, bl] = ctx.getImageData(Math.floor(x), Math.floor(y), 1, 1).data;
        const named = { '0,0,0': 'black', '255,0,0': 'red', '255,255,255': 'white' };
        return named[[r, g, bl].join()] || [r, g, bl].join();
      });
      return { colours, top: c.top, bottom: c.bottom, view: window.innerHeight };
    }, points);

  test('a page with a drawing is drawn on a canvas when zoomed, and again where it is scrolled', async () => {
    const entry = pageEntries()[0];
    writeDrawing(entry, 'bgtest-draw.js');
    const laptop = await open({ viewport: { width: 1366, height: 768 } });
    const asked = requestsOf(laptop.page, 'bgtest-draw.js');
    await laptop.page.goto(url(entry));
    await waitReady(laptop.page);
    await laptop.page.evaluate(() => Qeb.frame.setMode('page-width'));
    await laptop.page.waitForLoadState('load');
    await laptop.page.waitForTimeout(300);
    const bgSize = await laptop.page.evaluate(() => {
      const bg = document.querySelector('#page-container .pc > img.bi');
      return { shown: bg.getBoundingClientRect().width * devicePixelRatio, natural: bg.naturalWidth };
    });
    // Unless the background is of fewer pixels than the laptop shows (the Docker converter's).
    if (bgSize.shown <= bgSize.natural * 1.25) {
      assert.deepEqual(asked, [], 'fetched at page width');
      assert.equal(await canvasAt(laptop.page, []), null);
    }

    const { page, problems } = await open({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 3 });
    await page.goto(url(entry));
    await waitReady(page);
    await page.waitForLoadState('load');
    await page.evaluate(() => Qeb.frame.zoomTo(200));
    await page.waitForFunction(() => document.querySelector('.pf').getAttribute('data-sharp-shown') === 'drawing' && !Qeb.sharpBusy());
    const drawn = await canvasAt(page, [[75, 15], [195, 15], [172, 15], [240, 60], [36, 55], [66, 55], [51, 55], [36, 40]]);
    assert.deepEqual(drawn.colours, ['black', 'red', 'white', 'white', 'black', 'black', 'white', 'white'], JSON.stringify(drawn));
    // Drawn at the screen's own pixels: one canvas pixel to a device pixel.
    const scale = await page.evaluate(() => {
      const c = document.querySelector('.pc canvas');
      return (c.getBoundingClientRect().width * devicePixelRatio) / c.width;
    });
    assert.ok(Math.abs(scale - 1) < 0.01, 'canvas shown at ' + scale);
    await shot(page, 'drawing-phone-200.png');

    // Scrolled down, the canvas follows the view: it covers the part of the page in view.
    await page.evaluate(() => {
      const stage = document.getElementById('qeb-stage') || document.scrollingElement;
      stage.scrollTop += 1200;
      window.scrollBy(0, 1200);
    });
    const covered = () => {
      const c = document.querySelector('.pc canvas').getBoundingClientRect();
      const p = document.querySelector('#page-container .pc > img.bi').getBoundingClientRect();
      return !Qeb.sharpBusy() && c.top <= Math.max(0, p.top) + 1 && c.bottom >= Math.min(window.innerHeight, p.bottom) - 1;
    };
    await page.waitForFunction(covered);
    assert.notEqual((await canvasAt(page, [])).top, drawn.top);
    assert.deepEqual(problems, []);
  });

  test('a drawing that cannot be had leaves the sharper raster', async () => {
    const entry = pageEntries()[1];
    const other = fs.readdirSync(path.join(bookDir, 'images')).find((f) => f.endsWith('.png') && !fs.readFileSync(path.join(bookDir, entry), 'utf8').includes(f));
    assert.ok(other);
    writeDrawing(entry, 'missing-draw.js');
    const file = path.join(bookDir, entry);
    const xhtml = fs.readFileSync(file, 'utf8').replace(/ data-sharp="[^"]*"/, '');
    fs.writeFileSync(file, xhtml.replace(' data-draw=', ' data-sharp="../images/' + other + '" data-draw='));
    const { page, problems } = await open({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 3 });
    await page.goto(url(entry));
    await waitReady(page);
    await page.waitForLoadState('load');
    await page.evaluate(() => Qeb.frame.zoomTo(300));
    await page.waitForFunction((f) => document.querySelector('#page-container .pc > img.bi').getAttribute('src').endsWith(f), other);
    assert.equal(await canvasAt(page, []), null);
    // The missing file, named by the failed request; the console says the same without a name.
    assert.deepEqual(problems.filter((p) => !p.includes('missing-draw.js') && !p.endsWith('net::ERR_FILE_NOT_FOUND')), []);
  });
});
