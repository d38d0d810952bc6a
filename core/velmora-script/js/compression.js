// The streams themselves are script: a TransformStream whose transform and flush hand the
// bytes to a native codec.

(function (host) {
"use strict";
const createCodec = host.create, pushCodec = host.push, finishCodec = host.finish;
const defineProperty = Object.defineProperty;
const ArrayBufferCtor = ArrayBuffer, ArrayBufferIsView = ArrayBuffer.isView, Uint8ArrayCtor = Uint8Array;
const FORMATS = ["deflate", "deflate-raw", "gzip", "zstd"];

function toBytes(chunk) {
    if (chunk instanceof ArrayBufferCtor) return new Uint8ArrayCtor(chunk);
    if (ArrayBufferIsView(chunk) && chunk.buffer instanceof ArrayBufferCtor)
        return new Uint8ArrayCtor(chunk.buffer, chunk.byteOffset, chunk.byteLength);
    throw new TypeError("The provided value is not of type '(ArrayBuffer or ArrayBufferView)'");
}

function makeTransform(name, format, compress) {
    const TransformStreamCtor = globalThis.TransformStream;
    if (typeof TransformStreamCtor !== "function") throw new TypeError("Failed to construct '" + name + "': TransformStream is not available");
    format = String(format);
    if (!FORMATS.includes(format))
        throw new TypeError("Failed to construct '" + name + "': Unsupported compression format: '" + format + "'");
    const codec = createCodec(format, compress);
    return new TransformStreamCtor({
        transform(chunk, controller) {
            const out = pushCodec(codec, toBytes(chunk));
            if (out.byteLength) controller.enqueue(out);
        },
        flush(controller) {
            const out = finishCodec(codec);
            if (out.byteLength) controller.enqueue(out);
        },
    });
}

class CompressionStream {
    #transform;
    constructor(format) {
        if (arguments.length < 1)
            throw new TypeError("Failed to construct 'CompressionStream': 1 argument required, but only 0 present.");
        this.#transform = makeTransform("CompressionStream", format, true);
    }
    get readable() { return this.#transform.readable; }
    get writable() { return this.#transform.writable; }
}

class DecompressionStream {
    #transform;
    constructor(format) {
        if (arguments.length < 1)
            throw new TypeError("Failed to construct 'DecompressionStream': 1 argument required, but only 0 present.");
        this.#transform = makeTransform("DecompressionStream", format, false);
    }
    get readable() { return this.#transform.readable; }
    get writable() { return this.#transform.writable; }
}

for (const [name, value] of [["CompressionStream", CompressionStream], ["DecompressionStream", DecompressionStream]]) {
    defineProperty(value.prototype, Symbol.toStringTag, { value: name, configurable: true });
    defineProperty(globalThis, name, { value, writable: true, enumerable: false, configurable: true });
}
})
