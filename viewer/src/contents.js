// The contents page: printed page numbers beside the entries, top-level entries that fold,
// start and continue buttons; on a page, the page is remembered as the last one read.
import { Qeb, register } from './qeb.js';

// A contents page of up to this many entries opens unfolded; a longer one shows its first level.
const OPEN_UP_TO = 30;

function setGroupOpen(group, open) {
  group.body.hidden = !open;
  group.button.setAttribute('aria-expanded', open ? 'true' : 'false');
  group.button.setAttribute('title', (open ? 'Свернуть: ' : 'Развернуть: ') + group.title);
}

/** Every top-level entry (h2) with entries below it gets a button that folds them; the entry of
 *  the page read last is marked, and its group unfolded. */
function setUpFolding(toc, lastPage) {
  const entries = [...toc.children].filter((h) => /^h[2-6]$/i.test(h.tagName) && h.querySelector('a[href]'));
  const groups = [];
  for (const h of entries) {
    if (h.tagName.toLowerCase() === 'h2') groups.push({ head: h, members: [] });
    else if (groups.length) groups[groups.length - 1].members.push(h);
  }
  const open = entries.length <= OPEN_UP_TO;
  let n = 0;
  for (const g of groups) {
    if (!g.members.length) continue;
    g.title = g.head.querySelector('.qeb-toc-text') ? g.head.querySelector('.qeb-toc-text').textContent : g.head.textContent;
    g.body = Qeb.el('div', { class: 'qeb-toc-sub', id: 'qeb-toc-sub-' + ++n, role: 'group' });
    g.head.parentNode.insertBefore(g.body, g.members[0]);
    for (const m of g.members) g.body.appendChild(m);
    g.button = Qeb.el('button', { type: 'button', class: 'qeb-toc-fold', 'aria-controls': g.body.id }, [
      Qeb.el('span', { class: 'sr-only', text: 'Подразделы' }),
    ]);
    g.head.insertBefore(g.button, g.head.firstChild);
    g.button.addEventListener('click', () => setGroupOpen(g, g.body.hidden));
    g.button.addEventListener('keydown', function (ev) {
      if (ev.key === 'ArrowRight' || ev.key === 'ArrowLeft') {
        ev.preventDefault();
        setGroupOpen(g, ev.key === 'ArrowRight');
      }
    });
    setGroupOpen(g, open);
  }
  if (n) toc.classList.add('qeb-toc-foldable');
  // The section in effect on the page read last: the last entry that starts at or before it.
  let current = null;
  for (const h of entries) {
    const page = Qeb.pageOf((h.querySelector('a[href]').getAttribute('href') || '').split('#')[0]);
    if (lastPage > 0 && page > 0 && page <= lastPage) current = h;
  }
  if (current) {
    current.classList.add('qeb-toc-current');
    current.querySelector('a[href]').setAttribute('aria-current', 'location');
    const g = groups.find((x) => x.body && x.body.contains(current));
    if (g) setGroupOpen(g, true);
  }
}

function setUpContents() {
  const toc = document.getElementById('toc');
  if (!toc) return;
  for (const a of toc.querySelectorAll('a[href]')) {
    const page = Qeb.pageOf(a.getAttribute('href').split('#')[0]);
    if (!page || a.querySelector('.qeb-toc-page')) continue;
    const title = Qeb.el('span', { class: 'qeb-toc-text' });
    while (a.firstChild) title.appendChild(a.firstChild);
    a.appendChild(title);
    const label = Qeb.labelOf(page);
    a.appendChild(Qeb.el('span', { class: 'qeb-toc-page', 'aria-label': 'страница ' + label, text: label }));
  }
  const start = document.getElementById('qeb-start');
  const first = Qeb.neighbour(1);
  if (start) {
    if (first) start.setAttribute('href', Qeb.href(first));
    else start.hidden = true;
  }
  const last = Qeb.load('last', null);
  setUpFolding(toc, last && last.entry ? Qeb.pageOf(last.entry) : 0);
  const cont = document.getElementById('qeb-continue');
  if (cont && last && last.entry && Qeb.spinIndex(last.entry) > 0) {
    cont.setAttribute('href', Qeb.href(last.entry));
    const printed = Qeb.labelOf(Qeb.pageOf(last.entry) || last.page);
    cont.setAttribute('title', 'Вы остановились на странице ' + printed);
    const label = cont.querySelector('.qeb-label');
    if (label) label.textContent = 'Продолжить, с. ' + printed;
    cont.hidden = false;
  }
}

register(
  'contents',
  function () {
    const page = Qeb.pageOf(Qeb.entry);
    if (page > 0) {
      if (!Qeb.printSheet) Qeb.whenShown(() => Qeb.save('last', { entry: Qeb.entry, page, title: document.title }));
    } else {
      setUpContents();
    }
  },
);
