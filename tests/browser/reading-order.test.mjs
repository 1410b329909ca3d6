// Browser tests of the page's links as a screen reader and a keyboard user meet them: in
// Chromium's accessibility tree each link stands between the words before and after it and is
// named by its own words; a link reached with Tab shows a ring around its words.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { open, shot, spin, url, useBook, waitReady } from './support.mjs';

useBook();

// The fake converter's links cover no words; qeb35-render's hold the words they cover.
const builtin = process.env.QEB_CONVERTER === 'builtin';

/** The page's accessibility tree in reading order, flattened into text runs and links (a link's
 *  words are its name). */
async function readingOrder(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const out = [];
  const walk = (node) => {
    if (!node) return;
    const role = node.role && node.role.value;
    const name = ((node.name && node.name.value) || '').replace(/\s+/g, ' ').trim();
    if (role === 'link') {
      out.push({ link: name });
      return;
    }
    if (role === 'StaticText' && !node.ignored && name) out.push({ text: name });
    for (const id of node.childIds || []) walk(byId.get(id));
  };
  walk(nodes.find((n) => !n.parentId));
  return out;
}

/** The first link of the page's text that has words of its own and text on both sides: its
 *  words and the words just before and after it, as the page shows them. */
function linkInText() {
  const container = document.getElementById('page-container');
  const texts = [];
  const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.data.trim()) texts.push(n);
  }
  for (const a of container.querySelectorAll('a.l')) {
    const words = a.textContent.replace(/\s+/g, ' ').trim();
    if (!words || a.tabIndex < 0) continue;
    const inside = texts.filter((t) => a.contains(t));
    const first = texts.indexOf(inside[0]);
    const last = texts.indexOf(inside[inside.length - 1]);
    if (first < 1 || last + 1 >= texts.length) continue;
    return {
      words,
      before: texts[first - 1].data.trim().split(/\s+/).pop(),
      after: texts[last + 1].data.trim().split(/\s+/)[0],
    };
  }
  return null;
}

describe('links in the reading order', () => {
  test('a link is announced with its words between the words around it', { skip: !builtin && 'the fake converter draws no words under its links' }, async () => {
    const { page, problems } = await open({ viewport: { width: 1366, height: 768 } });
    let found = null;
    for (const entry of spin().filter((e) => e.startsWith('pages/'))) {
      await page.goto(url(entry));
      await waitReady(page);
      found = await page.evaluate(linkInText);
      if (found) break;
    }
    assert.ok(found, 'no page has a link over words');
    const order = await readingOrder(page);
    const at = order.findIndex((item) => item.link === found.words);
    assert.ok(at > 0, 'the link "' + found.words + '" is not in the accessibility tree: ' + JSON.stringify(order.slice(0, 80)));
    const around = JSON.stringify(order.slice(Math.max(0, at - 3), at + 4));
    assert.ok(order[at - 1].text && order[at - 1].text.endsWith(found.before), 'before the link: ' + around);
    assert.ok(order[at + 1].text && order[at + 1].text.startsWith(found.after), 'after the link: ' + around);
    // No link of the page is left nameless or sent to the end of the page.
    const links = order.filter((item) => item.link !== undefined);
    assert.ok(links.every((l) => l.link), 'a link without a name: ' + JSON.stringify(links));
    assert.deepEqual(problems, []);
  });

  test('a link reached with Tab shows a ring around its words', async () => {
    for (const viewport of [
      { width: 1366, height: 768 },
      { width: 390, height: 844 },
    ]) {
      const { page, problems } = await open({ viewport });
      let ring = null;
      for (const entry of spin().filter((e) => e.startsWith('pages/'))) {
        await page.goto(url(entry));
        await waitReady(page);
        if (!(await page.locator('#page-container a.l').count())) continue;
        // Tab through the toolbar into the page until a link of the page has the focus.
        for (let i = 0; i < 60 && !ring; i++) {
          await page.keyboard.press('Tab');
          ring = await page.evaluate(() => {
            const a = document.activeElement;
            if (!a || !a.matches('#page-container a.l')) return null;
            const box = a.querySelector('.d');
            const style = getComputedStyle(box);
            const r = box.getBoundingClientRect();
            // The link element has no size of its own: any ring or shadow of it is a stray mark.
            const own = getComputedStyle(a);
            return {
              style: style.outlineStyle,
              width: parseFloat(style.outlineWidth),
              w: r.width,
              h: r.height,
              x: r.x,
              y: r.y,
              own: own.outlineStyle + ' ' + own.boxShadow,
            };
          });
        }
        if (ring) break;
      }
      assert.ok(ring, 'Tab never reached a link of a page');
      assert.equal(ring.style, 'solid');
      assert.ok(ring.width >= 2, JSON.stringify(ring));
      assert.ok(ring.w > 2 && ring.h > 2, 'the ring has no size: ' + JSON.stringify(ring));
      assert.equal(ring.own, 'none none', 'the link element itself is marked');
      await page.evaluate(() => document.activeElement.scrollIntoView({ block: 'center' }));
      await shot(page, `link-focus-${viewport.width}.png`);
      assert.deepEqual(problems, []);
    }
  });
});
