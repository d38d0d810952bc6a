// The streams module is written in script, in several fragments that run as the body of one
// function (see streams.cpp): this first one captures the intrinsics and holds what every part
// shares (promise records, lists, argument conversion, queues with sizes, the queuing
// strategies).
//
// Design: each public object (ReadableStream, its readers and controllers, WritableStream, ...)
// is a thin shell whose one private field points at a plain internal record. The algorithms
// work on the records only, so app code can neither see nor disturb the state, and replacing
// methods on the public prototypes changes nothing inside (piping, teeing and native readers
// never call public methods).

const registry = host.registry;
const ReflectApply = Reflect.apply;
const ReflectOwnKeys = Reflect.ownKeys;
const defineProperty = Object.defineProperty;
const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
const getPrototypeOf = Object.getPrototypeOf;
const ObjectCreate = Object.create;
const ObjectFreeze = Object.freeze;
const PromiseCtor = Promise;
const PromiseThen = Promise.prototype.then;
const PromiseResolveIntrinsic = Promise.resolve;
const PromiseRejectIntrinsic = Promise.reject;
const MathMin = Math.min, MathMax = Math.max, MathTrunc = Math.trunc;
const NumberIsInteger = Number.isInteger;
const SymbolAsyncIterator = Symbol.asyncIterator, SymbolIterator = Symbol.iterator;
const getter = (prototype, name) => getOwnPropertyDescriptor(prototype, name).get;
const ArrayBufferCtor = ArrayBuffer;
const ArrayBufferIsView = ArrayBuffer.isView;
const arrayBufferByteLength = getter(ArrayBuffer.prototype, "byteLength");
const arrayBufferDetached = getter(ArrayBuffer.prototype, "detached");
const arrayBufferTransfer = ArrayBuffer.prototype.transfer;
const arrayBufferSlice = ArrayBuffer.prototype.slice;
const TypedArrayPrototype = getPrototypeOf(Uint8Array.prototype);
const typedArrayTag = getter(TypedArrayPrototype, Symbol.toStringTag);
const typedArrayBuffer = getter(TypedArrayPrototype, "buffer");
const typedArrayByteOffset = getter(TypedArrayPrototype, "byteOffset");
const typedArrayByteLength = getter(TypedArrayPrototype, "byteLength");
const typedArrayLength = getter(TypedArrayPrototype, "length");
const typedArraySet = TypedArrayPrototype.set;
const dataViewBuffer = getter(DataView.prototype, "buffer");
const dataViewByteOffset = getter(DataView.prototype, "byteOffset");
const dataViewByteLength = getter(DataView.prototype, "byteLength");
const Uint8ArrayCtor = Uint8Array, DataViewCtor = DataView;
const TypeErrorCtor = TypeError, RangeErrorCtor = RangeError, StringCtor = String;
const AsyncIteratorPrototype = getPrototypeOf(getPrototypeOf((async function* () {}).prototype));
const AbortControllerCtor = globalThis.AbortController;
const AbortSignalCtor = globalThis.AbortSignal;
const abortControllerSignal = getter(AbortControllerCtor.prototype, "signal");
const signalAbortWithReason = registry.events.signalAbortWithReason;
const abortSignalAborted = getter(AbortSignalCtor.prototype, "aborted");
const abortSignalReason = getter(AbortSignalCtor.prototype, "reason");
const addEventListener = EventTarget.prototype.addEventListener;
const removeEventListener = EventTarget.prototype.removeEventListener;
// Marks internal creation; app code never holds it.
const INTERNAL = ObjectFreeze(ObjectCreate(null));

function isObject(value) { return (typeof value === "object" && value !== null) || typeof value === "function"; }
function noop() { }

// ---- promises
function promiseResolvedWith(value) { return ReflectApply(PromiseResolveIntrinsic, PromiseCtor, [value]); }
function promiseRejectedWith(reason) { return ReflectApply(PromiseRejectIntrinsic, PromiseCtor, [reason]); }
const resolvedUndefined = () => promiseResolvedWith(undefined);
function then(promise, onFulfilled, onRejected) { return ReflectApply(PromiseThen, promise, [onFulfilled, onRejected]); }
function markHandled(promise) { ReflectApply(PromiseThen, promise, [undefined, noop]); }
// Reacts to a promise without leaving a derived promise that could be reported as unhandled.
function upon(promise, onFulfilled, onRejected) { markHandled(then(promise, onFulfilled, onRejected)); }
function queueMicrotaskInternal(callback) { then(promiseResolvedWith(undefined), callback); }

// A promise the algorithms settle themselves, with its state tracked as the standard reads it.
class PromiseRecord {
    constructor() {
        this.state = "pending";
        this.resolveFunction = undefined;
        this.rejectFunction = undefined;
        this.promise = new PromiseCtor((resolve, reject) => {
            this.resolveFunction = resolve;
            this.rejectFunction = reject;
        });
    }
    resolve(value) {
        if (this.state !== "pending") return;
        this.state = "fulfilled";
        this.resolveFunction(value);
    }
    reject(reason) {
        if (this.state !== "pending") return;
        this.state = "rejected";
        this.rejectFunction(reason);
    }
    static resolved(value) { const record = new PromiseRecord(); record.resolve(value); return record; }
    static rejected(reason) { const record = new PromiseRecord(); record.reject(reason); return record; }
}

// ---- a first-in first-out list that stays fast for long queues
class List {
    constructor() { this.items = []; this.head = 0; }
    get length() { return this.items.length - this.head; }
    push(value) { this.items[this.items.length] = value; }
    peek() { return this.items[this.head]; }
    at(index) { return this.items[this.head + index]; }
    shift() {
        const items = this.items;
        const value = items[this.head];
        items[this.head++] = undefined;
        if (this.head === items.length) {
            this.items = [];
            this.head = 0;
        } else if (this.head > 1024 && this.head * 2 > items.length) {
            const rest = [];
            for (let i = this.head; i < items.length; i++) rest[rest.length] = items[i];
            this.items = rest;
            this.head = 0;
        }
        return value;
    }
    takeAll() {
        const all = [];
        for (let i = this.head; i < this.items.length; i++) all[all.length] = this.items[i];
        this.items = [];
        this.head = 0;
        return all;
    }
}

// ---- argument conversion, as the web's bindings do it
function requireArguments(count, required, interfaceName, operation) {
    if (count >= required) return;
    const what = operation === undefined ? "Failed to construct '" + interfaceName + "'" : "Failed to execute '" + operation + "' on '" + interfaceName + "'";
    throw new TypeErrorCtor(what + ": " + required + " argument" + (required > 1 ? "s" : "") + " required, but only " + count + " present.");
}
function convertDictionary(value, context) {
    if (value === undefined || value === null) return {};
    if (!isObject(value)) throw new TypeErrorCtor(context + " is not an object.");
    return value;
}
function convertCallback(value, context) {
    if (typeof value !== "function") throw new TypeErrorCtor(context + " is not a function.");
    return value;
}
function convertUnrestrictedDouble(value) { return +value; }
function convertEnforceRangeULL(value, context) {
    let number = +value;
    if (number !== number || number === Infinity || number === -Infinity)
        throw new TypeErrorCtor(context + " is not a finite number.");
    number = MathTrunc(number);
    if (number < 0 || number > 9007199254740991) throw new TypeErrorCtor(context + " is outside the accepted range.");
    return number;
}
function illegalInvocation() { return new TypeErrorCtor("Illegal invocation"); }

function convertQueuingStrategy(value, context) {
    const dictionary = convertDictionary(value, context);
    const highWaterMark = dictionary.highWaterMark;
    const convertedMark = highWaterMark === undefined ? undefined : convertUnrestrictedDouble(highWaterMark);
    const size = dictionary.size;
    const convertedSize = size === undefined ? undefined : convertCallback(size, context + " has a member 'size' that");
    return { highWaterMark: convertedMark, size: convertedSize };
}
function ExtractHighWaterMark(strategy, defaultHWM) {
    if (strategy.highWaterMark === undefined) return defaultHWM;
    const highWaterMark = strategy.highWaterMark;
    if (highWaterMark !== highWaterMark || highWaterMark < 0) throw new RangeErrorCtor("Invalid highWaterMark");
    return highWaterMark;
}
function ExtractSizeAlgorithm(strategy) {
    const size = strategy.size;
    if (size === undefined) return () => 1;
    return (chunk) => +ReflectApply(size, undefined, [chunk]);
}

// Calls an optional member of an underlying source or sink, with the object as `this`.
function promiseCall(method, target, args) {
    if (method === undefined) return promiseResolvedWith(undefined);
    try {
        return promiseResolvedWith(ReflectApply(method, target, args));
    } catch (error) {
        return promiseRejectedWith(error);
    }
}

// ---- queues with sizes (the controllers of default streams)
function IsNonNegativeNumber(value) { return typeof value === "number" && value === value && value >= 0; }
function ResetQueue(container) { container.queue = new List(); container.queueTotalSize = 0; }
function EnqueueValueWithSize(container, value, size) {
    if (!IsNonNegativeNumber(size) || size === Infinity) throw new RangeErrorCtor("The chunk size must be a finite, non-negative number.");
    container.queue.push({ value, size });
    container.queueTotalSize += size;
}
function DequeueValue(container) {
    const pair = container.queue.shift();
    container.queueTotalSize -= pair.size;
    if (container.queueTotalSize < 0) container.queueTotalSize = 0;
    return pair.value;
}
function PeekQueueValue(container) { return container.queue.peek().value; }

// ---- buffers
function IsDetachedBuffer(buffer) { return ReflectApply(arrayBufferDetached, buffer, []); }
function TransferArrayBuffer(buffer) { return ReflectApply(arrayBufferTransfer, buffer, []); }
function CanTransferArrayBuffer(buffer) { return !IsDetachedBuffer(buffer); }
function bufferByteLength(buffer) { return ReflectApply(arrayBufferByteLength, buffer, []); }
function isTypedArray(view) { return ReflectApply(typedArrayTag, view, []) !== undefined; }
// The buffer, offset and length of a view, whichever kind it is.
function viewBuffer(view) { return ReflectApply(isTypedArray(view) ? typedArrayBuffer : dataViewBuffer, view, []); }
function viewByteOffset(view) { return ReflectApply(isTypedArray(view) ? typedArrayByteOffset : dataViewByteOffset, view, []); }
function viewByteLength(view) { return ReflectApply(isTypedArray(view) ? typedArrayByteLength : dataViewByteLength, view, []); }
function isArrayBuffer(value) {
    if (!isObject(value)) return false;
    try { ReflectApply(arrayBufferByteLength, value, []); return true; } catch { return false; }
}
function CloneAsUint8Array(view) {
    const buffer = ReflectApply(arrayBufferSlice, viewBuffer(view), [viewByteOffset(view), viewByteOffset(view) + viewByteLength(view)]);
    return new Uint8ArrayCtor(buffer);
}
function CopyDataBlockBytes(toBuffer, toIndex, fromBuffer, fromIndex, count) {
    ReflectApply(typedArraySet, new Uint8ArrayCtor(toBuffer, toIndex, count), [new Uint8ArrayCtor(fromBuffer, fromIndex, count)]);
}
function convertArrayBufferView(value, context) {
    if (!isObject(value) || !ArrayBufferIsView(value)) throw new TypeErrorCtor(context + " is not an ArrayBufferView.");
    return value;
}

// ---- queuing strategies
const byteLengthSize = ({ size(chunk) { return chunk.byteLength; } }).size;
const countSize = ({ size() { return 1; } }).size;
function strategyInit(count, init, interfaceName) {
    requireArguments(count, 1, interfaceName);
    const dictionary = convertDictionary(init, "Failed to construct '" + interfaceName + "': parameter 1");
    const highWaterMark = dictionary.highWaterMark;
    if (highWaterMark === undefined)
        throw new TypeErrorCtor("Failed to construct '" + interfaceName + "': Failed to read the 'highWaterMark' property from 'QueuingStrategyInit': Required member is undefined.");
    return convertUnrestrictedDouble(highWaterMark);
}

class ByteLengthQueuingStrategy {
    #highWaterMark;
    constructor(init) {
        this.#highWaterMark = strategyInit(arguments.length, init, "ByteLengthQueuingStrategy");
    }
    get highWaterMark() {
        if (!isObject(this) || !(#highWaterMark in this)) throw illegalInvocation();
        return this.#highWaterMark;
    }
    get size() {
        if (!isObject(this) || !(#highWaterMark in this)) throw illegalInvocation();
        return byteLengthSize;
    }
}

class CountQueuingStrategy {
    #highWaterMark;
    constructor(init) {
        this.#highWaterMark = strategyInit(arguments.length, init, "CountQueuingStrategy");
    }
    get highWaterMark() {
        if (!isObject(this) || !(#highWaterMark in this)) throw illegalInvocation();
        return this.#highWaterMark;
    }
    get size() {
        if (!isObject(this) || !(#highWaterMark in this)) throw illegalInvocation();
        return countSize;
    }
}

// The public face of a class, as the web's interfaces look: members enumerable, a toStringTag.
function exposeMembers(constructor, name) {
    const prototype = constructor.prototype;
    const keys = ReflectOwnKeys(prototype);
    for (let i = 0; i < keys.length; i++) {
        const key = keys[i];
        if (key === "constructor") continue;
        const descriptor = getOwnPropertyDescriptor(prototype, key);
        descriptor.enumerable = true;
        defineProperty(prototype, key, descriptor);
    }
    defineProperty(prototype, Symbol.toStringTag, { value: name, configurable: true });
    const statics = ReflectOwnKeys(constructor);
    for (let i = 0; i < statics.length; i++) {
        const key = statics[i];
        if (key === "length" || key === "name" || key === "prototype") continue;
        const descriptor = getOwnPropertyDescriptor(constructor, key);
        descriptor.enumerable = true;
        defineProperty(constructor, key, descriptor);
    }
}
function exposeGlobal(constructor, name) {
    exposeMembers(constructor, name);
    defineProperty(globalThis, name, { value: constructor, writable: true, enumerable: false, configurable: true });
}
