// The engine takes the memory of every context's array buffers from one range that it reserves
// for the whole process, and a buffer nobody writes to costs no resident memory: a script that
// allocates them in a loop fills that range for every other context long before a look at its
// heap finds it (thousands of 16 MiB buffers in a few milliseconds). So a runtime with a memory
// limit admits every large buffer before the engine allocates it: `admit(bytes)` counts the
// bytes against the limit and answers false once the limit is passed (the script is then being
// stopped), and the allocation fails as the engine's own does. The source is a function
// expression, called once per context with `admit`; the constructors it installs stand in for
// the engine's own everywhere a script can reach them (the globals and each prototype's
// `constructor`, which slicing and mapping use).

(function (admit) {
"use strict";
const construct = Reflect.construct;
const apply = Reflect.apply;
const defineProperty = Object.defineProperty;
const ArrayBufferIntrinsic = ArrayBuffer;
const SharedArrayBufferIntrinsic = typeof SharedArrayBuffer === "function" ? SharedArrayBuffer : undefined;
// Smaller buffers cost too little to fill the range between two looks at the heap.
const SMALL = 64 * 1024;

function length(value) {
    const number = +value;
    return number > 0 ? number : 0;
}

function check(bytes) {
    if (bytes >= SMALL && !admit(bytes))
        throw new RangeError("Out of memory");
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

function replace(name, bytesOf) {
    const intrinsic = globalThis[name];
    if (typeof intrinsic !== "function")
        return;
    const admitted = new Proxy(intrinsic, {
        construct(target, args, newTarget) {
            check(bytesOf(args));
            return construct(target, args, newTarget);
        },
    });
    defineProperty(intrinsic.prototype, "constructor", { value: admitted, writable: true, enumerable: false, configurable: true });
    defineProperty(globalThis, name, { value: admitted, writable: true, enumerable: false, configurable: true });
}

// A transfer to a new length allocates that length.
function replaceTransfer(prototype, name) {
    const intrinsic = prototype[name];
    if (typeof intrinsic !== "function")
        return;
    const admitted = {
        [name](newLength) {
            if (newLength !== undefined)
                check(length(newLength));
            return apply(intrinsic, this, arguments);
        },
    }[name];
    defineProperty(admitted, "length", { value: intrinsic.length, configurable: true });
    defineProperty(prototype, name, { value: admitted, writable: true, enumerable: false, configurable: true });
}

replace("ArrayBuffer", bufferBytes);
replace("SharedArrayBuffer", bufferBytes);
for (const name of ["Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array", "Float16Array",
    "Int32Array", "Uint32Array", "Float32Array", "Float64Array", "BigInt64Array", "BigUint64Array"]) {
    const intrinsic = globalThis[name];
    if (typeof intrinsic === "function")
        replace(name, viewBytes(intrinsic.BYTES_PER_ELEMENT));
}
replaceTransfer(ArrayBufferIntrinsic.prototype, "transfer");
replaceTransfer(ArrayBufferIntrinsic.prototype, "transferToFixedLength");
})
