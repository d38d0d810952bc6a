(function(){
  if (window.__VelmoraInput) return;
  function lookup(selector, index){
    var idx = (typeof index === 'number' && index >= 0 && Math.floor(index) === index) ? index : 0;
    if (typeof selector !== 'string' || selector.trim() === '') return {count: 0, index: idx, el: null};
    var all; try { all = document.querySelectorAll(selector); } catch (e) { return {count: 0, index: idx, el: null}; }
    return {count: all.length, index: idx, el: all[idx] || null};
  }
  function editable(el){
    if (el.isContentEditable) return true;
    var tag = el.tagName;
    if (tag === 'TEXTAREA') return !el.disabled && !el.readOnly;
    if (tag === 'INPUT') { var t = String(el.type || 'text').toLowerCase() || 'text';
      return !el.disabled && !el.readOnly && ['button','checkbox','color','file','hidden','image','radio','range','reset','submit'].indexOf(t) < 0; }
    return false;
  }
  function notFound(selector, m){ return {ok: false, error: 'Element not found: ' + selector, count: m.count, index: m.index}; }
  function box(el){ var r = el.getBoundingClientRect(); var vw = window.innerWidth, vh = window.innerHeight;
    return {left: r.left, top: r.top, width: r.width, height: r.height, centerX: r.left + r.width / 2, centerY: r.top + r.height / 2,
      viewportWidth: vw, viewportHeight: vh, visible: r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < vh && r.left < vw}; }
  var api = {
    query_box: function(selector, index){ var m = lookup(selector, index); if (!m.el) return notFound(selector, m);
      var b = box(m.el); b.ok = true; b.count = m.count; b.index = m.index; b.editable = editable(m.el); return b; },
    is_visible: function(selector, index){ var m = lookup(selector, index); if (!m.el) return notFound(selector, m); return {ok: true, visible: box(m.el).visible}; },
    is_editable: function(selector, index){ var m = lookup(selector, index); if (!m.el) return notFound(selector, m); return {ok: true, editable: editable(m.el)}; },
    focus: function(selector, index){ var m = lookup(selector, index); if (!m.el) return notFound(selector, m);
      if (typeof m.el.focus !== 'function') return {ok: false, error: 'Element cannot be focused: ' + selector, count: m.count, index: m.index};
      try { m.el.focus({preventScroll: true}); } catch (e) { m.el.focus(); }
      if (document.activeElement === m.el) return {ok: true, count: m.count, index: m.index};
      return {ok: false, error: 'Element did not accept focus: ' + selector, count: m.count, index: m.index}; }
  };
  Object.defineProperty(window, '__VelmoraInput', { value: api, configurable: false, writable: false });
})();
