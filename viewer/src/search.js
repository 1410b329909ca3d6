// Full-text search of the book: normalising, tokenising, stemming, matching and ranking over
// the pages' texts. Pure functions and data, no DOM: the viewer and the node tests share it.
//
// A text is cut into tokens: runs of letters and digits, where a letter followed by a digit
// starts a new token (the text base splits "Раздел5" into "Раздел 5", so the page's own text
// must be cut the same way), and digits joined by . , + / or : to what follows stay one token
// ("3.4.6", "2x+1", "12,5"). What lies between two tokens (the gap) decides whether a phrase may
// run across it (not across the end of a sentence) and whether the two may be one word broken
// by a hyphen at the end of a line ("тек-" / "стовом"): every such pair is also looked at as the
// joined word, so both the printed parts and the whole word are found.
//
// A query is cut into units: the tokens typed without a blank between them ("Web2C",
// "из-за"), which match consecutive tokens with at most blanks and a hyphen between them (the
// text base writes "Web2C" as "Web 2C"). Its words together, or each part in double
// quotes, form phrases. A query token matches a whole token of the text: the same word, the
// same stem (Snowball, Russian or English), or, for the last word while the reader is still
// typing (marked by a trailing "*"), a word it begins. Tokens with digits and tokens of one or
// two letters match only themselves.
import { stemmer as stemEnglish } from '@orama/stemmers/english';
import { stemmer as stemRussian } from '@orama/stemmers/russian';

/** Ranks of a result, best first. */
export const RANK_PHRASE = 0;
export const RANK_NEAR = 1;
export const RANK_ALL = 2;

/** At most this many tokens from the first to the last word for a page to rank as "near". */
const NEAR_SPAN = 12;

const GAP_SENTENCE = 1; // the gap before the token ends a sentence: no phrase runs across it
const GAP_HYPHEN = 2; // the token and the one before may be one word broken by a hyphen
const GAP_LOOSE = 4; // the gap holds more than blanks and a hyphen: no unit runs across it

// ---------------------------------------------------------------------------------------------
// Normalising and stemming.

/** Lower case, ё as е, soft hyphens and joiners dropped. */
export function normalize(text) {
  const lower = String(text).toLowerCase();
  return /[ё\u00ad\u200b-\u200d\u2060]/.test(lower)
    ? lower.replace(/ё/g, 'е').replace(/[\u00ad\u200b-\u200d\u2060]/g, '')
    : lower;
}

const stemCache = new Map();

/** Stem of a normalised word: Cyrillic words by the Russian stemmer, Latin ones by the English
 *  one; words with digits or mixed scripts are their own stem. */
export function stem(norm) {
  let s = stemCache.get(norm);
  if (s === undefined) {
    if (/^[а-я]+$/.test(norm)) s = stemRussian(norm);
    else if (/^[a-z]+$/.test(norm) && norm.length > 2) s = stemEnglish(norm);
    else s = norm;
    if (stemCache.size > 200000) stemCache.clear();
    stemCache.set(norm, s);
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Tokenising.

// Classes of UTF-16 code units, looked up once each: a letter (or a mark, a soft hyphen, half
// of a surrogate pair: letters of the mathematical alphabets lie beyond the BMP), a digit, a
// joiner of digit groups, anything else.
const OTHER = 0;
const LETTER = 1;
const DIGIT = 2;
const JOINER = 3;
const classes = new Uint8Array(65536).fill(255);

function classOf(code) {
  let c = classes[code];
  if (c === 255) {
    const ch = String.fromCharCode(code);
    if (/[\p{L}\p{M}\u00ad\ud800-\udfff]/u.test(ch)) c = LETTER;
    else if (/\p{N}/u.test(ch)) c = DIGIT;
    else if ('.,+/:'.includes(ch)) c = JOINER;
    else c = OTHER;
    classes[code] = c;
  }
  return c;
}

const sentenceEnd = /[.!?;:…•]/;
const lineEndHyphen = /^[-\u2010\u2011]\s*$/;
const tightGap = /^(?:\s*|[-\u2010\u2011]\s*)$/;

/** Flags of the gap text[from, to) between two tokens. */
function gapFlags(text, from, to) {
  if (to === from || (to === from + 1 && text.charCodeAt(from) === 32)) return 0;
  const gap = text.slice(from, to);
  let flags = 0;
  if (sentenceEnd.test(gap)) flags |= GAP_SENTENCE;
  if (lineEndHyphen.test(gap) && classOf(text.charCodeAt(from - 1)) === LETTER && classOf(text.charCodeAt(to)) === LETTER) {
    flags |= GAP_HYPHEN;
  }
  if (!tightGap.test(gap)) flags |= GAP_LOOSE;
  return flags;
}

/** Calls visit(start, end, gap) for every token of `text` in order; offsets in UTF-16 code
 *  units, `gap` the flags of what lies between the token and the one before it. A token is a
 *  run of letters, or digits with the letters after them and further digit groups joined by
 *  . , + / or : ("2C", "3.4.6", "2x+1", "12,5"); a letter followed by a digit ends a token. */
function scan(text, visit) {
  const n = text.length;
  let i = 0;
  let prevEnd = -1;
  while (i < n) {
    const c = classOf(text.charCodeAt(i));
    if (c !== LETTER && c !== DIGIT) {
      i++;
      continue;
    }
    const start = i;
    if (c === LETTER) {
      while (i < n && classOf(text.charCodeAt(i)) === LETTER) i++;
    } else {
      for (;;) {
        while (i < n && classOf(text.charCodeAt(i)) === DIGIT) i++;
        while (i < n && classOf(text.charCodeAt(i)) === LETTER) i++;
        if (i + 1 < n && classOf(text.charCodeAt(i)) === JOINER && classOf(text.charCodeAt(i + 1)) === DIGIT) i++;
        else break;
      }
    }
    visit(start, i, prevEnd < 0 ? 0 : gapFlags(text, prevEnd, start));
    prevEnd = i;
  }
}

/** The tokens of a text: [{text, start, end, gap}]. */
export function tokenize(text) {
  const out = [];
  scan(text, (start, end, gap) => out.push({ text: text.slice(start, end), start, end, gap }));
  return out;
}

// ---------------------------------------------------------------------------------------------
// The index: every distinct word once (its stem computed when a query first needs it), every
// page as arrays of word ids, offsets and gaps.

class Vocabulary {
  constructor() {
    this.ids = new Map(); // normalised word -> id
    this.raw = new Map(); // word as printed -> id
    this.words = [];
    this.stems = [];
  }

  id(norm) {
    let id = this.ids.get(norm);
    if (id === undefined) {
      id = this.words.length;
      this.ids.set(norm, id);
      this.words.push(norm);
      this.stems.push(undefined);
    }
    return id;
  }

  idOfPrinted(word) {
    let id = this.raw.get(word);
    if (id === undefined) {
      id = this.id(normalize(word));
      this.raw.set(word, id);
    }
    return id;
  }

  stemOf(id) {
    let s = this.stems[id];
    if (s === undefined) s = this.stems[id] = stem(this.words[id]);
    return s;
  }
}

function indexText(vocab, text) {
  const ids = [];
  const starts = [];
  const ends = [];
  const gaps = [];
  const joined = [];
  const broken = [];
  scan(text, (start, end, gap) => {
    ids.push(vocab.idOfPrinted(text.slice(start, end)));
    starts.push(start);
    ends.push(end);
    gaps.push(gap);
    joined.push(-1);
    broken.push(0);
    // The word before and this one, joined, where a hyphen at a line end may have broken one.
    if (gap & GAP_HYPHEN) {
      const n = ids.length;
      joined[n - 2] = vocab.id(normalize(text.slice(starts[n - 2], ends[n - 2]) + text.slice(start, end)));
      // Pieces of a word broken across lines are no words of their own: "тек-" / "стовом"
      // must not be found as forms of «тека». A piece still matches the very word typed,
      // as the parts of «северо-западный» do.
      if (/\s/.test(text.slice(ends[n - 2], start))) broken[n - 2] = broken[n - 1] = 1;
    }
  });
  return {
    text,
    ids: Int32Array.from(ids),
    starts: Int32Array.from(starts),
    ends: Int32Array.from(ends),
    gaps: Uint8Array.from(gaps),
    joined: Int32Array.from(joined),
    broken: Uint8Array.from(broken),
  };
}

// ---------------------------------------------------------------------------------------------
// Queries.

const quotePattern = /"([^"]*)"?|«([^»]*)»?|“([^”]*)”?|„([^“”]*)[“”]?/g;

function queryToken(text, prefix) {
  const norm = normalize(text);
  const exact = /\p{N}/u.test(norm) || norm.length <= 2;
  return { norm, stem: exact ? norm : stem(norm), exact, prefix: prefix && !exact };
}

/** Units of one part of a query: runs of tokens typed without a blank between them. A "*"
 *  right after a unit lets its last token match words it begins. */
function unitsOf(part) {
  const units = [];
  let prevEnd = -1;
  for (const t of tokenize(part)) {
    const joinedToPrev = prevEnd >= 0 && !/\s/.test(part.slice(prevEnd, t.start));
    if (!joinedToPrev) units.push([]);
    units[units.length - 1].push(t);
    prevEnd = t.end;
  }
  return units.map((tokens) => {
    const last = tokens[tokens.length - 1];
    const prefix = part[last.end] === '*';
    return tokens.map((t) => queryToken(t.text, prefix && t === last));
  });
}

/** A query: its units (each a list of query tokens: {norm, stem, exact, prefix}) and its
 *  phrases (lists of unit indexes). Without quotes the whole query is one phrase; with quotes
 *  each quoted part is one and every other unit stands alone. */
export function parseQuery(query) {
  const q = String(query || '');
  const units = [];
  const phrases = [];
  let quoted = false;
  let rest = '';
  let at = 0;
  quotePattern.lastIndex = 0;
  let m;
  while ((m = quotePattern.exec(q)) !== null) {
    if (m[0].length === 0) {
      quotePattern.lastIndex++;
      continue;
    }
    rest += q.slice(at, m.index) + ' ';
    at = m.index + m[0].length;
    const inner = m[1] ?? m[2] ?? m[3] ?? m[4] ?? '';
    const us = unitsOf(inner);
    if (!us.length) continue;
    quoted = true;
    phrases.push(us.map((u) => units.push(u) - 1));
  }
  rest += q.slice(at);
  const loose = unitsOf(rest).map((u) => units.push(u) - 1);
  if (quoted) for (const i of loose) phrases.push([i]);
  else if (loose.length) phrases.push(loose);
  return { units, phrases };
}

const NONE = 0;
const SAME = 1;
const FORM = 2;

/** Whether vocabulary word `id` is query token `qt` (SAME), another form of it or a word it
 *  begins where that is asked for (FORM), or neither (NONE). */
function tokenMatches(vocab, id, qt) {
  const w = vocab.words[id];
  if (w === qt.norm) return SAME;
  if (qt.exact) return NONE;
  if (qt.prefix && w.startsWith(qt.norm)) return FORM;
  // Russian stems are beginnings of their words; an English stem keeps at least the first two
  // letters. The cheap test spares the stemmer most of the vocabulary.
  if (/^[а-я]/.test(qt.stem) ? !w.startsWith(qt.stem) : !w.startsWith(qt.stem.slice(0, 2))) return NONE;
  return vocab.stemOf(id) === qt.stem ? FORM : NONE;
}

// ---------------------------------------------------------------------------------------------
// Matching one page.

/** Occurrences of a unit on a page: [from, to) token ranges in text order. */
function unitOccurrences(page, unit, matchers) {
  const out = [];
  const n = page.ids.length;
  const k = unit.length;
  for (let p = 0; p + 1 <= n; p++) {
    if (k === 1) {
      const m = matchers[0];
      const r = m(page.ids[p]);
      if (r === SAME || (r === FORM && !page.broken[p])) out.push([p, p + 1]);
      else if (page.joined[p] >= 0 && m(page.joined[p])) out.push([p, p + 2]);
      continue;
    }
    if (p + k > n) break;
    let ok = true;
    for (let j = 0; j < k && ok; j++) {
      if (j > 0 && page.gaps[p + j] & (GAP_SENTENCE | GAP_LOOSE)) ok = false;
      else if (!matchers[j](page.ids[p + j])) ok = false;
    }
    if (ok) out.push([p, p + k]);
  }
  return out;
}

/** Occurrences of a phrase: chains of its units' occurrences, each starting where the one
 *  before ended, with no sentence end between them; non-overlapping, in text order. */
function phraseOccurrences(page, phrase, occ) {
  if (phrase.length === 1) return occ[phrase[0]];
  const startsAt = phrase.map((u) => {
    const map = new Map();
    for (const o of occ[u]) if (!map.has(o[0])) map.set(o[0], o[1]);
    return map;
  });
  const out = [];
  let after = 0;
  for (const first of occ[phrase[0]]) {
    if (first[0] < after) continue;
    let end = first[1];
    let ok = true;
    for (let i = 1; i < phrase.length && ok; i++) {
      const next = startsAt[i].get(end);
      if (next === undefined || page.gaps[end] & GAP_SENTENCE) ok = false;
      else end = next;
    }
    if (ok) {
      out.push([first[0], end]);
      after = end;
    }
  }
  return out;
}

/** Whether one occurrence of every unit lies within NEAR_SPAN tokens. */
function unitsNear(occ) {
  const events = [];
  occ.forEach((list, u) => list.forEach((o) => events.push([o[0], o[1], u])));
  events.sort((a, b) => a[0] - b[0]);
  const count = new Array(occ.length).fill(0);
  let covered = 0;
  let left = 0;
  for (const e of events) {
    if (count[e[2]]++ === 0) covered++;
    while (covered === occ.length) {
      if (e[1] - events[left][0] <= NEAR_SPAN) return true;
      if (--count[events[left][2]] === 0) covered--;
      left++;
    }
  }
  return false;
}

function toHits(page, ranges) {
  return ranges
    .map(([from, to]) => ({ start: page.starts[from], end: page.ends[to - 1] }))
    .sort((a, b) => a.start - b.start || b.end - a.end)
    .filter((h, i, all) => i === 0 || h.start >= all[i - 1].end);
}

/** The match of a query on one indexed page: {rank, hits: [{start, end}]} or null when a unit
 *  is missing from the page. */
function matchPage(page, query, matchers) {
  const occ = [];
  for (let u = 0; u < query.units.length; u++) {
    const list = unitOccurrences(page, query.units[u], matchers[u]);
    if (!list.length) return null;
    occ.push(list);
  }
  const phraseOcc = query.phrases.map((ph) => phraseOccurrences(page, ph, occ));
  if (phraseOcc.every((list) => list.length)) return { rank: RANK_PHRASE, hits: toHits(page, phraseOcc.flat()) };
  const rank = unitsNear(occ) ? RANK_NEAR : RANK_ALL;
  return { rank, hits: toHits(page, occ.flat()) };
}

/** For every unit, one test per token: does a vocabulary id match it? Results are kept per id,
 *  so each distinct word of the book is compared once per query. The vocabulary is complete
 *  before the matchers are made. */
function makeMatchers(vocab, query) {
  return query.units.map((unit) =>
    unit.map((qt) => {
      // 0: not yet compared, else NONE + 1, SAME + 1 or FORM + 1.
      const memo = new Uint8Array(vocab.words.length);
      return (id) => {
        if (memo[id] === 0) memo[id] = tokenMatches(vocab, id, qt) + 1;
        return memo[id] - 1;
      };
    }),
  );
}

// ---------------------------------------------------------------------------------------------
// The book.

/** A piece of text that every page holding query token `qt` has, in lower case, once the
 *  hyphens and blanks of words broken at line ends are taken out: the word itself, or the
 *  beginning of its stem (a Russian stem begins its words; an English one keeps all but at
 *  most its last two letters). */
function needleOf(qt) {
  if (qt.exact || qt.prefix) return qt.norm;
  if (/^[а-я]/.test(qt.stem)) return qt.stem;
  return qt.stem.slice(0, Math.max(1, qt.stem.length - 2));
}

/** Search over the pages of a book: records [{page, content}] as the text base holds them.
 *  A query first picks the pages whose text holds a piece of every word it asks for; only
 *  those pages are cut into tokens (once, when a query first needs them). */
export class SearchIndex {
  constructor(records) {
    this.records = (Array.isArray(records) ? records : [])
      .filter((r) => r && Number.isFinite(Number(r.page)))
      .map((r) => ({ page: Number(r.page), text: String(r.content ?? '') }))
      .sort((a, b) => a.page - b.page);
    this.vocab = new Vocabulary();
    this.pages = new Array(this.records.length).fill(null);
    this.prepared = 0;
    this.lower = null;
  }

  /** The pages' texts in lower case, ё as е, with broken words joined. */
  lowerTexts() {
    if (!this.lower) {
      this.lower = this.records.map((r) => {
        const t = normalize(r.text);
        return /[-\u2010\u2011]\s/.test(t) ? t + '\n' + t.replace(/[-\u2010\u2011]\s+/g, '') : t;
      });
    }
    return this.lower;
  }

  /** Cuts pages into tokens ahead of queries, for about `ms` milliseconds; returns whether
   *  pages are left. A viewer calls it while the reader is idle, so that a query later finds
   *  its pages ready. */
  prepare(ms) {
    const until = Date.now() + ms;
    this.lowerTexts();
    while (this.prepared < this.pages.length) {
      const i = this.prepared++;
      if (!this.pages[i]) this.pages[i] = indexText(this.vocab, this.records[i].text);
      if (Date.now() >= until) break;
    }
    return this.prepared < this.pages.length;
  }

  /** Pages holding every word of the query, best first: [{page, rank, hits, text}], `hits`
   *  the marked ranges of `text` (the phrase where the page has it, else every word). Ranked
   *  by rank, then by number of hits, then by page. */
  search(query) {
    const parsed = typeof query === 'string' ? parseQuery(query) : query;
    if (!parsed.units.length) return [];
    const needles = [...new Set(parsed.units.flat().map(needleOf))];
    const lower = this.lowerTexts();
    const candidates = [];
    for (let i = 0; i < lower.length; i++) {
      if (needles.every((n) => lower[i].includes(n))) {
        if (!this.pages[i]) this.pages[i] = indexText(this.vocab, this.records[i].text);
        candidates.push(i);
      }
    }
    const matchers = makeMatchers(this.vocab, parsed);
    const results = [];
    for (const i of candidates) {
      const m = matchPage(this.pages[i], parsed, matchers);
      if (m) results.push({ page: this.records[i].page, rank: m.rank, hits: m.hits, text: this.records[i].text });
    }
    results.sort((a, b) => a.rank - b.rank || b.hits.length - a.hits.length || a.page - b.page);
    return results;
  }
}

/** The match of a query in one text (a page as the reader sees it): {rank, hits} or null. */
export function matchText(text, query) {
  const parsed = typeof query === 'string' ? parseQuery(query) : query;
  if (!parsed.units.length) return null;
  const vocab = new Vocabulary();
  const page = indexText(vocab, String(text));
  return matchPage(page, parsed, makeMatchers(vocab, parsed));
}
