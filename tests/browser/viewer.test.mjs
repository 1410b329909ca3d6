// Browser tests of the book viewer: the book, paging, zoom, keyboard, search, reading state and
// the phone layout (set-up and environment in support.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  bookDir,
  entryOf,
  lower,
  open,
  require,
  shot,
  spin,
  textBase,
  url,
  useBook,
  waitReady,
  wordsOf,
} from './support.mjs';

useBook();

describe('the book', () => {
  test('every .xhtml document parses as XML', async () => {
    const files = [];
    const walk = (dir) => {
      for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, e.name);
        if (e.isDirectory()) walk(p);
        else if (e.name.endsWith('.xhtml')) files.push(p);
      }
    };
    walk(bookDir);
    assert.ok(files.length >= 3, 'too few documents: ' + files.length);
    const { page } = await open();
    for (const file of files) {
      const error = await page.evaluate((text) => {
        const doc = new DOMParser().parseFromString(text, 'application/xhtml+xml');
        const err = doc.getElementsByTagName('parsererror')[0];
        if (err) return err.textContent;
        return doc.documentElement.namespaceURI === 'http://www.w3.org/1999/xhtml' ? '' : 'html not in the XHTML namespace';
      }, fs.readFileSync(file, 'utf8'));
      assert.equal(error, '', path.relative(bookDir, file));
    }
  });

  test('the contents page loads cleanly and lists the outline with the cover', async () => {
    const { page, problems } = await open();
    await page.goto(url('index.xhtml'), { waitUntil: 'load' });
    await waitReady(page);
    await page.evaluate(() => document.fonts.ready);
    const state = await page.evaluate(() => ({
      xml: document.contentType,
      links: [...document.querySelectorAll('#toc a[href^="pages/"]')].length,
      cover: document.getElementById('qeb-cover').naturalWidth,
      icons: [...document.fonts].some((f) => /FontAwesome/.test(f.family) && f.status === 'loaded'),
      help: document.getElementById('Help').getAttribute('href'),
      titul: document.getElementById('TitulBook'),
      start: document.getElementById('qeb-start').getAttribute('href'),
    }));
    assert.equal(state.xml, 'application/xhtml+xml');
    assert.ok(state.links > 0, 'no contents links');
    assert.ok(state.cover > 0, 'the cover did not load');
    assert.ok(state.icons, 'the icon font did not load');
    // The book's own help page, unless the build names a web address.
    assert.match(state.help, /^(https?:\/\/|help\.xhtml$)/);
    assert.equal(state.titul, null);
    assert.equal(state.start, spin()[1]);
    await shot(page, 'contents.png');
    assert.deepEqual(problems, []);
  });

  test('a contents link opens its page, and paging walks the reading order', async () => {
    const { page, problems } = await open();
    const order = spin();
    await page.goto(url('index.xhtml'));
    await waitReady(page);
    const link = page.locator('#toc a[href^="pages/"]').nth(1);
    const target = await link.getAttribute('href');
    await link.click();
    await page.waitForURL('**/' + target);
    await waitReady(page);
    const num = Number(/page(\d+)\.xhtml/.exec(target)[1]);
    assert.equal(await page.locator('.pf').first().getAttribute('data-page'), String(num));
    assert.ok(await page.locator('.pf').first().isVisible());

    // From the first page: next by button, next by key, back by key, back by button.
    await page.goto(url(order[1]));
    await waitReady(page);
    await shot(page, 'page.png');
    const steps = [
      ['#qeb-next', 2],
      ['ArrowRight', 3],
      ['ArrowLeft', 2],
      ['#qeb-prev', 1],
      ['ArrowLeft', 0],
    ];
    for (const [how, index] of steps) {
      if (how.startsWith('#')) await page.click(how);
      else await page.keyboard.press(how);
      await page.waitForURL('**/' + order[index]);
      await waitReady(page);
      assert.equal(entryOf(page), order[index], how);
    }
    assert.deepEqual(problems, []);
  });

  test('the page opens at its automatic size, zooms and goes to a page number', async () => {
    const { page, problems } = await open();
    const order = spin();
    await page.goto(url(order[1]));
    await waitReady(page);
    const box = async () => page.locator('#qeb-page-wrap').boundingBox();
    const auto = await box();
    assert.ok(auto.width <= 1280, 'the page is wider than the window');
    await page.click('#qeb-zoom-in');
    const bigger = await box();
    assert.ok(bigger.width > auto.width * 1.05, 'zoom in did not enlarge the page');
    assert.match(await page.textContent('#qeb-zoom-value'), /^\d+%$/);
    await page.click('#qeb-zoom-auto');
    assert.equal(Math.round((await box()).width), Math.round(auto.width));

    const last = order.length - 1;
    const lastNum = /page(\d+)\.xhtml/.exec(order[last])[1];
    await page.fill('#qeb-page-input', lastNum);
    await page.press('#qeb-page-input', 'Enter');
    await page.waitForURL('**/' + order[last]);
    await waitReady(page);
    assert.ok(await page.locator('#qeb-next').isDisabled(), 'next is enabled on the last page');

    // Text on the page can be selected.
    const selected = await page.evaluate(() => {
      const t = document.querySelector('#page-container .t');
      if (!t) return 'no text layer';
      const range = document.createRange();
      range.selectNodeContents(t);
      const sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      return getComputedStyle(t).userSelect !== 'none' && sel.toString().trim().length > 0 ? '' : 'not selectable';
    });
    assert.equal(selected, '');
    assert.deepEqual(problems, []);
  });

  test('every control is reachable by keyboard with a visible focus ring', async () => {
    const { page } = await open();
    await page.goto(url(spin()[2]));
    await waitReady(page);
    const seen = new Set();
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press('Tab');
      const info = await page.evaluate(() => {
        const el = document.activeElement;
        const cs = getComputedStyle(el);
        return { id: el.id, ring: cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0 };
      });
      if (info.id) {
        assert.ok(info.ring, 'no visible focus on #' + info.id);
        seen.add(info.id);
      }
    }
    for (const id of ['qeb-to-contents', 'qeb-prev', 'qeb-page-input', 'qeb-next', 'qeb-zoom-in', 'qeb-bookmark-toggle', 'qeb-search-open']) {
      assert.ok(seen.has(id), '#' + id + ' is not reached by Tab');
    }
  });
});

describe('search', () => {
  // The oracle: a page holds a term when one of its words is the term or has the term's
  // Snowball stem (case and ё aside).
  const { stemmer } = require('@orama/stemmers/russian');
  const holds = (rec, term) => {
    const q = lower(term);
    const stem = stemmer(q);
    return wordsOf(rec.content).some((w) => w === q || stemmer(w) === stem);
  };
  const expectedPages = (term) => textBase().filter((rec) => holds(rec, term)).map((rec) => rec.page);

  async function searchFor(page, query) {
    await page.fill('#qeb-search-input', query);
    await page.press('#qeb-search-input', 'Enter');
    await page.waitForFunction(() => document.getElementById('qeb-search-summary').textContent !== '');
    return page.locator('#qeb-search-results a.qeb-result').evaluateAll((as) => as.map((a) => Number(a.dataset.page)));
  }
  // Results are ranked; the pages found, in page order.
  const pagesFound = async (page, query) => (await searchFor(page, query)).sort((a, b) => a - b);

  test('a word is listed on exactly the pages that hold it, and highlighted there', async () => {
    // The Cyrillic word of the book found on the fewest pages (one, where the book allows).
    const words = new Set();
    for (const rec of textBase()) for (const w of wordsOf(rec.content)) if (w.length >= 6 && /^[а-я]+$/.test(w)) words.add(w);
    let word = '';
    let pages = [];
    for (const w of [...words].sort()) {
      const p = expectedPages(w);
      if (p.length && (!word || p.length < pages.length)) [word, pages] = [w, p];
    }
    assert.ok(word, 'no Cyrillic word in the text base');

    const { page, problems } = await open();
    await page.goto(url('index.xhtml'));
    await waitReady(page);
    await page.click('#qeb-search-open');
    assert.deepEqual(await pagesFound(page, word), pages, 'search for ' + word);
    const first = page.locator('#qeb-search-results a.qeb-result').first();
    const top = Number(await first.getAttribute('data-page'));
    assert.match(lower(await first.textContent()), new RegExp('страница ' + top));
    assert.ok((await first.locator('mark').count()) > 0, 'the snippet marks no hit');
    await shot(page, 'search.png');

    await first.click();
    await page.waitForURL('**/page' + top + '.xhtml#search=*');
    await waitReady(page);
    const marks = (await page.locator('#page-container mark.qeb-hit').allTextContents()).map(lower);
    assert.ok(marks.length > 0, 'nothing highlighted for ' + word + ' on page ' + top);
    assert.ok(marks.every((m) => stemmer(m) === stemmer(word) || m.startsWith(word)), 'marked: ' + marks.join(', '));
    await shot(page, 'search-hit.png');
    assert.deepEqual(problems, []);
  });

  test('a form of a Russian word that the book never uses finds the forms it does use', async () => {
    const base = textBase();
    const present = new Set(base.flatMap((rec) => wordsOf(rec.content)));
    const forms = ['уравнение', 'уравнения', 'уравнению', 'уравнением', 'уравнении', 'уравнений', 'уравнениям', 'уравнениями', 'уравнениях'];
    const absent = forms.find((f) => !present.has(f));
    assert.ok(absent, 'the book uses every form of «уравнение»');
    const pages = base.filter((rec) => forms.some((f) => wordsOf(rec.content).includes(f))).map((rec) => rec.page);
    assert.ok(pages.length, 'the book never says «уравнение»');

    const { page, problems } = await open();
    await page.goto(url(spin()[1]));
    await waitReady(page);
    await page.keyboard.press('/');
    // Upper case, and a form found nowhere as it stands: only stemming can find the pages.
    assert.deepEqual(await pagesFound(page, absent.toUpperCase()), pages);

    // The shared address of a hit opens the page with the other forms highlighted.
    await page.goto(url('pages/page' + pages[pages.length - 1] + '.xhtml') + '#search=' + encodeURIComponent(absent));
    await waitReady(page);
    // A word broken at a line end is marked in two pieces, the first ending in the hyphen.
    const pieces = await page.locator('#page-container mark.qeb-hit').allTextContents();
    const marks = lower(pieces.join(' ').replace(/-\s+/g, '')).split(' ');
    assert.ok(marks.length > 0, 'nothing highlighted');
    assert.ok(marks.every((m) => forms.includes(m)), 'marked: ' + marks.join(', '));

    // ё and е are one letter for search.
    assert.equal(await page.evaluate(() => window.Qeb.queryTerms('ЁЛКА')[0].norm), 'елка');
    assert.deepEqual(problems, []);
  });
});

describe('reading state', () => {
  test('a bookmark survives a reload, and the last page read is offered', async () => {
    const { page, problems } = await open();
    const order = spin();
    const target = order[3];
    await page.goto(url(target));
    await waitReady(page);
    const toggle = page.locator('#qeb-bookmark-toggle');
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
    await page.reload();
    await waitReady(page);
    assert.equal(await page.locator('#qeb-bookmark-toggle').getAttribute('aria-pressed'), 'true');
    assert.ok(await page.evaluate(() => document.body.classList.contains('qeb-bookmarked')));

    await page.goto(url('index.xhtml'));
    await waitReady(page);
    const cont = page.locator('#qeb-continue');
    assert.ok(await cont.isVisible(), 'no continue button');
    assert.equal(await cont.getAttribute('href'), target);
    await page.click('#qeb-bookmarks-open');
    const links = page.locator('#qeb-bookmarks-list a');
    assert.equal(await links.count(), 1);
    // The panel's left edge can be dragged to widen it (pointer events).
    const panelWidth = async () => (await page.locator('#qeb-bookmarks-panel').boundingBox()).width;
    const before = await panelWidth();
    const grip = await page.locator('#qeb-bookmarks-panel .qeb-panel-grip').boundingBox();
    await page.mouse.move(grip.x + grip.width / 2, grip.y + 300);
    await page.mouse.down();
    await page.mouse.move(grip.x - 100, grip.y + 300, { steps: 5 });
    await page.mouse.up();
    assert.ok(Math.abs((await panelWidth()) - before - 100) < 8, 'the panel did not widen by the drag');
    await links.first().click();
    await page.waitForURL('**/' + target);
    await waitReady(page);

    // Removing it from the list takes it away for good.
    await page.click('#qeb-bookmarks-open');
    await page.click('#qeb-bookmarks-list .qeb-bookmark-remove');
    assert.equal(await page.locator('#qeb-bookmarks-list a').count(), 0);
    assert.equal(await page.locator('#qeb-bookmark-toggle').getAttribute('aria-pressed'), 'false');
    await page.reload();
    await waitReady(page);
    assert.equal(await page.locator('#qeb-bookmark-toggle').getAttribute('aria-pressed'), 'false');
    assert.deepEqual(problems, []);
  });
});

describe('phone', () => {
  test('a 390×844 screen fits the page width and swipes to the next page', async () => {
    const { context, page, problems } = await open({
      viewport: { width: 390, height: 844 },
      hasTouch: true,
      isMobile: true,
      deviceScaleFactor: 2,
    });
    const order = spin();
    await page.goto(url(order[2]));
    await waitReady(page);
    const wrap = await page.locator('#qeb-page-wrap').boundingBox();
    assert.ok(wrap.width <= 390 && wrap.width > 300, 'page width ' + wrap.width);
    await shot(page, 'phone.png');

    const cdp = await context.newCDPSession(page);
    const swipe = async (fromX, toX) => {
      const y = 420;
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: fromX, y }] });
      const steps = 8;
      for (let i = 1; i <= steps; i++) {
        await cdp.send('Input.dispatchTouchEvent', {
          type: 'touchMove',
          touchPoints: [{ x: fromX + ((toX - fromX) * i) / steps, y }],
        });
        await new Promise((r) => setTimeout(r, 12));
      }
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    };
    await swipe(320, 60);
    await page.waitForURL('**/' + order[3]);
    await waitReady(page);
    await swipe(60, 320);
    await page.waitForURL('**/' + order[2]);
    assert.deepEqual(problems, []);
  });
});
