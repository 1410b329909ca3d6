// Browser tests of what a reader notices first: the page's automatic size and the two fits,
// the toolbar on narrow phones, swipes and arrow keys on a zoomed page, the skip link and the
// list of keys, and printing (set-up in support.mjs).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { entryOf, open, pdfInfo, printRange, shot, spin, url, useBook, waitReady } from './support.mjs';

useBook();

const PHONE = { hasTouch: true, isMobile: true, deviceScaleFactor: 2 };

/** The page's size in CSS px at scale 1, as the page frame carries it. */
async function pageSize(page) {
  return page.evaluate(() => {
    const pf = document.querySelector('#page-container .pf');
    return { w: Number(pf.dataset.width), h: Number(pf.dataset.height) };
  });
}

const wrapBox = (page) => page.locator('#qeb-page-wrap').boundingBox();

/** Number of sheets in a PDF, as poppler counts them. */
function sheets(pdf) {
  return Number(/^Pages:\s+(\d+)/m.exec(pdfInfo(pdf))[1]);
}

/** A one-finger horizontal swipe through the browser's input pipeline, `ms` long. */
async function swipe(context, page, fromX, toX, ms) {
  const cdp = await context.newCDPSession(page);
  const y = 400;
  const steps = 6;
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: fromX, y }] });
  for (let i = 1; i <= steps; i++) {
    await cdp.send('Input.dispatchTouchEvent', {
      type: 'touchMove',
      touchPoints: [{ x: fromX + ((toX - fromX) * i) / steps, y }],
    });
    await new Promise((r) => setTimeout(r, ms / steps));
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

describe('page size', () => {
  test('a laptop opens the page at its width capped at 5/3 px per point; both fits are one click away and remembered', async () => {
    const { page, problems } = await open({ viewport: { width: 1366, height: 768 } });
    await page.goto(url(spin()[2]));
    await waitReady(page);
    const size = await pageSize(page);
    const stageWidth = await page.evaluate(() => document.getElementById('qeb-stage').clientWidth);
    const capped = Math.min((size.w * 5) / 3, stageWidth);
    const auto = await wrapBox(page);
    assert.ok(Math.abs(auto.width - capped) <= capped * 0.05, 'page width ' + auto.width + ', expected ' + capped);
    await shot(page, 'laptop-auto.png');

    await page.click('#qeb-zoom-page');
    const whole = await wrapBox(page);
    const toolbar = await page.locator('#qeb-toolbar').boundingBox();
    assert.ok(whole.y >= toolbar.height && whole.y + whole.height <= 768, 'the whole page is not in the window');
    assert.equal(await page.getAttribute('#qeb-zoom-page', 'aria-pressed'), 'true');

    await page.click('#qeb-zoom-width');
    const wide = await wrapBox(page);
    assert.ok(wide.width > stageWidth - 40 && wide.width <= stageWidth, 'fit width gives ' + wide.width);

    // The last choice stays for the book, on the next page too.
    await page.click('#qeb-next');
    await page.waitForURL('**/' + spin()[3]);
    await waitReady(page);
    assert.equal(Math.round((await wrapBox(page)).width), Math.round(wide.width));
    await page.keyboard.press('0');
    assert.equal(Math.round((await wrapBox(page)).width), Math.round(auto.width));
    assert.deepEqual(problems, []);
  });
});

describe('narrow screens', () => {
  test('every toolbar control, the menu included, is inside a 320, 360 and 390 px screen', async () => {
    const { page, problems } = await open({ viewport: { width: 390, height: 740 }, ...PHONE });
    const outside = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('#qeb-toolbar button, #qeb-toolbar a, #qeb-toolbar input')]
          .filter((e) => e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden')
          .filter((e) => {
            const r = e.getBoundingClientRect();
            return r.left < 0 || r.right > window.innerWidth || r.width < 24;
          })
          .map((e) => e.id || e.className),
      );
    for (const width of [320, 360, 390]) {
      await page.setViewportSize({ width, height: 740 });
      for (const doc of ['index.xhtml', spin()[2]]) {
        await page.goto(url(doc));
        await waitReady(page);
        assert.deepEqual(await outside(), [], doc + ' at ' + width + ' px');
      }
      // The tools of the menu: each one shown, inside the screen, and working.
      await page.click('#qeb-more');
      for (const id of ['qeb-zoom-in', 'qeb-zoom-out', 'qeb-zoom-auto', 'qeb-zoom-width', 'qeb-zoom-page', 'qeb-bookmark-toggle', 'qeb-bookmarks-open', 'qeb-print']) {
        assert.ok(await page.locator('#' + id).isVisible(), '#' + id + ' is not shown in the menu at ' + width + ' px');
      }
      assert.deepEqual(await outside(), [], 'with the menu open at ' + width + ' px');
      await shot(page, `menu-${width}.png`);
      const before = (await wrapBox(page)).width;
      await page.click('#qeb-zoom-in');
      assert.ok((await wrapBox(page)).width > before, 'zoom in from the menu');
      await page.click('#qeb-zoom-auto');
      assert.equal(await page.getAttribute('#qeb-more', 'aria-expanded'), 'false', 'the menu stays open');
    }
    assert.deepEqual(problems, []);
  });
});

describe('zoomed page', () => {
  test('on a phone a fast swipe across a zoomed page moves it; from its edge a swipe turns', async () => {
    const { context, page, problems } = await open({ viewport: { width: 390, height: 844 }, ...PHONE });
    const order = spin();
    await page.goto(url(order[2]));
    await waitReady(page);
    // A little wider than the screen: one flick reaches the page's right edge.
    await page.evaluate(() => window.Qeb.frame.zoomTo(100));
    const scroll = () => page.evaluate(() => document.getElementById('qeb-stage').scrollLeft);
    const overflow = await page.evaluate(() => {
      const stage = document.getElementById('qeb-stage');
      return stage.scrollWidth - stage.clientWidth;
    });
    assert.ok(overflow > 20 && overflow < 250, 'the zoomed page overflows by ' + overflow + ' px');
    assert.equal(await scroll(), 0);

    await swipe(context, page, 330, 60, 60);
    await page.waitForTimeout(600);
    assert.equal(entryOf(page), order[2], 'a flick across the zoomed page turned it');
    assert.ok((await scroll()) > 0, 'the flick did not move the page');

    await page.evaluate(() => {
      const stage = document.getElementById('qeb-stage');
      stage.scrollLeft = stage.scrollWidth;
    });
    await swipe(context, page, 330, 60, 60);
    await page.waitForURL('**/' + order[3]);
    assert.deepEqual(problems, []);
  });

  test('on a laptop ← and → move a zoomed page across before they turn it', async () => {
    const { page, problems } = await open({ viewport: { width: 1366, height: 768 } });
    const order = spin();
    await page.goto(url(order[2]));
    await waitReady(page);
    await page.evaluate(() => window.Qeb.frame.zoomTo(400));
    const scroll = () => page.evaluate(() => document.getElementById('qeb-stage').scrollLeft);
    await page.keyboard.press('ArrowRight');
    assert.ok((await scroll()) > 0, '→ did not move the page');
    assert.equal(entryOf(page), order[2]);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await scroll(), 0);
    assert.equal(entryOf(page), order[2], '← turned the page before its left edge was in view');
    for (let i = 0; i < 60 && (await page.evaluate(() => window.Qeb.frame.atEdge(1))) === false; i++) {
      await page.keyboard.press('ArrowRight');
    }
    assert.equal(entryOf(page), order[2], 'the page turned before its right edge was in view');
    await page.keyboard.press('ArrowRight');
    await page.waitForURL('**/' + order[3]);
    assert.deepEqual(problems, []);
  });
});

describe('keyboard', () => {
  test('the skip link puts focus in the page, and ? lists the keys', async () => {
    const { page, problems } = await open({ viewport: { width: 1366, height: 768 } });
    await page.goto(url(spin()[2]));
    await waitReady(page);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'qeb-skip');
    await page.keyboard.press('Enter');
    assert.ok(
      await page.evaluate(() => document.getElementById('page-container').contains(document.activeElement)),
      'focus is not in the page',
    );

    await page.keyboard.press('?');
    const keys = await page.locator('#qeb-keys-panel kbd').allTextContents();
    for (const k of ['←', '→', '+', '−', '0', '/', '?', 'Esc']) assert.ok(keys.includes(k), 'the list lacks ' + k);
    await shot(page, 'keys.png');
    await page.keyboard.press('Escape');
    assert.ok(await page.locator('#qeb-keys-panel').isHidden());
    assert.deepEqual(problems, []);
  });
});

describe('print', () => {
  test('a page prints on one A4 sheet at 100 % and 200 %, without the toolbar', async () => {
    const { page, problems } = await open({ viewport: { width: 1366, height: 768 } });
    await page.goto(url(spin()[2]));
    await waitReady(page);
    for (const zoom of [100, 200]) {
      await page.evaluate((z) => window.Qeb.frame.zoomTo(z), zoom);
      assert.equal(sheets(await page.pdf({ format: 'A4' })), 1, 'at ' + zoom + ' %');
    }
    await page.emulateMedia({ media: 'print' });
    assert.ok(await page.locator('#qeb-toolbar').isHidden(), 'the toolbar prints');
    // The frame's pixels are the page's points; printed, a point is 4/3 px.
    const size = await pageSize(page);
    const printed = await wrapBox(page);
    assert.ok(Math.abs(printed.width - (size.w * 4) / 3) <= 1, printed.width + ' px for ' + size.w + ' pt');
    assert.deepEqual(problems, []);
  });

  test('the contents page prints a range of pages, one sheet each', async () => {
    const { page, problems } = await open({ viewport: { width: 1366, height: 768 } });
    await page.goto(url('index.xhtml'));
    await waitReady(page);
    const a4 = { format: 'A4' };
    let printed = await printRange(page, '4', '2', a4);
    await shot(page, 'print-range.png');
    assert.equal(sheets(printed.pdf), 3);
    // The reader's place is the page read, not a page printed.
    assert.equal(await page.evaluate(() => window.Qeb.load('last', null)), null);

    // A range past the end stops at the last page; a range may be typed whole in one field.
    const last = spin().length - 1;
    printed = await printRange(page, String(last - 1), '100000', a4);
    assert.equal(sheets(printed.pdf), 2);
    printed = await printRange(page, `${last - 2}-${last}`, '', a4);
    assert.equal(sheets(printed.pdf), 3);
    for (const [from, to, message] of [
      ['0', '3', /Укажите номера страниц/],
      ['', '3', /Укажите номера страниц/],
      ['2', 'x', /Нет страницы x\./],
      ['2–', '', /Нет страницы 2–\./],
    ]) {
      printed = await printRange(page, from, to, a4);
      assert.equal(printed.pdf, null, `${from}…${to} printed`);
      assert.match(printed.status, message, `${from}…${to}`);
    }
    assert.deepEqual(problems, []);
  });
});
