// Printing. A page document prints its page alone, fitted to one sheet (the frame's print
// styles). The contents page prints a range of pages: each page document is loaded into a
// hidden frame in its "sheet" form (#print=sheet), reports its size when it has loaded, and
// the contents page prints the frames, one sheet each, sized like the page.
import { Qeb, register } from './qeb.js';

// Every page of a range is a live document until the print is done; beyond this many pages
// a phone or an old laptop runs short of memory.
const MAX_PAGES = 50;
// A frame whose document loaded but never said it is ready (not a page of this book).
const READY_WAIT_MS = 4000;
const MESSAGE = 'qeb35-print-sheet';

// -------------------------------------------------------------------------------------------
// A page loaded as a sheet: tell the contents page once images and fonts are in.

function reportSheet() {
  if (window.parent === window) return;
  const send = function () {
    const frame = Qeb.frame || {};
    window.parent.postMessage(
      { type: MESSAGE, page: Qeb.pageOf(Qeb.entry), width: frame.width || 0, height: frame.height || 0 },
      '*',
    );
  };
  const whenFonts = () => (document.fonts && document.fonts.ready ? document.fonts.ready.then(send, send) : send());
  if (document.readyState === 'complete') whenFonts();
  else window.addEventListener('load', whenFonts);
}

// -------------------------------------------------------------------------------------------
// The contents page: the range form and the print document.

let job = null;

function status(text) {
  const node = document.getElementById('qeb-print-status');
  if (node) node.textContent = text;
}

function clearJob() {
  if (!job) return;
  window.removeEventListener('message', job.onMessage);
  if (job.holder.parentNode) job.holder.parentNode.removeChild(job.holder);
  if (job.style.parentNode) job.style.parentNode.removeChild(job.style);
  document.body.classList.remove('qeb-printing');
  job = null;
}

const NO_NUMBERS = 'Укажите номера страниц.';

/** The page that one end of a range names: a printed label or a page number (through the page
 *  field's lookup); a number past the book's end is its last page. */
function endOfRange(text) {
  const t = String(text).trim();
  const named = Qeb.pageNamed(t);
  if (named > 0) return { page: named };
  if (/^\d+$/.test(t)) {
    const n = parseInt(t, 10);
    return n > 0 ? { page: Math.min(n, Qeb.lastPageNumber()) } : { error: NO_NUMBERS };
  }
  return { error: t ? 'Нет страницы ' + t + '.' : NO_NUMBERS };
}

/** A range written in one field ("v–x", "5-7"), as its two ends, or null. A dash inside a label
 *  ("A-3") is no range: the text is split only where both sides name pages. */
function splitRange(text) {
  const t = String(text).trim();
  if (Qeb.pageNamed(t) > 0) return null;
  const dash = /\s*[-–—]\s*/g;
  let m;
  while ((m = dash.exec(t))) {
    const a = t.slice(0, m.index);
    const b = t.slice(m.index + m[0].length);
    if (a && b && !endOfRange(a).error && !endOfRange(b).error) return [a, b];
  }
  return null;
}

/** The page numbers of the range that the book has, or a message for the reader. Either end is
 *  a printed label or a page number; a range typed whole into the first field wins. */
Qeb.printRange = function (fromText, toText) {
  const whole = splitRange(fromText);
  const ends = (whole || [fromText, toText]).map(endOfRange);
  const wrong = ends.find((e) => e.error);
  if (wrong) return { error: wrong.error };
  let [from, to] = ends.map((e) => e.page);
  if (from > to) [from, to] = [to, from];
  const pages = [];
  for (let n = from; n <= to && pages.length <= MAX_PAGES; n++) if (Qeb.entryOfPage(n)) pages.push(n);
  if (!pages.length) return { error: 'В книге нет страниц с ' + Qeb.labelOf(from) + ' по ' + Qeb.labelOf(to) + '.' };
  if (pages.length > MAX_PAGES) return { error: 'За один раз можно напечатать не больше ' + MAX_PAGES + ' страниц.' };
  return { pages };
};

function finish() {
  const ready = job.sheets.filter((s) => s.ready);
  const failed = job.sheets.filter((s) => !s.ready).map((s) => s.page);
  if (!ready.length) {
    status('Страницы не открылись: ' + failed.join(', ') + '.');
    clearJob();
    return;
  }
  // One named page per page size, so that every sheet has the size of its page.
  const sizes = new Set();
  for (const s of job.sheets) {
    if (!s.ready) {
      s.box.parentNode.removeChild(s.box);
      continue;
    }
    // The page's points are the sheet's points.
    const w = s.width;
    const h = s.height;
    const name = 'qeb-sheet-' + Math.round(w * 100) + 'x' + Math.round(h * 100);
    sizes.add('@page ' + name + ' { size: ' + w + 'pt ' + h + 'pt; margin: 0; }');
    s.box.style.page = name;
    s.box.style.width = w + 'pt';
    s.box.style.height = h + 'pt';
    s.frame.style.width = w + 'pt';
    s.frame.style.height = h + 'pt';
  }
  job.style.textContent = '@page { margin: 0; }\n' + Array.from(sizes).join('\n');
  document.body.classList.add('qeb-printing');
  job.done = true;
  status(
    failed.length
      ? 'Страницы ' + failed.join(', ') + ' не открылись; остальные отправлены на печать.'
      : 'Страниц к печати: ' + ready.length + '.',
  );
  window.print();
}

function progress() {
  if (job.done) return;
  const settled = job.sheets.filter((s) => s.ready || s.failed).length;
  if (settled < job.sheets.length) {
    status('Готовлю страницы к печати: ' + settled + ' из ' + job.sheets.length + '…');
    return;
  }
  finish();
}

/** Prints the pages `pages` of the book, each on a sheet of its own. */
Qeb.printPages = function (pages) {
  clearJob();
  const holder = Qeb.el('div', { id: 'qeb-print-sheets', class: 'qeb-print-sheets', 'aria-hidden': 'true' });
  const style = Qeb.el('style', { id: 'qeb-print-sizes' });
  document.head.appendChild(style);
  const current = (job = { holder, style, sheets: [], done: false });
  job.onMessage = function (ev) {
    const data = ev.data || {};
    if (!job || data.type !== MESSAGE) return;
    const sheet = job.sheets.find((s) => s.frame.contentWindow === ev.source);
    if (!sheet || sheet.ready || !(data.width > 0) || !(data.height > 0)) return;
    sheet.ready = true;
    sheet.width = data.width;
    sheet.height = data.height;
    progress();
  };
  window.addEventListener('message', job.onMessage);
  for (const page of pages) {
    const frame = Qeb.el('iframe', { title: 'Страница ' + page, tabindex: '-1' });
    const box = Qeb.el('div', { class: 'qeb-print-sheet' }, [frame]);
    const sheet = { page, frame, box, ready: false, failed: false, width: 0, height: 0 };
    frame.addEventListener('load', function () {
      window.setTimeout(function () {
        if (job !== current || sheet.ready || sheet.failed) return;
        sheet.failed = true;
        progress();
      }, READY_WAIT_MS);
    });
    frame.setAttribute('src', Qeb.href(Qeb.entryOfPage(page), 'print=sheet'));
    job.sheets.push(sheet);
    holder.appendChild(box);
  }
  document.body.appendChild(holder);
  progress();
};

function buildPanel(panel) {
  const last = Qeb.lastPageNumber();
  const read = Qeb.load('last', null);
  const start = read && read.page > 0 && read.page <= last ? read.page : 1;
  const field = (id, label, value) =>
    Qeb.el('label', { class: 'qeb-print-field', for: id }, [
      label,
      // Text, not a number field: a printed label ("v") or a range ("v–x") is welcome too.
      Qeb.el('input', {
        type: 'text',
        id,
        class: 'qeb-print-input',
        value: Qeb.labelOf(value),
        autocomplete: 'off',
        spellcheck: 'false',
        inputmode: window.KorvelLabels ? 'text' : 'numeric',
      }),
    ]);
  const form = Qeb.el('form', { class: 'qeb-print-form', action: '#', novalidate: true }, [
    Qeb.el('p', { text: 'Каждая страница печатается на отдельном листе, целиком.' }),
    Qeb.el('p', {
      class: 'qeb-print-hint',
      text: 'Номера — как напечатаны в книге («v», «5») или порядковые; весь диапазон можно вписать в первое поле: «v–x».',
    }),
    Qeb.el('div', { class: 'qeb-print-range' }, [
      field('qeb-print-from', 'Страницы с ', start),
      field('qeb-print-to', ' по ', start),
    ]),
    Qeb.el('button', { type: 'submit', class: 'qeb-print-go', id: 'qeb-print-go', text: 'Напечатать' }),
  ]);
  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    const range = Qeb.printRange(
      document.getElementById('qeb-print-from').value,
      document.getElementById('qeb-print-to').value,
    );
    if (range.error) {
      status(range.error);
      return;
    }
    Qeb.printPages(range.pages);
  });
  panel.appendChild(Qeb.panelHead('Печать страниц', 'print'));
  panel.appendChild(
    Qeb.el('div', { class: 'qeb-panel-body' }, [
      form,
      Qeb.el('p', { class: 'qeb-print-status', id: 'qeb-print-status', role: 'status', 'aria-live': 'polite' }),
    ]),
  );
}

register(
  'print',
  function () {
    if (Qeb.printSheet) {
      reportSheet();
      return;
    }
    const button = document.getElementById('qeb-print');
    if (button && Qeb.pageOf(Qeb.entry) > 0) {
      button.addEventListener('click', () => window.print());
      return;
    }
    Qeb.definePanel('print', 'qeb-print-panel', 'qeb-print', buildPanel, function (panel) {
      const from = panel.querySelector('#qeb-print-from');
      if (from) {
        from.focus();
        from.select();
      }
    });
    // The frames are let go once the print dialog closes.
    window.addEventListener('afterprint', function () {
      if (job && job.done) clearJob();
    });
  },
);
