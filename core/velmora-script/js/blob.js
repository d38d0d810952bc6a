// Blob, File and FormData, written in script. The fragment is the body of a function called
// with a host object: { registry, utf8Encode(string) -> Uint8Array, utf8Decode(Uint8Array) ->
// string }. A Blob keeps its bytes in a private Uint8Array that no script ever sees, so slices
// share it safely; every read hands out a copy. Intrinsics are captured up front so that app
// code replacing globals cannot change how these classes behave.

const registry = host.registry;
const utf8Encode = host.utf8Encode;
const utf8Decode = host.utf8Decode;
const ReflectApply = Reflect.apply;
const defineProperty = Object.defineProperty;
const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
const getPrototypeOf = Object.getPrototypeOf;
const ObjectCreate = Object.create;
const PromiseResolve = Promise.resolve.bind(Promise);
const PromiseReject = Promise.reject.bind(Promise);
const MathMin = Math.min, MathMax = Math.max, MathTrunc = Math.trunc, MathRound = Math.round;
const DateNow = Date.now;
const NumberIsFinite = Number.isFinite;
const StringCtor = String;
const SymbolIterator = Symbol.iterator;
const Uint8ArrayCtor = Uint8Array;
const ArrayBufferIsView = ArrayBuffer.isView;
const TypedArrayPrototype = getPrototypeOf(Uint8Array.prototype);
const getter = (prototype, name) => getOwnPropertyDescriptor(prototype, name).get;
const typedArrayTag = getter(TypedArrayPrototype, Symbol.toStringTag);
const typedArrayBuffer = getter(TypedArrayPrototype, "buffer");
const typedArrayByteOffset = getter(TypedArrayPrototype, "byteOffset");
const typedArrayByteLength = getter(TypedArrayPrototype, "byteLength");
const typedArraySet = TypedArrayPrototype.set;
const typedArraySubarray = TypedArrayPrototype.subarray;
const dataViewBuffer = getter(DataView.prototype, "buffer");
const dataViewByteOffset = getter(DataView.prototype, "byteOffset");
const dataViewByteLength = getter(DataView.prototype, "byteLength");
const arrayBufferByteLength = getter(ArrayBuffer.prototype, "byteLength");
const arrayBufferDetached = getter(ArrayBuffer.prototype, "detached");
const arrayBufferSlice = ArrayBuffer.prototype.slice;
const sharedByteLength = typeof SharedArrayBuffer === "function" ? getter(SharedArrayBuffer.prototype, "byteLength") : undefined;
const IteratorPrototype = getPrototypeOf(getPrototypeOf([][SymbolIterator]()));
const INTERNAL = Object.freeze(ObjectCreate(null));

function isObject(value) { return (typeof value === "object" && value !== null) || typeof value === "function"; }

function failure(interfaceName, operation, message) {
    return operation === undefined
        ? "Failed to construct '" + interfaceName + "': " + message
        : "Failed to execute '" + operation + "' on '" + interfaceName + "': " + message;
}

function requireArguments(count, required, interfaceName, operation) {
    if (count < required)
        throw new TypeError(failure(interfaceName, operation, required + " argument" + (required > 1 ? "s" : "")
            + " required, but only " + count + " present."));
}

// A Uint8Array over the bytes of an ArrayBuffer or view (no copy); undefined for other values.
function bufferSourceView(value) {
    if (!isObject(value)) return undefined;
    if (ArrayBufferIsView(value)) {
        const typed = ReflectApply(typedArrayTag, value, []) !== undefined;
        const buffer = ReflectApply(typed ? typedArrayBuffer : dataViewBuffer, value, []);
        if (ReflectApply(arrayBufferDetached, buffer, [])) return new Uint8ArrayCtor(0);
        return new Uint8ArrayCtor(buffer, ReflectApply(typed ? typedArrayByteOffset : dataViewByteOffset, value, []),
            ReflectApply(typed ? typedArrayByteLength : dataViewByteLength, value, []));
    }
    let length;
    try { length = ReflectApply(arrayBufferByteLength, value, []); } catch {
        if (sharedByteLength !== undefined) {
            let shared = true;
            try { ReflectApply(sharedByteLength, value, []); } catch { shared = false; }
            if (shared) throw new TypeError("A SharedArrayBuffer cannot be used here.");
        }
        return undefined;
    }
    if (ReflectApply(arrayBufferDetached, value, [])) return new Uint8ArrayCtor(0);
    return new Uint8ArrayCtor(value, 0, length);
}

function copyBytes(view) {
    const copy = new Uint8ArrayCtor(view.length);
    ReflectApply(typedArraySet, copy, [view]);
    return copy;
}

// The web's type normalisation: printable ASCII lower-cased, anything else makes it "".
function normalizeType(type) {
    for (let i = 0; i < type.length; i++) {
        const unit = type.charCodeAt(i);
        if (unit < 0x20 || unit > 0x7E) return "";
    }
    let lower = "";
    for (let i = 0; i < type.length; i++) {
        const unit = type.charCodeAt(i);
        lower += unit >= 0x41 && unit <= 0x5A ? StringCtor.fromCharCode(unit + 32) : type[i];
    }
    return lower;
}

function toUSVString(value) {
    if (typeof value === "symbol") throw new TypeError("Cannot convert a Symbol value to a string");
    return StringCtor(value).toWellFormed();
}

// sequence<BlobPart>: Blobs, buffer sources and strings, converted in order.
let blobBytesOf;
function convertParts(value, interfaceName) {
    if (!isObject(value))
        throw new TypeError(failure(interfaceName, undefined, "The provided value cannot be converted to a sequence."));
    const method = value[SymbolIterator];
    if (typeof method !== "function")
        throw new TypeError(failure(interfaceName, undefined, "The object must have a callable @@iterator property."));
    const parts = [];
    const iterator = ReflectApply(method, value, []);
    if (!isObject(iterator)) throw new TypeError("Result of the Symbol.iterator method is not an object");
    const next = iterator.next;
    for (;;) {
        const step = ReflectApply(next, iterator, []);
        if (!isObject(step)) throw new TypeError("Iterator result is not an object");
        if (step.done) break;
        const item = step.value;
        const blob = blobBytesOf(item);
        if (blob !== undefined) { parts.push(blob); continue; }
        const view = bufferSourceView(item);
        parts.push(view !== undefined ? view : toUSVString(item));
    }
    return parts;
}

function nativeLineEndings(text) {
    let out = "";
    for (let i = 0; i < text.length; i++) {
        const ch = text[i];
        if (ch === "\r") {
            out += "\n";
            if (text[i + 1] === "\n") i++;
        } else {
            out += ch;
        }
    }
    return out;
}

function joinParts(parts, endings) {
    const views = [];
    let total = 0;
    for (const part of parts) {
        const view = typeof part === "string" ? utf8Encode(endings === "native" ? nativeLineEndings(part) : part) : part;
        views.push(view);
        total += view.length;
    }
    const bytes = new Uint8ArrayCtor(total);
    let offset = 0;
    for (const view of views) {
        ReflectApply(typedArraySet, bytes, [view, offset]);
        offset += view.length;
    }
    return bytes;
}

function dictionary(value, interfaceName, dictionaryName) {
    if (value === undefined || value === null) return {};
    if (!isObject(value))
        throw new TypeError(failure(interfaceName, undefined, "The provided value is not of type '" + dictionaryName + "'."));
    return value;
}

function readEndings(options, interfaceName) {
    const endings = options.endings;
    if (endings === undefined) return "transparent";
    const text = StringCtor(endings);
    if (text !== "transparent" && text !== "native")
        throw new TypeError(failure(interfaceName, undefined, "Failed to read the 'endings' property from '"
            + interfaceName + "PropertyBag': The provided value '" + text + "' is not a valid enum value of type EndingType."));
    return text;
}

// The web's [Clamp] long long: NaN is 0, halves round to even.
function clampLongLong(value) {
    let number = +value;
    if (number !== number) return 0;
    number = MathMin(MathMax(number, -9007199254740991), 9007199254740991);
    const floor = number - (number % 1 + 1) % 1;
    const fraction = number - floor;
    if (fraction > 0.5) return floor + 1;
    if (fraction < 0.5) return floor;
    return floor % 2 === 0 ? floor : floor + 1;
}

let createBlob, isBlob, blobType, blobBytes;
class Blob {
    #bytes;
    #type;
    constructor(blobParts = undefined, options = undefined) {
        if (blobParts === INTERNAL) {
            this.#bytes = options.bytes;
            this.#type = options.type;
            return;
        }
        const parts = blobParts === undefined ? [] : convertParts(blobParts, "Blob");
        const bag = dictionary(options, "Blob", "BlobPropertyBag");
        const endings = readEndings(bag, "Blob");
        const type = bag.type === undefined ? "" : StringCtor(bag.type);
        this.#bytes = joinParts(parts, endings);
        this.#type = normalizeType(type);
    }
    get size() {
        if (!isBlob(this)) throw new TypeError("Illegal invocation");
        return this.#bytes.length;
    }
    get type() {
        if (!isBlob(this)) throw new TypeError("Illegal invocation");
        return this.#type;
    }
    slice(start = undefined, end = undefined, contentType = undefined) {
        if (!isBlob(this)) throw new TypeError("Illegal invocation");
        const size = this.#bytes.length;
        let from = start === undefined ? 0 : clampLongLong(start);
        let to = end === undefined ? size : clampLongLong(end);
        const type = contentType === undefined ? "" : normalizeType(StringCtor(contentType));
        from = from < 0 ? MathMax(size + from, 0) : MathMin(from, size);
        to = to < 0 ? MathMax(size + to, 0) : MathMin(to, size);
        const span = MathMax(to - from, 0);
        return createBlob(ReflectApply(typedArraySubarray, this.#bytes, [from, from + span]), type);
    }
    stream() {
        if (!isBlob(this)) throw new TypeError("Illegal invocation");
        const streams = registry.streams;
        if (streams === undefined) throw new TypeError("Blob.stream() needs the streams module");
        return streams.streamOfBytes(this.#bytes);
    }
    text() {
        if (!isBlob(this)) return PromiseReject(new TypeError("Illegal invocation"));
        return PromiseResolve(utf8Decode(this.#bytes));
    }
    arrayBuffer() {
        if (!isBlob(this)) return PromiseReject(new TypeError("Illegal invocation"));
        return PromiseResolve(copyBytes(this.#bytes).buffer);
    }
    bytes() {
        if (!isBlob(this)) return PromiseReject(new TypeError("Illegal invocation"));
        return PromiseResolve(copyBytes(this.#bytes));
    }
    static {
        isBlob = (value) => isObject(value) && #bytes in value;
        blobBytesOf = (value) => isBlob(value) ? value.#bytes : undefined;
        blobBytes = (blob) => blob.#bytes;
        blobType = (blob) => blob.#type;
        createBlob = (bytes, type) => new Blob(INTERNAL, { bytes, type });
    }
}

let isFile, createFile;
class File extends Blob {
    #name;
    #lastModified;
    constructor(fileBits, fileName, options = undefined) {
        if (fileBits === INTERNAL) {
            super(INTERNAL, fileName);
            this.#name = fileName.name;
            this.#lastModified = fileName.lastModified;
            return;
        }
        requireArguments(arguments.length, 2, "File");
        const parts = convertParts(fileBits, "File");
        const name = toUSVString(fileName);
        const bag = dictionary(options, "File", "FilePropertyBag");
        const endings = readEndings(bag, "File");
        let lastModified = bag.lastModified;
        if (lastModified !== undefined) {
            lastModified = +lastModified;
            lastModified = NumberIsFinite(lastModified) ? MathTrunc(lastModified) : 0;
        }
        const type = bag.type === undefined ? "" : StringCtor(bag.type);
        super(INTERNAL, { bytes: joinParts(parts, endings), type: normalizeType(type) });
        this.#name = name;
        this.#lastModified = lastModified === undefined ? DateNow() : lastModified;
    }
    get name() {
        if (!isFile(this)) throw new TypeError("Illegal invocation");
        return this.#name;
    }
    get lastModified() {
        if (!isFile(this)) throw new TypeError("Illegal invocation");
        return this.#lastModified;
    }
    get webkitRelativePath() {
        if (!isFile(this)) throw new TypeError("Illegal invocation");
        return "";
    }
    static {
        isFile = (value) => isObject(value) && #name in value;
        createFile = (bytes, type, name, lastModified) => new File(INTERNAL, { bytes, type, name, lastModified });
    }
}

function fileInfo(file) {
    return { name: ReflectApply(getter(File.prototype, "name"), file, []),
        lastModified: ReflectApply(getter(File.prototype, "lastModified"), file, []) };
}

// ---- FormData
// An entry's value: a string, or a File. A Blob that is no File becomes a File named "blob"; a
// file name given with the value renames it.
function entryValue(value, filename, hasFilename) {
    if (!isBlob(value)) return toUSVString(value);
    const bytes = blobBytes(value);
    const type = blobType(value);
    if (!isFile(value)) return createFile(bytes, type, hasFilename ? filename : "blob", DateNow());
    if (hasFilename) return createFile(bytes, type, filename, fileInfo(value).lastModified);
    return value;
}

function readEntryArguments(args, interfaceName, operation) {
    requireArguments(args.length, 2, interfaceName, operation);
    const hasFilename = args.length > 2 && args[2] !== undefined;
    if (args.length > 2 && !isBlob(args[1]))
        throw new TypeError(failure(interfaceName, operation, "parameter 2 is not of type 'Blob'."));
    const name = toUSVString(args[0]);
    const filename = hasFilename ? toUSVString(args[2]) : undefined;
    return { name, value: entryValue(args[1], filename, hasFilename) };
}

let formEntries, isFormData, createFormData;
const ITERATOR_KEY = Symbol("FormData Iterator");
class FormData {
    #entries = [];
    constructor(form = undefined, submitter = undefined) {
        if (form !== undefined)
            throw new TypeError(failure("FormData", undefined, "parameter 1 is not of type 'HTMLFormElement'."));
    }
    append(name, value, filename = undefined) {
        if (!isFormData(this)) throw new TypeError("Illegal invocation");
        this.#entries.push(readEntryArguments(arguments, "FormData", "append"));
    }
    delete(name) {
        if (!isFormData(this)) throw new TypeError("Illegal invocation");
        requireArguments(arguments.length, 1, "FormData", "delete");
        const key = toUSVString(name);
        this.#entries = this.#entries.filter((entry) => entry.name !== key);
    }
    get(name) {
        if (!isFormData(this)) throw new TypeError("Illegal invocation");
        requireArguments(arguments.length, 1, "FormData", "get");
        const key = toUSVString(name);
        for (const entry of this.#entries) if (entry.name === key) return entry.value;
        return null;
    }
    getAll(name) {
        if (!isFormData(this)) throw new TypeError("Illegal invocation");
        requireArguments(arguments.length, 1, "FormData", "getAll");
        const key = toUSVString(name);
        const values = [];
        for (const entry of this.#entries) if (entry.name === key) values.push(entry.value);
        return values;
    }
    has(name) {
        if (!isFormData(this)) throw new TypeError("Illegal invocation");
        requireArguments(arguments.length, 1, "FormData", "has");
        const key = toUSVString(name);
        for (const entry of this.#entries) if (entry.name === key) return true;
        return false;
    }
    set(name, value, filename = undefined) {
        if (!isFormData(this)) throw new TypeError("Illegal invocation");
        const entry = readEntryArguments(arguments, "FormData", "set");
        const entries = this.#entries;
        const first = entries.findIndex((item) => item.name === entry.name);
        if (first < 0) { entries.push(entry); return; }
        this.#entries = entries.filter((item, index) => index <= first || item.name !== entry.name);
        this.#entries[first] = entry;
    }
    entries() { return makeIterator(this, "key+value"); }
    keys() { return makeIterator(this, "key"); }
    values() { return makeIterator(this, "value"); }
    forEach(callback, thisArg = undefined) {
        if (!isFormData(this)) throw new TypeError("Illegal invocation");
        requireArguments(arguments.length, 1, "FormData", "forEach");
        if (typeof callback !== "function")
            throw new TypeError(failure("FormData", "forEach", "The callback provided as parameter 1 is not a function."));
        for (let i = 0; i < this.#entries.length; i++) {
            const entry = this.#entries[i];
            ReflectApply(callback, thisArg, [entry.value, entry.name, this]);
        }
    }
    static {
        isFormData = (value) => isObject(value) && #entries in value;
        formEntries = (formData) => formData.#entries;
        createFormData = (entries) => { const made = new FormData(); made.#entries = entries; return made; };
    }
}

// The live iterator of FormData: it walks the list by index, so entries added while iterating
// are seen, as the web's pair iterators do.
const FormDataIteratorPrototype = ObjectCreate(IteratorPrototype);
function makeIterator(formData, kind) {
    if (!isFormData(formData)) throw new TypeError("Illegal invocation");
    const iterator = ObjectCreate(FormDataIteratorPrototype);
    defineProperty(iterator, ITERATOR_KEY, { value: { target: formData, kind, index: 0 } });
    return iterator;
}
defineProperty(FormDataIteratorPrototype, "next", {
    value: function next() {
        const state = isObject(this) ? getOwnPropertyDescriptor(this, ITERATOR_KEY) : undefined;
        if (state === undefined) throw new TypeError("Illegal invocation");
        const record = state.value;
        const entries = formEntries(record.target);
        if (record.index >= entries.length) return { value: undefined, done: true };
        const entry = entries[record.index++];
        const value = record.kind === "key" ? entry.name : record.kind === "value" ? entry.value : [entry.name, entry.value];
        return { value, done: false };
    },
    writable: true, enumerable: true, configurable: true,
});
defineProperty(FormDataIteratorPrototype, Symbol.toStringTag, { value: "FormData Iterator", configurable: true });

// ---- exposure, as the web's interfaces look: members enumerable, a toStringTag per class
function expose(constructor, name) {
    const prototype = constructor.prototype;
    for (const key of Reflect.ownKeys(prototype)) {
        if (key === "constructor") continue;
        const descriptor = getOwnPropertyDescriptor(prototype, key);
        descriptor.enumerable = true;
        defineProperty(prototype, key, descriptor);
    }
    defineProperty(prototype, Symbol.toStringTag, { value: name, configurable: true });
    defineProperty(globalThis, name, { value: constructor, writable: true, enumerable: false, configurable: true });
}
expose(Blob, "Blob");
expose(File, "File");
expose(FormData, "FormData");
defineProperty(FormData.prototype, SymbolIterator,
    { value: FormData.prototype.entries, writable: true, enumerable: false, configurable: true });

function blobRecord(blob) {
    const record = { bytes: blobBytes(blob), type: blobType(blob) };
    if (isFile(blob)) {
        const info = fileInfo(blob);
        record.name = info.name;
        record.lastModified = info.lastModified;
    }
    return record;
}
function blobFromRecord(record) {
    return record.name === undefined ? createBlob(record.bytes, record.type)
        : createFile(record.bytes, record.type, record.name, record.lastModified);
}

registry.platformClasses.push({
    prototype: Blob.prototype,
    is: isBlob,
    serialize: (blob) => ({ data: blobRecord(blob), deserialize: blobFromRecord }),
});
registry.platformClasses.push({ prototype: FormData.prototype, is: isFormData });

registry.blob = {
    isBlob,
    // Native access: the private bytes go only to native code, which copies them.
    blobData: (value) => isBlob(value) ? blobRecord(value) : undefined,
    makeBlob: (bytes, type, name, lastModified) => name === undefined ? createBlob(bytes, normalizeType(type))
        : createFile(bytes, normalizeType(type), name, lastModified),
    formDataEntries: (value) => {
        if (!isFormData(value)) return undefined;
        return formEntries(value).map((entry) => [entry.name, entry.value]);
    },
    makeFormData: (list) => createFormData(list.map(([name, value]) => ({ name, value }))),
};
