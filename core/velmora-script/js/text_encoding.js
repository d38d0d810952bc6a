(function (native, DOMException) {
"use strict";
const defineProperty = Object.defineProperty;
const TypedArray = Object.getPrototypeOf(Uint8Array);
const isView = ArrayBuffer.isView;
const nativeEncode = native.encode, nativeEncodeInto = native.encodeInto, labelToEncoding = native.encodingForLabel;
const openDecoder = native.decoder, nativeDecode = native.decode, nativeAtob = native.atob, nativeBtoa = native.btoa;

function required(count, given, what) {
    if (given < count)
        throw new TypeError(what + ": " + count + " argument" + (count > 1 ? "s" : "") + " required, but only " + given + " present.");
}
function dictionary(value, what) {
    if (value === undefined || value === null) return {};
    if (typeof value !== "object" && typeof value !== "function")
        throw new TypeError(what + ": The provided value is not of type '" + "object" + "'.");
    return value;
}

class TextEncoder {
    #brand = true;
    get encoding() { this.#brand; return "utf-8"; }
    encode(input = "") {
        this.#brand;
        return nativeEncode(`${input}`);
    }
    encodeInto(source, destination) {
        this.#brand;
        required(2, arguments.length, "Failed to execute 'encodeInto' on 'TextEncoder'");
        return nativeEncodeInto(`${source}`, destination);
    }
}

class TextDecoder {
    #encoding;
    #fatal;
    #ignoreBOM;
    #state;
    constructor(label = "utf-8", options = undefined) {
        label = `${label}`;
        const init = dictionary(options, "Failed to construct 'TextDecoder'");
        const fatal = !!init.fatal;
        const ignoreBOM = !!init.ignoreBOM;
        const encoding = labelToEncoding(label);
        if (encoding === null || encoding === "replacement")
            throw new RangeError("Failed to construct 'TextDecoder': The encoding label provided ('" + label + "') is invalid.");
        this.#state = openDecoder(encoding, fatal, ignoreBOM);
        this.#encoding = encoding;
        this.#fatal = fatal;
        this.#ignoreBOM = ignoreBOM;
    }
    get encoding() { return this.#encoding; }
    get fatal() { return this.#fatal; }
    get ignoreBOM() { return this.#ignoreBOM; }
    decode(input = undefined, options = undefined) {
        const state = this.#state;
        const stream = !!dictionary(options, "Failed to execute 'decode' on 'TextDecoder'").stream;
        // A DataView reaches the native side as the bytes it covers.
        if (isView(input) && !(input instanceof TypedArray))
            input = new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
        return nativeDecode(state, input, stream);
    }
}

function atob(data) {
    required(1, arguments.length, "Failed to execute 'atob'");
    const result = nativeAtob(`${data}`);
    if (result === null)
        throw new DOMException("Failed to execute 'atob': The string to be decoded is not correctly encoded.", "InvalidCharacterError");
    return result;
}

function btoa(data) {
    required(1, arguments.length, "Failed to execute 'btoa'");
    const result = nativeBtoa(`${data}`);
    if (result === null)
        throw new DOMException("Failed to execute 'btoa': The string to be encoded contains characters outside of the Latin1 range.", "InvalidCharacterError");
    return result;
}

for (const [name, value] of [["TextEncoder", TextEncoder], ["TextDecoder", TextDecoder]]) {
    const prototype = value.prototype;
    for (const key of Object.getOwnPropertyNames(prototype)) {
        if (key !== "constructor") defineProperty(prototype, key, { enumerable: true });
    }
    defineProperty(prototype, Symbol.toStringTag, { value: name, configurable: true });
    defineProperty(globalThis, name, { value, writable: true, enumerable: false, configurable: true });
}
defineProperty(globalThis, "atob", { value: atob, writable: true, enumerable: true, configurable: true });
defineProperty(globalThis, "btoa", { value: btoa, writable: true, enumerable: true, configurable: true });
})
