// The viewer's keys: paging, zoom, search and Escape for the open panel.
import { Qeb, register } from './qeb.js';

function onKey(ev) {
  // A control that used the key itself (a contents group folding on ← and →) keeps it.
  if (ev.defaultPrevented) return;
  if (ev.key === 'Escape') {
    const open = Qeb.openPanelName();
    if (open) {
      ev.preventDefault();
      Qeb.closePanel(open);
    }
    return;
  }
  if (ev.altKey || ev.ctrlKey || ev.metaKey || Qeb.isTyping(ev)) return;
  const onPage = Qeb.pageOf(Qeb.entry) > 0;
  switch (ev.key) {
    // A page wider than the window is moved across first; it turns from its edge.
    case 'ArrowRight':
      ev.preventDefault();
      if (!(onPage && Qeb.frame && Qeb.frame.scrollAcross(1))) Qeb.next();
      break;
    case 'ArrowLeft':
      ev.preventDefault();
      if (!(onPage && Qeb.frame && Qeb.frame.scrollAcross(-1))) Qeb.prev();
      break;
    case '/':
      ev.preventDefault();
      Qeb.openPanel('search');
      break;
    case '+':
    case '=':
      if (onPage && Qeb.frame) {
        ev.preventDefault();
        Qeb.frame.zoomIn();
      }
      break;
    case '-':
      if (onPage && Qeb.frame) {
        ev.preventDefault();
        Qeb.frame.zoomOut();
      }
      break;
    case '0':
      if (onPage && Qeb.frame) {
        ev.preventDefault();
        Qeb.frame.fit();
      }
      break;
    default:
      break;
  }
}

register('keyboard', () => document.addEventListener('keydown', onKey));
