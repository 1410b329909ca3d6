// The toolbar on narrow screens: zoom and the page sizes, bookmarks, printing and the keys move
// into a menu opened by a "more" button, so that paging, the page number and search keep their
// room down to 320 px. Which controls sit in the menu is the stylesheet's choice (a width
// query); this script only opens and closes it.
import { Qeb, register } from './qeb.js';

register(
  'toolbar-mobile',
  function () {
    const toolbar = document.getElementById('qeb-toolbar');
    const tools = toolbar && toolbar.querySelector('.qeb-tools');
    if (!tools) return;
    if (!tools.id) tools.id = 'qeb-tools';
    const more = Qeb.el(
      'button',
      {
        type: 'button',
        class: 'qeb-btn qeb-more',
        id: 'qeb-more',
        title: 'Ещё: масштаб, закладки, печать',
        'aria-expanded': 'false',
        'aria-controls': tools.id,
      },
      [Qeb.icon('fa-ellipsis-v'), Qeb.el('span', { class: 'sr-only', text: 'Ещё' })],
    );
    toolbar.appendChild(more);
    const isOpen = () => toolbar.classList.contains('qeb-more-open');
    function setOpen(open) {
      toolbar.classList.toggle('qeb-more-open', open);
      more.setAttribute('aria-expanded', open ? 'true' : 'false');
    }
    more.addEventListener('click', function () {
      setOpen(!isOpen());
      if (isOpen()) {
        const first = tools.querySelector('button:not([disabled]), a[href]');
        if (first) first.focus();
      }
    });
    // Zoom steps keep the menu open for the next step; any other choice closes it.
    tools.addEventListener('click', function (ev) {
      const button = ev.target.closest && ev.target.closest('button, a');
      if (button && isOpen() && button.id !== 'qeb-zoom-in' && button.id !== 'qeb-zoom-out') setOpen(false);
    });
    document.addEventListener('keydown', function (ev) {
      if (ev.key === 'Escape' && isOpen()) {
        setOpen(false);
        more.focus();
      }
    });
    document.addEventListener('click', function (ev) {
      if (!toolbar.contains(ev.target)) setOpen(false);
    });
    if (window.device && typeof window.device.mobile === 'function' && window.device.mobile()) {
      document.documentElement.classList.add('qeb-phone');
    }
  },
);
