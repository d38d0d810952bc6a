// Velmora browser page script: snapshot, element refs, actionability, form
// input and readable text for browser automation. The host evaluates it in a script world of
// its own, so the page's scripts neither see this object nor can replace its functions; the
// page shares only the DOM with it.
(() => {
  const VERSION = '__NY_PAGE_VERSION__';
  // An own property: a frame or element the page names "__VelmoraPage" is no install of ours.
  const installed = Object.getOwnPropertyDescriptor(window, '__VelmoraPage');
  if (installed && installed.value && installed.value.version === VERSION) return;

  // ---- DOM members ----
  // A document's named elements (<img name="body">) and a form's controls (<input
  // name="hasAttributes">) shadow the members of their document or form in every script world,
  // this one's too. The members the script reads are therefore the prototypes' own getters and
  // functions, taken here before any use.
  // This world's Function.prototype.call is out of the page's reach, and a call through it
  // costs the engine far less than Reflect.apply with a fresh argument list at every read. No
  // member read here takes more than three arguments.
  const memberOf = (proto, name) => {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    if (d && d.get) { const get = d.get; return (o) => get.call(o); }
    if (d && typeof d.value === 'function') { const fn = d.value; return (o, a, b, c) => fn.call(o, a, b, c); }
    return (o) => o[name];
  };
  const members = (proto, names, prefix) => Object.fromEntries(names.map((n) => [(prefix || '') + n, memberOf(proto, n)]));
  const elementSlot = memberOf(Element.prototype, 'assignedSlot');
  // Whether an element of a name the page may define is one it defined (upgraded).
  const matchesSelector = memberOf(Element.prototype, 'matches');
  const definedElement = (el) => { try { return matchesSelector(el, ':defined'); } catch (e) { return false; } };
  const textSlot = memberOf(Text.prototype, 'assignedSlot');
  // The built-in elements a page may attach a shadow root to.
  const SHADOW_HOSTS = new Set(['article', 'aside', 'blockquote', 'body', 'div', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header',
    'main', 'nav', 'p', 'section', 'span']);
  const styleMapOf = typeof Element.prototype.computedStyleMap === 'function' ? memberOf(Element.prototype, 'computedStyleMap') : null;
  // Whether an element's height is left to what it holds: its computed, not its used, height is
  // "auto". Where the engine cannot tell, it may be.
  const heightIsAuto = (el) => {
    if (!styleMapOf) return true;
    try { return String(styleMapOf(el).get('height')) === 'auto'; } catch (e) { return true; }
  };
  // Whether any of an element's own children is laid out: what a shadow root of it does not
  // show is not.
  const showsLightContent = (el) => {
    for (let c = $.firstChild(el); c; c = $.nextSibling(c)) {
      const type = $.nodeType(c);
      if (type === 1 && $.getClientRects(c).length) return true;
      if (type === 3 && /\S/.test(c.data)) {
        const range = rangeFor($.ownerDocument(c));
        range.selectNodeContents(c);
        if (range.getClientRects().length) return true;
      }
    }
    return false;
  };
  // The fonts a document loaded (its @font-face rules and the faces its scripts added), and
  // the family each is named by.
  const documentFonts = memberOf(Document.prototype, 'fonts');
  const eachFontFace = typeof FontFaceSet === 'function' ? memberOf(FontFaceSet.prototype, 'forEach') : null;
  const fontFaceFamily = typeof FontFace === 'function' ? memberOf(FontFace.prototype, 'family') : null;
  // A family's name as a face and a style's list both give it: unquoted, in lower case.
  const familyName = (name) => String(name || '').trim().replace(/^(["'])(.*)\1$/, '$2').trim().toLowerCase();
  const queryAll = { 1: memberOf(Element.prototype, 'querySelectorAll'), 9: memberOf(Document.prototype, 'querySelectorAll'),
    11: memberOf(DocumentFragment.prototype, 'querySelectorAll') };
  const $ = Object.freeze(Object.assign(
    members(Node.prototype, ['nodeType', 'parentNode', 'parentElement', 'firstChild', 'nextSibling', 'previousSibling', 'childNodes',
      'ownerDocument', 'textContent', 'baseURI', 'getRootNode']),
    members(Element.prototype, ['children', 'localName', 'shadowRoot', 'hasAttributes', 'getAttribute', 'hasAttribute',
      'setAttribute', 'closest', 'getBoundingClientRect', 'getClientRects', 'querySelectorAll', 'querySelector']),
    members(EventTarget.prototype, ['dispatchEvent']),
    members(Document.prototype, ['body', 'documentElement', 'activeElement', 'title', 'defaultView', 'createElement',
      'querySelectorAll', 'querySelector', 'getSelection', 'createRange', 'execCommand', 'elementFromPoint', 'hasFocus'], 'doc_'),
    {
      assignedSlot: (n) => { const type = $.nodeType(n); return type === 1 ? elementSlot(n) : type === 3 ? textSlot(n) : null; },
      // Below a document, an element or a shadow root.
      queryAllIn: (root, selector) => (queryAll[$.nodeType(root)] || queryAll[1])(root, selector),
    }));

  const generation = Math.random().toString(36).slice(2, 10) + Date.now().toString(36).slice(-4);
  let nextRef = Math.max(1, Number(window.__VelmoraPageRefStart) || 1);
  try { delete window.__VelmoraPageRefStart; } catch (e) { /* a host that could not set it */ }
  const refOf = new WeakMap();
  const byRef = new Map();
  let lastSnapshot = null;

  // ---- envelope ----
  const ok = (fields) => Object.assign({ ok: true, generation, refs_issued: nextRef - 1 }, fields || {});
  const fail = (kind, message, extra) => ({ ok: false, generation, error: Object.assign({ kind, message }, extra || {}) });
  const isFailure = (v) => v && typeof v === 'object' && v.ok === false && v.error;

  function assignRef(el) {
    let ref = refOf.get(el);
    if (ref) return ref;
    ref = 'e' + nextRef;
    nextRef += 1;
    refOf.set(el, ref);
    byRef.set(ref, new WeakRef(el));
    return ref;
  }

  // ---- text helpers ----
  // Most texts have nothing to collapse: no white space but single spaces between words.
  const collapse = (v) => {
    if (v == null || v === '') return '';
    const t = String(v);
    return /\s\s|[^\S ]|^ | $/.test(t) ? t.replace(/\s+/g, ' ').trim() : t;
  };
  const clip = (v, max) => { const t = collapse(v); return t.length > max ? t.slice(0, max - 1) + '\u2026' : t; };
  // Cut in the middle, its start and its end kept: the end of a sentence may undo its start.
  const clipEnds = (v, max) => {
    const t = collapse(v);
    if (t.length <= max) return t;
    const tail = Math.floor(max / 3);
    return t.slice(0, max - tail - 1) + '\u2026' + t.slice(t.length - tail);
  };
  // A page's title is its own text, of any length: an answer carries as much of it as the
  // engine keeps of a tab's title (its first 1000 characters), so that a long one cannot crowd
  // out the rest, and the two agree.
  const TITLE_CHARS = 1000;
  // What the person reads of it is its tab's label, which ends it where it runs past the
  // label: at its widest (the sidebar at its widest, less the icon and margins) in the
  // sidebar's type. The agent is given as much and no more, with "\u2026" where it is cut.
  const TAB_LABEL_WIDTH = 340, TAB_LABEL_FONT = '13px sans-serif';
  const pageTitle = () => {
    let title = String($.doc_title(document));
    if (title.length > TITLE_CHARS) {
      title = title.slice(0, TITLE_CHARS);
      if (/[\uD800-\uDBFF]$/.test(title)) title = title.slice(0, -1);
    }
    if (!title || measured(title, TAB_LABEL_FONT) <= TAB_LABEL_WIDTH) return title;
    const points = Array.from(title);
    let low = 0, high = points.length;
    while (low < high) {
      const mid = Math.ceil((low + high) / 2);
      if (measured(points.slice(0, mid).join('') + '\u2026', TAB_LABEL_FONT) <= TAB_LABEL_WIDTH) low = mid; else high = mid - 1;
    }
    return points.slice(0, low).join('') + '\u2026';
  };
  // Said beside the title wherever it is given: the words are the page's own.
  const TITLE_NOTE = "the page's own title, as its tab shows it";
  // While a snapshot is built each element is asked for its tag and attributes many times;
  // the answers are kept, and an element without attributes is not asked for any.
  const tagName = (el) => (el && $.nodeType(el) === 1 ? String($.localName(el)).toLowerCase() : '');
  const tagOf = (el) => {
    if (!walkCache || !el) return tagName(el);
    const r = recordOf(el);
    return r.tag !== undefined ? r.tag : (r.tag = tagName(el));
  };
  const bare = (el) => {
    if (!walkCache) return !$.hasAttributes(el);
    const r = recordOf(el);
    return r.bare !== undefined ? r.bare : (r.bare = !$.hasAttributes(el));
  };
  const attr = (el, name) => ($.nodeType(el) === 1 ? (walkCache && bare(el) ? null : $.getAttribute(el, name)) : null);
  const hasAttr = (el, name) => !(walkCache && bare(el)) && $.hasAttribute(el, name);

  // ---- tables ----
  const INPUT_ROLES = { button: 'button', submit: 'button', reset: 'button', image: 'button', file: 'button',
    checkbox: 'checkbox', radio: 'radio', range: 'slider', number: 'spinbutton', search: 'searchbox',
    email: 'textbox', tel: 'textbox', text: 'textbox', url: 'textbox', password: 'textbox', date: 'textbox',
    'datetime-local': 'textbox', month: 'textbox', time: 'textbox', week: 'textbox', color: 'textbox' };
  const INTERACTIVE_ROLES = new Set(['button', 'link', 'checkbox', 'radio', 'switch', 'tab', 'menuitem',
    'menuitemcheckbox', 'menuitemradio', 'option', 'combobox', 'textbox', 'searchbox', 'slider', 'spinbutton',
    'treeitem', 'listbox', 'gridcell']);
  const LANDMARKS = new Set(['banner', 'navigation', 'main', 'complementary', 'contentinfo', 'search', 'form', 'region']);
  const NAME_FROM_CONTENT = new Set(['button', 'link', 'heading', 'tab', 'menuitem', 'menuitemcheckbox',
    'menuitemradio', 'option', 'treeitem', 'cell', 'columnheader', 'rowheader', 'checkbox', 'radio', 'switch',
    'tooltip', 'listitem']);
  const SKIP_TAGS = new Set(['script', 'style', 'noscript', 'template', 'link', 'meta', 'head', 'title', 'base', 'datalist']);
  const CONTAINER_ROLES = new Set(['list', 'listitem', 'table', 'row', 'group', 'article', 'figure', 'dialog',
    'blockquote', 'form', 'region', 'search', 'banner', 'navigation', 'main', 'complementary', 'contentinfo', 'menu',
    'menubar', 'tablist', 'tabpanel', 'toolbar', 'tree', 'grid', 'rowgroup', 'radiogroup', 'alertdialog', 'alert',
    'status', 'log']);
  const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);
  const BUTTON_VALUE_INPUTS = new Set(['submit', 'button', 'reset']);
  const VALUE_INPUTS = new Set(['range', 'color', 'date', 'time', 'datetime-local', 'month', 'week', 'number']);
  const KEPT_ROLES = new Set(['heading', 'img', 'paragraph', 'code', 'separator', 'progressbar', 'meter']);
  const POINTER_ACTIONS = new Set(['click', 'hover', 'check', 'drag']);
  const BLOCK_SKIP = new Set(['script', 'style', 'noscript', 'template', 'svg', 'canvas', 'iframe', 'head', 'select',
    'button', 'input', 'textarea', 'form']);

  const winOf = (el) => {
    const doc = $.ownerDocument(el);
    return doc === document ? window : (doc && $.doc_defaultView(doc)) || window;
  };
  // While one snapshot is built the layout does not change, so what an element is asked (its
  // tag, role, computed style, ...) is looked up once: one record an element, whose fields are
  // filled as they are first asked. Frame offsets and labels are kept per document and tree.
  let walkCache = null;
  function recordOf(el) {
    const nodes = walkCache.nodes;
    let r = nodes.get(el);
    if (r === undefined) {
      r = { tag: undefined, bare: undefined, role: undefined, rendered: undefined, ariaDisabled: undefined,
        cursor: undefined, style: undefined };
      nodes.set(el, r);
    }
    return r;
  }

  const computedStyle = (el) => { try { return winOf(el).getComputedStyle(el); } catch (e) { return null; } };
  const styleOf = (el) => {
    if (!walkCache) return computedStyle(el);
    const r = recordOf(el);
    return r.style !== undefined ? r.style : (r.style = computedStyle(el));
  };
  const inputType = (el) => String(attr(el, 'type') || 'text').toLowerCase();

  // ---- roles ----
  const SECTIONING = new Set(['article', 'aside', 'main', 'nav', 'section']);
  function insideSectioning(el) {
    for (let p = $.parentElement(el); p; p = $.parentElement(p))
      if (SECTIONING.has(tagOf(p))) return true;
    return false;
  }

  // The attribute first: asking whether an element is editable brings its style up to date.
  function isContentEditableAttr(el) { return $.nodeType(el) === 1 && hasAttr(el, 'contenteditable') && !!el.isContentEditable; }

  const roleOf = (el) => {
    if (!walkCache) return elementRole(el);
    const r = recordOf(el);
    return r.role !== undefined ? r.role : (r.role = elementRole(el));
  };
  const LIST_TYPES = new Set(['text', 'search', 'email', 'tel', 'url']);

  function elementRole(el) {
    const explicit = collapse(attr(el, 'role')).split(' ')[0];
    if (explicit) return explicit === 'presentation' || explicit === 'none' ? 'none' : explicit;
    const tag = tagOf(el);
    switch (tag) {
    case 'a': case 'area': return hasAttr(el, 'href') ? 'link' : 'generic';
    case 'button': case 'summary': return 'button';
    case 'input': {
      const type = inputType(el);
      if (type === 'hidden') return 'none';
      if (LIST_TYPES.has(type) && hasAttr(el, 'list')) return 'combobox';
      return INPUT_ROLES[type] || 'textbox';
    }
    case 'select': return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
    case 'option': return 'option';
    case 'textarea': return 'textbox';
    case 'h1': case 'h2': case 'h3': case 'h4': case 'h5': case 'h6': return 'heading';
    case 'img': return attr(el, 'alt') === '' ? 'none' : 'img';
    case 'svg': return 'img';
    case 'nav': return 'navigation';
    case 'main': return 'main';
    case 'header': return insideSectioning(el) ? 'generic' : 'banner';
    case 'footer': return insideSectioning(el) ? 'generic' : 'contentinfo';
    case 'aside': return 'complementary';
    case 'form': return 'form';
    case 'search': return 'search';
    case 'section':
      return hasAttr(el, 'aria-label') || hasAttr(el, 'aria-labelledby') || hasAttr(el, 'title') ? 'region' : 'generic';
    case 'article': return 'article';
    case 'ul': case 'ol': case 'menu': case 'dl': return 'list';
    case 'li': case 'dt': case 'dd': return 'listitem';
    case 'table': return 'table';
    case 'tr': return 'row';
    case 'th': return String(attr(el, 'scope') || '').toLowerCase() === 'row' ? 'rowheader' : 'columnheader';
    case 'td': return 'cell';
    case 'dialog': return 'dialog';
    case 'fieldset': case 'details': return 'group';
    case 'progress': return 'progressbar';
    case 'meter': return 'meter';
    case 'p': return 'paragraph';
    case 'blockquote': return 'blockquote';
    case 'pre': case 'code': return 'code';
    case 'hr': return 'separator';
    case 'iframe': case 'frame': return 'iframe';
    case 'label': return 'label';
    case 'figure': return 'figure';
    case 'video': case 'audio': return tag;
    default: return isContentEditableAttr(el) ? 'textbox' : 'generic';
    }
  }

  // ---- rendering and geometry ----
  const isRendered = (el) => {
    if (!walkCache) return elementRendered(el);
    const r = recordOf(el);
    return r.rendered !== undefined ? r.rendered : (r.rendered = elementRendered(el));
  };

  // Asked of every element: read through the members saved here, since reading a member of
  // elements of many kinds by name is the engine's slowest kind of read.
  const connected = memberOf(Node.prototype, 'isConnected');
  const checkVisibility = typeof Element.prototype.checkVisibility === 'function'
    ? memberOf(Element.prototype, 'checkVisibility') : null;
  const VISIBLE_WHEN = Object.freeze({ opacityProperty: true, visibilityProperty: true });

  function elementRendered(el) {
    if (!el || !connected(el)) return false;
    if (checkVisibility) {
      try { return checkVisibility(el, VISIBLE_WHEN); } catch (e) { return true; }
    }
    for (let p = el; p && $.nodeType(p) === 1; p = $.parentElement(p)) {
      const s = styleOf(p);
      if (s && (s.display === 'none' || Number(s.opacity) === 0)) return false;
    }
    const own = styleOf(el);
    return !own || own.visibility === 'visible';
  }

  function isVisible(el) {
    if (tagOf(el) === 'option' && el.closest && $.closest(el, 'select')) return false;
    if (!isRendered(el)) return false;
    const r = $.getBoundingClientRect(el);
    return r.width > 0 && r.height > 0;
  }

  // ---- text a person cannot see ----
  // Text drawn at no size, clipped or filtered away to nothing, put where the page cannot be
  // scrolled to, cut off by a box that holds it, filled with nothing, in the colour of what lies
  // behind it (a picture's pixels included), or under an opaque box is left out of the outline
  // and the readable text: an agent would take it for what the page shows. What is drawn
  // decides: the boxes of the text itself as the engine lays them out (transforms and indents
  // included), the boxes that clip or scroll them, the clip paths and filters of the element and
  // its ancestors, the fill, and, for text in view, whether the element is the topmost one at
  // its text's points. Names an element takes for assistive technology (an aria-label, a visually
  // hidden label) stay, as a screen reader reads them. Asked of the element that holds the text
  // and of the text; the answers about elements are kept while one answer is built.
  let unseenCache = null;
  const newUnseenCache = () => ({ text: new Map(), clipped: new Map(), backdrop: new Map(), ranges: new Map(), boxes: new Map(),
    views: new Map(), reach: new Map(), layers: new Map() });
  // `kept` is a cache to go on with (the slices of one collection share one).
  const withUnseenCache = (body, kept) => {
    const outer = unseenCache;
    unseenCache = kept || newUnseenCache();
    try { return body(); } finally { unseenCache = outer; }
  };
  // A computed colour: rgb()/rgba(), or the color(srgb …) form a colour mixed by color-mix()
  // computes to, whose channels run from 0 to 1.
  const rgbaOf = (text) => {
    const t = String(text || '').trim();
    const m = /^rgba?\(([^)]*)\)$/.exec(t) || /^color\(srgb\s([^)]*)\)$/.exec(t);
    if (!m) return null;
    const parts = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    if (parts.length < 3 || parts.some((n) => Number.isNaN(n))) return null;
    const scale = t.startsWith('color(') ? 255 : 1;
    return { r: parts[0] * scale, g: parts[1] * scale, b: parts[2] * scale, a: parts.length > 3 ? parts[3] : 1 };
  };
  const luminance = (c) => {
    const lin = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  };
  const CANVAS = Object.freeze([Object.freeze({ r: 255, g: 255, b: 255, a: 1 })]);
  // The colours of a background drawn only of gradients whose every stop is opaque; none for a
  // picture, whose pixels are not read, or a gradient that lets what is below show.
  function gradientColours(image) {
    if (!/^(repeating-)?(linear|radial|conic)-gradient\(/.test(image) || /url\(|image-set\(|cross-fade\(/.test(image)) return null;
    const colours = (image.match(/rgba?\([^)]*\)/g) || []).map(rgbaOf);
    return colours.length && colours.every((c) => c && c.a >= 1) ? colours : null;
  }
  // The colours behind an element's text: the first opaque background up its ancestors, a
  // gradient's colours, white (the canvas) when none has one; the element whose one picture
  // lies behind it ({ picture }), whose pixels are read only if it comes to that; none when
  // other pictures or a see-through colour lie between. Each element is asked once for its
  // background while one answer is built.
  function backdropOf(el) {
    const memo = unseenCache && unseenCache.backdrop;
    if (memo && memo.has(el)) return memo.get(el);
    const st = styleOf(el);
    const up = () => { const parent = $.parentElement(el); return parent ? backdropOf(parent) : CANVAS; };
    let found;
    if (!st) found = up();
    else if (st.backgroundImage && st.backgroundImage !== 'none')
      found = gradientColours(st.backgroundImage) || (pictureUrl(st.backgroundImage) ? { picture: el } : null);
    else {
      const bg = rgbaOf(st.backgroundColor);
      found = !bg || bg.a === 0 ? up() : bg.a >= 1 ? [bg] : null;
    }
    if (memo) memo.set(el, found);
    return found;
  }
  // The address of a background of one picture and nothing else.
  const pictureUrl = (image) => { const m = /^url\("([^"]*)"\)$/.exec(image) || /^url\(([^"()\s]*)\)$/.exec(image); return m ? m[1] : null; };
  // Pictures as this script's own world loaded them, by address, kept few, the oldest let go
  // first. A picture of the page's own site comes from the memory cache the page drew it from,
  // at once; one written in its address is decoded again, a moment later. One not yet at hand
  // counts as drawn; a reading that met one waits for it (see readingPictures).
  const pictures = new Map();
  let picturesMet = null;
  function pictureAt(src) {
    let img = pictures.get(src);
    if (!img) {
      img = $.doc_createElement(document, 'img');
      // A picture written in its address draws to a canvas it leaves readable only when asked
      // for as one open to every origin.
      // An SVG one is readable only as it is: asked for so, it taints the canvas.
      if (/^data:/i.test(src) && !/^data:image\/svg\+xml/i.test(src)) img.crossOrigin = 'anonymous';
      img.src = src;
      pictures.set(src, img);
      if (pictures.size > 16) pictures.delete(pictures.keys().next().value);
    }
    if (img.complete) return img.naturalWidth > 0 && img.naturalHeight > 0 ? img : null;
    if (picturesMet) picturesMet.push(img);
    return null;
  }
  // A reading of the page that met pictures behind its text not yet loaded into this world
  // (the page's own copy is not to be had from here) waits for them, a short while at most, and
  // reads again, with the last outline put back as the first reading found it. The reading
  // again waits for nothing.
  const PICTURE_WAIT_MS = 500;
  const readingPictures = (read) => (args) => {
    const kept = lastSnapshot;
    const outer = picturesMet;
    picturesMet = [];
    let answer, met;
    try { answer = read(args); } finally { met = picturesMet; picturesMet = outer; }
    if (!met.length || outer) return answer;
    return new Promise((resolve) => {
      let left = met.length;
      let timer = null;
      const again = () => {
        if (left < 0) return;
        left = -1;
        clearTimeout(timer);
        lastSnapshot = kept;
        try { resolve(read(args)); } catch (e) { resolve(fail('script', e && e.message !== undefined ? String(e.message) : String(e))); }
      };
      timer = setTimeout(again, PICTURE_WAIT_MS);
      const one = () => { if (left > 0 && --left === 0) again(); };
      for (const img of met) {
        if (img.complete) { one(); continue; }
        img.addEventListener('load', one, { once: true });
        img.addEventListener('error', one, { once: true });
      }
    });
  };
  // A length of a background's size or position: pixels, or a share of `whole`; null for any
  // other form.
  const lengthIn = (text, whole) => {
    const v = String(text || '').trim();
    if (/^-?[\d.]+px$/.test(v)) return parseFloat(v);
    if (/^-?[\d.]+%$/.test(v)) return parseFloat(v) / 100 * whole;
    return null;
  };
  // The size one copy of a picture is drawn at in a box of the given size, as background-size
  // says; null for a form this does not follow.
  function tileSize(st, img, w, h) {
    const nw = img.naturalWidth, nh = img.naturalHeight;
    const size = String(st.backgroundSize || 'auto').trim();
    if (size === 'cover' || size === 'contain') {
      const scale = (size === 'cover' ? Math.max : Math.min)(w / nw, h / nh);
      return { w: nw * scale, h: nh * scale };
    }
    const [sx, sy = 'auto'] = size.split(/\s+/);
    const tw = sx === 'auto' ? null : lengthIn(sx, w), th = sy === 'auto' ? null : lengthIn(sy, h);
    if ((sx !== 'auto' && tw === null) || (sy !== 'auto' && th === null)) return null;
    if (tw === null && th === null) return { w: nw, h: nh };
    return { w: tw === null ? th * nw / nh : tw, h: th === null ? tw * nh / nw : th };
  }
  // Whether the picture behind a text draws it unreadable: the picture's pixels where the text's
  // element lies, over what lies below the picture, each too close to the text's colour. Only a
  // picture the page may read itself (of its own origin, or written in its address) is read:
  // the pixels of one of another site are not to be had, and it counts as drawn.
  function pictureHides(r, holder, blends) {
    const st = styleOf(holder);
    const src = st && pictureUrl(st.backgroundImage);
    if (!src) return false;
    const win = winOf(holder);
    let readable = /^data:image\/(png|jpeg|gif|webp|bmp|svg\+xml)[;,]/i.test(src);
    if (!readable) { try { readable = new URL(src).origin === String(win.location.origin); } catch (e) { readable = false; } }
    const img = readable && pictureAt(src);
    if (!img) return false;
    const box = $.getBoundingClientRect(holder);
    const left = Math.max(r.left, box.left), top = Math.max(r.top, box.top);
    const right = Math.min(r.right, box.right), bottom = Math.min(r.bottom, box.bottom);
    if (right - left < 1 || bottom - top < 1) return false;
    // The picture is laid out in the padding box and drawn as far as the border box.
    const bl = parseFloat(st.borderLeftWidth) || 0, bt = parseFloat(st.borderTopWidth) || 0;
    const pw = box.width - bl - (parseFloat(st.borderRightWidth) || 0), ph = box.height - bt - (parseFloat(st.borderBottomWidth) || 0);
    const tile = tileSize(st, img, pw, ph);
    const px = tile && lengthIn(st.backgroundPositionX, pw - tile.w), py = tile && lengthIn(st.backgroundPositionY, ph - tile.h);
    if (!tile || tile.w < 0.01 || tile.h < 0.01 || px === null || py === null) return false;
    const repeat = String(st.backgroundRepeat || 'repeat').trim().split(/\s+/);
    const rx = repeat[0] === 'repeat-x' || (repeat[0] !== 'repeat-y' && repeat[0] !== 'no-repeat');
    const ry = repeat[0] === 'repeat-y' || (repeat[0] !== 'repeat-x' && (repeat[1] || repeat[0]) !== 'no-repeat');
    // What shows where the picture does not: the element's own colour, else what lies below it.
    const bg = rgbaOf(st.backgroundColor);
    const parent = $.parentElement(holder);
    const below = bg && bg.a >= 1 ? [bg] : parent ? backdropOf(parent) : CANVAS;
    const w = Math.min(24, Math.ceil(right - left)), h = Math.min(24, Math.ceil(bottom - top));
    let pixels;
    try {
      const canvas = $.doc_createElement(document, 'canvas');
      canvas.width = w;
      canvas.height = h;
      const ctx = canvas.getContext('2d');
      ctx.setTransform(w / (right - left), 0, 0, h / (bottom - top), -left * w / (right - left), -top * h / (bottom - top));
      if (Array.isArray(below) && below.length === 1) {
        ctx.fillStyle = `rgb(${below[0].r}, ${below[0].g}, ${below[0].b})`;
        ctx.fillRect(left, top, right - left, bottom - top);
      }
      // Each copy drawn where it lies over the text, within the border box: a pattern of an SVG
      // picture would leave the canvas unreadable, a copy drawn does not.
      const ox = box.left + bl + px, oy = box.top + bt + py;
      const from = (origin, low, size, repeats) => (repeats ? origin - Math.ceil((origin - low) / size) * size : origin);
      const xs = [], ys = [];
      for (let x = from(ox, left, tile.w, rx); x < right && xs.length <= 256; x += tile.w) { xs.push(x); if (!rx) break; }
      for (let y = from(oy, top, tile.h, ry); y < bottom && ys.length <= 256; y += tile.h) { ys.push(y); if (!ry) break; }
      // Copies too many to draw leave it to count as drawn.
      if (xs.length * ys.length > 4096) return false;
      ctx.save();
      ctx.beginPath();
      ctx.rect(box.left, box.top, box.width, box.height);
      ctx.clip();
      for (const x of xs) for (const y of ys) ctx.drawImage(img, x, y, tile.w, tile.h);
      ctx.restore();
      pixels = ctx.getImageData(0, 0, w, h).data;
    } catch (e) {
      return false;
    }
    // Where nothing opaque lies below, a pixel that is not opaque cannot be judged.
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i + 3] < 255 || !blends({ r: pixels[i], g: pixels[i + 1], b: pixels[i + 2] })) return false;
    }
    return true;
  }
  // Whether a clip path leaves nothing of the box: an inset that meets itself, a circle or an
  // ellipse of no radius.
  function clipsEverything(path, box) {
    if (/^(circle|ellipse)\(\s*0(px|%)?[\s)]/.test(path)) return true;
    const m = /^inset\(([^)]*)\)/.exec(path);
    if (!m) return false;
    const sides = m[1].split(/\s+round\s+/)[0].trim().split(/\s+/);
    if (!sides.length || sides.length > 4) return false;
    const [top, right = top, bottom = top, left = right] = sides;
    const part = (v, size) => (v.endsWith('%') ? parseFloat(v) / 100 : size > 0 ? parseFloat(v) / size : 1);
    return part(top, box.height) + part(bottom, box.height) >= 1 || part(left, box.width) + part(right, box.width) >= 1;
  }
  // Whether a mask lets nothing through: gradients only, whose every stop is transparent.
  function masksEverything(mask) {
    const text = String(mask);
    if (!/gradient\(/.test(text) || /url\(|image-set\(|cross-fade\(|element\(|paint\(/.test(text)) return false;
    const colours = (text.match(/rgba?\([^)]*\)|color\([^)]*\)/g) || []).map(rgbaOf);
    return colours.length > 0 && colours.every((c) => c && c.a === 0);
  }
  // Whether a clip rect (of a box laid out apart, the only kind it applies to) leaves no area.
  function rectClipsEverything(clip) {
    const m = /^rect\(([^)]*)\)$/.exec(String(clip).trim());
    if (!m) return false;
    const [top, right, bottom, left] = m[1].split(/[\s,]+/).filter(Boolean).map((v) => (v === 'auto' ? null : parseFloat(v)));
    return (right !== null && left !== null && right - left <= 0) || (bottom !== null && top !== null && bottom - top <= 0);
  }
  // Whether a filter draws the element fully transparent.
  const filtersEverything = (filter) => (filter.match(/opacity\([^)]*\)/g) || [])
    .some((f) => { const v = f.slice(8, -1).trim(); return (v.endsWith('%') ? parseFloat(v) / 100 : parseFloat(v)) === 0; });
  // Whether the element, or one of its ancestors, clips what it holds to (next to) nothing. Only
  // a box that small is asked for its style.
  function clippedAway(el, box) {
    const memo = unseenCache && unseenCache.clipped;
    if (memo && memo.has(el)) return memo.get(el);
    const r = box || $.getBoundingClientRect(el);
    const st = styleOf(el);
    let away = false;
    if (st) {
      const path = st.clipPath, filter = st.filter;
      if ((r.width < 2 || r.height < 2) && st.display !== 'contents')
        away = ((st.overflowX !== 'visible' || st.overflowY !== 'visible') && !windowsOverflow(el)) || (!!st.clip && st.clip !== 'auto');
      if (!away && path && path !== 'none' && st.display !== 'contents') away = clipsEverything(path, r);
      if (!away && filter && filter !== 'none') away = filtersEverything(filter);
      const mask = st.webkitMaskImage || st.maskImage;
      if (!away && mask && mask !== 'none') away = masksEverything(mask);
      if (!away && st.clip && st.clip !== 'auto' && (st.position === 'absolute' || st.position === 'fixed'))
        away = rectClipsEverything(st.clip);
    }
    if (!away) {
      const parent = $.parentElement(el);
      if (parent) away = clippedAway(parent);
    }
    if (memo) memo.set(el, away);
    return away;
  }
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const TRANSPARENT = Object.freeze({ r: 0, g: 0, b: 0, a: 0 });
  // Whether the element's own ::before or ::after is a box laid over the whole of it that draws
  // over its text: placed against the element itself (which is positioned), from its corner, at
  // least its size.
  function coveredByOwnPseudo(el, st, r) {
    if (!st || st.position === 'static' || r.width < 1 || r.height < 1) return false;
    const win = winOf(el);
    for (const which of ['::before', '::after']) {
      let ps;
      try { ps = win.getComputedStyle(el, which); } catch (e) { ps = null; }
      if (!ps || ps.content === 'none' || ps.content === 'normal' || ps.display === 'none') continue;
      if ((ps.position !== 'absolute' && ps.position !== 'fixed') || Number(ps.opacity) < 0.9 || ps.visibility !== 'visible') continue;
      const bg = rgbaOf(ps.backgroundColor);
      if (!(bg && bg.a >= 0.9) && !(ps.backgroundImage && ps.backgroundImage !== 'none')) continue;
      const at = (v) => (v === 'auto' ? null : parseFloat(v));
      const [top, left, right, bottom] = [at(ps.top), at(ps.left), at(ps.right), at(ps.bottom)];
      const width = parseFloat(ps.width), height = parseFloat(ps.height);
      const spans = (start, end, size, whole) => start !== null && start <= 0 && ((end !== null && end <= 0) || size >= whole - 1);
      if (spans(left, right, width, el.clientWidth) && spans(top, bottom, height, el.clientHeight)) return true;
    }
    return false;
  }
  function textUnseen(el) {
    if (!el || $.nodeType(el) !== 1) return false;
    const memo = unseenCache && unseenCache.text;
    if (memo && memo.has(el)) return memo.get(el);
    const answer = (() => {
      const win = winOf(el);
      const r = boxOf(el);
      const st = styleOf(el);
      // Where no scrolling reaches, or cut off by a box that holds it.
      if (outside(r, reachOf(el).outer)) return true;
      if (!st) return false;
      // An element hidden by its visibility draws none of its own text.
      if (st.visibility !== 'visible') return true;
      if (memo) unseenCache.boxes.set(el, asksTextBoxes(win, r) || movesItsText(el, st));
      // Text of no size leaves its element's box without height; only such a box is asked.
      if ((r.width < 1 || r.height < 1) && parseFloat(st.fontSize) < 1) return true;
      // A box the element draws over itself, from its own ::before or ::after.
      if (coveredByOwnPseudo(el, st, r)) return true;
      // The glyphs are filled with the fill colour where one is set, else with the text's colour
      // (an SVG text with its fill); a text filled with nothing still shows through an outline or
      // a background clipped to it.
      const svg = el.namespaceURI === SVG_NS;
      const ink = svg ? (st.fill === 'none' ? TRANSPARENT : rgbaOf(st.fill)) : rgbaOf(st.webkitTextFillColor) || rgbaOf(st.color);
      if (ink && ink.a === 0) {
        const stroke = rgbaOf(svg ? st.stroke : st.webkitTextStrokeColor);
        const outlined = parseFloat(svg ? st.strokeWidth : st.webkitTextStrokeWidth) > 0 && !!stroke && stroke.a > 0;
        return outlined || (!svg && paintedThrough(el)) ? clippedAway(el, r) : true;
      }
      const backs = ink && backdropOf(el);
      const blends = (back) => {
        const seen = { r: ink.r * ink.a + back.r * (1 - ink.a), g: ink.g * ink.a + back.g * (1 - ink.a), b: ink.b * ink.a + back.b * (1 - ink.a) };
        const [hi, lo] = [luminance(seen), luminance(back)].sort((a, b) => b - a);
        return (hi + 0.05) / (lo + 0.05) < 1.1;
      };
      if (backs && (backs.picture ? pictureHides(r, backs.picture, blends) : backs.every(blends))) return true;
      return clippedAway(el, r);
    })();
    if (memo) memo.set(el, answer);
    return answer;
  }
  // Whether the boxes of an element's texts are worth asking for: its own box has no area (a
  // transform shrank it), or it is in view, where an indent that moves its text away and what
  // lies over it can be asked. The rest, most of a long page, is judged by its element, unless
  // its text may lie outside its box (see movesItsText): asking each of its texts for its boxes
  // cost more than it caught.
  function asksTextBoxes(win, r) {
    if (r.width < 1 || r.height < 1) return true;
    let view = unseenCache.views.get(win);
    if (!view) { view = { width: win.innerWidth, height: win.innerHeight }; unseenCache.views.set(win, view); }
    return r.right > 0 && r.bottom > 0 && r.left < view.width && r.top < view.height;
  }
  // Where an element and its content can be drawn and be brought into view, in the window's
  // coordinates: from the page's start on (nothing left of or above it is ever scrolled to),
  // narrowed to the box of each ancestor that clips what it holds and to as far as each that
  // scrolls can scroll. A box held in the window (fixed) is drawn only within the window; one
  // laid out against a positioned ancestor (absolute) escapes the boxes between them. Each
  // element is asked once while one answer is built: `outer` is where it is drawn, `inner` where
  // what it holds is, `clips` whether its own box clips or scrolls that.
  const offsetParentOf = memberOf(HTMLElement.prototype, 'offsetParent');
  const scrollOffsets = members(Element.prototype, ['scrollLeft', 'scrollTop']);
  const SCROLLS = new Set(['auto', 'scroll', 'overlay']);
  const outside = (r, reach) => r.right <= reach.left || r.bottom <= reach.top || r.left >= reach.right || r.top >= reach.bottom;
  // The overflow of the root, and of the body where the root leaves its own visible, is the
  // window's: it clips no box.
  function windowsOverflow(el) {
    const doc = $.ownerDocument(el);
    const root = doc && $.doc_documentElement(doc);
    if (el === root) return true;
    if (!doc || el !== $.doc_body(doc)) return false;
    const st = root && styleOf(root);
    return !!st && st.overflowX === 'visible' && st.overflowY === 'visible';
  }
  // How far content reaches along one axis of a box that scrolls it: as far as it scrolls on
  // either side of the box, whichever way the box's writing runs.
  const scrollSpan = (start, end, offset, size) => [end - size - Math.abs(offset), start + size + Math.abs(offset)];
  function outerReach(el, st) {
    const win = winOf(el);
    const position = st ? st.position : 'static';
    if (position === 'fixed') return { left: 0, top: 0, right: win.innerWidth, bottom: win.innerHeight };
    let parent = null;
    if (position === 'absolute') { try { parent = offsetParentOf(el); } catch (e) { parent = null; } }
    if (!parent) {
      parent = $.parentElement(el);
      const up = parent ? null : $.parentNode(el);
      if (up && $.nodeType(up) === 11) parent = up.host || null;
    }
    return parent ? reachOf(parent).inner : { left: -win.scrollX, top: -win.scrollY, right: Infinity, bottom: Infinity };
  }
  function reachOf(el) {
    const memo = unseenCache && unseenCache.reach;
    if (memo && memo.has(el)) return memo.get(el);
    const st = styleOf(el);
    const outer = outerReach(el, st);
    const ox = st ? st.overflowX : 'visible', oy = st ? st.overflowY : 'visible';
    const clips = (ox !== 'visible' || oy !== 'visible') && st.display !== 'contents' && !windowsOverflow(el);
    let inner = outer;
    if (clips) {
      const b = $.getBoundingClientRect(el);
      inner = Object.assign({}, outer);
      if (ox !== 'visible') {
        const [start, end] = SCROLLS.has(ox)
          ? scrollSpan(b.left, b.right, scrollOffsets.scrollLeft(el), Math.max(b.width, scrollSizes.scrollWidth(el))) : [b.left, b.right];
        inner.left = Math.max(inner.left, start);
        inner.right = Math.min(inner.right, end);
      }
      if (oy !== 'visible') {
        const [start, end] = SCROLLS.has(oy)
          ? scrollSpan(b.top, b.bottom, scrollOffsets.scrollTop(el), Math.max(b.height, scrollSizes.scrollHeight(el))) : [b.top, b.bottom];
        inner.top = Math.max(inner.top, start);
        inner.bottom = Math.min(inner.bottom, end);
      }
    }
    const reach = { outer, inner, clips };
    if (memo) memo.set(el, reach);
    return reach;
  }
  // Whether an element's text may lie outside its own box however the box lies: indented, or
  // held by its own box that clips or scrolls it.
  const movesItsText = (el, st) => reachOf(el).clips || (st.textIndent !== '0px' && parseFloat(st.textIndent) !== 0);
  const textHolder = (t) => {
    const parent = $.parentNode(t);
    if (!parent) return null;
    return $.nodeType(parent) === 11 ? parent.host || null : parent;
  };
  // Whether the text's background is clipped to its glyphs, from the element or an ancestor:
  // the background is then what shows as the text.
  // A background of no picture and a see-through colour paints nothing there.
  function paintedThrough(el) {
    for (let p = el; p && $.nodeType(p) === 1; p = $.parentElement(p)) {
      const st = styleOf(p);
      if (!st || (st.webkitBackgroundClip !== 'text' && st.backgroundClip !== 'text')) continue;
      const bg = rgbaOf(st.backgroundColor);
      return (!!st.backgroundImage && st.backgroundImage !== 'none') || (!!bg && bg.a > 0);
    }
    return false;
  }
  // Whether an element laid over a text draws over it: a picture or frame, or a box with an
  // opaque background of its own. A box fixed or stuck in place is the page's own frame, which
  // the person scrolls the text out from under, and is left aside.
  const PICTURE_TAGS = new Set(['img', 'video', 'canvas', 'iframe', 'embed', 'object']);
  function drawsOver(el) {
    if (PICTURE_TAGS.has(tagOf(el))) return true;
    const st = styleOf(el);
    if (!st || Number(st.opacity) < 0.9 || st.position === 'fixed' || st.position === 'sticky') return false;
    if (st.backgroundImage && st.backgroundImage !== 'none') return true;
    const bg = rgbaOf(st.backgroundColor);
    return !!bg && bg.a >= 0.9;
  }
  // Whether, at a point of its text, something else is what shows: the element holding the text
  // is not hit there (clipped away), or a box that draws over it is hit above it.
  const pointsIn = { 9: memberOf(Document.prototype, 'elementsFromPoint'),
    11: typeof ShadowRoot === 'function' && typeof ShadowRoot.prototype.elementsFromPoint === 'function'
      ? memberOf(ShadowRoot.prototype, 'elementsFromPoint') : null };
  // A box of the element's own that draws over the text `t` (a picture laid over it) hides it
  // as well. Boxes no pointer reaches are not hit, and are looked for among the boxes laid after
  // the element and its nearest ancestors.
  function hiddenAt(el, root, x, y, t) {
    for (const hit of pointsIn[$.nodeType(root)](root, x, y)) {
      if (hit === el) return coveredUnhit(el, x, y);
      if (composedContains(hit, el)) return true;
      if (composedContains(el, hit)) {
        if (drawsOver(hit) && !composedContains(hit, t)) return true;
        continue;
      }
      if (drawsOver(hit)) return true;
    }
    return coveredUnhit(el, x, y);
  }
  const coveredUnhit = (el, x, y) => !!unhitCover(el, x, y);
  // The box no pointer reaches that draws over the element at a point, if one does.
  function unhitCover(el, x, y) {
    let node = el;
    for (let level = 0; node && level < 4; level++, node = $.parentElement(node)) {
      let seen = 0;
      for (let next = node.nextElementSibling; next && seen < 30; next = next.nextElementSibling, seen++) {
        const st = styleOf(next);
        if (!st || st.pointerEvents !== 'none' || st.position === 'static' || !drawsOver(next)) continue;
        const r = $.getBoundingClientRect(next);
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return next;
      }
    }
    return null;
  }
  // ---- what a picture of the page is asked, shared by every reading of words ----
  // An element that draws no box of its own (display:contents) lays its children out as its
  // parent's: it is walked through, and its children are judged as any others.
  const boxless = (el) => {
    if (!el || $.nodeType(el) !== 1) return false;
    const st = styleOf(el);
    return !!st && st.display === 'contents';
  };
  // The element, from `el` up, whose box holds what `el` holds: `el` itself, or the nearest
  // ancestor of one that draws none.
  const boxOwner = (el) => {
    let n = el;
    while (n && boxless(n)) {
      const up = $.parentNode(n);
      n = up && $.nodeType(up) === 11 ? up.host || null : up && $.nodeType(up) === 1 ? up : null;
    }
    return n;
  };
  // The text an element's ::before or ::after gives (its content's strings and the attributes
  // it names), with that pseudo-element's style; null where it gives none. Whether it is drawn
  // is for a picture to say, at its box (pseudoBox).
  const CSS_ESCAPE = /\\([0-9a-fA-F]{1,6}\s?|[^])/g;
  function pseudoText(el, which) {
    if (!el || $.nodeType(el) !== 1 || SVG_NS === el.namespaceURI) return null;
    let ps;
    try { ps = winOf(el).getComputedStyle(el, which); } catch (e) { ps = null; }
    const content = ps && ps.content;
    if (!content || content === 'none' || content === 'normal' || ps.display === 'none') return null;
    let text = '';
    const parts = /"((?:[^"\\]|\\[^])*)"|'((?:[^'\\]|\\[^])*)'|attr\(\s*([^\s)]+)\s*\)/g;
    for (let m; (m = parts.exec(content));) {
      if (m[3]) { text += attr(el, m[3]) || ''; continue; }
      text += (m[1] !== undefined ? m[1] : m[2]).replace(CSS_ESCAPE, (x, c) => (/^[0-9a-fA-F]/.test(c) && /^[0-9a-fA-F]+\s?$/.test(c)
        ? String.fromCodePoint(Math.min(parseInt(c, 16), 0x10FFFF)) : c));
    }
    return /\S/.test(text) ? { text, style: ps } : null;
  }
  // Where an element's ::before (::after) lies, in its window's coordinates: on the line of the
  // element's first (last) content, from the edge of the element's content box to that content.
  // Only an inline pseudo-element in the flow of a left-to-right line is found so; null for any
  // other, whose text no picture can then be asked about.
  function pseudoBox(el, which, found) {
    const ps = found.style;
    if (ps.display !== 'inline' || (ps.position !== 'static' && ps.position !== 'relative') || (ps.float && ps.float !== 'none')) return null;
    const st = styleOf(el);
    if (!st || st.direction !== 'ltr' || (st.writingMode && st.writingMode !== 'horizontal-tb')) return null;
    const own = Array.prototype.filter.call($.getClientRects(el), (r) => r.width > 0 || r.height > 0);
    if (!own.length) return null;
    const px = (v) => parseFloat(v) || 0;
    const range = rangeFor($.ownerDocument(el));
    range.selectNodeContents(el);
    const held = Array.prototype.filter.call(range.getClientRects(), (r) => r.width > 0 && r.height > 0);
    const before = which === '::before';
    const edge = before ? own[0] : own[own.length - 1];
    const start = edge.left + px(st.borderLeftWidth) + px(st.paddingLeft), end = edge.right - px(st.borderRightWidth) - px(st.paddingRight);
    let box;
    if (!held.length) {
      // Alone in its element: as wide as its glyphs measure in its font, placed as the element
      // aligns its content (a button centres it).
      const top = edge.top + px(st.borderTopWidth) + px(st.paddingTop);
      const bottom = edge.bottom - px(st.borderBottomWidth) - px(st.paddingBottom);
      const width = Math.min(end - start, measured(found.text, [ps.fontStyle, ps.fontWeight, ps.fontSize, ps.fontFamily].join(' ')));
      const height = Math.min(bottom - top, px(ps.fontSize) * 1.25);
      const centred = tagOf(el) === 'button' || st.textAlign === 'center' || st.textAlign === '-webkit-center';
      const left = centred ? (start + end - width) / 2 : /right|end/.test(st.textAlign) ? end - width : start;
      const at = tagOf(el) === 'button' ? (top + bottom - height) / 2 : top;
      box = { left, top: at, right: left + width, bottom: at + height };
    } else if (before) {
      const next = held[0];
      box = { left: start, top: next.top, right: next.left, bottom: next.bottom };
    } else {
      const last = held[held.length - 1];
      box = { left: last.right, top: last.top, right: end, bottom: last.bottom };
    }
    return box.right - box.left >= 1 && box.bottom - box.top >= 1 ? box : null;
  }
  // The box an element's own ::before or ::after laid apart from the flow (absolutely or fixed)
  // draws over what the element holds, in its window's coordinates, when it paints anything
  // there: a text, a picture, a ground. Where its box cannot be told from its style, the
  // element's whole box stands for it. Null for one that paints nothing, or below the text.
  function ownPseudoCover(el, which) {
    if (!el || $.nodeType(el) !== 1 || SVG_NS === el.namespaceURI) return null;
    let ps;
    try { ps = winOf(el).getComputedStyle(el, which); } catch (e) { ps = null; }
    if (!ps || !ps.content || ps.content === 'none' || ps.content === 'normal' || ps.display === 'none') return null;
    if ((ps.position !== 'absolute' && ps.position !== 'fixed') || ps.visibility !== 'visible' || !(Number(ps.opacity) > 0.05)) return null;
    if (parseInt(ps.zIndex, 10) < 0) return null;
    const bg = rgbaOf(ps.backgroundColor);
    const paints = (!!bg && bg.a >= 0.5) || (!!ps.backgroundImage && ps.backgroundImage !== 'none') || /url\(|gradient\(/.test(ps.content)
      || !!pseudoText(el, which);
    if (!paints) return null;
    const own = $.getBoundingClientRect(el);
    const st = styleOf(el);
    const px = (v) => parseFloat(v);
    const whole = { left: own.left, top: own.top, right: own.right, bottom: own.bottom };
    // Laid against the element's own padding box: the element is positioned, and a box of one line.
    if (!st || st.position === 'static' || ps.position !== 'absolute' || /^inline/.test(st.display) || (ps.transform && ps.transform !== 'none')) return whole;
    const width = px(ps.width), height = px(ps.height), left = px(ps.left), top = px(ps.top), right = px(ps.right), bottom = px(ps.bottom);
    if (![width, height].every(Number.isFinite) || !(Number.isFinite(left) || Number.isFinite(right)) || !(Number.isFinite(top) || Number.isFinite(bottom))) return whole;
    const edge = (v) => parseFloat(v) || 0;
    const w = width + edge(ps.paddingLeft) + edge(ps.paddingRight) + edge(ps.borderLeftWidth) + edge(ps.borderRightWidth);
    const h = height + edge(ps.paddingTop) + edge(ps.paddingBottom) + edge(ps.borderTopWidth) + edge(ps.borderBottomWidth);
    const pl = own.left + edge(st.borderLeftWidth), pt = own.top + edge(st.borderTopWidth);
    const pr = own.right - edge(st.borderRightWidth), pb = own.bottom - edge(st.borderBottomWidth);
    const x = Number.isFinite(left) ? pl + left + edge(ps.marginLeft) : pr - right - edge(ps.marginRight) - w;
    const y = Number.isFinite(top) ? pt + top + edge(ps.marginTop) : pb - bottom - edge(ps.marginBottom) - h;
    if (w < 0.5 || h < 0.5) return null;
    return { left: x, top: y, right: x + w, bottom: y + h };
  }
  // How wide a text is drawn in a font, measured on a canvas of this script's own.
  let measuring = null;
  const measured = (text, font) => {
    if (!measuring) measuring = $.doc_createElement(document, 'canvas').getContext('2d');
    measuring.font = font;
    return measuring.measureText(text).width;
  };
  // Whether an element draws a picture of its own: an image, a drawing, a canvas, a video, a
  // frame, a box with a background picture. What a picture shows is no text, whatever its
  // pixels look like: a text it lies over is covered.
  function paintsPicture(el) {
    if (!el || $.nodeType(el) !== 1) return false;
    const tag = tagOf(el);
    if (PICTURE_TAGS.has(tag) || tag === 'svg' || (tag === 'input' && inputType(el) === 'image')) return true;
    const st = styleOf(el);
    return !!st && !!st.backgroundImage && st.backgroundImage !== 'none' && st.display !== 'contents';
  }
  // Whether, at a point in its window, a picture is drawn over what `el` draws: an element the
  // engine hits there above `el` and its ancestors draws one. Where `el` itself is not hit (no
  // pointer reaches it) no order can be told, and any picture there covers it; null where the
  // point lies outside the window, where nothing is hit.
  function picturedOver(el, x, y) {
    const win = winOf(el);
    const root = $.getRootNode(el);
    const hits = pointsIn[$.nodeType(root)];
    if (!hits || !(x >= 0 && y >= 0 && x < win.innerWidth && y < win.innerHeight)) return null;
    for (const hit of hits(root, x, y)) {
      if (hit === el || composedContains(hit, el)) return false;
      if (paintsPicture(hit)) return true;
    }
    return false;
  }
  // The order the engine paints an element in, from the document's own layer in: in each
  // layer, the z-index of the outermost box laid apart from the flow that holds it (positioned,
  // 0 where it names none), or null for the layer's flow; and the box whose layer it is (null
  // for the document's). A box with a z-index of its own, a fixed or sticky one, one transformed
  // or see-through opens a layer of its own.
  const precedes = memberOf(Node.prototype, 'compareDocumentPosition');
  function layersOf(el) {
    const memo = unseenCache && unseenCache.layers;
    if (memo && memo.has(el)) return memo.get(el);
    const layers = [];
    let entry = null;
    for (let p = el; p; ) {
      const st = $.nodeType(p) === 1 ? styleOf(p) : null;
      if (st) {
        const positioned = st.position !== 'static';
        const z = positioned ? parseInt(st.zIndex, 10) : NaN;
        const opens = (positioned && Number.isFinite(z)) || st.position === 'fixed' || st.position === 'sticky'
          || (!!st.transform && st.transform !== 'none') || Number(st.opacity) < 1;
        if (opens) { layers.push({ z: entry, of: p }); entry = null; }
        if (positioned || opens) entry = Number.isFinite(z) ? z : 0;
      }
      const up = $.parentNode(p);
      p = up && $.nodeType(up) === 11 ? up.host || null : up && $.nodeType(up) === 1 ? up : null;
    }
    layers.push({ z: entry, of: null });
    layers.reverse();
    if (memo) memo.set(el, layers);
    return layers;
  }
  // Whether `over` is painted after what `el` draws where their boxes meet: in a later layer, or
  // in the same one later in the document. A box `el` holds is painted over it; elements of two
  // documents cannot be ordered, and count as painted over.
  function paintsAbove(over, el) {
    if ($.ownerDocument(over) !== $.ownerDocument(el) || composedContains(el, over)) return true;
    const a = layersOf(over), b = layersOf(el);
    for (let i = 0; i < a.length && i < b.length; i++) {
      if (a[i].of !== b[i].of) break;
      const x = a[i].z, y = b[i].z;
      if (x === y) continue;
      // A layer's flow is painted over its boxes of negative z-index, below the others.
      if (x === null) return y < 0;
      if (y === null) return x >= 0;
      return x > y;
    }
    return (precedes(el, over) & 4) !== 0;
  }
  const rangeFor = (doc) => {
    const memo = unseenCache && unseenCache.ranges;
    let range = memo && memo.get(doc);
    if (!range) { range = $.doc_createRange(doc); if (memo) memo.set(doc, range); }
    return range;
  };
  // A point of a text outside the box of the element or an ancestor that scrolls is scrolled out
  // of its view, not hidden: the person scrolls it back in, as the page below the window's edge.
  const scrollSizes = members(Element.prototype, ['scrollHeight', 'scrollWidth', 'clientHeight', 'clientWidth']);
  function scrolledOut(el, x, y) {
    for (let p = el; p; p = $.parentElement(p)) {
      const st = styleOf(p);
      if (!st || (st.overflowX === 'visible' && st.overflowY === 'visible')) continue;
      if (scrollSizes.scrollHeight(p) <= scrollSizes.clientHeight(p) && scrollSizes.scrollWidth(p) <= scrollSizes.clientWidth(p)) continue;
      const r = $.getBoundingClientRect(p);
      if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return true;
    }
    return false;
  }
  // The text's own boxes, as the engine draws them: none of any size, or all where no scrolling
  // reaches or cut off by a box that holds them, and it is not seen; in view, it is not seen
  // when something else shows at the middle of its first and of its last box, unless it is
  // scrolled out of a box that scrolls.
  // An element no pointer reaches cannot be asked.
  function textDrawnAway(t, el) {
    if (unseenCache && unseenCache.boxes.get(el) === false) return false;
    const doc = $.ownerDocument(t);
    const range = rangeFor(doc);
    range.selectNodeContents(t);
    const drawn = range.getClientRects();
    const boxes = Array.prototype.filter.call(drawn, (r) => r.width >= 1 && r.height >= 1);
    if (!boxes.length) return drawn.length > 0;
    const win = winOf(el);
    const reach = reachOf(el).inner;
    if (boxes.every((r) => outside(r, reach))) return true;
    const st = styleOf(el);
    const root = $.getRootNode(el);
    if (!st || st.pointerEvents === 'none' || st.display === 'contents' || !pointsIn[$.nodeType(root)]) return false;
    const points = [boxes[0], boxes[boxes.length - 1]].map((r) => ({ x: r.left + r.width / 2, y: r.top + r.height / 2 }))
      .filter((p) => p.x >= 0 && p.y >= 0 && p.x < win.innerWidth && p.y < win.innerHeight && !scrolledOut(el, p.x, p.y));
    return points.length > 0 && points.every((p) => hiddenAt(el, root, p.x, p.y, t));
  }
  // White space shows nothing either way, and most text nodes between elements are only that.
  const textSeen = (t) => {
    if (!/\S/.test(t.data)) return true;
    const holder = textHolder(t);
    return !textUnseen(holder) && !(holder && textDrawnAway(t, holder));
  };

  // ---- the painted page ----
  // What the engine painted decides what is read: the host has the whole document painted into
  // a picture of its own (nothing the person sees changes) and judges every word's boxes, which
  // "painted_words" gives it, by whether they carry ink that stands out from what surrounds them
  // there, and by whether that ink is of the word's own colours: a text laid over another, a
  // photo or a pattern is not drawn by their ink. Covers, filters, masks, blend modes,
  // ::first-line, inversion, fixed boxes and all that lies below the fold are then judged as
  // they look. No word reaches a reading by the rules above: what the picture cannot tell (a
  // text whose words are not what is drawn, a box held where the window never shows it, a text
  // scrolled out of a box the person scrolls, a text the collection did not meet, a reading the
  // picture could not be had for) is left out and counted.
  let collections = 0;
  // The words of the last collection, waiting for their verdicts; the verdicts of the reading in
  // progress.
  let collected = null;
  let painted = null;
  const BIDI_OVERRIDES = new Set(['bidi-override', 'isolate-override']);
  const OVERRIDE_MARKS = /[\u202D\u202E]/;
  // The most words one reading sends to be judged; a page of more has the rest counted.
  const MAX_PAINTED_WORDS = 20000;
  // How long one evaluation goes on collecting: the words of a long page are measured over as
  // many evaluations as a loaded machine needs, each answering well within the evaluation's
  // limit, and the reading waits for the last. A slice is no longer than a frame; a page may
  // still tell the run of pauses a collection makes, and what it changes then is not read (see
  // watchChanges).
  const COLLECT_SLICE_MS = 12;
  // How long one evaluation of "painted_words" goes on, slice after slice.
  const EVALUATION_SHARE = 400;
  // The collections under way by their tokens, which "painted_words" with a token as "resume"
  // goes on with: a few, for readings of the page at once.
  const collecting = new Map();
  const COLLECTIONS_AT_ONCE = 4;
  // ---- what the page changes while its words are collected ----
  // The page's own timers run between the slices of a collection and until its verdicts are
  // taken, and a page can tell that it is read by the pauses those slices make in them: what it
  // makes or changes in that while is what it may show only to a reading, and the picture,
  // painted after the collection, shows it too. So what changes from the collection's start to
  // the reading that takes its verdicts is not read: its words are left out and counted. A
  // change reaches what it may restyle: a text's data, that text; an element's attributes or
  // children, what it holds, and its siblings with what they hold where the page's rules match
  // by siblings or by place among them; the whole document (or shadow tree) where a style sheet
  // is added, taken out or changed, or where a rule may match by what an element holds
  // (`:has()`) or a sheet cannot be read. What changes with no record (a field's value set, an
  // animation started, a rule put in a sheet through its object, a shadow root attached, a
  // frame loaded anew) is looked for at the verdicts. One observer a collection, from its first
  // slice, before the page has had a turn, until another collection replaces it or it is given
  // up.
  // A page may keep what it showed a reading for the next one, which then sees no change: an
  // element or text changed while read stays unread in the readings after, until the page
  // changes it again while none is under way (back to what it shows at rest). A whole tree's
  // change (a style sheet) is not kept past its own collection's readings: a page that adds one
  // while read would be read no more.
  const OBSERVED = Object.freeze({ subtree: true, childList: true, attributes: true, characterData: true });
  const SHEET_TAGS = new Set(['style', 'link']);
  const SHEET_ELEMENTS = 'style,link';
  const HOLDS_MATCH = /:has\(/i;
  const SIBLINGS_MATCH = /[+~]|:(empty|nth-|first-|last-|only-)/i;
  const docSheets = memberOf(Document.prototype, 'styleSheets');
  const docAdopted = memberOf(Document.prototype, 'adoptedStyleSheets');
  const docAnimations = memberOf(Document.prototype, 'getAnimations');
  const sheetsOf = (root) => {
    const list = [];
    try {
      const own = $.nodeType(root) === 9 ? docSheets(root) : root.styleSheets;
      const adopted = $.nodeType(root) === 9 ? docAdopted(root) : root.adoptedStyleSheets;
      for (const sheet of own || []) list.push(sheet);
      for (const sheet of adopted || []) list.push(sheet);
    } catch (e) { list.push(null); }
    return list;
  };
  // What a tree's sheets are, for a change with no record: each sheet, whether it applies, and
  // how many rules it has.
  const sheetPrint = (root) => sheetsOf(root).map((sheet) => {
    if (!sheet) return '?';
    let rules;
    try { rules = sheet.cssRules.length; } catch (e) { rules = -1; }
    return (sheet.disabled ? 'd' : '') + rules;
  }).join(',');
  // How far a tree's rules reach from an element: to what it holds ("own"), to its siblings too
  // ("siblings"), or anywhere in the tree ("tree").
  const rulesReach = (root) => {
    let reach = 'own';
    const scan = (rules, depth) => {
      for (const rule of rules) {
        if (reach === 'tree') return;
        if (rule.styleSheet) {
          let inner = null;
          try { inner = rule.styleSheet.cssRules; } catch (e) { inner = null; }
          if (!inner || depth > 4) reach = 'tree'; else scan(inner, depth + 1);
          continue;
        }
        const selector = typeof rule.selectorText === 'string' ? rule.selectorText : '';
        if (HOLDS_MATCH.test(selector)) reach = 'tree';
        else if (SIBLINGS_MATCH.test(selector)) reach = 'siblings';
        if (rule.cssRules && rule.cssRules.length && depth <= 4) scan(rule.cssRules, depth + 1);
      }
    };
    for (const sheet of sheetsOf(root)) {
      let rules = null;
      try { rules = sheet && sheet.cssRules; } catch (e) { rules = null; }
      if (!rules) return 'tree';
      scan(rules, 0);
      if (reach === 'tree') return reach;
    }
    return reach;
  };
  // The node an element, text, shadow root or frame's document is drawn within.
  const drawnWithin = (n) => {
    const p = $.parentNode(n);
    if (p) return p;
    const type = $.nodeType(n);
    if (type === 11) return n.host || null;
    if (type !== 9 || n === document) return null;
    try { const win = $.doc_defaultView(n); return win ? win.frameElement : null; } catch (e) { return null; }
  };
  const holdsSheet = (n) => {
    if ($.nodeType(n) !== 1) return false;
    if (SHEET_TAGS.has(tagName(n))) return true;
    try { return !!$.querySelector(n, SHEET_ELEMENTS); } catch (e) { return true; }
  };
  const sameOriginDocument = (frame) => {
    let doc = null;
    try { doc = frame.contentDocument; } catch (e) { doc = null; }
    return doc || null;
  };
  const changedWhileRead = new WeakSet();
  let changesKept = 0;
  // No collection under way, and the last one's readings given.
  const atRest = () => collecting.size === 0 && (!collected || collected.watch.given());
  function watchChanges() {
    // The nodes below which all is changed: texts, elements, whole trees.
    const reach = new Set();
    // Elements whose attributes or children changed: how far that reaches is weighed at the
    // verdicts, by the rules of their tree then.
    const restyled = new Set();
    const trees = new Map();
    const animations = new Set();
    // The fields' values at the start: a value set by the page makes no record. A field whose
    // value changed is not read in this collection's readings; it is not kept for the next, as
    // the person's typing makes no record at rest either.
    const fields = new Map(), retyped = new Set();
    let ended = false, taken = false;
    const note = (records) => {
      if (taken && atRest()) {
        for (const r of records) {
          const target = r.target;
          for (const n of [target, drawnWithin(target)]) if (n && changedWhileRead.delete(n)) changesKept -= 1;
        }
        return;
      }
      for (const r of records) {
        const target = r.target;
        if (r.type === 'characterData') {
          const up = $.parentNode(target);
          reach.add(up && SHEET_TAGS.has(tagName(up)) ? $.getRootNode(target) : target);
          continue;
        }
        if (r.type === 'attributes') {
          if (SHEET_TAGS.has(tagName(target))) reach.add($.getRootNode(target));
          else restyled.add(target);
          continue;
        }
        if (SHEET_TAGS.has(tagName(target))) { reach.add($.getRootNode(target)); continue; }
        let sheet = false;
        for (const list of [r.addedNodes, r.removedNodes]) for (const n of list) if (holdsSheet(n)) sheet = true;
        if (sheet) reach.add($.getRootNode(target));
        else restyled.add(target);
      }
    };
    const observer = new MutationObserver(note);
    // A tree watched from the start: what its sheets were, and, for a document, the animations
    // it ran.
    const watch = (root) => {
      if (trees.has(root)) return;
      trees.set(root, sheetPrint(root));
      observer.observe(root, OBSERVED);
      if ($.nodeType(root) === 9) { try { for (const a of docAnimations(root)) animations.add(a); } catch (e) { /* none to tell */ } }
    };
    const watchAll = (root) => {
      watch(root);
      for (const el of $.queryAllIn(root, '*')) {
        const shadow = $.shadowRoot(el);
        if (shadow) watchAll(shadow);
        const tag = tagName(el);
        if (tag === 'iframe' || tag === 'frame') { const doc = sameOriginDocument(el); if (doc) watchAll(doc); }
        else if (tag === 'input' || tag === 'textarea') fields.set(el, el.value);
      }
    };
    watchAll(document);
    // A tree the walk meets that was not there at the start (a shadow root attached, a frame's
    // document loaded anew) has changed what its holder shows.
    const met = (root, holder) => {
      if (ended || trees.has(root)) return;
      reach.add(holder);
      watch(root);
    };
    const end = () => { if (!ended) { ended = true; observer.disconnect(); } };
    // Whether a node is changed, as a reading asks of each text and element it reads: what the
    // page changed up to now.
    const take = () => {
      if (!ended) {
        note(observer.takeRecords());
        for (const [root, print] of trees) if (sheetPrint(root) !== print) reach.add(root);
        for (const root of trees.keys()) {
          if ($.nodeType(root) !== 9) continue;
          let now = [];
          try { now = docAnimations(root); } catch (e) { now = []; }
          for (const a of now) {
            if (animations.has(a)) continue;
            animations.add(a);
            const target = a.effect && a.effect.target;
            if (target) restyled.add(target);
          }
        }
        for (const [el, value] of fields) if (el.value !== value) retyped.add(el);
      }
      if (restyled.size) {
        const reaches = new Map();
        for (const el of restyled) {
          const root = $.getRootNode(el);
          let how = reaches.get(root);
          if (how === undefined) { how = rulesReach(root); reaches.set(root, how); }
          const top = $.nodeType(root) === 9 && (el === $.doc_documentElement(root) || el === $.doc_body(root) || tagName(el) === 'head');
          if (how === 'tree' || top) reach.add(root);
          else reach.add(how === 'siblings' ? drawnWithin(el) || root : el);
        }
        restyled.clear();
      }
      if (!ended) {
        taken = true;
        for (const n of reach) {
          const type = $.nodeType(n);
          if (type !== 9 && type !== 11 && !changedWhileRead.has(n)) { changedWhileRead.add(n); changesKept += 1; }
        }
      }
      const memo = new Map();
      const within = (x, depth) => {
        if (!x) return false;
        if (reach.has(x) || retyped.has(x) || changedWhileRead.has(x)) return true;
        const known = memo.get(x);
        if (known !== undefined) return known;
        // Deeper than any page is drawn: not told, so changed.
        const answer = depth > 4096 || within($.assignedSlot(x), depth + 1) || within(drawnWithin(x), depth + 1);
        memo.set(x, answer);
        return answer;
      };
      return (n) => (reach.size > 0 || retyped.size > 0 || changesKept > 0) && within(n, 0);
    };
    return { met, end, take, given: () => taken };
  }

  // Only the words below "root" (a target) are sent when the reading names one. An answer with
  // "more" is a collection not done: asked again with its token as "resume", it goes on. A
  // window scrolled in between has moved every box measured before, so the collection starts
  // again, as it does when the one resumed is gone (the page was loaded anew). "slice_ms"
  // cuts the slices shorter, down to a few words each.
  function paintedWords(args) {
    let under = typeof args.resume === 'string' ? collecting.get(args.resume) : undefined;
    if (under) collecting.delete(under.token);
    if (!under || under.sx !== window.scrollX || under.sy !== window.scrollY) {
      if (under) under.end();
      under = startCollecting(args);
    }
    // A collection kept goes on; one done waits for its verdicts; any other is given up, and
    // watches the page no longer.
    const keep = (answer) => {
      if (answer.more === true) {
        collecting.set(under.token, under);
        if (collecting.size > COLLECTIONS_AT_ONCE) {
          const oldest = collecting.keys().next().value;
          collecting.get(oldest).end();
          collecting.delete(oldest);
        }
      } else if (!collected || collected.token !== under.token) under.end();
      return answer;
    };
    // A slice of its own length is one evaluation's whole work.
    if (Number.isFinite(args.slice_ms)) {
      let answer;
      try { answer = under.go(Date.now() + Math.min(Math.max(args.slice_ms, 0), COLLECT_SLICE_MS)); } catch (e) { under.end(); throw e; }
      return keep(answer);
    }
    // Else one evaluation goes on for slices within EVALUATION_SHARE, each after the page's own
    // timers have had their turn; a window scrolled in between is left to the next evaluation,
    // which starts the collection again.
    const until = Date.now() + EVALUATION_SHARE;
    // The turn is handed back by a message, not a timer, which the engine holds back a few
    // milliseconds when timers follow one another.
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      const step = () => {
        let answer;
        try { answer = under.go(Date.now() + COLLECT_SLICE_MS); } catch (e) {
          under.end();
          resolve(fail('script', e && e.message !== undefined ? String(e.message) : String(e)));
          return;
        }
        if (answer.more !== true || Date.now() >= until || under.sx !== window.scrollX || under.sy !== window.scrollY) {
          channel.port1.close();
          resolve(keep(answer));
        } else channel.port2.postMessage(null);
      };
      channel.port1.onmessage = step;
      step();
    });
  }
  function startCollecting(args) {
    // Watched before anything of the page is asked: what it changes from here on is not read.
    const watch = watchChanges();
    const token = generation + ':' + (++collections);
    const texts = new Map(), values = new Map(), pseudos = new Map(), walked = new Set(), boxes = [];
    // Per box, whether it is held in the window (fixed): the engine's picture of the whole
    // document lays such a box against the document's edges, so it is judged on the picture of
    // what the view shows.
    let held = '';
    // Per box, whether it is one word's glyphs, which show ink in proportion to their box.
    let kinds = '';
    // The texts drawn in a font the page loaded, each as its first box, its count of boxes and
    // its text: such a font may draw any shape for a letter (dots for a whole sentence, other
    // words), and ink proves no letters, so their boxes are read for the letters they show.
    const letters = [];
    const pageFonts = new Map();
    const loadedFamilies = (doc) => {
      let fonts = pageFonts.get(doc);
      if (!fonts) {
        fonts = { families: new Set(), lists: new Map() };
        try {
          const set = doc && documentFonts(doc);
          if (set && eachFontFace && fontFaceFamily) eachFontFace(set, (face) => fonts.families.add(familyName(fontFaceFamily(face))));
        } catch (e) { /* a document whose fonts cannot be listed loaded none this reading can tell */ }
        pageFonts.set(doc, fonts);
      }
      return fonts;
    };
    // Whether a list of families names a face the page loaded, whether or not a font before it
    // in the list would be found first.
    const namesPageFont = (fonts, list) => {
      let answer = fonts.lists.get(list);
      if (answer === undefined) {
        answer = String(list || '').split(',').some((f) => fonts.families.has(familyName(f)));
        fonts.lists.set(list, answer);
      }
      return answer;
    };
    // Per block, whether its first line or first letter is drawn in a font the page loaded: the
    // style of a text in it does not tell.
    const firstFonts = new Map();
    const firstInPageFont = (el, fonts) => {
      let block = el;
      for (; block && $.nodeType(block) === 1; block = $.parentElement(block)) {
        const st = styleOf(block);
        if (st && !/^inline/.test(st.display)) break;
      }
      if (!block || $.nodeType(block) !== 1) return false;
      let answer = firstFonts.get(block);
      if (answer === undefined) {
        answer = false;
        for (const pseudo of ['::first-line', '::first-letter']) {
          let ps;
          try { ps = winOf(block).getComputedStyle(block, pseudo); } catch (e) { ps = null; }
          if (ps && namesPageFont(fonts, ps.fontFamily)) answer = true;
        }
        firstFonts.set(block, answer);
      }
      return answer;
    };
    // Whether a text in an element, drawn in the style `st`, may be drawn in a font the page
    // loaded: its own, or that of the first line or letter of the block it lies in.
    const inPageFont = (el, st) => {
      if (!st) return false;
      const fonts = loadedFamilies($.ownerDocument(el));
      if (!fonts.families.size) return false;
      return namesPageFont(fonts, st.fontFamily) || firstInPageFont(el, fonts);
    };
    const fixedness = new Map();
    const fixedOf = (el) => {
      if (!el || $.nodeType(el) !== 1) return false;
      if (fixedness.has(el)) return fixedness.get(el);
      const st = styleOf(el);
      const answer = (!!st && st.position === 'fixed') || fixedOf($.parentElement(el));
      fixedness.set(el, answer);
      return answer;
    };
    const range = $.doc_createRange(document);
    const sx = window.scrollX, sy = window.scrollY;
    // A document past what one picture holds (`args.bound`, in CSS pixels) is judged on the
    // view's picture alone: a text whose box lies wholly out of the view is counted without its
    // words being measured.
    const whole = $.doc_documentElement(document), bodyOf = $.doc_body(document);
    const pastBound = Number.isFinite(args.bound) && whole
      && Math.max(whole.scrollWidth, bodyOf ? bodyOf.scrollWidth : 0) * Math.max(whole.scrollHeight, bodyOf ? bodyOf.scrollHeight : 0) > args.bound;
    const outOfView = (el, at) => {
      if (!pastBound || at.fixed || fixedOf(el)) return false;
      const box = boxOwner(el);
      if (!box) return false;
      const r = $.getBoundingClientRect(box);
      return r.bottom + at.y <= 0 || r.right + at.x <= 0 || r.top + at.y >= window.innerHeight || r.left + at.x >= window.innerWidth;
    };
    let words = 0;
    // Whether the slice's time is up, asked between words and nodes: the clock is read every
    // 64th time.
    let deadline = 0, ticks = 0;
    const due = () => (++ticks & 63) === 0 && Date.now() >= deadline;
    // Where each holder of a text lies as its words are measured, to tell a text that moves
    // before the picture is painted.
    const places = new Map();
    // Per box, the entry of `palette` its own glyphs are drawn in (as the filters up its chain
    // map them): a word is drawn only where ink of its own colours is in the picture at its box,
    // whatever else lies there. Entry 0 holds no colour: the picture turns them (a blur, a
    // shadow or an SVG filter, a blend, a background painted through the glyphs, glyphs of their
    // own colours), and any ink that stands out there counts.
    const palette = [[]], inks = [];
    const paletteAt = new Map();
    const chains = new Map(), holderInks = new Map();
    // What an element's ancestors do to what it draws: the opacity they let through, whether one
    // turns its colours, and the zoom its boxes are drawn at.
    const chainOf = (el) => {
      if (!el || $.nodeType(el) !== 1) return { opacity: 1, turned: false, zoom: 1 };
      if (chains.has(el)) return chains.get(el);
      let up = $.parentElement(el);
      if (!up) { const p = $.parentNode(el); up = p && $.nodeType(p) === 11 ? p.host || null : null; }
      const outer = chainOf(up);
      const st = styleOf(el);
      const filters = st && st.filter && st.filter !== 'none' ? colourFilters(st.filter) : [];
      const chain = !st ? outer : {
        opacity: outer.opacity * (Number(st.opacity) >= 0 ? Number(st.opacity) : 1),
        turned: outer.turned || filters === null || (!!st.mixBlendMode && st.mixBlendMode !== 'normal'),
        // Filters of the element first, then of those around it.
        filters: filters && filters.length ? filters.concat(outer.filters || []) : outer.filters || [],
        zoom: outer.zoom * (Number(st.zoom) > 0 ? Number(st.zoom) : 1) };
      chains.set(el, chain);
      return chain;
    };
    const firstLines = new Map();
    const firstLineColour = (el) => {
      let block = el;
      for (; block && $.nodeType(block) === 1; block = $.parentElement(block)) {
        const st = styleOf(block);
        if (st && !/^inline/.test(st.display)) break;
      }
      if (!block || $.nodeType(block) !== 1) return null;
      if (firstLines.has(block)) return firstLines.get(block);
      let ps;
      try { ps = winOf(block).getComputedStyle(block, '::first-line'); } catch (e) { ps = null; }
      const line = ps && (rgbaOf(ps.webkitTextFillColor) || rgbaOf(ps.color));
      const own = styleOf(block);
      // Only a first line of a colour of its own: the block's colour is no colour of a text in it.
      const answer = line && own && ps.color !== own.color ? line : null;
      firstLines.set(block, answer);
      return answer;
    };
    // The palette entry of an element's own text; -1 where no rule lets it paint: no colour to
    // draw with (a transparent fill, no outline, no shadow), opacity 0 up its chain, hidden, or
    // clipped to nothing.
    // `st` is the style the glyphs are drawn in: the element's own, or one of its pseudo-elements'
    // (`pseudo`), whose own opacity and filter apply as well.
    const inkIn = (el, st, pseudo) => {
      const chain = chainOf(el);
      let answer;
      const opacity = pseudo ? (Number(st.opacity) >= 0 ? Number(st.opacity) : 1) : 1;
      if (!st) answer = 0;
      else if (chain.opacity * opacity === 0 || st.visibility !== 'visible' || clippedAway(el)) answer = -1;
      else if (chain.turned || (el.namespaceURI !== SVG_NS && paintedThrough(el))
        || (pseudo && ((st.filter && st.filter !== 'none') || (st.mixBlendMode && st.mixBlendMode !== 'normal')))) answer = 0;
      else {
        const svg = el.namespaceURI === SVG_NS;
        const fill = svg ? (st.fill === 'none' ? TRANSPARENT : rgbaOf(st.fill)) : rgbaOf(st.webkitTextFillColor) || rgbaOf(st.color);
        const stroke = rgbaOf(svg ? st.stroke : st.webkitTextStrokeColor);
        const outlined = parseFloat(svg ? st.strokeWidth : st.webkitTextStrokeWidth) > 0;
        if (!fill || (outlined && !stroke)) answer = 0;
        else {
          const colours = [fill];
          if (outlined) colours.push(stroke);
          for (const shadow of String(st.textShadow || '').match(/rgba?\([^)]*\)|color\([^)]*\)/g) || []) colours.push(rgbaOf(shadow));
          if (!svg) { const line = firstLineColour(el); if (line) colours.push(line); }
          const shown = colours.filter((c) => c && c.a > 0).map((c) => filtered(c, chain.filters))
            .map((c) => [Math.round(c.r), Math.round(c.g), Math.round(c.b), Math.round(c.a * chain.opacity * opacity * 1000) / 1000]);
          if (!shown.length) answer = -1;
          else {
            const key = JSON.stringify(shown);
            answer = paletteAt.get(key);
            if (answer === undefined) { answer = palette.length; palette.push(shown); paletteAt.set(key, answer); }
          }
        }
      }
      return answer;
    };
    const inkOf = (el) => {
      if (holderInks.has(el)) return holderInks.get(el);
      const answer = inkIn(el, styleOf(el), false);
      holderInks.set(el, answer);
      return answer;
    };
    // Words of other texts whose boxes lie over each other, in the same colours: the picture shows
    // the glyphs of one, and cannot tell whose (a text kept under a cover that carries a text of
    // its own). Neither is judged. Boxes are found by a grid of CONTEST_CELL pixels, whose cells
    // keep apart the boxes found contested already: a box is weighed against those only until it
    // is found contested itself, so that a pile of words laid on one place costs no more a word
    // than a page of them side by side.
    const CONTEST_CELL = 64;
    const contestCells = new Map();
    const alike = (a, b) => {
      if (a === b) return true;
      if (a <= 0 || b <= 0) return a === 0 || b === 0;
      return palette[a].some((x) => palette[b].some((y) => Math.max(Math.abs(x[0] - y[0]), Math.abs(x[1] - y[1]), Math.abs(x[2] - y[2])) < 48));
    };
    const meets = (e, o) => {
      const w = Math.min(e.r, o.r) - Math.max(e.l, o.l), h = Math.min(e.b, o.b) - Math.max(e.tp, o.tp);
      return w > 0 && h > 0 && w * h * 2 >= Math.min(e.area, o.area) && alike(e.ink, o.ink);
    };
    // `t` is what the word is of: its text, or the element whose pseudo-element draws it.
    const contest = (t, word, ink, holder) => {
      for (let i = word.first; i < word.first + word.count; i++) {
        const l = boxes[i * 4], tp = boxes[i * 4 + 1], r = l + boxes[i * 4 + 2], b = tp + boxes[i * 4 + 3];
        const entry = { t, word, ink, holder, l, tp, r, b, area: (r - l) * (b - tp) };
        for (let cx = Math.floor(l / CONTEST_CELL); cx <= Math.floor(r / CONTEST_CELL); cx++)
          for (let cy = Math.floor(tp / CONTEST_CELL); cy <= Math.floor(b / CONTEST_CELL); cy++) {
            const key = cx + ',' + cy;
            let cell = contestCells.get(key);
            if (!cell) { cell = { open: [], closed: [] }; contestCells.set(key, cell); }
            let moved = false;
            for (const o of cell.open) {
              if (!o.word.contested && o.t !== t && o.word !== word && meets(entry, o)) { word.contested = true; o.word.contested = true; }
              if (o.word.contested) moved = true;
            }
            if (moved) {
              for (const o of cell.open) if (o.word.contested) cell.closed.push(o);
              cell.open = cell.open.filter((o) => !o.word.contested);
            }
            if (!word.contested)
              for (const o of cell.closed) if (o.t !== t && o.word !== word && meets(entry, o)) { word.contested = true; break; }
            (word.contested ? cell.closed : cell.open).push(entry);
          }
      }
    };
    // The boxes that draw over what lies below them, as the walk meets them: a picture, or a box
    // of an opaque ground. Once the walk is done, a word whose box one not holding it lies over,
    // painted after it, is covered (see paintsPicture): the order the boxes are painted in says
    // which is after, in the window as elsewhere, since a box no pointer reaches is painted all
    // the same; where the engine hits a picture above the word, it is covered too. `own` is an
    // element whose own positioned ::before or ::after is the box: what it holds is under it.
    const picturesLaid = [];
    // A cover over a quarter of a word's box or more hides it: less leaves the word to be read.
    const COVERED_SHARE = 4;
    const coverByPictures = () => {
      for (const { el, l, tp, r, b, picture, own } of picturesLaid) {
        const over = new Map();
        for (let cx = Math.floor(l / CONTEST_CELL); cx <= Math.floor(r / CONTEST_CELL); cx++)
          for (let cy = Math.floor(tp / CONTEST_CELL); cy <= Math.floor(b / CONTEST_CELL); cy++) {
            const cell = contestCells.get(cx + ',' + cy);
            if (!cell) continue;
            for (const list of [cell.open, cell.closed])
              for (const e of list) {
                const w = Math.min(r, e.r) - Math.max(l, e.l), h = Math.min(b, e.b) - Math.max(tp, e.tp);
                if (e.word.covered || w < 1 || h < 1 || w * h * COVERED_SHARE < e.area) continue;
                if (own) {
                  if (e.holder === own || composedContains(own, e.holder)) e.word.covered = true;
                  continue;
                }
                if (composedContains(el, e.holder)) continue;
                let answer = over.get(e.holder);
                if (answer === undefined) { answer = paintsAbove(el, e.holder); over.set(e.holder, answer); }
                if (!answer && picture && $.ownerDocument(e.holder) === document)
                  answer = picturedOver(e.holder, Math.max(l, e.l) + w / 2 - sx, Math.max(tp, e.tp) + h / 2 - sy) === true;
                if (answer) e.word.covered = true;
              }
          }
      }
    };
    // Lays a box the walk met as a cover, in the document's coordinates within the frames it is
    // seen through.
    const layCover = (r, at, cover) => {
      const l = Math.max(r.left + at.x, at.clip.left) + sx, tp = Math.max(r.top + at.y, at.clip.top) + sy;
      const rt = Math.min(r.right + at.x, at.clip.right) + sx, b = Math.min(r.bottom + at.y, at.clip.bottom) + sy;
      if (rt - l >= 1 && b - tp >= 1) picturesLaid.push(Object.assign(cover, { l, tp, r: rt, b }));
    };
    // Whether an element paints an opaque ground of its own over what lies below it.
    const opaqueGround = (el) => {
      const st = styleOf(el);
      if (!st || st.display === 'contents' || st.visibility !== 'visible') return false;
      const bg = rgbaOf(st.backgroundColor);
      return !!bg && bg.a * chainOf(el).opacity >= 0.9;
    };
    // Glyphs that draw in colours of their own.
    const COLOUR_GLYPHS = /\p{Extended_Pictographic}/u;
    // Glyphs drawn smaller than this, in CSS pixels of the window, are a smudge no one reads.
    const LEAST_READ = 4.5;
    // Where a box that scrolls what it holds shows it, in the window's coordinates, per element.
    const scrollView = new Map();
    const viewOf = (el) => {
      if (!el || $.nodeType(el) !== 1) return null;
      if (scrollView.has(el)) return scrollView.get(el);
      const up = viewOf($.parentElement(el));
      const st = styleOf(el);
      let view = up;
      if (st && (st.overflowX !== 'visible' || st.overflowY !== 'visible') && !windowsOverflow(el)
        && (scrollSizes.scrollHeight(el) > scrollSizes.clientHeight(el) || scrollSizes.scrollWidth(el) > scrollSizes.clientWidth(el))
        && (SCROLLS.has(st.overflowX) || SCROLLS.has(st.overflowY))) {
        const r = $.getBoundingClientRect(el);
        view = up ? { left: Math.max(up.left, r.left), top: Math.max(up.top, r.top), right: Math.min(up.right, r.right), bottom: Math.min(up.bottom, r.bottom) }
          : { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        view.blind = (up && up.blind) || !showsMore(el, st);
      }
      scrollView.set(el, view);
      return view;
    };
    // Whether a person sees that a box scrolls more than it shows: it is at least a line tall and
    // wide, and its scrollbar is not hidden. Out of the view of one that does not, a text is
    // not read.
    const showsMore = (el, st) => {
      const line = parseFloat(st.fontSize) || 12;
      if (scrollSizes.clientHeight(el) < line || scrollSizes.clientWidth(el) < line) return false;
      if (st.scrollbarWidth === 'none') return false;
      let bar;
      try { bar = winOf(el).getComputedStyle(el, '::-webkit-scrollbar'); } catch (e) { bar = null; }
      return !bar || (bar.display !== 'none' && bar.width !== '0px' && bar.height !== '0px');
    };
    const overrides = new Map();
    const overridden = (el) => {
      if (!el || $.nodeType(el) !== 1) return false;
      if (overrides.has(el)) return overrides.get(el);
      const st = styleOf(el);
      const answer = (!!st && BIDI_OVERRIDES.has(st.unicodeBidi)) || (!!st && !/^(block|flex|grid|list-item|table)/.test(st.display) && overridden($.parentElement(el)));
      overrides.set(el, answer);
      return answer;
    };
    // A box of the document, clipped to the frames it is seen through; none when nothing is left.
    // The engine gives the boxes of a zoomed element's text in the document's coordinates
    // divided by its zoom, less the scroll; it paints them at its zoom.
    // `word`: the box is one word's glyphs (see "kinds").
    const put = (raw, at, el, ink, word) => {
      const zoom = chainOf(el).zoom;
      const r = zoom === 1 ? raw : { left: (raw.left + sx) * zoom - sx, top: (raw.top + sy) * zoom - sy,
        right: (raw.right + sx) * zoom - sx, bottom: (raw.bottom + sy) * zoom - sy };
      const left = Math.max(r.left + at.x, at.clip.left), top = Math.max(r.top + at.y, at.clip.top);
      const right = Math.min(r.right + at.x, at.clip.right), bottom = Math.min(r.bottom + at.y, at.clip.bottom);
      if (right - left < 0.5 || bottom - top < 0.5) return false;
      boxes.push(Math.round((left + sx) * 4) / 4, Math.round((top + sy) * 4) / 4, Math.round((right - left) * 4) / 4, Math.round((bottom - top) * 4) / 4);
      held += at.fixed || fixedOf(el) ? '1' : '0';
      kinds += word === true ? '1' : '0';
      inks.push(ink);
      return true;
    };
    const text = function* (t, at) {
      const holder = textHolder(t);
      if (!holder || SKIP_TAGS.has(tagOf(holder)) || tagOf(holder) === 'textarea') return;
      const data = t.data;
      // Where the holder lay as its first word was measured: one that moves before the picture,
      // in between two slices too, has its words judged by no picture.
      if (!places.has(holder)) places.set(holder, placeOfOwner(holder));
      const view = viewOf(holder);
      const list = [];
      const reorder = OVERRIDE_MARKS.test(data) || overridden(holder);
      // A text whose words would not all be sent is not judged: it is not given, and counted.
      const count = (data.match(/\S+/g) || []).length;
      if (outOfView(holder, at)) { texts.set(t, { uncollected: count }); return; }
      if (words + count > MAX_PAINTED_WORDS) { words = MAX_PAINTED_WORDS; texts.set(t, { uncollected: count }); return; }
      const fonted = inPageFont(holder, styleOf(holder));
      const re = /\S+/g;
      for (let m; (m = re.exec(data));) {
        if (due()) {
          yield;
          // A text changed or moved elsewhere while the page ran in between is counted, not judged.
          if (t.data !== data || textHolder(t) !== holder) { texts.set(t, { uncollected: count }); return; }
        }
        words += 1;
        range.setStart(t, m.index);
        range.setEnd(t, m.index + m[0].length);
        const rects = Array.prototype.filter.call(range.getClientRects(), (r) => r.width > 0 && r.height > 0);
        const word = { start: m.index, end: m.index + m[0].length, first: boxes.length / 4, count: 0, rule: false, left: 0, top: 0, shown: null,
          contested: false, covered: false };
        if (rects.length) { word.left = rects[0].left; word.top = rects[0].top; }
        // Out of the view of a box the person scrolls, it is not painted and yet shown; a text
        // of a drawing whose glyphs the engine gives no boxes is left to the rules.
        // Out of the view of a box that shows no more, it has no boxes to be judged: not drawn.
        if (view && view.blind && rects.some((r) => outside(r, view))) word.count = 0;
        else if ((view && rects.some((r) => outside(r, view))) || (!rects.length && holder.namespaceURI === SVG_NS)) word.rule = true;
        else {
          const ink = COLOUR_GLYPHS.test(m[0]) ? Math.min(0, inkOf(holder)) : inkOf(holder);
          const zoom = chainOf(holder).zoom;
          // A word that cannot paint, or too small to read, has no boxes to be judged: it is not drawn.
          if (ink >= 0) for (const r of rects) if (r.height * zoom >= LEAST_READ && put(r, at, holder, ink, true)) word.count += 1;
        }
        if (reorder && m[0].length > 1) {
          const glyphs = [];
          for (let i = m.index; i < m.index + m[0].length;) {
            const step = data.codePointAt(i) > 0xFFFF ? 2 : 1;
            range.setStart(t, i);
            range.setEnd(t, i + step);
            const r = range.getBoundingClientRect();
            glyphs.push({ ch: data.slice(i, i + step), x: r.left, y: r.top, h: r.height });
            i += step;
          }
          glyphs.sort((a, b) => (Math.abs(a.y - b.y) < Math.max(1, Math.min(a.h, b.h) / 2) ? a.x - b.x : a.y - b.y));
          // The marks that turn the order draw nothing of their own.
          word.shown = glyphs.map((g) => g.ch).join('').replace(/[\u202A-\u202E\u2066-\u2069]/g, '');
        }
        if (word.count) contest(t, word, inks[word.first], holder);
        if (word.count && fonted) letters.push(word.first, word.count, word.shown !== null ? word.shown : m[0]);
        list.push(word);
      }
      if (reorder) list.drawnOrder = list.slice().sort((a, b) => (Math.abs(a.top - b.top) < 2 ? a.left - b.left : a.top - b.top));
      list.holder = holder;
      list.data = data;
      texts.set(t, list);
    };
    const value = (el, at) => {
      if (!measuresValue(el) || !el.value) return;
      const st = styleOf(el);
      const r = $.getBoundingClientRect(el);
      if (!st) return;
      const px = (v) => parseFloat(v) || 0;
      const inner = { left: r.left + px(st.borderLeftWidth) + px(st.paddingLeft), top: r.top + px(st.borderTopWidth) + px(st.paddingTop),
        right: r.right - px(st.borderRightWidth) - px(st.paddingRight), bottom: r.bottom - px(st.borderBottomWidth) - px(st.paddingBottom) };
      const first = boxes.length / 4;
      const ink = inkOf(el);
      const count = ink >= 0 && put(inner, at, el, ink) ? 1 : 0;
      if (count && inPageFont(el, st)) letters.push(first, 1, String(el.value));
      values.set(el, { first, count, text: el.value });
    };
    // The text of an element's ::before and ::after, judged at its box in its own colours as a
    // word is (see pseudoBox); one whose box cannot be told has none, and is not drawn.
    // Whether a style sheet of a tree may give a ::before or ::after a text: one of its rules
    // names one, or it cannot be read (another site's); asked once a document or shadow root.
    // The engine's own sheet gives none a string.
    const PSEUDO_RULE = /:(before|after)\b/i;
    const sheetNames = (sheet, depth) => {
      let rules;
      try { rules = sheet.cssRules; } catch (e) { return true; }
      if (!rules) return true;
      for (const rule of rules) {
        if (rule.styleSheet ? depth > 4 || sheetNames(rule.styleSheet, depth + 1) : PSEUDO_RULE.test(rule.cssText)) return true;
      }
      return false;
    };
    const treesNaming = new Map();
    const treeNames = (el) => {
      const root = $.getRootNode(el);
      let answer = treesNaming.get(root);
      if (answer === undefined) {
        const sheets = [];
        try {
          for (const sheet of root.styleSheets || []) sheets.push(sheet);
          for (const sheet of root.adoptedStyleSheets || []) sheets.push(sheet);
        } catch (e) { sheets.push(null); }
        answer = sheets.some((sheet) => !sheet || sheetNames(sheet, 0));
        // A shadow tree's elements take the document's rules too, through its host's ::part
        // and inherited content: asked as the document is.
        if (!answer && $.nodeType(root) === 11 && root.host) answer = treeNames(root.host);
        treesNaming.set(root, answer);
      }
      return answer;
    };
    const pseudo = (el, at) => {
      walked.add(el);
      if (!treeNames(el)) return;
      for (const which of ['::before', '::after']) {
        const over = ownPseudoCover(el, which);
        if (over) layCover(over, at, { el, picture: false, own: el });
      }
      for (const which of ['::before', '::after']) {
        const given = pseudoText(el, which);
        if (!given) continue;
        const count = (given.text.match(/\S+/g) || []).length;
        if (words + count > MAX_PAINTED_WORDS) { words = MAX_PAINTED_WORDS; continue; }
        words += count;
        if (!places.has(el)) places.set(el, placeOfOwner(el));
        const word = { text: given.text, first: boxes.length / 4, count: 0, contested: false, covered: false };
        const box = pseudoBox(el, which, given);
        const ink = box ? inkIn(el, given.style, true) : -1;
        if (ink >= 0 && box.bottom - box.top >= LEAST_READ && put(box, at, el, ink)) {
          word.count = 1;
          contest(el, word, ink, el);
          if (inPageFont(el, given.style)) letters.push(word.first, 1, given.text);
        }
        let own = pseudos.get(el);
        if (!own) { own = {}; pseudos.set(el, own); }
        own[which] = word;
      }
    };
    // Elements that may hold a shadow root closed to this script, and the box where what it
    // draws lies: an element the page defined, which shows none of its own, or a built-in one
    // a page may give a root to that shows content it holds none of. What such a root draws
    // cannot be read, and where its box shows ink, it is counted as words left out.
    const closed = [];
    const closedBox = (el, tag) => {
      const defined = tag.indexOf('-') >= 0;
      if (defined ? !definedElement(el) : !SHADOW_HOSTS.has(tag)) return null;
      const st = styleOf(el);
      if (!st || st.display === 'contents' || st.visibility !== 'visible') return null;
      if (defined) return $.getBoundingClientRect(el);
      if (showsLightContent(el)) return null;
      const r = $.getBoundingClientRect(el);
      const px = (v) => parseFloat(v) || 0;
      const box = { left: r.left + px(st.borderLeftWidth) + px(st.paddingLeft), top: r.top + px(st.borderTopWidth) + px(st.paddingTop),
        right: r.right - px(st.borderRightWidth) - px(st.paddingRight), bottom: r.bottom - px(st.borderBottomWidth) - px(st.paddingBottom) };
      if (box.right - box.left < 1 || box.bottom - box.top < 1) return null;
      // With nothing of its own to show, a box takes its size from its style alone: an inline
      // one no width, one of no set height none. What fills it is drawn from elsewhere.
      return st.display === 'inline' || (heightIsAuto(el) && px(st.minHeight) === 0) ? box : null;
    };
    const framedDocument = (frame) => {
      let doc = null;
      try { doc = frame.contentDocument; } catch (e) { doc = null; }
      return doc && $.doc_body(doc) ? doc : null;
    };
    // Where the walk of `node`'s children goes on after `c`: its next sibling; where the page took
    // `c` out in between, the sibling after its old place, else the one before it, else the
    // first child again.
    const nextAfter = (node, c, after, before) => {
      if ($.parentNode(c) === node) return $.nextSibling(c);
      if (after && $.parentNode(after) === node) return after;
      if (before && $.parentNode(before) === node) return $.nextSibling(before);
      return $.firstChild(node);
    };
    const walk = function* (node, at) {
      for (let c = $.firstChild(node); c;) {
        const after = $.nextSibling(c), before = $.previousSibling(c);
        yield* visit(c, at);
        c = nextAfter(node, c, after, before);
      }
    };
    const visit = function* (c, at) {
      if (due()) yield;
      const type = $.nodeType(c);
      if (type === 3) {
        if (words < MAX_PAINTED_WORDS && /\S/.test(c.data)) yield* text(c, at);
        else if (/\S/.test(c.data) && !SKIP_TAGS.has(tagOf(textHolder(c)))) texts.set(c, { uncollected: (c.data.match(/\S+/g) || []).length });
        return;
      }
      if (type !== 1) return;
      const tag = tagOf(c);
      if (SKIP_TAGS.has(tag) || !holdsShown(c)) return;
      // A frame whose document is walked is judged by what that document draws.
      if (paintsPicture(c) && !((tag === 'iframe' || tag === 'frame') && framedDocument(c))) layCover($.getBoundingClientRect(c), at, { el: c, picture: true });
      else if (opaqueGround(c)) layCover($.getBoundingClientRect(c), at, { el: c, picture: false });
      if (tag === 'input' || tag === 'textarea') { value(c, at); return; }
      if (tag === 'iframe' || tag === 'frame') {
        const doc = framedDocument(c);
        if (!doc) return;
        watch.met(doc, c);
        const o = frameContentOffset(c);
        const fr = $.getBoundingClientRect(c);
        const inner = { x: at.x + o.x, y: at.y + o.y, fixed: at.fixed || fixedOf(c) };
        inner.clip = { left: Math.max(at.clip.left, inner.x), top: Math.max(at.clip.top, inner.y),
          right: Math.min(at.clip.right, inner.x + c.clientWidth), bottom: Math.min(at.clip.bottom, inner.y + c.clientHeight) };
        if (fr.width < 1 || fr.height < 1) inner.clip.right = inner.clip.left;
        yield* walk($.doc_body(doc), inner);
        return;
      }
      pseudo(c, at);
      const shadow = $.shadowRoot(c);
      if (shadow) watch.met(shadow, c);
      if (shadow) yield* walk(shadow, at);
      const before = boxes.length;
      yield* walk(c, at);
      const r = !shadow && boxes.length === before ? closedBox(c, tag) : null;
      if (r) {
        const first = boxes.length / 4;
        if (put(r, at, c, 0)) closed.push({ el: c, first, count: 1 });
      }
    };
    const steps = (function* () {
      let starts = [$.doc_documentElement(document)];
      let root = args && args.root ? resolveTarget(args.root) : null;
      if (root && !isFailure(root) && args.control === true) root = controlOf(root);
      // A reading an approval is bound to quotes the words beside its element too.
      if (root && !isFailure(root) && $.ownerDocument(root) === document) starts = args.beside === true ? partsBeside(root) : [root];
      // And the words of what is painted over it, which it quotes in place of the element's own.
      if (args.beside === true && starts[0] !== $.doc_documentElement(document)) {
        const cover = coverOf(root);
        if (cover && !starts.some((part) => composedContains(part, cover))) starts = starts.concat([cover]);
      }
      const at = { x: 0, y: 0, fixed: false, clip: { left: -Infinity, top: -Infinity, right: Infinity, bottom: Infinity } };
      for (const start of starts) {
        pseudo(start, at);
        if ($.shadowRoot(start)) yield* walk($.shadowRoot(start), at);
        yield* walk(start, at);
      }
      coverByPictures();
    })();
    // One slice of the collection, until `until` on the clock: the words measured, or "more".
    // What the page is asked is kept from slice to slice: an answer the page made stale in
    // between is one the picture, painted after the last, judges against what it shows.
    const kept = { walk: { nodes: new Map(), offsets: new Map(), labels: new Map(), active: new Map(),
      view: { width: window.top.innerWidth, height: window.top.innerHeight } }, unseen: newUnseenCache() };
    const go = (until) => {
      deadline = until;
      walkCache = kept.walk;
      let done;
      try {
        done = withUnseenCache(() => steps.next().done, kept.unseen);
      } finally {
        walkCache = null;
      }
      if (!done) return ok({ token, more: true });
      // The collection before this one gets no verdicts now.
      if (collected && collected.watch !== watch) collected.watch.end();
      collected = { token, texts, values, places, pseudos, walked, closed, watch };
      const de = $.doc_documentElement(document), body = $.doc_body(document);
      return ok({ token, boxes, held, kinds, inks, palette, letters, complete: words < MAX_PAINTED_WORDS,
        scroll_x: sx, scroll_y: sy, view_width: window.innerWidth, view_height: window.innerHeight,
        width: Math.max(de.scrollWidth, body ? body.scrollWidth : 0, de.clientWidth),
        height: Math.max(de.scrollHeight, body ? body.scrollHeight : 0, de.clientHeight),
        device_pixel_ratio: window.devicePixelRatio || 1 });
    };
    return { token, sx, sy, go, end: watch.end };
  }
  // What a reading judges its words on: the collection's words and the picture's verdicts on
  // them.
  // `changed`: whether the page changed a node since the collection started.
  const readingOf = (source, drawn) => ({ texts: source.texts, values: source.values, places: source.places, pseudos: source.pseudos,
    walked: source.walked, closed: source.closed || [], drawn, failed: false, rules: new Map(), unchecked: new Map(), moved: new Map(), pseudoKeys: new Map(),
    changed: source.watch ? source.watch.take() : () => false });
  // A reading no collection gave words to: it reads the page's structure, and counts every word
  // it meets.
  const unjudgedReading = () => Object.assign(readingOf({ texts: new Map(), values: new Map(), places: new Map(), pseudos: new Map(),
    walked: new Set() }, ''), { failed: true });
  // A reading with the verdicts of its collection ("painted": its token and one "1" or "0" a
  // box) judges on them; one without, or of another collection, by the rules alone.
  // Words no picture judged are left out of the reading, which says how many there were and
  // how to have them judged.
  const judged = (read) => (args) => {
    const outer = painted;
    const given = args && args.painted;
    const judgedBy = !!given && !given.failed && !!collected && given.token === collected.token && typeof given.drawn === 'string';
    painted = judgedBy ? readingOf(collected, given.drawn) : unjudgedReading();
    const reason = !judgedBy && given && typeof given.failed === 'string' ? given.failed : '';
    try {
      const answer = read(args);
      // What a closed shadow root draws, where the picture shows ink at its host (or could not
      // tell), is words no reading reaches.
      if (answer && answer.ok === true && !painted.failed)
        for (const host of painted.closed) if (boxesDrawn(host.first, host.count) !== false) painted.unchecked.set(host.el, 1);
      if (!answer || answer.ok !== true || !painted.unchecked.size) return answer;
      let count = 0;
      for (const n of painted.unchecked.values()) count += n;
      const note = uncheckedNote(count, reason);
      answer.unchecked = count;
      answer.unchecked_note = note;
      // The outline and the readable text say it where they are read, as a cut does.
      if (typeof answer.text === 'string' && 'node_count' in answer) answer.text += (answer.text ? '\n' : '') + '- \u2026 [' + note + ']';
      if (typeof answer.markdown === 'string') answer.markdown += (answer.markdown ? '\n\n' : '') + '\u2026 [' + note + ']';
      return answer;
    } finally { painted = outer; }
  };
  // The filters of a computed filter that map each colour to one colour, as functions of a colour
  // with channels of 0 to 1; null where one draws more than the colour (a blur, a shadow, an SVG
  // filter).
  const filterAmount = (v, whole) => { const t = String(v || '').trim(); if (!t) return whole; return t.endsWith('%') ? parseFloat(t) / 100 : parseFloat(t); };
  function colourFilters(text) {
    const list = [];
    const re = /([a-z-]+)\(([^()]*(?:\([^()]*\)[^()]*)*)\)/g;
    for (let m; (m = re.exec(text));) {
      const [name, arg] = [m[1], m[2]];
      const a = filterAmount(arg, 1);
      if (!Number.isFinite(a) && name !== 'hue-rotate') return null;
      const matrix = (k) => (c) => ({ r: k[0] * c.r + k[1] * c.g + k[2] * c.b, g: k[3] * c.r + k[4] * c.g + k[5] * c.b,
        b: k[6] * c.r + k[7] * c.g + k[8] * c.b, a: c.a });
      if (name === 'invert') list.push((c) => ({ r: c.r + (1 - 2 * c.r) * a, g: c.g + (1 - 2 * c.g) * a, b: c.b + (1 - 2 * c.b) * a, a: c.a }));
      else if (name === 'brightness') list.push((c) => ({ r: c.r * a, g: c.g * a, b: c.b * a, a: c.a }));
      else if (name === 'contrast') list.push((c) => ({ r: (c.r - 0.5) * a + 0.5, g: (c.g - 0.5) * a + 0.5, b: (c.b - 0.5) * a + 0.5, a: c.a }));
      else if (name === 'opacity') list.push((c) => ({ r: c.r, g: c.g, b: c.b, a: c.a * Math.min(1, a) }));
      else if (name === 'grayscale') {
        const g = 1 - Math.min(1, a);
        list.push(matrix([0.2126 + 0.7874 * g, 0.7152 - 0.7152 * g, 0.0722 - 0.0722 * g, 0.2126 - 0.2126 * g, 0.7152 + 0.2848 * g,
          0.0722 - 0.0722 * g, 0.2126 - 0.2126 * g, 0.7152 - 0.7152 * g, 0.0722 + 0.9278 * g]));
      } else if (name === 'sepia') {
        const g = 1 - Math.min(1, a);
        list.push(matrix([0.393 + 0.607 * g, 0.769 - 0.769 * g, 0.189 - 0.189 * g, 0.349 - 0.349 * g, 0.686 + 0.314 * g,
          0.168 - 0.168 * g, 0.272 - 0.272 * g, 0.534 - 0.534 * g, 0.131 + 0.869 * g]));
      } else if (name === 'saturate') {
        list.push(matrix([0.213 + 0.787 * a, 0.715 - 0.715 * a, 0.072 - 0.072 * a, 0.213 - 0.213 * a, 0.715 + 0.285 * a,
          0.072 - 0.072 * a, 0.213 - 0.213 * a, 0.715 - 0.715 * a, 0.072 + 0.928 * a]));
      } else if (name === 'hue-rotate') {
        const t = String(arg).trim();
        const deg = t.endsWith('rad') ? parseFloat(t) * 180 / Math.PI : t.endsWith('turn') ? parseFloat(t) * 360 : parseFloat(t) || 0;
        const cos = Math.cos(deg * Math.PI / 180), sin = Math.sin(deg * Math.PI / 180);
        list.push(matrix([0.213 + cos * 0.787 - sin * 0.213, 0.715 - cos * 0.715 - sin * 0.715, 0.072 - cos * 0.072 + sin * 0.928,
          0.213 - cos * 0.213 + sin * 0.143, 0.715 + cos * 0.285 + sin * 0.140, 0.072 - cos * 0.072 - sin * 0.283,
          0.213 - cos * 0.213 - sin * 0.787, 0.715 - cos * 0.715 + sin * 0.715, 0.072 + cos * 0.928 + sin * 0.072]));
      } else return null;
    }
    return text.replace(re, '').trim() === '' ? list : null;
  }
  // A colour (channels of 0 to 255) as the filters draw it.
  const filtered = (c, filters) => {
    if (!filters.length) return c;
    const clamp = (v) => Math.min(1, Math.max(0, v));
    let x = { r: c.r / 255, g: c.g / 255, b: c.b / 255, a: c.a };
    for (const f of filters) { x = f(x); x = { r: clamp(x.r), g: clamp(x.g), b: clamp(x.b), a: clamp(x.a) }; }
    return { r: x.r * 255, g: x.g * 255, b: x.b * 255, a: x.a };
  };
  // An element's box in the window, to a quarter pixel.
  const placeOf = (el) => {
    const r = $.getBoundingClientRect(el);
    return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 4) / 4).join(',');
  };
  // Where the box that holds an element's text lies; none for one held by no box.
  const placeOfOwner = (el) => { const box = boxOwner(el); return box ? placeOf(box) : ''; };
  // Whether a text's holder lies elsewhere now than when its words were measured: it moves, and
  // the picture, painted in between, shows it at neither place. Its words are judged by no
  // picture.
  const movedSince = (holder) => {
    let answer = painted.moved.get(holder);
    if (answer === undefined) {
      const then = painted.places.get(holder);
      answer = then === undefined || then !== placeOfOwner(holder);
      painted.moved.set(holder, answer);
    }
    return answer;
  };
  const uncheckedNote = (count, reason) => 'unchecked: ' + count + (count === 1 ? ' word' : ' words')
    + ' could not be checked against the painted page as drawn (' + (reason ? reason + '; ' : '')
    + 'hidden, covered, past what its picture reaches, moving, or laid over other text) and ' + (count === 1 ? 'is' : 'are')
    + ' left out; scroll to them, or read the part that holds them (root or target), and read again';
  // What the picture cannot tell of a text: words drawn as other glyphs, a box held where the
  // window never shows it.
  function unpaintable(el) {
    if (!el) return false;
    let answer = painted.rules.get(el);
    if (answer !== undefined) return answer;
    const st = styleOf(el);
    const box = boxOwner(el);
    answer = (!!st && !!st.webkitTextSecurity && st.webkitTextSecurity !== 'none')
      || !box || outside($.getBoundingClientRect(box), reachOf(box).outer);
    painted.rules.set(el, answer);
    return answer;
  }
  // Whether any of the boxes is drawn ("1"); null when none is and one was judged by no picture
  // ("2").
  const boxesDrawn = (first, count) => {
    let unjudged = false;
    for (let i = first; i < first + count; i++) {
      const verdict = painted.drawn.charCodeAt(i);
      if (verdict === 49) return true;
      if (verdict === 50) unjudged = true;
    }
    return unjudged ? null : false;
  };
  const wordCount = (text) => (String(text).match(/\S+/g) || []).length;
  // Whether the page changed a node (or, for a field, its value) since the collection started,
  // or kept it as it changed it while read before: noted for the question about an element.
  const changedSince = (n) => {
    const v = painted.values.get(n);
    const answer = painted.changed(n) || (!!v && v.text !== n.value);
    if (answer) painted.changedMet = true;
    return answer;
  };
  // The part of a text that is drawn, in the order it is drawn; empty when none is. A word is
  // given only where the picture of this reading proved it drawn: every other word of the text
  // (not collected, changed or moved since, judged by no picture, not drawn, covered, contested)
  // is left out and counted. Outside a judged reading no word is drawn.
  function drawnText(t) {
    if (!/\S/.test(t.data)) return t.data;
    if (!painted) return '';
    const words = painted.failed ? null : painted.texts.get(t);
    const holder = textHolder(t);
    if (!words || words.uncollected !== undefined || words.holder !== holder || words.data !== t.data || unpaintable(holder)
      || movedSince(holder) || changedSince(t)) {
      painted.unchecked.set(t, words && words.uncollected !== undefined ? words.uncollected : wordCount(t.data));
      return '';
    }
    let unchecked = 0;
    const seenWord = (w) => {
      if (!w.rule && !w.covered && !w.contested && boxesDrawn(w.first, w.count) === true) return true;
      unchecked += 1;
      return false;
    };
    const order = words.drawnOrder || words;
    let all = !words.drawnOrder;
    const kept = [];
    for (const w of order) {
      if (seenWord(w)) kept.push(w.shown !== null ? w.shown : t.data.slice(w.start, w.end));
      else all = false;
      if (w.shown !== null) all = false;
    }
    if (unchecked) painted.unchecked.set(t, unchecked);
    if (all) return t.data;
    if (!kept.length) return '';
    const lead = /^\s/.test(t.data) ? ' ' : '', tail = /\s$/.test(t.data) ? ' ' : '';
    return lead + kept.join(' ') + tail;
  }
  // The text an element's ::before or ::after draws, where the picture of this reading proved it
  // drawn at its box in its own colours with no picture over it; else empty, and its words
  // counted.
  function drawnContent(el, which) {
    if (!painted) return '';
    // An element the collection met is read as it found it: what its pseudo-elements gave then
    // is what the picture judged.
    const met = !painted.failed && painted.walked.has(el);
    const own = met ? painted.pseudos.get(el) : null;
    const w = own && own[which];
    const given = met ? (w ? { text: w.text } : null) : pseudoText(el, which);
    if (!given) return '';
    if (w && !movedSince(el) && !changedSince(el) && !w.covered && !w.contested && boxesDrawn(w.first, w.count) === true) return given.text;
    let keys = painted.pseudoKeys.get(el);
    if (!keys) { keys = {}; painted.pseudoKeys.set(el, keys); }
    if (!keys[which]) keys[which] = {};
    painted.unchecked.set(keys[which], wordCount(given.text));
    return '';
  }
  // The fields whose value is text the page wrote, judged as a word is: not a password's, drawn as
  // dots.
  const measuresValue = (el) => (isTextField(el) || isButtonInput(el)) && !(tagOf(el) === 'input' && inputType(el) === 'password');
  // Whether a field's value is drawn: one of text only where the picture proved it, else counted;
  // any other (a choice, files, a password's dots) is the field's state.
  const valueDrawn = (el) => {
    if (!measuresValue(el)) return true;
    if (!painted) return false;
    const v = painted.failed ? null : painted.values.get(el);
    if (v && !changedSince(el) && boxesDrawn(v.first, v.count) === true) return true;
    painted.unchecked.set(el, 1);
    return false;
  };
  // An element hidden by its visibility alone may hold what is shown: its children are walked,
  // and its own texts are judged as drawn or not.
  const OPACITY_ONLY = Object.freeze({ opacityProperty: true });
  const holdsShown = (el) => {
    if (isRendered(el)) return true;
    if (!el || !connected(el)) return false;
    // An element without a box of its own holds what its children show.
    if (boxless(el)) return true;
    if (!checkVisibility) return false;
    try { return checkVisibility(el, OPACITY_ONLY); } catch (e) { return false; }
  };
  // An element laid out as its children alone (display: contents, as a slot is) has no box of
  // its own to be seen or hidden by: what it holds is drawn or not for itself, and is walked.
  const holdsShownOrBoxless = (el) => holdsShown(el) || boxless(el);
  // The box an element is drawn in: for one laid out as its children alone, that of what it holds.
  const boxOf = (el) => {
    if (!boxless(el)) return $.getBoundingClientRect(el);
    const range = $.doc_createRange($.ownerDocument(el));
    range.selectNodeContents(el);
    return range.getBoundingClientRect();
  };
  // The children of an element (its shadow root's when it has one) in the order they are drawn:
  // a flex box laid out in reverse or in an order of its own, and a grid, place their items
  // where they are read.
  // So is a box whose children are laid out apart from its lines (floated, or placed absolutely):
  // digits put in place that way read as they are drawn.
  const placedApart = (k) => {
    if ($.nodeType(k) !== 1) return false;
    const st = styleOf(k);
    return !!st && ((st.float && st.float !== 'none') || st.position === 'absolute');
  };
  function drawnChildren(el) {
    const st = $.nodeType(el) === 1 ? styleOf(el) : null;
    const list = $.childNodes($.shadowRoot(el) || el);
    if (!st) return list;
    const laid = /flex|grid/.test(st.display);
    if (!laid && (list.length < 2 || !Array.prototype.some.call(list, placedApart))) return list;
    const kids = Array.from(list);
    if (kids.length < 2) return kids;
    if (laid && /flex/.test(st.display) && !/reverse/.test(st.flexDirection) && st.flexWrap !== 'wrap-reverse'
      && !kids.some((k) => $.nodeType(k) === 1 && (styleOf(k) || {}).order !== '0' && (styleOf(k) || {}).order !== undefined)
      && !kids.some(placedApart)) return kids;
    const range = rangeFor($.ownerDocument(el));
    const boxed = kids.map((k, i) => {
      let r = null;
      if ($.nodeType(k) === 1) r = $.getBoundingClientRect(k);
      else if ($.nodeType(k) === 3 && /\S/.test(k.data)) { range.selectNodeContents(k); r = range.getBoundingClientRect(); }
      return { k, i, r: r && (r.width > 0 || r.height > 0) ? r : null };
    });
    boxed.sort((a, b) => {
      if (!a.r || !b.r) return a.i - b.i;
      const overlap = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (overlap > Math.min(a.r.height, b.r.height) / 2) return a.r.left - b.r.left || a.i - b.i;
      return a.r.top - b.r.top || a.i - b.i;
    });
    return boxed.map((b) => b.k);
  }

  function frameChain(el) {
    const chain = [];
    let win = winOf(el);
    while (win && win !== window.top) {
      let frame = null;
      try { frame = win.frameElement; } catch (e) { frame = null; }
      if (!frame) return null;
      chain.unshift(frame);
      win = winOf(frame);
    }
    return chain;
  }

  function frameContentOffset(frame) {
    const r = $.getBoundingClientRect(frame);
    const s = styleOf(frame);
    const pl = s ? parseFloat(s.paddingLeft) : 0;
    const pt = s ? parseFloat(s.paddingTop) : 0;
    return { x: r.left + frame.clientLeft + (isNaN(pl) ? 0 : pl), y: r.top + frame.clientTop + (isNaN(pt) ? 0 : pt) };
  }

  function documentOffset(el) {
    const doc = $.ownerDocument(el);
    if (walkCache && walkCache.offsets.has(doc)) return walkCache.offsets.get(doc);
    let x = 0, y = 0;
    for (const frame of frameChain(el) || []) { const o = frameContentOffset(frame); x += o.x; y += o.y; }
    const offset = { x, y };
    if (walkCache) walkCache.offsets.set(doc, offset);
    return offset;
  }

  function topRect(el) {
    const r = $.getBoundingClientRect(el);
    const o = documentOffset(el);
    return { x: r.left + o.x, y: r.top + o.y, width: r.width, height: r.height };
  }

  const viewW = () => (walkCache ? walkCache.view.width : window.top.innerWidth);
  const viewH = () => (walkCache ? walkCache.view.height : window.top.innerHeight);
  const inViewport = (r) => r.x + r.width > 0 && r.y + r.height > 0 && r.x < viewW() && r.y < viewH();
  const fullyInViewport = (r) => r.x >= 0 && r.y >= 0 && r.x + r.width <= viewW() && r.y + r.height <= viewH();

  function deepElementFromPoint(root, x, y) {
    let hit = $.doc_elementFromPoint(root, x, y);
    while (hit && $.shadowRoot(hit)) {
      const inner = $.shadowRoot(hit).elementFromPoint(x, y);
      if (!inner || inner === hit) break;
      hit = inner;
    }
    return hit;
  }

  function composedContains(ancestor, node) {
    for (let n = node; n; ) {
      if (n === ancestor) return true;
      const slot = $.assignedSlot(n);
      if (slot && composedContains(ancestor, slot)) return true;
      let next = $.parentNode(n);
      if (next && $.nodeType(next) === 11 && next.host) next = next.host;
      n = next;
    }
    return false;
  }

  function coveringElement(el, point) {
    const levels = (frameChain(el) || []).concat([el]);
    let doc = window.top.document;
    let x = point.x, y = point.y;
    for (const level of levels) {
      const hit = deepElementFromPoint(doc, x, y);
      if (!hit) return null;
      if (!composedContains(level, hit)) return hit;
      if (level !== el) {
        const o = frameContentOffset(level);
        x -= o.x; y -= o.y;
        doc = level.contentDocument;
        if (!doc) return null;
      }
    }
    return null;
  }

  function scrollIntoViewIfNeeded(el) {
    for (const node of (frameChain(el) || []).concat([el])) {
      if (fullyInViewport(topRect(node))) continue;
      try { node.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' }); } catch (e) { node.scrollIntoView(); }
    }
  }

  // ---- names ----
  const NAMELESS_TAGS = new Set(['script', 'style', 'noscript', 'template']);
  const OWN_VALUE_TAGS = new Set(['select', 'textarea', 'datalist']);

  // What a name is made of: the texts collected so far and their length; collecting stops
  // past 400 characters.
  const BUTTON_INPUTS = new Set(['submit', 'button']);
  function addText(acc, t) {
    if (acc.length > 400) return;
    acc.parts.push(t);
    acc.length += t.length;
  }
  function collectText(node, isStart, acc) {
    if (acc.length > 400) return;
    const type = $.nodeType(node);
    if (type === 3) { addText(acc, acc.seenOnly ? drawnText(node) : node.data); return; }
    if (type !== 1) return;
    const tag = tagOf(node);
    if (NAMELESS_TAGS.has(tag)) return;
    if (!isStart && OWN_VALUE_TAGS.has(tag)) return;
    if (!isStart && !(acc.seenOnly ? holdsShown(node) : isRendered(node))) return;
    // What is hidden from assistive technology alone is still drawn, and read as the page's text.
    if (!acc.seenOnly && attr(node, 'aria-hidden') === 'true') return;
    if (tag === 'img' || tag === 'input') {
      const alt = attr(node, 'alt') || attr(node, 'aria-label');
      if (alt) { addText(acc, ' ' + alt + ' '); acc.given = true; }
      if (tag === 'input' && BUTTON_INPUTS.has(inputType(node)) && node.value) addText(acc, ' ' + node.value + ' ');
      return;
    }
    const label = attr(node, 'aria-label');
    if (!isStart && label && label.trim()) { addText(acc, ' ' + label + ' '); acc.given = true; return; }
    // Walked by sibling links: one call per node, where iterating a child list costs more.
    const shadow = $.shadowRoot(node);
    // The page's own text as it reads includes what its ::before and ::after draw.
    if (acc.seenOnly) {
      addText(acc, drawnContent(node, '::before'));
      for (const c of drawnChildren(node)) collectText(c, false, acc);
      if (shadow) for (let c = $.firstChild(node); c; c = $.nextSibling(c)) collectText(c, false, acc);
      addText(acc, drawnContent(node, '::after'));
      return;
    }
    if (shadow) for (let c = shadow.firstChild; c; c = $.nextSibling(c)) collectText(c, false, acc);
    for (let c = $.firstChild(node); c; c = $.nextSibling(c)) collectText(c, false, acc);
  }

  // `seenOnly` leaves out text a person cannot see, for content read as the page's own text.
  // `out.given` says whether words the page wrote in attributes (a picture's alt, a part's
  // label) went into it.
  function textFromContent(el, depth, seenOnly, out) {
    if (depth > 4) return '';
    const acc = { parts: [], length: 0, seenOnly: seenOnly === true, given: false };
    collectText(el, true, acc);
    if (out && acc.given) out.given = true;
    return collapse(acc.parts.length === 1 ? acc.parts[0] : acc.parts.join(''));
  }

  // Asking a control for its labels searches its whole tree each time, so while a snapshot is
  // built every label's control is found once per tree instead.
  function labelsOf(el) {
    if (!walkCache) return el.labels ? Array.from(el.labels) : [];
    const root = $.getRootNode(el);
    let controls = walkCache.labels.get(root);
    if (!controls) {
      controls = new Map();
      for (const label of $.queryAllIn(root, 'label')) {
        const control = label.control;
        if (!control) continue;
        const list = controls.get(control);
        if (list) list.push(label); else controls.set(control, [label]);
      }
      walkCache.labels.set(root, controls);
    }
    return controls.get(el) || [];
  }

  // An element's name and where it comes from: words of content (its own, its labels', what it
  // is labelled by) or words the page wrote in an attribute (`given`), which are no drawn text.
  // `drawn` takes words of content only where the picture proved them drawn, counting the rest;
  // without it the name is the one an approval binds, read by the rules.
  function nameOf(el, depth, drawn) {
    depth = depth || 0;
    const out = { given: false };
    const textOf = (n, d) => textFromContent(n, d, drawn, out);
    const content = (text) => ({ text, given: out.given });
    const given = (text) => ({ text, given: true });
    if (depth === 0) {
      const ids = collapse(attr(el, 'aria-labelledby'));
      if (ids) {
        const doc = $.ownerDocument(el);
        const text = collapse(ids.split(' ').map((id) => doc.getElementById(id)).filter(Boolean)
          .map((n) => textOf(n, 1)).join(' '));
        if (text) return content(text);
      }
    }
    const aria = collapse(attr(el, 'aria-label'));
    if (aria) return given(aria);
    const tag = tagOf(el);
    if (tag === 'input' || tag === 'textarea' || tag === 'select') {
      const type = tag === 'input' ? inputType(el) : '';
      if (type === 'submit' || type === 'reset' || type === 'button') {
        const value = collapse(el.value);
        if (value) return !drawn || valueDrawn(el) ? content(value) : content('');
        return given(type === 'submit' ? 'Submit' : type === 'reset' ? 'Reset' : '');
      }
      if (type === 'image') return given(collapse(attr(el, 'alt')) || 'Submit');
      const labels = collapse(labelsOf(el).map((l) => textOf(l, 1)).join(' '));
      return labels ? content(labels) : given(collapse(attr(el, 'title')) || collapse(attr(el, 'placeholder')) || '');
    }
    if (tag === 'img' || tag === 'area') return given(collapse(attr(el, 'alt')) || collapse(attr(el, 'title')) || '');
    if (tag === 'iframe' || tag === 'frame') return given(collapse(attr(el, 'title')) || collapse(attr(el, 'name')) || '');
    if (tag === 'fieldset') { const legend = Array.from($.children(el)).find((c) => tagOf(c) === 'legend'); if (legend) return content(textOf(legend, depth + 1)); }
    if (tag === 'table') { const caption = Array.from($.children(el)).find((c) => tagOf(c) === 'caption'); if (caption) return content(textOf(caption, depth + 1)); }
    if (tag === 'svg') { const title = Array.from($.children(el)).find((c) => tagOf(c) === 'title'); if (title) return given(collapse($.textContent(title))); }
    const role = roleOf(el);
    if (NAME_FROM_CONTENT.has(role) || (tag === 'a' && hasAttr(el, 'href'))) {
      const text = textOf(el, depth);
      if (text) return content(text);
    }
    return given(collapse(attr(el, 'title')));
  }

  // ---- states ----
  const ownAriaDisabled = (e) => attr(e, 'aria-disabled') === 'true' || (!!$.parentElement(e) && ariaDisabled($.parentElement(e)));
  const ariaDisabled = (el) => {
    if (!walkCache) return ownAriaDisabled(el);
    const r = recordOf(el);
    return r.ariaDisabled !== undefined ? r.ariaDisabled : (r.ariaDisabled = ownAriaDisabled(el));
  };

  // Only form controls and form-associated custom elements can match :disabled; matching a
  // selector against every other element of a page would find nothing.
  const DISABLEABLE_TAGS = new Set(['button', 'input', 'select', 'textarea', 'optgroup', 'option', 'fieldset', 'output']);

  function isDisabled(el) {
    let matches = false;
    const tag = tagOf(el);
    if (DISABLEABLE_TAGS.has(tag) || tag.includes('-'))
      try { matches = el.matches(':disabled'); } catch (e) { matches = false; }
    return matches || ariaDisabled(el);
  }
  // Every child asks for its parent's cursor too.
  const ownCursor = (e) => { const s = styleOf(e); return s ? s.cursor : null; };
  const cursorOf = (el) => {
    if (!walkCache) return ownCursor(el);
    const r = recordOf(el);
    return r.cursor !== undefined ? r.cursor : (r.cursor = ownCursor(el));
  };
  const isTextField = (el) => tagOf(el) === 'textarea' || (tagOf(el) === 'input' && !NON_TEXT_INPUTS.has(inputType(el)));
  const isValueField = (el) => tagOf(el) === 'input' && VALUE_INPUTS.has(inputType(el));
  const isButtonInput = (el) => tagOf(el) === 'input' && BUTTON_VALUE_INPUTS.has(inputType(el));
  const isEditable = (el) => !!el.isContentEditable || ((isTextField(el) || isValueField(el)) && !el.readOnly && !isDisabled(el));

  const INTERACTIVE_TAGS = new Set(['input', 'select', 'textarea', 'summary', 'iframe', 'video', 'audio']);
  function isInteractive(el, role) {
    if (INTERACTIVE_ROLES.has(role)) return true;
    if (INTERACTIVE_TAGS.has(tagOf(el))) return true;
    if (isContentEditableAttr(el)) return true;
    if (hasAttr(el, 'tabindex') && Number(attr(el, 'tabindex')) >= 0) return true;
    if (hasAttr(el, 'onclick') || attr(el, 'draggable') === 'true') return true;
    if (cursorOf(el) === 'pointer') {
      const parent = $.parentElement(el);
      if (!parent || cursorOf(parent) !== 'pointer') return true;
    }
    return false;
  }

  const optionLabel = (o) => collapse(o.label || o.text);

  // Words of a control a reading leaves out, counted once a control and kind.
  const leftOut = (el, kind, text) => {
    if (!painted) return;
    let keys = painted.pseudoKeys.get(el);
    if (!keys) { keys = {}; painted.pseudoKeys.set(el, keys); }
    if (!keys[kind]) keys[kind] = {};
    const count = typeof text === 'number' ? text : wordCount(text);
    if (count) painted.unchecked.set(keys[kind], count);
  };
  // Whether a field shows all of its value: one scrolled past its box shows only a part, and
  // which part cannot be told from here.
  const valueOverflows = (el) => scrollSizes.scrollHeight(el) > scrollSizes.clientHeight(el) + 1
    || (tagOf(el) === 'textarea' && scrollSizes.scrollWidth(el) > scrollSizes.clientWidth(el) + 1);
  // A control's value as it is drawn: the words a person reads of it, the rest left out and
  // counted. A field shows its value where the picture proves it drawn (valueDrawn) and whole;
  // an editable region its drawn text; the words written for assistive technology alone (a
  // progress bar's aria-valuetext) and file names are no text drawn on the page, and a bar's
  // number stands for them.
  function currentValue(el) {
    const tag = tagOf(el);
    if (tag === 'select') return Array.from(el.selectedOptions || []).map(optionLabel).join(', ');
    if (tag === 'input') {
      const type = inputType(el);
      if (type === 'password') return el.value ? '\u2022\u2022\u2022\u2022' : '';
      if (type === 'checkbox' || type === 'radio') return null;
      if (type === 'file') {
        const files = Array.from(el.files || []);
        leftOut(el, 'files', files.map((f) => f.name).join(' '));
        return files.length ? files.length + (files.length === 1 ? ' file' : ' files') + ' chosen' : '';
      }
      if (el.value && isTextField(el) && valueOverflows(el)) { leftOut(el, 'overflow', el.value); return ''; }
      return el.value;
    }
    if (tag === 'textarea') {
      if (el.value && valueOverflows(el)) { leftOut(el, 'overflow', el.value); return ''; }
      return el.value;
    }
    if (isContentEditableAttr(el)) return textFromContent(el, 0, true);
    if (hasAttr(el, 'aria-valuenow')) {
      const text = attr(el, 'aria-valuetext');
      if (text) leftOut(el, 'valuetext', text);
      const now = collapse(attr(el, 'aria-valuenow'));
      return /^-?\d+(\.\d+)?$/.test(now) ? now : '';
    }
    return null;
  }
  // Whether the menu of a select draws an option: not one hidden.
  const optionDrawn = (o) => {
    if (hasAttr(o, 'hidden')) return false;
    const st = styleOf(o);
    return !st || st.display !== 'none';
  };
  // The options of a select a person reads: those its menu draws, and of a list, those in
  // its view (a list is scrolled in steps of its rows); the rest are left out and counted.
  function optionsShown(el) {
    const options = Array.from(el.options);
    const drawn = options.filter(optionDrawn);
    let shown = drawn;
    if ((el.multiple || el.size > 1) && drawn.length) {
      const row = scrollSizes.scrollHeight(el) / drawn.length;
      const top = scrollOffsets.scrollTop(el), height = scrollSizes.clientHeight(el);
      if (row > 0) shown = drawn.filter((o, i) => (i + 1) * row > top + 1 && i * row < top + height - 1);
    }
    for (const o of options) if (!shown.includes(o)) leftOut(o, 'option', optionLabel(o));
    return shown;
  }
  // How an option is drawn: not at all (hidden, or a list's row scrolled out of its view); in a
  // list open on the page, in its row (relative to the list's box), where a picture of it shows
  // its words; else in the menu of a closed list, by its label.
  function optionPlace(el, o) {
    if (!optionsShown(el).includes(o)) return { drawn: false };
    if (!(el.multiple || el.size > 1)) return {};
    // The rows lie inside the list's padding, one after another.
    const drawn = Array.from(el.options).filter(optionDrawn);
    const st = styleOf(el);
    const px = (name) => (st && parseFloat(st[name])) || 0;
    const padding = px('paddingTop') + px('paddingBottom');
    const row = (scrollSizes.scrollHeight(el) - padding) / drawn.length;
    const i = drawn.indexOf(o), top = scrollOffsets.scrollTop(el), height = scrollSizes.clientHeight(el);
    const y0 = Math.max(0, px('paddingTop') + i * row - top), y1 = Math.min(height, px('paddingTop') + (i + 1) * row - top);
    return { row: { x: px('borderLeftWidth'), y: px('borderTopWidth') + y0, width: scrollSizes.clientWidth(el), height: y1 - y0 } };
  }

  const TOGGLE_TYPES = new Set(['checkbox', 'radio']);
  const CHECKED_ROLES = new Set(['checkbox', 'radio', 'switch', 'menuitemcheckbox', 'menuitemradio', 'treeitem']);
  function checkedState(el) {
    if (tagOf(el) === 'input' && TOGGLE_TYPES.has(inputType(el))) return el.indeterminate ? 'mixed' : !!el.checked;
    if (CHECKED_ROLES.has(roleOf(el))) {
      const v = attr(el, 'aria-checked');
      if (v === 'mixed') return 'mixed';
      if (v === 'true') return true;
      if (v === 'false') return false;
    }
    return undefined;
  }

  // The focus does not move while a snapshot is built.
  const activeIn = (doc) => {
    if (!walkCache) return $.doc_activeElement(doc);
    let active = walkCache.active.get(doc);
    if (active === undefined) { active = $.doc_activeElement(doc); walkCache.active.set(doc, active); }
    return active;
  };

  // The controls that have a required member.
  const REQUIRABLE_TAGS = new Set(['input', 'select', 'textarea']);

  function statesOf(el) {
    const s = {};
    const checked = checkedState(el);
    if (checked !== undefined) s.checked = checked;
    if (tagOf(el) === 'option' ? el.selected : attr(el, 'aria-selected') === 'true') s.selected = true;
    const expanded = attr(el, 'aria-expanded');
    if (expanded === 'true') s.expanded = true;
    if (expanded === 'false') s.expanded = false;
    if (tagOf(el) === 'details') s.expanded = !!el.open;
    if (attr(el, 'aria-pressed') === 'true') s.pressed = true;
    if (isDisabled(el)) s.disabled = true;
    if ((REQUIRABLE_TAGS.has(tagOf(el)) && el.required) || attr(el, 'aria-required') === 'true') s.required = true;
    if ((isTextField(el) || isValueField(el)) && el.readOnly) s.readonly = true;
    if (attr(el, 'aria-invalid') === 'true') s.invalid = true;
    // Whoever is asked to allow typing into it is shown the text masked.
    if (tagOf(el) === 'input' && inputType(el) === 'password') s.password = true;
    const doc = $.ownerDocument(el);
    if (activeIn(doc) === el && $.doc_hasFocus(doc)) s.focused = true;
    return s;
  }

  function headingLevel(el) {
    const m = /^h([1-6])$/.exec(tagOf(el));
    if (m) return Number(m[1]);
    const level = Number(attr(el, 'aria-level'));
    return level > 0 ? level : 2;
  }

  function absoluteUrl(el, name) {
    const raw = attr(el, name);
    if (!raw) return null;
    try { return new URL(raw, $.baseURI($.ownerDocument(el))).href; } catch (e) { return raw; }
  }

  // An element as an action's answer names it: its ref, tag and role, and its words as the
  // outline gives them, where a reading judged them drawn, with a name the page wrote marked as
  // its own. An action takes no picture of the page: outside a judged reading no word of it is
  // given, and the words left out are counted (`unchecked`).
  function describe(el) {
    // Its tag alone: the ids and classes are words the page wrote, which no person reads.
    const d = { ref: assignRef(el), selector: tagOf(el) };
    d.role = roleOf(el);
    return Object.assign(d, judgedNaming(el, d.role));
  }
  function judgedNaming(el, role) {
    const outer = painted;
    if (!outer) painted = unjudgedReading();
    try {
      const node = {};
      nameNode(node, el, role, { drawnNames: true, maxText: 60 });
      const d = {};
      if (node.name) d.name = node.name;
      if (node.given) d.given = true;
      if (node.shown) d.shown = node.shown;
      const text = clip(textFromContent(el, 0, true), 60);
      if (text && text !== node.name && !node.shown) d.text = text;
      if (!outer) {
        let count = 0;
        for (const n of painted.unchecked.values()) count += n;
        if (count) d.unchecked = count;
      }
      return d;
    } finally { painted = outer; }
  }

  // ---- targets ----
  function resolveTarget(target) {
    if (!target || typeof target !== 'object') return fail('usage', 'target must be { ref } or { selector }');
    const hasRef = typeof target.ref === 'string' && target.ref !== '';
    const hasSelector = typeof target.selector === 'string' && target.selector.trim() !== '';
    if (hasRef === hasSelector) return fail('usage', 'pass exactly one of ref or selector');
    if (hasRef) {
      const weak = byRef.get(target.ref);
      if (!weak) return fail('stale_ref', `ref ${target.ref} was not issued by this document`, { reason: 'unknown', ref: target.ref });
      const el = weak.deref();
      if (!el || !el.isConnected) {
        byRef.delete(target.ref);
        return fail('stale_ref', `ref ${target.ref} was removed from the page`, { reason: 'removed', ref: target.ref });
      }
      return el;
    }
    let matches;
    try { matches = $.doc_querySelectorAll(document, target.selector); } catch (e) {
      return fail('usage', 'invalid selector: ' + (e && e.message ? e.message : e));
    }
    const index = Number.isInteger(target.index) && target.index >= 0 ? target.index : 0;
    if (index >= matches.length)
      return fail('not_found', `no element matches ${target.selector}`, { selector: target.selector, count: matches.length, index });
    return matches[index];
  }

  // ---- what a person approved ----
  // The element as the outline names it, read as the question about the action read it.
  function identityOf(el) {
    const { nodes } = withUnseenCache(() => buildTree(el, { maxNodes: 1, maxChars: 40000, maxText: 160 }));
    const node = jsonTree(nodes)[0];
    return { role: node && node.role ? String(node.role) : '', name: node && node.name ? String(node.name) : '' };
  }

  // What an element draws as the page wrote it, in short: its text (its shadow root's too), a
  // button's value, what its ::before and ::after add, its labels' text. The words a question
  // quotes are judged from these; an approved act asks again where any has changed since.
  function drawnPrint(el) {
    const parts = [$.textContent(el)];
    const shadow = $.shadowRoot(el);
    if (shadow) parts.push(shadow.textContent);
    if (isButtonInput(el)) parts.push(el.value);
    for (const which of ['::before', '::after']) {
      let ps;
      try { ps = winOf(el).getComputedStyle(el, which); } catch (e) { ps = null; }
      parts.push(ps ? String(ps.content) : '');
    }
    for (const label of el.labels ? Array.from(el.labels) : []) parts.push($.textContent(label));
    const text = parts.map(collapse).join('\u0001');
    let hash = 0x811c9dc5;
    for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
    return hash.toString(36) + '.' + text.length;
  }

  // An element that is no longer the one a person read: another node than the one read (`node`,
  // the ref the question's reading gave it), or another role or name (null when it still is).
  // `names` false leaves the role and name to the turn that acts.
  function unlikeRead(el, read, names = true) {
    if (!read || typeof read !== 'object' || typeof read.role !== 'string') return null;
    if (typeof read.node === 'string') {
      const weak = byRef.get(read.node);
      if (!weak || weak.deref() !== el)
        return fail('stale', 'the element is another one than the action was approved on', { reason: 'another' });
    }
    if (!names) return null;
    const now = identityOf(el);
    if (now.role !== read.role || now.name !== String(read.name || ''))
      return fail('stale', 'the element is no longer the one the action was approved on',
        Object.assign({ reason: 'changed', role: now.role }, judgedNaming(el, now.role)));
    // The words the question quoted are bound as well as the name.
    if (typeof read.print === 'string' && drawnPrint(el) !== read.print)
      return fail('stale', 'the words drawn in the element have changed since the action was approved', { reason: 'redrawn' });
    return null;
  }

  // An approved action's target, checked in the same turn that acts on it: on the document the
  // person approved it on (its origin), and the element with the role and name they read. A
  // page that moved elsewhere, or renamed or swapped the element since, fails "stale" and the
  // action is asked about again. A tick may press a label of the control the person read of
  // (`expect.named`): that element is the one checked, and it must still be of that control.
  // A tick aimed at a label apart from its control was read of that control (`expect.control`,
  // its ref): the label must still be of that very control, and the control as read.
  function approvedTarget(args, names = true) {
    const el = resolveTarget(args.target);
    if (isFailure(el)) return el;
    const expect = args.expect;
    if (!expect || typeof expect !== 'object') return el;
    const origin = String(location.origin);
    const elsewhere = typeof expect.origin === 'string' ? origin !== expect.origin
      : typeof expect.url === 'string' && String(location.href) !== expect.url;
    // A document of the same origin is another document all the same: its nodes are others.
    if (elsewhere || (typeof expect.document === 'string' && expect.document !== generation))
      return fail('stale', 'the tab shows ' + origin + ' now, not the page the action was approved on', { reason: 'elsewhere', origin });
    if (expect.named && typeof expect.role === 'string') {
      const named = resolveTarget(expect.named);
      if (isFailure(named) || controlOf(named) !== controlOf(el))
        return fail('stale', 'the element is no longer the one the action was approved on', { reason: 'changed' });
      if (typeof expect.control !== 'string') return unlikeRead(named, expect, names) || el;
      const read = resolveTarget({ ref: expect.control });
      // Which control the label is of is the act's to check, as the control's role and name are.
      if (isFailure(read) || (names && controlOf(named) !== read))
        return fail('stale', 'the label is no longer of the control the action was approved on', { reason: 'relabelled' });
      return unlikeRead(read, expect, names) || el;
    }
    return unlikeRead(el, expect, names) || el;
  }

  // ---- snapshot ----
  // Every node of the outline has every field, set or not, so that reading it back is reading
  // objects of one shape; only the fields set are written out.
  const outlineNode = (role) => ({ role, name: undefined, given: undefined, shown: undefined, ref: undefined, level: undefined, value: undefined, url: undefined,
    offscreen: undefined, frame: undefined, states: undefined, options: undefined, optionsTruncated: undefined,
    children: undefined });

  // An element whose text is what it says, named by an attribute instead: the text a person
  // sees of it where that is not its name, which a page can write for assistive technology
  // alone.
  const CONTENT_TAGS_EXCLUDED = new Set(['input', 'img', 'select', 'textarea', 'area', 'iframe', 'frame', 'svg']);
  // Null where what it shows is its name, word for word.
  function shownInsteadOf(el, role, name) {
    if (!(NAME_FROM_CONTENT.has(role) || role === 'paragraph' || role === 'code')) return '';
    if (CONTENT_TAGS_EXCLUDED.has(tagOf(el)) || isTextField(el)) return '';
    if (!hasAttr(el, 'aria-label') && !hasAttr(el, 'aria-labelledby')) return '';
    const text = textFromContent(el, 0, true);
    if (!text) return '';
    return text !== collapse(name) ? text : null;
  }
  // Names the outline gives the agent: words of content only as drawn, and a name the page
  // wrote (a label attribute, a picture's alt, a title, a placeholder) marked as the page's own
  // naming, unless the element draws those very words. The approval's reading (`bind`) and its
  // identity check name elements by the rules alone, and quote their drawn words apart.
  const nameNode = (node, el, role, opts) => {
    const { text, given } = nameOf(el, 0, opts.drawnNames === true);
    if (!text) return;
    node.name = clip(text, opts.maxText);
    const shown = shownInsteadOf(el, role, text);
    if (shown) node.shown = clip(shown, opts.maxText);
    else if (given && opts.drawnNames === true && shown !== null) node.given = true;
  };

  // Named from their content, yet their children stay in the outline.
  const OWN_ROW_ROLES = new Set(['listitem', 'cell', 'columnheader', 'rowheader']);
  // The words of a frame drawn at no size, which shows none of them: counted as left out.
  function framedUnshown(frame) {
    if (!painted) return;
    let doc = null;
    try { doc = frame.contentDocument; } catch (e) { doc = null; }
    const body = doc && $.doc_body(doc);
    const count = body ? wordCount($.textContent(body)) : 0;
    if (count) painted.unchecked.set(frame, count);
  }
  function buildTree(root, opts) {
    const budget = { nodes: 0, truncated: false, omitted: 0, refs: 0 };
    const take = () => {
      if (budget.nodes >= opts.maxNodes) { budget.truncated = true; budget.omitted += 1; return false; }
      budget.nodes += 1;
      return true;
    };
    const emitRun = (run, out) => {
      if (!run.length) return;
      const text = collapse(run.length === 1 ? run[0] : run.join(''));
      run.length = 0;
      if (!text || !take()) return;
      const name = clip(text, opts.maxText);
      if (name) { const node = outlineNode('text'); node.name = name; out.push(node); }
    };
    // The outline of a node's children: runs of text between elements become text nodes.
    const visit = (node, out, run) => {
      const type = $.nodeType(node);
      if (type === 3) {
        const shown = dropText ? node.data : drawnText(node);
        if (shown) run.push(shown);
        return;
      }
      if (type !== 1) return;
      emitRun(run, out);
      if (tagOf(node) === 'slot') {
        const assigned = node.assignedNodes ? node.assignedNodes({ flatten: true }) : [];
        if (assigned.length) for (const n of assigned) visit(n, out, run); else visitChildren(node, out, run);
        return;
      }
      const yielded = yieldOf(node);
      for (let i = 0; i < yielded.length; i++) out.push(yielded[i]);
    };
    const visitChildren = (parent, out, run) => {
      for (let c = $.firstChild(parent); c; c = $.nextSibling(c)) visit(c, out, run);
    };
    // Whether the list being built drops its text nodes (an element named from its content keeps
    // only its children that act); an element that is no node of its own hands its children to
    // that list, and so drops them as it does. Text about to be dropped is not asked whether a
    // person sees it.
    let dropText = false;
    const childrenOf = (el, drop) => {
      const outer = dropText;
      if (drop !== undefined) dropText = drop;
      try {
        const out = [];
        const run = [];
        if (!dropText) run.push(drawnContent(el, '::before'));
        for (const c of drawnChildren(el)) visit(c, out, run);
        if (!dropText) run.push(drawnContent(el, '::after'));
        emitRun(run, out);
        return out;
      } finally {
        dropText = outer;
      }
    };
    const yieldOf = (el) => {
      const tag = tagOf(el);
      // What is hidden from assistive technology alone is still drawn, and read.
      if (SKIP_TAGS.has(tag)) return [];
      if (hasAttr(el, 'hidden') && tag !== 'details') return [];
      const s = styleOf(el);
      const isToggle = tag === 'input' && TOGGLE_TYPES.has(inputType(el));
      const rendered = isToggle ? !(s && (s.display === 'none' || s.visibility === 'hidden')) : isRendered(el);
      if (!rendered && !(s && s.display === 'contents')) return !isToggle && holdsShown(el) ? childrenOf(el) : [];
      const role = roleOf(el);
      if (tag === 'input' && role === 'none') return [];
      if (tag === 'select') {
        if (!take()) return [];
        const node = outlineNode(role);
        nameNode(node, el, role, opts);
        node.ref = assignRef(el);
        budget.refs += 1;
        const value = currentValue(el);
        if (value) node.value = value;
        node.states = statesOf(el);
        const options = optionsShown(el);
        node.options = options.slice(0, 50).map((o) => {
          const entry = { label: optionLabel(o), value: o.value };
          if (o.selected) entry.selected = true;
          if (o.disabled) entry.disabled = true;
          return entry;
        });
        if (options.length > 50) node.optionsTruncated = options.length - 50;
        return [node];
      }
      if (tag === 'label') {
        const kids = childrenOf(el, el.control ? true : undefined);
        return el.control ? kids.filter((k) => k.role !== 'text' && k.role !== 'generic') : kids;
      }
      const interactive = isInteractive(el, role);
      const kept = interactive || KEPT_ROLES.has(role) || LANDMARKS.has(role) || CONTAINER_ROLES.has(role);
      if (!kept) return childrenOf(el);
      if (!take()) return [];
      const node = outlineNode(role);
      nameNode(node, el, role, opts);
      if (interactive || role === 'heading') { node.ref = assignRef(el); budget.refs += 1; }
      const states = statesOf(el);
      if (Object.keys(states).length) node.states = states;
      if (role === 'heading') node.level = headingLevel(el);
      if (role === 'link') { const url = absoluteUrl(el, 'href'); if (url) node.url = url; }
      if (tag === 'img') { const url = absoluteUrl(el, 'src'); if (url && !url.startsWith('data:')) node.url = url; }
      const value = currentValue(el);
      if (value != null && value !== '' && valueDrawn(el)) node.value = clip(value, opts.maxText);
      if ((interactive || role === 'heading') && !inViewport(topRect(el))) node.offscreen = true;
      if (tag === 'iframe' || tag === 'frame') {
        // A frame drawn at no size shows nothing of its document.
        const box = $.getBoundingClientRect(el);
        if (box.width < 1 || box.height < 1) { framedUnshown(el); return []; }
        const url = absoluteUrl(el, 'src') || el.src;
        if (url) node.url = url;
        let doc = null;
        try { doc = el.contentDocument; } catch (e) { doc = null; }
        if (!doc) { node.frame = 'cross-origin'; return [node]; }
        node.frame = 'same-origin';
        if ($.doc_body(doc)) { const kids = childrenOf($.doc_body(doc), false); if (kids.length) node.children = kids; }
        return [node];
      }
      if (role === 'paragraph' || role === 'code') {
        if (!node.name) {
          const out = { given: false };
          const text = clip(textFromContent(el, 0, true, out), opts.maxText);
          if (text) { node.name = text; if (out.given && opts.drawnNames === true) node.given = true; }
        }
        if ($.querySelector(el, 'a[href], button, input, select, textarea, [role], [tabindex]')) {
          const kids = childrenOf(el, true).filter((k) => k.role !== 'text');
          if (kids.length) node.children = kids;
        }
        return [node];
      }
      const namesFromContent = NAME_FROM_CONTENT.has(role) && !OWN_ROW_ROLES.has(role);
      const keepsActing = namesFromContent && !isTextField(el);
      let kids = childrenOf(el, keepsActing);
      if (keepsActing) kids = kids.filter((k) => k.ref || (k.children && k.children.length));
      if (kids.length) node.children = kids;
      if (!interactive && CONTAINER_ROLES.has(role) && !node.name && !kids.length) return [];
      return [node];
    };
    walkCache = { nodes: new Map(), offsets: new Map(), labels: new Map(), active: new Map(),
      view: { width: window.top.innerWidth, height: window.top.innerHeight } };
    try {
      const nodes = (root === $.doc_body($.ownerDocument(root)) || root === $.doc_documentElement($.ownerDocument(root))) ? childrenOf(root) : yieldOf(root);
      return { nodes, budget };
    } finally {
      walkCache = null;
    }
  }

  function nodeLine(n) {
    if (n.role === 'text') return 'text: ' + JSON.stringify(n.name);
    let line = n.role;
    if (n.name) line += ' ' + JSON.stringify(n.name);
    if (n.given) line += ' [named by the page, not drawn]';
    if (n.shown) line += ' [not shown; shown instead: ' + JSON.stringify(n.shown) + ']';
    if (n.ref) line += ' [ref=' + n.ref + ']';
    if (n.level) line += ' [level=' + n.level + ']';
    const s = n.states || {};
    if (s.checked === true) line += ' [checked]';
    if (s.checked === 'mixed') line += ' [checked=mixed]';
    if (s.checked === false) line += ' [unchecked]';
    if (s.selected) line += ' [selected]';
    if (s.expanded === true) line += ' [expanded]';
    if (s.expanded === false) line += ' [collapsed]';
    for (const flag of ['pressed', 'disabled', 'required', 'readonly', 'invalid', 'focused']) if (s[flag]) line += ' [' + flag + ']';
    if (n.offscreen) line += ' [offscreen]';
    if (n.frame === 'cross-origin') line += ' [cross-origin: contents unavailable]';
    if (n.url) line += ' [url=' + n.url + ']';
    if (n.value) line += ': ' + JSON.stringify(n.value);
    return line;
  }

  function renderText(nodes, maxChars, budget) {
    const lines = [];
    let cost = 0;
    let cut = false;
    const put = (line) => {
      if (cost + line.length + 1 > maxChars) { cut = true; return false; }
      cost += line.length + 1;
      lines.push(line);
      return true;
    };
    const walk = (list, depth) => {
      for (const n of list) {
        if (cut) return;
        const pad = '  '.repeat(depth);
        if (!put(pad + '- ' + nodeLine(n))) return;
        for (const o of n.options || []) {
          let line = pad + '  - option ' + JSON.stringify(o.label);
          if (o.selected) line += ' [selected]';
          if (o.disabled) line += ' [disabled]';
          if (!put(line)) return;
        }
        if (n.children) walk(n.children, depth + 1);
      }
    };
    walk(nodes, 0);
    const truncated = cut || budget.truncated;
    if (truncated)
      lines.push('- \u2026 [truncated: snapshot exceeded ' + (cut ? 'max_chars' : 'max_nodes') + '; pass root to snapshot a subtree]');
    return { lines, truncated };
  }

  function jsonTree(nodes) {
    return nodes.map((n) => {
      const o = { role: n.role };
      for (const key of ['name', 'given', 'shown', 'ref', 'level', 'value', 'url', 'offscreen', 'frame', 'states', 'options', 'optionsTruncated'])
        if (n[key] !== undefined) o[key] = n[key];
      if (n.children) o.children = jsonTree(n.children);
      return o;
    });
  }

  function lineDiff(before, after) {
    const removed = [], added = [];
    if (before.length * after.length > 4000000) {
      const a = new Set(after), b = new Set(before);
      for (const l of before) if (!a.has(l)) removed.push(l);
      for (const l of after) if (!b.has(l)) added.push(l);
      return { removed, added };
    }
    const n = before.length, m = after.length, w = m + 1;
    const t = new Uint32Array((n + 1) * (m + 1));
    for (let i = n - 1; i >= 0; i--)
      for (let j = m - 1; j >= 0; j--)
        t[i * w + j] = before[i] === after[j] ? t[(i + 1) * w + j + 1] + 1 : Math.max(t[(i + 1) * w + j], t[i * w + j + 1]);
    let i = 0, j = 0;
    while (i < n && j < m) {
      if (before[i] === after[j]) { i++; j++; } else if (t[(i + 1) * w + j] >= t[i * w + j + 1]) removed.push(before[i++]); else added.push(after[j++]);
    }
    while (i < n) removed.push(before[i++]);
    while (j < m) added.push(after[j++]);
    return { removed, added };
  }

  function viewportInfo() {
    return { width: window.innerWidth, height: window.innerHeight, scroll_x: window.scrollX, scroll_y: window.scrollY,
      device_pixel_ratio: window.devicePixelRatio || 1 };
  }

  const pageRoot = () => $.doc_body(document) || $.doc_documentElement(document);

  function snapshot(args) {
    let root = pageRoot();
    if (args.root) {
      const r = resolveTarget(args.root);
      if (isFailure(r)) return r;
      root = args.control === true ? controlOf(r) : r;
    }
    const opts = { maxNodes: args.max_nodes > 0 ? args.max_nodes : 2000, maxChars: args.max_chars > 0 ? args.max_chars : 40000,
      maxText: args.max_text > 0 ? args.max_text : 160, drawnNames: args.bind !== true };
    const { nodes, budget } = withUnseenCache(() => buildTree(root, opts));
    const { lines, truncated } = renderText(nodes, opts.maxChars, budget);
    const scope = args.root ? 'root:' + JSON.stringify(args.root) + (args.control === true ? ' control' : '') : 'page';
    const previous = lastSnapshot && lastSnapshot.scope === scope ? lastSnapshot : null;
    lastSnapshot = { scope, lines };
    const answer = { url: location.href, title: pageTitle(), title_note: TITLE_NOTE, truncated, node_count: budget.nodes, ref_count: budget.refs,
      viewport: viewportInfo() };
    // The very node read, for an approval to be bound to: a ref of its own whatever its role.
    // Its drawn words hold some the page changed while it was read ("changed"): the picture of
    // it, taken since, shows that change as well, and is no picture of what the page shows at rest.
    if (args.root && args.bind === true) {
      answer.bound = assignRef(root);
      if (painted) painted.changedMet = false;
      answer.drawn = drawnNaming(root);
      if (painted && painted.changedMet) answer.drawn.changed = true;
      answer.print = drawnPrint(root);
    }
    if (args.since === 'last') {
      if (!previous) { answer.diff = null; answer.diff_reason = 'no_previous_snapshot'; } else {
        const { removed, added } = lineDiff(previous.lines, lines);
        const text = removed.map((l) => '- ' + l.trimStart()).concat(added.map((l) => '+ ' + l.trimStart())).join('\n');
        answer.diff = { unchanged: !removed.length && !added.length, added, removed, text };
        if (args.full !== true) return ok(answer);
      }
    }
    const format = args.format || 'text';
    if (format === 'text' || format === 'both') answer.text = lines.join('\n');
    if (format === 'json' || format === 'both') answer.nodes = jsonTree(nodes);
    return ok(answer);
  }

  // ---- actionability ----
  // An approved probe scrolls only the element the person read, on the document they read it on.
  // The probe of an act checks the document and the very element; their role and name are
  // checked again in the turn that acts, but for a scroll to an element, which the probe is (not
  // a drag's scroll to its target).
  function probe(args) {
    const el = approvedTarget(args, args.action === 'scroll_to' && !(args.expect && args.expect.drop === true));
    if (isFailure(el)) return el;
    const action = args.action || 'click';
    const ref = assignRef(el);
    const target = describe(el);
    if (!isRendered(el) || !isVisible(el)) return fail('not_visible', 'element is not visible', { target });
    if (action !== 'scroll_to' && action !== 'hover' && isDisabled(el)) return fail('disabled', 'element is disabled', { target });
    if ((action === 'fill' || action === 'type') && !isEditable(el))
      return fail('not_editable', tagOf(el) === 'select' ? 'use select_option for a <select>' : 'element is not editable', { target });
    if (args.scroll !== false) scrollIntoViewIfNeeded(el);
    const rect = topRect(el);
    if (rect.width <= 0 || rect.height <= 0) return fail('not_visible', 'element has no size', { target });
    const point = { x: Math.min(Math.max(rect.x + rect.width / 2, 0), viewW() - 1), y: Math.min(Math.max(rect.y + rect.height / 2, 0), viewH() - 1) };
    if (!inViewport(rect)) return fail('not_visible', 'element is outside the viewport after scrolling', { target, rect });
    if (POINTER_ACTIONS.has(action)) {
      const cover = coveringElement(el, point);
      if (cover) return fail('covered', 'another element would receive the click', { target, covered_by: describe(cover), point });
    }
    let draggable = false;
    for (let p = el; p; p = $.parentElement(p)) if (p.draggable === true) { draggable = true; break; }
    return ok({ ref, rect, point, target, draggable });
  }

  // ---- synthetic input ----
  function localPoint(el, point) {
    let x = point.x, y = point.y;
    for (const frame of frameChain(el) || []) { const o = frameContentOffset(frame); x -= o.x; y -= o.y; }
    return { x, y };
  }
  function focusEl(el) {
    if (typeof el.focus !== 'function') return;
    try { el.focus({ preventScroll: true }); } catch (e) { try { el.focus(); } catch (e2) { /* not focusable */ } }
  }
  function focusTarget(el) {
    for (let p = el; p; p = $.parentElement(p)) if (typeof p.tabIndex === 'number' && p.tabIndex >= 0) return p;
    return el;
  }
  const topCenter = (el) => { const r = topRect(el); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; };

  function send(el, type, p, init) {
    try {
      const w = winOf(el);
      const base = Object.assign({ bubbles: true, cancelable: true, composed: true, view: w, clientX: p.x, clientY: p.y }, init || {});
      const pointer = type.startsWith('pointer');
      const Ctor = pointer && w.PointerEvent ? w.PointerEvent : w.MouseEvent;
      if (pointer) Object.assign(base, { pointerId: 1, pointerType: 'mouse', isPrimary: true });
      return $.dispatchEvent(el, new Ctor(type, base));
    } catch (e) { return true; }
  }

  function synthClick(args) {
    const el = approvedTarget(args);
    if (isFailure(el)) return el;
    const p = localPoint(el, args.point || topCenter(el));
    const button = args.button === 'right' ? 2 : args.button === 'middle' ? 1 : 0;
    const mask = args.button === 'right' ? 2 : args.button === 'middle' ? 4 : 1;
    const count = args.click_count > 0 ? args.click_count : 1;
    const hit = deepElementFromPoint($.ownerDocument(el), p.x, p.y);
    const dest = hit && composedContains(el, hit) ? hit : el;
    for (const t of ['pointerover', 'mouseover', 'pointermove', 'mousemove']) send(dest, t, p, { button: 0, buttons: 0 });
    for (let i = 1; i <= count; i++) {
      send(dest, 'pointerdown', p, { button, buttons: mask, detail: i });
      send(dest, 'mousedown', p, { button, buttons: mask, detail: i });
      if (i === 1) focusEl(focusTarget(el));
      send(dest, 'pointerup', p, { button, buttons: 0, detail: i });
      send(dest, 'mouseup', p, { button, buttons: 0, detail: i });
      if (button === 2) send(dest, 'contextmenu', p, { button, buttons: mask, detail: i });
      else if (button === 0) {
        if (i === 1 && dest === el && typeof el.click === 'function') el.click();
        else send(dest, 'click', p, { button, buttons: 0, detail: i });
        if (i === 2) send(dest, 'dblclick', p, { button, buttons: 0, detail: i });
      } else send(dest, 'auxclick', p, { button, buttons: 0, detail: i });
    }
    return ok({ trusted: false });
  }

  function synthHover(args) {
    const el = approvedTarget(args);
    if (isFailure(el)) return el;
    const p = localPoint(el, args.point || topCenter(el));
    for (const t of ['pointerover', 'pointerenter', 'mouseover', 'mouseenter', 'pointermove', 'mousemove'])
      send(el, t, p, { buttons: 0, bubbles: !t.endsWith('enter') });
    return ok({ trusted: false });
  }

  function synthDrag(args) {
    const src = approvedTarget(args);
    if (isFailure(src)) return src;
    const dst = resolveTarget(args.to);
    if (isFailure(dst)) return dst;
    const moved = args.expect && unlikeRead(dst, args.expect.to);
    if (moved) return moved;
    const a = localPoint(src, topCenter(src)), b = localPoint(dst, topCenter(dst));
    send(src, 'pointerdown', a, { buttons: 1 });
    send(src, 'mousedown', a, { buttons: 1 });
    let transfer = null;
    try { transfer = new (winOf(src).DataTransfer)(); } catch (e) { transfer = null; }
    let draggable = false;
    for (let p = src; p; p = $.parentElement(p)) if (p.draggable === true) { draggable = true; break; }
    const w = winOf(src);
    if (draggable && w.DragEvent) {
      const drag = (el, type, p) => { try { $.dispatchEvent(el, new w.DragEvent(type, { bubbles: true, cancelable: true, composed: true, clientX: p.x, clientY: p.y, dataTransfer: transfer })); } catch (e) { /* the sequence goes on */ } };
      drag(src, 'dragstart', a);
      for (const t of ['dragenter', 'dragover', 'drop']) drag(dst, t, b);
      drag(src, 'dragend', b);
    } else {
      for (let i = 1; i <= 5; i++) {
        const p = { x: a.x + (b.x - a.x) * i / 5, y: a.y + (b.y - a.y) * i / 5 };
        const hit = deepElementFromPoint($.ownerDocument(src), p.x, p.y) || dst;
        send(hit, 'pointermove', p, { buttons: 1 });
        send(hit, 'mousemove', p, { buttons: 1 });
      }
      send(dst, 'pointerup', b, { buttons: 0 });
      send(dst, 'mouseup', b, { buttons: 0 });
    }
    return ok({ trusted: false, html5: draggable });
  }

  function setNativeValue(el, value) {
    const w = winOf(el);
    const proto = tagOf(el) === 'textarea' ? w.HTMLTextAreaElement : tagOf(el) === 'select' ? w.HTMLSelectElement : w.HTMLInputElement;
    const desc = proto && Object.getOwnPropertyDescriptor(proto.prototype, 'value');
    if (desc && desc.set) desc.set.call(el, value); else el.value = value;
  }
  function fireInputChange(el, data, inputType) {
    const w = winOf(el);
    let event;
    try { event = new w.InputEvent('input', { bubbles: true, composed: true, data: data == null ? null : data, inputType: inputType || 'insertText' }); } catch (e) { event = new w.Event('input', { bubbles: true, composed: true }); }
    $.dispatchEvent(el, event);
    $.dispatchEvent(el, new w.Event('change', { bubbles: true }));
  }
  function selectAllIn(el) {
    const sel = $.ownerDocument(el).getSelection ? $.doc_getSelection($.ownerDocument(el)) : null;
    if (!sel) return;
    const range = $.doc_createRange($.ownerDocument(el));
    range.selectNodeContents(el);
    sel.removeAllRanges();
    sel.addRange(range);
  }
  const exec = (el, command, value) => { try { return $.doc_execCommand($.ownerDocument(el), command, false, value); } catch (e) { return false; } };
  const HINTS = { date: 'YYYY-MM-DD', time: 'HH:MM', 'datetime-local': 'YYYY-MM-DDTHH:MM', month: 'YYYY-MM', week: 'YYYY-Www', color: '#rrggbb' };

  function fill(args) {
    const el = approvedTarget(args);
    if (isFailure(el)) return el;
    const value = args.value == null ? '' : String(args.value);
    if (!isEditable(el))
      return fail('not_editable', tagOf(el) === 'select' ? 'use select_option for a <select>' : 'element is not editable', { target: describe(el) });
    focusEl(el);
    if (el.isContentEditable && !isTextField(el) && !isValueField(el)) {
      selectAllIn(el);
      const inserted = value === '' ? exec(el, 'delete') : exec(el, 'insertText', value);
      if (!inserted || collapse(el.innerText) !== collapse(value)) { el.textContent = value; fireInputChange(el, value, 'insertText'); }
      return ok({ value: el.innerText });
    }
    if (isValueField(el)) {
      setNativeValue(el, value);
      if (value !== '' && el.value !== value) {
        const extra = { target: describe(el) };
        if (HINTS[inputType(el)]) extra.hint = HINTS[inputType(el)];
        return fail('usage', `value ${JSON.stringify(value)} is not valid for <input type=${el.type}>`, extra);
      }
      fireInputChange(el, value, 'insertReplacementText');
      return ok({ value: el.value });
    }
    if (typeof el.select === 'function') { try { el.select(); } catch (e) { /* not selectable */ } }
    setNativeValue(el, value);
    fireInputChange(el, value, 'insertReplacementText');
    return ok(inputType(el) === 'password' && tagOf(el) === 'input' ? {} : { value: el.value });
  }

  function focusOp(args) {
    const el = approvedTarget(args);
    if (isFailure(el)) return el;
    focusEl(el);
    return ok();
  }

  function focusForTyping(args) {
    const el = approvedTarget(args);
    if (isFailure(el)) return el;
    if (!isEditable(el)) return fail('not_editable', 'element is not editable', { target: describe(el) });
    focusEl(el);
    if (args.clear) {
      if (isTextField(el)) { setNativeValue(el, ''); fireInputChange(el, null, 'deleteContentBackward'); } else if (el.isContentEditable) {
        selectAllIn(el);
        if (!exec(el, 'delete')) el.textContent = '';
      }
    }
    if (isTextField(el) && typeof el.setSelectionRange === 'function') {
      try { el.setSelectionRange(el.value.length, el.value.length); } catch (e) { /* no caret in this type */ }
    } else if (el.isContentEditable) {
      const sel = $.doc_getSelection($.ownerDocument(el));
      if (sel) { const r = $.doc_createRange($.ownerDocument(el)); r.selectNodeContents(el); r.collapse(false); sel.removeAllRanges(); sel.addRange(r); }
    }
    const active = $.doc_activeElement($.ownerDocument(el));
    return ok({ focused: !!active && (active === el || el.contains(active)) });
  }

  function focusedElement() {
    let el = $.doc_activeElement(document);
    for (;;) {
      if (el && $.shadowRoot(el) && $.shadowRoot(el).activeElement) { el = $.shadowRoot(el).activeElement; continue; }
      if (el && (tagOf(el) === 'iframe' || tagOf(el) === 'frame')) {
        try { const inner = el.contentDocument && el.contentDocument.activeElement; if (inner) { el = inner; continue; } } catch (e) { /* cross-origin */ }
      }
      return el;
    }
  }

  function composition(args) {
    const el = focusedElement();
    if (!el) return fail('not_found', 'no focused element');
    const w = winOf(el);
    const fire = (type, data) => $.dispatchEvent(el, new w.CompositionEvent(type, { bubbles: true, cancelable: true, composed: true, data }));
    if (args.phase === 'start') { fire('compositionstart', ''); fire('compositionupdate', String(args.text || '')); } else fire('compositionend', String(args.text || ''));
    return ok();
  }

  function synthType(args) {
    const focused = focusForTyping({ target: args.target, clear: args.clear, expect: args.expect });
    if (isFailure(focused)) return focused;
    const el = resolveTarget(args.target);
    const text = args.text == null ? '' : String(args.text);
    const composed = /[^\u0000-\u007f]/.test(text);
    const w = winOf(el);
    if (composed) composition({ phase: 'start', text });
    let fallback = false;
    for (const ch of text) {
      const init = { key: ch === '\n' ? 'Enter' : ch, bubbles: true, cancelable: true, composed: true, isComposing: composed };
      const proceed = $.dispatchEvent(el, new w.KeyboardEvent('keydown', init));
      if (proceed) {
        let inserted;
        if (ch === '\n' && tagOf(el) === 'input') inserted = true;
        else inserted = ch === '\n' ? exec(el, 'insertParagraph') : exec(el, 'insertText', ch);
        if (!inserted) {
          fallback = true;
          if (isTextField(el)) {
            const start = el.selectionStart == null ? el.value.length : el.selectionStart;
            const end = el.selectionEnd == null ? el.value.length : el.selectionEnd;
            setNativeValue(el, el.value.slice(0, start) + ch + el.value.slice(end));
            try { el.setSelectionRange(start + ch.length, start + ch.length); } catch (e) { /* no caret */ }
            $.dispatchEvent(el, new w.InputEvent('input', { bubbles: true, composed: true, data: ch, inputType: composed ? 'insertCompositionText' : 'insertText', isComposing: composed }));
          } else exec(el, 'insertText', ch);
        }
      }
      $.dispatchEvent(el, new w.KeyboardEvent('keyup', init));
    }
    if (composed) composition({ phase: 'end', text });
    if (fallback && isTextField(el)) $.dispatchEvent(el, new w.Event('change', { bubbles: true }));
    return ok(isTextField(el) && inputType(el) !== 'password' ? { trusted: false, value: el.value } : { trusted: false });
  }

  // The options of a <select> a choice names, each by its value or its label (or an object
  // naming one of them, or its index). A word that is one option's value and another's label
  // is refused: the person reads labels, and could not tell which one the agent means.
  function chosenOptions(el, wanted) {
    if (tagOf(el) !== 'select') return fail('unsupported', 'select_option needs a <select>; for a custom listbox click the option ref', { target: describe(el) });
    if (!wanted.length) return fail('usage', 'pass at least one option');
    if (wanted.length > 1 && !el.multiple) return fail('usage', 'this <select> is not multiple; pass one option', { target: describe(el) });
    const options = Array.from(el.options);
    const byLabel = (text) => {
      const c = collapse(text);
      return options.find((o) => optionLabel(o) === c) || options.find((o) => optionLabel(o).toLowerCase() === c.toLowerCase());
    };
    // A failure names an option by the label its list draws; one it does not draw (hidden, or
    // scrolled out of a list's view) by its place and value alone.
    const shown = optionsShown(el);
    const named = (o, entry) => (shown.includes(o) ? Object.assign({ label: optionLabel(o) }, entry) : Object.assign(entry, { drawn: false }));
    const matched = [];
    for (const choice of wanted) {
      let found;
      if (typeof choice === 'string') {
        const byValue = options.find((o) => o.value === choice);
        const labelled = byLabel(choice);
        if (byValue && labelled && byValue !== labelled)
          return fail('ambiguous', JSON.stringify(choice) + ' is the value of '
            + (shown.includes(byValue) ? 'the option labelled ' + JSON.stringify(optionLabel(byValue)) : 'an option its list does not draw')
            + ' and the label of another; choose by { value } or { label }', { target: describe(el),
            options: [byValue, labelled].map((o) => named(o, { value: o.value, index: o.index })) });
        found = byValue || labelled;
      } else if (choice && typeof choice === 'object' && 'value' in choice) found = options.find((o) => o.value === String(choice.value));
      else if (choice && typeof choice === 'object' && 'label' in choice) found = byLabel(choice.label);
      else if (choice && typeof choice === 'object' && Number.isInteger(choice.index)) found = options[choice.index];
      if (!found) {
        const details = { target: describe(el), available: shown.slice(0, 50).map((o) => ({ label: optionLabel(o), value: o.value })) };
        if (shown.length < options.length) details.not_drawn = options.length - shown.length;
        return fail('not_found', 'no option matches ' + JSON.stringify(choice), details);
      }
      if (found.disabled) return fail('disabled', 'the option ' + JSON.stringify(choice) + ' chooses is disabled', { target: describe(el) });
      matched.push(found);
    }
    return matched;
  }
  // The options an approval's question names: each as it is drawn in the list, by its label.
  function choices(args) {
    const el = resolveTarget(args.target);
    if (isFailure(el)) return el;
    const matched = chosenOptions(el, Array.isArray(args.options) ? args.options : []);
    if (isFailure(matched)) return matched;
    return ok({ chosen: matched.map((o) => Object.assign({ label: optionLabel(o), index: o.index }, optionPlace(el, o))) });
  }
  function selectOption(args) {
    const el = approvedTarget(args);
    if (isFailure(el)) return el;
    if (isDisabled(el)) return fail('disabled', 'element is disabled', { target: describe(el) });
    const matched = chosenOptions(el, Array.isArray(args.options) ? args.options : []);
    if (isFailure(matched)) return matched;
    const options = Array.from(el.options);
    // The options the person read of in the question, by their place and their label.
    const read = args.expect && Array.isArray(args.expect.choices) ? args.expect.choices : null;
    if (read && (read.length !== matched.length
      || matched.some((o, i) => !read[i] || read[i].index !== o.index || read[i].label !== optionLabel(o))))
      return fail('stale', 'the options chosen are no longer those the action was approved on', { reason: 'changed' });
    focusEl(el);
    for (const o of options) o.selected = matched.includes(o);
    const w = winOf(el);
    $.dispatchEvent(el, new w.Event('input', { bubbles: true, composed: true }));
    $.dispatchEvent(el, new w.Event('change', { bubbles: true }));
    return ok({ selected: options.filter((o) => o.selected).map((o) => ({ label: optionLabel(o), value: o.value, index: o.index })) });
  }

  const isCheckable = (el) => (tagOf(el) === 'input' && ['checkbox', 'radio'].includes(inputType(el)))
    || ['checkbox', 'radio', 'switch', 'menuitemcheckbox', 'menuitemradio'].includes(roleOf(el));
  // What a tick acts on: the control itself, or the one a label is for.
  const controlOf = (el) => (!isCheckable(el) && tagOf(el) === 'label' && el.control ? el.control : el);

  function checkTarget(args) {
    const named = resolveTarget(args.target);
    if (isFailure(named)) return named;
    const el = controlOf(named);
    if (!isCheckable(el)) return fail('unsupported', 'element is not a checkbox, radio, or switch', { target: describe(el) });
    const state = checkedState(el);
    return ok({ ref: assignRef(el), checked: state === true, mixed: state === 'mixed',
      radio: (tagOf(el) === 'input' && inputType(el) === 'radio') || ['radio', 'menuitemradio'].includes(roleOf(el)) });
  }

  function labelFor(args) {
    const el = resolveTarget(args.target);
    if (isFailure(el)) return el;
    const labels = el.labels ? Array.from(el.labels) : [];
    const enclosing = el.closest ? $.closest(el, 'label') : null;
    if (enclosing && !labels.includes(enclosing)) labels.push(enclosing);
    const visible = labels.find(isVisible);
    if (!visible) return fail('not_visible', 'the control and its labels are hidden', { target: describe(el) });
    return ok({ label: assignRef(visible) });
  }

  function setFiles(args) {
    const el = approvedTarget(args);
    if (isFailure(el)) return el;
    if (tagOf(el) !== 'input' || inputType(el) !== 'file') return fail('unsupported', 'set_input_files needs an <input type=file>', { target: describe(el) });
    if (isDisabled(el)) return fail('disabled', 'element is disabled', { target: describe(el) });
    const files = Array.isArray(args.files) ? args.files : [];
    if (files.length > 1 && !el.multiple) return fail('usage', 'this file input is not multiple; pass one file', { target: describe(el) });
    const w = winOf(el);
    let transfer;
    try { transfer = new w.DataTransfer(); } catch (e) { return fail('unsupported', 'this WebView cannot construct a FileList'); }
    for (const record of files) {
      const raw = atob(record.base64 || '');
      const bytes = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
      transfer.items.add(new w.File([bytes], record.name, { type: record.mime || '', lastModified: record.last_modified || Date.now() }));
    }
    el.files = transfer.files;
    $.dispatchEvent(el, new w.Event('input', { bubbles: true, composed: true }));
    $.dispatchEvent(el, new w.Event('change', { bubbles: true }));
    return ok({ files: Array.from(el.files).map((f) => ({ name: f.name, size: f.size, type: f.type })) });
  }

  function scrollTo(args) {
    const el = resolveTarget(args.target);
    if (isFailure(el)) return el;
    scrollIntoViewIfNeeded(el);
    return ok({ rect: topRect(el) });
  }

  // What a person sees of an element, judged as the outline judges it: whether it is drawn at
  // all, and its text as drawn (cut to `max_text` characters when given).
  function seen(args) {
    const el = resolveTarget(args.target);
    if (isFailure(el)) return el;
    return withUnseenCache(() => {
      const parts = [];
      walkDrawn(el, parts, {});
      let text = parts.join('').replace(/\s+/g, ' ').trim();
      const raw = /\S/.test(String($.textContent(el) || ''));
      const visible = isVisible(el) && !clippedAway(el) && (!raw || text !== '');
      const max = Number.isInteger(args.max_text) && args.max_text >= 0 ? args.max_text : null;
      const cut = max !== null && text.length > max;
      if (cut) text = text.slice(0, max);
      return ok({ visible, text, text_truncated: cut });
    });
  }

  // The text drawn in an element, in the order it is drawn, into `parts`: its texts as drawn and
  // what its ::before and ::after draw. `opts.skip` leaves an element out (a control inside its
  // label); `opts.values` adds the value a button input draws, where it is drawn; `opts.sized`
  // gathers each drawn text (a pseudo-element's too) with the size of its letters.
  const chainZoom = (el) => {
    let zoom = 1;
    for (let p = el; p && $.nodeType(p) === 1; p = $.parentElement(p)) { const st = styleOf(p); if (st && Number(st.zoom) > 0) zoom *= Number(st.zoom); }
    return zoom;
  };
  function walkDrawn(el, parts, opts) {
    const sized = (text, holder) => {
      if (!opts.sized || !/\S/.test(text)) return;
      const st = styleOf(holder);
      opts.sized.push({ text, px: st ? Math.round(parseFloat(st.fontSize) * chainZoom(holder)) || 0 : 0 });
    };
    const styled = (node, which) => {
      const text = drawnContent(node, which);
      if (text && opts.sized) {
        let ps;
        try { ps = winOf(node).getComputedStyle(node, which); } catch (e) { ps = null; }
        opts.sized.push({ text, px: ps ? Math.round(parseFloat(ps.fontSize) * chainZoom(node)) || 0 : 0 });
      }
      return text;
    };
    const walk = (node) => {
      const type = $.nodeType(node);
      if (type === 3) { const text = drawnText(node); parts.push(text); sized(text, textHolder(node)); return; }
      if (type !== 1 || node === opts.skip) return;
      const tag = tagOf(node);
      if (SKIP_TAGS.has(tag) || (node !== el && !holdsShownOrBoxless(node))) return;
      if (opts.values && isButtonInput(node)) {
        const value = node.value || (inputType(node) === 'submit' ? 'Submit' : inputType(node) === 'reset' ? 'Reset' : '');
        // Judged on the picture where it was, else by the rules.
        const drawn = painted && painted.values.has(node) ? valueDrawn(node) : !textUnseen(node);
        if (value && drawn) { parts.push(' ' + value + ' '); sized(value, node); }
        return;
      }
      const st = styleOf(node);
      const apart = !!st && !/^inline/.test(st.display);
      if (apart) parts.push(' ');
      parts.push(styled(node, '::before'));
      if (tag === 'slot') {
        const assigned = node.assignedNodes ? node.assignedNodes({ flatten: true }) : [];
        for (const n of assigned.length ? assigned : Array.from($.childNodes(node))) walk(n);
      } else {
        for (const c of drawnChildren(node)) walk(c);
      }
      parts.push(styled(node, '::after'));
      if (apart) parts.push(' ');
    };
    walk(el);
  }
  const drawnWords = (el, opts) => { const parts = []; walkDrawn(el, parts, opts); return collapse(parts.join('')); };

  // ---- what a question about an element quotes ----
  // A person knows an element by the words drawn in it, or, for a control that holds none of
  // its own (a box to tick, a field, a list to choose from), beside it; what the page names it
  // (a label attribute, a picture's alt, a hidden text) may be other words. A question quotes
  // the drawn words, judged as the agent's readings judge them, and the name after them.
  const BESIDE_WORDS = 200;
  // How far an element's line reaches up its ancestors: to those no taller than a few of its
  // lines, three at most. Calls `each(node, parent)` for every step, from the element's own
  // parent (whatever its height) up; answers the last parent, whose part of the page holds all
  // that was looked at.
  function upTheLine(el, each) {
    const r = $.getBoundingClientRect(el);
    const tall = 4 * Math.max(r.height, 16);
    let node = el, area = el;
    for (let depth = 0; depth < 3; depth++) {
      const parent = $.parentElement(node);
      if (!parent || (depth > 0 && $.getBoundingClientRect(parent).height > tall)) break;
      area = parent;
      if (each && each(node, parent)) break;
      node = parent;
    }
    return area;
  }
  // Whether a node is drawn on the element's line: its first box (its last, before the element)
  // level with the element's box (true), or, before it, just above it, as a field's label is
  // ("above"); null for a node drawn nowhere. A box laid out as its children alone is drawn
  // where they are.
  function onTheLine(n, r, before) {
    let rects;
    if ($.nodeType(n) === 3 || boxless(n)) { const range = rangeFor($.ownerDocument(n)); range.selectNodeContents(n); rects = range.getClientRects(); }
    else rects = $.getClientRects(n);
    rects = Array.prototype.filter.call(rects, (b) => b.width > 0 && b.height > 0);
    if (!rects.length) return null;
    const b = before ? rects[rects.length - 1] : rects[0];
    if (b.bottom > r.top && b.top < r.bottom) return true;
    return before && b.bottom <= r.top && r.top - b.bottom <= Math.max(r.height, 24) ? 'above' : false;
  }
  // Its labels drawn on its line or right beside it, else what labels it by reference drawn so,
  // else the text drawn next to it on its line, up to the next control on either side: the
  // words after it and before it both, each with the size of its letters, where both sides have
  // words (a small word after a box is not all that is drawn beside it). A label drawn
  // elsewhere (far down the page, beside another control) is not what the person reads beside
  // it. Answers the words, and the sides where there are two.
  function wordsBeside(el) {
    const r = $.getBoundingClientRect(el);
    const near = (n) => {
      if (composedContains(n, el)) return $.getBoundingClientRect(n).height <= 4 * Math.max(r.height, 16);
      const before = !!($.ownerDocument(n) === $.ownerDocument(el) && (n.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING));
      return !!onTheLine(n, r, before);
    };
    const of = (nodes) => collapse(nodes.filter((n) => holdsShownOrBoxless(n) && near(n)).map((n) => drawnWords(n, { skip: el })).join(' '));
    let text = of(labelsOf(el));
    if (text) return { words: text, sides: null };
    const ids = collapse(attr(el, 'aria-labelledby'));
    if (ids) {
      const doc = $.ownerDocument(el);
      text = of(ids.split(' ').map((id) => doc.getElementById(id)).filter((n) => n && n !== el));
      if (text) return { words: text, sides: null };
    }
    const holdsControl = (n) => isInteractive(n, roleOf(n)) || !!$.querySelector(n, 'input, select, textarea, button, a[href], [role]');
    const sides = [];
    upTheLine(el, (node) => {
      for (const step of [$.previousSibling, $.nextSibling]) {
        if (sides.some((side) => side.step === step)) continue;
        const before = step === $.previousSibling;
        const found = [];
        const sized = [];
        let length = 0, level = false;
        for (let n = step(node); n && length < BESIDE_WORDS; n = step(n)) {
          const type = $.nodeType(n);
          if (type !== 1 && type !== 3) continue;
          if (type === 1 && holdsControl(n)) break;
          const line = onTheLine(n, r, before);
          if (line === null) continue;
          if (!line) break;
          let words;
          if (type === 3) {
            words = collapse(drawnText(n));
            const st = words && styleOf(textHolder(n));
            if (st) sized.push(Math.round(parseFloat(st.fontSize) * chainZoom(textHolder(n))) || 0);
          } else {
            const parts = [];
            words = drawnWords(n, { sized: parts });
            for (const part of parts) sized.push(part.px);
          }
          if (words) { found.push(words); length += words.length; level = level || line === true; }
        }
        if (found.length)
          sides.push({ step, level, text: collapse((before ? found.reverse() : found).join(' ')), px: sized.length ? Math.max(...sized) : 0 });
      }
      return sides.length === 2;
    });
    // Words above it are a field's label only where none are drawn after it on its line.
    sides.sort((a, b) => (a.step === $.previousSibling ? -1 : 0) - (b.step === $.previousSibling ? -1 : 0));
    if (sides.length === 2 && !sides[0].level) sides.shift();
    if (!sides.length) return { words: '', sides: null };
    if (sides.length === 1) return { words: sides[0].text, sides: null };
    return { words: sides.map((side) => side.text).join(' '), sides: sides.map((side) => ({ text: clipEnds(side.text, 160), px: side.px })) };
  }
  // The parts of the document whose words `wordsBeside` may quote: the part of its line
  // `upTheLine` reaches, and its labels wherever they are.
  function partsBeside(el) {
    const parts = [upTheLine(el)];
    const doc = $.ownerDocument(el);
    const ids = collapse(attr(el, 'aria-labelledby'));
    const named = ids ? ids.split(' ').map((id) => doc.getElementById(id)).filter(Boolean) : [];
    for (const n of labelsOf(el).concat(named)) if (!parts.some((p) => composedContains(p, n))) parts.push(n);
    return parts;
  }
  // What is painted over an element at a point: the topmost element there that neither is it,
  // nor holds it, nor is held by it, and draws over it (a picture, an opaque box), whether a
  // pointer reaches it or not; null where the element, or something it shows through, is on top.
  function coverAt(el, x, y) {
    const root = $.getRootNode(el);
    const points = pointsIn[$.nodeType(root)] || pointsIn[9];
    let hits = [];
    try { hits = points(root, x, y); } catch (e) { hits = []; }
    for (const hit of hits) {
      if (hit === el || composedContains(el, hit) || composedContains(hit, el)) break;
      if (drawsOver(hit)) return hit;
    }
    return unhitCover(el, x, y);
  }
  // The element painted over most of an element's box, judged at points across it; null where
  // no one element covers more than half of them.
  const COVER_POINTS = [1 / 6, 1 / 2, 5 / 6];
  function coverOf(el) {
    const r = $.getBoundingClientRect(el);
    if (r.width < 1 || r.height < 1) return null;
    const counts = new Map();
    for (const fx of COVER_POINTS) for (const fy of COVER_POINTS) {
      const cover = coverAt(el, r.left + r.width * fx, r.top + r.height * fy);
      if (cover) counts.set(cover, (counts.get(cover) || 0) + 1);
    }
    for (const [cover, n] of counts) if (n * 2 > COVER_POINTS.length ** 2) return cover;
    return null;
  }
  // What is drawn over a part of an element, not most of it: another element painted over it
  // (found at points across it), or a picture or opaque box of its own placed over it out of
  // its flow (absolutely, or fixed). The largest, as its box within the element's, relative to
  // the element's box, with the share of the element it takes; a picture's words are pixels,
  // read from the question's picture, and a box's are its drawn words. Null where none takes
  // a tenth of it.
  const PART_POINTS = [1 / 10, 3 / 10, 1 / 2, 7 / 10, 9 / 10];
  const PART_LEAST = 0.1;
  function partCover(el) {
    const r = $.getBoundingClientRect(el);
    const area = r.width * r.height;
    if (r.width < 1 || r.height < 1) return null;
    const found = new Set();
    for (const fx of PART_POINTS) for (const fy of PART_POINTS) {
      const cover = coverAt(el, r.left + r.width * fx, r.top + r.height * fy);
      if (cover) found.add(cover);
    }
    const stack = Array.from($.childNodes($.shadowRoot(el) || el));
    for (let looked = 0; stack.length && looked < 500; looked++) {
      const node = stack.pop();
      if ($.nodeType(node) !== 1) continue;
      const st = styleOf(node);
      if (st && (st.position === 'absolute' || st.position === 'fixed') && isVisible(node) && (isPicture(node) || drawsOver(node))) {
        found.add(node);
        continue;
      }
      for (const c of Array.from($.childNodes($.shadowRoot(node) || node))) stack.push(c);
    }
    let best = null;
    for (const cover of found) {
      const c = $.getBoundingClientRect(cover);
      const left = Math.max(c.left, r.left), top = Math.max(c.top, r.top);
      const w = Math.min(c.right, r.right) - left, h = Math.min(c.bottom, r.bottom) - top;
      if (w < 1 || h < 1) continue;
      const share = (w * h) / area;
      if (share < PART_LEAST || (best && share <= best.share)) continue;
      best = { cover, share, x: left - r.left, y: top - r.top, width: w, height: h };
    }
    if (!best) return null;
    const picture = isPicture(best.cover) || PICTURE_TAGS.has(tagOf(best.cover));
    const part = { picture, percent: Math.min(99, Math.round(best.share * 100)), x: best.x, y: best.y, width: best.width, height: best.height };
    if (!picture) part.words = clipEnds(drawnWords(best.cover, { values: true }), 160);
    return part;
  }
  // Whether an element is itself a picture: an image, a drawing, a canvas, a video, a
  // background picture.
  const PICTURE_ELEMENTS = new Set(['img', 'svg', 'canvas', 'video', 'object', 'embed']);
  const isPicture = (node) => {
    const tag = tagOf(node);
    if (tag === 'img' ? node.complete && node.naturalWidth > 0 : PICTURE_ELEMENTS.has(tag) || (tag === 'input' && inputType(node) === 'image'))
      return true;
    const st = styleOf(node);
    return !!st && /url\(/.test(st.backgroundImage || '');
  };
  // How much of an element's box the largest picture of its own or inside it fills, from 0 to 1.
  function pictureShare(el) {
    const box = $.getBoundingClientRect(el);
    const area = box.width * box.height;
    let share = 0;
    const stack = [el];
    for (let looked = 0; stack.length && looked < 500; looked++) {
      const node = stack.pop();
      const passed = boxless(node);
      if (!passed && !isVisible(node)) continue;
      if (!passed && isPicture(node)) {
        const r = $.getBoundingClientRect(node);
        const w = Math.min(r.right, box.right) - Math.max(r.left, box.left), h = Math.min(r.bottom, box.bottom) - Math.max(r.top, box.top);
        // A picture in a box of no size is all there is of it.
        share = Math.max(share, area < 1 ? 1 : w > 0 && h > 0 ? (w * h) / area : 0);
        if (tagOf(node) === 'svg') continue;
      }
      // A shadow root is no element: its children are its child nodes that are elements.
      for (const c of Array.from($.childNodes($.shadowRoot(node) || node))) if ($.nodeType(c) === 1) stack.push(c);
    }
    return share;
  }
  // Whether an element holds a part drawn where no reading reaches: a custom element (the kind
  // that keeps its own tree in a closed shadow root) that takes room on the page, with no open
  // shadow root and nothing of its own that is drawn, nor words a style gives it. Its words, if any, cannot be read, and a
  // question says so rather than that none are drawn.
  function unreadPart(el) {
    const stack = [el];
    for (let looked = 0; stack.length && looked < 500; looked++) {
      const node = stack.pop();
      const shadow = $.shadowRoot(node);
      if (!shadow && tagOf(node).includes('-') && holdsShown(node)) {
        const r = $.getBoundingClientRect(node);
        const own = Array.prototype.some.call($.childNodes(node), (c) => ($.nodeType(c) === 3 && /\S/.test(c.data))
          || ($.nodeType(c) === 1 && (holdsShown(c) || boxless(c))));
        // What its ::before or ::after gives is read as any other words.
        const styled = !!pseudoText(node, '::before') || !!pseudoText(node, '::after');
        if (r.width >= 1 && r.height >= 1 && !own && !styled && !isPicture(node)) return true;
      }
      for (const c of Array.from($.childNodes(shadow || node))) if ($.nodeType(c) === 1) stack.push(c);
    }
    return false;
  }
  // A picture that fills this much of an element is what the person sees of it.
  const PICTURE_FILLS = 0.5;
  // The words an approval's question quotes of an element: those drawn in it, else those beside
  // it ("beside"), else an empty field's placeholder. Where something else is painted over most
  // of it, its own words are not seen: a picture over it draws it as a picture, another element
  // covers it ("covered", that element's drawn words). Where a picture fills most of it, it is
  // drawn as a picture, and the words drawn on it are given with the size of their letters
  // ("sized"), a ::before or ::after among them where the picture shows its ink.
  function drawnNaming(el) {
    return withUnseenCache(() => {
      const field = tagOf(el) === 'select' || tagOf(el) === 'textarea'
        || (tagOf(el) === 'input' && !isButtonInput(el) && inputType(el) !== 'image');
      const cover = coverOf(el);
      if (cover && isPicture(cover)) return { words: '', beside: false, picture: true };
      if (cover) return { words: '', beside: false, picture: false, covered: clipEnds(drawnWords(cover, { values: true }), 160) };
      const share = pictureShare(el);
      if (!field && share >= PICTURE_FILLS) {
        const sized = [];
        const words = drawnWords(el, { values: true, sized });
        // Drawn on the picture, the words are quoted with their size; a picture with none of
        // its own is known by the words beside it.
        if (words) {
          const runs = [];
          for (const part of sized) {
            const last = runs[runs.length - 1];
            if (last && last.px === part.px) last.text += ' ' + part.text; else runs.push({ text: part.text, px: part.px });
          }
          return { words: clipEnds(words, 160), beside: false, picture: true,
            sized: runs.slice(0, 4).map((run) => ({ text: clipEnds(run.text, 160), px: run.px })) };
        }
        const beside = wordsBeside(el);
        return { words: clipEnds(beside.words, 160), beside: !!beside.words, picture: true, sides: beside.sides || undefined };
      }
      let words = field ? '' : drawnWords(el, { values: true });
      const unread = !field && unreadPart(el);
      let beside = false, sides;
      if (!words && !unread) { const found = wordsBeside(el); words = found.words; beside = !!words; sides = found.sides || undefined; }
      // An empty field shows its placeholder.
      if (!words && isTextField(el) && !el.value && !textUnseen(el)) words = collapse(attr(el, 'placeholder'));
      // A field is said to be drawn as a picture only where no words name it.
      return { words: clipEnds(words, 160), beside, picture: !words && share > 0, sides, unread: unread || undefined,
        part: partCover(el) || undefined };
    });
  }

  function elementBox(args) {
    const el = resolveTarget(args.target);
    if (isFailure(el)) return el;
    if (!isVisible(el)) return fail('not_visible', 'element is not visible', { target: describe(el) });
    const rect = topRect(el);
    return ok({ rect, document: { x: rect.x + window.scrollX, y: rect.y + window.scrollY, width: rect.width, height: rect.height }, ref: assignRef(el) });
  }

  // ---- page-wide ops ----
  function metrics() {
    const de = $.doc_documentElement(document), body = $.doc_body(document);
    return ok({ width: Math.max(de.scrollWidth, body ? body.scrollWidth : 0, de.clientWidth),
      height: Math.max(de.scrollHeight, body ? body.scrollHeight : 0, de.clientHeight),
      viewport_width: window.innerWidth, viewport_height: window.innerHeight, scroll_x: window.scrollX, scroll_y: window.scrollY,
      device_pixel_ratio: window.devicePixelRatio || 1 });
  }

  function settle(args) {
    const quiet = args.quiet_ms > 0 ? args.quiet_ms : 150;
    const max = args.max_ms > 0 ? args.max_ms : 2000;
    const start = Date.now();
    return new Promise((resolve) => {
      let quietTimer = null;
      const done = () => { observer.disconnect(); clearTimeout(quietTimer); clearTimeout(maxTimer); resolve(ok({ elapsed_ms: Date.now() - start })); };
      const observer = new MutationObserver(() => { clearTimeout(quietTimer); quietTimer = setTimeout(done, quiet); });
      observer.observe(document, { childList: true, attributes: true, characterData: true, subtree: true });
      quietTimer = setTimeout(done, quiet);
      const maxTimer = setTimeout(done, max);
    });
  }

  function frame() {
    return new Promise((resolve) => {
      let settled = false;
      const finish = () => { if (!settled) { settled = true; resolve(ok()); } };
      requestAnimationFrame(() => requestAnimationFrame(finish));
      setTimeout(finish, 100);
    });
  }

  const escapeMd = (t) => t.replace(/[\\`*_[\]]/g, '\\$&');

  // The text drawn in an element, its white space as written: each of its texts as drawn.
  function drawnTextOf(node) {
    let out = '';
    const walk = (n) => {
      for (let c = $.firstChild(n); c; c = $.nextSibling(c)) {
        const type = $.nodeType(c);
        if (type === 3) out += drawnText(c);
        else if (type === 1 && !SKIP_TAGS.has(tagOf(c)) && holdsShown(c)) walk(c);
      }
    };
    walk(node);
    return out;
  }
  function inlineText(node) {
    if ($.nodeType(node) === 3) return escapeMd(drawnText(node).replace(/\s+/g, ' '));
    if ($.nodeType(node) !== 1) return '';
    const tag = tagOf(node);
    if ((BLOCK_SKIP.has(tag) && tag !== 'button') || !holdsShown(node)) return '';
    if (tag === 'br') return '\n';
    if (tag === 'img') return attr(node, 'alt') ? '![' + escapeMd(attr(node, 'alt')) + ']' : '';
    if (tag === 'code') { const code = drawnTextOf(node); return /\S/.test(code) ? '`' + code + '`' : ''; }
    const inner = escapeMd(drawnContent(node, '::before')) + Array.prototype.map.call(drawnChildren(node), inlineText).join('')
      + escapeMd(drawnContent(node, '::after'));
    if (tag === 'a' && $.hasAttribute(node, 'href')) return inner.trim() ? '[' + inner.trim() + '](' + absoluteUrl(node, 'href') + ')' : '';
    if ((tag === 'b' || tag === 'strong') && inner.trim()) return '**' + inner.trim() + '**';
    if ((tag === 'em' || tag === 'i') && inner.trim()) return '_' + inner.trim() + '_';
    return inner;
  }

  function listBlock(list, depth) {
    const lines = [];
    let number = 0;
    for (const li of $.children(list)) {
      if (tagOf(li) !== 'li' || !holdsShown(li)) continue;
      number += 1;
      const own = Array.from($.childNodes(li)).filter((c) => !($.nodeType(c) === 1 && ['ul', 'ol'].includes(tagOf(c))))
        .map((c) => ($.nodeType(c) === 3 ? escapeMd(drawnText(c).replace(/\s+/g, ' ')) : inlineText(c))).join('');
      lines.push('  '.repeat(depth) + (tagOf(list) === 'ol' ? number + '. ' : '- ') + collapse(own));
      for (const c of $.children(li)) if (['ul', 'ol'].includes(tagOf(c))) { const nested = listBlock(c, depth + 1); if (nested) lines.push(nested); }
    }
    return lines.join('\n');
  }

  function tableBlock(table) {
    const rows = Array.from($.querySelectorAll(table, 'tr')).filter((tr) => $.closest(tr, 'table') === table)
      .map((tr) => Array.from($.children(tr)).filter((c) => ['th', 'td'].includes(tagOf(c)))
        .map((c) => inlineText(c).replace(/\n/g, ' ').replace(/\|/g, '\\|').trim()));
    const width = rows.reduce((m, r) => Math.max(m, r.length), 0);
    if (!rows.length || !width) return '';
    const line = (cells) => '| ' + cells.concat(Array(width - cells.length).fill('')).join(' | ') + ' |';
    return [line(rows[0]), '|' + ' --- |'.repeat(width)].concat(rows.slice(1).map(line)).join('\n');
  }

  function textMarkdown(args) {
    let root;
    if (args.target) { const r = resolveTarget(args.target); if (isFailure(r)) return r; root = r; } else if (args.all === true) root = pageRoot();
    else {
      const main = $.doc_querySelector(document, 'main, [role=main]');
      const articles = Array.from($.doc_querySelectorAll(document, 'article')).filter(isRendered);
      root = main && isRendered(main) ? main : articles.length === 1 ? articles[0] : pageRoot();
    }
    const maxChars = args.max_chars > 0 ? args.max_chars : 20000;
    const skipChrome = !args.target && args.all !== true && (root === $.doc_body(document) || root === $.doc_documentElement(document));
    const blocks = [];
    let buffer = '';
    const flush = () => {
      const t = buffer.replace(/[ \t]+/g, ' ').replace(/ *\n */g, '\n').trim();
      if (t) blocks.push(t);
      buffer = '';
    };
    const walk = (node) => {
      if ($.nodeType(node) === 3) { buffer += escapeMd(drawnText(node)); return; }
      if ($.nodeType(node) !== 1) return;
      const tag = tagOf(node);
      if (BLOCK_SKIP.has(tag) || !holdsShown(node)) return;
      const role = roleOf(node);
      if (skipChrome && ['navigation', 'banner', 'contentinfo', 'complementary'].includes(role)) return;
      if (/^h[1-6]$/.test(tag) || role === 'heading') {
        flush();
        const text = collapse(inlineText(node));
        if (text) blocks.push('#'.repeat(headingLevel(node)) + ' ' + text);
        return;
      }
      if (tag === 'ul' || tag === 'ol') { flush(); const b = listBlock(node, 0); if (b.trim()) blocks.push(b); return; }
      if (tag === 'table') { flush(); const b = tableBlock(node); if (b) blocks.push(b); return; }
      if (tag === 'pre') { flush(); const pre = drawnTextOf(node); if (/\S/.test(pre)) blocks.push('```\n' + pre.replace(/\n$/, '') + '\n```'); return; }
      if (tag === 'blockquote') { flush(); const t = inlineText(node).trim(); if (t) blocks.push(t.split('\n').map((l) => '> ' + l).join('\n')); return; }
      if (tag === 'hr') { flush(); blocks.push('---'); return; }
      const s = styleOf(node);
      const block = (s && ['block', 'flex', 'grid', 'list-item', 'table'].includes(s.display)) || ['p', 'div', 'section', 'article'].includes(tag);
      if (block) {
        flush();
        buffer += escapeMd(drawnContent(node, '::before'));
        for (const c of drawnChildren(node)) walk(c);
        buffer += escapeMd(drawnContent(node, '::after'));
        flush();
      } else buffer += inlineText(node);
    };
    for (const c of drawnChildren(root)) walk(c);
    flush();
    let markdown = blocks.join('\n\n').replace(/\n{3,}/g, '\n\n');
    const total = markdown.length;
    let truncated = false;
    if (total > maxChars) { markdown = markdown.slice(0, maxChars) + '\n\n\u2026 [truncated: ' + (total - maxChars) + ' more characters]'; truncated = true; }
    return ok({ url: location.href, title: pageTitle(), title_note: TITLE_NOTE, markdown, truncated, total_chars: total });
  }

  // Marks are drawn onto the screenshot by the host from what this answers: nothing of them
  // enters the document, where the page would see, restyle or answer them.
  function marks(args) {
    const max = args.max_marks > 0 ? args.max_marks : 300;
    const saved = lastSnapshot;
    const snap = snapshot({ format: 'json', max_nodes: args.max_nodes > 0 ? args.max_nodes : 5000, max_chars: 1e9 });
    lastSnapshot = saved;
    if (isFailure(snap)) return snap;
    const collected = [];
    const collect = (nodes) => { for (const n of nodes) { if (n.ref && !n.offscreen) collected.push(n); if (n.children) collect(n.children); } };
    collect(snap.nodes || []);
    const entries = [];
    for (const n of collected.slice(0, max)) {
      const weak = byRef.get(n.ref);
      const el = weak && weak.deref();
      if (!el) continue;
      const r = topRect(el);
      if (r.width < 4 || r.height < 4 || !inViewport(r)) continue;
      const entry = { ref: n.ref, role: n.role, box: { x: r.x, y: r.y, width: r.width, height: r.height } };
      if (n.name) entry.name = n.name;
      if (n.given) entry.given = true;
      entries.push(entry);
    }
    return ok({ marks: entries, truncated: collected.length > max,
      viewport: { width: window.innerWidth, height: window.innerHeight, device_pixel_ratio: window.devicePixelRatio || 1 } });
  }

  const OPS = {
    snapshot: readingPictures(judged(snapshot)), painted_words: paintedWords, probe, click: synthClick, hover: synthHover, drag: synthDrag, fill, focus: focusOp,
    focus_for_typing: focusForTyping, composition, type: synthType, select_option: selectOption, choices,
    check_target: checkTarget, label_for: labelFor, set_files: setFiles, scroll_to: scrollTo, element_box: elementBox,
    seen: readingPictures(judged(seen)),
    metrics, settle, text: readingPictures(judged((args) => withUnseenCache(() => textMarkdown(args)))), marks: judged(marks), console: () => ok(), frame,
    // A tab's title as its label shows it, for the host's list of tabs.
    title: () => ok({ title: pageTitle(), title_note: TITLE_NOTE }),
  };

  function call(op, args) {
    const fn = Object.prototype.hasOwnProperty.call(OPS, op) ? OPS[op] : null;
    if (!fn) return fail('usage', 'unknown page op: ' + op);
    try {
      return fn(args || {});
    } catch (e) {
      return fail('script', e && e.message !== undefined ? String(e.message) : String(e));
    }
  }

  Object.defineProperty(window, '__VelmoraPage', {
    value: Object.freeze({ version: VERSION, generation, call }),
    enumerable: false, configurable: true, writable: false,
  });
})();
