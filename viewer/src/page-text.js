// The page's text layer as a document: copying keeps its lines apart, a drag that starts in the
// margin beside a line selects from that line, and a link into the book that names a place on
// its page ("#dest=LEFT,TOP") scrolls that place into view.
//
// Both converters write one element of class "t" per printed line, positioned over the page
// image; the browser sees no line structure in them, so these are done here.
import { Qeb, register } from './qeb.js';

// An empty spacer (class "_") at least this wide, in ems of its line, stands for a blank.
const SPACER_BLANK = 0.2;

function lines(container) {
  return container.querySelectorAll('.t');
}

/** The selected text of one line: its text nodes clipped to the range, with wide spacers
 *  read as blanks. */
function lineText(line, range) {
  let text = '';
  const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!range.intersectsNode(node)) continue;
    if (node.nodeType === Node.TEXT_NODE) {
      const from = node === range.startContainer ? range.startOffset : 0;
      const to = node === range.endContainer ? range.endOffset : node.data.length;
      text += node.data.slice(from, to);
    } else if (node.classList.contains('_') && !node.textContent) {
      // Both in the line's own units, before any transform of the line or the page.
      const size = parseFloat(window.getComputedStyle(line).fontSize) || 0;
      if (size && node.offsetWidth >= SPACER_BLANK * size) text += ' ';
    }
  }
  return text.replace(/\s+/g, ' ').trim();
}

/** The text of a selection on the page: the selected part of each line in document order,
 *  one line each; null when the selection is not on the page. */
Qeb.selectedPageText = function (selection) {
  const container = document.getElementById('page-container');
  if (!container || !selection || !selection.rangeCount || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  if (!container.contains(range.commonAncestorContainer)) return null;
  const out = [];
  for (const line of lines(container)) {
    if (!range.intersectsNode(line)) continue;
    const text = lineText(line, range);
    if (text) out.push(text);
  }
  return out.length ? out.join('\n') : null;
};

Qeb.pageScale = function () {
  return (Qeb.frame && Qeb.frame.scale) || 1;
};

function onCopy(ev) {
  const text = Qeb.selectedPageText(window.getSelection());
  if (text === null || !ev.clipboardData) return;
  ev.clipboardData.setData('text/plain', text);
  ev.preventDefault();
}

// -------------------------------------------------------------------------------------------
// Selecting from the margin.

function textEdge(line, atStart) {
  const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
  let first = null;
  let last = null;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.data.length) continue;
    if (!first) first = node;
    last = node;
  }
  if (!first) return null;
  return atStart ? { node: first, offset: 0 } : { node: last, offset: last.data.length };
}

/** The start (or end) of the line beside the point: the nearest line whose band holds the
 *  point's height, with the point left (or right) of its text. */
function edgeBeside(container, x, y) {
  let best = null;
  const range = document.createRange();
  for (const line of lines(container)) {
    range.selectNodeContents(line);
    const r = range.getBoundingClientRect();
    if (!r.width || y < r.top - 1 || y > r.bottom + 1) continue;
    let dist;
    let atStart;
    if (x < r.left) {
      dist = r.left - x;
      atStart = true;
    } else if (x > r.right) {
      dist = x - r.right;
      atStart = false;
    } else {
      continue;
    }
    if (!best || dist < best.dist) best = { line, atStart, dist };
  }
  return best ? textEdge(best.line, best.atStart) : null;
}

function caretAt(container, x, y) {
  let node = null;
  let offset = 0;
  if (document.caretPositionFromPoint) {
    const p = document.caretPositionFromPoint(x, y);
    if (p) ({ offsetNode: node, offset } = p);
  } else if (document.caretRangeFromPoint) {
    const r = document.caretRangeFromPoint(x, y);
    if (r) ({ startContainer: node, startOffset: offset } = r);
  }
  if (node && node.nodeType === Node.TEXT_NODE && node.parentElement && node.parentElement.closest('.t')) {
    return { node, offset };
  }
  return edgeBeside(container, x, y);
}

function selectFromMargin(container) {
  container.addEventListener('mousedown', function (ev) {
    if (ev.button !== 0 || ev.detail > 1 || ev.shiftKey || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    if (ev.sourceCapabilities && ev.sourceCapabilities.firesTouchEvents) return;
    if (!(ev.target instanceof Element) || ev.target.closest('.t, a')) return;
    const start = edgeBeside(container, ev.clientX, ev.clientY);
    if (!start) return;
    ev.preventDefault();
    const selection = window.getSelection();
    selection.collapse(start.node, start.offset);
    const move = function (e) {
      const pos = caretAt(container, e.clientX, e.clientY);
      if (pos) selection.extend(pos.node, pos.offset);
    };
    const up = function () {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  });
}

// -------------------------------------------------------------------------------------------
// A destination on the page.

function numberOrNull(text) {
  if (text === undefined || text.trim() === '') return null;
  const n = Number(text);
  return isFinite(n) ? n : null;
}

/** The page frame's map from the PDF's user space to the frame, measured upwards from its
 *  bottom edge (the converters' "ctm"); identity when the page has none. */
function pageMatrix(pf) {
  const info = pf.querySelector('.pi');
  try {
    const ctm = JSON.parse(info.getAttribute('data-data')).ctm;
    if (Array.isArray(ctm) && ctm.length === 6 && ctm.every((v) => isFinite(v))) return ctm;
  } catch (e) {
    // No page information: the frame's pixels are the PDF's points.
  }
  return [1, 0, 0, 1, 0, 0];
}

/** Scrolls the place named by "#dest=LEFT,TOP" (user space of the PDF page) to the top left
 *  of the view; either coordinate may be missing. Returns whether there was one. */
Qeb.scrollToDest = function () {
  const dest = Qeb.hashParams().dest;
  const pf = document.querySelector('#page-container .pf');
  if (!dest || !pf) return false;
  const [l, t] = dest.split(',');
  const left = numberOrNull(l);
  const top = numberOrNull(t);
  if (left === null && top === null) return false;
  const [a, b, c, d, e, f] = pageMatrix(pf);
  const x = left === null ? 0 : left;
  const y = top === null ? 0 : top;
  const scale = Qeb.pageScale();
  const frame = pf.getBoundingClientRect();
  const toolbar = document.getElementById('qeb-toolbar');
  const margin = 8;
  if (top !== null) {
    const fromTop = pf.offsetHeight - (b * x + d * y + f);
    const below = toolbar ? toolbar.getBoundingClientRect().bottom : 0;
    window.scrollBy(0, frame.top + fromTop * scale - below - margin);
  }
  const stage = document.getElementById('qeb-stage');
  if (left !== null && stage && stage.scrollWidth > stage.clientWidth) {
    const fromLeft = a * x + c * y + e;
    stage.scrollLeft += frame.left + fromLeft * scale - stage.getBoundingClientRect().left - margin;
  }
  return true;
};

register(
  'page-text',
  function () {
    document.addEventListener('copy', onCopy);
    const container = document.getElementById('page-container');
    if (container && container.querySelector('.pf')) selectFromMargin(container);
  },
);

// After the page has been scaled and any search hit shown: the link's place wins.
register(
  'page-dest',
  function () {
    Qeb.scrollToDest();
    window.addEventListener('hashchange', Qeb.scrollToDest);
  },
);
