// Small fills for older browsers that the viewer's own code relies on.
(function () {
  'use strict';
  if (window.Element && !Element.prototype.matches) {
    Element.prototype.matches = Element.prototype.msMatchesSelector || Element.prototype.webkitMatchesSelector;
  }
  if (window.Element && !Element.prototype.closest) {
    Element.prototype.closest = function (selector) {
      let node = this;
      while (node && node.nodeType === 1) {
        if (node.matches(selector)) return node;
        node = node.parentNode;
      }
      return null;
    };
  }
  if (window.NodeList && !NodeList.prototype.forEach) {
    NodeList.prototype.forEach = Array.prototype.forEach;
  }
  if (!String.prototype.startsWith) {
    String.prototype.startsWith = function (s, pos) {
      return this.substr(pos || 0, s.length) === s;
    };
  }
  if (!String.prototype.endsWith) {
    String.prototype.endsWith = function (s) {
      return this.length >= s.length && this.slice(this.length - s.length) === s;
    };
  }
  if (!String.prototype.repeat) {
    String.prototype.repeat = function (n) {
      return new Array(Math.max(0, n | 0) + 1).join(this);
    };
  }
})();
