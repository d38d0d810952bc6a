// Runs after testharness.js: hands the runner every subtest's outcome once the harness
// completes (subtests stopped by a time-out included, which no result callback reports). Names
// and messages are made well-formed so that they survive the trip through JSON and UTF-8.
(function (host) {
"use strict";
const text = (value) => (value === undefined || value === null ? "" : String(value)).toWellFormed();
// As in the worker wrapper of `.any.js` files, the harness completes only when the runner calls
// done() after the file's synchronous part; otherwise it would complete after the first
// subtest, the load being over as soon as the first microtask ran.
setup({ explicit_done: true });
add_completion_callback((tests, harness) => {
    const results = tests.map((test) => ({ name: text(test.name), status: test.status, message: text(test.message) }));
    host.complete(JSON.stringify({ results, status: harness.status, message: text(harness.message) }));
});
})
