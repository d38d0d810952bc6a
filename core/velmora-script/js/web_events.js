// The web's event and exception classes that the engine lacks (DOMException and
// QuotaExceededError, Event and CustomEvent, EventTarget, AbortSignal and AbortController).
// Most logic never touches them, so they install on first touch of one of their globals (see
// lazy_globals.js): the runtime calls this function expression then with what the web bootstrap
// captured when the context was created (`shared`), so that the classes behave as if they had
// been made at creation, whatever app code did to the intrinsics meanwhile. Returns the events'
// internals that other modules of the runtime use.

(function (shared) {
"use strict";
const report = shared.report;
const hostSetTimeout = shared.setTimeout;
const TIME_ORIGIN = shared.timeOrigin;
const ReflectApply = shared.ReflectApply;
const ReflectOwnKeys = shared.ReflectOwnKeys;
const getOwnPropertyDescriptor = shared.getOwnPropertyDescriptor;
const ObjectAssign = shared.ObjectAssign, ObjectCreate = shared.ObjectCreate, ObjectFreeze = shared.ObjectFreeze;
const SymbolCtor = shared.SymbolCtor;
// Object.defineProperty as the loader hands it to an installing module.
const defineProperty = Object.defineProperty;

// ---- DOMException
const DOM_CODES = ObjectAssign(ObjectCreate(null), {
    IndexSizeError: 1, HierarchyRequestError: 3, WrongDocumentError: 4, InvalidCharacterError: 5,
    NoModificationAllowedError: 7, NotFoundError: 8, NotSupportedError: 9, InvalidStateError: 11,
    SyntaxError: 12, InvalidModificationError: 13, NamespaceError: 14, InvalidAccessError: 15,
    TypeMismatchError: 17, SecurityError: 18, NetworkError: 19, AbortError: 20, URLMismatchError: 21,
    QuotaExceededError: 22, TimeoutError: 23, InvalidNodeTypeError: 24, DataCloneError: 25,
});
const DOM_CONSTANTS = [
    ["INDEX_SIZE_ERR", 1], ["DOMSTRING_SIZE_ERR", 2], ["HIERARCHY_REQUEST_ERR", 3], ["WRONG_DOCUMENT_ERR", 4],
    ["INVALID_CHARACTER_ERR", 5], ["NO_DATA_ALLOWED_ERR", 6], ["NO_MODIFICATION_ALLOWED_ERR", 7],
    ["NOT_FOUND_ERR", 8], ["NOT_SUPPORTED_ERR", 9], ["INUSE_ATTRIBUTE_ERR", 10], ["INVALID_STATE_ERR", 11],
    ["SYNTAX_ERR", 12], ["INVALID_MODIFICATION_ERR", 13], ["NAMESPACE_ERR", 14], ["INVALID_ACCESS_ERR", 15],
    ["VALIDATION_ERR", 16], ["TYPE_MISMATCH_ERR", 17], ["SECURITY_ERR", 18], ["NETWORK_ERR", 19],
    ["ABORT_ERR", 20], ["URL_MISMATCH_ERR", 21], ["QUOTA_EXCEEDED_ERR", 22], ["TIMEOUT_ERR", 23],
    ["INVALID_NODE_TYPE_ERR", 24], ["DATA_CLONE_ERR", 25],
];

class DOMException extends Error {
    #name;
    #message;
    constructor(message = undefined, name = undefined) {
        super();
        this.#message = message === undefined ? "" : String(message);
        this.#name = name === undefined ? "Error" : String(name);
    }
    get name() { return this.#name; }
    get message() { return this.#message; }
    get code() { return DOM_CODES[this.#name] ?? 0; }
}
for (let i = 0; i < DOM_CONSTANTS.length; i++) {
    const constant = DOM_CONSTANTS[i][0], value = DOM_CONSTANTS[i][1];
    defineProperty(DOMException, constant, { value, enumerable: true });
    defineProperty(DOMException.prototype, constant, { value, enumerable: true });
}

// The exception of a quota exceeded: a DOMException named "QuotaExceededError" that may tell the
// quota and the amount requested (null when not known).
function quotaAmount(value, member) {
    if (value === undefined) return null;
    const number = Number(value);
    if (!Number.isFinite(number))
        throw new TypeError("Failed to construct 'QuotaExceededError': Failed to read the '" + member
            + "' property from 'QuotaExceededErrorOptions': The provided double value is non-finite.");
    if (number < 0)
        throw new RangeError("Failed to construct 'QuotaExceededError': The " + member + " must not be negative.");
    return number;
}
class QuotaExceededError extends DOMException {
    #quota;
    #requested;
    constructor(message = undefined, options = undefined) {
        if (options !== undefined && options !== null && typeof options !== "object" && typeof options !== "function")
            throw new TypeError("Failed to construct 'QuotaExceededError': The provided value is not of type 'QuotaExceededErrorOptions'.");
        const quota = quotaAmount(options?.quota, "quota");
        const requested = quotaAmount(options?.requested, "requested");
        if (quota !== null && requested !== null && requested < quota)
            throw new RangeError("Failed to construct 'QuotaExceededError': The requested amount must not be smaller than the quota.");
        super(message, "QuotaExceededError");
        this.#quota = quota;
        this.#requested = requested;
    }
    get quota() { return this.#quota; }
    get requested() { return this.#requested; }
}

function abortError() { return new DOMException("signal is aborted without reason", "AbortError"); }

// ---- Event and CustomEvent
function eventInit(init, interfaceName) {
    if (init === undefined || init === null) return {};
    if (typeof init !== "object" && typeof init !== "function")
        throw new TypeError("Failed to construct '" + interfaceName + "': The provided value is not of type '" + interfaceName + "Init'.");
    return init;
}

let eventInternals;
class Event {
    #type;
    #bubbles;
    #cancelable;
    #composed;
    #timeStamp;
    #defaultPrevented = false;
    #target = null;
    #currentTarget = null;
    #phase = 0;
    #stop = false;
    #stopImmediate = false;
    #dispatching = false;
    #passive = false;
    constructor(type, eventInitDict = undefined) {
        if (arguments.length < 1)
            throw new TypeError("Failed to construct 'Event': 1 argument required, but only 0 present.");
        const init = eventInit(eventInitDict, new.target === CustomEvent ? "CustomEvent" : "Event");
        this.#type = String(type);
        this.#bubbles = !!init.bubbles;
        this.#cancelable = !!init.cancelable;
        this.#composed = !!init.composed;
        this.#timeStamp = Date.now() - TIME_ORIGIN;
    }
    get type() { return this.#type; }
    get bubbles() { return this.#bubbles; }
    get cancelable() { return this.#cancelable; }
    get composed() { return this.#composed; }
    get defaultPrevented() { return this.#defaultPrevented; }
    get target() { return this.#target; }
    get srcElement() { return this.#target; }
    get currentTarget() { return this.#currentTarget; }
    get eventPhase() { return this.#phase; }
    get timeStamp() { return this.#timeStamp; }
    get isTrusted() { return false; }
    get returnValue() { return !this.#defaultPrevented; }
    set returnValue(value) { if (!value) this.preventDefault(); }
    get cancelBubble() { return this.#stop; }
    set cancelBubble(value) { if (value) this.#stop = true; }
    composedPath() { return this.#dispatching && this.#currentTarget ? [this.#currentTarget] : []; }
    preventDefault() { if (this.#cancelable && !this.#passive) this.#defaultPrevented = true; }
    stopPropagation() { this.#stop = true; }
    stopImmediatePropagation() { this.#stop = true; this.#stopImmediate = true; }
    // The legacy initialiser: re-initialises an event that is not being dispatched.
    initEvent(type, bubbles = false, cancelable = false) {
        if (!(#type in this)) throw new TypeError("Illegal invocation");
        if (arguments.length < 1)
            throw new TypeError("Failed to execute 'initEvent' on 'Event': 1 argument required, but only 0 present.");
        type = `${type}`;
        bubbles = !!bubbles;
        cancelable = !!cancelable;
        if (this.#dispatching) return;
        this.#type = type;
        this.#bubbles = bubbles;
        this.#cancelable = cancelable;
        this.#defaultPrevented = false;
        this.#stop = false;
        this.#stopImmediate = false;
        this.#target = null;
    }
    static {
        eventInternals = {
            is: (value) => typeof value === "object" && value !== null && #type in value,
            dispatching: (event) => event.#dispatching,
            begin(event, target) {
                event.#dispatching = true;
                event.#target = target;
                event.#currentTarget = target;
                event.#phase = 2;
            },
            setPassive(event, passive) { event.#passive = passive; },
            stoppedImmediately: (event) => event.#stopImmediate,
            end(event) {
                event.#dispatching = false;
                event.#currentTarget = null;
                event.#phase = 0;
                event.#stop = false;
                event.#stopImmediate = false;
            },
        };
    }
}
const PHASES = [["NONE", 0], ["CAPTURING_PHASE", 1], ["AT_TARGET", 2], ["BUBBLING_PHASE", 3]];
for (let i = 0; i < PHASES.length; i++) {
    const constant = PHASES[i][0], value = PHASES[i][1];
    defineProperty(Event, constant, { value, enumerable: true });
    defineProperty(Event.prototype, constant, { value, enumerable: true });
}

class CustomEvent extends Event {
    #detail;
    constructor(type, eventInitDict = undefined) {
        if (arguments.length < 1)
            throw new TypeError("Failed to construct 'CustomEvent': 1 argument required, but only 0 present.");
        super(type, eventInitDict);
        const init = eventInit(eventInitDict, "CustomEvent");
        this.#detail = init.detail === undefined ? null : init.detail;
    }
    get detail() { return this.#detail; }
}

// ---- EventTarget
let addListener, removeListener, dispatch, isSignal, addAbortAlgorithm;

function listenerOptions(options, method) {
    if (typeof options === "boolean") return { capture: options, once: false, passive: undefined, signal: undefined };
    if (options === undefined || options === null || (typeof options !== "object" && typeof options !== "function"))
        return { capture: false, once: false, passive: undefined, signal: undefined };
    const capture = !!options.capture;
    if (method === "remove") return { capture };
    const once = !!options.once;
    const passive = options.passive === undefined ? undefined : !!options.passive;
    const signal = options.signal;
    if (signal !== undefined && !isSignal(signal))
        throw new TypeError("Failed to execute 'addEventListener' on 'EventTarget': Failed to read the 'signal' property from 'AddEventListenerOptions': Failed to convert value to 'AbortSignal'.");
    return { capture, once, passive, signal };
}

class EventTarget {
    #listeners = new Map();
    constructor() { }
    addEventListener(type, callback, options = undefined) {
        if (!(#listeners in this)) throw new TypeError("Illegal invocation");
        if (arguments.length < 2)
            throw new TypeError("Failed to execute 'addEventListener' on 'EventTarget': 2 arguments required, but only " + arguments.length + " present.");
        addListener(this, type, callback, listenerOptions(options, "add"));
    }
    removeEventListener(type, callback, options = undefined) {
        if (!(#listeners in this)) throw new TypeError("Illegal invocation");
        if (arguments.length < 2)
            throw new TypeError("Failed to execute 'removeEventListener' on 'EventTarget': 2 arguments required, but only " + arguments.length + " present.");
        removeListener(this, String(type), callback, listenerOptions(options, "remove").capture);
    }
    dispatchEvent(event) {
        if (!(#listeners in this)) throw new TypeError("Illegal invocation");
        if (!eventInternals.is(event))
            throw new TypeError("Failed to execute 'dispatchEvent' on 'EventTarget': parameter 1 is not of type 'Event'.");
        if (eventInternals.dispatching(event))
            throw new DOMException("Failed to execute 'dispatchEvent' on 'EventTarget': The event is already being dispatched.", "InvalidStateError");
        return dispatch(this, event);
    }
    static {
        addListener = (target, type, callback, { capture, once, passive, signal }) => {
            if (callback === null || callback === undefined) return;
            if (typeof callback !== "object" && typeof callback !== "function")
                throw new TypeError("Failed to execute 'addEventListener' on 'EventTarget': parameter 2 is not of type 'Object'.");
            if (signal !== undefined && signal.aborted) return;
            type = String(type);
            let list = target.#listeners.get(type);
            if (!list) target.#listeners.set(type, list = []);
            if (list.some((l) => l.callback === callback && l.capture === capture)) return;
            list.push({ callback, capture, once, passive, removed: false });
            if (signal !== undefined) addAbortAlgorithm(signal, () => removeListener(target, type, callback, capture));
        };
        removeListener = (target, type, callback, capture) => {
            const list = target.#listeners.get(type);
            if (!list) return;
            const index = list.findIndex((l) => l.callback === callback && l.capture === capture);
            if (index < 0) return;
            list[index].removed = true;
            list.splice(index, 1);
            if (list.length === 0) target.#listeners.delete(type);
        };
        dispatch = (target, event) => {
            eventInternals.begin(event, target);
            try {
                const list = target.#listeners.get(event.type);
                if (list) {
                    for (const listener of list.slice()) {
                        if (listener.removed) continue;
                        if (listener.once) removeListener(target, event.type, listener.callback, listener.capture);
                        eventInternals.setPassive(event, listener.passive === true);
                        try {
                            const callback = listener.callback;
                            if (typeof callback === "function") {
                                ReflectApply(callback, target, [event]);
                            } else {
                                const handleEvent = callback.handleEvent;
                                if (typeof handleEvent !== "function") throw new TypeError("handleEvent is not a function");
                                ReflectApply(handleEvent, callback, [event]);
                            }
                        } catch (error) {
                            report(error);
                        }
                        eventInternals.setPassive(event, false);
                        if (eventInternals.stoppedImmediately(event)) break;
                    }
                }
            } finally {
                eventInternals.end(event);
            }
            return !event.defaultPrevented;
        };
    }
}

// An event handler attribute (onabort, ...): the handler is one listener, added where the
// attribute was first set, and a return value of false cancels the event.
function defineEventHandler(prototype, type) {
    const handlers = new WeakMap();
    defineProperty(prototype, "on" + type, {
        get() { const record = handlers.get(this); return record ? record.handler : null; },
        set(value) {
            const handler = (typeof value === "function" || (typeof value === "object" && value !== null)) ? value : null;
            let record = handlers.get(this);
            if (handler === null) {
                if (record) {
                    removeListener(this, type, record.listener, false);
                    handlers.delete(this);
                }
                return;
            }
            if (record) { record.handler = handler; return; }
            const target = this;
            record = { handler, listener: null };
            record.listener = function (event) {
                const current = record.handler;
                if (typeof current !== "function") return;
                if (ReflectApply(current, target, [event]) === false) event.preventDefault();
            };
            handlers.set(this, record);
            addListener(this, type, record.listener, { capture: false, once: false, passive: undefined, signal: undefined });
        },
        enumerable: true,
        configurable: true,
    });
}

// ---- AbortSignal and AbortController
const SIGNAL_KEY = SymbolCtor("AbortSignal");
let signalAbort, signalAbortExact;

function enforceRange(value, context) {
    const number = Number(value);
    if (!Number.isFinite(number))
        throw new TypeError(context + ": Value is not of type 'unsigned long long'.");
    const whole = Math.trunc(number);
    if (whole < 0 || whole > Number.MAX_SAFE_INTEGER)
        throw new TypeError(context + ": Value is outside the 'unsigned long long' value range.");
    return whole;
}

class AbortSignal extends EventTarget {
    #aborted = false;
    #reason = undefined;
    #algorithms = new Set();
    constructor(key = undefined) {
        if (key !== SIGNAL_KEY) throw new TypeError("Illegal constructor");
        super();
    }
    get aborted() { return this.#aborted; }
    get reason() { return this.#reason; }
    throwIfAborted() { if (this.#aborted) throw this.#reason; }
    static abort(reason = undefined) {
        const signal = new AbortSignal(SIGNAL_KEY);
        signal.#aborted = true;
        signal.#reason = reason === undefined ? abortError() : reason;
        return signal;
    }
    static timeout(milliseconds) {
        const delay = enforceRange(milliseconds, "Failed to execute 'timeout' on 'AbortSignal'");
        const signal = new AbortSignal(SIGNAL_KEY);
        hostSetTimeout(() => signalAbort(signal, new DOMException("signal timed out", "TimeoutError")),
            Math.min(delay, 2147483647));
        return signal;
    }
    static any(signals) {
        const result = new AbortSignal(SIGNAL_KEY);
        const sources = [...signals];
        for (const source of sources) {
            if (!isSignal(source))
                throw new TypeError("Failed to execute 'any' on 'AbortSignal': Failed to convert value to 'AbortSignal'.");
            if (source.#aborted) {
                result.#aborted = true;
                result.#reason = source.#reason;
                return result;
            }
        }
        for (const source of sources) source.#algorithms.add(() => signalAbort(result, source.#reason));
        return result;
    }
    static {
        isSignal = (value) => typeof value === "object" && value !== null && #aborted in value;
        addAbortAlgorithm = (signal, algorithm) => { if (!signal.#aborted) signal.#algorithms.add(algorithm); };
        signalAbort = (signal, reason) => signalAbortExact(signal, reason === undefined ? abortError() : reason);
        signalAbortExact = (signal, reason) => {
            if (!isSignal(signal) || signal.#aborted) return;
            signal.#aborted = true;
            signal.#reason = reason;
            const algorithms = [...signal.#algorithms];
            signal.#algorithms.clear();
            for (const algorithm of algorithms) {
                try { algorithm(); } catch (error) { report(error); }
            }
            dispatch(signal, new Event("abort"));
        };
    }
}
defineEventHandler(AbortSignal.prototype, "abort");

class AbortController {
    #signal = new AbortSignal(SIGNAL_KEY);
    get signal() { return this.#signal; }
    abort(reason = undefined) { signalAbort(this.#signal, reason); }
}

// ---- install
// The loader put accessors for these globals in this order when the context was created; each
// becomes the class itself.
const GLOBALS = [["Event", Event], ["CustomEvent", CustomEvent], ["EventTarget", EventTarget],
    ["AbortSignal", AbortSignal], ["AbortController", AbortController], ["DOMException", DOMException],
    ["QuotaExceededError", QuotaExceededError]];
for (let i = 0; i < GLOBALS.length; i++) {
    const name = GLOBALS[i][0], value = GLOBALS[i][1];
    defineProperty(value.prototype, SymbolCtor.toStringTag, { value: name, configurable: true });
    defineProperty(globalThis, name, { value, writable: true, enumerable: false, configurable: true });
}
// Members of web interfaces are enumerable, unlike those of script classes (a record built from
// DOMException.prototype reads its attributes, which then fail their brand check).
const INTERFACES = [DOMException, QuotaExceededError];
for (let i = 0; i < INTERFACES.length; i++) {
    const prototype = INTERFACES[i].prototype;
    const members = ReflectOwnKeys(prototype);
    for (let j = 0; j < members.length; j++) {
        const member = members[j];
        if (member === "constructor" || typeof member !== "string") continue;
        const descriptor = getOwnPropertyDescriptor(prototype, member);
        descriptor.enumerable = true;
        defineProperty(prototype, member, descriptor);
    }
}

// What other modules of the runtime use (through the platform registry, out of app code's reach):
// signalling abort with a reason that may be undefined, as writable streams do for an abort()
// without a reason, and the event handler attributes of their own event targets.
return ObjectFreeze({
    __proto__: null,
    defineEventHandler,
    signalAbortWithReason(signal, reason) {
        signalAbortExact(signal, reason);
    },
});
})
