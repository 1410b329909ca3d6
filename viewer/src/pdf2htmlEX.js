// The page frame: scales the converter's fixed-layout page to the window and carries the zoom.
// The frame keeps its own size in points as pixels (style, data-width, data-height); the viewer
// scales the whole #page-container with a transform, so text stays selectable and positioned.
//
// Sizes, as PDF readers name them: "auto" (the page width fitted to the window, but never more
// than 5/3 CSS px per point; a landscape page also fits the height), "page-width", "page-fit"
// (the whole page in the window) and "custom" (a chosen scale). The reader's choice is kept for
// the book. The zoom shown is relative to the page's printed size: 100 % is 4/3 px per point.
import './page-text.js';
import './sharp.js';
import { Qeb, register } from './qeb.js';

const PX_PER_POINT = 4 / 3;
const AUTO_MAX = 1.25 * PX_PER_POINT;
// Zoom steps in per cent of the printed size, as browsers step their own zoom.
const STEPS = [25, 33, 50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300, 400];
const MIN_SCALE = (STEPS[0] / 100) * PX_PER_POINT;
const MAX_SCALE = (STEPS[STEPS.length - 1] / 100) * PX_PER_POINT;
const PHONE_WIDTH = 768;
const MODES = ['auto', 'page-width', 'page-fit', 'custom'];

const frame = (Qeb.frame = {
  scale: 1,
  mode: 'auto',
  width: 0,
  height: 0,
});

function number(value) {
  const n = parseFloat(value);
  return isFinite(n) && n > 0 ? n : 0;
}

/** The page size in CSS pixels at scale 1. */
function pageSize(pf) {
  const book = window.BookData || {};
  let w = number(pf.getAttribute('data-width')) || number(book.pageWidth);
  let h = number(pf.getAttribute('data-height')) || number(book.pageHeight);
  if (!w || !h) {
    w = pf.offsetWidth || 595;
    h = pf.offsetHeight || 842;
  }
  return { w, h };
}

function clamp(s) {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));
}

/** The scale of a fitting mode for the window as it is now. */
function fitScale(mode) {
  const stage = document.getElementById('qeb-stage');
  const toolbar = document.getElementById('qeb-toolbar');
  const phone = window.innerWidth < PHONE_WIDTH;
  const gap = phone ? 4 : 32;
  const availW = Math.max(100, (stage ? stage.clientWidth : window.innerWidth) - gap);
  const top = toolbar ? toolbar.offsetHeight : 0;
  const availH = Math.max(100, window.innerHeight - top - (phone ? 16 : 40));
  const widthScale = availW / frame.width;
  const pageScale = Math.min(widthScale, availH / frame.height);
  if (mode === 'page-width') return widthScale;
  if (mode === 'page-fit') return pageScale;
  const landscape = frame.width > frame.height;
  return Math.min(AUTO_MAX, landscape ? pageScale : widthScale);
}

function layout(s) {
  const container = document.getElementById('page-container');
  const wrap = document.getElementById('qeb-page-wrap');
  container.style.width = frame.width + 'px';
  container.style.height = frame.height + 'px';
  container.style.transform = 'scale(' + s + ')';
  wrap.style.width = Math.round(frame.width * s) + 'px';
  wrap.style.height = Math.round(frame.height * s) + 'px';
  const bar = document.getElementById('bookmarksBar');
  if (bar) {
    const orig = number(bar.getAttribute('data-orig')) || frame.height;
    bar.style.height = Math.round(orig * s) + 'px';
  }
}

frame.apply = function () {
  const stage = document.getElementById('qeb-stage');
  if (!document.getElementById('page-container') || !document.getElementById('qeb-page-wrap') || !frame.width) {
    return;
  }
  if (Qeb.printSheet) {
    frame.scale = PRINT_SCALE;
    layout(PRINT_SCALE);
    return;
  }
  let s = frame.mode === 'custom' ? clamp(frame.scale) : fitScale(frame.mode);
  layout(s);
  // A fitted page that made the window scroll has lost the width of the scroll bar: fit again.
  if (frame.mode !== 'custom' && stage && stage.scrollWidth > stage.clientWidth) {
    s = fitScale(frame.mode);
    layout(s);
  }
  frame.scale = s;
  const value = document.getElementById('qeb-zoom-value');
  if (value) value.textContent = frame.percent() + '%';
  for (const [id, mode] of [
    ['qeb-zoom-auto', 'auto'],
    ['qeb-zoom-width', 'page-width'],
    ['qeb-zoom-page', 'page-fit'],
  ]) {
    const button = document.getElementById(id);
    if (button) button.setAttribute('aria-pressed', frame.mode === mode ? 'true' : 'false');
  }
  document.body.classList.toggle('qeb-zoom-custom', frame.mode === 'custom');
  if (Qeb.sharpen) Qeb.sharpen();
};

/** The zoom as shown to the reader, in per cent of the printed size. */
frame.percent = function () {
  return Math.round((frame.scale / PX_PER_POINT) * 100);
};

function remember() {
  Qeb.save('zoom', { mode: frame.mode, scale: frame.scale });
}

/** The next zoom step above (direction 1) or below (-1) the present zoom. */
function step(direction) {
  const now = (frame.scale / PX_PER_POINT) * 100;
  if (direction > 0) {
    for (const p of STEPS) if (p > now + 0.5) return p;
    return STEPS[STEPS.length - 1];
  }
  for (let i = STEPS.length - 1; i >= 0; i--) if (STEPS[i] < now - 0.5) return STEPS[i];
  return STEPS[0];
}

frame.zoomTo = function (percent) {
  frame.mode = 'custom';
  frame.scale = clamp((percent / 100) * PX_PER_POINT);
  frame.apply();
  remember();
};
frame.zoomIn = function () {
  frame.zoomTo(step(1));
};
frame.zoomOut = function () {
  frame.zoomTo(step(-1));
};
frame.setMode = function (mode) {
  frame.mode = mode;
  frame.apply();
  remember();
};
frame.fit = function () {
  frame.setMode('auto');
};

/** Moves a page wider than the window across by one step towards `direction` (1 right, -1
 *  left); false when the page already shows its edge on that side. */
frame.scrollAcross = function (direction) {
  const stage = document.getElementById('qeb-stage');
  if (!stage) return false;
  const room = direction > 0 ? stage.scrollWidth - stage.clientWidth - stage.scrollLeft : stage.scrollLeft;
  if (room < 1) return false;
  const by = Math.min(room, Math.max(40, Math.round(stage.clientWidth / 10)));
  stage.scrollLeft += direction > 0 ? by : -by;
  return true;
};

/** Whether the page shows its edge on the side of `direction` (1 right, -1 left), both in the
 *  stage and in the browser's own pinch zoom. */
frame.atEdge = function (direction) {
  const stage = document.getElementById('qeb-stage');
  if (stage) {
    const room = direction > 0 ? stage.scrollWidth - stage.clientWidth - stage.scrollLeft : stage.scrollLeft;
    if (room > 2) return false;
  }
  const vv = window.visualViewport;
  if (vv && vv.scale > 1.01) {
    const layoutWidth = document.documentElement.clientWidth;
    const room = direction > 0 ? layoutWidth - vv.offsetLeft - vv.width : vv.offsetLeft;
    if (room > 2) return false;
  }
  return true;
};

// Printing: the page alone, at its own size on a sheet of its own size and orientation (the
// frame's pixels are the page's points, so the sheet is given in points and the frame drawn at
// 4/3 px per point, the printed size); a printer with other paper fits that sheet to its paper.
export const PRINT_SCALE = PX_PER_POINT;

function addPrintPage() {
  const style = Qeb.el('style', {
    id: 'qeb-print-page',
    text:
      '@page { size: ' + frame.width + 'pt ' + frame.height + 'pt; margin: 0; }\n' +
      '@media print { .qeb-page-wrap { width: ' + frame.width + 'pt !important; height: ' +
      frame.height + 'pt !important; } }',
  });
  document.head.appendChild(style);
}

register('frame', function () {
  const pf = document.querySelector('#page-container .pf');
  if (!pf) return;
  const size = pageSize(pf);
  frame.width = size.w;
  frame.height = size.h;
  if (Qeb.printSheet) document.documentElement.classList.add('qeb-sheet-doc');
  const saved = Qeb.printSheet ? null : Qeb.load('zoom', null);
  if (saved && MODES.indexOf(saved.mode) >= 0) {
    frame.mode = saved.mode;
    if (saved.mode === 'custom') {
      if (number(saved.scale)) frame.scale = number(saved.scale);
      else frame.mode = 'auto';
    }
  }
  addPrintPage();
  frame.apply();
  let pending = 0;
  window.addEventListener('resize', function () {
    window.cancelAnimationFrame(pending);
    pending = window.requestAnimationFrame(frame.apply);
  });
});
