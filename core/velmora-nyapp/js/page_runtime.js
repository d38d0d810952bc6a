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
const DIGITS = /^[0-9]+$/;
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
    return path.replace(/\[([0-9]+)\]/g, ".$1").split(".");
}

function getValueAtPath(root, segments) {
    let current = root;
    for (const segment of segments) {
        if (current === null || typeof current !== "object") return { exists: false, value: undefined };
        if (Array.isArray(current)) {
            if (!DIGITS.test(segment)) return { exists: false, value: undefined };
            const index = Number(segment);
            if (index >= current.length) return { exists: false, value: undefined };
            current = current[index];
        } else {
            if (!hasOwn(current, segment)) return { exists: false, value: undefined };
            current = current[segment];
        }
    }
    return { exists: true, value: current };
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
        const nextIsIndex = DIGITS.test(segments[i + 1]);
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
            const index = DIGITS.test(finalKey) ? Number(finalKey) : -1;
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
    if (Array.isArray(current) && DIGITS.test(finalKey) && Number(finalKey) > current.length && depth === segments.length)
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

function joinJsonPointer(base, segment) {
    return base + "/" + jsonPointerEscape(segment);
}

function segmentsToJsonPointer(segments) {
    let pointer = "";
    for (const segment of segments) pointer = joinJsonPointer(pointer, segment);
    return pointer;
}

// Whether each member along the path existed when the batch began, noted at its first write.
function captureBaseState(root, segments, baseState) {
    let pointer = "";
    let current = root;
    let exists = true;
    for (const segment of segments) {
        pointer = joinJsonPointer(pointer, segment);
        if (exists) {
            if (current === null || typeof current !== "object") exists = false;
            else if (Array.isArray(current)) exists = DIGITS.test(segment) && Number(segment) < current.length;
            else exists = hasOwn(current, segment);
            current = exists ? current[segment] : undefined;
        }
        if (!baseState.has(pointer)) baseState.set(pointer, exists);
    }
}

function cloneJsonValue(value) {
    if (value === undefined) return undefined;
    // A string, number, boolean or null is its own copy.
    if (value === null || typeof value !== "object") return value;
    if (typeof globalThis.structuredClone === "function") return globalThis.structuredClone(value);
    return JSON.parse(JSON.stringify(value));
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

function assertPageData(value, path) {
    if (value === null || value === undefined) return;
    const type = typeof value;
    if (type === "string" || type === "boolean") return;
    if (type === "number") {
        if (Number.isFinite(value)) return;
        throw new TypeError("Page data must be acyclic JSON values");
    }
    if (type !== "object") throw new TypeError("Page data must be acyclic JSON values");
    const walk = path || new Set();
    if (walk.has(value)) throw new TypeError("Page data must be acyclic JSON values");
    if (!Array.isArray(value)) {
        const proto = Object.getPrototypeOf(value);
        if (proto !== Object.prototype && proto !== null) throw new TypeError("Page data cannot contain class instances");
    }
    if (Object.getOwnPropertySymbols(value).length > 0) throw new TypeError("Page data cannot contain symbol keys");
    walk.add(value);
    for (const key of Object.keys(value)) assertPageData(value[key], walk);
    walk.delete(value);
}

// A pending operation names its place and how it travels; the value of an "add" or
// "replace" is read from the data when the batch is sent. Every later write at or below its
// place refreshes or replaces it, and one above drops it, so what the data holds then is what
// it held after the batch's last write there.
function buildPendingPatchEntry(root, segments, hadExisted) {
    const pointer = segmentsToJsonPointer(segments);
    if (!getValueAtPath(root, segments).exists) return hadExisted ? { path: pointer, segments, hadExisted, op: "remove" } : null;
    return { path: pointer, segments, hadExisted, op: hadExisted ? "replace" : "add" };
}

// The pointers of a pending operation's ancestors, outermost first.
function ancestorPointers(segments) {
    const pointers = [];
    let pointer = "";
    for (let i = 0; i < segments.length - 1; i++) {
        pointer = joinJsonPointer(pointer, segments[i]);
        pointers.push(pointer);
    }
    return pointers;
}

// The batch's pending operations by pointer, in the order they were first recorded, with the
// pending pointers below each ancestor: finding what a write covers costs what it covers, not
// what the batch holds.
function storePendingEntry(batch, pointer, entry) {
    const pending = batch.ops.get(pointer);
    if (entry) {
        batch.ops.set(pointer, entry);
        if (pending) return;
        for (const ancestor of ancestorPointers(entry.segments)) {
            let below = batch.below.get(ancestor);
            if (!below) batch.below.set(ancestor, below = new Set());
            below.add(pointer);
        }
        return;
    }
    if (!pending) return;
    batch.ops.delete(pointer);
    for (const ancestor of ancestorPointers(pending.segments)) {
        const below = batch.below.get(ancestor);
        below.delete(pointer);
        if (below.size === 0) batch.below.delete(ancestor);
    }
}

function hasPendingBelow(batch, pointer) {
    return batch.below.has(pointer);
}

function recordPendingPatch(root, batch, segments, forceRemove) {
    const pointer = segmentsToJsonPointer(segments);
    const pending = batch.ops.get(pointer);
    const hadExisted = pending ? pending.hadExisted : batch.baseState.get(pointer) === true;
    const below = batch.below.get(pointer);
    if (below) for (const key of [...below]) storePendingEntry(batch, key, null);
    const entry = forceRemove ? { path: pointer, segments, hadExisted, op: "remove" }
                              : buildPendingPatchEntry(root, segments, hadExisted);
    storePendingEntry(batch, pointer, entry);
}

// Records the change written at `segments`; `shifted` tells that it removed an array element
// that was not the last.
function enqueuePendingPatch(root, batch, segments, shifted) {
    // 1. Inside an array whose elements moved in this batch, indices no longer match what the
    //    view has: the array travels whole.
    for (let i = 1; i < segments.length; i++) {
        const prefix = segments.slice(0, i);
        if (batch.shiftedArrays.has(segmentsToJsonPointer(prefix)))
            return enqueuePendingPatch(root, batch, prefix, false);
    }
    // 2. A pending operation above carries the change: refresh it from the data.
    for (let i = segments.length - 1; i >= 1; i--) {
        const prefix = segments.slice(0, i);
        const pointer = segmentsToJsonPointer(prefix);
        const entry = batch.ops.get(pointer);
        if (entry) {
            storePendingEntry(batch, pointer, buildPendingPatchEntry(root, entry.segments, entry.hadExisted));
            return;
        }
    }
    if (shifted) {
        const arraySegments = segments.slice(0, -1);
        const arrayPointer = segmentsToJsonPointer(arraySegments);
        // 3. Operations already pending inside the array were addressed before the move.
        if (hasPendingBelow(batch, arrayPointer)) return recordPendingPatch(root, batch, arraySegments, false);
        batch.shiftedArrays.add(arrayPointer);
        return recordPendingPatch(root, batch, segments, true);
    }
    recordPendingPatch(root, batch, segments, false);
}

function applyUpdate(root, batch, path, value) {
    const segments = parseDataPath(path);
    captureBaseState(root, segments, batch.baseState);
    const current = getValueAtPath(root, segments);
    const existedBefore = batch.baseState.get(segmentsToJsonPointer(segments)) === true;
    if (value === undefined) {
        if (!current.exists && !existedBefore) return;
    } else if (current.exists && isDeepEqual(current.value, value)) {
        return;
    }
    const written = setValueBySegments(root, segments, value);
    enqueuePendingPatch(root, batch, segments.slice(0, written.depth), written.shifted && written.depth === segments.length);
}

// The operation as sent, its value read from the data now: the batch is turned into its text
// at once, so the value needs no copy of its own.
function toJsonPatchOp(root, entry) {
    return entry.op === "remove" ? { op: entry.op, path: entry.path }
                                 : { op: entry.op, path: entry.path, value: getValueAtPath(root, entry.segments).value };
}

{
    const pageDefinitions = new Map();
    // The runtime's own AbortController, which app code may replace: taken on the first page,
    // since the runtime makes the class only when something first uses it. The host hands over
    // the way to it for this script alone.
    const runtimeGlobal = globalThis.__nyRuntimeGlobal;
    delete globalThis.__nyRuntimeGlobal;
    let AbortControllerClass = typeof runtimeGlobal === "function" ? null : globalThis.AbortController;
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
            capturedTimers = { set, clear };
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
        let batch = null;
        let callbacks = [];
        let disposed = false;
        let submitted = Promise.resolve();
        const flushWaiters = new Set();
        const resetBatch = () => {
            batch = { baseState: new Map(), ops: new Map(), below: new Map(), shiftedArrays: new Set() };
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

        function submit() {
            clearTimer();
            if (disposed) return;
            const root = batch.root;
            const ops = Array.from(batch.ops.values(), (entry) => toJsonPatchOp(root, entry));
            const taken = callbacks;
            resetBatch();
            const status = ops.length === 0 ? Promise.resolve("acked") : new Promise((resolve, reject) => {
                const result = page._setData(JSON.stringify(ops), (value) => resolve(value));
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
            assertPageData(updates);
            const root = target(this).data;
            batch.root = root;
            for (const key of Object.keys(updates)) applyUpdate(root, batch, key, updates[key]);
            clearTimer();
            timer = Reflect.apply(timers().set, globalThis, [submit, DEBOUNCE_WAIT]);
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
