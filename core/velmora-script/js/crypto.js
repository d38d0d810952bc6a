// The script side of `crypto`: argument conversion, algorithm normalisation, key objects,
// usage checks and the web's exception names. The source is a function expression that the
// runtime calls with a private host object whose functions do the cryptography on bytes
// (crypto.cpp). Key material lives in private class fields, so scripts can reach it only by
// exporting an extractable key. Intrinsics are captured first so that app code replacing
// globals cannot change how keys are checked.

(function (rawHost) {
"use strict";
const ReflectApply = Reflect.apply;
const defineProperty = Object.defineProperty;
const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
const ObjectKeys = Object.keys;
const freeze = Object.freeze;
const isView = ArrayBuffer.isView;
const U8 = Uint8Array;
const ErrorCtor = Error;
const TypeErrorCtor = TypeError;
const DOMExceptionCtor = globalThis.DOMException;
const QuotaExceededErrorCtor = globalThis.QuotaExceededError;
const PromiseCtor = Promise;
const setTimeoutIntrinsic = globalThis.setTimeout;
const StringCtor = String;
const NumberCtor = Number;
const MathTrunc = Math.trunc;
const NumberIsFinite = Number.isFinite;
const ArrayIsArray = Array.isArray;
const SymbolIterator = Symbol.iterator;
const ArrayBufferSlice = ArrayBuffer.prototype.slice;
const arrayBufferByteLength = getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get;
const TypedArrayPrototype = Object.getPrototypeOf(U8.prototype);
const typedArrayTag = getOwnPropertyDescriptor(TypedArrayPrototype, Symbol.toStringTag).get;
const typedArrayBuffer = getOwnPropertyDescriptor(TypedArrayPrototype, "buffer").get;
const typedArrayOffset = getOwnPropertyDescriptor(TypedArrayPrototype, "byteOffset").get;
const typedArrayLength = getOwnPropertyDescriptor(TypedArrayPrototype, "byteLength").get;
const typedArraySet = TypedArrayPrototype.set;
const dataViewBuffer = getOwnPropertyDescriptor(DataView.prototype, "buffer").get;
const dataViewOffset = getOwnPropertyDescriptor(DataView.prototype, "byteOffset").get;
const dataViewLength = getOwnPropertyDescriptor(DataView.prototype, "byteLength").get;
const StringToUpperCase = String.prototype.toUpperCase;
const ArrayIncludes = Array.prototype.includes;
const ArrayPush = Array.prototype.push;

function dom(message, name) { return new DOMExceptionCtor(message, name); }
function includes(list, value) { return ReflectApply(ArrayIncludes, list, [value]); }
function push(list, value) { ReflectApply(ArrayPush, list, [value]); }

// Host failures carry the web's exception name as their code; they become DOMExceptions.
const DOM_NAMES = ["OperationError", "DataError", "NotSupportedError", "InvalidAccessError", "SyntaxError"];
const host = {};
for (const key of ObjectKeys(rawHost)) {
    const fn = rawHost[key];
    host[key] = (...args) => {
        try {
            return ReflectApply(fn, undefined, args);
        } catch (error) {
            if (error instanceof ErrorCtor && includes(DOM_NAMES, error.code))
                throw dom(error.message, error.code);
            throw error;
        }
    };
}

// ---- WebIDL conversions
function requireArgs(count, required, what) {
    if (count < required)
        throw new TypeErrorCtor(`Failed to execute '${what}': ${required} argument${required > 1 ? "s" : ""} required, but only ${count} present.`);
}

function typedArrayKind(value) {
    try { return ReflectApply(typedArrayTag, value, []); } catch { return undefined; }
}

// A copy of the bytes of an ArrayBuffer or ArrayBufferView, as a fresh Uint8Array.
function bufferSource(value, what) {
    if (isView(value)) {
        let buffer, offset, length;
        if (typedArrayKind(value) !== undefined) {
            buffer = ReflectApply(typedArrayBuffer, value, []);
            offset = ReflectApply(typedArrayOffset, value, []);
            length = ReflectApply(typedArrayLength, value, []);
        } else {
            buffer = ReflectApply(dataViewBuffer, value, []);
            offset = ReflectApply(dataViewOffset, value, []);
            length = ReflectApply(dataViewLength, value, []);
        }
        return new U8(ReflectApply(ArrayBufferSlice, buffer, [offset, offset + length]));
    }
    let length;
    try { length = ReflectApply(arrayBufferByteLength, value, []); } catch { length = undefined; }
    if (length === undefined)
        throw new TypeErrorCtor(`${what} is not of type '(ArrayBuffer or ArrayBufferView)'.`);
    return new U8(ReflectApply(ArrayBufferSlice, value, [0, length]));
}

function enforceRange(value, max, what) {
    const number = NumberCtor(value);
    if (!NumberIsFinite(number))
        throw new TypeErrorCtor(`${what} is not a finite number.`);
    const integer = MathTrunc(number);
    if (integer < 0 || integer > max)
        throw new TypeErrorCtor(`${what} is outside the accepted range of 0 to ${max}.`);
    return integer;
}
const UNSIGNED_LONG = 4294967295, UNSIGNED_SHORT = 65535, OCTET = 255;

function required(dict, member, what) {
    const value = dict[member];
    if (value === undefined)
        throw new TypeErrorCtor(`${what}: Missing required member '${member}'.`);
    return value;
}

const USAGES = ["encrypt", "decrypt", "sign", "verify", "deriveKey", "deriveBits", "wrapKey", "unwrapKey"];
function keyUsages(value) {
    if (value === null || (typeof value !== "object" && typeof value !== "function") || typeof value[SymbolIterator] !== "function")
        throw new TypeErrorCtor("keyUsages is not a sequence.");
    const usages = [];
    for (const item of value) {
        const usage = StringCtor(item);
        if (!includes(USAGES, usage))
            throw new TypeErrorCtor(`The provided value '${usage}' is not a valid enum value of type KeyUsage.`);
        if (!includes(usages, usage))
            push(usages, usage);
    }
    return usages;
}

const FORMATS = ["raw", "spki", "pkcs8", "jwk"];
function keyFormat(value) {
    const format = StringCtor(value);
    if (!includes(FORMATS, format))
        throw new TypeErrorCtor(`The provided value '${format}' is not a valid enum value of type KeyFormat.`);
    return format;
}

// ---- algorithms
const HASHES = ["SHA-1", "SHA-256", "SHA-384", "SHA-512"];
const RSA = ["RSASSA-PKCS1-v1_5", "RSA-PSS", "RSA-OAEP"];
const AES = ["AES-GCM", "AES-CBC", "AES-CTR"];
const KEYED = ["HMAC", ...AES, ...RSA, "Ed25519"];
const OPERATIONS = {
    digest: HASHES,
    generateKey: KEYED,
    importKey: KEYED,
    sign: ["HMAC", "RSASSA-PKCS1-v1_5", "RSA-PSS", "Ed25519"],
    verify: ["HMAC", "RSASSA-PKCS1-v1_5", "RSA-PSS", "Ed25519"],
    encrypt: [...AES, "RSA-OAEP"],
    decrypt: [...AES, "RSA-OAEP"],
};

function upper(text) { return ReflectApply(StringToUpperCase, text, []); }

function hashMember(dict, what) {
    return normalize("digest", required(dict, "hash", what)).name;
}

function bigInteger(value, what) {
    if (typedArrayKind(value) !== "Uint8Array")
        throw new TypeErrorCtor(`${what} is not of type 'Uint8Array'.`);
    return bufferSource(value, what);
}

// The web's "normalize an algorithm": the name matched without regard to ASCII case, then the
// members that the operation reads for that algorithm, converted.
function normalize(op, algorithm) {
    if (typeof algorithm === "string")
        return normalize(op, { name: algorithm });
    if (algorithm === null || (typeof algorithm !== "object" && typeof algorithm !== "function"))
        throw new TypeErrorCtor("Algorithm: Not an object.");
    if (algorithm.name === undefined)
        throw new TypeErrorCtor("Algorithm: Missing required member 'name'.");
    const wanted = upper(StringCtor(algorithm.name));
    let name;
    for (const candidate of OPERATIONS[op])
        if (upper(candidate) === wanted)
            name = candidate;
    if (name === undefined)
        throw dom("Unrecognized algorithm name", "NotSupportedError");
    const what = name;
    const out = { name };
    switch (op) {
    case "generateKey":
        if (name === "HMAC") {
            out.hash = hashMember(algorithm, what);
            if (algorithm.length !== undefined)
                out.length = enforceRange(algorithm.length, UNSIGNED_LONG, `${what}: length`);
        } else if (includes(AES, name)) {
            out.length = enforceRange(required(algorithm, "length", what), UNSIGNED_SHORT, `${what}: length`);
        } else if (includes(RSA, name)) {
            out.hash = hashMember(algorithm, what);
            out.modulusLength = enforceRange(required(algorithm, "modulusLength", what), UNSIGNED_LONG, `${what}: modulusLength`);
            out.publicExponent = bigInteger(required(algorithm, "publicExponent", what), `${what}: publicExponent`);
        }
        break;
    case "importKey":
        if (name === "HMAC") {
            out.hash = hashMember(algorithm, what);
            if (algorithm.length !== undefined)
                out.length = enforceRange(algorithm.length, UNSIGNED_LONG, `${what}: length`);
        } else if (includes(RSA, name)) {
            out.hash = hashMember(algorithm, what);
        }
        break;
    case "sign":
    case "verify":
        if (name === "RSA-PSS")
            out.saltLength = enforceRange(required(algorithm, "saltLength", what), UNSIGNED_LONG, `${what}: saltLength`);
        break;
    case "encrypt":
    case "decrypt":
        if (name === "AES-GCM") {
            out.iv = bufferSource(required(algorithm, "iv", what), `${what}: iv`);
            if (algorithm.additionalData !== undefined)
                out.additionalData = bufferSource(algorithm.additionalData, `${what}: additionalData`);
            if (algorithm.tagLength !== undefined)
                out.tagLength = enforceRange(algorithm.tagLength, OCTET, `${what}: tagLength`);
        } else if (name === "AES-CBC") {
            out.iv = bufferSource(required(algorithm, "iv", what), `${what}: iv`);
        } else if (name === "AES-CTR") {
            out.counter = bufferSource(required(algorithm, "counter", what), `${what}: counter`);
            out.length = enforceRange(required(algorithm, "length", what), OCTET, `${what}: length`);
        } else if (name === "RSA-OAEP") {
            if (algorithm.label !== undefined)
                out.label = bufferSource(algorithm.label, `${what}: label`);
        }
        break;
    }
    return out;
}

// ---- keys
const CONSTRUCTING = Symbol("constructing");
let slotsOf;

class CryptoKey {
    #slots;
    constructor(token, slots) {
        if (token !== CONSTRUCTING)
            throw new TypeErrorCtor("Illegal constructor");
        this.#slots = slots;
    }
    get type() { return CryptoKey.#of(this).type; }
    get extractable() { return CryptoKey.#of(this).extractable; }
    get algorithm() { return CryptoKey.#of(this).algorithmView; }
    get usages() { return CryptoKey.#of(this).usagesView; }
    static #of(key) {
        if (key === null || typeof key !== "object" || !(#slots in key))
            throw new TypeErrorCtor("Illegal invocation");
        return key.#slots;
    }
    static {
        slotsOf = (key) => (key !== null && typeof key === "object" && #slots in key) ? key.#slots : undefined;
    }
}

// What scripts see of an algorithm: a separate copy, so that changing it changes nothing.
function algorithmView(algorithm) {
    const view = { name: algorithm.name };
    if (algorithm.length !== undefined) view.length = algorithm.length;
    if (algorithm.modulusLength !== undefined) view.modulusLength = algorithm.modulusLength;
    if (algorithm.publicExponent !== undefined) view.publicExponent = new U8(algorithm.publicExponent);
    if (algorithm.hash !== undefined) view.hash = { name: algorithm.hash };
    return view;
}

function makeKey(type, extractable, algorithm, usages, material) {
    return new CryptoKey(CONSTRUCTING, {
        type, extractable: !!extractable, algorithm, usages: [...usages], material,
        algorithmView: algorithmView(algorithm), usagesView: [...usages],
    });
}

function keySlots(key, what) {
    const slots = slotsOf(key);
    if (slots === undefined)
        throw new TypeErrorCtor(`${what} is not of type 'CryptoKey'.`);
    return slots;
}

const SECRET_USAGES = { HMAC: ["sign", "verify"], "AES-GCM": null, "AES-CBC": null, "AES-CTR": null };
const AES_USAGES = ["encrypt", "decrypt", "wrapKey", "unwrapKey"];
SECRET_USAGES["AES-GCM"] = SECRET_USAGES["AES-CBC"] = SECRET_USAGES["AES-CTR"] = AES_USAGES;
const PUBLIC_USAGES = { "RSASSA-PKCS1-v1_5": ["verify"], "RSA-PSS": ["verify"], "RSA-OAEP": ["encrypt", "wrapKey"], Ed25519: ["verify"] };
const PRIVATE_USAGES = { "RSASSA-PKCS1-v1_5": ["sign"], "RSA-PSS": ["sign"], "RSA-OAEP": ["decrypt", "unwrapKey"], Ed25519: ["sign"] };

function checkUsages(usages, allowed) {
    for (const usage of usages)
        if (!includes(allowed, usage))
            throw dom(`Cannot create a key with the requested key usages.`, "SyntaxError");
}
function only(usages, allowed) {
    const out = [];
    for (const usage of usages)
        if (includes(allowed, usage))
            push(out, usage);
    return out;
}

// ---- JSON Web Keys
const HMAC_JWK_ALG = { "SHA-1": "HS1", "SHA-256": "HS256", "SHA-384": "HS384", "SHA-512": "HS512" };
const RSA_JWK_ALG = {
    "RSASSA-PKCS1-v1_5": { "SHA-1": "RS1", "SHA-256": "RS256", "SHA-384": "RS384", "SHA-512": "RS512" },
    "RSA-PSS": { "SHA-1": "PS1", "SHA-256": "PS256", "SHA-384": "PS384", "SHA-512": "PS512" },
    "RSA-OAEP": { "SHA-1": "RSA-OAEP", "SHA-256": "RSA-OAEP-256", "SHA-384": "RSA-OAEP-384", "SHA-512": "RSA-OAEP-512" },
};
const AES_JWK_SUFFIX = { "AES-GCM": "GCM", "AES-CBC": "CBC", "AES-CTR": "CTR" };

function jwkInput(keyData) {
    if (keyData === null || (typeof keyData !== "object" && typeof keyData !== "function"))
        throw new TypeErrorCtor("keyData is not of type 'JsonWebKey'.");
    const out = {};
    for (const member of ["kty", "use", "alg", "crv", "k", "n", "e", "d", "p", "q", "dp", "dq", "qi", "x"]) {
        const value = keyData[member];
        if (value !== undefined)
            out[member] = StringCtor(value);
    }
    if (keyData.ext !== undefined)
        out.ext = !!keyData.ext;
    if (keyData.key_ops !== undefined) {
        const ops = keyData.key_ops;
        if (ops === null || typeof ops !== "object" || typeof ops[SymbolIterator] !== "function")
            throw new TypeErrorCtor("JsonWebKey: key_ops is not a sequence.");
        out.key_ops = [];
        for (const op of ops)
            push(out.key_ops, StringCtor(op));
    }
    if (keyData.oth !== undefined)
        out.oth = true;
    return out;
}

// The checks every JSON Web Key import shares: the use, the key operations and the
// extractability must allow what the caller asks for.
function checkJwkCommon(jwk, usages, extractable, use) {
    if (usages.length > 0 && jwk.use !== undefined && jwk.use !== use)
        throw dom(`The JWK "use" member was not "${use}".`, "DataError");
    if (jwk.key_ops !== undefined) {
        const seen = [];
        for (const op of jwk.key_ops) {
            if (!includes(USAGES, op) || includes(seen, op))
                throw dom("The JWK \"key_ops\" member is invalid.", "DataError");
            push(seen, op);
        }
        for (const usage of usages)
            if (!includes(seen, usage))
                throw dom("The JWK \"key_ops\" member does not allow the requested usages.", "DataError");
    }
    if (jwk.ext === false && extractable)
        throw dom("The JWK \"ext\" member was false but the key was requested extractable.", "DataError");
}

function jwkBytes(jwk, member) {
    if (jwk[member] === undefined)
        throw dom(`The required JWK member "${member}" was missing.`, "DataError");
    return new U8(host.b64uDecode(jwk[member]));
}

function jwkOutput(fields, slots) {
    const out = {};
    for (const key of ObjectKeys(fields))
        out[key] = fields[key];
    out.key_ops = [...slots.usages];
    out.ext = slots.extractable;
    return out;
}

// ---- import
function importSecret(format, keyData, algorithm, extractable, usages) {
    const name = algorithm.name;
    checkUsages(usages, SECRET_USAGES[name]);
    let bytes;
    if (format === "raw") {
        bytes = keyData;
    } else if (format === "jwk") {
        const jwk = keyData;
        if (jwk.kty !== "oct")
            throw dom("The JWK \"kty\" member was not \"oct\".", "DataError");
        bytes = jwkBytes(jwk, "k");
        let alg;
        if (name === "HMAC") {
            alg = HMAC_JWK_ALG[algorithm.hash];
        } else {
            if (bytes.length !== 16 && bytes.length !== 24 && bytes.length !== 32)
                throw dom("AES key data must be 128, 192 or 256 bits.", "DataError");
            alg = `A${bytes.length * 8}${AES_JWK_SUFFIX[name]}`;
        }
        if (jwk.alg !== undefined && jwk.alg !== alg)
            throw dom(`The JWK "alg" member was not "${alg}".`, "DataError");
        checkJwkCommon(jwk, usages, extractable, name === "HMAC" ? "sig" : "enc");
    } else {
        throw dom(`${name} keys cannot be imported from ${format}.`, "NotSupportedError");
    }
    const out = { name };
    if (name === "HMAC") {
        out.hash = algorithm.hash;
        let length = bytes.length * 8;
        if (length === 0)
            throw dom("HMAC key data must not be empty.", "DataError");
        if (algorithm.length !== undefined) {
            if (algorithm.length > length || algorithm.length <= length - 8)
                throw dom("The HMAC length does not match the key data.", "DataError");
            length = algorithm.length;
        }
        out.length = length;
    } else {
        if (bytes.length !== 16 && bytes.length !== 24 && bytes.length !== 32)
            throw dom("AES key data must be 128, 192 or 256 bits.", "DataError");
        out.length = bytes.length * 8;
    }
    return makeKey("secret", extractable, out, usages, bytes);
}

function importRsa(format, keyData, algorithm, extractable, usages) {
    const name = algorithm.name;
    let info, type;
    if (format === "spki" || format === "pkcs8") {
        type = format === "spki" ? "public" : "private";
        checkUsages(usages, type === "public" ? PUBLIC_USAGES[name] : PRIVATE_USAGES[name]);
        info = host.rsaParse(type === "private", keyData);
    } else if (format === "jwk") {
        const jwk = keyData;
        type = jwk.d !== undefined ? "private" : "public";
        checkUsages(usages, type === "public" ? PUBLIC_USAGES[name] : PRIVATE_USAGES[name]);
        if (jwk.kty !== "RSA")
            throw dom("The JWK \"kty\" member was not \"RSA\".", "DataError");
        const alg = RSA_JWK_ALG[name][algorithm.hash];
        if (jwk.alg !== undefined && jwk.alg !== alg)
            throw dom(`The JWK "alg" member was not "${alg}".`, "DataError");
        checkJwkCommon(jwk, usages, extractable, name === "RSA-OAEP" ? "enc" : "sig");
        if (jwk.oth !== undefined)
            throw dom("Multi-prime RSA keys are not supported.", "NotSupportedError");
        const members = type === "private" ? ["n", "e", "d", "p", "q", "dp", "dq", "qi"] : ["n", "e"];
        const parts = {};
        for (const member of members)
            parts[member] = jwk[member] === undefined ? undefined : jwkBytes(jwk, member);
        info = host.rsaFromJwk(parts);
    } else {
        throw dom(`${name} keys cannot be imported from ${format}.`, "NotSupportedError");
    }
    const out = { name, modulusLength: info.modulusLength, publicExponent: new U8(info.publicExponent), hash: algorithm.hash };
    return makeKey(type, extractable, out, usages, new U8(info.der));
}

function importEd25519(format, keyData, algorithm, extractable, usages) {
    let type, material;
    if (format === "raw" || format === "spki") {
        type = "public";
        checkUsages(usages, PUBLIC_USAGES.Ed25519);
        if (format === "raw") {
            if (keyData.length !== 32)
                throw dom("Ed25519 public keys are 32 bytes.", "DataError");
            material = keyData;
        } else {
            material = new U8(host.edPublicFromSpki(keyData));
        }
    } else if (format === "pkcs8") {
        type = "private";
        checkUsages(usages, PRIVATE_USAGES.Ed25519);
        material = new U8(host.edFromPkcs8(keyData));
    } else {
        const jwk = keyData;
        type = jwk.d !== undefined ? "private" : "public";
        checkUsages(usages, type === "public" ? PUBLIC_USAGES.Ed25519 : PRIVATE_USAGES.Ed25519);
        if (jwk.kty !== "OKP")
            throw dom("The JWK \"kty\" member was not \"OKP\".", "DataError");
        if (jwk.crv !== "Ed25519")
            throw dom("The JWK \"crv\" member was not \"Ed25519\".", "DataError");
        if (jwk.alg !== undefined && jwk.alg !== "Ed25519" && jwk.alg !== "EdDSA")
            throw dom("The JWK \"alg\" member was not \"Ed25519\".", "DataError");
        checkJwkCommon(jwk, usages, extractable, "sig");
        const x = jwkBytes(jwk, "x");
        if (x.length !== 32)
            throw dom("Ed25519 public keys are 32 bytes.", "DataError");
        if (type === "private") {
            const d = jwkBytes(jwk, "d");
            if (d.length !== 32)
                throw dom("Ed25519 private keys are 32 bytes.", "DataError");
            if (!host.bytesEqual(host.edPublicOf(d), x))
                throw dom("The JWK \"x\" member does not match its private key.", "DataError");
            material = d;
        } else {
            material = x;
        }
    }
    return makeKey(type, extractable, { name: "Ed25519" }, usages, material);
}

// ---- export
function exportKey(format, slots) {
    const name = slots.algorithm.name;
    const material = slots.material;
    if (slots.type === "secret") {
        if (format === "raw")
            return host.copy(material);
        if (format !== "jwk")
            throw dom(`${name} keys cannot be exported as ${format}.`, "NotSupportedError");
        const alg = name === "HMAC" ? HMAC_JWK_ALG[slots.algorithm.hash] : `A${material.length * 8}${AES_JWK_SUFFIX[name]}`;
        return jwkOutput({ kty: "oct", k: host.b64uEncode(material), alg }, slots);
    }
    if (name === "Ed25519") {
        const isPublic = slots.type === "public";
        switch (format) {
        case "raw":
            if (!isPublic) throw dom("Only public Ed25519 keys can be exported as raw.", "InvalidAccessError");
            return host.copy(material);
        case "spki":
            if (!isPublic) throw dom("Only public keys can be exported as spki.", "InvalidAccessError");
            return host.edSpki(material);
        case "pkcs8":
            if (isPublic) throw dom("Only private keys can be exported as pkcs8.", "InvalidAccessError");
            return host.edPkcs8(material);
        default: {
            const fields = { kty: "OKP", crv: "Ed25519", x: host.b64uEncode(isPublic ? material : host.edPublicOf(material)) };
            if (!isPublic) fields.d = host.b64uEncode(material);
            fields.alg = "Ed25519";
            return jwkOutput(fields, slots);
        }
        }
    }
    // RSA
    switch (format) {
    case "spki":
        if (slots.type !== "public") throw dom("Only public keys can be exported as spki.", "InvalidAccessError");
        return host.copy(material);
    case "pkcs8":
        if (slots.type !== "private") throw dom("Only private keys can be exported as pkcs8.", "InvalidAccessError");
        return host.copy(material);
    case "jwk": {
        const parts = host.rsaToJwk(slots.type === "private", material);
        const fields = { kty: "RSA" };
        for (const member of ["n", "e", "d", "p", "q", "dp", "dq", "qi"])
            if (parts[member] !== undefined) fields[member] = parts[member];
        fields.alg = RSA_JWK_ALG[name][slots.algorithm.hash];
        return jwkOutput(fields, slots);
    }
    default:
        throw dom(`${name} keys cannot be exported as ${format}.`, "NotSupportedError");
    }
}

// ---- operations on keys
function useKey(slots, algorithm, usage) {
    if (algorithm.name !== slots.algorithm.name)
        throw dom("The key is not of the expected algorithm.", "InvalidAccessError");
    if (!includes(slots.usages, usage))
        throw dom(`The key does not support the '${usage}' operation.`, "InvalidAccessError");
}
function requireType(slots, type) {
    if (slots.type !== type)
        throw dom(`The key is not a ${type} key.`, "InvalidAccessError");
}

const GCM_TAG_LENGTHS = [32, 64, 96, 104, 112, 120, 128];
function cipher(encrypt, algorithm, slots, data) {
    const key = slots.material;
    switch (algorithm.name) {
    case "AES-GCM": {
        const tagLength = algorithm.tagLength === undefined ? 128 : algorithm.tagLength;
        if (!includes(GCM_TAG_LENGTHS, tagLength))
            throw dom("The AES-GCM tag length is not supported.", "OperationError");
        return host.aesGcm(encrypt, key, algorithm.iv, algorithm.additionalData || new U8(0), tagLength / 8, data);
    }
    case "AES-CBC":
        if (algorithm.iv.length !== 16)
            throw dom("The AES-CBC iv must be 16 bytes.", "OperationError");
        return host.aesCbc(encrypt, key, algorithm.iv, data);
    case "AES-CTR":
        if (algorithm.counter.length !== 16)
            throw dom("The AES-CTR counter must be 16 bytes.", "OperationError");
        if (algorithm.length === 0 || algorithm.length > 128)
            throw dom("The AES-CTR length must be between 1 and 128.", "OperationError");
        return host.aesCtr(key, algorithm.counter, algorithm.length, data);
    default:
        requireType(slots, encrypt ? "public" : "private");
        return host.rsaOaep(encrypt, slots.algorithm.hash, key, algorithm.label || new U8(0), data);
    }
}

function signature(algorithm, slots, data) {
    switch (algorithm.name) {
    case "HMAC":
        return host.hmacSign(slots.algorithm.hash, slots.material, data);
    case "Ed25519":
        requireType(slots, "private");
        return host.edSign(slots.material, data);
    default:
        requireType(slots, "private");
        return host.rsaSign(algorithm.name === "RSA-PSS", slots.algorithm.hash, slots.material, algorithm.saltLength || 0, data);
    }
}

function verification(algorithm, slots, sig, data) {
    switch (algorithm.name) {
    case "HMAC":
        return host.hmacVerify(slots.algorithm.hash, slots.material, sig, data);
    case "Ed25519":
        requireType(slots, "public");
        return host.edVerify(slots.material, sig, data);
    default:
        requireType(slots, "public");
        return host.rsaVerify(algorithm.name === "RSA-PSS", slots.algorithm.hash, slots.material, algorithm.saltLength || 0, sig, data);
    }
}

function generate(algorithm, extractable, usages) {
    const name = algorithm.name;
    if (name === "HMAC") {
        checkUsages(usages, SECRET_USAGES.HMAC);
        let length = algorithm.length;
        if (length === undefined)
            length = host.hashBlockBits(algorithm.hash);
        else if (length === 0)
            throw dom("The HMAC key length must not be zero.", "OperationError");
        const material = new U8((length + 7) >> 3);
        host.fill(material);
        return makeKey("secret", extractable, { name, hash: algorithm.hash, length }, usages, material);
    }
    if (includes(AES, name)) {
        checkUsages(usages, AES_USAGES);
        if (algorithm.length !== 128 && algorithm.length !== 192 && algorithm.length !== 256)
            throw dom("AES key length must be 128, 192 or 256 bits.", "OperationError");
        const material = new U8(algorithm.length / 8);
        host.fill(material);
        return makeKey("secret", extractable, { name, length: algorithm.length }, usages, material);
    }
    checkUsages(usages, [...PUBLIC_USAGES[name], ...PRIVATE_USAGES[name]]);
    if (name === "Ed25519") {
        const pair = host.edGenerate();
        return {
            publicKey: makeKey("public", true, { name }, only(usages, PUBLIC_USAGES[name]), new U8(pair.publicKey)),
            privateKey: makeKey("private", extractable, { name }, only(usages, PRIVATE_USAGES[name]), new U8(pair.privateKey)),
        };
    }
    const pair = host.rsaGenerate(algorithm.modulusLength, algorithm.publicExponent);
    const keyAlgorithm = { name, modulusLength: pair.publicKey.modulusLength,
        publicExponent: new U8(pair.publicKey.publicExponent), hash: algorithm.hash };
    return {
        publicKey: makeKey("public", true, keyAlgorithm, only(usages, PUBLIC_USAGES[name]), new U8(pair.publicKey.der)),
        privateKey: makeKey("private", extractable, keyAlgorithm, only(usages, PRIVATE_USAGES[name]), new U8(pair.privateKey.der)),
    };
}

// An operation's promise settles in a later task, never in the microtask after the call: the
// web runs the operation in parallel and queues a task with its outcome, and scripts rely on
// that order. Arguments are converted (and buffers copied) before, at the call.
function inTask(operation) {
    return new PromiseCtor((resolve, reject) => {
        setTimeoutIntrinsic(() => {
            try {
                resolve(operation());
            } catch (error) {
                reject(error);
            }
        }, 0);
    });
}

// ---- the interfaces
let subtleBrand;
class SubtleCrypto {
    #brand;
    constructor(token) {
        if (token !== CONSTRUCTING)
            throw new TypeErrorCtor("Illegal constructor");
        this.#brand = true;
    }
    static {
        subtleBrand = (value) => value !== null && typeof value === "object" && #brand in value;
    }

    async digest(algorithm, data) {
        checkThis(this, "digest");
        requireArgs(arguments.length, 2, "digest");
        const normalized = normalize("digest", algorithm);
        const bytes = bufferSource(data, "data");
        return inTask(() => host.digest(normalized.name, bytes));
    }

    async encrypt(algorithm, key, data) {
        checkThis(this, "encrypt");
        requireArgs(arguments.length, 3, "encrypt");
        const normalized = normalize("encrypt", algorithm);
        const slots = keySlots(key, "key");
        const bytes = bufferSource(data, "data");
        useKey(slots, normalized, "encrypt");
        return inTask(() => cipher(true, normalized, slots, bytes));
    }

    async decrypt(algorithm, key, data) {
        checkThis(this, "decrypt");
        requireArgs(arguments.length, 3, "decrypt");
        const normalized = normalize("decrypt", algorithm);
        const slots = keySlots(key, "key");
        const bytes = bufferSource(data, "data");
        useKey(slots, normalized, "decrypt");
        return inTask(() => cipher(false, normalized, slots, bytes));
    }

    async sign(algorithm, key, data) {
        checkThis(this, "sign");
        requireArgs(arguments.length, 3, "sign");
        const normalized = normalize("sign", algorithm);
        const slots = keySlots(key, "key");
        const bytes = bufferSource(data, "data");
        useKey(slots, normalized, "sign");
        return inTask(() => signature(normalized, slots, bytes));
    }

    async verify(algorithm, key, signatureData, data) {
        checkThis(this, "verify");
        requireArgs(arguments.length, 4, "verify");
        const normalized = normalize("verify", algorithm);
        const slots = keySlots(key, "key");
        const sig = bufferSource(signatureData, "signature");
        const bytes = bufferSource(data, "data");
        useKey(slots, normalized, "verify");
        return inTask(() => verification(normalized, slots, sig, bytes));
    }

    async generateKey(algorithm, extractable, keyUsages_) {
        checkThis(this, "generateKey");
        requireArgs(arguments.length, 3, "generateKey");
        const usages = keyUsages(keyUsages_);
        const normalized = normalize("generateKey", algorithm);
        const result = generate(normalized, extractable, usages);
        const privateSlots = slotsOf(result) || slotsOf(result.privateKey);
        if (privateSlots.usages.length === 0)
            throw dom("Usages cannot be empty when creating a key.", "SyntaxError");
        return result;
    }

    async importKey(format, keyData, algorithm, extractable, keyUsages_) {
        checkThis(this, "importKey");
        requireArgs(arguments.length, 5, "importKey");
        format = keyFormat(format);
        const data = format === "jwk" ? jwkInput(keyData) : bufferSource(keyData, "keyData");
        const usages = keyUsages(keyUsages_);
        const normalized = normalize("importKey", algorithm);
        let key;
        if (normalized.name === "HMAC" || includes(AES, normalized.name))
            key = importSecret(format, data, normalized, extractable, usages);
        else if (normalized.name === "Ed25519")
            key = importEd25519(format, data, normalized, extractable, usages);
        else
            key = importRsa(format, data, normalized, extractable, usages);
        const slots = slotsOf(key);
        if ((slots.type === "secret" || slots.type === "private") && slots.usages.length === 0)
            throw dom("Usages cannot be empty when creating a key.", "SyntaxError");
        return key;
    }

    async exportKey(format, key) {
        checkThis(this, "exportKey");
        requireArgs(arguments.length, 2, "exportKey");
        format = keyFormat(format);
        const slots = keySlots(key, "key");
        if (!slots.extractable)
            throw dom("key is not extractable", "InvalidAccessError");
        return inTask(() => exportKey(format, slots));
    }
}

function checkThis(value, what) {
    if (!subtleBrand(value))
        throw new TypeErrorCtor(`Failed to execute '${what}' on 'SubtleCrypto': Illegal invocation`);
}

const INTEGER_ARRAYS = ["Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array", "Int32Array",
    "Uint32Array", "BigInt64Array", "BigUint64Array"];
const subtle = new SubtleCrypto(CONSTRUCTING);
let cryptoBrand;

class Crypto {
    #brand;
    constructor(token) {
        if (token !== CONSTRUCTING)
            throw new TypeErrorCtor("Illegal constructor");
        this.#brand = true;
    }
    static {
        cryptoBrand = (value) => value !== null && typeof value === "object" && #brand in value;
    }
    get subtle() {
        if (!cryptoBrand(this))
            throw new TypeErrorCtor("Illegal invocation");
        return subtle;
    }
    getRandomValues(array) {
        if (!cryptoBrand(this))
            throw new TypeErrorCtor("Failed to execute 'getRandomValues' on 'Crypto': Illegal invocation");
        requireArgs(arguments.length, 1, "getRandomValues' on 'Crypto");
        if (!isView(array))
            throw new TypeErrorCtor("Failed to execute 'getRandomValues' on 'Crypto': parameter 1 is not of type 'ArrayBufferView'.");
        const kind = typedArrayKind(array);
        if (!includes(INTEGER_ARRAYS, kind))
            throw dom(`The provided ArrayBufferView is of type '${kind === undefined ? "DataView" : kind}', which is not an integer array type.`, "TypeMismatchError");
        const length = ReflectApply(typedArrayLength, array, []);
        if (length > 65536)
            throw new QuotaExceededErrorCtor(`The ArrayBufferView's byte length (${length}) exceeds the number of bytes of entropy available via this API (65536).`);
        // Filled through a fresh buffer: the host writes at offset 0 of what it is given.
        const bytes = new U8(length);
        host.fill(bytes);
        const target = new U8(ReflectApply(typedArrayBuffer, array, []), ReflectApply(typedArrayOffset, array, []), length);
        ReflectApply(typedArraySet, target, [bytes]);
        return array;
    }
    randomUUID() {
        if (!cryptoBrand(this))
            throw new TypeErrorCtor("Failed to execute 'randomUUID' on 'Crypto': Illegal invocation");
        return host.uuid();
    }
}

// Members of web interfaces are enumerable, unlike those of script classes.
for (const [name, value] of [["CryptoKey", CryptoKey], ["SubtleCrypto", SubtleCrypto], ["Crypto", Crypto]]) {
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
defineProperty(globalThis, "crypto", { value: new Crypto(CONSTRUCTING), writable: true, enumerable: true, configurable: true });
})
