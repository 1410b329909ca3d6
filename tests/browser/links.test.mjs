// Browser tests of the page as a document: links into the book and out of it, copying lines
// of text, the selection's look, one heading per page, and axe-core's accessibility rules.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { bookDir, open, require, shot, spin, url, useBook, waitReady } from './support.mjs';

useBook();

const pageDocs = () =>
  spin()
    .filter((e) => e.startsWith('pages/'))
    .map((e) => ({ entry: e, html: fs.readFileSync(path.join(bookDir, e), 'utf8') }));

/** The converter links of a page document's markup: [{href, target, rel}]. */
function linksOf(html) {
  const out = [];
  for (const m of html.matchAll(/<a class="l"([^>]*)>/g)) {
    const attr = (name) => (new RegExp(' ' + name + '="([^"]*)"').exec(m[1]) || [])[1];
    out.push({ href: attr('href'), target: attr('target'), rel: attr('rel') });
  }
  return out;
}

describe('the page as a document', () => {
  test('links lead to page documents of the book or to web addresses in a new tab', () => {
    const entries = new Set(spin());
    let inBook = 0;
    for (const { entry, html } of pageDocs()) {
      for (const link of linksOf(html)) {
        const page = /^(page\d+\.xhtml)(#dest=[-0-9.e]*,[-0-9.e]*)?$/.exec(link.href);
        if (page) {
          assert.ok(entries.has('pages/' + page[1]), entry + ': link to a page outside the book: ' + link.href);
          inBook++;
        } else {
          assert.match(link.href, /^(https?:\/\/|mailto:)/i, entry);
          assert.equal(link.target, '_blank', entry + ' ' + link.href);
          assert.equal(link.rel, 'noopener noreferrer', entry + ' ' + link.href);
        }
      }
      assert.doesNotMatch(html, /href="\s*(javascript|file|data|vbscript):/i, entry);
    }
    assert.ok(inBook > 0, 'no link into the book');
  });

  test('an in-book link opens its page with the destination at the top of the view', async () => {
    let source = null;
    for (const { entry, html } of pageDocs()) {
      const link = linksOf(html).find((l) => /#dest=[-0-9.e]*,[-0-9.e]+$/.test(l.href));
      if (link) {
        source = { entry, href: link.href };
        break;
      }
    }
    assert.ok(source, 'no in-book link with a position');
    const { page, problems } = await open({ viewport: { width: 1366, height: 768 } });
    await page.goto(url(source.entry));
    await waitReady(page);
    // Zoomed in, the page is taller than the window and the destination has to be scrolled to.
    for (let i = 0; i < 4; i++) await page.keyboard.press('+');
    const box = page.locator(`#page-container a.l[href="${source.href}"] .d`).first();
    await box.scrollIntoViewIfNeeded();
    await box.click();
    const target = source.href.replace(/#.*/, '');
    await page.waitForURL('**/pages/' + source.href);
    await waitReady(page);
    await page.waitForTimeout(200);
    const top = Number(source.href.split(',')[1]);
    const where = await page.evaluate((t) => {
      // Both books' pages start at the origin of the PDF's user space and are not turned.
      const pf = document.querySelector('#page-container .pf');
      const frame = pf.getBoundingClientRect();
      const scale = frame.height / pf.offsetHeight;
      return {
        y: frame.top + (pf.offsetHeight - t) * scale,
        toolbar: document.getElementById('qeb-toolbar').getBoundingClientRect().bottom,
        scrolled: window.scrollY,
        room: document.documentElement.scrollHeight - window.innerHeight - window.scrollY,
      };
    }, top);
    assert.ok(where.scrolled > 0, 'the page did not scroll to the destination');
    assert.ok(where.y >= where.toolbar - 2, 'the destination is under the toolbar: ' + JSON.stringify(where));
    assert.ok(where.y <= where.toolbar + 40 || where.room < 2, 'the destination is not at the top: ' + JSON.stringify(where));
    assert.equal(new URL(page.url()).pathname.endsWith('/pages/' + target), true);
    await shot(page, 'link-destination.png');
    assert.deepEqual(problems, []);
  });

  test('copying three lines gives them one a line, and the selection shows over the page', async () => {
    for (const viewport of [
      { width: 1366, height: 768 },
      { width: 390, height: 844 },
    ]) {
      const { context, page, problems } = await open({ viewport });
      await context.grantPermissions(['clipboard-read', 'clipboard-write']);
      const entry = pageDocs()[1].entry;
      await page.goto(url(entry));
      await waitReady(page);
      // Three lines one under another, each with a few words.
      const lines = await page.evaluate(() => {
        const rect = (el) => {
          const r = document.createRange();
          r.selectNodeContents(el);
          const b = r.getBoundingClientRect();
          return { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
        };
        const all = [...document.querySelectorAll('#page-container .t')].map((el) => ({
          text: el.textContent.replace(/\s+/g, ' ').trim(),
          ...rect(el),
        }));
        for (let i = 0; i + 2 < all.length; i++) {
          const run = all.slice(i, i + 3);
          if (run.every((l, k) => l.text.split(' ').length >= 4 && (k === 0 || l.top > run[k - 1].bottom - 2))) return run;
        }
        return null;
      });
      assert.ok(lines, 'no three lines of text on ' + entry);
      const clip = {
        x: Math.max(0, lines[0].left - 20),
        y: lines[0].top - 4,
        width: Math.min(viewport.width - Math.max(0, lines[0].left - 20), 300),
        height: lines[2].bottom - lines[0].top + 8,
      };
      const before = await page.screenshot({ clip });
      // From the margin left of the first line to the middle of the third.
      await page.mouse.move(lines[0].left - 6, (lines[0].top + lines[0].bottom) / 2);
      await page.mouse.down();
      await page.mouse.move((lines[2].left + lines[2].right) / 2, (lines[2].top + lines[2].bottom) / 2, { steps: 8 });
      await page.mouse.up();
      await page.keyboard.press('Control+c');
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      const got = copied.split('\n');
      assert.equal(got.length, 3, JSON.stringify(copied));
      assert.equal(got[0], lines[0].text);
      assert.equal(got[1], lines[1].text);
      assert.ok(got[2].length > 0 && lines[2].text.startsWith(got[2]), JSON.stringify([got[2], lines[2].text]));
      const after = await page.screenshot({ clip });
      assert.notDeepEqual(after, before, 'the selection does not show');
      const tint = await page.evaluate(() => {
        const span = document.querySelector('#page-container .t span') || document.querySelector('#page-container .t');
        return getComputedStyle(span, '::selection').backgroundColor;
      });
      const alpha = Number((/rgba\([^)]*,\s*([0-9.]+)\)/.exec(tint) || [])[1]);
      assert.ok(alpha > 0.1 && alpha < 0.6, 'the selection is not a translucent tint: ' + tint);
      await shot(page, `selection-${viewport.width}.png`);
      assert.deepEqual(problems, []);
    }
  });

  test('every page document has one hidden level-1 heading naming its section', () => {
    for (const { entry, html } of pageDocs()) {
      const heads = [...html.matchAll(/<h1([^>]*)>([^<]*)<\/h1>/g)];
      assert.equal(heads.length, 1, entry);
      const title = /<title>([^<]*)<\/title>/.exec(html)[1];
      assert.equal(heads[0][2], title, entry);
      assert.match(heads[0][1], /sr-only/, entry);
    }
  });

  test('axe-core finds no violation on the contents page and the page documents', async () => {
    const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
    const docs = ['index.xhtml', ...spin().filter((e) => e.startsWith('pages/')).slice(0, 3)];
    for (const viewport of [
      { width: 1366, height: 768 },
      { width: 390, height: 844 },
    ]) {
      const { page } = await open({ viewport });
      for (const entry of docs) {
        await page.goto(url(entry));
        await waitReady(page);
        await page.addScriptTag({ content: axe });
        const violations = await page.evaluate(async () =>
          (await window.axe.run(document)).violations.map(
            (v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', '),
          ),
        );
        assert.deepEqual(violations, [], entry + ' at ' + viewport.width + ' px');
      }
    }
  });
});
