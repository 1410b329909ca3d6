// The viewer's core: paging through the reading order, the keyboard, full-text search over the
// book's text base with highlighting on the page, the contents page, and the start of all
// modules once the document has been read.
import { RANK_PHRASE, SearchIndex, matchText, parseQuery } from './search.js';

(function () {
  'use strict';
  const Qeb = (window.Qeb = window.Qeb || {});
  // Scripts load in a fixed order, some before common.js: modules are queued for index.js.
  const register = (name, start, order) => (Qeb.modules = Qeb.modules || []).push({ name, start, order });
  const $ = window.jQuery;

  // -------------------------------------------------------------------------------------------
  // Paging.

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

  // -------------------------------------------------------------------------------------------
  // Search over the text base, scripts/textbase.js. The page documents do not load it: it is
  // several megabytes in a long book, so it is loaded when the reader first searches.

  const SNIPPET_BEFORE = 60;
  const SNIPPET_AFTER = 90;
  const SNIPPETS_PER_PAGE = 3;
  const RESULTS_BATCH = 50;

  let indexPromise = null;

  function loadScript(entry) {
    return new Promise(function (resolve, reject) {
      const script = document.createElementNS('http://www.w3.org/1999/xhtml', 'script');
      script.setAttribute('type', 'text/javascript');
      script.addEventListener('load', () => resolve());
      script.addEventListener('error', () => {
        script.remove();
        reject(new Error('not loaded: ' + entry));
      });
      script.setAttribute('src', Qeb.href(entry));
      document.head.appendChild(script);
    });
  }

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

  // -------------------------------------------------------------------------------------------
  // Side panels: one open at a time, Escape closes, focus returns to the button that opened it.

  const panels = {};

  Qeb.definePanel = function (name, panelId, openerId, build, onOpen) {
    const panel = document.getElementById(panelId);
    const opener = document.getElementById(openerId);
    if (!panel) return;
    panels[name] = { panel, opener, built: false, build, onOpen };
    if (opener) {
      opener.addEventListener('click', function () {
        if (panel.hidden) Qeb.openPanel(name);
        else Qeb.closePanel(name);
      });
    }
  };

  function panelHead(title, name) {
    const close = Qeb.el('button', { type: 'button', class: 'qeb-btn qeb-panel-close', title: 'Закрыть (Esc)' }, [
      Qeb.icon('fa-times'),
      Qeb.el('span', { class: 'sr-only', text: 'Закрыть' }),
    ]);
    close.addEventListener('click', () => Qeb.closePanel(name));
    return Qeb.el('div', { class: 'qeb-panel-head' }, [Qeb.el('h2', { text: title }), close]);
  }
  Qeb.panelHead = panelHead;

  Qeb.openPanel = function (name) {
    const p = panels[name];
    if (!p) return;
    for (const other of Object.keys(panels)) if (other !== name) Qeb.closePanel(other, true);
    if (!p.built) {
      p.build(p.panel);
      p.built = true;
      if ($ && $.fn.drag) makeResizable(p.panel);
    }
    p.panel.hidden = false;
    if (p.opener) p.opener.setAttribute('aria-expanded', 'true');
    if (p.onOpen) p.onOpen(p.panel);
  };

  Qeb.closePanel = function (name, quiet) {
    const p = panels[name];
    if (!p || p.panel.hidden) return;
    p.panel.hidden = true;
    if (p.opener) {
      p.opener.setAttribute('aria-expanded', 'false');
      if (!quiet) p.opener.focus();
    }
  };

  Qeb.openPanelName = function () {
    for (const name of Object.keys(panels)) if (!panels[name].panel.hidden) return name;
    return '';
  };

  /** A grip on the panel's left edge widens or narrows it (jquery.event.drag). */
  function makeResizable(panel) {
    const grip = Qeb.el('div', { class: 'qeb-panel-grip', 'aria-hidden': 'true' });
    panel.appendChild(grip);
    let startWidth = 0;
    $(grip)
      .drag('start', function () {
        startWidth = panel.offsetWidth;
      })
      .drag(function (ev, dd) {
        if (!isFinite(dd.deltaX)) return;
        panel.style.width = Math.min(window.innerWidth, Math.max(280, startWidth - dd.deltaX)) + 'px';
      });
  }

  // -------------------------------------------------------------------------------------------
  // The search panel.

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

  function resultItem(r, query, loose) {
    const count = r.hits.length;
    const hash = 'search=' + encodeURIComponent(query);
    const label = 'Страница ' + r.page + ' · ' + count + ' ' + plural(count, 'совпадение', 'совпадения', 'совпадений');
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
        window.history.replaceState(null, '', '#' + hash);
        Qeb.highlight(query);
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

  // -------------------------------------------------------------------------------------------
  // Highlighting on the page (mark.js over the text of #page-container).

  let marker = null;

  /** The page's text as the reader sees it, line by line: the converter writes each printed
   *  line as an element of its own with nothing between two lines, so the lines are joined
   *  with a line break. Returns the text and, per line, where it starts in the text and in
   *  the offsets that mark.js counts in (the text nodes joined end to end). */
  function pageText(container) {
    const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT, {
      acceptNode: (n) =>
        n.parentNode && n.parentNode.matches && n.parentNode.matches('script, style')
          ? NodeFilter.FILTER_REJECT
          : NodeFilter.FILTER_ACCEPT,
    });
    const lineOf = (node) => {
      const el = node.parentElement;
      return (el && (el.closest('.t') || el.closest('div, p, li, td, th, h1, h2, h3, h4, h5, h6'))) || container;
    };
    const lines = [];
    let offset = 0;
    let text = '';
    let line = null;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const owner = lineOf(node);
      if (!line || line.owner !== owner) {
        if (line) text += '\n';
        line = { owner, at: text.length, markAt: offset, length: 0 };
        lines.push(line);
      }
      text += node.data;
      line.length += node.data.length;
      offset += node.data.length;
    }
    return { text, lines };
  }

  /** The ranges to mark for the hits of `query` in the page's text: a hit that runs across
   *  a line end (a phrase, a word broken by a hyphen) is marked line by line, and the blanks
   *  between its words are left out (the converter places each word on its own, and a marked
   *  blank between them would show elsewhere in the line). */
  function pageRanges(container, query) {
    const { text, lines } = pageText(container);
    const match = matchText(text, query);
    const ranges = [];
    if (!match) return ranges;
    let li = 0;
    for (const h of match.hits) {
      while (li < lines.length && lines[li].at + lines[li].length <= h.start) li++;
      for (let j = li; j < lines.length && lines[j].at < h.end; j++) {
        const l = lines[j];
        const from = Math.max(h.start, l.at);
        const to = Math.min(h.end, l.at + l.length);
        for (const piece of text.slice(from, to).matchAll(/\S+/g)) {
          ranges.push({ start: l.markAt + from - l.at + piece.index, length: piece[0].length });
        }
      }
    }
    return ranges;
  }

  /** Marks the query's hits on the page (the phrase where the page has it, else every form
   *  of its words); returns the number of marks. */
  Qeb.highlight = function (query) {
    const container = document.getElementById('page-container');
    if (!container || !window.Mark) return 0;
    if (!marker) marker = new window.Mark(container);
    marker.unmark({ className: 'qeb-hit' });
    const ranges = pageRanges(container, String(query || ''));
    if (!ranges.length) return 0;
    let count = 0;
    marker.markRanges(ranges, {
      className: 'qeb-hit',
      each: function () {
        count++;
      },
    });
    const first = container.querySelector('mark.qeb-hit');
    if (first) {
      first.classList.add('qeb-hit-current');
      first.scrollIntoView({ block: 'center', inline: 'nearest' });
    }
    return count;
  };

  function searchFromAddress() {
    const query = Qeb.hashParams().search;
    if (!query) return;
    Qeb.save('query', query);
    if (searchInput) searchInput.value = query;
    if (Qeb.pageOf(Qeb.entry) > 0) {
      if (!Qeb.highlight(query)) Qeb.toast('На этой странице нет «' + query + '»');
      // The reader is likely to go on searching: the text base starts loading now.
      Qeb.searchIndex().catch(() => {});
    } else {
      // On the contents page a search address opens the results.
      Qeb.openPanel('search');
      Qeb.runSearch(query);
    }
  }

  // -------------------------------------------------------------------------------------------
  // Keyboard.

  function onKey(ev) {
    if (ev.key === 'Escape') {
      const open = Qeb.openPanelName();
      if (open) {
        ev.preventDefault();
        Qeb.closePanel(open);
      }
      return;
    }
    if (ev.altKey || ev.ctrlKey || ev.metaKey || Qeb.isTyping(ev)) return;
    const onPage = Qeb.pageOf(Qeb.entry) > 0;
    switch (ev.key) {
      // A page wider than the window is moved across first; it turns from its edge.
      case 'ArrowRight':
        ev.preventDefault();
        if (!(onPage && Qeb.frame && Qeb.frame.scrollAcross(1))) Qeb.next();
        break;
      case 'ArrowLeft':
        ev.preventDefault();
        if (!(onPage && Qeb.frame && Qeb.frame.scrollAcross(-1))) Qeb.prev();
        break;
      case '/':
        ev.preventDefault();
        Qeb.openPanel('search');
        break;
      case '+':
      case '=':
        if (onPage && Qeb.frame) {
          ev.preventDefault();
          Qeb.frame.zoomIn();
        }
        break;
      case '-':
        if (onPage && Qeb.frame) {
          ev.preventDefault();
          Qeb.frame.zoomOut();
        }
        break;
      case '0':
        if (onPage && Qeb.frame) {
          ev.preventDefault();
          Qeb.frame.fit();
        }
        break;
      default:
        break;
    }
  }

  // -------------------------------------------------------------------------------------------
  // The contents page: page numbers beside the entries, start and continue buttons.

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

  // -------------------------------------------------------------------------------------------
  // Start.

  register(
    'core',
    function () {
      Qeb.definePanel('search', 'qeb-search-panel', 'qeb-search-open', buildSearchPanel, function () {
        if (!searchInput.value) searchInput.value = Qeb.hashParams().search || Qeb.load('query', '') || '';
        if (searchInput.value && !searchList.firstChild) Qeb.runSearch(searchInput.value);
        else Qeb.searchIndex().catch(() => {});
        searchInput.focus();
        searchInput.select();
      });
      document.addEventListener('keydown', onKey);
      const page = Qeb.pageOf(Qeb.entry);
      if (page > 0) {
        if (!Qeb.printSheet) Qeb.save('last', { entry: Qeb.entry, page, title: document.title });
      } else {
        setUpContents();
      }
    },
    0,
  );

  // Runs after the page has been scaled, so that the first hit scrolls to its final place.
  register(
    'search-address',
    function () {
      searchFromAddress();
      window.addEventListener('hashchange', searchFromAddress);
    },
    90,
  );

  Qeb.start = function () {
    if (Qeb.started) return;
    Qeb.started = true;
    Qeb.locate();
    const modules = Qeb.modules.slice().sort((a, b) => a.order - b.order);
    for (const m of modules) {
      try {
        m.start();
      } catch (e) {
        if (window.console) window.console.warn('qeb35 viewer: module ' + m.name + ' failed:', e);
      }
    }
    document.documentElement.classList.add('qeb-ready');
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', Qeb.start);
  else window.setTimeout(Qeb.start, 0);
})();
