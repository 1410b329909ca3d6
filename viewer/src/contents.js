// The contents page: page numbers beside the entries, start and continue buttons; on a page,
// the page is remembered as the last one read.
import { Qeb, register } from './qeb.js';

function setUpContents() {
  const toc = document.getElementById('toc');
  if (!toc) return;
  for (const a of toc.querySelectorAll('a[href]')) {
    const page = Qeb.pageOf(a.getAttribute('href'));
    if (!page || a.querySelector('.qeb-toc-page')) continue;
    const title = Qeb.el('span', { class: 'qeb-toc-text' });
    while (a.firstChild) title.appendChild(a.firstChild);
    a.appendChild(title);
    a.appendChild(Qeb.el('span', { class: 'qeb-toc-page', 'aria-label': 'страница ' + page, text: String(page) }));
  }
  const start = document.getElementById('qeb-start');
  const first = Qeb.neighbour(1);
  if (start) {
    if (first) start.setAttribute('href', Qeb.href(first));
    else start.hidden = true;
  }
  const last = Qeb.load('last', null);
  const cont = document.getElementById('qeb-continue');
  if (cont && last && last.entry && Qeb.spinIndex(last.entry) > 0) {
    cont.setAttribute('href', Qeb.href(last.entry));
    cont.setAttribute('title', 'Вы остановились на странице ' + last.page);
    const label = cont.querySelector('.qeb-label');
    if (label) label.textContent = 'Продолжить, с. ' + last.page;
    cont.hidden = false;
  }
}

register(
  'contents',
  function () {
    const page = Qeb.pageOf(Qeb.entry);
    if (page > 0) {
      if (!Qeb.printSheet) Qeb.save('last', { entry: Qeb.entry, page, title: document.title });
    } else {
      setUpContents();
    }
  },
  0,
);
