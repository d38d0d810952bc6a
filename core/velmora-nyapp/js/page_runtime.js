// The page runtime of every logic context: page definitions, page objects and their data API.
// Helpers are top-level declarations (and so globals of the context); the per-context state
// lives in the block at the end, the per-page batching state in the closure of each page.
//
// Why patches sometimes travel at a coarser path than the one written: the view applies each
// batch as a JSON Patch in order, so every operation must be valid against the state the
// operations before it produced. Three writes cannot be expressed at their own path:
//  - removing an array element that is not the last moves the later elements down, so a
//    pointer into that array means something else afterwards;
//  - writing below a member that does not exist (or is null) needs the parent to exist first;
//  - writing an array index beyond the end leaves holes that no single "add" can create.
// The first becomes a "remove" of the element, after which every later change inside that
// array in the same batch travels as the array itself; the other two travel as the outermost
// member the write created, or as the array.

"use strict";

const DEBOUNCE_WAIT = 16;
const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

function pathSegmentsToKey(segments) {
    let key = "";
    for (const segment of segments) {
        if (typeof segment === "number" && Number.isInteger(segment) && segment >= 0) {
            // A leading index addresses a member of the data object itself.
            key += key === "" ? String(segment) : "[" + segment + "]";
        } else if (typeof segment === "string" && segment !== "") {
            key += key === "" ? segment : "." + segment;
        } else {
            throw new Error("setPath: Invalid path");
        }
    }
    return key;
}

function parseDataPath(path) {
    if (typeof path !== "string" || path === "") throw new Error("setData: Invalid path");
    if (path.indexOf("[") < 0) {
        let dot = path.indexOf(".");
        if (dot < 0) return [path];
        const segments = [];
        let start = 0;
        do {
            segments.push(path.slice(start, dot));
            start = dot + 1;
            dot = path.indexOf(".", start);
        } while (dot >= 0);
        segments.push(path.slice(start));
        return segments;
    }
    // What splitting the path at its dots gives once each index in brackets ("[12]") reads as a
    // dotted one (".12"), read in one pass: the engine's split and replace cost more than the
    // rest of a short path's work, and a path of one member stays the string it was given.
    const segments = [];
    const length = path.length;
    let start = 0;
    for (let i = 0; i < length; i++) {
        const code = path.charCodeAt(i);
        if (code === 46) {
            segments.push(path.slice(start, i));
            start = i + 1;
        } else if (code === 91) {
            let end = indexBracketEnd(path, i);
            if (end < 0) continue;
            segments.push(path.slice(start, i));
            // A run of indices, each its own segment, up to a dot or the end.
            for (;;) {
                segments.push(path.slice(i + 1, end));
                if (end + 1 === length) return segments;
                const next = path.charCodeAt(end + 1);
                if (next === 46) break;
                // Text right after "]" would join the index's segment: rare enough for the plain way.
                if (next !== 91 || (i = end + 1, end = indexBracketEnd(path, i)) < 0) return splitReplacedPath(path);
            }
            i = end + 1;
            start = i + 1;
        }
    }
    segments.push(start === 0 ? path : path.slice(start));
    return segments;
}

// The position of the "]" closing an index that opens at `open` ("[" then digits), or -1.
function indexBracketEnd(path, open) {
    let i = open + 1;
    while (i < path.length) {
        const code = path.charCodeAt(i);
        if (code < 48 || code > 57) break;
        i++;
    }
    return i > open + 1 && i < path.length && path.charCodeAt(i) === 93 ? i : -1;
}

function splitReplacedPath(path) {
    return path.replace(/\[([0-9]+)\]/g, ".$1").split(".");
}

// Whether a segment is an array index ("0", "12"), without a regular expression for every
// segment of every path.
function isIndexSegment(segment) {
    const length = segment.length;
    if (length === 0) return false;
    for (let i = 0; i < length; i++) {
        const code = segment.charCodeAt(i);
        if (code < 48 || code > 57) return false;
    }
    return true;
}

function setOwn(target, key, value) {
    // "__proto__" is a data member here, never the prototype.
    if (key === "__proto__")
        Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
    else
        target[key] = value;
}

// Writes the value (undefined removes) and reports how the change must travel: `depth` is the
// number of leading segments whose member carries it, `shifted` is set when an array element
// that was not the last was removed.
function setValueBySegments(root, segments, value) {
    let current = root;
    let depth = segments.length;
    for (let i = 0; i < segments.length - 1; i++) {
        const key = segments[i];
        const nextIsIndex = isIndexSegment(segments[i + 1]);
        let member = hasOwn(current, key) ? current[key] : undefined;
        // A removal below a missing member has nothing to remove, and must not leave behind
        // containers the view never hears of.
        if ((member === undefined || member === null) && value === undefined)
            throw new Error('setData: Cannot delete property "' + segments[segments.length - 1] + '"');
        if (member === undefined || member === null) {
            if (depth === segments.length)
                depth = Array.isArray(current) && Number(key) > current.length ? i : i + 1;
            member = nextIsIndex ? [] : {};
            setOwn(current, key, member);
        } else if (typeof member !== "object") {
            throw new Error('setData: Cannot set path "' + key + '", parent is not an object');
        }
        if (nextIsIndex && !Array.isArray(member))
            throw new Error('setData: Cannot set array index on non-array at "' + key + '"');
        current = member;
        if (current === null || typeof current !== "object")
            throw new Error('setData: Invalid path segment "' + key + '"');
    }
    const finalKey = segments[segments.length - 1];
    if (value === undefined) {
        if (Array.isArray(current)) {
            const index = isIndexSegment(finalKey) ? Number(finalKey) : -1;
            if (index < 0 || index >= current.length)
                throw new Error('setData: Invalid array index "' + finalKey + '" for deletion');
            const shifted = index < current.length - 1;
            current.splice(index, 1);
            return { depth, shifted };
        }
        if (current !== null && typeof current === "object") {
            delete current[finalKey];
            return { depth, shifted: false };
        }
        throw new Error('setData: Cannot delete property "' + finalKey + '"');
    }
    if (Array.isArray(current) && isIndexSegment(finalKey) && Number(finalKey) > current.length && depth === segments.length)
        depth = segments.length - 1;
    // A copy: a value the caller keeps, or one written at two paths, must not change the data
    // behind the batch's back.
    setOwn(current, finalKey, cloneJsonValue(value));
    return { depth, shifted: false };
}

function jsonPointerEscape(segment) {
    const text = String(segment);
    if (text.indexOf("~") < 0 && text.indexOf("/") < 0) return text;
    return text.replace(/~/g, "~0").replace(/\//g, "~1");
}

// A copy of page data that assertPageData accepted, made member by member: faster than a
// serialisation for the small values setData mostly takes, and no two places of the copy share
// an object, so a later write at one of them cannot change the other behind the view's back.
function cloneJsonValue(value) {
    if (value === null || typeof value !== "object") return value;
    if (Array.isArray(value)) {
        const length = value.length;
        const copy = new Array(length);
        for (let i = 0; i < length; i++) if (i in value) copy[i] = cloneJsonValue(value[i]);
        return copy;
    }
    const copy = {};
    for (const key of Object.keys(value)) setOwn(copy, key, cloneJsonValue(value[key]));
    return copy;
}

function isPlainObject(value) {
    if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
    const proto = Object.getPrototypeOf(value);
    return proto === Object.prototype || proto === null;
}

function isDeepEqual(a, b) {
    if (Object.is(a, b) || a === b) return true;
    if (Array.isArray(a) && Array.isArray(b)) {
        if (a.length !== b.length) return false;
        for (let i = 0; i < a.length; i++) if (!isDeepEqual(a[i], b[i])) return false;
        return true;
    }
    if (isPlainObject(a) && isPlainObject(b)) {
        const keys = Object.keys(a);
        if (keys.length !== Object.keys(b).length) return false;
        for (const key of keys) if (!hasOwn(b, key) || !isDeepEqual(a[key], b[key])) return false;
        return true;
    }
    return false;
}

// The containers being walked, outermost first: an array rather than a set, since data is
// shallow and a set for each small value would cost more than the walk.
const assertWalk = [];

// Throws unless the value is page data. For an object or array, returns its keys or, with
// `asEntries`, its members as [key, value] pairs as they were read and checked, so that what is
// written is what was checked, even from a getter (the engine reads the pairs in one call, at
// half the cost of reading each key's member).
function assertPageData(value, asEntries) {
    if (value === null || value === undefined) return;
    const type = typeof value;
    if (type === "string" || type === "boolean") return;
    if (type === "number") {
        if (Number.isFinite(value)) return;
        throw new TypeError("Page data must be acyclic JSON values");
    }
    if (type !== "object") throw new TypeError("Page data must be acyclic JSON values");
    if (assertWalk.includes(value)) throw new TypeError("Page data must be acyclic JSON values");
    if (!Array.isArray(value)) {
        const proto = Object.getPrototypeOf(value);
        if (proto !== Object.prototype && proto !== null) throw new TypeError("Page data cannot contain class instances");
    }
    if (Object.getOwnPropertySymbols(value).length > 0) throw new TypeError("Page data cannot contain symbol keys");
    const depth = assertWalk.length;
    assertWalk.push(value);
    try {
        if (asEntries === true) {
            const entries = Object.entries(value);
            for (let i = 0; i < entries.length; i++) assertPageData(entries[i][1]);
            return entries;
        }
        const keys = Object.keys(value);
        for (let i = 0; i < keys.length; i++) assertPageData(value[keys[i]]);
        return keys;
    } finally {
        assertWalk.length = depth;
    }
}

// A batch keeps a record for each place its writes went through, made at the first write that
// reached it, as a tree: each record keeps its parent and its children by segment.
//  - `base`: whether the place existed then;
//  - `op`: the operation pending at the place ("add", "replace", "remove" or null), with
//    `hadExisted`, and `pos`, its position in the batch's `order` (a record dropped and
//    recorded again moves to the end; older positions of it are skipped);
//  - `pendingBelow`: how many operations are pending below the place, and `below`, the records
//    that were (one record, or an array of them, some no longer pending);
//  - `shifted`: the place is an array whose elements moved in this batch.
// A pending operation's value is read from the data when the batch is sent. Every later write at
// or below its place refreshes or replaces it, and one above drops it, so what the data holds
// then is what it held after the batch's last write there. No operation is pending below another.
// A write that went straight into its container keeps that container (`holder`) to be read
// from: it stays the data's own while the operation is pending, since a write at or above the
// container, which could replace it, drops or replaces the operation first.
// A place is found by its segments, one lookup a segment; its pointer is written only when it
// is sent.
function PlaceRecord(segment, parent, base) {
    this.segment = segment;
    this.parent = parent;
    this.children = null;
    this.base = base;
    this.op = null;
    this.hadExisted = false;
    this.pos = -1;
    this.pendingBelow = 0;
    this.below = null;
    this.shifted = false;
    this.pointer = null;
    this.holder = null;
}

function newBatch() {
    return { children: null, order: [], shiftedArrays: 0, root: null };
}

function placePointer(place) {
    if (place.pointer === null)
        place.pointer = (place.parent === null ? "" : placePointer(place.parent)) + "/" + jsonPointerEscape(place.segment);
    return place.pointer;
}

// What `container` holds at `segment`, or `absent`.
const absent = Symbol("absent");
function memberOf(container, segment) {
    if (container === null || typeof container !== "object") return absent;
    if (Array.isArray(container)) return isIndexSegment(segment) && Number(segment) < container.length ? container[segment] : absent;
    return hasOwn(container, segment) ? container[segment] : absent;
}

function valueAtPlace(root, place) {
    const container = place.parent === null ? root : valueAtPlace(root, place.parent);
    return container === absent ? absent : memberOf(container, place.segment);
}

function noteBelow(ancestor, place) {
    ancestor.pendingBelow++;
    const below = ancestor.below;
    if (below === null) ancestor.below = place;
    else if (Array.isArray(below)) below.push(place);
    else ancestor.below = [below, place];
}

function storePending(batch, place, op, hadExisted, holder) {
    if (op !== null) {
        place.holder = holder === undefined ? null : holder;
        if (place.op === null) {
            place.pos = batch.order.length;
            batch.order.push(place);
            for (let ancestor = place.parent; ancestor !== null; ancestor = ancestor.parent) noteBelow(ancestor, place);
        }
        place.op = op;
        place.hadExisted = hadExisted;
        return;
    }
    if (place.op === null) return;
    place.op = null;
    for (let ancestor = place.parent; ancestor !== null; ancestor = ancestor.parent) ancestor.pendingBelow--;
}

function dropPendingBelow(batch, place) {
    const below = place.below;
    place.below = null;
    if (Array.isArray(below)) {
        for (const other of below) storePending(batch, other, null, false);
    } else if (below !== null) {
        storePending(batch, below, null, false);
    }
}

function pendingOp(root, place, hadExisted) {
    if (valueAtPlace(root, place) === absent) return hadExisted ? "remove" : null;
    return hadExisted ? "replace" : "add";
}

function recordPendingPatch(root, batch, place, forceRemove) {
    const hadExisted = place.op !== null ? place.hadExisted : place.base;
    if (place.pendingBelow > 0) dropPendingBelow(batch, place);
    storePending(batch, place, forceRemove ? "remove" : pendingOp(root, place, hadExisted), hadExisted);
}

// Records the change written at `place`; `shifted` tells that it removed an array element that
// was not the last, `written` that a value is now there.
function enqueuePendingPatch(root, batch, place, shifted, written, holder) {
    // 1. Inside an array whose elements moved in this batch, indices no longer match what the
    //    view has: the outermost such array travels whole.
    if (batch.shiftedArrays > 0) {
        let moved = null;
        for (let ancestor = place.parent; ancestor !== null; ancestor = ancestor.parent)
            if (ancestor.shifted) moved = ancestor;
        if (moved !== null) return enqueuePendingPatch(root, batch, moved, false, false);
    }
    // 2. A pending operation above carries the change: refresh it from the data.
    for (let ancestor = place.parent; ancestor !== null; ancestor = ancestor.parent) {
        if (ancestor.op !== null) {
            storePending(batch, ancestor, pendingOp(root, ancestor, ancestor.hadExisted), ancestor.hadExisted);
            return;
        }
    }
    if (shifted) {
        const array = place.parent;
        // 3. Operations already pending inside the array were addressed before the move.
        if (array.pendingBelow > 0) return recordPendingPatch(root, batch, array, false);
        array.shifted = true;
        batch.shiftedArrays++;
        return recordPendingPatch(root, batch, place, true);
    }
    if (written) {
        const hadExisted = place.op !== null ? place.hadExisted : place.base;
        if (place.pendingBelow > 0) dropPendingBelow(batch, place);
        return storePending(batch, place, hadExisted ? "replace" : "add", hadExisted, holder);
    }
    recordPendingPatch(root, batch, place, false);
}

// The record of the path's place, and of every place on the way, each made at the first write
// that reaches it. Leaves in `touchedValue` what the data holds at the path (or `absent`), and in
// `touchedParent` the container a write at the path goes into when the write makes no member
// and cannot fail (every member on the way is an object, an array where an index follows, and
// the last segment is a member of an object or an index of an array up to its end), else
// `absent`. The caller takes both at once and clears them.
let touchedValue = absent;
let touchedParent = absent;
function touchPlaces(root, batch, segments) {
    const last = segments.length - 1;
    let place = null;
    let holder = batch;
    let current = root;
    let plain = true;
    for (let i = 0; i <= last; i++) {
        const segment = segments[i];
        if (current !== absent) {
            if (i === last && plain && current !== null && typeof current === "object"
                && (Array.isArray(current) ? isIndexSegment(segment) && Number(segment) <= current.length
                                           : i === 0 || !isIndexSegment(segment)))
                touchedParent = current;
            current = memberOf(current, segment);
            if (i < last && (current === absent || current === null || typeof current !== "object"
                             || (!Array.isArray(current) && isIndexSegment(segments[i + 1]))))
                plain = false;
        }
        let children = holder.children;
        if (children === null) holder.children = children = Object.create(null);
        const parent = place;
        place = children[segment];
        if (place === undefined) children[segment] = place = new PlaceRecord(segment, parent, current !== absent);
        holder = place;
    }
    touchedValue = current;
    return place;
}

function applyUpdate(root, batch, path, value) {
    const segments = parseDataPath(path);
    const leaf = touchPlaces(root, batch, segments);
    const current = touchedValue;
    const parent = touchedParent;
    touchedValue = touchedParent = absent;
    if (value === undefined) {
        if (current === absent && !leaf.base) return;
    } else if (current !== absent && isDeepEqual(current, value)) {
        return;
    }
    if (value !== undefined && parent !== absent) {
        // A copy: a value the caller keeps, or one written at two paths, must not change the
        // data behind the batch's back.
        setOwn(parent, segments[segments.length - 1], cloneJsonValue(value));
        return enqueuePendingPatch(root, batch, leaf, false, true, parent);
    }
    const written = setValueBySegments(root, segments, value);
    let place = leaf;
    for (let depth = segments.length; depth > written.depth; depth--) place = place.parent;
    enqueuePendingPatch(root, batch, place, written.shifted && written.depth === segments.length, false);
}

// The batch's operations as sent, each value read from the data now: the batch is turned into
// its text at once, so the values need no copy of their own.
function batchOps(batch) {
    const root = batch.root;
    const order = batch.order;
    const ops = [];
    for (let i = 0; i < order.length; i++) {
        const place = order[i];
        if (place.op === null || place.pos !== i) continue;
        const path = placePointer(place);
        if (place.op === "remove") ops.push({ op: place.op, path });
        else ops.push({ op: place.op, path, value: place.holder !== null ? place.holder[place.segment] : valueAtPlace(root, place) });
    }
    return ops;
}

{
    const pageDefinitions = new Map();
    // The runtime's own AbortController, which app code may replace: taken on the first page,
    // since the runtime makes the class only when something first uses it. The host hands over
    // the way to it for this script alone.
    const runtimeGlobal = globalThis.__nyRuntimeGlobal;
    delete globalThis.__nyRuntimeGlobal;
    let AbortControllerClass = typeof runtimeGlobal === "function" ? null : globalThis.AbortController;
    // The page object's native side takes the runtime's own batches this way without parsing them
    // again: their text is what JSON.stringify, as it was before any app code ran, made of
    // operations the runtime built. Where app code has given objects or arrays a toJSON, which
    // would change that text's shape, batches go through `_setData`, which checks them.
    const ownBatches = typeof globalThis.__nyOwnBatches === "function" ? globalThis.__nyOwnBatches : null;
    delete globalThis.__nyOwnBatches;
    const stringify = JSON.stringify;
    const apply = Reflect.apply;
    const arrayPrototype = Array.prototype;
    const handOver = (page, text, callback) =>
        ownBatches !== null && !("toJSON" in arrayPrototype) ? apply(ownBatches, page, [text, callback]) : page._setData(text, callback);
    let capturedTimers = null;

    const timers = () => {
        if (!capturedTimers) throw new Error("setData: timers were not captured when the Logic worker started");
        return capturedTimers;
    };

    Object.defineProperty(globalThis, "__nyCaptureTimers", {
        value: function __nyCaptureTimers() {
            const set = globalThis.setTimeout;
            const clear = globalThis.clearTimeout;
            if (typeof set !== "function" || typeof clear !== "function")
                throw new Error("setData: timers are not available to capture");
            capturedTimers = { set, clear, now: Date.now };
        },
        enumerable: false,
        writable: false,
        configurable: true,
    });

    // An app whose logic script could not be loaded registers no pages: they show their
    // documents with empty data and no methods, instead of failing to set up.
    let logicUnavailable = false;
    Object.defineProperty(globalThis, "__nyLogicUnavailable", {
        value: function __nyLogicUnavailable() { logicUnavailable = true; },
        enumerable: false,
        writable: false,
        configurable: true,
    });

    globalThis.__registerPage = function __registerPage(pagePath, config, bindingMetaJson) {
        if (typeof pagePath !== "string" || pagePath === "")
            throw new Error("__registerPage() called without page path. This indicates a build configuration issue.");
        const meta = bindingMetaJson === undefined || bindingMetaJson === null ? JSON.stringify({ handlers: [] }) : bindingMetaJson;
        pageDefinitions.set(pagePath, { config, bindingMetaJson: meta });
    };

    const untransformed = (name) => function () {
        throw new Error(name + "() should be transformed at build time. Rebuild the logic bundle with the Velmora CLI.");
    };
    globalThis.Page = untransformed("Page");
    globalThis.PageInstance = untransformed("PageInstance");

    const RESERVED = ["setData", "setPath", "setDataPath", "flush", "signal", "surface", "opener",
        "_abortLifetime", "_cancelPendingSetData", "_setData"];

    function createPageObject(definition, pagePath, instanceId) {
        const config = definition.config;
        for (const name of RESERVED)
            if (hasOwn(config, name)) throw new TypeError("Page member '" + name + "' is reserved by the runtime");
        const initialData = config.data === undefined || config.data === null ? {} : config.data;
        assertPageData(initialData);

        const page = new PageSvc(config, pagePath, definition.bindingMetaJson, instanceId || "");
        page.data = cloneJsonValue(initialData);
        for (const key of Object.keys(config)) {
            if (key === "data") continue;
            const member = config[key];
            page[key] = typeof member === "function" ? function (...args) { return member.apply(page, args); } : member;
        }
        AbortControllerClass ??= runtimeGlobal("AbortController");
        const lifetime = new AbortControllerClass();
        Object.defineProperty(page, "signal", { value: lifetime.signal, enumerable: false, writable: false, configurable: false });

        let timer = null;
        let lastWrite = 0;
        let batch = null;
        let callbacks = [];
        let disposed = false;
        let submitted = Promise.resolve();
        const flushWaiters = new Set();
        const resetBatch = () => {
            batch = newBatch();
            callbacks = [];
        };
        resetBatch();

        const clearTimer = () => {
            if (timer === null) return;
            const handle = timer;
            timer = null;
            Reflect.apply(timers().clear, globalThis, [handle]);
        };
        const rejectFlushWaiters = (error) => {
            const waiters = [...flushWaiters];
            flushWaiters.clear();
            for (const reject of waiters) reject(error);
        };

        // The batch goes DEBOUNCE_WAIT after the last setData. One timer serves a run of calls:
        // fired while a later call's wait is not over, it waits out the rest. A timer made and
        // cancelled for every call cost more than the call's own work.
        function wait() {
            timer = null;
            const left = lastWrite + DEBOUNCE_WAIT - Reflect.apply(timers().now, Date, []);
            // A clock set back leaves more than the whole wait: the batch goes now.
            if (left > 0 && left <= DEBOUNCE_WAIT) timer = Reflect.apply(timers().set, globalThis, [wait, left]);
            else submit();
        }

        function submit() {
            clearTimer();
            if (disposed) return;
            const ops = batchOps(batch);
            const taken = callbacks;
            resetBatch();
            const status = ops.length === 0 ? Promise.resolve("acked") : new Promise((resolve, reject) => {
                const result = handOver(page, stringify(ops), (value) => resolve(value));
                if (result !== null && typeof result === "object" && typeof result.then === "function")
                    result.then(undefined, reject);
            });
            const chain = submitted.then(() => undefined, () => undefined).then(() => status).then((value) => {
                for (const callback of taken) callback(value);
            });
            submitted = chain;
            chain.catch((error) => {
                rejectFlushWaiters(error);
                console.error("Error in setData:", error);
            });
        }

        const target = (self) => (self !== null && typeof self === "object" ? self : page);

        page._abortLifetime = function _abortLifetime() {
            if (lifetime.signal.aborted) return;
            try {
                lifetime.abort();
            } catch (error) {
                console.error("A page's signal abort listener threw:", error);
            }
        };
        page._cancelPendingSetData = function _cancelPendingSetData() {
            disposed = true;
            rejectFlushWaiters(new Error("Page unloaded before its state was flushed"));
            clearTimer();
            resetBatch();
            page._abortLifetime();
        };
        page.setData = function setData(updates) {
            if (disposed) return;
            if (updates === null || typeof updates !== "object") throw new Error("setData: Invalid updates");
            const entries = assertPageData(updates, true);
            const root = target(this).data;
            batch.root = root;
            for (let i = 0; i < entries.length; i++) applyUpdate(root, batch, entries[i][0], entries[i][1]);
            const clock = timers();
            lastWrite = Reflect.apply(clock.now, Date, []);
            if (timer === null) timer = Reflect.apply(clock.set, globalThis, [wait, DEBOUNCE_WAIT]);
        };
        page.flush = function flush() {
            if (disposed) return Promise.reject(new Error("Cannot flush an unloaded page"));
            const promise = new Promise((resolve, reject) => {
                flushWaiters.add(reject);
                callbacks.push((status) => {
                    flushWaiters.delete(reject);
                    if (status === "dropped") reject(new Error("Page state was discarded before the View received it"));
                    else resolve();
                });
            });
            clearTimer();
            submit();
            return promise;
        };
        page.setPath = function setPath(path, value) {
            if (!Array.isArray(path) || path.length === 0) throw new Error("setPath: Invalid path");
            return target(this).setData({ [pathSegmentsToKey(path)]: value });
        };
        page.setDataPath = function setDataPath(path, value) {
            if (typeof path !== "string" || path === "") throw new Error("setDataPath: Invalid path");
            return target(this).setData({ [path]: value });
        };
        return page;
    }

    globalThis.__NY_CREATE_PAGE__ = function __NY_CREATE_PAGE__(pagePath, definitionPath, instanceId) {
        const key = definitionPath ? definitionPath : pagePath;
        let definition = pageDefinitions.get(key);
        if (!definition && logicUnavailable) definition = { config: {}, bindingMetaJson: JSON.stringify({ handlers: [] }) };
        if (!definition) throw new Error("PageInstance not found: " + key);
        if (definition.config === null || typeof definition.config !== "object")
            throw new Error("setData: Invalid page configuration");
        definition.config.route = pagePath;
        return createPageObject(definition, pagePath, instanceId);
    };
}
