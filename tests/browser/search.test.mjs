// Browser tests of search: phrases ranked first with only the phrase highlighted, tokens with
// digits matched whole, words broken by a hyphen at a line end, the link to a search, and the
// text base loaded only when the reader searches. Test words are taken from the book's own
// text base, so the tests hold for both converters.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { lower, open, require, shot, spin, textBase, url, useBook, waitReady, wordsOf } from './support.mjs';

useBook();

const { stemmer } = require('@orama/stemmers/russian');
const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** A browser on the contents page with the search panel open. */
async function openSearch() {
  const opened = await open();
  await opened.page.goto(url('index.xhtml'));
  await waitReady(opened.page);
  await opened.page.click('#qeb-search-open');
  return opened;
}

async function searchFor(page, query) {
  await page.fill('#qeb-search-input', query);
  await page.press('#qeb-search-input', 'Enter');
  await page.waitForFunction(() => document.getElementById('qeb-search-summary').textContent !== '');
  return page.locator('#qeb-search-results a.qeb-result').evaluateAll((as) =>
    as.map((a) => ({ page: Number(a.dataset.page), loose: a.classList.contains('qeb-result-words') })),
  );
}

/** A page's text in lower case with the words broken at line ends joined again (the text
 *  base joins the printed lines with a blank). */
const joinedText = (rec) => lower(rec.content).replace(/(\p{L})- (?=\p{Ll})/gu, '$1');

/** Every word of the book with the stem of `word`, as an alternation for a pattern. */
function formsOf(word, base) {
  const stem = stemmer(word);
  const forms = new Set();
  for (const rec of base) for (const w of wordsOf(joinedText(rec))) if (stemmer(w) === stem) forms.add(w);
  return [...forms].map(escapeRe).join('|');
}

/** A two-word phrase of the book, with the pages where it stands (the words separated by
 *  blanks only) and the pages that hold both words apart only. The phrase chosen is found as
 *  such on a page that also holds one of its words alone, and of those it has the most pages
 *  with the words apart (the fake converter's book repeats its text on every page and has
 *  none; the sample drawn by qeb35-render has many). */
function pickPhrase(base) {
  const candidates = new Map();
  for (const rec of base) {
    for (const m of joinedText(rec).matchAll(/(?<![\p{L}\p{N}-])([а-я]{5,}) ([а-я]{5,})(?![\p{L}\p{N}-])/gu)) {
      candidates.set(m[1] + ' ' + m[2], [m[1], m[2]]);
    }
  }
  let best = null;
  for (const [phrase, [a, b]] of [...candidates].sort()) {
    if (stemmer(a) === stemmer(b)) continue;
    const fa = formsOf(a, base);
    const fb = formsOf(b, base);
    const word = (f) => new RegExp('(?<![\\p{L}\\p{N}])(?:' + f + ')(?![\\p{L}\\p{N}])', 'gu');
    const together = new RegExp('(?<![\\p{L}\\p{N}])(?:' + fa + ')\\s+(?:' + fb + ')(?![\\p{L}\\p{N}])', 'gu');
    const phrasePages = [];
    const loosePages = [];
    let alone = false;
    for (const rec of base) {
      const text = joinedText(rec);
      const n = (text.match(together) || []).length;
      if (n) {
        phrasePages.push(rec.page);
        if ((text.match(word(fa)) || []).length > n || (text.match(word(fb)) || []).length > n) alone = true;
      } else if (word(fa).test(text) && word(fb).test(text)) {
        loosePages.push(rec.page);
      }
    }
    if (!phrasePages.length || !alone) continue;
    if (!best || loosePages.length > best.loosePages.length) best = { phrase, a, b, phrasePages, loosePages };
  }
  return best;
}

describe('search', () => {
  test('a phrase: its pages first, the others marked, only the phrase highlighted', async () => {
    const base = textBase();
    const pick = pickPhrase(base);
    assert.ok(pick, 'no two-word phrase in the book whose words also stand apart');
    const { page, problems } = await openSearch();
    const results = await searchFor(page, pick.phrase);
    const k = pick.phrasePages.length;
    const sorted = (list) => list.map((r) => r.page).sort((x, y) => x - y);
    assert.deepEqual(sorted(results.slice(0, k)), pick.phrasePages, 'phrase pages first for «' + pick.phrase + '»');
    assert.deepEqual(sorted(results.slice(k)), pick.loosePages, 'then the pages with both words apart');
    assert.ok(results.slice(0, k).every((r) => !r.loose) && results.slice(k).every((r) => r.loose));
    // Each result names its page's section, as the page's own toolbar does.
    const section = await page.locator('#qeb-search-results a.qeb-result .qeb-result-section').first().textContent();
    await shot(page, 'search-phrase.png');

    // On the first result's page the marks read as the phrase, time after time: the words
    // standing alone on that page are not marked.
    await page.locator('#qeb-search-results a.qeb-result').first().click();
    await page.waitForURL('**/*.xhtml#search=*');
    await waitReady(page);
    assert.equal(await page.locator('#qeb-section-title').textContent(), section);
    // A word broken at a line end is marked in two pieces, the first ending in the hyphen.
    const marks = await page.locator('#page-container mark.qeb-hit').allTextContents();
    const marked = wordsOf(marks.join(' ').replace(/-\s+/g, ''));
    assert.ok(marked.length >= 2, 'marked: ' + marked.join(' '));
    const sa = stemmer(pick.a);
    const sb = stemmer(pick.b);
    marked.forEach((w, i) => assert.equal(stemmer(w), i % 2 ? sb : sa, 'marked: ' + marked.join(' ')));
    assert.deepEqual(problems, []);
  });

  test('a letter-digit token is marked whole, never its digits alone', async () => {
    // A word and a number that the text base shows split ("ax2" as "ax 2"), on a page where
    // the number also stands alone.
    let pick = null;
    for (const rec of textBase()) {
      const tokens = rec.content.match(/[\p{L}\p{N}]+/gu) || [];
      for (const m of rec.content.matchAll(/(?<![\p{L}\p{N}.,])(\p{L}{1,4}) (\d)(?![\p{L}\p{N}.,])/gu)) {
        const pairs = rec.content.split(m[0]).length - 1;
        if (tokens.filter((t) => t === m[2]).length > pairs) {
          pick = { page: rec.page, query: m[1] + m[2], text: lower(m[1] + m[2]) };
          break;
        }
      }
      if (pick) break;
    }
    assert.ok(pick, 'no letters followed by a digit in the book');
    const { page, problems } = await open();
    await page.goto(url('pages/page' + pick.page + '.xhtml') + '#search=' + encodeURIComponent(pick.query));
    await waitReady(page);
    // Marks of one hit may be split over the text's spans: joined, they repeat the token.
    const marked = lower((await page.locator('#page-container mark.qeb-hit').allTextContents()).join('')).replace(/\s+/g, '');
    assert.match(marked, new RegExp('^(?:' + escapeRe(pick.text) + ')+$'), 'marked for ' + pick.query);
    await shot(page, 'search-token.png');
    assert.deepEqual(problems, []);
  });

  test('a word broken by a hyphen at a line end is found and marked whole', async () => {
    // A word that its page holds only broken, in no other form.
    const base = textBase();
    let pick = null;
    for (const rec of base) {
      const stems = new Set(wordsOf(rec.content).map((w) => stemmer(w)));
      for (const m of rec.content.matchAll(/(?<![\p{L}-])(\p{Ll}{2,})- (\p{Ll}{3,})(?![\p{L}-])/gu)) {
        const word = lower(m[1] + m[2]);
        if (!stems.has(stemmer(word)) && /^[а-я]+$/.test(word)) {
          pick = { word, page: rec.page };
          break;
        }
      }
      if (pick) break;
    }
    assert.ok(pick, 'no word broken at a line end in the book');
    const { page, problems } = await openSearch();
    const results = await searchFor(page, pick.word);
    assert.ok(results.some((r) => r.page === pick.page), pick.word + ' not found on page ' + pick.page);

    await page.goto(url('pages/page' + pick.page + '.xhtml') + '#search=' + encodeURIComponent(pick.word));
    await waitReady(page);
    const marks = await page.locator('#page-container mark.qeb-hit').allTextContents();
    const joined = lower(marks.join('')).replace(/[-\u00ad\s]/g, '');
    assert.ok(joined.includes(pick.word), 'marked: ' + marks.join(' | '));
    await shot(page, 'search-hyphen.png');
    assert.deepEqual(problems, []);
  });

  test('the link to a search is copied and opens the same results', async () => {
    const word = wordsOf(textBase()[0].content).find((w) => /^[а-я]{6,}$/.test(w));
    const { context, page, problems } = await open();
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.goto(url('index.xhtml'));
    await waitReady(page);
    await page.click('#qeb-search-open');
    const results = await searchFor(page, word);
    assert.ok(results.length > 0);
    await page.click('#qeb-search-copy');
    await page.waitForFunction(() => document.getElementById('qeb-toast').textContent === 'Ссылка скопирована');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, url('index.xhtml') + '#search=' + encodeURIComponent(word));
    assert.equal(await page.locator('#qeb-search-link').getAttribute('href'), copied);
    await shot(page, 'search-link.png');

    // Someone opening the link sees the results at once.
    const other = await context.newPage();
    await other.goto(copied);
    await waitReady(other);
    await other.waitForFunction(() => document.querySelectorAll('#qeb-search-results a.qeb-result').length > 0);
    const again = await other
      .locator('#qeb-search-results a.qeb-result')
      .evaluateAll((as) => as.map((a) => Number(a.dataset.page)));
    assert.deepEqual(again, results.map((r) => r.page));
    assert.equal(await other.evaluate(() => document.getElementById('qeb-search-input').value), word);
    assert.deepEqual(problems, []);
  });
});

describe('the text base on demand', () => {
  test('turning pages loads no text base; opening search or a search address does', async () => {
    const { page, problems } = await open();
    const loads = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/scripts/textbase.js')) loads.push(r.url());
    });
    const order = spin();
    await page.goto(url(order[1]));
    await waitReady(page);
    await page.click('#qeb-next');
    await page.waitForURL('**/' + order[2]);
    await waitReady(page);
    assert.equal(await page.evaluate(() => typeof window.KorvelTextBase), 'undefined');
    assert.deepEqual(loads, []);

    await page.click('#qeb-search-open');
    await page.waitForFunction(() => Array.isArray(window.KorvelTextBase) && Array.isArray(window.KorvelSections));
    assert.equal(loads.length, 1);

    // A search address loads it too, ready for the next search.
    await page.goto(url(order[3]) + '#search=' + encodeURIComponent(wordsOf(textBase()[2].content)[0]));
    await waitReady(page);
    await page.waitForFunction(() => Array.isArray(window.KorvelTextBase));
    assert.equal(loads.length, 2);
    assert.deepEqual(problems, []);
  });
});
