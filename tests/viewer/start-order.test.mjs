// The viewer's start order (viewer/src/qeb.js): one table places every module's start.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { test } from 'node:test';

globalThis.window = globalThis.window || {};
const { Qeb, START_ORDER, register } = await import('../../viewer/src/qeb.js');

const sources = new URL('../../viewer/src/', import.meta.url);

// The names the modules register, read from their sources: a module registers when its bundle
// loads, and the node tests cannot load the bundles that need a document.
function registeredNames() {
  const names = [];
  for (const file of readdirSync(sources).filter((f) => f.endsWith('.js') && f !== 'qeb.js')) {
    const text = readFileSync(new URL(file, sources), 'utf8');
    for (const m of text.matchAll(/\bregister\(\s*'([^']+)'/g)) names.push(m[1]);
  }
  return names;
}

test('every module that registers has exactly one place in the table, and every place a module', () => {
  const names = registeredNames();
  assert.ok(names.length >= 10, `only ${names.length} registrations found: is the scan broken?`);
  assert.deepEqual([...names].sort(), [...START_ORDER].sort());
  assert.equal(new Set(START_ORDER).size, START_ORDER.length);
});

test('register places a start by the table, whatever the order of registering', () => {
  Qeb.modules.length = 0;
  register('prefetch', () => {});
  register('search', () => {});
  register('frame', () => {});
  const started = Qeb.modules.slice().sort((a, b) => a.order - b.order).map((m) => m.name);
  assert.deepEqual(started, ['search', 'frame', 'prefetch']);
  assert.throws(() => register('no-such-module', () => {}), /no-such-module has no place in START_ORDER/);
  assert.equal(Qeb.modules.length, 3);
});
