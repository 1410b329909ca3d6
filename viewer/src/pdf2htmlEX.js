// The page frame: scales the converter's fixed-layout page to the window and carries the zoom.
// The frame keeps its own size in points as pixels (style, data-width, data-height); the viewer
// scales the whole #page-container with a transform, so text stays selectable and positioned.
(function () {
  'use strict';
  const Qeb = (window.Qeb = window.Qeb || {});
  // Scripts load in a fixed order, some before common.js: modules are queued for index.js.
  const register = (name, start, order) => (Qeb.modules = Qeb.modules || []).push({ name, start, order });
  const MIN_SCALE = 0.25;
  const MAX_SCALE = 5;
  const STEP = 1.25;
  const PHONE_WIDTH = 768;

  const frame = (Qeb.frame = {
    scale: 1,
    mode: 'fit', // "fit": whole page (width only on phones); "custom": a chosen scale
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

  function fitScale() {
    const stage = document.getElementById('qeb-stage');
    const toolbar = document.getElementById('qeb-toolbar');
    const phone = window.innerWidth < PHONE_WIDTH;
    const gap = phone ? 8 : 32;
    const availW = Math.max(100, (stage ? stage.clientWidth : window.innerWidth) - gap);
    if (phone) return availW / frame.width;
    const top = toolbar ? toolbar.offsetHeight : 0;
    const availH = Math.max(100, window.innerHeight - top - 40);
    return Math.min(availW / frame.width, availH / frame.height);
  }

  function clamp(s) {
    return Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));
  }

  frame.apply = function () {
    const container = document.getElementById('page-container');
    const wrap = document.getElementById('qeb-page-wrap');
    if (!container || !wrap || !frame.width) return;
    const s = frame.mode === 'custom' ? clamp(frame.scale) : fitScale();
    frame.scale = s;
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
    const value = document.getElementById('qeb-zoom-value');
    if (value) value.textContent = Math.round(s * 100) + '%';
    document.body.classList.toggle('qeb-zoom-custom', frame.mode === 'custom');
  };

  function remember() {
    Qeb.save('zoom', { mode: frame.mode, scale: frame.scale });
  }

  frame.zoomBy = function (factor) {
    frame.mode = 'custom';
    frame.scale = clamp(frame.scale * factor);
    frame.apply();
    remember();
  };
  frame.zoomIn = function () {
    frame.zoomBy(STEP);
  };
  frame.zoomOut = function () {
    frame.zoomBy(1 / STEP);
  };
  frame.fit = function () {
    frame.mode = 'fit';
    frame.apply();
    remember();
  };

  register('frame', function () {
    const pf = document.querySelector('#page-container .pf');
    if (!pf) return;
    const size = pageSize(pf);
    frame.width = size.w;
    frame.height = size.h;
    const saved = Qeb.load('zoom', null);
    if (saved && saved.mode === 'custom' && number(saved.scale)) {
      frame.mode = 'custom';
      frame.scale = number(saved.scale);
    }
    frame.apply();
    let pending = 0;
    window.addEventListener('resize', function () {
      window.cancelAnimationFrame(pending);
      pending = window.requestAnimationFrame(frame.apply);
    });
  }, 10);
})();
