// Paging through the reading order: the next and previous document, a page by its number.
import { Qeb } from './qeb.js';

// Once a new document is on its way, further requests to leave (a second click, a swipe
// recognised twice) are dropped, so that one gesture turns one page.
let leaving = false;
window.addEventListener('pageshow', () => (leaving = false));

Qeb.go = function (entry, hash) {
  if (leaving) return;
  leaving = true;
  window.location.href = Qeb.href(entry, hash);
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
  Qeb.go(entry);
  return true;
};
Qeb.next = function () {
  return Qeb.turn(1);
};
Qeb.prev = function () {
  return Qeb.turn(-1);
};

/** Opens page `num` of the book; tells the reader when there is no such page. */
Qeb.goToPage = function (num) {
  const n = parseInt(String(num).trim(), 10);
  const entry = n > 0 ? Qeb.entryOfPage(n) : '';
  if (!entry) {
    Qeb.toast('Нет страницы ' + String(num).trim());
    return false;
  }
  Qeb.go(entry);
  return true;
};
