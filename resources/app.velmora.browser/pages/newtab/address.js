// What the new-tab page's address field does with a submitted text: the same rule as the
// browser's address bar, so that a text opens the same page from either. Internal pages and
// files open as typed; a web address opens with https in front when it names no scheme; any
// other text is refused (this page offers no search).
(function () {
  "use strict";
  // Every Unicode White_Space character, not only ASCII blanks.
  var SPACE = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
  var EDGES = new RegExp("^[" + SPACE + "]+|[" + SPACE + "]+$", "g");
  var ANY_SPACE = new RegExp("[" + SPACE + "]");

  function trim(text) { return text.replace(EDGES, ""); }

  function scheme(text) {
    var colon = text.indexOf(":");
    if (colon <= 0) return null;
    var candidate = text.slice(0, colon);
    return /^[A-Za-z0-9+.\-]+$/.test(candidate) ? candidate.toLowerCase() : null;
  }

  function isIpv4(host) {
    var parts = host.split(".");
    return parts.length === 4 && parts.every(function (p) {
      return /^(0|[1-9][0-9]{0,2})$/.test(p) && Number(p) <= 255;
    });
  }

  function isIpv6(host) {
    var groups = host.split("::");
    if (groups.length > 2) return false;
    function pieces(part, last) {
      if (part === "") return [];
      var list = part.split(":"), count = 0;
      for (var i = 0; i < list.length; i++) {
        if (last && i === list.length - 1 && list[i].indexOf(".") >= 0) {
          if (!isIpv4(list[i])) return null;
          count += 2;
        } else if (/^[0-9A-Fa-f]{1,4}$/.test(list[i])) {
          count += 1;
        } else {
          return null;
        }
      }
      return count;
    }
    if (groups.length === 1) return pieces(groups[0], true) === 8;
    var head = pieces(groups[0], false), tail = pieces(groups[1], true);
    return head !== null && tail !== null && head + tail <= 7;
  }

  // The URL a typed text stands for, or null when it names no http or https location.
  function resolveHttp(input, defaultScheme) {
    var text = trim(input);
    if (!text || ANY_SPACE.test(text)) return null;
    var explicit = text.indexOf("://") >= 0;
    var candidate = explicit ? text : defaultScheme + "://" + text;
    var marker = candidate.indexOf("://");
    var schemePart = candidate.slice(0, marker).toLowerCase(), rest = candidate.slice(marker + 3);
    if ((schemePart !== "http" && schemePart !== "https") || !rest || /^[\/?#]/.test(rest)) return null;
    var end = rest.search(/[\/?#]/);
    var authority = end < 0 ? rest : rest.slice(0, end);
    var hostPort = authority.slice(authority.lastIndexOf("@") + 1);
    if (!hostPort) return null;
    var host;
    if (hostPort[0] === "[") {
      var close = hostPort.indexOf("]");
      if (close < 0) return null;
      host = hostPort.slice(1, close);
      var after = hostPort.slice(close + 1);
      if (!host || (after && !/^:[0-9]+$/.test(after))) return null;
    } else if (hostPort.indexOf(":") >= 0) {
      var colon = hostPort.lastIndexOf(":");
      host = hostPort.slice(0, colon);
      if (!host || !/^[0-9]+$/.test(hostPort.slice(colon + 1))) return null;
    } else {
      host = hostPort;
    }
    if (!trim(host) || ANY_SPACE.test(host)) return null;
    if (!explicit && host.toLowerCase() !== "localhost" && host.indexOf(".") < 0 &&
        !isIpv4(host) && !isIpv6(host))
      return null;
    return schemePart + "://" + rest;
  }

  // {url} to open in this tab, or {error: "empty" | "notAnAddress"}.
  function resolve(input) {
    var text = trim(String(input));
    var named = scheme(text);
    if (text && (named === "velmora" || named === "file")) return { url: text };
    var url = resolveHttp(text, "https");
    if (url) return { url: url };
    return { error: text ? "notAnAddress" : "empty" };
  }

  window.velmoraAddress = Object.freeze({ resolve: resolve });
})();
