// Runs after testharness.js: collects every subtest's outcome and hands the whole report to
// the runner once the harness completes. Names and messages are made well-formed so that
// they survive the trip through JSON and UTF-8.
(function (host) {
"use strict";
const text = (value) => (value === undefined || value === null ? "" : String(value)).toWellFormed();
// As in the worker wrapper of `.any.js` files, the harness completes only when the runner calls
// done() after the file's synchronous part; otherwise it would complete after the first
// subtest, the load being over as soon as the first microtask ran.
setup({ explicit_done: true });
const results = [];
add_result_callback((test) => {
    results.push({ name: text(test.name), status: test.status, message: text(test.message) });
});
add_completion_callback((tests, harness) => {
    host.complete(JSON.stringify({ results, status: harness.status, message: text(harness.message) }));
});
})
