// The viewer build's stylesheet purge (viewer/purge.mjs): which rules of a library stylesheet
// stay for the names a book can hold.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { purgeCss } from '../../viewer/purge.mjs';

const used = new Set(['fa', 'fa-search', 'sr-only', 'qeb-toolbar']);
const mayOccur = (name) => used.has(name);

test('rules stay when every class and id they name can occur', () => {
  const cases = [
    ['.sr-only{position:absolute}', '.sr-only{position:absolute}'],
    ['.btn{color:red}', ''],
    // Elements, attributes and pseudo-classes are not judged.
    ['body{margin:0}[hidden]{display:none}a:hover{color:red}', 'body{margin:0}[hidden]{display:none}a:hover{color:red}'],
    // One name that cannot occur drops the selector; the others of the list stay.
    ['.fa.fa-spin,.fa-search:before{content:"\\f002"}', '.fa-search:before{content:"\\f002"}'],
    ['#qeb-toolbar .btn{x:1}#qeb-toolbar{y:2}', '#qeb-toolbar{y:2}'],
    // A class named only inside an attribute selector's value is not a class of the selector.
    ['input[class~=btn]{x:1}', 'input[class~=btn]{x:1}'],
    // Nor is a class that :not() excludes.
    ['a:not(.btn){x:1}', 'a:not(.btn){x:1}'],
    // @media keeps its surviving rules, and goes when none survive.
    ['@media (min-width:768px){.sr-only{a:1}.btn{b:2}}@media print{.btn{c:3}}', '@media (min-width:768px){.sr-only{a:1}}'],
    // Braces and commas in strings and comments do not split rules.
    ['.fa-search:before{content:"}{,"}/* .btn{ } */.btn{x:1}', '.fa-search:before{content:"}{,"}'],
    // License comments stay, others go.
    ['/*! MIT */.btn{}/* note */', '/*! MIT */'],
  ];
  for (const [input, want] of cases) assert.equal(purgeCss(input, mayOccur), want, input);
});

test('a font or an animation stays only while a remaining rule uses it', () => {
  const css =
    "@font-face{font-family:'FontAwesome';src:url(a.woff2)}" +
    "@font-face{font-family:'Glyphicons Halflings';src:url(g.woff2)}" +
    '@keyframes fa-spin{to{transform:rotate(1turn)}}@-webkit-keyframes fa-spin{to{}}' +
    '.fa{font:normal normal normal 14px/1 FontAwesome}' +
    ".glyphicon{font-family:'Glyphicons Halflings'}" +
    '.fa-spin{animation:fa-spin 2s}';
  assert.equal(
    purgeCss(css, mayOccur),
    "@font-face{font-family:'FontAwesome';src:url(a.woff2)}.fa{font:normal normal normal 14px/1 FontAwesome}",
  );
  used.add('fa-spin');
  try {
    assert.match(purgeCss(css, mayOccur), /@keyframes fa-spin\{.*@-webkit-keyframes fa-spin/);
  } finally {
    used.delete('fa-spin');
  }
});
