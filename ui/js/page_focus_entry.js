// Puts the keyboard on the page's first control, or on its last when the keyboard comes in
// backwards: the controls a person reaches with Tab, in the document's order, that are shown
// and enabled. A page without any keeps the keyboard on itself.
(function (forward) {
  var reachable = "a[href], area[href], button, input:not([type=hidden]), select, textarea, iframe, [contenteditable], [tabindex]";
  var controls = Array.prototype.filter.call(document.querySelectorAll(reachable), function (element) {
    return element.tabIndex >= 0 && !element.disabled && element.getClientRects().length > 0
      && getComputedStyle(element).visibility !== "hidden";
  });
  var chosen = forward ? controls[0] : controls[controls.length - 1];
  if (chosen) chosen.focus();
  return !!chosen;
})
