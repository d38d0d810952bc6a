// Headers, Request, Response and fetch, written in script over the private transport host
// (src/fetch_transfer.cpp). The source is a function expression called once per context with
// the host object; intrinsics are taken up front so that app code replacing globals cannot
// change how requests are built or checked.

(function (host) {
"use strict";
const startTransfer = host.start, readTransfer = host.read, readWholeTransfer = host.readAll, cancelTransfer = host.cancel;
const decodeUtf8 = host.decodeUtf8, encodeUtf8 = host.encodeUtf8, toLatin1 = host.toLatin1, fromLatin1 = host.fromLatin1;
const nativeParseUrl = host.parseUrl;
const ReflectApply = Reflect.apply, ReflectOwnKeys = Reflect.ownKeys;
const defineProperty = Object.defineProperty, getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
const ObjectCreate = Object.create, ObjectGetPrototypeOf = Object.getPrototypeOf;
const JSONParse = JSON.parse, JSONStringify = JSON.stringify;
const PromiseCtor = Promise, PromiseReject = Promise.reject.bind(Promise), PromiseResolve = Promise.resolve.bind(Promise);
const PromiseRace = Promise.race.bind(Promise);
const ArrayBufferCtor = ArrayBuffer, ArrayBufferIsView = ArrayBuffer.isView, Uint8ArrayCtor = Uint8Array;
const URLCtor = typeof globalThis.URL === "function" ? globalThis.URL : null;
const SearchParamsCtor = typeof globalThis.URLSearchParams === "function" ? globalThis.URLSearchParams : null;
const searchParamsEntries = SearchParamsCtor === null ? null : SearchParamsCtor.prototype.entries;
const MathMin = Math.min;
// The most a body read whole takes up front on the word of its Content-Length.
const MAX_PREALLOCATION = 64 * 1024 * 1024;
const AbortSignalCtor = globalThis.AbortSignal, AbortControllerCtor = globalThis.AbortController;
const AbortSignalAny = AbortSignalCtor.any;
const IteratorPrototype = ObjectGetPrototypeOf(ObjectGetPrototypeOf([][Symbol.iterator]()));
const MathRandom = Math.random, DateNow = Date.now;
const addEventListener = EventTarget.prototype.addEventListener;

// ---- URLs
function parseURL(input, base) {
    if (URLCtor) {
        try {
            const url = base === undefined ? new URLCtor(input) : new URLCtor(input, base);
            return { href: url.href, origin: url.origin, protocol: url.protocol, username: url.username, password: url.password };
        } catch {
            return null;
        }
    }
    return nativeParseUrl(String(input), base === undefined ? null : String(base));
}
// The runtime has no document or worker address to resolve a relative URL against, so one is
// refused, saying so rather than calling it malformed.
function invalidURL(context, text) {
    const relative = parseURL(text, "http://relative.invalid/") !== null;
    return new TypeError(context + ": Invalid URL '" + text + "'" +
        (relative ? ": a relative URL needs a base URL, and this context has none" : ""));
}
function stripFragment(href) { const hash = href.indexOf("#"); return hash < 0 ? href : href.slice(0, hash); }

function argumentsRequired(operation, owner, required, present) {
    const where = owner === null ? "Failed to execute '" + operation + "'" :
        operation === "constructor" ? "Failed to construct '" + owner + "'" : "Failed to execute '" + operation + "' on '" + owner + "'";
    return new TypeError(where + ": " + required + " argument" + (required > 1 ? "s" : "") + " required, but only " + present + " present.");
}

function enumValue(value, allowed, context) {
    const text = String(value);
    if (!allowed.includes(text))
        throw new TypeError(context + ": The provided value '" + text + "' is not a valid enum value.");
    return text;
}

// ---- header names and values
const TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
const LEADING_WS = /^[\t\n\r ]+/, TRAILING_WS = /[\t\n\r ]+$/;
const NOT_BYTES = /[^\x00-\xFF]/;
const BAD_VALUE = /[\0\r\n]/;
function toByteString(value, context) {
    const text = String(value);
    if (NOT_BYTES.test(text)) throw new TypeError(context + ": Value is not a valid ByteString.");
    return text;
}
function normalizeValue(value) { return value.replace(LEADING_WS, "").replace(TRAILING_WS, ""); }

const FORBIDDEN_REQUEST_HEADERS = new Set(["accept-charset", "accept-encoding", "access-control-request-headers",
    "access-control-request-method", "connection", "content-length", "cookie", "cookie2", "date", "dnt", "expect",
    "host", "keep-alive", "origin", "referer", "set-cookie", "te", "trailer", "transfer-encoding", "upgrade", "via"]);
const FORBIDDEN_METHODS = new Set(["CONNECT", "TRACE", "TRACK"]);
const METHOD_OVERRIDES = new Set(["x-http-method", "x-http-method-override", "x-method-override"]);
function isForbiddenRequestHeader(name, value) {
    if (FORBIDDEN_REQUEST_HEADERS.has(name) || name.startsWith("proxy-") || name.startsWith("sec-")) return true;
    if (METHOD_OVERRIDES.has(name)) {
        for (const method of value.split(","))
            if (FORBIDDEN_METHODS.has(normalizeValue(method).toUpperCase())) return true;
    }
    return false;
}
function isForbiddenResponseHeader(name) { return name === "set-cookie" || name === "set-cookie2"; }
const UNSAFE_BYTES = /[\x00-\x08\x0A-\x1F"():<>?@[\\\]{}\x7F]/;
function isNoCorsSafelisted(name, value) {
    if (value.length > 128) return false;
    switch (name) {
    case "accept": return !UNSAFE_BYTES.test(value);
    case "accept-language":
    case "content-language": return /^[0-9A-Za-z *,\-.;=]*$/.test(value);
    case "content-type": {
        if (UNSAFE_BYTES.test(value)) return false;
        const mime = parseMimeType(value);
        const essence = mime === null ? "" : mime.type + "/" + mime.subtype;
        return essence === "application/x-www-form-urlencoded" || essence === "multipart/form-data" || essence === "text/plain";
    }
    default: return false;
    }
}

function mimeEssence(value) {
    if (value === null) return "";
    return normalizeValue(value.split(";")[0]).toLowerCase();
}
function mimeParameter(value, wanted) {
    const parts = value.split(";");
    for (let i = 1; i < parts.length; i++) {
        const part = parts[i];
        const equals = part.indexOf("=");
        if (equals < 0) continue;
        if (normalizeValue(part.slice(0, equals)).toLowerCase() !== wanted) continue;
        let parameter = normalizeValue(part.slice(equals + 1));
        if (parameter.startsWith("\"")) {
            const end = parameter.indexOf("\"", 1);
            parameter = parameter.slice(1, end < 0 ? parameter.length : end).replace(/\\(.)/g, "$1");
        }
        return parameter;
    }
    return null;
}

// ---- MIME types, as the web parses and serialises them, and as a body's headers give one
const HTTP_WS = "\t\n\r ";
const QUOTED_STRING_CHARS = /^[\t\x20-\x7E\x80-\xFF]*$/;
function trimHttpWhitespace(text) {
    let start = 0, end = text.length;
    while (start < end && HTTP_WS.includes(text[start])) start++;
    while (end > start && HTTP_WS.includes(text[end - 1])) end--;
    return text.slice(start, end);
}
// The text from `position` up to the closing quote, its escapes undone; `position` is at the
// opening quote. Returns [value, position after it].
function collectQuotedString(text, position) {
    let value = "";
    position++;
    for (;;) {
        while (position < text.length && text[position] !== "\"" && text[position] !== "\\") value += text[position++];
        if (position >= text.length) break;
        const quoteOrBackslash = text[position++];
        if (quoteOrBackslash === "\\") {
            if (position >= text.length) { value += "\\"; break; }
            value += text[position++];
        } else {
            break;
        }
    }
    return [value, position];
}
// { type, subtype, parameters: Map } or null.
function parseMimeType(input) {
    const text = trimHttpWhitespace(input);
    const slash = text.indexOf("/");
    if (slash < 0) return null;
    const type = text.slice(0, slash);
    if (!TOKEN.test(type)) return null;
    let position = text.indexOf(";", slash + 1);
    if (position < 0) position = text.length;
    const subtype = trimHttpWhitespace(text.slice(slash + 1, position));
    if (!TOKEN.test(subtype)) return null;
    const mime = { type: type.toLowerCase(), subtype: subtype.toLowerCase(), parameters: new Map() };
    while (position < text.length) {
        position++;
        while (position < text.length && HTTP_WS.includes(text[position])) position++;
        let end = position;
        while (end < text.length && text[end] !== ";" && text[end] !== "=") end++;
        const name = text.slice(position, end).toLowerCase();
        position = end;
        if (position < text.length) {
            if (text[position] === ";") continue;
            position++;
        }
        if (position >= text.length) break;
        let value;
        if (text[position] === "\"") {
            [value, position] = collectQuotedString(text, position);
            while (position < text.length && text[position] !== ";") position++;
        } else {
            end = text.indexOf(";", position);
            if (end < 0) end = text.length;
            value = trimHttpWhitespace(text.slice(position, end));
            position = end;
            if (value === "") continue;
        }
        if (name !== "" && TOKEN.test(name) && QUOTED_STRING_CHARS.test(value) && !mime.parameters.has(name))
            mime.parameters.set(name, value);
    }
    return mime;
}
function serializeMimeType(mime) {
    let out = mime.type + "/" + mime.subtype;
    for (const [name, value] of mime.parameters)
        out += ";" + name + "=" + (TOKEN.test(value) ? value : "\"" + value.replace(/["\\]/g, "\\$&") + "\"");
    return out;
}
// A header's combined value split at the commas outside quoted strings.
function splitHeaderValue(value) {
    const out = [];
    let position = 0;
    for (;;) {
        let item = "";
        while (position < value.length) {
            const char = value[position];
            if (char === "\"") {
                const start = position;
                position = collectQuotedString(value, position)[1];
                item += value.slice(start, position);
            } else if (char === ",") {
                break;
            } else {
                item += char;
                position++;
            }
        }
        out.push(item.replace(/^[\t ]+|[\t ]+$/g, ""));
        if (position >= value.length) return out;
        position++;
    }
}
// The MIME type a header list gives its body: the last valid Content-Type, keeping the charset
// of an earlier one of the same essence. Null when none is valid.
function extractMimeType(headers) {
    const combined = combinedValue(headersInternals.list(headers), "content-type");
    if (combined === null) return null;
    let charset = null, essence = null, mime = null;
    for (const value of splitHeaderValue(combined)) {
        const parsed = parseMimeType(value);
        if (parsed === null || (parsed.type === "*" && parsed.subtype === "*")) continue;
        mime = parsed;
        const parsedEssence = parsed.type + "/" + parsed.subtype;
        if (parsedEssence !== essence) {
            charset = parsed.parameters.has("charset") ? parsed.parameters.get("charset") : null;
            essence = parsedEssence;
        } else if (!parsed.parameters.has("charset") && charset !== null) {
            parsed.parameters.set("charset", charset);
        }
    }
    return mime;
}

// ---- Headers
let headersInternals;
function sortAndCombine(list) {
    const names = [...new Set(list.map((entry) => entry[0]))].sort();
    const out = [];
    for (const name of names) {
        if (name === "set-cookie") {
            for (const [key, value] of list) if (key === name) out.push([name, value]);
        } else {
            out.push([name, list.filter((entry) => entry[0] === name).map((entry) => entry[1]).join(", ")]);
        }
    }
    return out;
}
function combinedValue(list, name) {
    const values = list.filter((entry) => entry[0] === name).map((entry) => entry[1]);
    return values.length === 0 ? null : values.join(", ");
}

class Headers {
    #list = [];
    #guard = "none";
    #sorted = null;
    constructor(init = undefined) {
        if (init !== undefined) fillHeaders(this, init, "Failed to construct 'Headers'");
    }
    append(name, value) {
        if (!(#list in this)) throw new TypeError("Illegal invocation");
        if (arguments.length < 2) throw argumentsRequired("append", "Headers", 2, arguments.length);
        const context = "Failed to execute 'append' on 'Headers'";
        appendHeader(this, toByteString(name, context), toByteString(value, context), context);
    }
    delete(name) {
        if (!(#list in this)) throw new TypeError("Illegal invocation");
        if (arguments.length < 1) throw argumentsRequired("delete", "Headers", 1, arguments.length);
        const context = "Failed to execute 'delete' on 'Headers'";
        name = toByteString(name, context);
        if (!TOKEN.test(name)) throw new TypeError(context + ": Invalid name");
        if (this.#guard === "immutable") throw new TypeError(context + ": Headers are immutable");
        const lower = name.toLowerCase();
        if (this.#guard === "request" && isForbiddenRequestHeader(lower, "")) return;
        if (this.#guard === "response" && isForbiddenResponseHeader(lower)) return;
        if (!this.#list.some((entry) => entry[0] === lower)) return;
        this.#list = this.#list.filter((entry) => entry[0] !== lower);
        this.#sorted = null;
    }
    get(name) {
        if (!(#list in this)) throw new TypeError("Illegal invocation");
        if (arguments.length < 1) throw argumentsRequired("get", "Headers", 1, arguments.length);
        const context = "Failed to execute 'get' on 'Headers'";
        name = toByteString(name, context);
        if (!TOKEN.test(name)) throw new TypeError(context + ": Invalid name");
        return combinedValue(this.#list, name.toLowerCase());
    }
    getSetCookie() {
        if (!(#list in this)) throw new TypeError("Illegal invocation");
        return this.#list.filter((entry) => entry[0] === "set-cookie").map((entry) => entry[1]);
    }
    has(name) {
        if (!(#list in this)) throw new TypeError("Illegal invocation");
        if (arguments.length < 1) throw argumentsRequired("has", "Headers", 1, arguments.length);
        const context = "Failed to execute 'has' on 'Headers'";
        name = toByteString(name, context);
        if (!TOKEN.test(name)) throw new TypeError(context + ": Invalid name");
        const lower = name.toLowerCase();
        return this.#list.some((entry) => entry[0] === lower);
    }
    set(name, value) {
        if (!(#list in this)) throw new TypeError("Illegal invocation");
        if (arguments.length < 2) throw argumentsRequired("set", "Headers", 2, arguments.length);
        const context = "Failed to execute 'set' on 'Headers'";
        name = toByteString(name, context);
        value = normalizeValue(toByteString(value, context));
        if (!TOKEN.test(name)) throw new TypeError(context + ": Invalid name");
        if (BAD_VALUE.test(value)) throw new TypeError(context + ": Invalid value");
        if (this.#guard === "immutable") throw new TypeError(context + ": Headers are immutable");
        const lower = name.toLowerCase();
        if (this.#guard === "request" && isForbiddenRequestHeader(lower, value)) return;
        if (this.#guard === "request-no-cors" && !isNoCorsSafelisted(lower, value)) return;
        if (this.#guard === "response" && isForbiddenResponseHeader(lower)) return;
        const first = this.#list.findIndex((entry) => entry[0] === lower);
        if (first < 0) {
            this.#list.push([lower, value]);
        } else {
            this.#list = this.#list.filter((entry, index) => entry[0] !== lower || index === first);
            this.#list[first] = [lower, value];
        }
        this.#sorted = null;
    }
    forEach(callback, thisArg = undefined) {
        if (!(#list in this)) throw new TypeError("Illegal invocation");
        if (typeof callback !== "function")
            throw new TypeError("Failed to execute 'forEach' on 'Headers': parameter 1 is not of type 'Function'.");
        let pairs = headersInternals.sorted(this);
        for (let i = 0; i < pairs.length; i++) {
            const [name, value] = pairs[i];
            ReflectApply(callback, thisArg, [value, name, this]);
            pairs = headersInternals.sorted(this);
        }
    }
    keys() { return makeHeadersIterator(this, "keys"); }
    values() { return makeHeadersIterator(this, "values"); }
    entries() { return makeHeadersIterator(this, "entries"); }
    static {
        headersInternals = {
            is: (value) => typeof value === "object" && value !== null && #list in value,
            list: (headers) => headers.#list,
            guard: (headers) => headers.#guard,
            setGuard(headers, guard) { headers.#guard = guard; },
            push(headers, name, value) { headers.#list.push([name, value]); headers.#sorted = null; },
            sorted(headers) {
                if (headers.#sorted === null) headers.#sorted = sortAndCombine(headers.#list);
                return headers.#sorted;
            },
        };
    }
}
defineProperty(Headers.prototype, Symbol.iterator, { value: Headers.prototype.entries, writable: true, configurable: true });

function appendHeader(headers, name, value, context) {
    value = normalizeValue(value);
    if (!TOKEN.test(name)) throw new TypeError(context + ": Invalid name");
    if (BAD_VALUE.test(value)) throw new TypeError(context + ": Invalid value");
    const guard = headersInternals.guard(headers);
    if (guard === "immutable") throw new TypeError(context + ": Headers are immutable");
    const lower = name.toLowerCase();
    if (guard === "request" && isForbiddenRequestHeader(lower, value)) return;
    if (guard === "request-no-cors") {
        const existing = combinedValue(headersInternals.list(headers), lower);
        if (!isNoCorsSafelisted(lower, existing === null ? value : existing + ", " + value)) return;
    }
    if (guard === "response" && isForbiddenResponseHeader(lower)) return;
    headersInternals.push(headers, lower, value);
}

function fillHeaders(headers, init, context) {
    if (init === null || (typeof init !== "object" && typeof init !== "function"))
        throw new TypeError(context + ": The provided value is not of type '(record<ByteString, ByteString> or sequence<sequence<ByteString>>)'.");
    const pairs = [];
    const iterator = init[Symbol.iterator];
    if (iterator !== undefined && iterator !== null) {
        if (typeof iterator !== "function") throw new TypeError(context + ": The object's @@iterator is not callable.");
        for (const pair of { [Symbol.iterator]: () => ReflectApply(iterator, init, []) }) {
            if (pair === null || (typeof pair !== "object" && typeof pair !== "function"))
                throw new TypeError(context + ": The provided value cannot be converted to a sequence.");
            const items = [...pair];
            if (items.length !== 2)
                throw new TypeError(context + ": Invalid value: header pairs must have exactly two items.");
            pairs.push([toByteString(items[0], context), toByteString(items[1], context)]);
        }
    } else {
        for (const key of ReflectOwnKeys(init)) {
            const descriptor = getOwnPropertyDescriptor(init, key);
            if (descriptor === undefined || !descriptor.enumerable) continue;
            pairs.push([toByteString(key, context), toByteString(init[key], context)]);
        }
    }
    for (const [name, value] of pairs) appendHeader(headers, name, value, context);
}

function makeHeaders(guard) {
    const headers = new Headers();
    headersInternals.setGuard(headers, guard);
    return headers;
}

const iteratorStates = new WeakMap();
const HeadersIteratorPrototype = ObjectCreate(IteratorPrototype);
defineProperty(HeadersIteratorPrototype, "next", {
    value: function next() {
        const state = iteratorStates.get(this);
        if (state === undefined) throw new TypeError("Illegal invocation");
        const pairs = headersInternals.sorted(state.target);
        if (state.index >= pairs.length) return { value: undefined, done: true };
        const [name, value] = pairs[state.index++];
        return { value: state.kind === "keys" ? name : state.kind === "values" ? value : [name, value], done: false };
    },
    writable: true, enumerable: true, configurable: true,
});
defineProperty(HeadersIteratorPrototype, Symbol.toStringTag, { value: "Headers Iterator", configurable: true });
function makeHeadersIterator(headers, kind) {
    if (!headersInternals.is(headers)) throw new TypeError("Illegal invocation");
    const iterator = ObjectCreate(HeadersIteratorPrototype);
    iteratorStates.set(iterator, { target: headers, kind, index: 0 });
    return iterator;
}

// ---- bodies
// A body is a source of byte chunks (read() resolves with a Uint8Array or null at the end) and,
// once script asks for it, the ReadableStream over that source. A body made from script's own
// ReadableStream is that stream, with no source: its use and locking are the stream's.
class BodyState {
    constructor(source, length = null, streaming = false) {
        this.source = source;
        this.stream = null;
        this.disturbed = false;
        this.length = length;
        this.streaming = streaming;
    }
}

function bytesSource(bytes) {
    let done = false;
    return {
        bytes,
        async read() { if (done) return null; done = true; return bytes.slice(); },
        async cancel() { done = true; },
    };
}
// The streams module's view of a stream, out of app code's reach: undefined for a value that is
// not a ReadableStream, otherwise [locked, disturbed].
function streamInfo(value) {
    const streams = host.registry.streams;
    return streams === undefined ? undefined : streams.streamInfo(value);
}
function streamSource(stream, lockNow = false) {
    let reader = lockNow ? stream.getReader() : null;
    return {
        async read() {
            if (reader === null) reader = stream.getReader();
            const { value, done } = await reader.read();
            if (done) return null;
            if (!(value instanceof Uint8ArrayCtor)) throw new TypeError("Failed to read the body: a chunk is not a Uint8Array.");
            return value;
        },
        async cancel(reason) {
            if (reader !== null) await reader.cancel(reason);
            else await stream.cancel(reason);
        },
    };
}
function transferSource(transfer, controls) {
    return {
        async read() {
            if (controls.abortReason !== undefined) throw controls.abortReason;
            try {
                return await readTransfer(transfer);
            } catch (error) {
                if (controls.abortReason !== undefined) throw controls.abortReason;
                throw error;
            }
        },
        async readAll(length) {
            if (controls.abortReason !== undefined) throw controls.abortReason;
            try {
                return await readWholeTransfer(transfer, length === null ? 0 : length);
            } catch (error) {
                if (controls.abortReason !== undefined) throw controls.abortReason;
                throw error;
            }
        },
        async cancel() { cancelTransfer(transfer); },
    };
}
// Two sources that see the same chunks; what one branch has not read yet waits for it.
function teeSource(source) {
    const queues = [[], []];
    const cancelled = [false, false];
    let done = false, failure = null, pending = null;
    const pullOnce = () => {
        if (pending === null) {
            pending = (async () => {
                try {
                    const chunk = await source.read();
                    if (chunk === null) done = true;
                    else {
                        if (!cancelled[0]) queues[0].push(chunk);
                        if (!cancelled[1]) queues[1].push(chunk.slice());
                    }
                } catch (error) {
                    failure = { error };
                } finally {
                    pending = null;
                }
            })();
        }
        return pending;
    };
    const branch = (index) => ({
        async read() {
            for (;;) {
                if (queues[index].length) return queues[index].shift();
                if (failure !== null) throw failure.error;
                if (done) return null;
                await pullOnce();
            }
        },
        async cancel(reason) {
            cancelled[index] = true;
            queues[index] = [];
            if (cancelled[0] && cancelled[1]) await source.cancel(reason);
        },
    });
    return [branch(0), branch(1)];
}

function isDisturbed(body) { return body !== null && (body.disturbed || (body.stream !== null && streamInfo(body.stream)[1])); }
function isUnusable(body) { return body !== null && (isDisturbed(body) || (body.stream !== null && streamInfo(body.stream)[0])); }
function cancelBody(body, reason) {
    if (body.stream === null) return body.source.cancel(reason);
    return streamInfo(body.stream)[0] ? PromiseResolve(undefined) : body.stream.cancel(reason);
}

function bodyStream(body) {
    if (body === null) return null;
    if (body.stream !== null) return body.stream;
    const streams = host.registry.streams;
    if (streams === undefined) throw new TypeError("ReadableStream is not available");
    // A byte stream of the runtime's own, whatever app code did to the ReadableStream global;
    // its use is the stream's, seen through streamInfo.
    const source = body.source;
    let controller;
    const pull = async () => {
        for (;;) {
            const chunk = await source.read();
            if (chunk === null) {
                streams.close(controller);
                return;
            }
            if (chunk.byteLength === 0) continue;
            streams.enqueue(controller, chunk);
            return;
        }
    };
    const made = streams.nativeByteStream(pull, (reason) => source.cancel(reason), 0);
    controller = made.controller;
    body.stream = made.stream;
    // A body that was read whole, or handed to another request, before script looked at its
    // stream has that stream taken: locked to the reader that read it.
    if (body.disturbed) streams.acquireReader(body.stream);
    return body.stream;
}

async function readAllBytes(body) {
    if (body.stream === null && body.source.readAll !== undefined) return body.source.readAll(body.length);
    const source = body.stream !== null ? streamSource(body.stream) : body.source;
    // With a known length the bytes go straight into one buffer, so a large body is held once;
    // a declared length past MAX_PREALLOCATION is not trusted that far, and the buffer grows.
    let out = body.length !== null && body.length > 0 ? new Uint8ArrayCtor(MathMin(body.length, MAX_PREALLOCATION)) : null;
    let single = null;
    let size = 0;
    for (;;) {
        const chunk = await source.read();
        if (chunk === null) break;
        if (out === null) {
            if (single === null) { single = chunk; size = chunk.byteLength; continue; }
            out = new Uint8ArrayCtor(Math.max(size + chunk.byteLength, size * 2));
            out.set(single, 0);
            single = null;
        }
        if (size + chunk.byteLength > out.length) {
            const bigger = new Uint8ArrayCtor(Math.max(size + chunk.byteLength, out.length * 2));
            bigger.set(out.subarray(0, size), 0);
            out = bigger;
        }
        out.set(chunk, size);
        size += chunk.byteLength;
    }
    if (out === null) {
        if (single === null) return new Uint8ArrayCtor(0);
        // Chunks of a script's own stream stay the script's; the body hands out a copy.
        return body.streaming ? single.slice() : single;
    }
    return size === out.length ? out : out.slice(0, size);
}

function copyBytes(view) {
    return new Uint8ArrayCtor(view.buffer.slice(view.byteOffset, view.byteOffset + view.byteLength));
}

function newlinesToCrlf(text) { return text.replace(/\r\n|\r|\n/g, "\r\n"); }
function escapeMultipartName(text) { return newlinesToCrlf(text).replace(/\n/g, "%0A").replace(/\r/g, "%0D").replace(/"/g, "%22"); }
function escapeFileName(text) { return text.replace(/\n/g, "%0A").replace(/\r/g, "%0D").replace(/"/g, "%22"); }

function multipartBody(entries, blobs) {
    let boundary = "----VelmoraFormBoundary";
    for (let i = 0; i < 16; i++) boundary += "0123456789abcdef"[Math.floor(MathRandom() * 16)];
    const parts = [];
    for (const [name, value] of entries) {
        let head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + escapeMultipartName(name) + "\"";
        if (typeof value === "string") {
            parts.push(encodeUtf8(head + "\r\n\r\n" + newlinesToCrlf(value) + "\r\n"));
        } else {
            const file = blobs.blobData(value);
            head += "; filename=\"" + escapeFileName(file.name) + "\"\r\nContent-Type: " +
                (file.type || "application/octet-stream") + "\r\n\r\n";
            parts.push(encodeUtf8(head));
            parts.push(file.bytes);
            parts.push(encodeUtf8("\r\n"));
        }
    }
    parts.push(encodeUtf8("--" + boundary + "--\r\n"));
    let total = 0;
    for (const part of parts) total += part.byteLength;
    const out = new Uint8ArrayCtor(total);
    let offset = 0;
    for (const part of parts) { out.set(part, offset); offset += part.byteLength; }
    return [new BodyState(bytesSource(out), total), "multipart/form-data; boundary=" + boundary];
}

// The web's body extraction: the body and the Content-Type it implies (or null).
function extractBody(object, keepalive) {
    // Blobs and forms are known by the blob module's own marks and read through it, whatever
    // app code did to their globals and methods; their bytes are never written, so a body reads
    // a blob's without a copy up front.
    const blobs = host.registry.blob;
    if (blobs !== undefined && blobs.isBlob(object)) {
        const blob = blobs.blobData(object);
        return [new BodyState(bytesSource(blob.bytes), blob.bytes.byteLength), blob.type === "" ? null : blob.type];
    }
    if (object instanceof ArrayBufferCtor) {
        const bytes = new Uint8ArrayCtor(object.slice(0));
        return [new BodyState(bytesSource(bytes), bytes.byteLength), null];
    }
    if (ArrayBufferIsView(object)) {
        const bytes = copyBytes(object);
        return [new BodyState(bytesSource(bytes), bytes.byteLength), null];
    }
    const entries = blobs === undefined ? undefined : blobs.formDataEntries(object);
    if (entries !== undefined) return multipartBody(entries, blobs);
    if (SearchParamsCtor !== null && object instanceof SearchParamsCtor) {
        const bytes = encodeUtf8(String(object));
        return [new BodyState(bytesSource(bytes), bytes.byteLength), "application/x-www-form-urlencoded;charset=UTF-8"];
    }
    const stream = streamInfo(object);
    if (stream !== undefined) {
        if (keepalive) throw new TypeError("Failed to construct 'Request': keepalive cannot be used with a ReadableStream body.");
        if (stream[0]) throw new TypeError("Failed to construct the body: the ReadableStream is locked.");
        if (stream[1]) throw new TypeError("Failed to construct the body: the ReadableStream has already been read from.");
        const body = new BodyState(null, null, true);
        body.stream = object;
        return [body, null];
    }
    const bytes = encodeUtf8(String(object));
    return [new BodyState(bytesSource(bytes), bytes.byteLength), "text/plain;charset=UTF-8"];
}

function cloneBody(body) {
    if (body.stream === null) {
        if (body.source.bytes !== undefined) return new BodyState(bytesSource(body.source.bytes), body.length, body.streaming);
        const [first, second] = teeSource(body.source);
        body.source = first;
        return new BodyState(second, body.length, body.streaming);
    }
    // A stream script has seen is teed as a stream, so both branches give script the chunks
    // its source enqueued, whatever their kind.
    const [first, second] = host.registry.streams.teeCloning(body.stream);
    body.stream = first;
    body.source = null;
    const copy = new BodyState(null, body.length, body.streaming);
    copy.stream = second;
    return copy;
}

// The runtime's own urlencoded parser, behind URLSearchParams. A leading "&" keeps a body that
// begins with "?" whole: only the query-string form drops that.
function parseUrlencoded(text) {
    if (SearchParamsCtor === null) throw new TypeError("URLSearchParams is not available");
    return [...{ [Symbol.iterator]: () => ReflectApply(searchParamsEntries, new SearchParamsCtor("&" + text), []) }];
}

function parseMultipart(bytes, boundary, blobs) {
    const entries = [];
    const failed = () => new TypeError("Failed to parse the body as FormData.");
    const text = toLatin1(bytes);
    const delimiter = "--" + boundary;
    let position = text.indexOf(delimiter);
    if (position < 0) throw failed();
    position += delimiter.length;
    for (;;) {
        if (text.startsWith("--", position)) return entries;
        const lineEnd = text.indexOf("\r\n", position);
        if (lineEnd < 0) throw failed();
        position = lineEnd + 2;
        let headerText, contentStart;
        if (text.startsWith("\r\n", position)) {
            headerText = "";
            contentStart = position + 2;
        } else {
            const headerEnd = text.indexOf("\r\n\r\n", position);
            if (headerEnd < 0) throw failed();
            headerText = text.slice(position, headerEnd);
            contentStart = headerEnd + 4;
        }
        const next = text.indexOf("\r\n" + delimiter, contentStart);
        if (next < 0) throw failed();
        let name = null, filename = null, contentType = "";
        for (const line of headerText.split("\r\n")) {
            const colon = line.indexOf(":");
            if (colon < 0) continue;
            const field = line.slice(0, colon).trim().toLowerCase();
            const value = line.slice(colon + 1).trim();
            if (field === "content-disposition") {
                if (mimeEssence(value) !== "form-data") throw failed();
                const rawName = mimeParameter(value, "name");
                const rawFile = mimeParameter(value, "filename");
                name = rawName === null ? null : decodeUtf8(fromLatin1(rawName));
                filename = rawFile === null ? null : decodeUtf8(fromLatin1(rawFile));
            } else if (field === "content-type") {
                contentType = decodeUtf8(fromLatin1(value));
            }
        }
        if (name === null) throw failed();
        const content = text.slice(contentStart, next);
        if (filename !== null) {
            entries.push([name, blobs.makeBlob(fromLatin1(content), contentType || "text/plain", filename, DateNow())]);
        } else {
            entries.push([name, decodeUtf8(fromLatin1(content))]);
        }
        position = next + 2 + delimiter.length;
    }
}

// The body mixin's consumers, shared by Request and Response.
async function consumeBody(body, headers, kind) {
    if (isUnusable(body)) throw new TypeError("Failed to execute '" + kind + "': body stream already read");
    let bytes;
    if (body === null) {
        bytes = new Uint8ArrayCtor(0);
    } else {
        body.disturbed = true;
        bytes = await readAllBytes(body);
    }
    switch (kind) {
    case "arrayBuffer":
        return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes.slice().buffer;
    case "bytes":
        return bytes;
    case "text":
        return decodeUtf8(bytes);
    case "json":
        return JSONParse(decodeUtf8(bytes));
    case "blob": {
        const blobs = host.registry.blob;
        if (blobs === undefined) throw new TypeError("Blob is not available");
        const mime = extractMimeType(headers);
        // The bytes are the body's own from here on: nothing else holds them.
        return blobs.makeBlob(bytes, mime === null ? "" : serializeMimeType(mime));
    }
    case "formData": {
        const blobs = host.registry.blob;
        if (blobs === undefined) throw new TypeError("FormData is not available");
        const mime = extractMimeType(headers);
        const essence = mime === null ? "" : mime.type + "/" + mime.subtype;
        if (essence === "multipart/form-data") {
            const boundary = mime.parameters.get("boundary");
            if (!boundary) throw new TypeError("Failed to parse the body as FormData.");
            return blobs.makeFormData(parseMultipart(bytes, boundary, blobs));
        }
        if (essence === "application/x-www-form-urlencoded")
            return blobs.makeFormData(parseUrlencoded(decodeUtf8(bytes)));
        throw new TypeError("Failed to parse the body as FormData: unsupported content type.");
    }
    }
    throw new TypeError("unknown body kind");
}

// ---- Request
const NORMALIZED_METHODS = ["DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"];
const REQUEST_MEMBERS = ["body", "cache", "credentials", "duplex", "headers", "integrity", "keepalive", "method",
    "mode", "priority", "redirect", "referrer", "referrerPolicy", "signal", "window"];
const REFERRER_POLICIES = ["", "no-referrer", "no-referrer-when-downgrade", "same-origin", "origin", "strict-origin",
    "origin-when-cross-origin", "strict-origin-when-cross-origin", "unsafe-url"];

function readDictionary(init, members, context) {
    const options = ObjectCreate(null);
    if (init === undefined || init === null) return options;
    if (typeof init !== "object" && typeof init !== "function")
        throw new TypeError(context + ": The provided value is not of type 'Init'.");
    for (const member of members) {
        const value = init[member];
        if (value !== undefined) options[member] = value;
    }
    return options;
}

function isRedirectStatus(status) { return status === 301 || status === 302 || status === 303 || status === 307 || status === 308; }
function isNullBodyStatus(status) { return status === 101 || status === 103 || status === 204 || status === 205 || status === 304; }

let requestInternals;
let adoptedRequest = null;
class Request {
    #state;
    constructor(input, init = undefined) {
        if (adoptedRequest !== null) { this.#state = adoptedRequest; adoptedRequest = null; return; }
        const context = "Failed to construct 'Request'";
        if (arguments.length < 1) throw argumentsRequired("constructor", "Request", 1, arguments.length);
        const options = readDictionary(init, REQUEST_MEMBERS, context);
        let source = null;
        let url;
        if (requestInternals.is(input)) {
            source = requestInternals.state(input);
            url = source.url;
        } else {
            const text = String(input);
            const parsed = parseURL(text);
            if (parsed === null) throw invalidURL(context, text);
            if (parsed.username !== "" || parsed.password !== "")
                throw new TypeError(context + ": Request cannot be constructed from a URL that includes credentials");
            url = parsed.href;
        }
        const state = {
            method: source ? source.method : "GET", url, headers: null, body: null,
            mode: source ? source.mode : "cors", credentials: source ? source.credentials : "same-origin",
            cache: source ? source.cache : "default", redirect: source ? source.redirect : "follow",
            referrer: source ? source.referrer : "client", referrerPolicy: source ? source.referrerPolicy : "",
            integrity: source ? source.integrity : "", keepalive: source ? source.keepalive : false,
            priority: source ? source.priority : "auto", signal: null,
        };
        if (Object.keys(options).length > 0) {
            if (state.mode === "navigate") state.mode = "same-origin";
            state.referrer = "client";
            state.referrerPolicy = "";
        }
        if ("window" in options && options.window !== null) throw new TypeError(context + ": 'window' must be null");
        if ("referrer" in options) {
            const referrer = String(options.referrer);
            if (referrer === "") {
                state.referrer = "no-referrer";
            } else {
                const parsed = parseURL(referrer);
                if (parsed === null) throw new TypeError(context + ": Invalid referrer URL");
                state.referrer = parsed.href === "about:client" ? "client" : parsed.href;
            }
        }
        if ("referrerPolicy" in options) state.referrerPolicy = enumValue(options.referrerPolicy, REFERRER_POLICIES, context);
        if ("mode" in options) {
            const mode = enumValue(options.mode, ["same-origin", "no-cors", "cors", "navigate"], context);
            if (mode === "navigate") throw new TypeError(context + ": Cannot construct a Request with a RequestInit whose mode member is set as 'navigate'.");
            state.mode = mode;
        }
        if ("credentials" in options) state.credentials = enumValue(options.credentials, ["omit", "same-origin", "include"], context);
        if ("cache" in options) state.cache = enumValue(options.cache, ["default", "no-store", "reload", "no-cache", "force-cache", "only-if-cached"], context);
        if (state.cache === "only-if-cached" && state.mode !== "same-origin")
            throw new TypeError(context + ": 'only-if-cached' can be set only with 'same-origin' mode");
        if ("redirect" in options) state.redirect = enumValue(options.redirect, ["follow", "error", "manual"], context);
        if ("integrity" in options) state.integrity = String(options.integrity);
        if ("keepalive" in options) state.keepalive = !!options.keepalive;
        if ("priority" in options) state.priority = enumValue(options.priority, ["high", "low", "auto"], context);
        if ("duplex" in options) enumValue(options.duplex, ["half"], context);
        if ("method" in options) {
            let method = toByteString(options.method, context);
            if (!TOKEN.test(method)) throw new TypeError(context + ": '" + method + "' is not a valid HTTP method.");
            const upper = method.toUpperCase();
            if (FORBIDDEN_METHODS.has(upper)) throw new TypeError(context + ": '" + method + "' HTTP method is unsupported.");
            if (NORMALIZED_METHODS.includes(upper)) method = upper;
            state.method = method;
        }
        let signal = source ? source.signal : null;
        if ("signal" in options) {
            signal = options.signal;
            if (signal !== null && !(signal instanceof AbortSignalCtor))
                throw new TypeError(context + ": Failed to read the 'signal' property from 'RequestInit': Failed to convert value to 'AbortSignal'.");
        }
        state.signal = signal !== null ? AbortSignalAny([signal]) : new AbortControllerCtor().signal;
        if (state.mode === "no-cors" && !["GET", "HEAD", "POST"].includes(state.method))
            throw new TypeError(context + ": '" + state.method + "' is unsupported in no-cors mode.");
        state.headers = makeHeaders(state.mode === "no-cors" ? "request-no-cors" : "request");
        if ("headers" in options) {
            fillHeaders(state.headers, options.headers, context);
        } else if (source) {
            for (const [name, value] of headersInternals.list(source.headers)) appendHeader(state.headers, name, value, context);
        }
        const inputBody = source ? source.body : null;
        const hasInitBody = "body" in options && options.body !== null;
        if ((hasInitBody || inputBody !== null) && (state.method === "GET" || state.method === "HEAD"))
            throw new TypeError(context + ": Request with GET/HEAD method cannot have body.");
        let initBody = null;
        if (hasInitBody) {
            const [body, type] = extractBody(options.body, state.keepalive);
            initBody = body;
            if (type !== null && !headersInternals.list(state.headers).some((entry) => entry[0] === "content-type"))
                appendHeader(state.headers, "Content-Type", type, context);
        }
        if (initBody !== null && initBody.streaming && !("duplex" in options))
            throw new TypeError(context + ": The duplex member must be specified for a request with a streaming body");
        // A streamed body goes only where the server is asked first, which no-cors never does.
        const streamed = initBody !== null ? initBody.streaming : inputBody !== null && inputBody.streaming;
        if (streamed && state.mode !== "same-origin" && state.mode !== "cors")
            throw new TypeError(context + ": A request with a streaming body must have mode 'same-origin' or 'cors'");
        if (initBody !== null) {
            state.body = initBody;
        } else if (inputBody !== null) {
            if (isUnusable(inputBody)) throw new TypeError(context + ": Cannot construct a Request with a Request object that has already been used.");
            // The new request takes the input's body over; the input counts as used from now.
            state.body = new BodyState(inputBody.stream !== null ? streamSource(inputBody.stream, true) : inputBody.source,
                inputBody.length, inputBody.streaming);
            inputBody.disturbed = true;
        }
        this.#state = state;
    }
    get method() { return this.#state.method; }
    get url() { return this.#state.url; }
    get headers() { return this.#state.headers; }
    get destination() { this.#state; return ""; }
    get referrer() {
        const referrer = this.#state.referrer;
        return referrer === "no-referrer" ? "" : referrer === "client" ? "about:client" : referrer;
    }
    get referrerPolicy() { return this.#state.referrerPolicy; }
    get mode() { return this.#state.mode; }
    get credentials() { return this.#state.credentials; }
    get cache() { return this.#state.cache; }
    get redirect() { return this.#state.redirect; }
    get integrity() { return this.#state.integrity; }
    get keepalive() { return this.#state.keepalive; }
    get isReloadNavigation() { this.#state; return false; }
    get isHistoryNavigation() { this.#state; return false; }
    get signal() { return this.#state.signal; }
    get duplex() { this.#state; return "half"; }
    get body() { return bodyStream(this.#state.body); }
    get bodyUsed() { return isDisturbed(this.#state.body); }
    async arrayBuffer() { return consumeBody(this.#state.body, this.#state.headers, "arrayBuffer"); }
    async blob() { return consumeBody(this.#state.body, this.#state.headers, "blob"); }
    async bytes() { return consumeBody(this.#state.body, this.#state.headers, "bytes"); }
    async formData() { return consumeBody(this.#state.body, this.#state.headers, "formData"); }
    async json() { return consumeBody(this.#state.body, this.#state.headers, "json"); }
    async text() { return consumeBody(this.#state.body, this.#state.headers, "text"); }
    clone() {
        const state = this.#state;
        if (isUnusable(state.body)) throw new TypeError("Failed to execute 'clone' on 'Request': Request body is already used");
        const copy = { ...state };
        copy.headers = makeHeaders(headersInternals.guard(state.headers));
        for (const [name, value] of headersInternals.list(state.headers)) headersInternals.push(copy.headers, name, value);
        copy.body = state.body === null ? null : cloneBody(state.body);
        copy.signal = AbortSignalAny([state.signal]);
        adoptedRequest = copy;
        return new Request(undefined);
    }
    static {
        requestInternals = {
            is: (value) => typeof value === "object" && value !== null && #state in value,
            state: (request) => request.#state,
        };
    }
}

// ---- Response
let responseInternals;
let adoptedResponse = null;

function initializeResponse(state, init, body) {
    const context = "Failed to construct 'Response'";
    const options = readDictionary(init, ["headers", "status", "statusText"], context);
    if ("status" in options) {
        const number = Number(options.status);
        state.status = Number.isFinite(number) ? ((Math.trunc(number) % 65536) + 65536) % 65536 : 0;
    }
    if (state.status < 200 || state.status > 599)
        throw new RangeError(context + ": The status provided (" + state.status + ") is outside the range [200, 599].");
    if ("statusText" in options) {
        const text = toByteString(options.statusText, context);
        if (!/^[\t\x20-\x7E\x80-\xFF]*$/.test(text)) throw new TypeError(context + ": Invalid statusText");
        state.statusText = text;
    }
    if ("headers" in options) fillHeaders(state.headers, options.headers, context);
    if (body !== null) {
        if (isNullBodyStatus(state.status)) throw new TypeError(context + ": Response with null body status cannot have body");
        state.body = body[0];
        if (body[1] !== null && !headersInternals.list(state.headers).some((entry) => entry[0] === "content-type"))
            headersInternals.push(state.headers, "content-type", body[1]);
    }
}

function newResponseState(type, guard) {
    return { type, status: 200, statusText: "", headers: makeHeaders(guard), body: null, urlList: [] };
}
function adoptResponse(state) {
    adoptedResponse = state;
    return new Response();
}

class Response {
    #state;
    constructor(body = null, init = undefined) {
        if (adoptedResponse !== null) { this.#state = adoptedResponse; adoptedResponse = null; return; }
        const state = newResponseState("default", "response");
        initializeResponse(state, init, body === null || body === undefined ? null : extractBody(body, false));
        this.#state = state;
    }
    static error() {
        const state = newResponseState("error", "immutable");
        state.status = 0;
        return adoptResponse(state);
    }
    static redirect(url, status = 302) {
        if (arguments.length < 1) throw argumentsRequired("redirect", "Response", 1, arguments.length);
        const text = String(url);
        const parsed = parseURL(text);
        if (parsed === null) throw invalidURL("Failed to execute 'redirect' on 'Response'", text);
        status = Number(status);
        if (!isRedirectStatus(status)) throw new RangeError("Failed to execute 'redirect' on 'Response': Invalid status code");
        const state = newResponseState("default", "immutable");
        state.status = status;
        headersInternals.push(state.headers, "location", parsed.href);
        return adoptResponse(state);
    }
    static json(data, init = undefined) {
        if (arguments.length < 1) throw argumentsRequired("json", "Response", 1, arguments.length);
        const text = JSONStringify(data);
        if (text === undefined) throw new TypeError("Failed to execute 'json' on 'Response': The data is not JSON serializable");
        const bytes = encodeUtf8(text);
        const state = newResponseState("default", "response");
        initializeResponse(state, init, [new BodyState(bytesSource(bytes), bytes.byteLength), "application/json"]);
        return adoptResponse(state);
    }
    get type() { return this.#state.type; }
    get url() {
        const list = this.#state.urlList;
        return list.length === 0 ? "" : stripFragment(list[list.length - 1]);
    }
    get redirected() { return this.#state.urlList.length > 1; }
    get status() { return this.#state.status; }
    get ok() { const status = this.#state.status; return status >= 200 && status <= 299; }
    get statusText() { return this.#state.statusText; }
    get headers() { return this.#state.headers; }
    get body() { return bodyStream(this.#state.body); }
    get bodyUsed() { return isDisturbed(this.#state.body); }
    async arrayBuffer() { return consumeBody(this.#state.body, this.#state.headers, "arrayBuffer"); }
    async blob() { return consumeBody(this.#state.body, this.#state.headers, "blob"); }
    async bytes() { return consumeBody(this.#state.body, this.#state.headers, "bytes"); }
    async formData() { return consumeBody(this.#state.body, this.#state.headers, "formData"); }
    async json() { return consumeBody(this.#state.body, this.#state.headers, "json"); }
    async text() { return consumeBody(this.#state.body, this.#state.headers, "text"); }
    clone() {
        const state = this.#state;
        if (isUnusable(state.body)) throw new TypeError("Failed to execute 'clone' on 'Response': Response body is already used");
        const copy = { ...state, urlList: state.urlList.slice() };
        copy.headers = makeHeaders(headersInternals.guard(state.headers));
        for (const [name, value] of headersInternals.list(state.headers)) headersInternals.push(copy.headers, name, value);
        copy.body = state.body === null ? null : cloneBody(state.body);
        return adoptResponse(copy);
    }
    static {
        responseInternals = {
            is: (value) => typeof value === "object" && value !== null && #state in value,
            state: (response) => response.#state,
        };
    }
}

// ---- fetch
const REQUEST_BODY_HEADERS = new Set(["content-encoding", "content-language", "content-location", "content-type"]);

function networkError(detail) { return new TypeError("Failed to fetch: " + detail); }

function responseHeaders(pairs) {
    const headers = makeHeaders("immutable");
    for (const [name, value] of pairs) {
        const lower = name.toLowerCase();
        const normalized = normalizeValue(value);
        if (!TOKEN.test(name) || BAD_VALUE.test(normalized) || isForbiddenResponseHeader(lower)) continue;
        headersInternals.push(headers, lower, normalized);
    }
    return headers;
}

function firstHeader(pairs, wanted) {
    for (const [name, value] of pairs) if (name.toLowerCase() === wanted) return normalizeValue(value);
    return null;
}

function requestHeaderList(state, list) {
    const sent = list.slice();
    const has = (name) => sent.some((entry) => entry[0] === name);
    if (!has("accept")) sent.push(["accept", "*/*"]);
    if (state.cache === "no-cache" && !has("cache-control")) sent.push(["cache-control", "max-age=0"]);
    if (state.cache === "no-store" || state.cache === "reload") {
        if (!has("pragma")) sent.push(["pragma", "no-cache"]);
        if (!has("cache-control")) sent.push(["cache-control", "no-cache"]);
    }
    return sent;
}

// One request and its redirects. Every hop starts a new transfer, and so passes the network
// guard again before it connects.
async function httpFetch(state, controls) {
    if (state.body !== null) state.body.disturbed = true;
    let body = state.body === null ? null : await readAllBytes(state.body);
    let method = state.method;
    let url = state.url;
    let headerList = headersInternals.list(state.headers).map((entry) => [entry[0], entry[1]]);
    const urlList = [url];
    for (;;) {
        const parsed = parseURL(url);
        if (parsed === null || (parsed.protocol !== "http:" && parsed.protocol !== "https:"))
            throw networkError("the URL scheme is not supported");
        if (controls.abortReason !== undefined) throw controls.abortReason;
        const [transfer, headPromise] = startTransfer(method, stripFragment(url), requestHeaderList(state, headerList), body);
        controls.transfer = transfer;
        const head = await headPromise;
        const status = head.status;
        const location = isRedirectStatus(status) ? firstHeader(head.headers, "location") : null;
        if (location !== null && state.redirect === "error") {
            cancelTransfer(transfer);
            throw networkError("the server redirected a request whose redirect mode is 'error'");
        }
        if (isRedirectStatus(status) && state.redirect === "manual") {
            cancelTransfer(transfer);
            const response = newResponseState("opaqueredirect", "immutable");
            response.status = 0;
            response.urlList = urlList;
            return adoptResponse(response);
        }
        if (location !== null) {
            cancelTransfer(transfer);
            const next = parseURL(location, url);
            if (next === null) throw networkError("the redirect location is not a valid URL");
            if (next.protocol !== "http:" && next.protocol !== "https:") throw networkError("the redirect leads to an unsupported scheme");
            if (urlList.length > 20) throw networkError("too many redirects");
            if (((status === 301 || status === 302) && method === "POST") || (status === 303 && method !== "GET" && method !== "HEAD")) {
                method = "GET";
                body = null;
                headerList = headerList.filter((entry) => !REQUEST_BODY_HEADERS.has(entry[0]));
            }
            if (parsed.origin !== next.origin) headerList = headerList.filter((entry) => entry[0] !== "authorization");
            url = next.href;
            urlList.push(url);
            continue;
        }
        const response = newResponseState("basic", "immutable");
        response.status = status;
        response.statusText = head.statusText;
        response.headers = responseHeaders(head.headers);
        response.urlList = urlList;
        if (method === "HEAD" || isNullBodyStatus(status)) {
            cancelTransfer(transfer);
        } else {
            const declared = firstHeader(head.headers, "content-length");
            const encoded = firstHeader(head.headers, "content-encoding");
            const length = declared !== null && encoded === null && /^\d+$/.test(declared) ? Number(declared) : null;
            response.body = new BodyState(transferSource(transfer, controls), length);
        }
        return adoptResponse(response);
    }
}

async function runFetch(state) {
    const signal = state.signal;
    if (signal.aborted) {
        if (state.body !== null) cancelBody(state.body, signal.reason).catch(() => { });
        throw signal.reason;
    }
    const controls = { abortReason: undefined, transfer: null };
    let rejectAborted;
    const aborted = new PromiseCtor((resolve, reject) => { rejectAborted = reject; });
    ReflectApply(addEventListener, signal, ["abort", () => {
        controls.abortReason = signal.reason;
        if (controls.transfer !== null) cancelTransfer(controls.transfer);
        rejectAborted(signal.reason);
    }, { once: true }]);
    return await PromiseRace([httpFetch(state, controls), aborted]);
}

function fetch(input, init = undefined) {
    let request;
    try {
        if (arguments.length < 1) throw argumentsRequired("fetch", null, 1, arguments.length);
        request = new Request(input, init);
    } catch (error) {
        return PromiseReject(error);
    }
    return runFetch(requestInternals.state(request));
}

// ---- install
for (const [name, value] of [["Headers", Headers], ["Request", Request], ["Response", Response]]) {
    defineProperty(value.prototype, Symbol.toStringTag, { value: name, configurable: true });
    defineProperty(globalThis, name, { value, writable: true, enumerable: false, configurable: true });
}
defineProperty(globalThis, "fetch", { value: fetch, writable: true, enumerable: true, configurable: true });
// Platform objects without a serialisation: structuredClone refuses them.
host.registry.platformClasses.push({ prototype: Headers.prototype, is: headersInternals.is },
    { prototype: Request.prototype, is: requestInternals.is }, { prototype: Response.prototype, is: responseInternals.is });
return { parseURL };
})
