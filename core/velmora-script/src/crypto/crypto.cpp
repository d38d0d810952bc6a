/*
 * Offers the native crypto primitives to the crypto script as functions on a host object. A
 * typical body converts its positional arguments to owned bytes, strings, flags or sizes, calls
 * into the crypto namespace and turns the result into a script value. An argument that fails to
 * convert ends the call with its error, and a failure of the primitive becomes an error that
 * carries its DOM name. This code keeps no state between calls, so keys travel as bytes each time.
 * install_crypto builds the host object and hands it to the script's factory.
 */
#include "script_sources.h"
#include "crypto_primitives.h"

#include <velmora/base/try.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/crypto/crypto.h>
#include <velmora/script/engine/engine.h>

#include <JavaScriptCore/JSTypedArray.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace velmora::script {

namespace {

using crypto::Bytes;

// A script object is a value whose pointer type lacks const, so this changes the type and checks
// nothing. Use it only on a value already known to be an object; bytes_of learns that from the
// typed array type.
JSObjectRef as_object(JSValueRef value) { return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(value)); }

ScriptError host_error(crypto::Failure const& failure) { return ScriptError::with_code(failure.dom_name, failure.message); }

// The bytes an ArrayBuffer or a typed array shows. The typed array's offset is added to its
// buffer's start explicitly, so the result does not depend on what the engine's own pointer
// accessor includes.
std::expected<std::span<std::uint8_t>, ScriptError> bytes_of(JSContextRef ctx, JSValueRef value)
{
    JSValueRef exception = nullptr;
    switch (JSValueGetTypedArrayType(ctx, value, &exception)) {
    case kJSTypedArrayTypeNone:
        return std::unexpected(ScriptError::type_error("expected bytes"));
    case kJSTypedArrayTypeArrayBuffer: {
        auto* data = static_cast<std::uint8_t*>(JSObjectGetArrayBufferBytesPtr(ctx, as_object(value), &exception));
        std::size_t const length = JSObjectGetArrayBufferByteLength(ctx, as_object(value), &exception);
        return std::span<std::uint8_t>(data, data ? length : 0);
    }
    default: {
        JSObjectRef buffer = JSObjectGetTypedArrayBuffer(ctx, as_object(value), &exception);
        if (!buffer)
            return std::unexpected(ScriptError::type_error("expected bytes"));
        auto* base = static_cast<std::uint8_t*>(JSObjectGetArrayBufferBytesPtr(ctx, buffer, &exception));
        std::size_t const offset = JSObjectGetTypedArrayByteOffset(ctx, as_object(value), &exception);
        std::size_t const length = JSObjectGetTypedArrayByteLength(ctx, as_object(value), &exception);
        // Without storage there is no base to add the offset to, so the result is an empty span
        // and not an error.
        if (!base)
            return std::span<std::uint8_t>();
        // The length counts bytes, not elements: a Uint16Array of 4 elements at byte offset 4 of a
        // 32-byte buffer gives base + 4 and length 8.
        return std::span<std::uint8_t>(base + offset, length);
    }
    }
}

// Copies the bytes, because the view from bytes_of points into memory that script can reach.
// Converting a later argument can run script code, such as a valueOf called by size_arg, and that
// code could change the buffer before the primitive reads it.
std::expected<Bytes, ScriptError> bytes_arg(CallArgs const& call, std::size_t index)
{
    auto view = VELMORA_TRY(bytes_of(call.ctx, call.arg(index)));
    return Bytes(view.begin(), view.end());
}

std::expected<std::string, ScriptError> string_arg(CallArgs const& call, std::size_t index)
{
    return to_string(call.ctx, call.arg(index));
}

bool bool_arg(CallArgs const& call, std::size_t index) { return JSValueToBoolean(call.ctx, call.arg(index)); }

// Fractions are cut off, and zero, negative numbers, NaN and a conversion that throws all give 0:
// 12.7 becomes 12 and -5 becomes 0. The exception is dropped, so a body cannot tell a bad argument
// from a real zero.
std::size_t size_arg(CallArgs const& call, std::size_t index)
{
    double const number = JSValueToNumber(call.ctx, call.arg(index), nullptr);
    return number > 0 ? static_cast<std::size_t>(number) : 0;
}

JSValueRef array_buffer(JSContextRef ctx, Bytes const& bytes)
{
    // malloc(0) may return null, so an empty result still allocates one byte to have a real
    // pointer; the buffer's length stays 0.
    void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    // The engine takes the block over and runs the deallocator when it is done with the buffer, so
    // the block must come from malloc and must not be freed here.
    return JSObjectMakeArrayBufferWithBytesNoCopy(
        ctx, copy, bytes.size(), [](void* data, void*) { std::free(data); }, nullptr, nullptr);
}

// Moves a primitive's result over to the error type that the host functions return, which lets
// them use VELMORA_TRY on it.
template<typename T>
std::expected<T, ScriptError> lift(crypto::Result<T> result)
{
    if (!result)
        return std::unexpected(host_error(result.error()));
    return std::move(*result);
}

std::expected<JSValueRef, ScriptError> buffer_result(JSContextRef ctx, crypto::Result<Bytes> result)
{
    auto bytes = VELMORA_TRY(lift(std::move(result)));
    return array_buffer(ctx, bytes);
}

// Keeps a negative verdict apart from a failure: false goes back to script as a boolean, while an
// error result stays an error.
std::expected<JSValueRef, ScriptError> bool_result(JSContextRef ctx, crypto::Result<bool> result)
{
    bool const verdict = VELMORA_TRY(lift(std::move(result)));
    return JSValueMakeBoolean(ctx, verdict);
}

// The der bytes are what rsa_to_jwk takes back as its argument 1. is_private is not put on the
// object, so script has to remember which kind of key it holds and pass that flag again.
JSObjectRef rsa_info_object(JSContextRef ctx, crypto::RsaKeyInfo const& info)
{
    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    (void)set_property(ctx, object, "der", array_buffer(ctx, info.der));
    (void)set_property(ctx, object, "modulusLength", JSValueMakeNumber(ctx, info.modulus_bits));
    (void)set_property(ctx, object, "publicExponent", array_buffer(ctx, info.public_exponent));
    return object;
}

std::expected<JSValueRef, ScriptError> fill(CallArgs const& call)
{
    // Uses the view itself and not a copy, since the random bytes must land in the caller's own
    // buffer. For a typed array only the part it shows is filled.
    auto target = VELMORA_TRY(bytes_of(call.ctx, call.arg(0)));
    if (auto filled = crypto::random_fill(target); !filled)
        return std::unexpected(host_error(filled.error()));
    return JSValueMakeUndefined(call.ctx);
}

std::expected<JSValueRef, ScriptError> uuid(CallArgs const& call)
{
    return make_string(call.ctx, crypto::random_uuid());
}

std::expected<JSValueRef, ScriptError> copy(CallArgs const& call)
{
    return array_buffer(call.ctx, VELMORA_TRY(bytes_arg(call, 0)));
}

std::expected<JSValueRef, ScriptError> bytes_equal(CallArgs const& call)
{
    return JSValueMakeBoolean(call.ctx, VELMORA_TRY(bytes_arg(call, 0)) == VELMORA_TRY(bytes_arg(call, 1)));
}

std::expected<JSValueRef, ScriptError> hash_block_bits(CallArgs const& call)
{
    return JSValueMakeNumber(call.ctx, static_cast<double>(crypto::hash_block_bits(VELMORA_TRY(string_arg(call, 0)))));
}

std::expected<JSValueRef, ScriptError> b64u_encode(CallArgs const& call)
{
    return make_string(call.ctx, crypto::base64url_encode(VELMORA_TRY(bytes_arg(call, 0))));
}

std::expected<JSValueRef, ScriptError> b64u_decode(CallArgs const& call)
{
    return buffer_result(call.ctx, crypto::base64url_decode(VELMORA_TRY(string_arg(call, 0))));
}

std::expected<JSValueRef, ScriptError> digest(CallArgs const& call)
{
    return buffer_result(call.ctx, crypto::digest(VELMORA_TRY(string_arg(call, 0)), VELMORA_TRY(bytes_arg(call, 1))));
}

std::expected<JSValueRef, ScriptError> hmac_sign(CallArgs const& call)
{
    auto hash = VELMORA_TRY(string_arg(call, 0));
    auto key = VELMORA_TRY(bytes_arg(call, 1));
    auto data = VELMORA_TRY(bytes_arg(call, 2));
    return buffer_result(call.ctx, crypto::hmac_sign(hash, key, data));
}

// The signature comes before the data, as in rsa_verify and ed_verify. Both are plain bytes, so
// swapped arguments would pass the conversions unnoticed.
std::expected<JSValueRef, ScriptError> hmac_verify(CallArgs const& call)
{
    auto hash = VELMORA_TRY(string_arg(call, 0));
    auto key = VELMORA_TRY(bytes_arg(call, 1));
    auto signature = VELMORA_TRY(bytes_arg(call, 2));
    auto data = VELMORA_TRY(bytes_arg(call, 3));
    return bool_result(call.ctx, crypto::hmac_verify(hash, key, signature, data));
}

// The order is flag, key, iv, aad, size, data. The aad has no default: undefined fails the
// conversion, so script passes an empty buffer when it has none. The flag and the size cannot fail
// to convert and are read in the call itself.
std::expected<JSValueRef, ScriptError> aes_gcm(CallArgs const& call)
{
    auto key = VELMORA_TRY(bytes_arg(call, 1));
    auto iv = VELMORA_TRY(bytes_arg(call, 2));
    auto aad = VELMORA_TRY(bytes_arg(call, 3));
    auto data = VELMORA_TRY(bytes_arg(call, 5));
    return buffer_result(call.ctx, crypto::aes_gcm(bool_arg(call, 0), key, iv, aad, size_arg(call, 4), data));
}

std::expected<JSValueRef, ScriptError> aes_cbc(CallArgs const& call)
{
    auto key = VELMORA_TRY(bytes_arg(call, 1));
    auto iv = VELMORA_TRY(bytes_arg(call, 2));
    auto data = VELMORA_TRY(bytes_arg(call, 3));
    return buffer_result(call.ctx, crypto::aes_cbc(bool_arg(call, 0), key, iv, data));
}

// Has no leading flag, unlike the other two AES functions, because counter mode runs the same way
// in both directions. The key is therefore argument 0, and the data follows the size.
std::expected<JSValueRef, ScriptError> aes_ctr(CallArgs const& call)
{
    auto key = VELMORA_TRY(bytes_arg(call, 0));
    auto counter = VELMORA_TRY(bytes_arg(call, 1));
    auto data = VELMORA_TRY(bytes_arg(call, 3));
    return buffer_result(call.ctx, crypto::aes_ctr(key, counter, static_cast<unsigned>(size_arg(call, 2)), data));
}

std::expected<JSValueRef, ScriptError> rsa_parse(CallArgs const& call)
{
    auto info = VELMORA_TRY(lift(crypto::rsa_parse(bool_arg(call, 0), VELMORA_TRY(bytes_arg(call, 1)))));
    return rsa_info_object(call.ctx, info);
}

// Takes the key parts as bytes, not as the base64url text that rsa_to_jwk writes, so script has to
// decode them first. A part that is undefined stays empty, while any other value that is not bytes
// is a TypeError. Whether the parts form a key is left to rsa_from_components.
std::expected<JSValueRef, ScriptError> rsa_from_jwk(CallArgs const& call)
{
    JSObjectRef parts = JSValueToObject(call.ctx, call.arg(0), nullptr);
    if (!parts)
        return std::unexpected(ScriptError::type_error("expected key parts"));
    crypto::RsaComponents components;
    std::pair<char const*, Bytes*> const fields[] = { { "n", &components.n }, { "e", &components.e },
        { "d", &components.d }, { "p", &components.p }, { "q", &components.q }, { "dp", &components.dp },
        { "dq", &components.dq }, { "qi", &components.qi } };
    for (auto const& [name, target] : fields) {
        JSValueRef value = VELMORA_TRY(get_property(call.ctx, parts, name));
        if (JSValueIsUndefined(call.ctx, value))
            continue;
        auto view = VELMORA_TRY(bytes_of(call.ctx, value));
        // Copied before the next property is read, because a getter there could run script that
        // changes these bytes.
        target->assign(view.begin(), view.end());
    }
    auto info = VELMORA_TRY(lift(crypto::rsa_from_components(components)));
    return rsa_info_object(call.ctx, info);
}

std::expected<JSValueRef, ScriptError> rsa_to_jwk(CallArgs const& call)
{
    crypto::RsaKeyInfo info;
    info.is_private = bool_arg(call, 0);
    info.der = VELMORA_TRY(bytes_arg(call, 1));
    auto components = VELMORA_TRY(lift(crypto::rsa_components(info)));
    JSObjectRef object = JSObjectMake(call.ctx, nullptr, nullptr);
    std::pair<char const*, Bytes const*> const fields[] = { { "n", &components.n }, { "e", &components.e },
        { "d", &components.d }, { "p", &components.p }, { "q", &components.q }, { "dp", &components.dp },
        { "dq", &components.dq }, { "qi", &components.qi } };
    for (auto const& [name, value] : fields) {
        // n and e are written even when empty, while the other parts appear only when they have
        // bytes. Script can thus test for a private part by its presence.
        if (!value->empty() || std::strcmp(name, "n") == 0 || std::strcmp(name, "e") == 0)
            (void)set_property(call.ctx, object, name, make_string(call.ctx, crypto::base64url_encode(*value)));
    }
    return object;
}

// Both halves have the shape that rsa_parse returns, so script can treat generated and imported
// keys alike.
std::expected<JSValueRef, ScriptError> rsa_generate(CallArgs const& call)
{
    auto exponent = VELMORA_TRY(bytes_arg(call, 1));
    auto pair = VELMORA_TRY(lift(crypto::rsa_generate(static_cast<unsigned>(size_arg(call, 0)), exponent)));
    JSObjectRef object = JSObjectMake(call.ctx, nullptr, nullptr);
    (void)set_property(call.ctx, object, "publicKey", rsa_info_object(call.ctx, pair.public_key));
    (void)set_property(call.ctx, object, "privateKey", rsa_info_object(call.ctx, pair.private_key));
    return object;
}

// A true flag selects PSS, a false one PKCS #1 v1.5. The size in argument 3 is passed on for both
// schemes, so the data stays at index 4 either way.
std::expected<JSValueRef, ScriptError> rsa_sign(CallArgs const& call)
{
    auto scheme = bool_arg(call, 0) ? crypto::RsaSignature::Pss : crypto::RsaSignature::Pkcs1v15;
    auto hash = VELMORA_TRY(string_arg(call, 1));
    auto key = VELMORA_TRY(bytes_arg(call, 2));
    auto data = VELMORA_TRY(bytes_arg(call, 4));
    return buffer_result(call.ctx, crypto::rsa_sign(scheme, hash, key, size_arg(call, 3), data));
}

std::expected<JSValueRef, ScriptError> rsa_verify(CallArgs const& call)
{
    auto scheme = bool_arg(call, 0) ? crypto::RsaSignature::Pss : crypto::RsaSignature::Pkcs1v15;
    auto hash = VELMORA_TRY(string_arg(call, 1));
    auto key = VELMORA_TRY(bytes_arg(call, 2));
    auto signature = VELMORA_TRY(bytes_arg(call, 4));
    auto data = VELMORA_TRY(bytes_arg(call, 5));
    return bool_result(call.ctx, crypto::rsa_verify(scheme, hash, key, size_arg(call, 3), signature, data));
}

// The label must be bytes even when there is none: an empty buffer works, undefined fails the
// conversion.
std::expected<JSValueRef, ScriptError> rsa_oaep(CallArgs const& call)
{
    auto hash = VELMORA_TRY(string_arg(call, 1));
    auto key = VELMORA_TRY(bytes_arg(call, 2));
    auto label = VELMORA_TRY(bytes_arg(call, 3));
    auto data = VELMORA_TRY(bytes_arg(call, 4));
    return buffer_result(call.ctx, crypto::rsa_oaep(bool_arg(call, 0), hash, key, label, data));
}

std::expected<JSValueRef, ScriptError> ed_public_from_spki(CallArgs const& call)
{
    return buffer_result(call.ctx, crypto::ed25519_public_from_spki(VELMORA_TRY(bytes_arg(call, 0))));
}

// Returns only the private seed of the pair, the same form that ed_generate stores as privateKey
// and ed_sign takes as its key.
std::expected<JSValueRef, ScriptError> ed_from_pkcs8(CallArgs const& call)
{
    auto pair = VELMORA_TRY(lift(crypto::ed25519_from_pkcs8(VELMORA_TRY(bytes_arg(call, 0)))));
    return array_buffer(call.ctx, pair.private_seed);
}

std::expected<JSValueRef, ScriptError> ed_public_of(CallArgs const& call)
{
    return buffer_result(call.ctx, crypto::ed25519_public_of(VELMORA_TRY(bytes_arg(call, 0))));
}

std::expected<JSValueRef, ScriptError> ed_spki(CallArgs const& call)
{
    return buffer_result(call.ctx, crypto::ed25519_spki(VELMORA_TRY(bytes_arg(call, 0))));
}

std::expected<JSValueRef, ScriptError> ed_pkcs8(CallArgs const& call)
{
    return buffer_result(call.ctx, crypto::ed25519_pkcs8(VELMORA_TRY(bytes_arg(call, 0))));
}

std::expected<JSValueRef, ScriptError> ed_generate(CallArgs const& call)
{
    auto pair = VELMORA_TRY(lift(crypto::ed25519_generate()));
    JSObjectRef object = JSObjectMake(call.ctx, nullptr, nullptr);
    (void)set_property(call.ctx, object, "publicKey", array_buffer(call.ctx, pair.public_key));
    (void)set_property(call.ctx, object, "privateKey", array_buffer(call.ctx, pair.private_seed));
    return object;
}

std::expected<JSValueRef, ScriptError> ed_sign(CallArgs const& call)
{
    auto seed = VELMORA_TRY(bytes_arg(call, 0));
    auto data = VELMORA_TRY(bytes_arg(call, 1));
    return buffer_result(call.ctx, crypto::ed25519_sign(seed, data));
}

std::expected<JSValueRef, ScriptError> ed_verify(CallArgs const& call)
{
    auto key = VELMORA_TRY(bytes_arg(call, 0));
    auto signature = VELMORA_TRY(bytes_arg(call, 1));
    auto data = VELMORA_TRY(bytes_arg(call, 2));
    return bool_result(call.ctx, crypto::ed25519_verify(key, signature, data));
}

struct HostFunction {
    char const* name;
    unsigned length;
    std::expected<JSValueRef, ScriptError> (*body)(CallArgs const&);
};

// The natives the crypto script finds on its host object: the name it calls, the length it sees, the body.
std::vector<HostFunction> host_functions()
{
    // The bodies read their arguments by index, so a length here has to change together with its
    // body: aesGcm reads up to index 5 and states 6.
    return {
        { "fill", 1, fill },
        { "uuid", 0, uuid },
        { "copy", 1, copy },
        { "bytesEqual", 2, bytes_equal },
        { "hashBlockBits", 1, hash_block_bits },
        { "b64uEncode", 1, b64u_encode },
        { "b64uDecode", 1, b64u_decode },
        { "digest", 2, digest },
        { "hmacSign", 3, hmac_sign },
        { "hmacVerify", 4, hmac_verify },
        { "aesGcm", 6, aes_gcm },
        { "aesCbc", 4, aes_cbc },
        { "aesCtr", 4, aes_ctr },
        { "rsaParse", 2, rsa_parse },
        { "rsaFromJwk", 1, rsa_from_jwk },
        { "rsaToJwk", 2, rsa_to_jwk },
        { "rsaGenerate", 2, rsa_generate },
        { "rsaSign", 5, rsa_sign },
        { "rsaVerify", 6, rsa_verify },
        { "rsaOaep", 5, rsa_oaep },
        { "edPublicFromSpki", 1, ed_public_from_spki },
        { "edFromPkcs8", 1, ed_from_pkcs8 },
        { "edPublicOf", 1, ed_public_of },
        { "edSpki", 1, ed_spki },
        { "edPkcs8", 1, ed_pkcs8 },
        { "edGenerate", 0, ed_generate },
        { "edSign", 2, ed_sign },
        { "edVerify", 3, ed_verify },
    };
}

}

std::expected<void, ScriptError> install_crypto(Context& context)
{
    JSContextRef ctx = global_context(context);
    JSObjectRef host = JSObjectMake(ctx, nullptr, nullptr);
    // The natives are all defined before the script runs, so the factory can look up any of them
    // at once.
    for (auto& function : host_functions())
        VELMORA_TRY(define_function(ctx, host, function.name, function.length, std::move(function.body)));
    // The script evaluates to a function, not to a finished API. The host object is its single
    // argument, and this code stores it on no global; the factory's own return value is dropped.
    auto factory = VELMORA_TRY(evaluate(ctx, js::crypto, "velmora:crypto"));
    JSValueRef host_arg = host;
    VELMORA_TRY(call_function(ctx, factory, nullptr, std::span<JSValueRef const>(&host_arg, 1)));
    return {};
}

}
