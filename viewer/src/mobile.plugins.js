// Touch: a horizontal swipe over the page turns it (Hammer.js). Only touch input is listened to,
// so that a mouse drag still selects text on the page.
//
// A page wider than the screen (the viewer's zoom, or the browser's own pinch zoom) is moved
// across by the browser's native panning; a swipe then turns the page only when the gesture
// began with the page's edge already in view on the side it came from, as reading apps do, so
// that a quick flick across a zoomed page never turns it. Pinch zoom stays the browser's: a
// gesture with two fingers never turns a page.
(function () {
  'use strict';
  const Qeb = (window.Qeb = window.Qeb || {});
  // Scripts load in a fixed order, some before common.js: modules are queued for index.js.
  const register = (name, start, order) => (Qeb.modules = Qeb.modules || []).push({ name, start, order });

  register(
    'swipe',
    function () {
      const stage = document.getElementById('qeb-stage');
      const Hammer = window.Hammer;
      if (!stage || !Hammer || Qeb.pageOf(Qeb.entry) <= 0 || Qeb.printSheet) return;
      const hammer = new Hammer.Manager(stage, {
        inputClass: Hammer.TouchInput,
        // The browser pans and pinches natively; Hammer only watches.
        touchAction: 'auto',
        recognizers: [[Hammer.Swipe, { direction: Hammer.DIRECTION_HORIZONTAL, threshold: 30, velocity: 0.25 }]],
      });
      const edge = (direction) => (Qeb.frame && Qeb.frame.atEdge ? Qeb.frame.atEdge(direction) : true);
      // Where the gesture began: which edges of the page were in view, and the scroll offset.
      let start = null;
      const where = () => ({
        left: edge(-1),
        right: edge(1),
        scroll: stage.scrollLeft,
        viewport: window.visualViewport ? window.visualViewport.pageLeft : window.pageXOffset,
      });
      hammer.on('hammer.input', function (ev) {
        if (ev.isFirst) start = where();
      });
      const moved = () =>
        !start ||
        Math.abs(stage.scrollLeft - start.scroll) > 2 ||
        Math.abs((window.visualViewport ? window.visualViewport.pageLeft : window.pageXOffset) - start.viewport) > 2;
      hammer.on('swipeleft', function (ev) {
        if (ev.maxPointers > 1 || moved() || !start.right) return;
        Qeb.next();
      });
      hammer.on('swiperight', function (ev) {
        if (ev.maxPointers > 1 || moved() || !start.left) return;
        Qeb.prev();
      });
      Qeb.hammer = hammer;
    },
    40,
  );
})();
