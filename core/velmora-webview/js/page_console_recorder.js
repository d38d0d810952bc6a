(function(){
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
})();
