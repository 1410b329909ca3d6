// The page drawn sharper for zooming. A page whose frame names a sharper form of its background
// (data-sharp: the page as SVG, or drawn at 400 dpi where SVG would not show it faithfully)
// shows it in place of the background once the page is shown at clearly more device pixels
// than the background has: a phone of high density, or a zoom above the page's width. The
// sharper form is loaded and decoded aside and then put in place, so the page never flashes
// blank; a page shown at no more pixels than its background never fetches it, and a page turn
// never waits for it. Printing shows the sharper form.
import { Qeb, register } from './qeb.js';

// The background shown enlarged by less than this still looks sharp: an A5 page at page width
// on a 1366 px laptop (1.14 times its 200 dpi background) keeps it and fetches nothing.
const ENLARGED = 1.25;

let page = null; // { bg, url, state: 'waiting' | 'loading' | 'shown' }

/** Device pixels across the background as the page is shown now: its size on the layout
 *  (with the frame's scale), the screen's density and the reader's pinch zoom. */
function shownPixels(bg) {
  const vv = window.visualViewport;
  const pinch = vv && vv.scale > 1 ? vv.scale : 1;
  return bg.getBoundingClientRect().width * (window.devicePixelRatio || 1) * pinch;
}

function show() {
  if (!page || page.state !== 'waiting') return;
  page.state = 'loading';
  const pic = new Image();
  const put = function () {
    page.bg.src = page.url; // the same address, decoded and in the cache: no blank frame
    page.state = 'shown';
  };
  pic.src = page.url;
  if (pic.decode) pic.decode().then(put, () => (page.state = 'waiting'));
  else pic.onload = put;
}

/** Puts the sharper form in place when the page is shown at more pixels than the background
 *  has (ENLARGED); the page frame calls it whenever its scale changes. */
Qeb.sharpen = function () {
  if (!page || page.state !== 'waiting') return;
  const bg = page.bg;
  if (!bg.complete || !bg.naturalWidth) return; // decided when the background has come
  if (shownPixels(bg) > ENLARGED * bg.naturalWidth) show();
};

register(
  'sharp',
  function () {
    const pf = document.querySelector('#page-container .pf[data-sharp]');
    const bg = pf && pf.querySelector('.pc > img.bi');
    if (!bg) return;
    page = { bg, url: pf.getAttribute('data-sharp'), state: 'waiting' };
    if (Qeb.printSheet) {
      // Before the document's load event, which the sheet waits for.
      bg.src = page.url;
      page.state = 'shown';
      return;
    }
    window.addEventListener('beforeprint', function () {
      if (page.state !== 'shown') {
        bg.src = page.url;
        page.state = 'shown';
      }
    });
    const check = () => Qeb.sharpen();
    // After the page's own load: the sharper form never holds up the page or its turn.
    if (document.readyState === 'complete') check();
    else window.addEventListener('load', check, { once: true });
    if (window.visualViewport) window.visualViewport.addEventListener('resize', check);
  },
);
