// Bookmarks: a toggle on every page, a panel that lists them, kept in the browser's storage
// for this book across reloads.
import { Qeb, register } from './qeb.js';

const bookmarks = (Qeb.bookmarks = {});

bookmarks.list = function () {
  const list = Qeb.load('bookmarks', []);
  return Array.isArray(list) ? list.filter((b) => b && typeof b.entry === 'string') : [];
};

function store(list) {
  list.sort((a, b) => (a.page || 0) - (b.page || 0));
  Qeb.save('bookmarks', list);
}

bookmarks.has = function (entry) {
  return bookmarks.list().some((b) => b.entry === entry);
};

bookmarks.add = function (entry, title) {
  const list = bookmarks.list().filter((b) => b.entry !== entry);
  list.push({ entry, page: Qeb.pageOf(entry), title: title || '', added: Date.now() });
  store(list);
};

bookmarks.remove = function (entry) {
  store(bookmarks.list().filter((b) => b.entry !== entry));
};

function sectionTitle() {
  const t = document.getElementById('qeb-section-title');
  return t ? t.textContent.trim() : document.title;
}

function showState() {
  const on = bookmarks.has(Qeb.entry);
  document.body.classList.toggle('qeb-bookmarked', on);
  const button = document.getElementById('qeb-bookmark-toggle');
  if (button) {
    button.setAttribute('aria-pressed', on ? 'true' : 'false');
    const icon = button.querySelector('.fa');
    if (icon) {
      icon.classList.toggle('fa-bookmark', on);
      icon.classList.toggle('fa-bookmark-o', !on);
    }
    const label = on ? 'Убрать закладку' : 'Закладка на этой странице';
    button.setAttribute('title', label);
    const sr = button.querySelector('.qeb-label, .sr-only');
    if (sr) sr.textContent = label;
  }
}

bookmarks.toggle = function () {
  if (bookmarks.has(Qeb.entry)) {
    bookmarks.remove(Qeb.entry);
    Qeb.toast('Закладка убрана');
  } else {
    bookmarks.add(Qeb.entry, sectionTitle());
    Qeb.toast('Закладка добавлена');
  }
  showState();
  if (listNode) render();
};

let listNode = null;
let emptyNode = null;

function render() {
  while (listNode.firstChild) listNode.removeChild(listNode.firstChild);
  const list = bookmarks.list();
  emptyNode.hidden = list.length > 0;
  for (const b of list) {
    const link = Qeb.el('a', { href: Qeb.href(b.entry), class: 'qeb-bookmark-link' }, [
      Qeb.el('span', { class: 'qeb-result-page', text: b.page ? 'Страница ' + Qeb.labelOf(b.page) : b.entry }),
      b.title ? Qeb.el('span', { class: 'qeb-bookmark-title', text: b.title }) : null,
    ]);
    const remove = Qeb.el(
      'button',
      { type: 'button', class: 'qeb-btn qeb-bookmark-remove', title: 'Удалить закладку' },
      [Qeb.icon('fa-trash-o'), Qeb.el('span', { class: 'sr-only', text: 'Удалить закладку, страница ' + Qeb.labelOf(b.page) })],
    );
    remove.addEventListener('click', function () {
      bookmarks.remove(b.entry);
      showState();
      render();
      const first = listNode.querySelector('a, button');
      if (first) first.focus();
    });
    listNode.appendChild(Qeb.el('li', null, [link, remove]));
  }
}

function build(panel) {
  panel.appendChild(Qeb.panelHead('Закладки', 'bookmarks'));
  emptyNode = Qeb.el('p', {
    class: 'qeb-empty',
    text: 'Закладок пока нет. Откройте страницу и нажмите на значок закладки.',
  });
  listNode = Qeb.el('ul', { class: 'qeb-bookmarks', id: 'qeb-bookmarks-list' });
  panel.appendChild(Qeb.el('div', { class: 'qeb-panel-body' }, [emptyNode, listNode]));
}

register(
  'bookmarks',
  function () {
    const toggle = document.getElementById('qeb-bookmark-toggle');
    if (toggle) toggle.addEventListener('click', bookmarks.toggle);
    Qeb.definePanel('bookmarks', 'qeb-bookmarks-panel', 'qeb-bookmarks-open', build, function (panel) {
      render();
      const first = panel.querySelector('.qeb-bookmarks a') || panel.querySelector('.qeb-panel-close');
      if (first) first.focus();
    });
    showState();
    // Another window of the same book changed the bookmarks.
    window.addEventListener('storage', function () {
      showState();
      if (listNode) render();
    });
  },
);
