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

/** One of the viewer's own scripts, bundled (with any npm library it imports) into a plain
 *  script for the browser. */
function bundle(name, { minify = false } = {}) {
  const result = esbuild.buildSync({
    entryPoints: [path.join(viewerDir, 'src', name)],
    bundle: true,
    format: 'iife',
    target: ['es2019'],
    charset: 'utf8',
    minify,
    legalComments: 'inline',
    write: false,
    logLevel: 'error',
  });
  return result.outputFiles[0].text;
}

/** jquery.event.drag is published as a CommonJS module that takes jQuery as its argument;
 *  in the book it has to install itself on the page's jQuery. It was written for jQuery 1.7:
 *  - it registers touch properties through $.event.fixHooks, which jQuery 3 no longer has (it
 *    reads those properties itself): an empty table takes the registration;
 *  - it clears event.originalEvent before calling the handlers, and jQuery 3 reads pageX and
 *    the other coordinates from there: they are fixed on the event first, so that the
 *    handlers' deltaX/deltaY and offsets are numbers. */
function dragPlugin() {
  const result = esbuild.buildSync({
    stdin: {
      contents: [
        'var $ = window.jQuery;',
        '$.event.fixHooks = $.event.fixHooks || {};',
        'require("jquery.event.drag")($);',
        'var drag = $.event.special.drag, hijack = drag.hijack;',
        'var coords = ["pageX", "pageY", "clientX", "clientY", "screenX", "screenY"];',
        'drag.hijack = function (event) {',
        '  var o = event.originalEvent;',
        '  if (o) {',
        '    var t = (o.touches && o.touches[0]) || (o.changedTouches && o.changedTouches[0]) || o;',
        '    coords.forEach(function (k) { if (typeof t[k] === "number") event[k] = t[k]; });',
        '  }',
        '  return hijack.apply(this, arguments);',
        '};',
      ].join('\n'),
      resolveDir: viewerDir,
      sourcefile: 'jquery.event.drag.js',
    },
    bundle: true,
    format: 'iife',
    target: ['es2019'],
    charset: 'utf8',
    legalComments: 'inline',
    write: false,
    logLevel: 'error',
    nodePaths: [modulesDir],
  });
  return result.outputFiles[0].text;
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

function read(file) {
  return fs.readFileSync(file, 'utf8');
}

fs.rmSync(outDir, { recursive: true, force: true });
fs.mkdirSync(outDir, { recursive: true });

// The data folder: templates and the converter's manifest.
copyTree(path.join(dataDir, 'qeb35'), path.join(outDir, 'qeb35'));
copyTree(path.join(dataDir, 'icons'), path.join(outDir, 'icons'));

// Scripts. The program joins list 1 into libs.min.js and list 2 into toolbar.js.
const scripts = {
  'compatibility.min.js': bundle('compatibility.js', { minify: true }),
  'jquery.min.js': read(mod('jquery', 'dist', 'jquery.min.js')),
  'jquery.event.drag.js': dragPlugin(),
  'bootstrap.min.js': read(mod('bootstrap', 'dist', 'js', 'bootstrap.min.js')),
  'mark.js': read(mod('mark.js', 'dist', 'mark.min.js')),
  'current.device.js': read(mod('current-device', 'dist', 'index.global.js')),
  'mobile.plugins.js': bundle('mobile.plugins.js'),
  'hammer.min.js': read(mod('hammerjs', 'hammer.min.js')),
  'common.js': bundle('common.js'),
  'index.js': bundle('index.js'),
  'toolbar.desktop.js': bundle('toolbar.desktop.js'),
  'toolbar.mobile.js': bundle('toolbar.mobile.js'),
  'bookmarks.js': bundle('bookmarks.js'),
  'pdf2htmlEX.js': bundle('pdf2htmlEX.js'),
};
for (const [name, text] of Object.entries(scripts)) write(path.join('scripts', name), joinableScript(text));

// Stylesheets. The program joins pdf2htmlEX.min.css, bootstrap.min.css, font-awesome.min.css
// and the common stylesheet (common35.tpl filled with fancy.css and xhtml.css) into base.min.css.
const frameCss = esbuild.transformSync(read(path.join(dataDir, 'styles', 'pdf2htmlEX.css')), {
  loader: 'css',
  minify: true,
  charset: 'utf8',
}).code;
write('styles/pdf2htmlEX.min.css', joinableStyle(frameCss));
write('styles/bootstrap.min.css', joinableStyle(webFontsOnly(read(mod('bootstrap', 'dist', 'css', 'bootstrap.min.css')))));
write('styles/font-awesome.min.css', joinableStyle(webFontsOnly(read(mod('font-awesome', 'css', 'font-awesome.min.css')))));
for (const name of ['common35.tpl', 'xhtml.css', 'fancy.css', 'toolbar.css']) {
  write(path.join('styles', name), read(path.join(dataDir, 'styles', name)));
}

// Fonts: font-awesome's (and bootstrap's glyph font), referred to as ../fonts/ from styles/, in
// the web formats only.
const fontsOut = path.join(outDir, 'fonts');
fs.mkdirSync(fontsOut, { recursive: true });
for (const dir of [mod('font-awesome', 'fonts'), mod('bootstrap', 'dist', 'fonts')]) {
  for (const name of fs.readdirSync(dir)) {
    if (WEB_FONT.test(name)) fs.copyFileSync(path.join(dir, name), path.join(fontsOut, name));
  }
}

// Check: every font that the stylesheets name is installed.
for (const css of ['font-awesome.min.css', 'bootstrap.min.css']) {
  const text = read(path.join(outDir, 'styles', css));
  for (const m of text.matchAll(/url\(['"]?\.\.\/fonts\/([^'")?#]+)/g)) {
    if (!fs.existsSync(path.join(fontsOut, m[1]))) fail(css + ' names ../fonts/' + m[1] + ', which is not installed');
  }
}

console.log('viewer build: assets folder ready in ' + outDir);
