// Browser tests of the viewer's fonts: the book ships the icon fonts in web formats only, and the
// icons still show at phone and laptop width.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { bookDir, open, shot, url, useBook, waitReady } from './support.mjs';

useBook();

describe('the icon fonts', () => {
  test('the book holds them as WOFF2 and WOFF only, and every font a stylesheet names is there', () => {
    const fonts = fs.readdirSync(path.join(bookDir, 'fonts')).sort();
    assert.deepEqual(
      fonts.filter((n) => !/\.woff2?$/.test(n)),
      [],
      'fonts in formats no current browser needs',
    );
    assert.ok(fonts.includes('fontawesome-webfont.woff2'), fonts.join(' '));
    const css = fs.readFileSync(path.join(bookDir, 'styles', 'base.min.css'), 'utf8');
    const named = [...css.matchAll(/url\(['"]?\.\.\/fonts\/([^'")?#]+)/g)].map((m) => m[1]);
    assert.ok(named.length >= 2, 'no @font-face sources in base.min.css');
    for (const name of named) assert.ok(fonts.includes(name), 'base.min.css names the missing ' + name);
  });

  for (const [label, viewport] of [
    ['phone', { width: 390, height: 844 }],
    ['laptop', { width: 1366, height: 768 }],
  ]) {
    test(`the toolbar icons show on a page at ${label} width, from the WOFF2 file`, async () => {
      const { page, problems } = await open({ viewport, isMobile: label === 'phone', hasTouch: label === 'phone' });
      const fontRequests = [];
      page.on('request', (r) => {
        if (/\/fonts\//.test(r.url())) fontRequests.push(path.basename(new URL(r.url()).pathname));
      });
      await page.goto(url('pages/page1.xhtml'), { waitUntil: 'load' });
      await waitReady(page);
      await page.evaluate(() => document.fonts.ready);
      const icons = await page.evaluate(() => {
        const loaded = [...document.fonts].some((f) => /FontAwesome/.test(f.family) && f.status === 'loaded');
        // Each icon is a private-use character that only the icon font draws: the font must
        // be loaded for that character.
        const shown = [...document.querySelectorAll('.fa')]
          .filter((i) => i.getClientRects().length)
          .map((i) => {
            const glyph = getComputedStyle(i, '::before').content.replace(/^["']|["']$/g, '');
            return {
              name: i.className,
              family: getComputedStyle(i).fontFamily,
              width: i.getBoundingClientRect().width,
              drawn: glyph.length === 1 && document.fonts.check('14px FontAwesome', glyph),
            };
          });
        return { loaded, shown };
      });
      await shot(page, `fonts-${label}.png`);
      assert.ok(icons.loaded, 'the icon font did not load');
      assert.ok(icons.shown.length >= 3, 'too few visible icons: ' + JSON.stringify(icons.shown));
      for (const i of icons.shown) {
        assert.match(i.family, /FontAwesome/, i.name);
        assert.ok(i.drawn && i.width > 0, JSON.stringify(i));
      }
      assert.deepEqual([...new Set(fontRequests)], ['fontawesome-webfont.woff2']);
      assert.deepEqual(problems, []);
    });
  }
});
