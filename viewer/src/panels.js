// Side panels: one open at a time, Escape closes, focus returns to the button that opened it.
import { Qeb } from './qeb.js';

const panels = {};

Qeb.definePanel = function (name, panelId, openerId, build, onOpen) {
  const panel = document.getElementById(panelId);
  const opener = document.getElementById(openerId);
  if (!panel) return;
  panels[name] = { panel, opener, built: false, build, onOpen };
  if (opener) {
    opener.addEventListener('click', function () {
      if (panel.hidden) Qeb.openPanel(name);
      else Qeb.closePanel(name);
    });
  }
};

export function panelHead(title, name) {
  const close = Qeb.el('button', { type: 'button', class: 'qeb-btn qeb-panel-close', title: 'Закрыть (Esc)' }, [
    Qeb.icon('fa-times'),
    Qeb.el('span', { class: 'sr-only', text: 'Закрыть' }),
  ]);
  close.addEventListener('click', () => Qeb.closePanel(name));
  return Qeb.el('div', { class: 'qeb-panel-head' }, [Qeb.el('h2', { text: title }), close]);
}
Qeb.panelHead = panelHead;

Qeb.openPanel = function (name) {
  const p = panels[name];
  if (!p) return;
  for (const other of Object.keys(panels)) if (other !== name) Qeb.closePanel(other, true);
  if (!p.built) {
    p.build(p.panel);
    p.built = true;
    makeResizable(p.panel);
  }
  p.panel.hidden = false;
  if (p.opener) p.opener.setAttribute('aria-expanded', 'true');
  if (p.onOpen) p.onOpen(p.panel);
};

Qeb.closePanel = function (name, quiet) {
  const p = panels[name];
  if (!p || p.panel.hidden) return;
  p.panel.hidden = true;
  if (p.opener) {
    p.opener.setAttribute('aria-expanded', 'false');
    if (!quiet) p.opener.focus();
  }
};

Qeb.openPanelName = function () {
  for (const name of Object.keys(panels)) if (!panels[name].panel.hidden) return name;
  return '';
};

/** A grip on the panel's left edge widens or narrows it: a drag with the mouse or a finger. */
function makeResizable(panel) {
  const grip = Qeb.el('div', { class: 'qeb-panel-grip', 'aria-hidden': 'true' });
  panel.appendChild(grip);
  grip.addEventListener('pointerdown', function (ev) {
    if (ev.button !== 0) return;
    ev.preventDefault();
    const startX = ev.clientX;
    const startWidth = panel.offsetWidth;
    grip.setPointerCapture(ev.pointerId);
    const move = function (e) {
      panel.style.width = Math.min(window.innerWidth, Math.max(280, startWidth - (e.clientX - startX))) + 'px';
    };
    const end = function () {
      grip.removeEventListener('pointermove', move);
      grip.removeEventListener('pointerup', end);
      grip.removeEventListener('pointercancel', end);
    };
    grip.addEventListener('pointermove', move);
    grip.addEventListener('pointerup', end);
    grip.addEventListener('pointercancel', end);
  });
}
