// The keyboard: the skip link that moves focus into the page's text, and the panel that lists
// the viewer's keys (the "?" key or the keyboard button).
import { Qeb, register } from './qeb.js';

const PAGE_KEYS = [
  [['←', '→'], 'предыдущая и следующая страница; увеличенную страницу сначала сдвигают'],
  [['+', '−'], 'крупнее и мельче'],
  [['0'], 'автоматический размер страницы'],
];
const COMMON_KEYS = [
  [['/'], 'поиск по книге'],
  [['?'], 'этот список клавиш'],
  [['Esc'], 'закрыть панель'],
  [['Tab', 'Shift+Tab'], 'к следующей и предыдущей кнопке; первая из них ведёт к тексту'],
  [['Ctrl+P'], 'печать'],
];

function build(panel) {
  const onPage = Qeb.pageOf(Qeb.entry) > 0;
  const rows = [];
  for (const [keys, what] of (onPage ? PAGE_KEYS : []).concat(COMMON_KEYS)) {
    const term = [];
    keys.forEach((k, i) => {
      if (i) term.push(' ');
      term.push(Qeb.el('kbd', { text: k }));
    });
    rows.push(Qeb.el('dt', null, term), Qeb.el('dd', { text: what }));
  }
  panel.appendChild(Qeb.panelHead('Клавиши', 'keys'));
  panel.appendChild(Qeb.el('div', { class: 'qeb-panel-body' }, [Qeb.el('dl', { class: 'qeb-keys' }, rows)]));
}

/** The skip link focuses its target, which takes focus for this (tabindex -1), and leaves
 *  the address alone: the address may carry the search words of the page. */
function setUpSkipLink() {
  const skip = document.querySelector('.qeb-skip');
  if (!skip) return;
  skip.addEventListener('click', function (ev) {
    const target = document.getElementById((skip.getAttribute('href') || '').replace(/^#/, ''));
    if (!target) return;
    ev.preventDefault();
    if (!target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1');
    target.focus();
  });
}

register(
  'keys',
  function () {
    setUpSkipLink();
    Qeb.definePanel('keys', 'qeb-keys-panel', 'qeb-keys-open', build, function (panel) {
      const close = panel.querySelector('.qeb-panel-close');
      if (close) close.focus();
    });
    document.addEventListener('keydown', function (ev) {
      if (ev.key !== '?' || ev.altKey || ev.ctrlKey || ev.metaKey || Qeb.isTyping(ev)) return;
      ev.preventDefault();
      if (Qeb.openPanelName() === 'keys') Qeb.closePanel('keys');
      else Qeb.openPanel('keys');
    });
  },
);
