// The viewer's namespace. The book loads the viewer as three script files (libs.min.js,
// toolbar.js, pdf2htmlEX.js), each bundled from its own modules; what one file offers the others
// (paging, panels, the page frame) it sets on this one object, window.Qeb. Modules register
// their start functions with `register`, and index.js starts them in the order of START_ORDER
// once the document, with its book settings block at the end of the body, has been read,
// whatever the order in which the files were loaded.
export const Qeb = (window.Qeb = window.Qeb || {});
Qeb.modules = Qeb.modules || [];

/** Every module's start, in the order they run: the search box and the keys first; the page
 *  frame before what reads the page's scale (the sharp page, the toolbars, the page text,
 *  printing); a search hit and then a link's place once the page is scaled, the link's place
 *  winning; the history and the pages fetched ahead last. A document starts those of its
 *  modules that it loads. */
export const START_ORDER = [
  'search',
  'keyboard',
  'contents',
  'frame',
  'toolbar',
  'sharp',
  'toolbar-mobile',
  'keys',
  'bookmarks',
  'page-text',
  'print',
  'swipe',
  'search-address',
  'page-dest',
  'history',
  'prefetch',
];

/** Queues `start` to run at start-up, at the place of `name` in START_ORDER. A module missing
 *  from the table is refused at once: its place would be a guess. */
export function register(name, start) {
  const order = START_ORDER.indexOf(name);
  if (order < 0) throw new Error('qeb35 viewer: module ' + name + ' has no place in START_ORDER');
  Qeb.modules.push({ name, start, order });
}
