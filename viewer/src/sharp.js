// The page drawn sharper for zooming. A page whose frame names a sharper form of its background
// (data-sharp: the page as SVG, or drawn at 400 dpi where SVG would not show it faithfully)
// shows it in place of the background once the page is shown at clearly more device pixels
// than the background has: a phone of high density, or a zoom above the page's width. The
// sharper form is loaded and decoded aside and then put in place, so the page never flashes
// blank; a page shown at no more pixels than its background never fetches it, and a page turn
// never waits for it. Printing shows the sharper form.
//
// A page whose SVG would be too slow for the browser (data-draw: thousands of tiny glyphs) is
// drawn instead on a canvas over the background, as a PDF viewer draws it: the part of the page
// in view and a margin around it, at the screen's own pixels, drawn again when the reader
// zooms or scrolls beyond it. Printing keeps the sharper raster.
import { Qeb, register } from './qeb.js';
import { inflate, prepare, play } from './drawing.js';
import { loadScript } from './load-script.js';

// The background shown enlarged by less than this still looks sharp: an A5 page at page width
// on a 1366 px laptop (1.14 times its 200 dpi background) keeps it and fetches nothing.
const ENLARGED = 1.25;
// The canvas holds the view and this much of its size again on each side, so that a short
// scroll shows no blurred edge; and no more device pixels than MAX_CANVAS (64 MB). The first
// drawing after a zoom holds the view alone, to be shown the sooner; the margin follows.
const MARGIN = 0.25;
const MAX_CANVAS = 16 << 20;
// Scrolling or zooming draws the canvas anew once the reader has stopped this long.
const SETTLE_MS = 120;

// { pf, bg, url, draw, state: 'waiting' | 'loading' | 'shown', drawing, canvas, drawn, timer }
let page = null;

function pinch() {
  const vv = window.visualViewport;
  return vv && vv.scale > 1 ? vv.scale : 1;
}

/** Device pixels across the background as the page is shown now: its size on the layout
 *  (with the frame's scale), the screen's density and the reader's pinch zoom. */
function shownPixels(bg) {
  return bg.getBoundingClientRect().width * (window.devicePixelRatio || 1) * pinch();
}

function showRaster() {
  if (!page.url) {
    page.state = 'shown';
    return;
  }
  const pic = new Image();
  const put = function () {
    page.bg.src = page.url; // the same address, decoded and in the cache: no blank frame
    page.state = 'shown';
    page.pf.setAttribute('data-sharp-shown', 'raster');
  };
  pic.src = page.url;
  if (pic.decode) pic.decode().then(put, () => (page.state = 'waiting'));
  else pic.onload = put;
}

/** The visual viewport (the view the reader sees, pinch-zoomed or not), in CSS pixels of the
 *  layout viewport. */
function view() {
  const vv = window.visualViewport;
  return vv
    ? { x: vv.offsetLeft, y: vv.offsetTop, w: vv.width, h: vv.height }
    : { x: 0, y: 0, w: window.innerWidth, h: window.innerHeight };
}

/** The part of `rect` within the view `v` grown by `margin` of its size on each side. */
function within(rect, v, margin) {
  return {
    x0: Math.max(rect.left, v.x - margin * v.w),
    y0: Math.max(rect.top, v.y - margin * v.h),
    x1: Math.min(rect.right, v.x + v.w * (1 + margin)),
    y1: Math.min(rect.bottom, v.y + v.h * (1 + margin)),
  };
}

/** Draws the part of the page in view on the canvas, unless the canvas already shows it, with
 *  its margin, at the present scale: at a new scale, the view alone first. */
function redraw() {
  page.timer = 0;
  const { bg, drawing } = page;
  const rect = bg.getBoundingClientRect();
  if (!rect.width || !bg.offsetWidth) return;
  const density = (window.devicePixelRatio || 1) * pinch();
  // Units of the drawing per CSS pixel of the layout.
  const units = drawing.data.w / rect.width;
  const had = page.drawn;
  const sameScale = had && Math.abs(had.perUnit - density / units) < 1e-3 * had.perUnit;
  const margin = sameScale ? MARGIN : 0;
  const v = view();
  const area = within(rect, v, margin);
  if (area.x1 <= area.x0 || area.y1 <= area.y0) return;
  const seen = within(rect, v, 0);
  if (
    sameScale &&
    had.margin === MARGIN &&
    (seen.x0 - rect.left) * units >= had.u0 - 0.5 &&
    (seen.y0 - rect.top) * units >= had.v0 - 0.5 &&
    (seen.x1 - rect.left) * units <= had.u1 + 0.5 &&
    (seen.y1 - rect.top) * units <= had.v1 + 0.5
  ) {
    return;
  }
  // The canvas's corners on whole device pixels of the view, so that it is shown pixel for
  // pixel and not smoothed over by half a pixel.
  const dx0 = Math.floor((area.x0 - v.x) * density);
  const dy0 = Math.floor((area.y0 - v.y) * density);
  let w = Math.ceil((area.x1 - v.x) * density) - dx0;
  let h = Math.ceil((area.y1 - v.y) * density) - dy0;
  let perUnit = density / units; // device pixels a unit
  if (w * h > MAX_CANVAS) {
    const k = Math.sqrt(MAX_CANVAS / (w * h));
    perUnit *= k;
    w = Math.floor(w * k);
    h = Math.floor(h * k);
  }
  const u0 = (v.x + dx0 / density - rect.left) * units;
  const v0 = (v.y + dy0 / density - rect.top) * units;
  const canvas = page.canvas || document.createElementNS('http://www.w3.org/1999/xhtml', 'canvas');
  canvas.width = w;
  canvas.height = h;
  // Placed in the frame's own pixels, inside its scale. Laid out to 1/64 px, the canvas is shown
  // at a scale a hair off one, which smoothing would blur by a pixel: its pixels are taken as
  // they are.
  const framePx = bg.offsetWidth / drawing.data.w;
  canvas.setAttribute(
    'style',
    'position:absolute;pointer-events:none;image-rendering:pixelated;left:' + u0 * framePx + 'px;top:' + v0 * framePx +
      'px;width:' + (w / perUnit) * framePx + 'px;height:' + (h / perUnit) * framePx + 'px',
  );
  // Drawn in memory rather than by the GPU: as sharp, and in Chromium 1.5-3 times as fast for
  // pages whose images have masks.
  const ctx = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
  play(ctx, drawing, perUnit, u0 * perUnit, v0 * perUnit);
  if (!page.canvas) {
    canvas.setAttribute('aria-hidden', 'true');
    bg.after(canvas); // under the pictures and the text, like the background
    page.canvas = canvas;
  }
  page.drawn = { perUnit: density / units, u0, v0, u1: u0 + w / perUnit, v1: v0 + h / perUnit, margin };
  page.pf.setAttribute('data-sharp-shown', 'drawing');
  if (margin === 0) later(); // the margin around the view, once it is shown
}

function later() {
  if (!page || !page.drawing) return;
  window.clearTimeout(page.timer);
  page.timer = window.setTimeout(redraw, SETTLE_MS);
}

function showDrawing() {
  const root = Qeb.root || '';
  const entry = page.draw.startsWith(root) ? page.draw.slice(root.length) : page.draw;
  loadScript(entry)
    .then(function () {
      const packed = Qeb.drawing;
      Qeb.drawing = null;
      return inflate(packed);
    })
    .then(prepare)
    .then(function (drawing) {
      page.drawing = drawing;
      page.state = 'shown';
      redraw();
    })
    .catch(function () {
      page.draw = null; // the sharper raster instead
      showRaster();
    });
}

function show() {
  if (!page || page.state !== 'waiting') return;
  page.state = 'loading';
  if (page.draw) showDrawing();
  else showRaster();
}

/** Puts the sharper form in place when the page is shown at more pixels than the background
 *  has (ENLARGED); the page frame calls it whenever its scale changes. */
Qeb.sharpen = function () {
  if (!page) return;
  if (page.state === 'shown') {
    later();
    return;
  }
  if (page.state !== 'waiting') return;
  const bg = page.bg;
  if (!bg.complete || !bg.naturalWidth) return; // decided when the background has come
  if (shownPixels(bg) > ENLARGED * bg.naturalWidth) show();
};

/** True while the drawing waits to be drawn anew (for the tests and the benchmarks). */
Qeb.sharpBusy = function () {
  return !!page && (page.state === 'loading' || !!page.timer);
};

function printRaster() {
  if (page.url && page.bg.getAttribute('src') !== page.url) page.bg.src = page.url;
}

register(
  'sharp',
  function () {
    const pf = document.querySelector('#page-container .pf[data-sharp], #page-container .pf[data-draw]');
    const bg = pf && pf.querySelector('.pc > img.bi');
    if (!bg) return;
    page = {
      pf,
      bg,
      url: pf.getAttribute('data-sharp'),
      draw: pf.getAttribute('data-draw'),
      state: 'waiting',
      timer: 0,
    };
    if (Qeb.printSheet) {
      // Before the document's load event, which the sheet waits for.
      printRaster();
      page.state = 'printing';
      return;
    }
    window.addEventListener('beforeprint', function () {
      printRaster();
      if (page.canvas) page.canvas.hidden = true;
      if (!page.draw) page.state = 'shown';
    });
    window.addEventListener('afterprint', function () {
      if (page.canvas) page.canvas.hidden = false;
    });
    const check = () => Qeb.sharpen();
    // After the page's own load: the sharper form never holds up the page or its turn.
    if (document.readyState === 'complete') check();
    else window.addEventListener('load', check, { once: true });
    if (window.visualViewport) {
      window.visualViewport.addEventListener('resize', check);
      window.visualViewport.addEventListener('scroll', later);
    }
    const stage = document.getElementById('qeb-stage');
    if (stage) stage.addEventListener('scroll', later, { passive: true });
    window.addEventListener('scroll', later, { passive: true });
  },
);
