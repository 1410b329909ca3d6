// The next page ready before the reader turns: once a page has loaded, the next page's document
// and its images (then the previous page's) are fetched at idle time into the browser's cache,
// from where the turn takes them; where the browser can, the next page is also laid out and
// drawn ahead, unseen (speculation rules), so that the turn only shows it. Only over the network
// (a book on disk is read at disk speed), and never when the reader asks the browser to save
// data.
import { Qeb, register } from './qeb.js';

// Images of one page fetched ahead, at most: the background and a few pictures.
const MAX_IMAGES = 4;

/** Whether fetching ahead helps here and is allowed. */
function wanted() {
  if (!/^https?:$/.test(window.location.protocol)) return false;
  const c = navigator.connection;
  return !(c && (c.saveData || /(^|-)2g$/.test(c.effectiveType || '')));
}

/** Adds a prefetch hint for `href` (`as` "document" or "image"); resolves once the browser has
 *  it, or gave up. A prefetched response is taken by the next load of it without asking the
 *  server again; any other read of it first would use that up, so nothing else reads it. */
function hint(href, as) {
  return new Promise(function (resolve) {
    const link = Qeb.el('link', { rel: 'prefetch', as, href });
    link.addEventListener('load', () => resolve(true));
    link.addEventListener('error', () => resolve(false));
    document.head.appendChild(link);
  });
}

/** The images that the page document at `href` shows, as absolute addresses. */
async function imagesOf(href) {
  const response = await fetch(href);
  if (!response.ok) return [];
  const doc = new DOMParser().parseFromString(await response.text(), 'application/xhtml+xml');
  const out = [];
  for (const img of doc.querySelectorAll('#page-container img[src]')) {
    if (out.length >= MAX_IMAGES) break;
    out.push(new URL(img.getAttribute('src'), href).href);
  }
  return out;
}

/** Reads the page document at `entry` to learn its images, then has the browser prefetch the
 *  document (from its cache, or with a cheap conditional request) and the images. */
async function fetchAhead(entry) {
  const href = new URL(Qeb.href(entry), window.location.href).href;
  let images = [];
  try {
    images = await imagesOf(href);
  } catch (e) {
    return; // an unreadable document: the turn loads it as usual
  }
  await Promise.all([hint(href, 'document')].concat(images.map((src) => hint(src, 'image'))));
}

/** Has the browser open the page document at `href` unseen, with its scripts run and its images
 *  drawn; the turn to it then only shows it. One page at a time: a new rule replaces the old. */
function prerender(href) {
  if (!(window.HTMLScriptElement && HTMLScriptElement.supports && HTMLScriptElement.supports('speculationrules'))) return;
  const old = document.getElementById('qeb-prerender');
  if (old) old.parentNode.removeChild(old);
  const rules = Qeb.el('script', { type: 'speculationrules', id: 'qeb-prerender' });
  rules.textContent = JSON.stringify({ prerender: [{ source: 'list', urls: [href] }] });
  document.head.appendChild(rules);
}

function idle(fn) {
  if (window.requestIdleCallback) window.requestIdleCallback(fn, { timeout: 2000 });
  else window.setTimeout(fn, 200);
}

Qeb.prefetchNeighbours = async function () {
  const next = Qeb.neighbour(1);
  if (next) {
    await fetchAhead(next);
    prerender(new URL(Qeb.href(next), window.location.href).href);
  }
  const prev = Qeb.neighbour(-1);
  if (prev) await fetchAhead(prev);
};

register(
  'prefetch',
  function () {
    if (Qeb.printSheet || Qeb.pageOf(Qeb.entry) <= 0 || !wanted()) return;
    const start = () => idle(() => Qeb.prefetchNeighbours());
    // A page drawn ahead fetches nothing until the reader turns to it.
    Qeb.whenShown(function () {
      if (document.readyState === 'complete') start();
      else window.addEventListener('load', start, { once: true });
    });
  },
);
