// Search over the text base, scripts/textbase.js, and its panel. The page documents do not load
// the text base: it is several megabytes in a long book, so it is loaded when the reader first
// searches.
import { RANK_PHRASE, SearchIndex, parseQuery } from './search.js';
import { loadScript } from './load-script.js';
import { panelHead } from './panels.js';
import { Qeb, register } from './qeb.js';

const SNIPPET_BEFORE = 60;
const SNIPPET_AFTER = 90;
const SNIPPETS_PER_PAGE = 3;
const RESULTS_BATCH = 50;

let indexPromise = null;

/** Cuts the book's pages into tokens in small steps while the browser is idle, so that the
 *  first query of a long book need not wait for it. */
function prepareWhileIdle(index) {
  const later = window.requestIdleCallback
    ? (fn) => window.requestIdleCallback(fn, { timeout: 500 })
    : (fn) => window.setTimeout(() => fn(null), 20);
  const step = (deadline) => {
    const ms = deadline && !deadline.didTimeout ? Math.max(4, Math.min(deadline.timeRemaining(), 30)) : 12;
    if (index.prepare(ms)) later(step);
  };
  later(step);
}

/** The search index over window.KorvelTextBase, loading the text base first when it is not
 *  there yet. A failed load is tried again on the next call. */
Qeb.searchIndex = function () {
  if (!indexPromise) {
    // The section titles are a nicety: a book without them still searches.
    const sections = Array.isArray(window.KorvelSections) ? Promise.resolve() : loadScript('scripts/sections.js').catch(() => {});
    const base = Array.isArray(window.KorvelTextBase) ? Promise.resolve() : loadScript('scripts/textbase.js');
    const loaded = Promise.all([base, sections]);
    indexPromise = loaded.then(() => {
      const index = new SearchIndex(window.KorvelTextBase);
      prepareWhileIdle(index);
      return index;
    });
    indexPromise.catch(() => (indexPromise = null));
  }
  return indexPromise;
};

/** The words of a query, normalised, with their stems: [{norm, stem}]. */
Qeb.queryTerms = function (query) {
  const terms = [];
  for (const unit of parseQuery(query).units) for (const t of unit) terms.push({ norm: t.norm, stem: t.stem });
  return terms;
};

/** A snippet of `text` around `hit`, as nodes, with every hit inside it marked. */
function snippetNodes(text, hits, hit) {
  let from = Math.max(0, hit.start - SNIPPET_BEFORE);
  let to = Math.min(text.length, hit.end + SNIPPET_AFTER);
  if (from > 0) {
    const space = text.indexOf(' ', from);
    if (space >= 0 && space < hit.start) from = space + 1;
  }
  if (to < text.length) {
    const space = text.lastIndexOf(' ', to);
    if (space > hit.end) to = space;
  }
  const nodes = [];
  if (from > 0) nodes.push('… ');
  let at = from;
  for (const h of hits) {
    if (h.end <= from || h.start >= to) continue;
    const s = Math.max(h.start, at);
    if (s > at) nodes.push(text.slice(at, s));
    nodes.push(Qeb.el('mark', { text: text.slice(s, Math.min(h.end, to)) }));
    at = Math.min(h.end, to);
  }
  if (at < to) nodes.push(text.slice(at, to));
  if (to < text.length) nodes.push(' …');
  return nodes;
}

/** Snippets of one result: the first hits, each with its neighbourhood, none overlapping. */
function resultSnippets(result) {
  const out = [];
  let coveredTo = -1;
  for (const hit of result.hits) {
    if (out.length >= SNIPPETS_PER_PAGE) break;
    if (hit.start < coveredTo) continue;
    out.push(snippetNodes(result.text, result.hits, hit));
    coveredTo = hit.end + SNIPPET_AFTER;
  }
  return out;
}

function plural(n, one, few, many) {
  const m10 = n % 10;
  const m100 = n % 100;
  if (m10 === 1 && m100 !== 11) return one;
  if (m10 >= 2 && m10 <= 4 && (m100 < 12 || m100 > 14)) return few;
  return many;
}

let searchPanel = null;
let searchInput = null;
let searchSummary = null;
let searchList = null;
let searchShare = null;
let searchLink = null;
let searchRun = 0;

function buildSearchPanel(panel) {
  searchPanel = panel;
  searchInput = Qeb.el('input', {
    type: 'search',
    id: 'qeb-search-input',
    class: 'qeb-search-input',
    placeholder: 'Слово или фраза',
    autocomplete: 'off',
    'aria-label': 'Что искать',
  });
  const form = Qeb.el('form', { class: 'qeb-search-form', role: 'search', action: '#' }, [
    searchInput,
    Qeb.el('button', { type: 'submit', text: 'Найти' }),
  ]);
  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    window.clearTimeout(typingTimer);
    Qeb.runSearch(searchInput.value);
  });
  // Results follow the typing once a word has a few letters; the word being typed also finds
  // the words it begins.
  let typingTimer = 0;
  searchInput.addEventListener('input', function () {
    window.clearTimeout(typingTimer);
    const q = searchInput.value.trim();
    if (q.length >= 3) typingTimer = window.setTimeout(() => Qeb.runSearch(q, { typing: true }), 300);
  });
  searchLink = Qeb.el('a', { id: 'qeb-search-link', class: 'qeb-search-link', href: '#' }, [
    Qeb.icon('fa-link'),
    ' Ссылка на этот поиск',
  ]);
  const copy = Qeb.el('button', { type: 'button', id: 'qeb-search-copy', class: 'qeb-search-copy', title: 'Скопировать ссылку на этот поиск' }, [
    Qeb.icon('fa-clipboard'),
    ' Копировать',
  ]);
  copy.addEventListener('click', () => copySearchLink(searchLink.href));
  searchShare = Qeb.el('p', { class: 'qeb-search-share', hidden: true }, [searchLink, copy]);
  searchSummary = Qeb.el('p', { class: 'qeb-search-summary', id: 'qeb-search-summary', 'aria-live': 'polite' });
  searchList = Qeb.el('ol', { class: 'qeb-results', id: 'qeb-search-results' });
  panel.appendChild(panelHead('Поиск по книге', 'search'));
  panel.appendChild(form);
  panel.appendChild(Qeb.el('div', { class: 'qeb-panel-body' }, [searchSummary, searchShare, searchList]));
}

/** Puts `text` on the clipboard; where the browser refuses, the text is selected in a field
 *  for the reader to copy. */
function copySearchLink(text) {
  const done = () => Qeb.toast('Ссылка скопирована');
  const fallback = () => {
    const field = Qeb.el('input', { type: 'text', value: text, class: 'qeb-search-link-text', readonly: true, 'aria-label': 'Ссылка на этот поиск' });
    searchShare.appendChild(field);
    field.select();
    let ok = false;
    try {
      ok = document.execCommand('copy');
    } catch (e) {
      ok = false;
    }
    if (ok) {
      field.remove();
      done();
    } else {
      Qeb.toast('Скопируйте выделенную ссылку');
    }
  };
  if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(text).then(done, fallback);
  else fallback();
}

/** Address of the current document showing the results of `query`. */
function searchAddress(query) {
  return window.location.href.replace(/#.*$/, '') + '#search=' + encodeURIComponent(query);
}

function sectionTitle(page) {
  const sections = Array.isArray(window.KorvelSections) ? window.KorvelSections : [];
  let title = '';
  for (const s of sections) if (s && s.page <= page) title = String(s.title ?? '');
  return title;
}

/** Marks the query's hits on this page, and tells the reader when there are none. */
function showHits(query) {
  Qeb.highlight(query).then(
    (count) => count || Qeb.toast('На этой странице нет «' + query + '»'),
    () => Qeb.toast('Не удалось отметить «' + query + '» на странице'),
  );
}

function resultItem(r, query, loose) {
  const count = r.hits.length;
  const hash = 'search=' + encodeURIComponent(query);
  const label = 'Страница ' + Qeb.labelOf(r.page) + ' · ' + count + ' ' + plural(count, 'совпадение', 'совпадения', 'совпадений');
  const parts = [Qeb.el('span', { class: 'qeb-result-page', text: label })];
  const title = sectionTitle(r.page);
  if (title) parts.push(Qeb.el('span', { class: 'qeb-result-section', text: title }));
  if (loose) parts.push(Qeb.el('span', { class: 'qeb-result-loose', text: 'Слова не рядом' }));
  for (const nodes of resultSnippets(r)) parts.push(Qeb.el('span', { class: 'qeb-result-snippet' }, nodes));
  const entry = Qeb.entryOfPage(r.page);
  const link = Qeb.el(
    'a',
    { class: 'qeb-result' + (loose ? ' qeb-result-words' : ''), href: entry ? Qeb.href(entry, hash) : '#', 'data-page': r.page, 'data-rank': r.rank },
    parts,
  );
  if (entry === Qeb.entry) {
    // The hit is on this very page: only the highlight changes.
    link.addEventListener('click', function (ev) {
      ev.preventDefault();
      window.history.replaceState(window.history.state, '', '#' + hash);
      showHits(query);
      if (window.innerWidth < 768) Qeb.closePanel('search', true);
    });
  }
  return Qeb.el('li', null, [link]);
}

function showResults(query, results) {
  const phrased = parseQuery(query).units.length > 1;
  const exact = results.filter((r) => r.rank === RANK_PHRASE).length;
  const n = results.length;
  let summary = 'Найдено на ' + n + ' ' + plural(n, 'странице', 'страницах', 'страницах') + '.';
  if (phrased && exact < n) {
    summary = exact
      ? 'Фраза — на ' + exact + ' ' + plural(exact, 'странице', 'страницах', 'страницах') + '; все слова, но не вместе, — ещё на ' + (n - exact) + '.'
      : 'Фраза не найдена; все слова, но не вместе, — на ' + n + ' ' + plural(n, 'странице', 'страницах', 'страницах') + '.';
  }
  searchSummary.textContent = summary;
  // A long book can list hundreds of pages: they are shown a batch at a time.
  let shown = 0;
  const more = Qeb.el('button', { type: 'button', class: 'qeb-search-more', id: 'qeb-search-more' });
  const showMore = () => {
    const next = Math.min(results.length, shown + RESULTS_BATCH);
    for (; shown < next; shown++) {
      const r = results[shown];
      searchList.appendChild(resultItem(r, query, phrased && r.rank !== RANK_PHRASE));
    }
    more.remove();
    if (shown < results.length) {
      const left = results.length - shown;
      more.textContent = 'Показать ещё ' + Math.min(left, RESULTS_BATCH) + ' из ' + left;
      searchList.parentNode.appendChild(more);
    }
  };
  more.addEventListener('click', showMore);
  showMore();
}

/** Runs a query and shows its results in the search panel; resolves to the results. While
 *  the reader is typing (`typing`), the last word also finds the words it begins. */
Qeb.runSearch = function (query, options) {
  query = String(query || '').trim();
  const typing = Boolean(options && options.typing) && /[\p{L}\p{N}]$/u.test(query);
  const run = ++searchRun;
  if (searchInput && searchInput.value.trim() !== query) searchInput.value = query;
  Qeb.save('query', query);
  while (searchList.firstChild) searchList.removeChild(searchList.firstChild);
  const more = document.getElementById('qeb-search-more');
  if (more) more.remove();
  searchSummary.textContent = '';
  searchShare.hidden = true;
  if (!query) {
    searchSummary.textContent = 'Введите слово, чтобы найти его в книге.';
    return Promise.resolve([]);
  }
  const effective = typing ? query + '*' : query;
  if (!parseQuery(effective).units.length) {
    searchSummary.textContent = 'В запросе нет слов.';
    return Promise.resolve([]);
  }
  searchPanel.setAttribute('aria-busy', 'true');
  return Qeb.searchIndex().then(
    function (index) {
      if (run !== searchRun) return [];
      searchPanel.removeAttribute('aria-busy');
      const results = index.search(effective);
      searchLink.setAttribute('href', searchAddress(effective));
      searchShare.hidden = false;
      if (!results.length) searchSummary.textContent = 'Ничего не найдено.';
      else showResults(effective, results);
      return results;
    },
    function () {
      if (run !== searchRun) return [];
      searchPanel.removeAttribute('aria-busy');
      searchSummary.textContent = 'Не удалось загрузить текст книги для поиска.';
      return [];
    },
  );
};

function searchFromAddress() {
  const query = Qeb.hashParams().search;
  if (!query) return;
  Qeb.save('query', query);
  if (searchInput) searchInput.value = query;
  if (Qeb.pageOf(Qeb.entry) > 0) {
    showHits(query);
    // The reader is likely to go on searching: the text base starts loading now.
    Qeb.searchIndex().catch(() => {});
  } else {
    // On the contents page a search address opens the results.
    Qeb.openPanel('search');
    Qeb.runSearch(query);
  }
}

register(
  'search',
  function () {
    Qeb.definePanel('search', 'qeb-search-panel', 'qeb-search-open', buildSearchPanel, function () {
      if (!searchInput.value) searchInput.value = Qeb.hashParams().search || Qeb.load('query', '') || '';
      if (searchInput.value && !searchList.firstChild) Qeb.runSearch(searchInput.value);
      else Qeb.searchIndex().catch(() => {});
      searchInput.focus();
      searchInput.select();
    });
  },
);

// Runs after the page has been scaled, so that the first hit scrolls to its final place.
register(
  'search-address',
  function () {
    searchFromAddress();
    window.addEventListener('hashchange', searchFromAddress);
  },
);
