// Tells the native side where the page is scrolled, so that native components over the page
// follow it, and whether the page is at its top, so that a pull gesture starts only there.
(function () {
  if (window.__nyScrollTrackerInstalled) return;
  window.__nyScrollTrackerInstalled = true;
  var lastX = -1;
  var lastY = -1;
  var lastAtTop = null;
  var lastScrolled = null;
  var pointerX = -1;
  var pointerY = -1;

  function chainAtTop(element) {
    for (var node = element; node && node !== document && node.nodeType === 1; node = node.parentElement) {
      if (node.scrollTop > 0) return false;
    }
    return true;
  }

  // The element under the pointer decides, looked up now: a trackpad scrolls without moving
  // the pointer and lists recycle their elements.
  function pageAtTop() {
    if (window.scrollY > 0) return false;
    if (pointerX >= 0 && pointerY >= 0) {
      return chainAtTop(document.elementFromPoint(pointerX, pointerY));
    }
    return chainAtTop(lastScrolled);
  }

  function report() {
    var x = window.scrollX;
    var y = window.scrollY;
    var atTop = pageAtTop();
    if (x === lastX && y === lastY && atTop === lastAtTop) return;
    lastX = x;
    lastY = y;
    lastAtTop = atTop;
    try {
      window.webkit.messageHandlers.NativeComponent.postMessage({
        action: "scroll.update", scrollX: x, scrollY: y, atTop: atTop,
      });
    } catch (e) {}
  }

  var options = { passive: true, capture: true };
  window.addEventListener("mousemove", function (event) {
    if (event.clientX === pointerX && event.clientY === pointerY) return;
    pointerX = event.clientX;
    pointerY = event.clientY;
    report();
  }, options);
  window.addEventListener("scroll", function (event) {
    lastScrolled = event.target && event.target.nodeType === 1 ? event.target : null;
    report();
  }, options);
  report();
})();
