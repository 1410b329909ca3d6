// Touch: a horizontal swipe over the page turns it (Hammer.js). Only touch input is listened to,
// so that a mouse drag still selects text on the page.
//
// A swipe is one finger moved more than 30 px, mostly sideways, at an average speed of more than
// 0.25 px/ms from touch to release. A page wider than the screen (the viewer's zoom, or the browser's own pinch
// zoom) is moved across by the browser's native panning; a swipe then turns the page only when
// the gesture began with the page's edge already in view on the side it came from, as reading
// apps do, so that a quick flick across a zoomed page never turns it. Pinch zoom stays the
// browser's: a gesture with two fingers never turns a page.
//
// Hammer.js is loaded only where there is touch input: at once on a device that reports touch
// points, so that it listens before the first swipe, else on the first touch.
import { loadScript } from './load-script.js';
import { Qeb, register } from './qeb.js';

const MIN_DISTANCE = 30;
const MIN_VELOCITY = 0.25;

function listen(stage) {
  const Hammer = window.Hammer;
  const hammer = new Hammer.Manager(stage, {
    inputClass: Hammer.TouchInput,
    // The browser pans and pinches natively; Hammer only watches.
    touchAction: 'auto',
    // Nor does it take text selection or the long-press menu away from the page.
    cssProps: {},
    recognizers: [[Hammer.Swipe, { direction: Hammer.DIRECTION_HORIZONTAL, threshold: MIN_DISTANCE, velocity: MIN_VELOCITY }]],
  });
  const edge = (direction) => (Qeb.frame && Qeb.frame.atEdge ? Qeb.frame.atEdge(direction) : true);
  const viewportLeft = () => (window.visualViewport ? window.visualViewport.pageLeft : window.pageXOffset);
  // Where the gesture began: which edges of the page were in view, and the scroll offsets.
  let start = null;
  hammer.on('hammer.input', function (ev) {
    if (ev.isFirst) start = { left: edge(-1), right: edge(1), scroll: stage.scrollLeft, viewport: viewportLeft() };
  });
  const moved = () => !start || Math.abs(stage.scrollLeft - start.scroll) > 2 || Math.abs(viewportLeft() - start.viewport) > 2;
  hammer.on('swipeleft', function (ev) {
    if (ev.maxPointers === 1 && !moved() && start.right) Qeb.next();
  });
  hammer.on('swiperight', function (ev) {
    if (ev.maxPointers === 1 && !moved() && start.left) Qeb.prev();
  });
  Qeb.hammer = hammer;
}

register(
  'swipe',
  function () {
    const stage = document.getElementById('qeb-stage');
    if (!stage || Qeb.pageOf(Qeb.entry) <= 0 || Qeb.printSheet) return;
    const load = function () {
      const ready = window.Hammer ? Promise.resolve() : loadScript('scripts/hammer.min.js');
      // Without it the buttons and keys still turn pages.
      ready.then(
        () => listen(stage),
        (e) => window.console && window.console.warn('qeb35 viewer: no swipes:', e),
      );
    };
    if (navigator.maxTouchPoints > 0 || 'ontouchstart' in window) load();
    else stage.addEventListener('touchstart', load, { passive: true, once: true });
  },
);
