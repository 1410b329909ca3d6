// Scripts the page documents do not load up front (the text base, the libraries of hit marking
// and swipes) are loaded on demand with a script element. The documents are XHTML, where only
// an element made in the XHTML namespace runs as a script.
import { Qeb } from './qeb.js';

const loading = {};

/** Loads the script `entry` (relative to the book's root) once; resolves when it has run.
 *  A failed load is tried again on the next call. */
export function loadScript(entry) {
  if (!loading[entry]) {
    loading[entry] = new Promise(function (resolve, reject) {
      const script = document.createElementNS('http://www.w3.org/1999/xhtml', 'script');
      script.setAttribute('type', 'text/javascript');
      script.addEventListener('load', () => resolve());
      script.addEventListener('error', () => {
        script.remove();
        delete loading[entry];
        reject(new Error('not loaded: ' + entry));
      });
      script.setAttribute('src', Qeb.href(entry));
      document.head.appendChild(script);
    });
  }
  return loading[entry];
}
