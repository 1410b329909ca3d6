// Browser tests of the viewer's fonts and trimmed stylesheets: the book ships the icon font in web
// formats only, cut down to the icons in use, and every icon still shows at phone and laptop
// width, those that the scripts add to panels and menus included.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { bookDir, open, shot, spin, url, useBook, waitReady } from './support.mjs';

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

/** For every visible icon: its class, and whether the icon font itself draws its character (a
 *  character the font lacks is drawn by the fallback font, pixel for pixel). */
function visibleIcons(page) {
  return page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 48;
    canvas.height = 48;
    const ctx = canvas.getContext('2d');
    const pixels = (font, glyph) => {
      ctx.clearRect(0, 0, 48, 48);
      ctx.font = font;
      ctx.fillText(glyph, 4, 40);
      return Array.from(ctx.getImageData(0, 0, 48, 48).data).join(',');
    };
    return [...document.querySelectorAll('.fa')]
      .filter((i) => i.getClientRects().length)
      .map((i) => {
        const glyph = getComputedStyle(i, '::before').content.replace(/^["']|["']$/g, '');
        const drawn = glyph.length === 1 && pixels('40px FontAwesome, monospace', glyph) !== pixels('40px monospace', glyph);
        return { name: i.className, glyph: glyph.codePointAt(0), drawn };
      });
  });
}

describe('icons the scripts add', () => {
  for (const [label, options] of [
    ['laptop', { viewport: { width: 1366, height: 768 } }],
    ['phone', { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true }],
  ]) {
    test(`panels, menus and pressed buttons show their icons at ${label} width`, async () => {
      const { page, problems } = await open(options);
      await page.goto(url(spin()[2]), { waitUntil: 'load' });
      await waitReady(page);
      await page.evaluate(() => document.fonts.ready);
      const seen = new Map();
      const look = async () => {
        for (const icon of await visibleIcons(page)) seen.set(icon.name, icon);
      };
      await look();
      if (label === 'phone') {
        await page.click('#qeb-more');
        await look();
      }
      await page.click('#qeb-bookmark-toggle');
      if (label === 'phone') await page.click('#qeb-more');
      await page.click('#qeb-bookmarks-open');
      await page.waitForSelector('.qeb-bookmark-remove');
      await look();
      await page.click('#qeb-search-open');
      await page.fill('#qeb-search-input', 'TeX');
      await page.press('#qeb-search-input', 'Enter');
      await page.waitForSelector('#qeb-search-link', { state: 'visible' });
      await page.evaluate(() => document.fonts.ready);
      await look();
      await shot(page, `icons-${label}.png`);
      const icons = [...seen.values()];
      for (const name of ['fa-bookmark', 'fa-trash-o', 'fa-times', 'fa-link', 'fa-clipboard', 'fa-search']) {
        assert.ok(icons.some((i) => i.name.includes(name)), name + ' not seen: ' + JSON.stringify(icons));
      }
      if (label === 'phone') assert.ok(icons.some((i) => i.name.includes('fa-ellipsis-v')), 'no menu icon');
      for (const icon of icons) assert.ok(icon.drawn, 'not drawn by the icon font: ' + JSON.stringify(icon));
      assert.deepEqual(problems, []);
    });
  }
});
