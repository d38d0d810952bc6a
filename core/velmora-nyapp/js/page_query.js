// Describes the elements that match a CSS selector, for the page automation commands. Called
// with (selector, index, all, limit); answers one element, or every match when `all` is set.
(function (selector, index, all, limit) {
    if (typeof selector !== 'string' || selector.trim() === '')
        throw new Error('selector must not be empty');
    var found;
    try {
        found = Array.prototype.slice.call(document.querySelectorAll(selector));
    } catch (e) {
        throw new Error('invalid selector: ' + (e && e.message ? e.message : String(e)));
    }
    var count = found.length;
    var NOT_EDITABLE = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit'];
    function cut(text) {
        if (typeof limit === 'number' && text.length > limit)
            return { text: text.slice(0, limit), truncated: true };
        return { text: text, truncated: false };
    }
    function attribute(el, name) {
        var value = el.getAttribute(name);
        return value === null ? null : value;
    }
    function describe(el, at) {
        var rect = el.getBoundingClientRect();
        var style = window.getComputedStyle(el);
        var visible = rect.width > 0 && rect.height > 0 && style.visibility !== 'hidden' && style.display !== 'none'
            && style.opacity !== '0';
        var vw = window.innerWidth || document.documentElement.clientWidth;
        var vh = window.innerHeight || document.documentElement.clientHeight;
        var inViewport = visible && rect.right > 0 && rect.bottom > 0 && rect.left < vw && rect.top < vh;
        var tag = el.tagName.toLowerCase();
        var enabled = !el.disabled && el.getAttribute('aria-disabled') !== 'true';
        var type = tag === 'input' ? (el.type || 'text').toLowerCase() : null;
        var editable = el.isContentEditable
            || (tag === 'textarea' && enabled && !el.readOnly)
            || (tag === 'input' && enabled && !el.readOnly && NOT_EDITABLE.indexOf(type) < 0);
        var text = cut(String(el.innerText || el.textContent || '').replace(/\s+/g, ' ').trim());
        var hasValue = 'value' in el && typeof el.value === 'string';
        var value = hasValue ? cut(el.value) : null;
        return {
            exists: true, index: at, count: count, tag: tag, type: type,
            id: attribute(el, 'id'), name: attribute(el, 'name'), role: attribute(el, 'role'),
            aria_label: attribute(el, 'aria-label'), placeholder: attribute(el, 'placeholder'),
            visible: visible, inViewport: inViewport, enabled: enabled, editable: !!editable,
            text: text.text, text_truncated: text.truncated,
            value: value ? value.text : null, value_truncated: value ? value.truncated : false,
            rect: {
                left: rect.left, top: rect.top, width: rect.width, height: rect.height, right: rect.right,
                bottom: rect.bottom, center_x: rect.left + rect.width / 2, center_y: rect.top + rect.height / 2,
                viewport_width: vw, viewport_height: vh
            }
        };
    }
    if (all)
        return { count: count, items: found.map(describe) };
    var at = typeof index === 'number' ? index : 0;
    if (at < count)
        return describe(found[at], at);
    return { exists: false, index: at, count: count, visible: false, inViewport: false, enabled: false, editable: false };
})
