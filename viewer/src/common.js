// Shared state and helpers of the book viewer: where the book lies, the reading order, the
// per-book storage and small DOM helpers.

import { Qeb } from './qeb.js';

// ---------------------------------------------------------------------------------------------
// Book location and reading order.

/** Path of the current document relative to the book's top folder ("index.xhtml",
 *  "pages/page7.xhtml"), found by matching the address against the reading order. */
function currentEntry() {
  const path = decodeURIComponent(window.location.pathname);
  const spin = window.KorvelSpin || [];
  let best = '';
  for (const entry of spin) {
    if ((path === entry || path.endsWith('/' + entry)) && entry.length > best.length) best = entry;
  }
  if (best) return best;
  const slash = path.lastIndexOf('/');
  const name = path.slice(slash + 1);
  const parent = path.slice(0, slash);
  if (parent.endsWith('/pages') || parent === 'pages') return 'pages/' + name;
  return name || 'index.xhtml';
}

/** Finds the current document in the book; run once the reading order has loaded. */
Qeb.locate = function () {
  Qeb.entry = currentEntry();
  // Prefix that leads from the current document to the book's top folder.
  Qeb.root = '../'.repeat(Qeb.entry.split('/').length - 1);
  // The book's top folder as an absolute path: the key of everything stored for this book.
  const path = decodeURIComponent(window.location.pathname);
  Qeb.bookKey = path.endsWith(Qeb.entry) ? path.slice(0, path.length - Qeb.entry.length) : path;
  // A page loaded by the contents page as one sheet of a printed range: the page alone, and
  // nothing of the reader's state (last page, zoom) changes.
  Qeb.printSheet = Qeb.hashParams().print === 'sheet';
};

Qeb.spin = function () {
  return window.KorvelSpin || ['index.xhtml'];
};

Qeb.spinIndex = function (entry) {
  return Qeb.spin().indexOf(entry === undefined ? Qeb.entry : entry);
};

/** Page number of a reading-order entry ("pages/page12.xhtml" -> 12), or 0. */
Qeb.pageOf = function (entry) {
  const m = /(?:^|\/)page(\d+)\.xhtml$/.exec(entry || '');
  return m ? parseInt(m[1], 10) : 0;
};

Qeb.entryOfPage = function (num) {
  const entry = 'pages/page' + num + '.xhtml';
  return Qeb.spin().indexOf(entry) >= 0 ? entry : '';
};

/** The printed label of page `num` ("v", "A-3"), or its number where the book has none. */
Qeb.labelOf = function (num) {
  const labels = window.KorvelLabels;
  const i = labels ? Qeb.spin().indexOf('pages/page' + num + '.xhtml') : -1;
  const label = i >= 0 && labels[i] ? String(labels[i]) : '';
  return label || String(num);
};

/** The page that `text` names: the first page printed with that label (letter case aside),
 *  else the page of that number; 0 when there is none. */
Qeb.pageNamed = function (text) {
  const wanted = String(text).trim();
  if (!wanted) return 0;
  const labels = window.KorvelLabels || [];
  const spin = Qeb.spin();
  for (const same of [(a) => a === wanted, (a) => a.toLowerCase() === wanted.toLowerCase()]) {
    for (let i = 0; i < spin.length && i < labels.length; i++) {
      if (labels[i] && same(String(labels[i])) && Qeb.pageOf(spin[i]) > 0) return Qeb.pageOf(spin[i]);
    }
  }
  const n = /^\d+$/.test(wanted) ? parseInt(wanted, 10) : 0;
  return n > 0 && Qeb.entryOfPage(n) ? n : 0;
};

/** Address of a book entry as seen from the current document. */
Qeb.href = function (entry, hash) {
  return Qeb.root + entry + (hash ? '#' + hash : '');
};

Qeb.pageCount = function () {
  return Qeb.spin().filter((e) => Qeb.pageOf(e) > 0).length;
};

Qeb.lastPageNumber = function () {
  let last = 0;
  for (const e of Qeb.spin()) last = Math.max(last, Qeb.pageOf(e));
  return last;
};

// ---------------------------------------------------------------------------------------------
// Storage: one JSON value per name and book. A browser that refuses storage (private mode,
// file:// policies) leaves the viewer working with in-memory values.

const memory = {};

function storageKey(name) {
  return 'qeb35:' + Qeb.bookKey + ':' + name;
}

Qeb.load = function (name, fallback) {
  let raw = null;
  try {
    raw = window.localStorage.getItem(storageKey(name));
  } catch (e) {
    raw = Object.prototype.hasOwnProperty.call(memory, name) ? memory[name] : null;
  }
  if (raw === null) return fallback;
  try {
    return JSON.parse(raw);
  } catch (e) {
    return fallback;
  }
};

Qeb.save = function (name, value) {
  const raw = JSON.stringify(value);
  memory[name] = raw;
  try {
    window.localStorage.setItem(storageKey(name), raw);
  } catch (e) {
    // Storage full or refused: the in-memory copy serves this document.
  }
};

// ---------------------------------------------------------------------------------------------
// Small DOM helpers. The book's documents are XHTML, where markup strings must be well-formed
// XML; these helpers build elements node by node instead.

Qeb.el = function (tag, attrs, children) {
  const node = document.createElementNS('http://www.w3.org/1999/xhtml', tag);
  if (attrs) {
    for (const key of Object.keys(attrs)) {
      const v = attrs[key];
      if (v === null || v === undefined || v === false) continue;
      if (key === 'text') node.textContent = v;
      else node.setAttribute(key, v === true ? key : String(v));
    }
  }
  for (const child of children || []) {
    if (child === null || child === undefined) continue;
    node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
};

/** Runs `fn` now, or, in a page the browser opened unseen ahead of a turn, once the reader turns
 *  to it: what the reader's visit changes (the page read last, fetching ahead) waits for it. */
Qeb.whenShown = function (fn) {
  if (document.prerendering) document.addEventListener('prerenderingchange', fn, { once: true });
  else fn();
};

Qeb.icon = function (name) {
  return Qeb.el('i', { class: 'fa ' + name, 'aria-hidden': 'true' });
};

let toastTimer = 0;
/** A short message at the bottom of the window, read out by screen readers. */
Qeb.toast = function (text) {
  const box = document.getElementById('qeb-toast');
  if (!box) return;
  box.textContent = text;
  box.classList.add('qeb-show');
  window.clearTimeout(toastTimer);
  toastTimer = window.setTimeout(() => box.classList.remove('qeb-show'), 2200);
};

/** Parameters of the address's fragment: "#search=слово&x=1" -> {search: "слово", x: "1"}. */
Qeb.hashParams = function () {
  const out = {};
  const hash = window.location.hash.replace(/^#/, '');
  for (const part of hash.split('&')) {
    const eq = part.indexOf('=');
    if (eq <= 0) continue;
    try {
      out[decodeURIComponent(part.slice(0, eq))] = decodeURIComponent(
        part.slice(eq + 1).replace(/\+/g, ' '),
      );
    } catch (e) {
      // A malformed escape: the parameter is skipped.
    }
  }
  return out;
};

/** Whether a key event comes from a place where the user types text. */
Qeb.isTyping = function (event) {
  const t = event.target;
  if (!t || !t.tagName) return false;
  const tag = t.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || t.isContentEditable;
};
