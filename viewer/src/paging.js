// Paging through the reading order: the next and previous document, a page by its number.
import { Qeb, register } from './qeb.js';

// Once a new document is on its way, further requests to leave (a second click, a swipe
// recognised twice) are dropped, so that one gesture turns one page.
let leaving = false;
window.addEventListener('pageshow', () => (leaving = false));

/** Opens a book entry. A page turn (`replace`) takes the place of the current history entry,
 *  so that Back leads to where the reader jumped from, not through every page turned. */
Qeb.go = function (entry, hash, replace) {
  if (leaving) return;
  leaving = true;
  const to = Qeb.href(entry, hash);
  if (replace) window.location.replace(to);
  else window.location.href = to;
};

/** The reading-order entry `delta` steps from the current one, or "". */
Qeb.neighbour = function (delta) {
  const spin = Qeb.spin();
  const i = Qeb.spinIndex();
  if (i < 0) return '';
  const j = i + delta;
  return j >= 0 && j < spin.length ? spin[j] : '';
};

Qeb.turn = function (delta) {
  const entry = Qeb.neighbour(delta);
  if (!entry) {
    Qeb.toast(delta > 0 ? 'Это последняя страница' : 'Это начало книги');
    return false;
  }
  const wrap = document.getElementById('qeb-page-wrap');
  if (wrap) wrap.classList.add(delta > 0 ? 'qeb-turn-next' : 'qeb-turn-prev');
  Qeb.go(entry, '', true);
  return true;
};
Qeb.next = function () {
  return Qeb.turn(1);
};
Qeb.prev = function () {
  return Qeb.turn(-1);
};

/** Opens the page that `text` names, a printed label or a page number; tells the reader when
 *  there is no such page. */
Qeb.goToPage = function (text) {
  const n = Qeb.pageNamed(text);
  const entry = n > 0 ? Qeb.entryOfPage(n) : '';
  if (!entry) {
    Qeb.toast('Нет страницы ' + String(text).trim());
    return false;
  }
  Qeb.go(entry);
  return true;
};

// -------------------------------------------------------------------------------------------
// Back returns to the place the reader left. The viewer lays the page out after loading (its
// size, a destination, a search hit), so the browser's own restoring would land before that;
// the scroll position is kept in the history entry instead and put back last.

function scroller() {
  return document.getElementById('qeb-stage');
}

let keeping = 0;
function keepPosition() {
  keeping = 0;
  const stage = scroller();
  const state = Object.assign({}, window.history.state, {
    qebScroll: { x: stage ? stage.scrollLeft : 0, y: window.scrollY },
  });
  try {
    window.history.replaceState(state, '');
  } catch (e) {
    // A browser that limits history updates: Back then opens the top of the page.
  }
}

/** Whether this document was reached by Back, Forward or a reload. */
function returning() {
  const nav = window.performance && performance.getEntriesByType ? performance.getEntriesByType('navigation')[0] : null;
  return Boolean(nav && (nav.type === 'back_forward' || nav.type === 'reload'));
}

register(
  'history',
  function () {
    if (Qeb.printSheet) return;
    if ('scrollRestoration' in window.history) window.history.scrollRestoration = 'manual';
    const saved = window.history.state && window.history.state.qebScroll;
    if (saved && returning()) {
      window.scrollTo(0, saved.y || 0);
      const stage = scroller();
      if (stage) stage.scrollLeft = saved.x || 0;
    }
    const later = () => {
      if (!keeping) keeping = window.setTimeout(keepPosition, 150);
    };
    window.addEventListener('scroll', later, { passive: true });
    const stage = scroller();
    if (stage) stage.addEventListener('scroll', later, { passive: true });
    window.addEventListener('pagehide', function () {
      window.clearTimeout(keeping);
      keepPosition();
    });
  },
);
