#!/usr/bin/env node
// Builds the installation's assets folder: the data folder qeb35/ (templates, converter
// manifest), the viewer's scripts, stylesheets, icons and fonts, from data/, the viewer's own
// sources and the libraries that npm installed into viewer/node_modules.
//
//   node viewer/build.mjs --out <assets folder>
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';

import { purgeCss } from './purge.mjs';
import { usedNames } from './used-names.mjs';

const viewerDir = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.dirname(viewerDir);
const dataDir = path.join(sourceDir, 'data');
const modulesDir = path.join(viewerDir, 'node_modules');

function fail(message) {
  console.error('viewer build: ' + message);
  process.exit(1);
}

const outIndex = process.argv.indexOf('--out');
if (outIndex < 0 || !process.argv[outIndex + 1]) fail('usage: node build.mjs --out <assets folder>');
const outDir = path.resolve(process.argv[outIndex + 1]);

if (!fs.existsSync(path.join(modulesDir, 'esbuild'))) {
  fail(
    'viewer/node_modules is missing or incomplete; run "(cd viewer && npm ci --no-audit --no-fund)" ' +
      'before building.',
  );
}
const require = createRequire(path.join(viewerDir, 'package.json'));
const esbuild = require('esbuild');

function mod(...parts) {
  const file = path.join(modulesDir, ...parts);
  if (!fs.existsSync(file)) fail('missing ' + path.relative(viewerDir, file) + '; run npm ci in viewer/');
  return file;
}

/** Script text ready to be joined end to end with others: no source-map comment (the maps
 *  are not installed), and a final semicolon and line break so that the next file starts a new
 *  statement on a new line. */
function joinableScript(text) {
  let out = text.replace(/^\/\/[#@] sourceMappingURL=.*$/gm, '').trimEnd();
  if (!out.endsWith(';')) out += ';';
  return out + '\n';
}

function joinableStyle(text) {
  return text.replace(/\/\*# sourceMappingURL=[^*]*\*\//g, '').trimEnd() + '\n';
}

function write(rel, text) {
  const file = path.join(outDir, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text, { mode: 0o644 });
}

function copyTree(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    const src = path.join(from, entry.name);
    const dst = path.join(to, entry.name);
    if (entry.isDirectory()) copyTree(src, dst);
    else fs.copyFileSync(src, dst);
  }
}

/** One of the viewer's own scripts, bundled (with any npm library it imports) and minified into
 *  a plain script for the browser. */
function bundle(name) {
  const result = esbuild.buildSync({
    entryPoints: [path.join(viewerDir, 'src', name)],
    bundle: true,
    format: 'iife',
    target: ['es2019'],
    charset: 'utf8',
    minify: true,
    legalComments: 'inline',
    write: false,
    logLevel: 'error',
  });
  return result.outputFiles[0].text;
}

/** A library's browser build, minified where its package ships it unminified. */
function library(file) {
  return esbuild.transformSync(read(file), { minify: true, charset: 'utf8', legalComments: 'inline' }).code;
}

/** Font files that current Chromium, Firefox and Safari load. WOFF2 is what they fetch; WOFF
 *  stays as the fallback for older Safari (iOS 9 and before). EOT (old Internet Explorer), SVG
 *  fonts (old iOS), TTF and OTF would only add weight: a browser takes the first format it
 *  supports. */
const WEB_FONT = /\.woff2?$/;

/** A stylesheet whose @font-face rules name the web formats only: the separate EOT `src` is
 *  dropped and the `src` list keeps the woff2 and woff entries, in their order. */
function webFontsOnly(css) {
  return css.replace(/@font-face\s*\{[^}]*\}/g, (rule) => {
    const declarations = rule
      .slice(rule.indexOf('{') + 1, -1)
      .split(';')
      .filter((d) => d.trim() && !/^\s*src\s*:\s*url\([^)]*\.eot[^)]*\)\s*$/.test(d));
    const kept = declarations.map((d) => {
      const m = /^(\s*src\s*:)(.*)$/s.exec(d);
      if (!m) return d;
      const sources = m[2].split(/,(?=\s*url\()/).filter((u) => /format\(['"]?woff2?['"]?\)/.test(u));
      if (!sources.length) fail('an @font-face rule has no WOFF2 or WOFF source: ' + rule);
      return m[1] + sources.map((u) => u.trim()).join(',');
    });
    return '@font-face{' + kept.join(';') + '}';
  });
}

/** Writes the characters `hex` (code points in hexadecimal) of the font `source` as a font of
 *  `flavor` (woff2 or woff) to `dest`, with fontTools (Debian's python3-fonttools, and
 *  python3-brotli for WOFF2). */
function subsetFont(source, hex, flavor, dest) {
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const run = spawnSync(
    python,
    ['-m', 'fontTools.subset', source, '--unicodes=' + hex.join(','), '--flavor=' + flavor, '--output-file=' + dest],
    { encoding: 'utf8' },
  );
  if (run.error || run.status !== 0) {
    fail(
      'cutting ' + path.basename(source) + ' down failed (' + (run.error ? run.error.message : run.stderr.trim()) + '); ' +
        'fontTools is needed: apt-get install python3-fonttools python3-brotli',
    );
  }
}

function read(file) {
  return fs.readFileSync(file, 'utf8');
}

fs.rmSync(outDir, { recursive: true, force: true });
fs.mkdirSync(outDir, { recursive: true });

// The data folder: templates and the converter's manifest.
copyTree(path.join(dataDir, 'qeb35'), path.join(outDir, 'qeb35'));
copyTree(path.join(dataDir, 'icons'), path.join(outDir, 'icons'));

// Scripts. The program joins them as bundles.json lists (a script loaded on demand is a bundle
// of its own); pdf2htmlEX.js is copied as it is.
const bundles = JSON.parse(read(path.join(viewerDir, 'bundles.json')));
const scripts = {
  'compatibility.min.js': bundle('compatibility.js'),
  'current.device.js': library(mod('current-device', 'dist', 'index.global.js')),
  'mobile.plugins.js': bundle('mobile.plugins.js'),
  'common.js': bundle('common.js'),
  'index.js': bundle('index.js'),
  'toolbar.desktop.js': bundle('toolbar.desktop.js'),
  'toolbar.mobile.js': bundle('toolbar.mobile.js'),
  'bookmarks.js': bundle('bookmarks.js'),
  'pdf2htmlEX.js': bundle('pdf2htmlEX.js'),
  // Loaded on demand: mark.js when hits are first marked, Hammer.js on touch devices.
  'mark.js': read(mod('mark.js', 'dist', 'mark.es6.min.js')),
  'hammer.min.js': read(mod('hammerjs', 'hammer.min.js')),
};
const listed = new Set(['pdf2htmlEX.js']);
for (const [bundleName, names] of Object.entries(bundles)) {
  if (!bundleName.endsWith('.js')) continue;
  for (const name of names) {
    if (!(name in scripts)) fail('bundles.json lists ' + name + ' in ' + bundleName + ', which the build does not make');
    listed.add(name);
  }
}
for (const name of Object.keys(scripts)) if (!listed.has(name)) fail(name + ' is made but no bundle in bundles.json lists it');
for (const [name, text] of Object.entries(scripts)) write(path.join('scripts', name), joinableScript(text));

// Stylesheets. The program joins pdf2htmlEX.min.css, bootstrap.min.css, font-awesome.min.css
// and the common stylesheet (common35.tpl filled with fancy.css and xhtml.css) into base.min.css.
const frameCss = esbuild.transformSync(read(path.join(dataDir, 'styles', 'pdf2htmlEX.css')), {
  loader: 'css',
  minify: true,
  charset: 'utf8',
}).code;
write('styles/pdf2htmlEX.min.css', joinableStyle(frameCss));
// The library stylesheets keep only the rules over names that a book's documents can hold.
const mayOccur = usedNames(dataDir, path.join(viewerDir, 'src'));
const libraryStyles = {
  'bootstrap.min.css': { css: mod('bootstrap', 'dist', 'css', 'bootstrap.min.css'), fonts: mod('bootstrap', 'dist', 'fonts') },
  'font-awesome.min.css': { css: mod('font-awesome', 'css', 'font-awesome.min.css'), fonts: mod('font-awesome', 'fonts') },
};
for (const [name, lib] of Object.entries(libraryStyles)) {
  lib.text = joinableStyle(purgeCss(webFontsOnly(read(lib.css)), mayOccur));
  write(path.join('styles', name), lib.text);
}
for (const name of ['common35.tpl', 'xhtml.css', 'fancy.css', 'toolbar.css']) {
  write(path.join('styles', name), read(path.join(dataDir, 'styles', name)));
}

// Fonts, referred to as ../fonts/ from styles/: each font that a stylesheet still names, cut
// down to the characters its rules draw (the icons in use), in the web formats only.
const fontsOut = path.join(outDir, 'fonts');
fs.mkdirSync(fontsOut, { recursive: true });
for (const [name, lib] of Object.entries(libraryStyles)) {
  const characters = [...lib.text.matchAll(/content\s*:\s*["']\\([0-9a-fA-F]{1,6})["']/g)].map((m) => m[1].toLowerCase());
  const named = new Set([...lib.text.matchAll(/url\(['"]?\.\.\/fonts\/([^'")?#]+)/g)].map((m) => m[1]));
  for (const font of named) {
    if (!WEB_FONT.test(font)) fail(name + ' names ../fonts/' + font + ', which is no web font');
    const source = path.join(lib.fonts, font.replace(WEB_FONT, '.ttf'));
    if (!fs.existsSync(source)) fail('no ' + source + ' to cut ' + font + ' from');
    if (!characters.length) fail(name + ' names ' + font + ' but draws no character with it');
    subsetFont(source, [...new Set(characters)], font.endsWith('.woff2') ? 'woff2' : 'woff', path.join(fontsOut, font));
  }
}

console.log('viewer build: assets folder ready in ' + outDir);
