// Browser tests of the libraries loaded on demand: a page document opens without mark.js, and
// without Hammer.js where there is no touch input; hits asked for once the page is up are
// marked when mark.js has arrived. (A touch device's first swipe on a fresh page, and hits
// marked on arrival from a search address, are tested with the viewer and search.)
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { lower, open, shot, spin, textBase, url, useBook, waitReady, wordsOf } from './support.mjs';

useBook();

/** The names of the book's scripts that `page` requests from now on, as they are requested. */
function scriptsRequested(page) {
  const names = [];
  page.on('request', (r) => {
    const m = /\/scripts\/([^/?#]+)$/.exec(r.url());
    if (m) names.push(m[1]);
  });
  return names;
}

/** The word of five letters or more that page `number` says most often. */
function frequentWord(number) {
  const counts = new Map();
  for (const w of wordsOf(textBase().find((r) => r.page === number).content)) {
    if (w.length >= 5 && /^\p{L}+$/u.test(w)) counts.set(w, (counts.get(w) || 0) + 1);
  }
  return [...counts].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1))[0][0];
}

const DEVICES = [
  { name: 'laptop', options: { viewport: { width: 1366, height: 768 } }, touch: false },
  { name: 'phone', options: { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 }, touch: true },
];

describe('libraries on demand', () => {
  for (const device of DEVICES) {
    test(`a ${device.name} opens a page ${device.touch ? 'with' : 'without'} Hammer.js, without mark.js, and marks hits asked for later`, async () => {
      const { page, problems } = await open(device.options);
      const scripts = scriptsRequested(page);
      const entry = spin()[2];
      await page.goto(url(entry));
      await waitReady(page);
      assert.equal(scripts.includes('hammer.min.js'), device.touch, 'scripts: ' + scripts.join(', '));
      assert.ok(!scripts.includes('mark.js'), 'scripts: ' + scripts.join(', '));

      // A search address for this very page: the document stays, only the hash changes.
      const word = frequentWord(Number(/page(\d+)\.xhtml$/.exec(entry)[1]));
      await page.evaluate((w) => (window.location.hash = 'search=' + encodeURIComponent(w)), word);
      await page.waitForSelector('#page-container mark.qeb-hit');
      const marks = (await page.locator('#page-container mark.qeb-hit').allTextContents()).map(lower);
      assert.ok(marks.includes(word), word + ' not among the marks: ' + marks.join(', '));
      assert.equal(page.url().split('#')[0], url(entry));
      await shot(page, 'on-demand-hits-' + device.name + '.png');

      // Marked again for another query: the library is not loaded twice.
      await page.evaluate(() => (window.location.hash = 'search=' + encodeURIComponent('qqqzzz')));
      await page.waitForFunction(() => !document.querySelector('#page-container mark.qeb-hit'));
      assert.equal(scripts.filter((s) => s === 'mark.js').length, 1, 'scripts: ' + scripts.join(', '));
      assert.deepEqual(problems, []);
    });
  }
});
