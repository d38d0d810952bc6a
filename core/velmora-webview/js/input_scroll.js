function scrollable(n) { var cs = getComputedStyle(n);
  var v = /(auto|scroll|overlay)/.test(cs.overflowY) && n.scrollHeight > n.clientHeight;
  var h = /(auto|scroll|overlay)/.test(cs.overflowX) && n.scrollWidth > n.clientWidth; return v || h; }
var vw = window.innerWidth || (document.documentElement && document.documentElement.clientWidth) || 0;
var vh = window.innerHeight || (document.documentElement && document.documentElement.clientHeight) || 0;
var start = null;
if (px >= 0 && py >= 0) start = document.elementFromPoint(px, py);
else if (vw > 0 && vh > 0) start = document.elementFromPoint(vw >> 1, vh >> 1);
if (!start) start = document.body;
var target = null;
for (var n = start; n && n !== document.body && n !== document.documentElement; n = n.parentElement) { if (scrollable(n)) { target = n; break; } }
if (!target) { var se = document.scrollingElement || document.documentElement;
  if (se && se.scrollHeight > se.clientHeight) target = se;
  else { var best = null, range = 0; var all = document.querySelectorAll('*');
    for (var i = 0; i < all.length; i++) { var e = all[i], cs = getComputedStyle(e);
      var rv = /(auto|scroll|overlay)/.test(cs.overflowY) ? e.scrollHeight - e.clientHeight : 0;
      var rh = /(auto|scroll|overlay)/.test(cs.overflowX) ? e.scrollWidth - e.clientWidth : 0;
      var r = Math.max(rv, rh); if (r > range) { range = r; best = e; } }
    target = best || se; } }
if (target) { target.scrollLeft += dx; target.scrollTop += dy; }
return {ok:true};
