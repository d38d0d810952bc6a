// The engine takes the memory of every context's array buffers from one range that it reserves
// for the whole process, and a buffer nobody writes to costs no resident memory: a script that
// allocates them in a loop fills that range for every other context long before a look at its
// heap finds it (thousands of 16 MiB buffers in a few milliseconds). So a runtime with a memory
// limit admits every large buffer before the engine allocates it: `admit(bytes)` counts the
// bytes against the limit and answers false once the limit is passed (the script is then being
// stopped), and the allocation fails as the engine's own does. A resizable buffer is admitted by
// its maximum, which the engine reserves while it counts only the length: `reserve(buffer,
// maximum, admitted)` keeps the rest counted while the buffer lives. The source is a function
// expression, called once per context with `admit` and `reserve`; the constructors it installs stand in for
// the engine's own everywhere a script can reach them (the globals and each prototype's
// `constructor`, which slicing and mapping use).

(function (admit, reserve) {
"use strict";
const construct = Reflect.construct;
const apply = Reflect.apply;
const defineProperty = Object.defineProperty;
const ArrayBufferIntrinsic = ArrayBuffer;
const SharedArrayBufferIntrinsic = typeof SharedArrayBuffer === "function" ? SharedArrayBuffer : undefined;
// The engine's own getters, before a script can replace them.
function getter(constructor, name) {
    const descriptor = constructor && Object.getOwnPropertyDescriptor(constructor.prototype, name);
    return descriptor && descriptor.get;
}
const resizableOf = getter(ArrayBufferIntrinsic, "resizable");
const maximumOf = getter(ArrayBufferIntrinsic, "maxByteLength");
const growableOf = getter(SharedArrayBufferIntrinsic, "growable");
const sharedMaximumOf = getter(SharedArrayBufferIntrinsic, "maxByteLength");
// Smaller buffers cost too little to fill the range between two looks at the heap.
const SMALL = 64 * 1024;

function length(value) {
    const number = +value;
    return number > 0 ? number : 0;
}

// Answers the bytes counted.
function check(bytes) {
    if (bytes < SMALL)
        return 0;
    if (!admit(bytes))
        throw new RangeError("Out of memory");
    return bytes;
}

function isBuffer(value) {
    return value instanceof ArrayBufferIntrinsic
        || (SharedArrayBufferIntrinsic !== undefined && value instanceof SharedArrayBufferIntrinsic);
}

// What an array buffer constructor will reserve: its length, or a resizable buffer's maximum.
function bufferBytes(args) {
    const options = args[1];
    const maximum = options !== null && typeof options === "object" ? length(options.maxByteLength) : 0;
    return Math.max(length(args[0]), maximum);
}

// What a typed array constructor will allocate: nothing for a view of a buffer, else its
// element count (a length, or an array-like's length) times the element size.
function viewBytes(elementSize) {
    return (args) => {
        const source = args[0];
        if (source === null || (typeof source !== "object" && typeof source !== "function"))
            return length(source) * elementSize;
        if (isBuffer(source))
            return 0;
        return length(source.length) * elementSize;
    };
}

// Keeps a large resizable buffer's reservation counted while it lives; `admitted` is what its
// admission counted.
function reserveIfResizable(buffer, admitted) {
    let maximum = 0;
    if (buffer instanceof ArrayBufferIntrinsic) {
        if (resizableOf && apply(resizableOf, buffer, []))
            maximum = apply(maximumOf, buffer, []);
    } else if (growableOf && apply(growableOf, buffer, [])) {
        maximum = apply(sharedMaximumOf, buffer, []);
    }
    if (maximum >= SMALL)
        reserve(buffer, maximum, admitted);
    return buffer;
}

function replace(name, bytesOf, made) {
    const intrinsic = globalThis[name];
    if (typeof intrinsic !== "function")
        return;
    const admitted = new Proxy(intrinsic, {
        construct(target, args, newTarget) {
            const admitted = check(bytesOf(args));
            const object = construct(target, args, newTarget);
            return made ? made(object, admitted) : object;
        },
    });
    defineProperty(intrinsic.prototype, "constructor", { value: admitted, writable: true, enumerable: false, configurable: true });
    defineProperty(globalThis, name, { value: admitted, writable: true, enumerable: false, configurable: true });
}

// A transfer to a new length allocates that length; a resizable buffer's transfer takes its
// reservation along.
function replaceTransfer(prototype, name) {
    const intrinsic = prototype[name];
    if (typeof intrinsic !== "function")
        return;
    const admitted = {
        [name](newLength) {
            const admitted = newLength !== undefined ? check(length(newLength)) : 0;
            return reserveIfResizable(apply(intrinsic, this, arguments), admitted);
        },
    }[name];
    defineProperty(admitted, "length", { value: intrinsic.length, configurable: true });
    defineProperty(prototype, name, { value: admitted, writable: true, enumerable: false, configurable: true });
}

replace("ArrayBuffer", bufferBytes, reserveIfResizable);
replace("SharedArrayBuffer", bufferBytes, reserveIfResizable);
for (const name of ["Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array", "Float16Array",
    "Int32Array", "Uint32Array", "Float32Array", "Float64Array", "BigInt64Array", "BigUint64Array"]) {
    const intrinsic = globalThis[name];
    if (typeof intrinsic === "function")
        replace(name, viewBytes(intrinsic.BYTES_PER_ELEMENT));
}
replaceTransfer(ArrayBufferIntrinsic.prototype, "transfer");
replaceTransfer(ArrayBufferIntrinsic.prototype, "transferToFixedLength");
})
