// The web globals that the engine lacks and the runtime needs from the start (the console,
// queueMicrotask and the reporters of uncaught errors), written in script and evaluated into
// every new context. The source is a function expression: the runtime calls it with a host
// object ({ log(level, text), setTimeout }) that stays private to these closures, and keeps the
// reporters it returns and what the event classes take when they install. Intrinsics are
// captured up front so that app code replacing globals cannot change how events, abort signals
// and the console behave.

(function (host) {
"use strict";
const hostLog = host.log;
const hostSetTimeout = host.setTimeout;
const ReflectApply = Reflect.apply;
const defineProperty = Object.defineProperty;
const PromiseResolve = Promise.resolve.bind(Promise);
const PromiseThen = Promise.prototype.then;
const stringify = JSON.stringify;
const ErrorToString = Error.prototype.toString;
// When the context's time starts (event times count from it): its creation, or the moment a
// context made ahead of time was given to the script it runs (`restartClock`).
let timeOrigin = Date.now();
const LEVEL_DEBUG = 1, LEVEL_INFO = 2, LEVEL_WARN = 3, LEVEL_ERROR = 4;

// ---- console formatting, close to what a browser console shows as text
const IDENTIFIER = /^[A-Za-z_$][\w$]*$/;

function formatError(error) {
    let header;
    try { header = ReflectApply(ErrorToString, error, []); } catch { header = "Error"; }
    let stack = "";
    try { stack = typeof error.stack === "string" ? error.stack : ""; } catch { }
    return stack ? header + "\n" + stack : header;
}

function constructorName(value) {
    try {
        const proto = Object.getPrototypeOf(value);
        if (proto === null) return "[Object: null prototype] ";
        const name = proto.constructor && proto.constructor.name;
        return name && name !== "Object" ? name + " " : "";
    } catch { return ""; }
}

function inspect(value, depth, seen) {
    switch (typeof value) {
    case "string": return stringify(value);
    case "number": return Object.is(value, -0) ? "-0" : String(value);
    case "bigint": return String(value) + "n";
    case "symbol": return value.toString();
    case "undefined": return "undefined";
    case "boolean": return String(value);
    case "function": return value.name ? "[Function: " + value.name + "]" : "[Function (anonymous)]";
    }
    if (value === null) return "null";
    if (seen.includes(value)) return "[Circular]";
    try {
        if (value instanceof Error) return formatError(value);
        if (value instanceof Date) return isNaN(value) ? "Invalid Date" : value.toISOString();
        if (value instanceof RegExp) return String(value);
        if (depth > 2) return Array.isArray(value) ? "[Array]" : "[Object]";
        seen.push(value);
        try {
            if (Array.isArray(value)) {
                const parts = [];
                const shown = Math.min(value.length, 100);
                for (let i = 0; i < shown; i++) parts.push(inspect(value[i], depth + 1, seen));
                if (value.length > shown) parts.push("... " + (value.length - shown) + " more items");
                return "[" + parts.join(", ") + "]";
            }
            if (value instanceof Map) {
                const parts = [];
                for (const [k, v] of value) parts.push(inspect(k, depth + 1, seen) + " => " + inspect(v, depth + 1, seen));
                return "Map(" + value.size + ") {" + parts.join(", ") + "}";
            }
            if (value instanceof Set) {
                const parts = [];
                for (const v of value) parts.push(inspect(v, depth + 1, seen));
                return "Set(" + value.size + ") {" + parts.join(", ") + "}";
            }
            const prefix = constructorName(value);
            const parts = [];
            for (const key of Object.keys(value))
                parts.push((IDENTIFIER.test(key) ? key : stringify(key)) + ": " + inspect(value[key], depth + 1, seen));
            return prefix + "{" + parts.join(", ") + "}";
        } finally {
            seen.pop();
        }
    } catch {
        return "[object]";
    }
}

function plain(value) {
    return typeof value === "string" ? value : inspect(value, 0, []);
}

function applyFormat(format, args) {
    let next = 1;
    let out = "";
    for (let i = 0; i < format.length; i++) {
        const ch = format[i];
        if (ch !== "%" || i + 1 >= format.length) { out += ch; continue; }
        const spec = format[i + 1];
        if (spec === "%") { out += "%"; i++; continue; }
        if (!"sdifoOjc".includes(spec)) { out += ch; continue; }
        i++;
        if (next >= args.length) { out += "%" + spec; continue; }
        const arg = args[next++];
        switch (spec) {
        case "s":
            out += typeof arg === "string" ? arg
                : typeof arg === "bigint" ? String(arg) + "n"
                : typeof arg === "symbol" ? arg.toString()
                : (typeof arg === "object" && arg !== null) || typeof arg === "function" ? inspect(arg, 1, [])
                : String(arg);
            break;
        case "d":
        case "i":
            out += typeof arg === "bigint" ? String(arg) + "n"
                : typeof arg === "symbol" ? "NaN"
                : String(Math.trunc(Number(arg)));
            break;
        case "f":
            out += typeof arg === "symbol" ? "NaN" : String(Number(arg));
            break;
        case "c":
            break;
        default:
            out += inspect(arg, 0, []);
        }
    }
    return { text: out, used: next };
}

function formatArgs(args) {
    if (args.length === 0) return "";
    let text = "";
    let rest = 0;
    if (typeof args[0] === "string") {
        const formatted = applyFormat(args[0], args);
        text = formatted.text;
        rest = formatted.used;
    } else {
        text = plain(args[0]);
        rest = 1;
    }
    for (let i = rest; i < args.length; i++) text += " " + plain(args[i]);
    return text;
}

function emit(level, args) { hostLog(level, formatArgs(args)); }

function describeUncaught(value) {
    return (typeof value === "object" && value !== null && value instanceof Error) ? formatError(value) : plain(value);
}

function report(error) { hostLog(LEVEL_ERROR, "Uncaught " + describeUncaught(error)); }
function reportRejection(promise, reason) { hostLog(LEVEL_ERROR, "Uncaught (in promise) " + describeUncaught(reason)); }

const console = {
    log(...args) { emit(LEVEL_INFO, args); },
    info(...args) { emit(LEVEL_INFO, args); },
    warn(...args) { emit(LEVEL_WARN, args); },
    error(...args) { emit(LEVEL_ERROR, args); },
    debug(...args) { emit(LEVEL_DEBUG, args); },
    trace(...args) {
        let stack = "";
        try { stack = String(new Error().stack || "").split("\n").slice(1).join("\n"); } catch { }
        hostLog(LEVEL_INFO, "Trace" + (args.length ? ": " + formatArgs(args) : "") + (stack ? "\n" + stack : ""));
    },
    assert(condition, ...args) {
        if (condition) return;
        if (args.length && typeof args[0] === "string") args[0] = "Assertion failed: " + args[0];
        else args.unshift("Assertion failed");
        emit(LEVEL_ERROR, args);
    },
    dir(value) { hostLog(LEVEL_INFO, inspect(value, 0, [])); },
};

// ---- queueMicrotask
function queueMicrotask(callback) {
    if (typeof callback !== "function")
        throw new TypeError("Failed to execute 'queueMicrotask': parameter 1 is not of type 'Function'.");
    ReflectApply(PromiseThen, PromiseResolve(), [() => {
        try { callback(); } catch (error) { report(error); }
    }]);
}

// ---- install
// The web's event and exception classes (DOMException, Event, EventTarget, AbortSignal ...) are
// in web_events.js: they install on first touch of their globals, with what this bootstrap
// captured here (see install_globals).
defineProperty(globalThis, "console", { value: console, writable: true, enumerable: false, configurable: true });
defineProperty(globalThis, "queueMicrotask", { value: queueMicrotask, writable: true, enumerable: true, configurable: true });

// What the event classes take from this bootstrap when they install: its reporter, the host's
// timer, the context's time origin (read when they install, which is never before a script of
// the context runs) and the intrinsics as they were at creation.
const shared = Object.freeze({
    __proto__: null,
    report,
    setTimeout: hostSetTimeout,
    get timeOrigin() { return timeOrigin; },
    ReflectApply,
    ReflectOwnKeys: Reflect.ownKeys,
    getOwnPropertyDescriptor: Object.getOwnPropertyDescriptor,
    ObjectAssign: Object.assign,
    ObjectCreate: Object.create,
    ObjectFreeze: Object.freeze,
    SymbolCtor: Symbol,
});
return { report, reportRejection, shared, restartClock() { timeOrigin = Date.now(); } };
})
