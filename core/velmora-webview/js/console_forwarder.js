(function(){
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.VelmoraConsole;
  if (!h) return;
  function fmt(v){ try { if (v instanceof Error) return v.stack ? String(v.stack) : String(v);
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
  window.addEventListener('unhandledrejection', function(e){
    var reason = e.reason;
    post('error', 'Unhandled rejection: ' + (reason instanceof Error ? String(reason) : fmt(reason)));
  });
})();
