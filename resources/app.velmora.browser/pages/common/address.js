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
  // `keep`, where given, is the most characters the two parts hold (a store's 32 KB addresses
  // were laid out whole): the site keeps its end, the rest its start.
  window.showAddress = function (element, url, keep) {
    var text = window.addressForPerson(url);
    var a = authority(text);
    var split = a ? a.end : text.length;
    fill(element, text.slice(0, split), text.slice(split), keep);
  };
  // An address's host alone, shown as the site part is.
  window.showHost = function (element, url, keep) { fill(element, window.hostForPerson(url), "", keep); };
  function fill(element, siteText, restText, keep) {
    if (keep && siteText.length > keep) {
      var from = siteText.length - keep, code = siteText.charCodeAt(from);
      if (code >= 0xDC00 && code <= 0xDFFF) from++;
      // The line is too narrow for it in any case: its own cut marks it.
      siteText = siteText.slice(from);
    }
    // The rest has what the site leaves of the characters kept.
    var restKeep = keep ? Math.max(0, keep - siteText.length) : 0;
    if (keep && restText.length > restKeep) {
      var end = restKeep, last = end > 0 ? restText.charCodeAt(end - 1) : 0;
      if (last >= 0xD800 && last <= 0xDBFF) end--;
      restText = restText.slice(0, end) + "\u2026";
    }
    var site = document.createElement("span"); site.className = "site";
    var inner = document.createElement("span"); inner.textContent = siteText;
    site.append(inner);
    var rest = document.createElement("span"); rest.className = "rest"; rest.textContent = restText;
    element.classList.add("address");
    element.replaceChildren(site, rest);
  }
  // The host (with its port), or the whole text when the address has none.
  window.hostForPerson = function (url) {
    var text = String(url || "");
    var a = authority(text);
    return a ? text.slice(a.host, a.end) : text;
  };
})();
