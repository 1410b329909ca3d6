// Highlighting the hits of a query on the page, over the text of #page-container: our own
// matching finds the ranges of the hits, and mark.js wraps each in <mark class="qeb-hit">, a
// piece per text node it covers.
import { loadScript } from './load-script.js';
import { matchText } from './search.js';
import { Qeb } from './qeb.js';

/** The page's text nodes, outside scripts and styles, with their offsets in the text they
 *  make joined end to end. */
function textNodes(container) {
  const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) =>
      n.parentNode && n.parentNode.matches && n.parentNode.matches('script, style')
        ? NodeFilter.FILTER_REJECT
        : NodeFilter.FILTER_ACCEPT,
  });
  const nodes = [];
  let offset = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    nodes.push({ node, start: offset, end: offset + node.data.length });
    offset += node.data.length;
  }
  return nodes;
}

/** The page's text as the reader sees it, line by line: the converter writes each printed
 *  line as an element of its own with nothing between two lines, so the lines are joined
 *  with a line break. Returns the text and, per line, where it starts in the text and in
 *  the offsets that the marks count in (the text nodes joined end to end). */
function pageText(container) {
  const lineOf = (node) => {
    const el = node.parentElement;
    return (el && (el.closest('.t') || el.closest('div, p, li, td, th, h1, h2, h3, h4, h5, h6'))) || container;
  };
  const lines = [];
  let text = '';
  let line = null;
  for (const { node, start } of textNodes(container)) {
    const owner = lineOf(node);
    if (!line || line.owner !== owner) {
      if (line) text += '\n';
      line = { owner, at: text.length, markAt: start, length: 0 };
      lines.push(line);
    }
    text += node.data;
    line.length += node.data.length;
  }
  return { text, lines };
}

/** The ranges to mark for the hits of `query` in the page's text: a hit that runs across
 *  a line end (a phrase, a word broken by a hyphen) is marked line by line, and the blanks
 *  between its words are left out (the converter places each word on its own, and a marked
 *  blank between them would show elsewhere in the line). */
function pageRanges(container, query) {
  const { text, lines } = pageText(container);
  const match = matchText(text, query);
  const ranges = [];
  if (!match) return ranges;
  let li = 0;
  for (const h of match.hits) {
    while (li < lines.length && lines[li].at + lines[li].length <= h.start) li++;
    for (let j = li; j < lines.length && lines[j].at < h.end; j++) {
      const l = lines[j];
      const from = Math.max(h.start, l.at);
      const to = Math.min(h.end, l.at + l.length);
      for (const piece of text.slice(from, to).matchAll(/\S+/g)) {
        ranges.push({ start: l.markAt + from - l.at + piece.index, length: piece[0].length });
      }
    }
  }
  return ranges;
}

let marker = null;

/** Marks the query's hits on the page (the phrase where the page has it, else every form
 *  of its words) with mark.js, loaded the first time hits are marked; resolves to the number
 *  of marks, and fails when mark.js could not be loaded. */
Qeb.highlight = function (query) {
  const container = document.getElementById('page-container');
  if (!container) return Promise.resolve(0);
  const ready = window.Mark ? Promise.resolve() : loadScript('scripts/mark.js');
  return ready.then(function () {
    if (!marker) marker = new window.Mark(container);
    marker.unmark({ className: 'qeb-hit' });
    const ranges = pageRanges(container, String(query || ''));
    if (!ranges.length) return 0;
    let count = 0;
    marker.markRanges(ranges, { className: 'qeb-hit', each: () => count++ });
    const first = container.querySelector('mark.qeb-hit');
    if (first) {
      first.classList.add('qeb-hit-current');
      first.scrollIntoView({ block: 'center', inline: 'nearest' });
    }
    return count;
  });
};
