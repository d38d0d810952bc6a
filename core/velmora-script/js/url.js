(function (native) {
"use strict";
const defineProperty = Object.defineProperty;
const ReflectApply = Reflect.apply;
const ownKeys = Reflect.ownKeys;
const getOwnPropertyDescriptor = Reflect.getOwnPropertyDescriptor;
const ArrayPrototypeSort = Array.prototype.sort;
const IteratorPrototype = Object.getPrototypeOf(Object.getPrototypeOf([][Symbol.iterator]()));
const { parse, get, set, query, setQuery, parseForm, serializeForm } = native;
const HREF = 0, ORIGIN = 1, PROTOCOL = 2, USERNAME = 3, PASSWORD = 4, HOST = 5, HOSTNAME = 6, PORT = 7,
    PATHNAME = 8, SEARCH = 9, HASH = 10;
// Passed as a hidden extra argument when a record or a list is handed over instead of text.
const INTERNAL = Symbol("internal");

// WebIDL's USVString: the string conversion (a TypeError for symbols), lone surrogates replaced.
const toWellFormed = String.prototype.toWellFormed;
const SURROGATE = /[\uD800-\uDFFF]/;
function usv(value) {
    const text = `${value}`;
    if (!SURROGATE.test(text)) return text;
    if (toWellFormed) return ReflectApply(toWellFormed, text, []);
    return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");
}

const text = (value) => `${value}`;

function required(count, given, what) {
    if (given < count)
        throw new TypeError(what + ": " + count + " argument" + (count > 1 ? "s" : "") + " required, but only " + given + " present.");
}

function queryList(record) {
    const text = query(record);
    return text === null ? [] : parseForm(text);
}

let paramsInternals;

class URL {
    #record;
    #searchParams = null;
    constructor(url, base = undefined) {
        if (arguments[2] === INTERNAL) {
            this.#record = url;
            return;
        }
        required(1, arguments.length, "Failed to construct 'URL'");
        url = text(url);
        if (base !== undefined) base = text(base);
        const record = parse(url, base);
        if (record === null) throw new TypeError("Failed to construct 'URL': Invalid URL");
        this.#record = record;
    }
    static parse(url, base = undefined) {
        required(1, arguments.length, "Failed to execute 'parse' on 'URL'");
        url = text(url);
        if (base !== undefined) base = text(base);
        const record = parse(url, base);
        return record === null ? null : new URL(record, undefined, INTERNAL);
    }
    static canParse(url, base = undefined) {
        required(1, arguments.length, "Failed to execute 'canParse' on 'URL'");
        url = text(url);
        if (base !== undefined) base = text(base);
        return parse(url, base) !== null;
    }
    get href() { return get(this.#record, HREF); }
    set href(value) {
        const record = parse(text(value), undefined);
        if (record === null) throw new TypeError("Failed to set the 'href' property on 'URL': Invalid URL");
        this.#record = record;
        if (this.#searchParams !== null) paramsInternals.setList(this.#searchParams, queryList(record));
    }
    get origin() { return get(this.#record, ORIGIN); }
    get protocol() { return get(this.#record, PROTOCOL); }
    set protocol(value) { set(this.#record, PROTOCOL, text(value)); }
    get username() { return get(this.#record, USERNAME); }
    set username(value) { set(this.#record, USERNAME, text(value)); }
    get password() { return get(this.#record, PASSWORD); }
    set password(value) { set(this.#record, PASSWORD, text(value)); }
    get host() { return get(this.#record, HOST); }
    set host(value) { set(this.#record, HOST, text(value)); }
    get hostname() { return get(this.#record, HOSTNAME); }
    set hostname(value) { set(this.#record, HOSTNAME, text(value)); }
    get port() { return get(this.#record, PORT); }
    set port(value) { set(this.#record, PORT, text(value)); }
    get pathname() { return get(this.#record, PATHNAME); }
    set pathname(value) { set(this.#record, PATHNAME, text(value)); }
    get search() { return get(this.#record, SEARCH); }
    set search(value) {
        const record = this.#record;
        set(record, SEARCH, text(value));
        if (this.#searchParams !== null) paramsInternals.setList(this.#searchParams, queryList(record));
    }
    get searchParams() {
        // Made on first use; from then on the object and the URL's query follow each other.
        if (this.#searchParams === null)
            this.#searchParams = new URLSearchParams(this, INTERNAL, queryList(this.#record));
        return this.#searchParams;
    }
    get hash() { return get(this.#record, HASH); }
    set hash(value) { set(this.#record, HASH, text(value)); }
    toJSON() { return get(this.#record, HREF); }
    toString() { return get(this.#record, HREF); }
    static {
        // The update steps of a URL's search params: its list, serialized, is the query.
        paramsInternals = {
            updateURL: (url, serialized) => setQuery(url.#record, serialized === "" ? null : serialized),
            isURL: (value) => typeof value === "object" && value !== null && #record in value,
        };
    }
}

function checkPair(pair) {
    if (typeof pair !== "object" && typeof pair !== "function" || pair === null)
        throw new TypeError("Failed to construct 'URLSearchParams': The provided value cannot be converted to a sequence.");
    const items = [...pair];
    if (items.length !== 2)
        throw new TypeError("Failed to construct 'URLSearchParams': Sequence initializer must only contain pair elements");
    return [usv(items[0]), usv(items[1])];
}

class URLSearchParams {
    #list = [];
    #url = null;
    constructor(init = "") {
        if (arguments[1] === INTERNAL) {
            this.#url = init;
            this.#list = arguments[2];
            return;
        }
        if ((typeof init === "object" && init !== null) || typeof init === "function") {
            const method = init[Symbol.iterator];
            if (method !== undefined && method !== null) {
                if (typeof method !== "function")
                    throw new TypeError("Failed to construct 'URLSearchParams': The object must have a callable @@iterator property.");
                const iterator = ReflectApply(method, init, []);
                for (;;) {
                    const step = iterator.next();
                    if (step.done) break;
                    this.#list.push(checkPair(step.value));
                }
            } else {
                const record = new Map();
                for (const key of ownKeys(init)) {
                    if (typeof key === "symbol") continue;
                    const descriptor = getOwnPropertyDescriptor(init, key);
                    if (descriptor === undefined || !descriptor.enumerable) continue;
                    record.set(usv(key), usv(init[key]));
                }
                for (const pair of record) this.#list.push(pair);
            }
        } else {
            init = usv(init);
            this.#list = parseForm(init.startsWith("?") ? init.slice(1) : init);
        }
    }
    #update() {
        if (this.#url !== null) paramsInternals.updateURL(this.#url, serializeForm(this.#list));
    }
    get size() { return this.#list.length; }
    append(name, value) {
        required(2, arguments.length, "Failed to execute 'append' on 'URLSearchParams'");
        this.#list.push([usv(name), usv(value)]);
        this.#update();
    }
    delete(name, value = undefined) {
        required(1, arguments.length, "Failed to execute 'delete' on 'URLSearchParams'");
        name = usv(name);
        if (value === undefined) {
            this.#list = this.#list.filter((pair) => pair[0] !== name);
        } else {
            value = usv(value);
            this.#list = this.#list.filter((pair) => pair[0] !== name || pair[1] !== value);
        }
        this.#update();
    }
    get(name) {
        required(1, arguments.length, "Failed to execute 'get' on 'URLSearchParams'");
        name = usv(name);
        const found = this.#list.find((pair) => pair[0] === name);
        return found === undefined ? null : found[1];
    }
    getAll(name) {
        required(1, arguments.length, "Failed to execute 'getAll' on 'URLSearchParams'");
        name = usv(name);
        return this.#list.filter((pair) => pair[0] === name).map((pair) => pair[1]);
    }
    has(name, value = undefined) {
        required(1, arguments.length, "Failed to execute 'has' on 'URLSearchParams'");
        name = usv(name);
        if (value === undefined) return this.#list.some((pair) => pair[0] === name);
        value = usv(value);
        return this.#list.some((pair) => pair[0] === name && pair[1] === value);
    }
    set(name, value) {
        required(2, arguments.length, "Failed to execute 'set' on 'URLSearchParams'");
        name = usv(name);
        value = usv(value);
        const index = this.#list.findIndex((pair) => pair[0] === name);
        if (index < 0) {
            this.#list.push([name, value]);
        } else {
            this.#list[index] = [name, value];
            this.#list = this.#list.filter((pair, i) => i <= index || pair[0] !== name);
        }
        this.#update();
    }
    sort() {
        // Stable, by code units of the names.
        ReflectApply(ArrayPrototypeSort, this.#list, [(a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)]);
        this.#update();
    }
    forEach(callback, thisArg = undefined) {
        required(1, arguments.length, "Failed to execute 'forEach' on 'URLSearchParams'");
        if (typeof callback !== "function")
            throw new TypeError("Failed to execute 'forEach' on 'URLSearchParams': The callback provided as parameter 1 is not a function.");
        // The list is read again at every step, so changes made by the callback are seen.
        for (let i = 0; i < this.#list.length; i++) {
            const pair = this.#list[i];
            ReflectApply(callback, thisArg, [pair[1], pair[0], this]);
        }
    }
    entries() { return new ParamsIterator(this, "entries"); }
    keys() { return new ParamsIterator(this, "keys"); }
    values() { return new ParamsIterator(this, "values"); }
    toString() { return serializeForm(this.#list); }
    static {
        paramsInternals.setList = (params, list) => { params.#list = list; };
        paramsInternals.list = (params) => params.#list;
        paramsInternals.isParams = (value) => typeof value === "object" && value !== null && #list in value;
    }
}

class ParamsIterator {
    #params;
    #kind;
    #index = 0;
    constructor(params, kind) {
        this.#params = params;
        this.#kind = kind;
    }
    next() {
        const list = paramsInternals.list(this.#params);
        if (this.#index >= list.length) return { value: undefined, done: true };
        const pair = list[this.#index++];
        const kind = this.#kind;
        return { value: kind === "keys" ? pair[0] : kind === "values" ? pair[1] : [pair[0], pair[1]], done: false };
    }
}

for (const [name, value] of [["URL", URL], ["URLSearchParams", URLSearchParams]]) {
    const prototype = value.prototype;
    for (const key of Object.getOwnPropertyNames(prototype)) {
        if (key !== "constructor") defineProperty(prototype, key, { enumerable: true });
    }
    defineProperty(prototype, Symbol.toStringTag, { value: name, configurable: true });
    defineProperty(globalThis, name, { value, writable: true, enumerable: false, configurable: true });
}
for (const key of ["parse", "canParse"]) defineProperty(URL, key, { enumerable: true });
defineProperty(URLSearchParams.prototype, Symbol.iterator,
    { value: URLSearchParams.prototype.entries, writable: true, enumerable: false, configurable: true });
const iteratorPrototype = ParamsIterator.prototype;
Object.setPrototypeOf(iteratorPrototype, IteratorPrototype);
delete iteratorPrototype.constructor;
defineProperty(iteratorPrototype, "next", { enumerable: true });
defineProperty(iteratorPrototype, Symbol.toStringTag, { value: "URLSearchParams Iterator", configurable: true });
// Platform objects without a serialisation: structuredClone refuses them.
native.registry.platformClasses.push({ prototype: URL.prototype, is: paramsInternals.isURL },
    { prototype: URLSearchParams.prototype, is: paramsInternals.isParams });
})
