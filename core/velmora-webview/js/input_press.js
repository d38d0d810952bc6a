var init = {bubbles:true, cancelable:true, composed:true, key:key, view:window};
el.dispatchEvent(new KeyboardEvent('keydown', init));
el.dispatchEvent(new KeyboardEvent('keyup', init));
return {ok:true};
