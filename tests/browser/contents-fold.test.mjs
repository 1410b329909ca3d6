// Browser tests of a long contents page: a book whose outline has 8 chapters of 4 sections (40
// entries, over the 30 that open unfolded), chapter c on page c + 1 (set-up in support.mjs).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { entryOf, open, url, useBook, waitReady } from './support.mjs';

useBook({ outline: [8, 4] });

const CHAPTERS = Array.from({ length: 8 }, (_, c) => 'Глава ' + (c + 1));
const sectionsOf = (c) => Array.from({ length: 4 }, (_, k) => 'Раздел ' + c + '.' + (k + 1));

/** The titles of the contents entries a reader sees, in order. */
function shownEntries(page) {
  return page
    .locator('#toc a[href]')
    .evaluateAll((as) => as.filter((a) => a.getClientRects().length).map((a) => a.querySelector('.qeb-toc-text').textContent.trim()));
}

/** The focused fold button's group, or the focused entry's title. */
const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return e.getAttribute('aria-controls') || (e.querySelector('.qeb-toc-text') || e).textContent.trim();
  });

test('a contents page of more than 30 entries opens at its first level, the section read last unfolded and marked', async () => {
  const { page, problems } = await open({ viewport: { width: 1366, height: 768 } });
  await page.goto(url('index.xhtml'));
  await waitReady(page);
  assert.deepEqual(await shownEntries(page), CHAPTERS);
  assert.equal(await page.locator('#toc .qeb-toc-current').count(), 0);

  // Page 5 read: the last entry starting on it or before is section 4.4.
  await page.goto(url('pages/page5.xhtml'));
  await waitReady(page);
  await page.goto(url('index.xhtml'));
  await waitReady(page);
  assert.deepEqual(await shownEntries(page), [...CHAPTERS.slice(0, 4), ...sectionsOf(4), ...CHAPTERS.slice(4)]);
  const current = page.locator('#toc .qeb-toc-current');
  assert.equal(await current.count(), 1);
  assert.equal(await current.locator('.qeb-toc-text').textContent(), 'Раздел 4.4');
  assert.equal(await current.locator('a').getAttribute('aria-current'), 'location');
  assert.ok(await current.isVisible());
  assert.deepEqual(problems, []);
});

test('the long contents page folds and opens an entry by keyboard alone', async () => {
  const { page, problems } = await open({ viewport: { width: 1366, height: 768 } });
  await page.goto(url('index.xhtml'));
  await waitReady(page);
  const fold = (c) => page.locator('#toc .qeb-toc-fold').nth(c - 1);
  const sub2 = await fold(2).getAttribute('aria-controls');
  // Tab from chapter 1 passes its folded sections by and reaches chapter 2's fold button.
  await page.locator('#toc a[href]', { hasText: 'Глава 1' }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), sub2);
  assert.equal(await fold(2).getAttribute('aria-expanded'), 'false');
  await page.keyboard.press('Enter');
  assert.equal(await fold(2).getAttribute('aria-expanded'), 'true');
  assert.deepEqual(await shownEntries(page), [...CHAPTERS.slice(0, 2), ...sectionsOf(2), ...CHAPTERS.slice(2)]);
  await page.keyboard.press('ArrowLeft');
  assert.deepEqual(await shownEntries(page), CHAPTERS);
  // ← and → fold and unfold; they do not turn to the book's first page as elsewhere (focus
  // would then be in that page).
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Глава 2');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Раздел 2.1');
  await page.keyboard.press('Enter');
  await page.waitForURL(/page3\.xhtml#dest=/);
  assert.equal(entryOf(page), 'pages/page3.xhtml');
  assert.deepEqual(problems, []);
});
