#include <velmora/webview/scripts.h>

namespace velmora::webview::user_scripts {

std::string_view console_forwarder()
{
    return R"JS((function(){
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.VelmoraConsole;
  if (!h) return;
  function fmt(v){ try { if (v instanceof Error) return v.stack ? String(v.stack) : String(v);
    if (v !== null && typeof v === 'object') return JSON.stringify(v); return String(v); }
    catch (e) { try { return String(v); } catch (e2) { return '[unprintable]'; } } }
  ['log','error','warn','info'].forEach(function(level){
    var original = console[level];
    console[level] = function(){
      try { h.postMessage(JSON.stringify({level: level, message: Array.prototype.map.call(arguments, fmt).join(' ')})); } catch (e) {}
      return original.apply(console, arguments);
    };
  });
})();)JS";
}

std::string_view bfcache_notice()
{
    return R"JS(window.addEventListener('pageshow', function(e){ if (e.persisted) { try { window.webkit.messageHandlers.VelmoraLifecycle.postMessage('bfcache-restored'); } catch (err) {} } }, true);)JS";
}

std::string_view file_input_hint()
{
    return R"JS((function(){
  if (window.__velmoraFileInputHint) return;
  Object.defineProperty(window, '__velmoraFileInputHint', { value: true, writable: false });
  function report(input){ try { window.webkit.messageHandlers.VelmoraFileInput.postMessage(JSON.stringify({accept: input.getAttribute('accept') || ''})); } catch (e) {} }
  document.addEventListener('click', function(e){
    var path = e.composedPath ? e.composedPath() : [e.target];
    for (var i = 0; i < path.length; i++) { var n = path[i];
      if (n && n.tagName === 'INPUT') { if (String(n.type).toLowerCase() === 'file') report(n); break; } }
  }, true);
  var proto = window.HTMLInputElement && HTMLInputElement.prototype;
  if (proto && proto.showPicker) { var show = proto.showPicker;
    proto.showPicker = function(){ if (String(this.type).toLowerCase() === 'file') report(this); return show.apply(this, arguments); }; }
})();)JS";
}

std::string_view page_console_recorder()
{
    return R"JS((function(){
  if (window.top !== window || window.__VelmoraPageConsole) return;
  var ring = [], seq = 0, dropped = 0;
  function fmt(v){ try { if (v instanceof Error) return v.stack ? String(v.stack) : String(v);
    if (v !== null && typeof v === 'object') return JSON.stringify(v); return String(v); }
    catch (e) { try { return String(v); } catch (e2) { return '[unprintable]'; } } }
  function push(level, text){ text = String(text); if (text.length > 4000) text = text.slice(0, 4000) + '\u2026';
    seq += 1; ring.push({seq: seq, level: level, text: text, timestamp_ms: Date.now()});
    if (ring.length > 500) { ring.shift(); dropped += 1; } }
  ['log','info','warn','error','debug'].forEach(function(level){ var original = console[level];
    console[level] = function(){ push(level, Array.prototype.map.call(arguments, fmt).join(' ')); return original.apply(console, arguments); }; });
  window.addEventListener('error', function(e){
    var t = e.target;
    if (t && t !== window && t.localName) { var src = t.src || t.href || '';
      push('error', 'Failed to load ' + (t.localName || 'resource') + (src ? ' ' + src : '')); return; }
    var text = 'Uncaught ' + (e.message || 'error');
    if (e.filename) text += ' (' + e.filename + ':' + e.lineno + ')';
    if (e.error && e.error.stack) text += '\n' + e.error.stack;
    push('error', text);
  }, true);
  window.addEventListener('unhandledrejection', function(e){ var r; try { r = e.reason && e.reason.stack ? e.reason.stack : String(e.reason); } catch (x) { r = '[unprintable]'; }
    push('error', 'Unhandled promise rejection: ' + r); });
  var api = Object.freeze({ take: function(since){ since = Number(since) || 0;
    return { entries: ring.filter(function(x){ return x.seq > since; }), dropped: dropped, seq: seq }; } });
  Object.defineProperty(window, '__VelmoraPageConsole', { value: api, configurable: false, enumerable: false, writable: false });
})();)JS";
}

std::string_view input_helper_installer()
{
    return R"JS((function(){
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
})();)JS";
}

std::string_view desktop_class_and_style()
{
    return R"JS((function(){ try {
  var root = document.documentElement; root.classList.add('ny-desktop'); root.setAttribute('data-ny-platform', 'macos');
  var style = document.createElement('style'); style.setAttribute('data-velmora-base', '');
  style.textContent = 'html.ny-desktop,html.ny-desktop body{-webkit-user-select:text;user-select:text;}html.ny-desktop .no-select,html.ny-desktop [data-ny-no-select]{-webkit-user-select:none;user-select:none;}';
  (document.head || root).appendChild(style);
} catch (e) {} })();)JS";
}

}
