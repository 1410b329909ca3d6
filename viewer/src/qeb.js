// The viewer's namespace. The book loads the viewer as three script files (libs.min.js,
// toolbar.js, pdf2htmlEX.js), each bundled from its own modules; what one file offers the others
// (paging, panels, the page frame) it sets on this one object, window.Qeb. Modules register
// their start functions with `register`, and index.js starts them in order once the document,
// with its book settings block at the end of the body, has been read, whatever the order in
// which the files were loaded.
export const Qeb = (window.Qeb = window.Qeb || {});
Qeb.modules = Qeb.modules || [];

/** Queues `start` to run at start-up: a lower `order` starts earlier; modules of equal order
 *  start in the order they registered. */
export function register(name, start, order = 50) {
  Qeb.modules.push({ name, start, order });
}
