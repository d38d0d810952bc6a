(function(){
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
})();
