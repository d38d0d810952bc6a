(function(){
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
})();
