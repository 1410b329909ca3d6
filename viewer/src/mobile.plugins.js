// Touch: a horizontal swipe over the page turns it. Only touch input is listened to, so that a
// mouse drag still selects text on the page.
//
// A swipe is one finger moved more than 30 px, mostly sideways, at an average speed of more
// than 0.25 px/ms from touch to release. A page wider than the screen (the viewer's zoom, or
// the browser's own pinch zoom) is moved across by the browser's native panning; a swipe then
// turns the page only when the gesture began with the page's edge already in view on the side
// it came from, as reading apps do, so that a quick flick across a zoomed page never turns it.
// Pinch zoom stays the browser's: a gesture with two fingers never turns a page.
import { Qeb, register } from './qeb.js';

const MIN_DISTANCE = 30;
const MIN_VELOCITY = 0.25;

register(
  'swipe',
  function () {
    const stage = document.getElementById('qeb-stage');
    if (!stage || Qeb.pageOf(Qeb.entry) <= 0 || Qeb.printSheet) return;
    const edge = (direction) => (Qeb.frame && Qeb.frame.atEdge ? Qeb.frame.atEdge(direction) : true);
    const viewportLeft = () => (window.visualViewport ? window.visualViewport.pageLeft : window.pageXOffset);
    // The gesture under way: where it began, which edges of the page were in view then, and
    // the most fingers it had at once.
    let gesture = null;
    stage.addEventListener(
      'touchstart',
      function (ev) {
        const t = ev.touches[0];
        if (!gesture) {
          gesture = {
            x: t.clientX,
            y: t.clientY,
            time: ev.timeStamp,
            left: edge(-1),
            right: edge(1),
            scroll: stage.scrollLeft,
            viewport: viewportLeft(),
            fingers: 0,
          };
        }
        gesture.fingers = Math.max(gesture.fingers, ev.touches.length);
      },
      { passive: true },
    );
    const finish = function (ev) {
      if (!gesture || ev.touches.length) return;
      const g = gesture;
      gesture = null;
      if (ev.type === 'touchcancel' || g.fingers > 1) return;
      const t = ev.changedTouches[0];
      const dx = t.clientX - g.x;
      const dy = t.clientY - g.y;
      const time = Math.max(1, ev.timeStamp - g.time);
      if (Math.abs(dx) < Math.abs(dy) || Math.hypot(dx, dy) <= MIN_DISTANCE) return;
      if (Math.abs(dx) / time <= MIN_VELOCITY) return;
      const moved = Math.abs(stage.scrollLeft - g.scroll) > 2 || Math.abs(viewportLeft() - g.viewport) > 2;
      if (moved) return;
      if (dx < 0 && g.right) Qeb.next();
      else if (dx > 0 && g.left) Qeb.prev();
    };
    stage.addEventListener('touchend', finish, { passive: true });
    stage.addEventListener('touchcancel', finish, { passive: true });
  },
  40,
);
