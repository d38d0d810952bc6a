// Runs in every page of a browser tab once it has loaded. A right click on a web page asks it
// what lies under the pointer that can be downloaded (an image, a media file, a linked file),
// so that the context menu can head with a download entry: `downloadCandidate(x, y)` answers
// the JSON text {"url", "suggestedFilename", "menuTitle"} or null. The last right click's
// answer is kept too, for a menu that is built after the event. Only http and https
// addresses are offered; the core checks them again before it downloads anything.
(function () {
  "use strict";
  if (window.__velmoraBrowserContextMenu) return;

  var EXT_TO_MIME = {
    jpg: "image/jpeg", jpeg: "image/jpeg", png: "image/png", gif: "image/gif", webp: "image/webp",
    svg: "image/svg+xml", avif: "image/avif", bmp: "image/bmp", tiff: "image/tiff", ico: "image/x-icon",
    mp4: "video/mp4", webm: "video/webm", ogv: "video/ogg", mov: "video/quicktime", mp3: "audio/mpeg",
    m4a: "audio/mp4", ogg: "audio/ogg", wav: "audio/wav", pdf: "application/pdf"
  };
  var MIME_TO_EXT = {};
  Object.keys(EXT_TO_MIME).forEach(function (ext) {
    if (!MIME_TO_EXT[EXT_TO_MIME[ext]]) MIME_TO_EXT[EXT_TO_MIME[ext]] = ext;
  });
  MIME_TO_EXT["image/jpeg"] = "jpg";
  var FORMAT_KEYS = ["format", "fmt", "type", "ext", "fm", "f", "filetype", "img_type"];
  // The image search whose detail view shows a picture from elsewhere: the picture's own
  // address is in the page's query.
  var IMAGE_SEARCH_DOMAIN = "bing.com";
  var IMAGE_ENDING = /(jpg|jpeg|png|gif|webp|bmp|svg|avif)($|[?#])/i;

  function hostEndsWith(host, domain) { host = host.toLowerCase(); return host === domain || host.endsWith("." + domain); }

  function mimeFromUrl(url) {
    var parsed;
    try { parsed = new URL(url); } catch (e) { return null; }
    for (var i = 0; i < FORMAT_KEYS.length; i++) {
      var value = (parsed.searchParams.get(FORMAT_KEYS[i]) || "").toLowerCase();
      if (!value) continue;
      if (EXT_TO_MIME[value]) return EXT_TO_MIME[value];
      if (MIME_TO_EXT[value]) return value;
    }
    var segment = parsed.pathname.split("/").pop() || "";
    var ext = segment.slice(segment.lastIndexOf(".") + 1).toLowerCase().split(/[?#]/)[0];
    return EXT_TO_MIME[ext] || null;
  }

  function mimeFromElement(el) {
    var type = (el.getAttribute("type") || "").toLowerCase();
    return MIME_TO_EXT[type] ? type : null;
  }

  function withExtension(name, mime) {
    var expected = name && mime ? MIME_TO_EXT[mime] : null;
    if (!expected) return name;
    var dot = name.lastIndexOf(".");
    if (dot < 0) return name + "." + expected;
    var ext = name.slice(dot + 1).toLowerCase();
    if (ext === "jpeg") ext = "jpg";
    return ext === expected ? name : name.slice(0, dot + 1) + expected;
  }

  function normalize(raw) {
    if (typeof raw !== "string") return null;
    raw = raw.trim();
    if (!raw) return null;
    try {
      var resolved = new URL(raw, document.baseURI).href;
      return /^https?:\/\//i.test(resolved) ? resolved : null;
    } catch (e) {
      return null;
    }
  }

  function inferName(url, mime, fallback) {
    var base = null;
    try {
      base = decodeURIComponent(new URL(url).pathname.split("/").pop().split(/[?#]/)[0]) || null;
    } catch (e) {
      base = null;
    }
    var name = fallback || base;
    return name && mime ? withExtension(name, mime) : name;
  }

  function menuTitle(url, kind) {
    if (/\.pdf($|[?#])/i.test(url)) return "Download PDF";
    return { image: "Download Image", media: "Download Media", link: "Download Linked File" }[kind] || "Download File";
  }

  function candidate(url, kind, fallback, mimeOverride) {
    if (!url) return null;
    var mime = mimeOverride || mimeFromUrl(url);
    return { url: url, suggestedFilename: inferName(url, mime, fallback || null), menuTitle: menuTitle(url, kind) };
  }

  function jsonLikeUrl(raw) {
    if (typeof raw !== "string" || !raw.trim()) return null;
    var direct = normalize(raw);
    if (direct) return direct;
    var keys = "(?:mediaurl|murl|imgurl|sourceurl|imageurl)";
    var match = new RegExp('"' + keys + '"\\s*:\\s*"([^"]*)"', "i").exec(raw) ||
      new RegExp("'" + keys + "'\\s*:\\s*'([^']*)'", "i").exec(raw);
    return match ? normalize(match[1]) : null;
  }

  function attributeUrl(el, names) {
    for (var i = 0; i < names.length; i++) {
      var value = el.getAttribute(names[i]);
      var url = normalize(value) || jsonLikeUrl(value);
      if (url) return url;
    }
    return null;
  }

  function backgroundUrl(el) {
    var style = window.getComputedStyle ? window.getComputedStyle(el) : null;
    var match = style && /url\(\s*(['"]?)(.*?)\1\s*\)/.exec(style.backgroundImage || "");
    return match ? normalize(match[2]) : null;
  }

  function datasetUrl(el) {
    var data = el.dataset || {};
    for (var key in data) {
      if (!/url|src|image|media|poster/i.test(key) || typeof data[key] !== "string" || !data[key]) continue;
      var url = normalize(data[key]);
      if (url) return url;
    }
    return null;
  }

  function first(values) {
    for (var i = 0; i < values.length; i++) if (typeof values[i] === "string" && values[i]) return values[i];
    return null;
  }

  function extract(el, deep) {
    if (!el || el.nodeType !== 1) return null;
    var tag = el.tagName, url;
    if (tag === "IMG" && (url = normalize(first([el.currentSrc, el.src, el.getAttribute("src"), el.getAttribute("data-src")]))))
      return candidate(url, "image", el.getAttribute("download"));
    if (tag === "VIDEO" || tag === "AUDIO") {
      if ((url = normalize(first([el.currentSrc, el.src, el.getAttribute("src")])))) return candidate(url, "media");
      if ((url = normalize(el.getAttribute("poster")))) return candidate(url, "image");
    }
    if (tag === "A" && (url = normalize(first([el.href, el.getAttribute("href")]))))
      return candidate(url, "link", el.getAttribute("download"));
    if (tag === "SOURCE" && (url = normalize(first([el.src, el.getAttribute("src")]))))
      return candidate(url, "media", null, mimeFromElement(el));
    url = attributeUrl(el, ["src", "href", "data-src", "data-url", "data-image-url", "data-fullimage", "data-media-url", "poster"]);
    if (url) return candidate(url, IMAGE_ENDING.test(url) ? "image" : "file", el.getAttribute("download"));
    if ((url = backgroundUrl(el))) return candidate(url, "image");
    if ((url = datasetUrl(el))) return candidate(url, IMAGE_ENDING.test(url) ? "image" : "file");
    if (!deep) return null;
    var inner = el.querySelector("img, video, audio, source, a[href], [src], [data-src]");
    return inner ? extract(inner, false) : null;
  }

  function imageSearchDetail() {
    var here = window.location;
    if (!hostEndsWith(here.hostname, IMAGE_SEARCH_DOMAIN) || !/\/images\/search/i.test(here.pathname)) return null;
    var query = new URLSearchParams(here.search);
    if (query.get("view") !== "detailV2" && query.get("mode") !== "overlay") return null;
    var url = normalize(query.get("mediaurl") || query.get("imgurl") || "");
    return url ? candidate(url, "image") : null;
  }

  function downloadCandidate(x, y) {
    var stack = typeof document.elementsFromPoint === "function" ? document.elementsFromPoint(x, y)
      : [document.elementFromPoint(x, y)].filter(Boolean);
    var detail = imageSearchDetail();
    var seen = new Set();
    for (var i = 0; i < stack.length; i++) {
      for (var el = stack[i]; el && el.nodeType === 1; el = el.parentElement) {
        if (seen.has(el)) continue;
        seen.add(el);
        // Only the element at the pointer is searched inside (an overlay over a picture); the
        // elements around it are not, or every click on a page would offer its first picture.
        var found = extract(el, el === stack[0] && el !== document.body && el !== document.documentElement);
        if (!found) continue;
        var foundHost = "";
        try { foundHost = new URL(found.url).hostname; } catch (e) { foundHost = ""; }
        if (detail && (hostEndsWith(foundHost, IMAGE_SEARCH_DOMAIN) || /\.svg($|[?#])/i.test(found.url)))
          return JSON.stringify(detail);
        return JSON.stringify(found);
      }
    }
    return detail ? JSON.stringify(detail) : null;
  }

  var last = null;
  window.addEventListener("contextmenu", function (event) {
    try { last = downloadCandidate(event.clientX, event.clientY); } catch (e) { last = null; }
  }, true);

  Object.defineProperty(window, "__velmoraBrowserContextMenu", {
    value: Object.freeze({
      downloadCandidate: downloadCandidate,
      lastCandidate: function () { return last; }
    })
  });
})();
