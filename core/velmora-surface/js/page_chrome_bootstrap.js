// Page side of the page chrome: the insets, the capsule and the colour scheme the host
// publishes into every page document of a mini-app. The host fills the two placeholders
// with the initial layout and scheme and later calls __velmoraApplyPageChrome(layout, scheme)
// for each publication; a layout older than the one held is ignored.
(function (initialLayout, initialScheme) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__velmoraApplyPageChrome')) {
    return;
  }
  var RECT_KEYS = ['top', 'right', 'bottom', 'left', 'width', 'height'];

  function px(value) {
    return String(typeof value === 'number' ? value : 0) + 'px';
  }

  function apply(layout, scheme) {
    if (!layout || typeof layout !== 'object') {
      return;
    }
    var held = window.__velmoraPageChromeLayout;
    if (held && typeof held.revision === 'number' && layout.revision < held.revision) {
      return;
    }
    var rect = layout.capsuleRect ? Object.freeze(Object.assign({}, layout.capsuleRect)) : null;
    var copy = Object.freeze(Object.assign({}, layout, { capsuleRect: rect }));
    var root = document.documentElement;
    if (root) {
      root.style.setProperty('--ny-page-chrome-top-inset', px(copy.topInset));
      root.style.setProperty('--ny-page-chrome-bottom-inset', px(copy.bottomInset));
      root.style.setProperty('--ny-page-chrome-capsule-inline-end-inset', px(copy.capsuleInlineEndInset));
      for (var i = 0; i < RECT_KEYS.length; i++) {
        root.style.setProperty('--ny-page-chrome-capsule-' + RECT_KEYS[i], px(rect ? rect[RECT_KEYS[i]] : 0));
      }
      root.style.colorScheme = scheme;
      root.setAttribute('data-theme', scheme);
    }
    window.__velmoraPageChromeLayout = copy;
    window.dispatchEvent(new CustomEvent('nypagechromechange', { detail: copy }));
  }

  Object.defineProperty(window, '__velmoraApplyPageChrome', {
    value: apply,
    enumerable: false,
    configurable: false,
    writable: false
  });
  Object.defineProperty(window, 'nyPageChrome', {
    value: Object.freeze({
      get layout() {
        return window.__velmoraPageChromeLayout;
      }
    }),
    enumerable: true,
    configurable: false,
    writable: false
  });
  apply(initialLayout, initialScheme);
})(__VELMORA_PAGE_CHROME_LAYOUT__, __VELMORA_PAGE_CHROME_SCHEME__);
