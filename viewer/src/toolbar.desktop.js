// The toolbar's controls: previous and next page, the page number field, zoom and the page
// sizes, printing and the list of keys.
import './keys.js';
import './print.js';
import { Qeb, register } from './qeb.js';

function on(id, event, handler) {
  const node = document.getElementById(id);
  if (node) node.addEventListener(event, handler);
  return node;
}

register(
  'toolbar',
  function () {
    const prev = on('qeb-prev', 'click', () => Qeb.prev());
    const next = on('qeb-next', 'click', () => Qeb.next());
    if (prev && !Qeb.neighbour(-1)) prev.disabled = true;
    if (next && !Qeb.neighbour(1)) next.disabled = true;

    // The printed label in the field, "(7 из 144)" beside it where label and number differ.
    const total = document.getElementById('qeb-page-total');
    const input = document.getElementById('qeb-page-input');
    const page = Qeb.pageOf(Qeb.entry);
    const label = page ? Qeb.labelOf(page) : '';
    const last = Qeb.lastPageNumber();
    if (total) total.textContent = label && label !== String(page) ? '(' + page + ' из ' + last + ')' : 'из ' + last;
    if (input && page) input.value = label;
    if (input) {
      input.setAttribute('title', 'Перейти к странице: номер или напечатанный номер (всего ' + last + ')');
      // Printed labels may hold letters (v, A-3): the phone shows its letter keyboard then.
      if (window.KorvelLabels) input.setAttribute('inputmode', 'text');
    }
    on('qeb-goto', 'submit', function (ev) {
      ev.preventDefault();
      if (input && !Qeb.goToPage(input.value)) input.select();
    });
    if (input) {
      input.addEventListener('focus', () => input.select());
      input.addEventListener('keydown', function (ev) {
        if (ev.key === 'Escape' && page) {
          input.value = label;
          input.blur();
        }
      });
    }

    on('qeb-zoom-in', 'click', () => Qeb.frame && Qeb.frame.zoomIn());
    on('qeb-zoom-out', 'click', () => Qeb.frame && Qeb.frame.zoomOut());
    on('qeb-zoom-auto', 'click', () => Qeb.frame && Qeb.frame.setMode('auto'));
    on('qeb-zoom-width', 'click', () => Qeb.frame && Qeb.frame.setMode('page-width'));
    on('qeb-zoom-page', 'click', () => Qeb.frame && Qeb.frame.setMode('page-fit'));
  },
);
