// The toolbar on phones: the zoom controls move into a menu opened by a "more" button, so that
// paging, the page number, bookmarks and search keep their room.
(function () {
  'use strict';
  const Qeb = (window.Qeb = window.Qeb || {});
  // Scripts load in a fixed order, some before common.js: modules are queued for index.js.
  const register = (name, start, order) => (Qeb.modules = Qeb.modules || []).push({ name, start, order });

  register(
    'toolbar-mobile',
    function () {
      const toolbar = document.getElementById('qeb-toolbar');
      const zoom = toolbar && toolbar.querySelector('.qeb-zoom-group');
      if (!zoom) return;
      if (!zoom.id) zoom.id = 'qeb-zoom-group';
      const more = Qeb.el(
        'button',
        {
          type: 'button',
          class: 'qeb-btn qeb-more',
          id: 'qeb-more',
          title: 'Масштаб',
          'aria-expanded': 'false',
          'aria-controls': zoom.id,
        },
        [Qeb.icon('fa-ellipsis-v'), Qeb.el('span', { class: 'sr-only', text: 'Масштаб' })],
      );
      toolbar.appendChild(more);
      function setOpen(open) {
        toolbar.classList.toggle('qeb-more-open', open);
        more.setAttribute('aria-expanded', open ? 'true' : 'false');
      }
      more.addEventListener('click', () => setOpen(!toolbar.classList.contains('qeb-more-open')));
      document.addEventListener('keydown', function (ev) {
        if (ev.key === 'Escape' && toolbar.classList.contains('qeb-more-open')) {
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
    21,
  );
})();
