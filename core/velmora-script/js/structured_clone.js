// structuredClone, written in script. The fragment is the body of a function called with a
// host object: { registry, isPromise(value) }. It works the way the web's algorithm is laid
// out: the value is first serialised into private records (reading every property and getter
// once, in order), then the transfer list is detached, then the records are turned into the
// copy. Keeping the phases apart is what lets a view and its transferred buffer stay together.

const registry = host.registry;
const isPromise = host.isPromise;
const ReflectApply = Reflect.apply;
const defineProperty = Object.defineProperty;
const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
const getPrototypeOf = Object.getPrototypeOf;
const ObjectKeys = Object.keys;
const ObjectCtor = Object;
const hasOwn = Object.hasOwn;
const ArrayIsArray = Array.isArray;
const ArrayCtor = Array;
const MapCtor = Map;
const SymbolIterator = Symbol.iterator;
const DOMExceptionCtor = globalThis.DOMException;
const ErrorIsError = Error.isError;
const getter = (prototype, name) => getOwnPropertyDescriptor(prototype, name).get;
const StringCtor = String;
const booleanValueOf = Boolean.prototype.valueOf, numberValueOf = Number.prototype.valueOf;
const stringValueOf = String.prototype.valueOf, bigintValueOf = BigInt.prototype.valueOf;
const symbolValueOf = Symbol.prototype.valueOf;
const weakMapHas = WeakMap.prototype.has, weakSetHas = WeakSet.prototype.has;
const mapSize = getter(Map.prototype, "size"), setSize = getter(Set.prototype, "size");

const memoryGet = Map.prototype.get, memorySet = Map.prototype.set, memoryHas = Map.prototype.has;
const mapForEach = Map.prototype.forEach, mapSet = Map.prototype.set;
const setForEach = Set.prototype.forEach, setAdd = Set.prototype.add;
const dateGetTime = Date.prototype.getTime;
const DateCtor = Date, RegExpCtor = RegExp, MapClass = Map, SetClass = Set;
const regExpSource = getter(RegExp.prototype, "source");
const REGEXP_FLAGS = [["hasIndices", "d"], ["global", "g"], ["ignoreCase", "i"], ["multiline", "m"],
    ["dotAll", "s"], ["unicode", "u"], ["unicodeSets", "v"], ["sticky", "y"]]
    .filter(([name]) => getOwnPropertyDescriptor(RegExp.prototype, name) !== undefined)
    .map(([name, flag]) => [getter(RegExp.prototype, name), flag]);
const ArrayBufferCtor = ArrayBuffer;
const arrayBufferByteLength = getter(ArrayBuffer.prototype, "byteLength");
const arrayBufferDetached = getter(ArrayBuffer.prototype, "detached");
const arrayBufferResizable = getter(ArrayBuffer.prototype, "resizable");
const arrayBufferMaxByteLength = getter(ArrayBuffer.prototype, "maxByteLength");
const arrayBufferSlice = ArrayBuffer.prototype.slice;
const arrayBufferResize = ArrayBuffer.prototype.resize;
const arrayBufferTransfer = ArrayBuffer.prototype.transfer;
const TypedArrayPrototype = getPrototypeOf(Uint8Array.prototype);
const typedArrayTag = getter(TypedArrayPrototype, Symbol.toStringTag);
const typedArrayBuffer = getter(TypedArrayPrototype, "buffer");
const typedArrayByteOffset = getter(TypedArrayPrototype, "byteOffset");
const typedArrayByteLength = getter(TypedArrayPrototype, "byteLength");
const typedArrayLength = getter(TypedArrayPrototype, "length");
const typedArraySet = TypedArrayPrototype.set;
// Refuses a view that is out of bounds of its buffer (where the length getters answer 0).
const typedArrayKeys = TypedArrayPrototype.keys;
const dataViewBuffer = getter(DataView.prototype, "buffer");
const dataViewByteOffset = getter(DataView.prototype, "byteOffset");
const dataViewByteLength = getter(DataView.prototype, "byteLength");
const Uint8ArrayCtor = Uint8Array, DataViewCtor = DataView;
const TYPED_ARRAYS = new Map(), ELEMENT_SIZES = new Map();
for (const name of ["Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array", "Int32Array",
        "Uint32Array", "Float16Array", "Float32Array", "Float64Array", "BigInt64Array", "BigUint64Array"]) {
    const constructor = globalThis[name];
    if (typeof constructor !== "function") continue;
    TYPED_ARRAYS.set(name, constructor);
    ELEMENT_SIZES.set(name, constructor.BYTES_PER_ELEMENT);
}
const ERROR_CONSTRUCTORS = new Map([["Error", Error], ["EvalError", EvalError], ["RangeError", RangeError],
    ["ReferenceError", ReferenceError], ["SyntaxError", SyntaxError], ["TypeError", TypeError], ["URIError", URIError]]);

function cloneError(message) { return new DOMExceptionCtor(message, "DataCloneError"); }

function succeeds(method, value) {
    try { ReflectApply(method, value, []); return true; } catch { return false; }
}

// What an object is, from its internal slots. The prototype chain only says which check to
// run (so ordinary objects cost no failed checks); the checks themselves read internal slots
// and run no app code.
const BRANDS = new Map();
function brand(prototype, kind, test) { if (prototype) BRANDS.set(prototype, { kind, test }); }
brand(Boolean.prototype, "Boolean", (v) => succeeds(booleanValueOf, v));
brand(Number.prototype, "Number", (v) => succeeds(numberValueOf, v));
brand(String.prototype, "String", (v) => succeeds(stringValueOf, v));
brand(BigInt.prototype, "BigInt", (v) => succeeds(bigintValueOf, v));
brand(Symbol.prototype, "Uncloneable", (v) => succeeds(symbolValueOf, v));
brand(Date.prototype, "Date", (v) => succeeds(dateGetTime, v));
brand(RegExp.prototype, "RegExp", (v) => succeeds(regExpSource, v) && v !== RegExp.prototype);
brand(Map.prototype, "Map", (v) => succeeds(mapSize, v));
brand(Set.prototype, "Set", (v) => succeeds(setSize, v));
brand(ArrayBuffer.prototype, "ArrayBuffer", (v) => succeeds(arrayBufferByteLength, v));
brand(TypedArrayPrototype, "TypedArray", (v) => ReflectApply(typedArrayTag, v, []) !== undefined);
brand(DataView.prototype, "DataView", (v) => succeeds(dataViewByteOffset, v) || succeeds(dataViewBuffer, v));
brand(Promise.prototype, "Uncloneable", (v) => isPromise(v));
brand(WeakMap.prototype, "Uncloneable", (v) => { try { ReflectApply(weakMapHas, v, [{}]); return true; } catch { return false; } });
brand(WeakSet.prototype, "Uncloneable", (v) => { try { ReflectApply(weakSetHas, v, [{}]); return true; } catch { return false; } });
if (typeof WeakRef === "function") {
    const weakRefDeref = WeakRef.prototype.deref;
    brand(WeakRef.prototype, "Uncloneable", (v) => succeeds(weakRefDeref, v));
}
// Shared memory is never copied. The engine may keep the SharedArrayBuffer constructor off the
// global object and still hand out shared buffers through shared WebAssembly memories.
const SharedArrayBufferPrototype = (() => {
    if (typeof SharedArrayBuffer === "function") return SharedArrayBuffer.prototype;
    try {
        return getPrototypeOf(new WebAssembly.Memory({ shared: true, initial: 0, maximum: 0 }).buffer);
    } catch {
        return undefined;
    }
})();
if (SharedArrayBufferPrototype !== undefined && SharedArrayBufferPrototype !== ArrayBuffer.prototype) {
    const sharedByteLength = getter(SharedArrayBufferPrototype, "byteLength");
    brand(SharedArrayBufferPrototype, "Uncloneable", (v) => succeeds(sharedByteLength, v));
}

// The globals of the runtime's own bootstrap that are platform objects.
const domExceptionName = getter(DOMExceptionCtor.prototype, "name");
const domExceptionMessage = getter(DOMExceptionCtor.prototype, "message");
registry.platformClasses.push({
    prototype: DOMExceptionCtor.prototype,
    is: (v) => succeeds(domExceptionName, v),
    serialize: (v) => ({
        data: { name: ReflectApply(domExceptionName, v, []), message: ReflectApply(domExceptionMessage, v, []) },
        deserialize: (data) => new DOMExceptionCtor(data.message, data.name),
    }),
});
for (const name of ["EventTarget", "Event", "AbortController"]) {
    const constructor = globalThis[name];
    if (typeof constructor === "function")
        registry.platformClasses.push({ prototype: constructor.prototype, is: () => true });
}

function classify(value) {
    const classes = registry.platformClasses;
    for (let proto = getPrototypeOf(value); proto !== null; proto = getPrototypeOf(proto)) {
        const found = BRANDS.get(proto);
        if (found !== undefined) return found.test(value) ? found.kind : undefined;
        for (let i = 0; i < classes.length; i++) {
            const entry = classes[i];
            if (entry.prototype === proto) return entry.is(value) ? entry : undefined;
        }
    }
    return undefined;
}

function describe(value) {
    try {
        if (typeof value === "function") return value.name ? "function " + value.name : "function";
        if (typeof value === "symbol") return value.toString();
        const proto = getPrototypeOf(value);
        const name = proto && proto.constructor && proto.constructor.name;
        return name ? name + " object" : "object";
    } catch { return "value"; }
}

function uncloneable(value) { return cloneError(describe(value) + " could not be cloned."); }

// ---- serialisation into records
function serializeBuffer(buffer) {
    if (ReflectApply(arrayBufferDetached, buffer, []))
        throw cloneError("An ArrayBuffer is detached and could not be cloned.");
    const length = ReflectApply(arrayBufferByteLength, buffer, []);
    if (ReflectApply(arrayBufferResizable, buffer, []))
        return { kind: "ArrayBuffer", bytes: ReflectApply(arrayBufferSlice, buffer, [0, length]), length,
            maxByteLength: ReflectApply(arrayBufferMaxByteLength, buffer, []) };
    return { kind: "ArrayBuffer", bytes: ReflectApply(arrayBufferSlice, buffer, [0, length]), length };
}

// Whether a view of a resizable buffer follows the buffer's length (made without a length)
// rather than keeping a fixed one. Script cannot read that directly; a view that ends before
// the buffer's last element is fixed, and otherwise the buffer is resized by one element and
// back, which tells the two apart and leaves the buffer and its bytes as they were.
function tracksLength(view, typed, buffer, offset, length) {
    const byteLength = ReflectApply(arrayBufferByteLength, buffer, []);
    const elementSize = typed ? ReflectApply(memoryGet, ELEMENT_SIZES, [ReflectApply(typedArrayTag, view, [])]) : 1;
    if (elementSize === undefined || byteLength - (offset + length * elementSize) >= elementSize) return false;
    const readLength = typed ? typedArrayLength : dataViewByteLength;
    if (byteLength + elementSize <= ReflectApply(arrayBufferMaxByteLength, buffer, [])) {
        ReflectApply(arrayBufferResize, buffer, [byteLength + elementSize]);
        const grown = ReflectApply(readLength, view, []);
        ReflectApply(arrayBufferResize, buffer, [byteLength]);
        return grown !== length;
    }
    if (byteLength - elementSize < offset) return false;
    const kept = ReflectApply(arrayBufferSlice, buffer, [byteLength - elementSize, byteLength]);
    ReflectApply(arrayBufferResize, buffer, [byteLength - elementSize]);
    // A fixed view that reached the end is now out of bounds; a tracking one is not.
    const inBounds = succeeds(typed ? typedArrayKeys : readLength, view);
    ReflectApply(arrayBufferResize, buffer, [byteLength]);
    ReflectApply(typedArraySet, new Uint8ArrayCtor(buffer, byteLength - elementSize), [new Uint8ArrayCtor(kept)]);
    return inBounds;
}

function serializeView(value, kind, memory) {
    const typed = kind === "TypedArray";
    const buffer = ReflectApply(typed ? typedArrayBuffer : dataViewBuffer, value, []);
    if (classify(buffer) !== "ArrayBuffer") throw uncloneable(buffer);
    if (ReflectApply(arrayBufferDetached, buffer, []))
        throw cloneError("An ArrayBuffer view whose buffer is detached could not be cloned.");
    const outOfBounds = () => cloneError("An ArrayBuffer view that is out of bounds could not be cloned.");
    if (typed && !succeeds(typedArrayKeys, value)) throw outOfBounds();
    let offset, length;
    try {
        offset = ReflectApply(typed ? typedArrayByteOffset : dataViewByteOffset, value, []);
        length = ReflectApply(typed ? typedArrayLength : dataViewByteLength, value, []);
    } catch {
        throw outOfBounds();
    }
    const tracking = ReflectApply(arrayBufferResizable, buffer, []) && tracksLength(value, typed, buffer, offset, length);
    const bufferRecord = serialize(buffer, memory);
    return { kind: "View", name: typed ? ReflectApply(typedArrayTag, value, []) : "DataView", buffer: bufferRecord, offset,
        length, tracking };
}

function serializeError(value) {
    let name = value.name;
    if (typeof name !== "string" || !ERROR_CONSTRUCTORS.has(name)) name = "Error";
    const descriptor = getOwnPropertyDescriptor(value, "message");
    let message;
    if (descriptor !== undefined && hasOwn(descriptor, "value")) message = StringCtor(descriptor.value);
    return { kind: "Error", name, message };
}

function serialize(value, memory) {
    const type = typeof value;
    if (type === "symbol") throw uncloneable(value);
    if (value === null || (type !== "object" && type !== "function")) return value;
    if (ReflectApply(memoryHas, memory, [value])) return ReflectApply(memoryGet, memory, [value]);
    if (type === "function") throw uncloneable(value);

    let record;
    let deep = false;
    const kind = ArrayIsArray(value) ? "Array" : classify(value);
    switch (kind) {
    case "Boolean": record = { kind: "Primitive", value: ReflectApply(booleanValueOf, value, []) }; break;
    case "Number": record = { kind: "Primitive", value: ReflectApply(numberValueOf, value, []) }; break;
    case "String": record = { kind: "Primitive", value: ReflectApply(stringValueOf, value, []) }; break;
    case "BigInt": record = { kind: "Primitive", value: ReflectApply(bigintValueOf, value, []) }; break;
    case "Date": record = { kind: "Date", value: ReflectApply(dateGetTime, value, []) }; break;
    case "RegExp": {
        let flags = "";
        for (let i = 0; i < REGEXP_FLAGS.length; i++)
            if (ReflectApply(REGEXP_FLAGS[i][0], value, [])) flags += REGEXP_FLAGS[i][1];
        record = { kind: "RegExp", source: ReflectApply(regExpSource, value, []), flags };
        break;
    }
    case "ArrayBuffer": record = serializeBuffer(value); break;
    case "TypedArray":
    case "DataView": record = serializeView(value, kind, memory); break;
    case "Map": record = { kind: "Map", entries: [] }; deep = true; break;
    case "Set": record = { kind: "Set", entries: [] }; deep = true; break;
    case "Array": record = { kind: "Array", length: value.length, properties: [] }; deep = true; break;
    case "Uncloneable": throw uncloneable(value);
    case undefined:
        if (ErrorIsError(value)) { record = serializeError(value); break; }
        record = { kind: "Object", properties: [] };
        deep = true;
        break;
    default: {
        // A platform object: serialisable ones say how, the others cannot be cloned.
        if (typeof kind.serialize !== "function") throw uncloneable(value);
        const serialized = kind.serialize(value);
        record = { kind: "Platform", data: serialized.data, deserialize: serialized.deserialize };
    }
    }
    ReflectApply(memorySet, memory, [value, record]);
    if (!deep) return record;

    if (kind === "Map" || kind === "Set") {
        // The entries are listed first, so that entries added while cloning are not visited.
        const copied = [];
        if (kind === "Map") ReflectApply(mapForEach, value, [(v, k) => { copied[copied.length] = k; copied[copied.length] = v; }]);
        else ReflectApply(setForEach, value, [(v) => { copied[copied.length] = v; }]);
        const entries = record.entries;
        for (let i = 0; i < copied.length; i++) entries[i] = serialize(copied[i], memory);
        return record;
    }
    const keys = ObjectKeys(value);
    for (let i = 0; i < keys.length; i++) {
        const key = keys[i];
        if (!hasOwn(value, key)) continue;
        const properties = record.properties;
        properties[properties.length] = key;
        properties[properties.length] = serialize(value[key], memory);
    }
    return record;
}

// ---- records into values
function deserialize(record, memory, transferred) {
    if (record === null || typeof record !== "object") return record;
    if (ReflectApply(memoryHas, memory, [record])) return ReflectApply(memoryGet, memory, [record]);
    let value;
    switch (record.kind) {
    case "Transferred": value = transferred[record.index]; break;
    case "Primitive": value = ObjectCtor(record.value); break;
    case "Date": value = new DateCtor(record.value); break;
    case "RegExp": value = new RegExpCtor(record.source, record.flags); break;
    case "ArrayBuffer":
        if (record.maxByteLength === undefined) {
            value = record.bytes;
        } else {
            value = new ArrayBufferCtor(record.length, { maxByteLength: record.maxByteLength });
            ReflectApply(typedArraySet, new Uint8ArrayCtor(value), [new Uint8ArrayCtor(record.bytes)]);
        }
        break;
    case "View": {
        const buffer = deserialize(record.buffer, memory, transferred);
        const constructor = record.name === "DataView" ? DataViewCtor : TYPED_ARRAYS.get(record.name);
        value = record.tracking ? new constructor(buffer, record.offset) : new constructor(buffer, record.offset, record.length);
        break;
    }
    case "Error": {
        const constructor = ERROR_CONSTRUCTORS.get(record.name);
        value = new constructor();
        if (record.message !== undefined)
            defineProperty(value, "message", { value: record.message, writable: true, enumerable: false, configurable: true });
        break;
    }
    case "Platform": value = record.deserialize(record.data); break;
    case "Map": {
        value = new MapClass();
        ReflectApply(memorySet, memory, [record, value]);
        const entries = record.entries;
        for (let i = 0; i < entries.length; i += 2)
            ReflectApply(mapSet, value, [deserialize(entries[i], memory, transferred), deserialize(entries[i + 1], memory, transferred)]);
        return value;
    }
    case "Set": {
        value = new SetClass();
        ReflectApply(memorySet, memory, [record, value]);
        const entries = record.entries;
        for (let i = 0; i < entries.length; i++) ReflectApply(setAdd, value, [deserialize(entries[i], memory, transferred)]);
        return value;
    }
    case "Array":
    case "Object": {
        value = record.kind === "Array" ? new ArrayCtor(record.length) : {};
        ReflectApply(memorySet, memory, [record, value]);
        const properties = record.properties;
        for (let i = 0; i < properties.length; i += 2) {
            defineProperty(value, properties[i], { value: deserialize(properties[i + 1], memory, transferred),
                writable: true, enumerable: true, configurable: true });
        }
        return value;
    }
    }
    ReflectApply(memorySet, memory, [record, value]);
    return value;
}

function transferList(options) {
    if (options === undefined || options === null) return [];
    if (typeof options !== "object" && typeof options !== "function")
        throw new TypeError("Failed to execute 'structuredClone': The provided value is not of type 'StructuredSerializeOptions'.");
    const transfer = options.transfer;
    if (transfer === undefined) return [];
    if ((typeof transfer !== "object" && typeof transfer !== "function") || transfer === null || typeof transfer[SymbolIterator] !== "function")
        throw new TypeError("Failed to execute 'structuredClone': Failed to read the 'transfer' property from 'StructuredSerializeOptions': The provided value cannot be converted to a sequence.");
    const list = [];
    for (const item of transfer) {
        if ((typeof item !== "object" && typeof item !== "function") || item === null)
            throw new TypeError("Failed to execute 'structuredClone': Failed to read the 'transfer' property from 'StructuredSerializeOptions': The provided value is not of type 'object'.");
        list.push(item);
    }
    return list;
}

function clone(value, transfer) {
    const memory = new MapCtor();
    for (let i = 0; i < transfer.length; i++) {
        const item = transfer[i];
        if (classify(item) !== "ArrayBuffer") throw cloneError(describe(item) + " could not be transferred.");
        if (ReflectApply(memoryHas, memory, [item])) throw cloneError("ArrayBuffer at index " + i + " is a duplicate of an earlier ArrayBuffer.");
        ReflectApply(memorySet, memory, [item, { kind: "Transferred", index: i }]);
    }
    const serialized = serialize(value, memory);
    const transferred = [];
    for (let i = 0; i < transfer.length; i++) {
        const buffer = transfer[i];
        if (ReflectApply(arrayBufferDetached, buffer, [])) throw cloneError("ArrayBuffer at index " + i + " is already detached.");
        try {
            transferred.push(ReflectApply(arrayBufferTransfer, buffer, []));
        } catch {
            throw cloneError("ArrayBuffer at index " + i + " could not be transferred.");
        }
    }
    return deserialize(serialized, new MapCtor(), transferred);
}

function structuredClone(value, options = undefined) {
    if (arguments.length < 1)
        throw new TypeError("Failed to execute 'structuredClone': 1 argument required, but only 0 present.");
    return clone(value, transferList(options));
}

defineProperty(globalThis, "structuredClone", { value: structuredClone, writable: true, enumerable: true, configurable: true });
registry.clone = { clone: (value) => clone(value, []) };
