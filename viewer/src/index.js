// The viewer's core: paging, panels, search and its highlighting, the keys, the contents page,
// and the start of all modules once the document has been read.
import './paging.js';
import './panels.js';
import './search-panel.js';
import './highlight.js';
import './keyboard.js';
import './contents.js';
import './prefetch.js';
import { Qeb } from './qeb.js';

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
