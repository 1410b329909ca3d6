// The viewer's core: paging through the reading order, the keyboard, full-text search over the
// book's text base with highlighting on the page, the contents page, and the start of all
// modules once the document has been read.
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
  // Search over window.KorvelTextBase.

  const SNIPPET_BEFORE = 60;
  const SNIPPET_AFTER = 90;
  const SNIPPETS_PER_PAGE = 3;

  function textBase() {
    const base = Array.isArray(window.KorvelTextBase) ? window.KorvelTextBase.slice() : [];
    base.sort((a, b) => a.page - b.page);
    return base;
  }

  /** Pages holding every term of the query: [{page, entry, hits, text}] in page order. */
  Qeb.search = function (query) {
    const terms = Qeb.queryTerms(query);
    const results = [];
    if (!terms.length) return { terms, results };
    for (const rec of textBase()) {
      const text = String(rec.content || '');
      const hits = Qeb.findHits(text, terms);
      if (!hits.length) continue;
      const found = new Set(hits.map((h) => h.term));
      if (found.size < terms.length) continue;
      results.push({ page: rec.page, entry: Qeb.entryOfPage(rec.page), hits, text });
    }
    return { terms, results };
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

  let searchInput = null;
  let searchSummary = null;
  let searchList = null;

  function buildSearchPanel(panel) {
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
    // Results follow the typing once a word has a few letters.
    let typingTimer = 0;
    searchInput.addEventListener('input', function () {
      window.clearTimeout(typingTimer);
      const q = searchInput.value.trim();
      if (q.length >= 3) typingTimer = window.setTimeout(() => Qeb.runSearch(q), 300);
    });
    searchSummary = Qeb.el('p', { class: 'qeb-search-summary', id: 'qeb-search-summary', 'aria-live': 'polite' });
    searchList = Qeb.el('ol', { class: 'qeb-results', id: 'qeb-search-results' });
    panel.appendChild(panelHead('Поиск по книге', 'search'));
    panel.appendChild(form);
    panel.appendChild(Qeb.el('div', { class: 'qeb-panel-body' }, [searchSummary, searchList]));
  }

  /** Runs a query and shows its results in the search panel. */
  Qeb.runSearch = function (query) {
    query = String(query || '').trim();
    if (searchInput && searchInput.value !== query) searchInput.value = query;
    Qeb.save('query', query);
    while (searchList.firstChild) searchList.removeChild(searchList.firstChild);
    if (!query) {
      searchSummary.textContent = 'Введите слово, чтобы найти его в книге.';
      return [];
    }
    const { terms, results } = Qeb.search(query);
    if (!terms.length) {
      searchSummary.textContent = 'В запросе нет слов.';
      return [];
    }
    if (!results.length) {
      searchSummary.textContent = 'Ничего не найдено.';
      return [];
    }
    const n = results.length;
    searchSummary.textContent =
      'Найдено на ' + n + ' ' + plural(n, 'странице', 'страницах', 'страницах') + '.';
    const hash = 'search=' + encodeURIComponent(query);
    for (const r of results) {
      const count = r.hits.length;
      const label =
        'Страница ' + r.page + ' · ' + count + ' ' + plural(count, 'совпадение', 'совпадения', 'совпадений');
      const parts = [Qeb.el('span', { class: 'qeb-result-page', text: label })];
      for (const nodes of resultSnippets(r)) parts.push(Qeb.el('span', { class: 'qeb-result-snippet' }, nodes));
      const link = Qeb.el('a', { class: 'qeb-result', href: r.entry ? Qeb.href(r.entry, hash) : '#', 'data-page': r.page }, parts);
      if (r.entry === Qeb.entry) {
        // The hit is on this very page: only the highlight changes.
        link.addEventListener('click', function (ev) {
          ev.preventDefault();
          window.history.replaceState(null, '', '#' + hash);
          Qeb.highlight(query);
          if (window.innerWidth < 768) Qeb.closePanel('search', true);
        });
      }
      searchList.appendChild(Qeb.el('li', null, [link]));
    }
    return results;
  };

  // -------------------------------------------------------------------------------------------
  // Highlighting on the page (mark.js over the text of #page-container).

  let marker = null;

  /** Hits of the terms in the page's text as ranges over its text nodes joined end to end, the
   *  offsets that mark.js counts in. The converter writes each printed line as an element of
   *  its own with nothing between two lines, so words are looked for line by line: the last
   *  word of one line and the first of the next do not run together. */
  function pageHits(container, terms) {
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
    let line = null;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const owner = lineOf(node);
      if (!line || line.owner !== owner) {
        line = { owner, start: offset, text: '' };
        lines.push(line);
      }
      line.text += node.data;
      offset += node.data.length;
    }
    const ranges = [];
    for (const l of lines) {
      for (const h of Qeb.findHits(l.text, terms)) ranges.push({ start: l.start + h.start, length: h.end - h.start });
    }
    return ranges;
  }

  /** Marks every form of the query's words on the page; returns the number of marks. */
  Qeb.highlight = function (query) {
    const container = document.getElementById('page-container');
    if (!container || !window.Mark) return 0;
    if (!marker) marker = new window.Mark(container);
    marker.unmark({ className: 'qeb-hit' });
    const terms = Qeb.queryTerms(query);
    if (!terms.length) return 0;
    const ranges = pageHits(container, terms);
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

  function highlightFromAddress() {
    const query = Qeb.hashParams().search;
    if (query) {
      const n = Qeb.highlight(query);
      if (searchInput) searchInput.value = query;
      Qeb.save('query', query);
      if (!n) Qeb.toast('На этой странице нет «' + query + '»');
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
      highlightFromAddress();
      window.addEventListener('hashchange', highlightFromAddress);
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
