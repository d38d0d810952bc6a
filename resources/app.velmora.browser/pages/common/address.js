// An address as the person reads it on the browser's own pages: without the user name and
// password, which a page puts before its host to read as another site
// ("http://bank.example:secure@evil.example/"). The link itself keeps the whole address.
(function () {
  "use strict";
  function authority(url) {
    var marker = url.indexOf("://");
    if (marker <= 0 || !/^[A-Za-z][A-Za-z0-9+.\-]*$/.test(url.slice(0, marker))) return null;
    var start = marker + 3;
    var end = url.slice(start).search(/[\/?#\\]/);
    end = end < 0 ? url.length : start + end;
    // The engine writes an "@" of the user information escaped: the last one ends it.
    var at = url.slice(start, end).lastIndexOf("@");
    return { start: start, host: at < 0 ? start : start + at + 1, end: end };
  }
  window.addressForPerson = function (url) {
    var text = String(url || "");
    var a = authority(text);
    return a ? text.slice(0, a.start) + text.slice(a.host) : text;
  };
  // Fills `element` with the address as the person reads it in two parts: the site (scheme,
  // host and port), which a narrow line cuts at its start, and the rest, cut at its end. A long
  // host ran on past the line's end and took the part that names the site's owner with it.
  window.showAddress = function (element, url) {
    var text = window.addressForPerson(url);
    var a = authority(text);
    var split = a ? a.end : text.length;
    var site = document.createElement("span"); site.className = "site";
    var inner = document.createElement("span"); inner.textContent = text.slice(0, split);
    site.append(inner);
    var rest = document.createElement("span"); rest.className = "rest"; rest.textContent = text.slice(split);
    element.classList.add("address");
    element.replaceChildren(site, rest);
  };
  // The host (with its port), or the whole text when the address has none.
  window.hostForPerson = function (url) {
    var text = String(url || "");
    var a = authority(text);
    return a ? text.slice(a.host, a.end) : text;
  };
})();
