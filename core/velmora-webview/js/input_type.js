var tag = String(el.tagName).toLowerCase();
if (tag === 'input' || tag === 'textarea') {
  var next = replace ? text : String(el.value) + text;
  var proto = tag === 'textarea' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  var desc = Object.getOwnPropertyDescriptor(proto, 'value');
  if (desc && desc.set) desc.set.call(el, next); else el.value = next;
  el.dispatchEvent(new InputEvent('input', {bubbles:true, cancelable:true, data:text, inputType:'insertText'}));
  el.dispatchEvent(new Event('change', {bubbles:true}));
  return {ok:true, count:count}; }
if (el.isContentEditable) { el.textContent = replace ? text : String(el.textContent) + text;
  el.dispatchEvent(new InputEvent('input', {bubbles:true, data:text, inputType:'insertText'}));
  return {ok:true, count:count}; }
if (tag.indexOf('ny-') === 0) {
  try { var next2 = replace ? text : String(el.value === undefined ? '' : el.value) + text; el.value = next2; } catch (e) {}
  if (typeof el.syncNativeProps === 'function') { try { el.syncNativeProps(); } catch (e) {} }
  el.dispatchEvent(new Event('input', {bubbles:true}));
  return {ok:true, count:count, native:true}; }
return {ok:false, error:'not editable', interactable:false, count:count};
