var all; try { all = Reflect.apply(Document.prototype.querySelectorAll, document, [sel]); } catch (e) { all = []; }
var count = all.length; if (count === 0 || idx < 0 || idx >= count) return {ok:false, error:'no match', count:count};
var el = all[idx];
