// Runs in a fresh context before testharness.js: makes the context look like the dedicated
// worker scope that `.any.js` tests are written for, as far as the tests look at it. The host
// object carries the file's own address and a reader of the test data for `fetch`.
(function (host) {
"use strict";
const define = (name, value) =>
    Object.defineProperty(globalThis, name, { value, writable: true, configurable: true, enumerable: false });

if (!("self" in globalThis)) define("self", globalThis);
// What the test server's worker wrapper declares for `.any.js` files.
define("GLOBAL", {
    isWindow: () => false,
    isWorker: () => true,
    isShadowRealm: () => false,
});
// Variants (`?1-1000`, `?include=file`) are not used: every file runs once with all its
// subtests, so the search part is empty.
define("location", Object.freeze({
    href: host.href,
    origin: host.origin,
    protocol: "http:",
    host: host.host,
    hostname: host.host,
    port: "",
    pathname: host.pathname,
    search: "",
    hash: "",
    toString() { return host.href; },
}));

// The tests fetch only their own data files (the URL tests read their JSON table), so `fetch`
// serves files of the test data, relative to the test's directory or to the root for paths
// that begin with "/". A file that is absent rejects as a network error does.
const ResponseCtor = globalThis.Response;
define("fetch", function fetch(input) {
    const path = typeof input === "string" ? input : String(input && input.url !== undefined ? input.url : input);
    const text = host.readFile(path);
    if (text === undefined)
        return Promise.reject(new TypeError("Failed to fetch: " + path + " is not in the test data"));
    const type = path.endsWith(".json") ? "application/json" : "text/plain";
    return Promise.resolve(new ResponseCtor(text, { headers: { "content-type": type } }));
});
})
