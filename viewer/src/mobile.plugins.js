// Touch: a horizontal swipe over the page turns it (Hammer.js). Only touch input is listened to,
// so that a mouse drag still selects text on the page.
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
      if (!stage || !Hammer || Qeb.pageOf(Qeb.entry) <= 0) return;
      const hammer = new Hammer.Manager(stage, {
        inputClass: Hammer.TouchInput,
        touchAction: 'pan-y pinch-zoom',
        recognizers: [[Hammer.Swipe, { direction: Hammer.DIRECTION_HORIZONTAL, threshold: 30, velocity: 0.25 }]],
      });
      hammer.on('swipeleft', function () {
        // A page zoomed wider than the window scrolls first; only at its edge does it turn.
        if (stage.scrollLeft + stage.clientWidth < stage.scrollWidth - 2) return;
        Qeb.next();
      });
      hammer.on('swiperight', function () {
        if (stage.scrollLeft > 2) return;
        Qeb.prev();
      });
      Qeb.hammer = hammer;
    },
    40,
  );
})();
