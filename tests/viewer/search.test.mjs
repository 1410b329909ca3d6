// The viewer's search module (viewer/src/search.js): tokens, query parsing, matching of whole
// words, word forms, phrases, words broken at line ends, and ranking.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  RANK_ALL,
  RANK_NEAR,
  RANK_PHRASE,
  SearchIndex,
  matchText,
  normalize,
  parseQuery,
  tokenize,
} from '../../viewer/src/search.js';

/** The marked pieces of `text` for `query`, or null when the text does not qualify. */
function marked(text, query) {
  const m = matchText(text, query);
  return m && m.hits.map((h) => text.slice(h.start, h.end));
}

/** One test per case {text, q, marks}: what `q` marks in `text` (null: not found). */
function markCases(cases) {
  for (const c of cases) {
    test(c.q + ' in ' + JSON.stringify(c.text), () => assert.deepEqual(marked(c.text, c.q), c.marks));
  }
}

describe('tokens', () => {
  const cases = [
    { text: 'Ёлка и ЕЛЬ', tokens: ['Ёлка', 'и', 'ЕЛЬ'] },
    // A letter before a digit parts as in the text base; digits keep the letters after them.
    { text: 'Web2C и Раздел5', tokens: ['Web', '2C', 'и', 'Раздел', '5'] },
    { text: 'версия 3.4.6. Далее', tokens: ['версия', '3.4.6', 'Далее'] },
    { text: 'f(x) = 2x+1, 12,5 кг', tokens: ['f', 'x', '2x+1', '12,5', 'кг'] },
    { text: 'северо-западный «из-за» тек-\nстовом', tokens: ['северо', 'западный', 'из', 'за', 'тек', 'стовом'] },
    { text: 'ма\u00adшина', tokens: ['ма\u00adшина'] },
  ];
  for (const c of cases) {
    test(c.text, () => assert.deepEqual(tokenize(c.text).map((t) => t.text), c.tokens));
  }

  test('offsets point into the text', () => {
    const text = '  слово,\nдругое';
    for (const t of tokenize(text)) assert.equal(text.slice(t.start, t.end), t.text);
  });

  test('normalising: case, ё, soft hyphen', () => {
    assert.equal(normalize('ЁЖИК ма\u00adшина Web'), 'ежик машина web');
  });
});

describe('queries', () => {
  const shape = (q) => {
    const p = parseQuery(q);
    return { units: p.units.map((u) => u.map((t) => t.norm + (t.prefix ? '*' : '')).join('+')), phrases: p.phrases };
  };
  const cases = [
    { q: 'документации можно', units: ['документации', 'можно'], phrases: [[0, 1]] },
    { q: '"документации можно"', units: ['документации', 'можно'], phrases: [[0, 1]] },
    { q: '«Корневые директории» TeX', units: ['корневые', 'директории', 'tex'], phrases: [[0, 1], [2]] },
    { q: '"незакрытая кавычка', units: ['незакрытая', 'кавычка'], phrases: [[0, 1]] },
    { q: 'Web2C из-за', units: ['web+2c', 'из+за'], phrases: [[0, 1]] },
    { q: 'докум*', units: ['докум*'], phrases: [[0]] },
    // Short words and tokens with digits are never taken as beginnings.
    { q: 'в*', units: ['в'], phrases: [[0]] },
    { q: ' ,;! "" ', units: [], phrases: [] },
  ];
  for (const c of cases) {
    test(c.q, () => assert.deepEqual(shape(c.q), { units: c.units, phrases: c.phrases }));
  }
});

describe('whole words and word forms', () => {
  // `marks`: what is highlighted; null: the text does not hold the query.
  const cases = [
    // Russian word forms, case and ё.
    { text: 'Работа со шрифтами и шрифтом.', q: 'шрифт', marks: ['шрифтами', 'шрифтом'] },
    { text: 'ЁЛКИ в лесу', q: 'елка', marks: ['ЁЛКИ'] },
    { text: 'Зелёная ёлка', q: 'зеленая', marks: ['Зелёная'] },
    // English word forms.
    { text: 'The documents and one document', q: 'documenting', marks: ['documents', 'document'] },
    // A word is never found inside a longer one, nor its beginning without the "*".
    { text: 'фотография и графика', q: 'граф', marks: null },
    { text: 'документация', q: 'докум', marks: null },
    { text: 'документация и документ', q: 'докум*', marks: ['документация', 'документ'] },
    // One or two letters: only that whole word.
    { text: 'в 2 и в ТеХ', q: 'в', marks: ['в', 'в'] },
    { text: 'во вне', q: 'в', marks: null },
    { text: 'он и она', q: 'он', marks: ['он'] },
    // Digits and mixed tokens: whole tokens only.
    { text: 'версия 2 системы Web2C, глава 2', q: 'Web2C', marks: ['Web2C'] },
    { text: 'дистрибутивы Web 2C TEX', q: 'web2c', marks: ['Web 2C'] },
    { text: 'Web2 и 2C', q: 'Web2C', marks: null },
    { text: 'x = 2, x2', q: 'x2', marks: ['x2'] },
    { text: 'из - за', q: 'из-за', marks: null },
    { text: 'версии 3.4.6 и 3.4', q: '3.4.6', marks: ['3.4.6'] },
    { text: 'версии 3.4.6', q: '3.4', marks: null },
    { text: 'y = 2x+1 и 2x+10', q: '2x+1', marks: ['2x+1'] },
    { text: 'страница 12 и 123', q: '12', marks: ['12'] },
  ];
  markCases(cases);
});

describe('words broken at a line end', () => {
  const cases = [
    { text: 'в тек-\nстовом формате', q: 'текстовом', marks: ['тек-\nстовом'] },
    { text: 'в тек- стовом формате', q: 'текстовый', marks: ['тек- стовом'] },
    { text: 'до-\nкументация', q: 'документация', marks: ['до-\nкументация'] },
    // A real hyphen: found as typed, and each part on its own.
    { text: 'северо-западный ветер', q: 'северо-западный', marks: ['северо-западный'] },
    { text: 'из-за дождя', q: 'из-за', marks: ['из-за'] },
    { text: 'северо-\nзападный ветер', q: 'северо-западный', marks: ['северо-\nзападный'] },
    { text: 'северо-западный', q: 'западный', marks: ['западный'] },
    // The pieces of a broken word are no words of their own, except as typed.
    { text: 'в тек-\nстовом формате', q: 'тека', marks: null },
    { text: 'в тек-\nстовом формате', q: 'тек', marks: ['тек'] },
    // A dash between words joins nothing.
    { text: 'тек - стовом', q: 'текстовом', marks: null },
    { text: 'Тек.- стовом', q: 'текстовом', marks: null },
  ];
  markCases(cases);
});

describe('phrases', () => {
  const cases = [
    // Word forms of each word, any case, line breaks between.
    {
      text: 'Для поиска документации можно воспользоваться программой. Документация большая, можно читать.',
      q: 'документация можно',
      rank: RANK_PHRASE,
      marks: ['документации можно'],
    },
    { text: 'поиска\nДОКУМЕНТАЦИИ\n  можно', q: '"документации можно"', rank: RANK_PHRASE, marks: ['ДОКУМЕНТАЦИИ\n  можно'] },
    { text: 'в тек-\nстовом формате', q: 'текстовом формате', rank: RANK_PHRASE, marks: ['тек-\nстовом формате'] },
    // Not in that order, or across the end of a sentence: the words near each other.
    { text: 'можно найти документацию', q: 'документация можно', rank: RANK_NEAR, marks: ['можно', 'документацию'] },
    { text: 'Нужна документация. Можно найти.', q: 'документация можно', rank: RANK_NEAR, marks: ['документация', 'Можно'] },
    // Far apart: all the words on the page.
    {
      text: 'документация ' + 'слово '.repeat(20) + 'можно',
      q: 'документация можно',
      rank: RANK_ALL,
      marks: ['документация', 'можно'],
    },
    // A quoted phrase and a loose word: the loose word is marked wherever it stands.
    { text: 'TeX Live и снова TeX', q: '"tex live" tex', rank: RANK_PHRASE, marks: ['TeX Live', 'TeX'] },
    { text: 'Корневые директории TeX Live', q: '«корневые директории» live', rank: RANK_PHRASE, marks: ['Корневые директории', 'Live'] },
  ];
  for (const c of cases) {
    test(c.q + ' in ' + JSON.stringify(c.text.slice(0, 50)), () => {
      const m = matchText(c.text, c.q);
      assert.ok(m, 'not found');
      assert.equal(m.rank, c.rank);
      assert.deepEqual(
        m.hits.map((h) => c.text.slice(h.start, h.end)),
        c.marks,
      );
    });
  }

  test('a page missing one of the words is not found', () => {
    assert.equal(matchText('документация и ещё раз документация', 'документация можно'), null);
  });
});

describe('the book', () => {
  const book = [
    { page: 3, content: 'Можно найти документацию. Документация объёмная.' },
    { page: 1, content: 'Для поиска документации можно воспользоваться texdoc.' },
    { page: 2, content: 'Документация здесь, документация там, а можно и так, можно иначе.' },
    { page: 4, content: 'Ни одного нужного слова.' },
    { page: 5, content: 'документации можно, документации можно' },
    { page: 6, content: 'Документации много. ' + 'слово '.repeat(20) + 'Можно всё.' },
  ];
  const index = new SearchIndex(book);
  const ranked = (q) => index.search(q).map((r) => [r.page, r.rank, r.hits.length]);

  const cases = [
    // Phrase pages first (more phrases first), then words near each other, then anywhere;
    // within a rank by the number of hits, then by page.
    {
      q: 'документация можно',
      results: [
        [5, RANK_PHRASE, 2],
        [1, RANK_PHRASE, 1],
        [2, RANK_NEAR, 4],
        [3, RANK_NEAR, 3],
        [6, RANK_ALL, 2],
      ],
    },
    {
      q: 'документация',
      results: [
        [2, RANK_PHRASE, 2],
        [3, RANK_PHRASE, 2],
        [5, RANK_PHRASE, 2],
        [1, RANK_PHRASE, 1],
        [6, RANK_PHRASE, 1],
      ],
    },
    { q: 'texdoc', results: [[1, RANK_PHRASE, 1]] },
    { q: 'отсутствует', results: [] },
    { q: '', results: [] },
  ];
  for (const c of cases) {
    test(JSON.stringify(c.q), () => assert.deepEqual(ranked(c.q), c.results));
  }

  test('pages cut ahead of queries give the same results', () => {
    const ahead = new SearchIndex(book);
    while (ahead.prepare(0));
    for (const c of cases) assert.deepEqual(ahead.search(c.q), index.search(c.q), c.q);
  });

  test('records without a number or text are skipped or read as empty', () => {
    const odd = new SearchIndex([{ page: 'x', content: 'слово' }, { page: 2 }, null, { page: 1, content: 'слово' }]);
    assert.deepEqual(
      odd.search('слово').map((r) => r.page),
      [1],
    );
  });
});
