try { el.scrollIntoView({block:'center', inline:'center'}); } catch (e) {}
var r = el.getBoundingClientRect(); var cs = getComputedStyle(el);
var disabled = !!el.disabled || el.getAttribute('aria-disabled') === 'true';
var op = cs.opacity === '' ? 1 : Number(cs.opacity);
var visible = r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < window.innerHeight && r.left < window.innerWidth
  && cs.visibility !== 'hidden' && cs.display !== 'none' && op !== 0;
if (!force && !visible) return {ok:false, error:'not visible', interactable:false, count:count};
if (disabled) return {ok:false, error:'not enabled', interactable:false, count:count};
var cx = r.left + r.width / 2, cy = r.top + r.height / 2;
var hit = force ? el : document.elementFromPoint(cx, cy);
if (!hit || !(hit === el || el.contains(hit))) return {ok:false, error:'element is obscured', interactable:false};
var tag = String(el.tagName).toLowerCase();
if (tag === 'ny-input' || tag === 'ny-textarea') { el.setAttribute('focus', 'true');
  if (typeof el.syncNativeProps === 'function') { try { el.syncNativeProps(); } catch (e) {} }
  return {ok:true, count:count, native:true}; }
try { el.focus({preventScroll:true}); } catch (e) { try { el.focus(); } catch (e2) {} }
var init = {bubbles:true, cancelable:true, view:window, clientX:cx, clientY:cy};
var pinit = Object.assign({pointerId:1, isPrimary:true, pointerType:'mouse'}, init);
if (window.PointerEvent) { try { el.dispatchEvent(new PointerEvent('pointerdown', pinit)); } catch (e) {} }
try { el.dispatchEvent(new MouseEvent('mousedown', init)); } catch (e) {}
if (window.PointerEvent) { try { el.dispatchEvent(new PointerEvent('pointerup', pinit)); } catch (e) {} }
try { el.dispatchEvent(new MouseEvent('mouseup', init)); } catch (e) {}
try { el.dispatchEvent(new MouseEvent('click', init)); } catch (e) {}
return {ok:true, count:count};
