// TextDecoderStream and TextEncoderStream: transform streams over the TextDecoder and
// TextEncoder of the same context. The intrinsics are taken when the context is made, so app
// code replacing globals or patching Object.prototype cannot change what the streams do.

(function () {
"use strict";
const ReflectApply = Reflect.apply;
const defineProperty = Object.defineProperty;
const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
const ObjectCreate = Object.create;
const StringCtor = String;
const TypeErrorCtor = TypeError;
const Uint8ArrayCtor = Uint8Array;
const ArrayBufferIsView = ArrayBuffer.isView;
const getter = (prototype, name) => getOwnPropertyDescriptor(prototype, name).get;
const arrayBufferByteLength = getter(ArrayBuffer.prototype, "byteLength");
const sharedByteLength = typeof SharedArrayBuffer === "function" ? getter(SharedArrayBuffer.prototype, "byteLength") : undefined;
const TextDecoderCtor = TextDecoder, TextEncoderCtor = TextEncoder, TransformStreamCtor = TransformStream;
const decode = TextDecoder.prototype.decode;
const encode = TextEncoder.prototype.encode;
const decoderEncoding = getter(TextDecoder.prototype, "encoding");
const decoderFatal = getter(TextDecoder.prototype, "fatal");
const decoderIgnoreBOM = getter(TextDecoder.prototype, "ignoreBOM");
const transformReadable = getter(TransformStream.prototype, "readable");
const transformWritable = getter(TransformStream.prototype, "writable");
const controllerEnqueue = TransformStreamDefaultController.prototype.enqueue;
const STREAM = Object.freeze({ stream: true });
const enqueue = (controller, chunk) => ReflectApply(controllerEnqueue, controller, [chunk]);

function succeeds(fn, value) {
    try {
        ReflectApply(fn, value, []);
        return true;
    } catch {
        return false;
    }
}

// A transformer without a prototype, so that properties added to Object.prototype are not
// taken for its methods.
function transformer(transform, flush) {
    const made = ObjectCreate(null);
    made.transform = transform;
    made.flush = flush;
    return made;
}

function isBufferSource(value) {
    if (ArrayBufferIsView(value)) return true;
    if (typeof value !== "object" || value === null) return false;
    return succeeds(arrayBufferByteLength, value) || (sharedByteLength !== undefined && succeeds(sharedByteLength, value));
}

let decoderOf;
class TextDecoderStream {
    #decoder;
    #transform;
    constructor(label = undefined, options = undefined) {
        const decoder = new TextDecoderCtor(label, options);
        this.#decoder = decoder;
        this.#transform = new TransformStreamCtor(transformer(
            (chunk, controller) => {
                if (!isBufferSource(chunk))
                    throw new TypeErrorCtor("Failed to execute 'transform' on 'TextDecoderStream': The provided value is not of type '(ArrayBuffer or ArrayBufferView)'.");
                const text = ReflectApply(decode, decoder, [chunk, STREAM]);
                if (text !== "") enqueue(controller, text);
            },
            (controller) => {
                const text = ReflectApply(decode, decoder, []);
                if (text !== "") enqueue(controller, text);
            }));
    }
    static {
        decoderOf = (value) => {
            if (typeof value !== "object" || value === null || !(#decoder in value))
                throw new TypeErrorCtor("Illegal invocation");
            return value;
        };
    }
    get encoding() { return ReflectApply(decoderEncoding, decoderOf(this).#decoder, []); }
    get fatal() { return ReflectApply(decoderFatal, decoderOf(this).#decoder, []); }
    get ignoreBOM() { return ReflectApply(decoderIgnoreBOM, decoderOf(this).#decoder, []); }
    get readable() { return ReflectApply(transformReadable, decoderOf(this).#transform, []); }
    get writable() { return ReflectApply(transformWritable, decoderOf(this).#transform, []); }
}

let encoderOf;
const REPLACEMENT_BYTES = [0xEF, 0xBF, 0xBD];
class TextEncoderStream {
    #transform;
    constructor() {
        const encoder = new TextEncoderCtor();
        // A lead surrogate that ended a chunk waits for the trail surrogate in the next
        // non-empty chunk.
        let pending = "";
        this.#transform = new TransformStreamCtor(transformer(
            (chunk, controller) => {
                let text = pending + StringCtor(chunk);
                pending = "";
                if (text === "") return;
                const last = text.charCodeAt(text.length - 1);
                if (last >= 0xD800 && last <= 0xDBFF) {
                    pending = text[text.length - 1];
                    text = text.slice(0, -1);
                    if (text === "") return;
                }
                enqueue(controller, ReflectApply(encode, encoder, [text]));
            },
            (controller) => {
                if (pending !== "") enqueue(controller, new Uint8ArrayCtor(REPLACEMENT_BYTES));
            }));
    }
    static {
        encoderOf = (value) => {
            if (typeof value !== "object" || value === null || !(#transform in value))
                throw new TypeErrorCtor("Illegal invocation");
            return value;
        };
    }
    get encoding() { encoderOf(this); return "utf-8"; }
    get readable() { return ReflectApply(transformReadable, encoderOf(this).#transform, []); }
    get writable() { return ReflectApply(transformWritable, encoderOf(this).#transform, []); }
}

// Members of web interfaces are enumerable, unlike those of script classes.
for (const [name, value] of [["TextDecoderStream", TextDecoderStream], ["TextEncoderStream", TextEncoderStream]]) {
    const prototype = value.prototype;
    for (const member of Reflect.ownKeys(prototype)) {
        if (member === "constructor") continue;
        const descriptor = getOwnPropertyDescriptor(prototype, member);
        descriptor.enumerable = true;
        defineProperty(prototype, member, descriptor);
    }
    defineProperty(prototype, Symbol.toStringTag, { value: name, configurable: true });
    defineProperty(globalThis, name, { value, writable: true, enumerable: false, configurable: true });
}
})
