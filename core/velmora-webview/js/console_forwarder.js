(function(){
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.VelmoraConsole;
  if (!h) return;
  // An error's stack here holds only its frames: its own words ("Error: the list is empty") come first.
  function fmt(v){ try { if (v instanceof Error) return v.stack ? String(v) + '\n' + String(v.stack) : String(v);
    if (v !== null && typeof v === 'object') return JSON.stringify(v); return String(v); }
    catch (e) { try { return String(v); } catch (e2) { return '[unprintable]'; } } }
  function post(level, message){ try { h.postMessage(JSON.stringify({level: level, message: message})); } catch (e) {} }
  ['log','error','warn','info'].forEach(function(level){
    var original = console[level];
    console[level] = function(){
      post(level, Array.prototype.map.call(arguments, fmt).join(' '));
      return original.apply(console, arguments);
    };
  });
  // What the page throws or rejects and nobody catches is an error line of the page's log too.
  window.addEventListener('error', function(e){
    if (!(e instanceof ErrorEvent)) return;
    var what = e.error !== undefined && e.error !== null ? (e.error instanceof Error ? String(e.error) : fmt(e.error)) : e.message;
    post('error', 'Uncaught ' + what + (e.filename ? ' (' + e.filename + ':' + e.lineno + ':' + e.colno + ')' : ''));
  });
  // Where an error was made: the innermost frame of its stack that is the page's own (not
  // native code, nor the bridge runtime that rejects a call on the page's behalf, unless that
  // is all there is).
  function place(v){
    try {
      var frames = String(v && v.stack || '').split('\n'), fallback = '';
      for (var i = 0; i < frames.length; i++) {
        var at = frames[i].lastIndexOf('@'), where = at >= 0 ? frames[i].slice(at + 1) : frames[i];
        if (!/:\d+(:\d+)?$/.test(where)) continue;
        if (where.indexOf('/bridge-runtime.js:') < 0) return ' (' + where + ')';
        if (!fallback) fallback = ' (' + where + ')';
      }
      if (fallback) return fallback;
      if (v && typeof v.sourceURL === 'string' && v.line) return ' (' + v.sourceURL + ':' + v.line + (v.column ? ':' + v.column : '') + ')';
    } catch (e) {}
    return '';
  }
  window.addEventListener('unhandledrejection', function(e){
    var reason = e.reason;
    post('error', 'Unhandled rejection: ' + (reason instanceof Error ? String(reason) + place(reason) : fmt(reason)));
  });
})();
