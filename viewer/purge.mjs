// Drops the rules of a library stylesheet that can match nothing in a book: a rule stays when
// every class and id its selector names can occur in a document of the book. Which names can
// occur is decided by the caller (used-names.mjs). Element, attribute and pseudo-class parts
// are not judged: a rule made of them alone stays.
//
// The input is a library's minified stylesheet: rules, @media blocks, @font-face and
// @keyframes, comments. Strings and comments are skipped as wholes when looking for braces.

/** The end of a comment or string starting at `i`, or `i` when neither starts there. */
function skipOpaque(css, i) {
  if (css.startsWith('/*', i)) {
    const end = css.indexOf('*/', i + 2);
    return end < 0 ? css.length : end + 2;
  }
  const q = css[i];
  if (q === '"' || q === "'") {
    let j = i + 1;
    while (j < css.length && css[j] !== q) j += css[j] === '\\' ? 2 : 1;
    return j + 1;
  }
  return i;
}

/** Splits a list of rules into {prelude, body} items (body without its braces; null for a
 *  statement such as @charset) and comments ({comment}). */
export function parseRules(css) {
  const items = [];
  let i = 0;
  while (i < css.length) {
    if (/\s/.test(css[i])) {
      i++;
      continue;
    }
    if (css.startsWith('/*', i)) {
      const end = skipOpaque(css, i);
      items.push({ comment: css.slice(i, end) });
      i = end;
      continue;
    }
    let j = i;
    while (j < css.length && css[j] !== '{' && css[j] !== ';') {
      const k = skipOpaque(css, j);
      j = k > j ? k : j + 1;
    }
    const prelude = css.slice(i, j).trim();
    if (j >= css.length || css[j] === ';') {
      items.push({ prelude, body: null });
      i = j + 1;
      continue;
    }
    let depth = 1;
    let k = j + 1;
    while (k < css.length && depth > 0) {
      const next = skipOpaque(css, k);
      if (next > k) {
        k = next;
        continue;
      }
      if (css[k] === '{') depth++;
      else if (css[k] === '}') depth--;
      k++;
    }
    items.push({ prelude, body: css.slice(j + 1, k - 1) });
    i = k;
  }
  return items;
}

/** The selectors of a selector list, split at top-level commas. */
function selectors(prelude) {
  const out = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < prelude.length; i++) {
    const c = prelude[i];
    if (c === '(' || c === '[') depth++;
    else if (c === ')' || c === ']') depth--;
    else if (c === ',' && depth === 0) {
      out.push(prelude.slice(start, i));
      start = i + 1;
    }
  }
  out.push(prelude.slice(start));
  return out.map((s) => s.trim()).filter(Boolean);
}

/** Whether every class and id of `selector` may occur; attribute values and what :not()
 *  excludes are left out of the judgement. */
function selectorUsed(selector, mayOccur) {
  const bare = selector.replace(/\[[^\]]*\]/g, '').replace(/:not\([^)]*\)/g, '');
  for (const m of bare.matchAll(/([.#])((?:\\.|[\w-])+)/g)) {
    if (!mayOccur(m[2].replace(/\\/g, ''), m[1] === '.' ? 'class' : 'id')) return false;
  }
  return true;
}

function fontFamilies(css) {
  const names = new Set();
  for (const m of css.matchAll(/font(?:-family)?\s*:([^;}]*)/g)) {
    for (const part of m[1].split(',')) names.add(part.trim().replace(/^['"]|['"]$/g, '').split(/\s+/).pop());
  }
  return names;
}

function purgeItems(items, mayOccur) {
  const out = [];
  for (const item of items) {
    if (item.comment !== undefined) {
      if (item.comment.startsWith('/*!')) out.push(item.comment);
      continue;
    }
    const { prelude, body } = item;
    if (body === null) {
      out.push(prelude + ';');
    } else if (/^@(-[a-z]+-)?media\b|^@supports\b/.test(prelude)) {
      const inner = purgeItems(parseRules(body), mayOccur);
      if (inner) out.push(prelude + '{' + inner + '}');
    } else if (prelude.startsWith('@')) {
      out.push(prelude + '{' + body + '}'); // @font-face and @keyframes are judged afterwards
    } else {
      const kept = selectors(prelude).filter((s) => selectorUsed(s, mayOccur));
      if (kept.length) out.push(kept.join(',') + '{' + body + '}');
    }
  }
  return out.join('');
}

/** `css` without the rules whose selectors name a class or id for which `mayOccur(name, kind)`
 *  is false, and without the @font-face and @keyframes that no remaining rule uses. License
 *  comments (/*! ... *\/) stay. */
export function purgeCss(css, mayOccur) {
  const rules = purgeItems(parseRules(css), mayOccur);
  const items = parseRules(rules);
  const plain = items
    .filter((it) => it.body !== undefined && it.body !== null && !/^@(font-face|(-[a-z]+-)?keyframes)\b/.test(it.prelude))
    .map((it) => it.body)
    .join('\n');
  const families = fontFamilies(plain);
  const animations = new Set([...plain.matchAll(/animation(?:-name)?\s*:\s*([\w-]+)/g)].map((m) => m[1]));
  return items
    .filter((it) => {
      if (it.prelude === undefined) return true;
      if (/^@font-face\b/.test(it.prelude)) {
        const family = /font-family\s*:\s*['"]?([^'";]+)/.exec(it.body);
        return Boolean(family) && families.has(family[1].trim().split(/\s+/).pop());
      }
      const frames = /^@(?:-[a-z]+-)?keyframes\s+([\w-]+)/.exec(it.prelude);
      return !frames || animations.has(frames[1]);
    })
    .map((it) => (it.comment !== undefined ? it.comment : it.body === null ? it.prelude + ';' : it.prelude + '{' + it.body + '}'))
    .join('');
}
