// Helpers that older versions of testharness.js had and that the older stream, encoding and
// URL tests of the shared copy still call (the copy's testharness.js is newer than they are).
// They are defined only when the harness lacks them, with the semantics those versions had.
(function () {
"use strict";
const define = (name, value) => {
    if (!(name in globalThis))
        Object.defineProperty(globalThis, name, { value, writable: true, configurable: true, enumerable: false });
};

// The old assert_throws: an object compares by `name`, a string or number is a DOMException
// name or code.
function checkThrown(code, thrown, description) {
    if (thrown instanceof AssertionError)
        throw thrown;
    if (code === null || code === undefined)
        throw new Error("Test bug: need to pass exception to assert_throws()");
    if (typeof code === "object") {
        assert_true(typeof thrown === "object" && thrown !== null && "name" in thrown && thrown.name === code.name,
            (description ? description + ": " : "") + "threw " + format_value(thrown)
                + ", expected an exception named " + format_value(code.name));
        return;
    }
    assert_throws_dom(code, () => { throw thrown; }, description);
}

define("assert_throws", function assert_throws(code, func, description) {
    let threw = false, thrown;
    try {
        func.call(this);
    } catch (e) {
        threw = true;
        thrown = e;
    }
    if (!threw)
        assert_unreached((description ? description + ": " : "") + format_value(func) + " did not throw");
    checkThrown(code, thrown, description);
});

define("promise_rejects", function promise_rejects(test, code, promise, description) {
    return promise.then(test.unreached_func("Should have rejected: " + description))
        .catch((thrown) => checkThrown(code, thrown, description));
});

define("fetch_json", function fetch_json(resource) {
    return fetch(resource).then((response) => response.json());
});
})();
