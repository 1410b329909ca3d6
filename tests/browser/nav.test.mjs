// Browser tests of a reader's navigation, on a book whose PDF has printed page labels (i, ii,
// then 1, 2, …) and ends with an A4 page and a landscape A4 page: the page field and the labels
// shown, contents entries landing on their heading, history, the foldable contents, the help
// page, true-size printing and the next page fetched ahead (set-up in support.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { bookDir, entryOf, open, pdfInfo, printRange, shot, url, useBook, waitReady } from './support.mjs';

useBook({ labelled: true });

const LAPTOP = { viewport: { width: 1366, height: 768 } };
const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 };
const SIZES = [
  ['1366', LAPTOP],
  ['390', PHONE],
];

async function goToField(page, text) {
  await page.fill('#qeb-page-input', text);
  await page.press('#qeb-page-input', 'Enter');
}

async function field(page) {
  return page.evaluate(() => ({
    value: document.getElementById('qeb-page-input').value,
    total: document.getElementById('qeb-page-total').textContent.trim(),
  }));
}

describe('printed page labels', () => {
  for (const [width, options] of SIZES) {
    test(`the page field takes a label or a number and shows both, at ${width} px`, async () => {
      const { page, problems } = await open(options);
      await page.goto(url('pages/page7.xhtml'));
      await waitReady(page);
      assert.deepEqual(await field(page), { value: '5', total: '(7 из 11)' });
      await shot(page, `labels-field-${width}.png`);
      // A label wins over the page of that number; letters in either case; a number without a
      // label of its own is the page's number.
      for (const [typed, pageNum, shown] of [
        ['ii', 2, { value: 'ii', total: '(2 из 11)' }],
        ['9', 11, { value: '9', total: '(11 из 11)' }],
        ['I', 1, { value: 'i', total: '(1 из 11)' }],
        ['10', 10, { value: '8', total: '(10 из 11)' }],
      ]) {
        await goToField(page, typed);
        await page.waitForURL('**/pages/page' + pageNum + '.xhtml');
        await waitReady(page);
        assert.deepEqual(await field(page), shown, 'typed ' + typed);
      }
      await goToField(page, 'xv');
      await page.waitForFunction(() => /Нет страницы xv/.test(document.getElementById('qeb-toast').textContent));
      assert.equal(entryOf(page), 'pages/page10.xhtml');
      assert.deepEqual(problems, []);
    });
  }

  test('contents entries and search results show the printed label', async () => {
    const { page, problems } = await open(LAPTOP);
    await page.goto(url('index.xhtml'));
    await waitReady(page);
    const shown = await page.locator('#toc a[href]').evaluateAll((as) =>
      as.map((a) => [a.getAttribute('href').split('#')[0], a.querySelector('.qeb-toc-page').textContent]),
    );
    const labels = ['i', 'ii', '1', '2', '3', '4', '5', '6', '7', '8', '9'];
    assert.ok(shown.length > 10);
    for (const [href, label] of shown) assert.equal(label, labels[Number(/page(\d+)/.exec(href)[1]) - 1], href);

    await page.click('#qeb-search-open');
    await page.fill('#qeb-search-input', 'уравнение');
    await page.press('#qeb-search-input', 'Enter');
    await page.waitForFunction(() => document.querySelector('#qeb-search-results a.qeb-result'));
    const results = await page.locator('#qeb-search-results a.qeb-result').evaluateAll((as) =>
      as.map((a) => [Number(a.dataset.page), a.querySelector('.qeb-result-page').textContent]),
    );
    assert.ok(results.length > 0);
    for (const [num, text] of results) assert.match(text, new RegExp('^Страница ' + labels[num - 1] + ' ·'));
    assert.deepEqual(problems, []);
  });
});

/** Where the place named by the address's #dest= lies in the window, and the toolbar's bottom. */
async function destInView(page) {
  return page.evaluate(() => {
    const dest = decodeURIComponent(window.location.hash).replace(/^#dest=/, '').split(',');
    const pf = document.querySelector('#page-container .pf');
    let ctm = [1, 0, 0, 1, 0, 0];
    try {
      ctm = JSON.parse(pf.querySelector('.pi').getAttribute('data-data')).ctm || ctm;
    } catch (e) {
      // identity
    }
    const x = Number(dest[0]) || 0;
    const y = Number(dest[1]);
    const rect = pf.getBoundingClientRect();
    const scale = rect.height / pf.offsetHeight;
    return {
      top: rect.top + (pf.offsetHeight - (ctm[1] * x + ctm[3] * y + ctm[5])) * scale,
      toolbar: document.getElementById('qeb-toolbar').getBoundingClientRect().bottom,
      height: window.innerHeight,
      scrolled: window.scrollY,
    };
  });
}

/** Where the text line holding `title` lies in the window (its words run together, letter case
 *  aside), or null when the page's text has no such line. */
async function lineInView(page, title) {
  return page.evaluate((wanted) => {
    const squash = (s) => s.replace(/\s+/g, '').toLowerCase();
    for (const line of document.querySelectorAll('#page-container .t')) {
      if (!squash(line.textContent).includes(squash(wanted))) continue;
      const r = line.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: window.innerWidth, height: window.innerHeight };
    }
    return null;
  }, title);
}

describe('contents and history', () => {
  for (const [width, options] of SIZES) {
    test(`a contents entry lands on its heading; page turns add no Back step, at ${width} px`, async () => {
      const { page, problems } = await open(options);
      await page.goto(url('index.xhtml'));
      await waitReady(page);
      // An entry far down its page, itself far down the contents.
      const target = await page.evaluate(() => {
        let best = null;
        for (const a of document.querySelectorAll('#toc a[href*="#dest="]')) {
          const top = Number(decodeURIComponent(a.getAttribute('href')).split(',')[1]);
          const title = a.querySelector('.qeb-toc-text').textContent.trim();
          if (!best || top < best.top) best = { href: a.getAttribute('href'), top, title };
        }
        return best;
      });
      assert.ok(target, 'no contents entry names a place');
      const link = page.locator(`#toc a[href="${target.href}"]`);
      await link.scrollIntoViewIfNeeded();
      const contentsScroll = await page.evaluate(() => window.scrollY);
      const before = await page.evaluate(() => history.length);
      await link.click();
      await page.waitForURL('**/' + target.href);
      await waitReady(page);
      // The heading is in view: at the top under the toolbar, or lower when the page's end is.
      const place = await destInView(page);
      const atEnd = await page.evaluate(() => window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2);
      assert.ok(place.top >= place.toolbar - 1 && place.top < place.height - 20, JSON.stringify(place));
      assert.ok(place.top < place.toolbar + 80 || atEnd, JSON.stringify(place));
      // The heading's own words, where the page has them as text (pages drawn from the PDF by
      // qeb35-render; the fake converter's pages have other words), are whole in the window.
      const line = await lineInView(page, target.title);
      if (process.env.QEB_CONVERTER === 'builtin') assert.ok(line, 'no line of the page reads ' + target.title);
      if (line) {
        const where = JSON.stringify(line);
        assert.ok(line.top >= place.toolbar - 1 && line.bottom <= line.height, 'the heading is not in view: ' + where);
        assert.ok(line.left >= -1 && line.right <= line.width + 1, 'the heading is cut at the side: ' + where);
      }
      await shot(page, `contents-landing-${width}.png`);

      // Turns by button and key replace the entry; Back returns to the contents where it was.
      await page.click('#qeb-next');
      await page.waitForURL((u) => !u.href.includes('#dest='));
      await waitReady(page);
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction((n) => window.Qeb && window.Qeb.started && history.length === n, before + 1);
      const turned = entryOf(page);
      await page.click('#qeb-prev');
      await page.waitForURL((u) => entryOf({ url: () => u.href }) !== turned);
      await waitReady(page);
      assert.equal(await page.evaluate(() => history.length), before + 1);
      await page.goBack();
      await page.waitForURL('**/index.xhtml');
      await waitReady(page);
      await page.waitForFunction((y) => Math.abs(window.scrollY - y) <= 2, contentsScroll);
      assert.deepEqual(problems, []);
    });
  }

  test('top-level entries fold by mouse and keyboard; the section read last is open and marked', async () => {
    const { page, problems } = await open(LAPTOP);
    await page.goto(url('pages/page7.xhtml'));
    await waitReady(page);
    await page.click('#qeb-to-contents');
    await page.waitForURL('**/index.xhtml');
    await waitReady(page);
    // 24 entries: all open.
    const groups = page.locator('#toc .qeb-toc-fold');
    assert.ok((await groups.count()) > 1);
    assert.equal(await page.locator('#toc .qeb-toc-sub[hidden]').count(), 0);
    const first = groups.first();
    const sub = page.locator('#' + (await first.getAttribute('aria-controls')));
    await first.click();
    assert.equal(await first.getAttribute('aria-expanded'), 'false');
    assert.ok(await sub.isHidden());
    await first.focus();
    await page.keyboard.press('Enter');
    assert.ok(await sub.isVisible());
    await page.keyboard.press('ArrowLeft');
    assert.ok(await sub.isHidden());
    // Page 7 was read last: the last entry starting on or before it is marked and in view.
    const current = page.locator('#toc .qeb-toc-current');
    assert.equal(await current.count(), 1);
    assert.ok(await current.isVisible());
    const currentPage = Number(/page(\d+)/.exec(await current.locator('a').getAttribute('href'))[1]);
    const later = await page.locator('#toc a[href]').evaluateAll(
      (as, p) => as.filter((a) => Number(/page(\d+)/.exec(a.getAttribute('href'))[1]) <= p).length,
      7,
    );
    assert.ok(currentPage <= 7 && later > 0);
    assert.equal(await current.locator('a').getAttribute('aria-current'), 'location');
    assert.deepEqual(problems, []);
  });
});

describe('help', () => {
  for (const [width, options] of SIZES) {
    test(`the help button opens the book's own help page, at ${width} px`, async () => {
      const { page, problems } = await open(options);
      await page.goto(url('pages/page3.xhtml'));
      await waitReady(page);
      assert.equal(await page.getAttribute('#Help', 'href'), '../help.xhtml');
      await page.goto(url('index.xhtml'));
      await waitReady(page);
      assert.equal(await page.getAttribute('#Help', 'href'), 'help.xhtml');
      await page.click('#Help');
      await page.waitForURL('**/help.xhtml');
      assert.equal(await page.evaluate(() => document.contentType), 'application/xhtml+xml');
      const headings = await page.locator('main h2').allTextContents();
      assert.deepEqual(headings, ['Страницы', 'Оглавление', 'Клавиши', 'Поиск', 'Закладки', 'Печать']);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, 'the help page is wider than the window by ' + overflow + ' px');
      await shot(page, `help-${width}.png`);
      assert.deepEqual(problems, []);
    });
  }
});

/** The sizes of a printed PDF's sheets in points, as poppler reads them. */
function sheetSizes(pdf) {
  return [...pdfInfo(pdf).matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [Number(m[1]), Number(m[2])]);
}

function assertSheets(got, want) {
  assert.equal(got.length, want.length, JSON.stringify(got));
  got.forEach(([w, h], i) => {
    assert.ok(Math.abs(w - want[i][0]) <= 1 && Math.abs(h - want[i][1]) <= 1, `sheet ${i + 1}: ${w} x ${h}, want ${want[i]}`);
  });
}

const A5 = [419.53, 595.28];
const A4 = [595.28, 841.89];
const A4_LANDSCAPE = [841.89, 595.28];

describe('true-size printing', () => {
  test('a page prints on one sheet of its size at any zoom; a range, a sheet per page', async () => {
    const { page, problems } = await open(LAPTOP);
    for (const [num, size] of [
      [10, A4],
      [11, A4_LANDSCAPE],
    ]) {
      await page.goto(url('pages/page' + num + '.xhtml'));
      await waitReady(page);
      for (const zoom of [50, 200]) {
        await page.evaluate((z) => window.Qeb.frame.zoomTo(z), zoom);
        assertSheets(sheetSizes(await page.pdf({ preferCSSPageSize: true })), [size]);
      }
    }
    // A range by printed labels: 7 to 9 are pages 9 to 11; a range in one field, by labels too.
    await page.goto(url('index.xhtml'));
    await waitReady(page);
    assertSheets(sheetSizes((await printRange(page, '7', '9')).pdf), [A5, A4, A4_LANDSCAPE]);
    assertSheets(sheetSizes((await printRange(page, 'I–ii', '')).pdf), [A5, A5]);
    assertSheets(sheetSizes((await printRange(page, ' 9 - 8 ', '')).pdf), [A4, A4_LANDSCAPE]);
    const wrong = await printRange(page, 'ii', 'xv');
    assert.equal(wrong.pdf, null);
    assert.match(wrong.status, /^Нет страницы xv\.$/);
    assert.deepEqual(problems, []);
  });
});

// The book served over HTTP, as a school's server would; every request is counted.
const served = [];
let server = null;
async function serve() {
  if (server) return server.address().port;
  server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    served.push(rel);
    const file = path.join(bookDir, rel);
    if (!file.startsWith(bookDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404);
      res.end();
      return;
    }
    // As static servers answer: the file's time, and 304 to a request that already has it. The
    // book was put on the server a day ago, as a school's would have been: a browser then keeps
    // its files a while without asking again, where a book made seconds ago is asked for on
    // every load.
    const day = 24 * 3600 * 1000;
    const modified = new Date(Math.floor(fs.statSync(file).mtimeMs / 1000) * 1000 - day);
    const since = Date.parse(req.headers['if-modified-since'] || '');
    if (since >= modified.getTime()) {
      res.writeHead(304);
      res.end();
      return;
    }
    const types = { '.xhtml': 'application/xhtml+xml', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
    res.writeHead(200, {
      'Content-Type': types[path.extname(file)] || 'application/octet-stream',
      'Last-Modified': modified.toUTCString(),
    });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server.address().port;
}
after(() => server && server.close());

describe('the next page ahead', () => {
  for (const [width, options] of SIZES) {
    test(`the next page and its images are fetched before the turn, and the turn uses them, at ${width} px`, async () => {
      const port = await serve();
      const { page, problems } = await open(options);
      served.length = 0;
      await page.goto(`http://127.0.0.1:${port}/pages/page4.xhtml`);
      await waitReady(page);
      await page.waitForFunction(
        () => [...document.querySelectorAll('link[rel=prefetch]')].some((l) => /page3\.xhtml$/.test(l.href)),
        null,
        { timeout: 10000 },
      );
      // The next page comes first; its images follow once its document is in.
      const imagesOf = (n) => {
        const html = fs.readFileSync(path.join(bookDir, 'pages', `page${n}.xhtml`), 'utf8');
        return [...html.matchAll(/<img[^>]*src="\.\.\/([^"]+)"/g)].map((m) => '/' + m[1]);
      };
      const images = imagesOf(5);
      assert.ok(images.length > 0, 'page 5 has no image');
      // The turn waits until the previous page's images are in too: a fetch still under way
      // when the reader leaves is cancelled by the browser, which is not a fault.
      await page.waitForFunction(
        (wanted) => {
          const done = new Set(performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname));
          return wanted.every((p) => done.has(p));
        },
        images.concat(imagesOf(3), ['/pages/page3.xhtml', '/pages/page5.xhtml']),
        { timeout: 10000 },
      );
      for (const image of images) assert.ok(served.includes(image), image + ' was not fetched ahead: ' + served.join(' '));
      assert.ok(served.includes('/pages/page5.xhtml'));
      const ahead = served.length;

      await page.click('#qeb-next');
      await page.waitForURL('**/pages/page5.xhtml');
      await waitReady(page);
      const turn = served.slice(ahead);
      assert.ok(!turn.includes('/pages/page5.xhtml'), 'the turn asked for page 5 again: ' + turn.join(' '));
      for (const image of images) assert.ok(!turn.includes(image), image + ' asked for again: ' + turn.join(' '));
      assert.deepEqual(problems, []);
    });
  }

  test('nothing is fetched ahead when the reader saves data', async () => {
    const port = await serve();
    const { page, problems } = await open(LAPTOP);
    await page.addInitScript(() => Object.defineProperty(navigator, 'connection', { value: { saveData: true } }));
    served.length = 0;
    await page.goto(`http://127.0.0.1:${port}/pages/page4.xhtml`);
    await waitReady(page);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 1500)));
    assert.deepEqual(served.filter((p) => /page[35]\.xhtml$/.test(p)), []);
    assert.deepEqual(problems, []);
  });
});
