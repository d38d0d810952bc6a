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
        if (!base)
            return std::span<std::uint8_t>();
        return std::span<std::uint8_t>(base + offset, length);
    }
    }
}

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

std::size_t size_arg(CallArgs const& call, std::size_t index)
{
    double const number = JSValueToNumber(call.ctx, call.arg(index), nullptr);
    return number > 0 ? static_cast<std::size_t>(number) : 0;
}

JSValueRef array_buffer(JSContextRef ctx, Bytes const& bytes)
{
    void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    return JSObjectMakeArrayBufferWithBytesNoCopy(
        ctx, copy, bytes.size(), [](void* data, void*) { std::free(data); }, nullptr, nullptr);
}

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

std::expected<JSValueRef, ScriptError> bool_result(JSContextRef ctx, crypto::Result<bool> result)
{
    bool const verdict = VELMORA_TRY(lift(std::move(result)));
    return JSValueMakeBoolean(ctx, verdict);
}

JSObjectRef rsa_info_object(JSContextRef ctx, crypto::RsaKeyInfo const& info)
{
    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    (void)set_property(ctx, object, "der", array_buffer(ctx, info.der));
    (void)set_property(ctx, object, "modulusLength", JSValueMakeNumber(ctx, info.modulus_bits));
    (void)set_property(ctx, object, "publicExponent", array_buffer(ctx, info.public_exponent));
    return object;
}

struct HostFunction {
    char const* name;
    unsigned length;
    NativeFunction body;
};

std::vector<HostFunction> host_functions()
{
    std::vector<HostFunction> functions;
    auto add = [&](char const* name, unsigned length, NativeFunction body) {
        functions.push_back({ name, length, std::move(body) });
    };

    add("fill", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto target = VELMORA_TRY(bytes_of(call.ctx, call.arg(0)));
        if (auto filled = crypto::random_fill(target); !filled)
            return std::unexpected(host_error(filled.error()));
        return JSValueMakeUndefined(call.ctx);
    });
    add("uuid", 0, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return make_string(call.ctx, crypto::random_uuid());
    });
    add("copy", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return array_buffer(call.ctx, VELMORA_TRY(bytes_arg(call, 0)));
    });
    add("bytesEqual", 2, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return JSValueMakeBoolean(call.ctx, VELMORA_TRY(bytes_arg(call, 0)) == VELMORA_TRY(bytes_arg(call, 1)));
    });
    add("hashBlockBits", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return JSValueMakeNumber(call.ctx, static_cast<double>(crypto::hash_block_bits(VELMORA_TRY(string_arg(call, 0)))));
    });
    add("b64uEncode", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return make_string(call.ctx, crypto::base64url_encode(VELMORA_TRY(bytes_arg(call, 0))));
    });
    add("b64uDecode", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return buffer_result(call.ctx, crypto::base64url_decode(VELMORA_TRY(string_arg(call, 0))));
    });
    add("digest", 2, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return buffer_result(call.ctx, crypto::digest(VELMORA_TRY(string_arg(call, 0)), VELMORA_TRY(bytes_arg(call, 1))));
    });
    add("hmacSign", 3, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto hash = VELMORA_TRY(string_arg(call, 0));
        auto key = VELMORA_TRY(bytes_arg(call, 1));
        auto data = VELMORA_TRY(bytes_arg(call, 2));
        return buffer_result(call.ctx, crypto::hmac_sign(hash, key, data));
    });
    add("hmacVerify", 4, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto hash = VELMORA_TRY(string_arg(call, 0));
        auto key = VELMORA_TRY(bytes_arg(call, 1));
        auto signature = VELMORA_TRY(bytes_arg(call, 2));
        auto data = VELMORA_TRY(bytes_arg(call, 3));
        return bool_result(call.ctx, crypto::hmac_verify(hash, key, signature, data));
    });
    add("aesGcm", 6, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto key = VELMORA_TRY(bytes_arg(call, 1));
        auto iv = VELMORA_TRY(bytes_arg(call, 2));
        auto aad = VELMORA_TRY(bytes_arg(call, 3));
        auto data = VELMORA_TRY(bytes_arg(call, 5));
        return buffer_result(call.ctx, crypto::aes_gcm(bool_arg(call, 0), key, iv, aad, size_arg(call, 4), data));
    });
    add("aesCbc", 4, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto key = VELMORA_TRY(bytes_arg(call, 1));
        auto iv = VELMORA_TRY(bytes_arg(call, 2));
        auto data = VELMORA_TRY(bytes_arg(call, 3));
        return buffer_result(call.ctx, crypto::aes_cbc(bool_arg(call, 0), key, iv, data));
    });
    add("aesCtr", 4, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto key = VELMORA_TRY(bytes_arg(call, 0));
        auto counter = VELMORA_TRY(bytes_arg(call, 1));
        auto data = VELMORA_TRY(bytes_arg(call, 3));
        return buffer_result(call.ctx, crypto::aes_ctr(key, counter, static_cast<unsigned>(size_arg(call, 2)), data));
    });
    add("rsaParse", 2, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto info = VELMORA_TRY(lift(crypto::rsa_parse(bool_arg(call, 0), VELMORA_TRY(bytes_arg(call, 1)))));
        return rsa_info_object(call.ctx, info);
    });
    add("rsaFromJwk", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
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
            target->assign(view.begin(), view.end());
        }
        auto info = VELMORA_TRY(lift(crypto::rsa_from_components(components)));
        return rsa_info_object(call.ctx, info);
    });
    add("rsaToJwk", 2, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        crypto::RsaKeyInfo info;
        info.is_private = bool_arg(call, 0);
        info.der = VELMORA_TRY(bytes_arg(call, 1));
        auto components = VELMORA_TRY(lift(crypto::rsa_components(info)));
        JSObjectRef object = JSObjectMake(call.ctx, nullptr, nullptr);
        std::pair<char const*, Bytes const*> const fields[] = { { "n", &components.n }, { "e", &components.e },
            { "d", &components.d }, { "p", &components.p }, { "q", &components.q }, { "dp", &components.dp },
            { "dq", &components.dq }, { "qi", &components.qi } };
        for (auto const& [name, value] : fields) {
            if (!value->empty() || std::strcmp(name, "n") == 0 || std::strcmp(name, "e") == 0)
                (void)set_property(call.ctx, object, name, make_string(call.ctx, crypto::base64url_encode(*value)));
        }
        return object;
    });
    add("rsaGenerate", 2, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto exponent = VELMORA_TRY(bytes_arg(call, 1));
        auto pair = VELMORA_TRY(lift(crypto::rsa_generate(static_cast<unsigned>(size_arg(call, 0)), exponent)));
        JSObjectRef object = JSObjectMake(call.ctx, nullptr, nullptr);
        (void)set_property(call.ctx, object, "publicKey", rsa_info_object(call.ctx, pair.public_key));
        (void)set_property(call.ctx, object, "privateKey", rsa_info_object(call.ctx, pair.private_key));
        return object;
    });
    add("rsaSign", 5, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto scheme = bool_arg(call, 0) ? crypto::RsaSignature::Pss : crypto::RsaSignature::Pkcs1v15;
        auto hash = VELMORA_TRY(string_arg(call, 1));
        auto key = VELMORA_TRY(bytes_arg(call, 2));
        auto data = VELMORA_TRY(bytes_arg(call, 4));
        return buffer_result(call.ctx, crypto::rsa_sign(scheme, hash, key, size_arg(call, 3), data));
    });
    add("rsaVerify", 6, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto scheme = bool_arg(call, 0) ? crypto::RsaSignature::Pss : crypto::RsaSignature::Pkcs1v15;
        auto hash = VELMORA_TRY(string_arg(call, 1));
        auto key = VELMORA_TRY(bytes_arg(call, 2));
        auto signature = VELMORA_TRY(bytes_arg(call, 4));
        auto data = VELMORA_TRY(bytes_arg(call, 5));
        return bool_result(call.ctx, crypto::rsa_verify(scheme, hash, key, size_arg(call, 3), signature, data));
    });
    add("rsaOaep", 5, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto hash = VELMORA_TRY(string_arg(call, 1));
        auto key = VELMORA_TRY(bytes_arg(call, 2));
        auto label = VELMORA_TRY(bytes_arg(call, 3));
        auto data = VELMORA_TRY(bytes_arg(call, 4));
        return buffer_result(call.ctx, crypto::rsa_oaep(bool_arg(call, 0), hash, key, label, data));
    });
    add("edPublicFromSpki", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return buffer_result(call.ctx, crypto::ed25519_public_from_spki(VELMORA_TRY(bytes_arg(call, 0))));
    });
    add("edFromPkcs8", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto pair = VELMORA_TRY(lift(crypto::ed25519_from_pkcs8(VELMORA_TRY(bytes_arg(call, 0)))));
        return array_buffer(call.ctx, pair.private_seed);
    });
    add("edPublicOf", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return buffer_result(call.ctx, crypto::ed25519_public_of(VELMORA_TRY(bytes_arg(call, 0))));
    });
    add("edSpki", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return buffer_result(call.ctx, crypto::ed25519_spki(VELMORA_TRY(bytes_arg(call, 0))));
    });
    add("edPkcs8", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return buffer_result(call.ctx, crypto::ed25519_pkcs8(VELMORA_TRY(bytes_arg(call, 0))));
    });
    add("edGenerate", 0, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto pair = VELMORA_TRY(lift(crypto::ed25519_generate()));
        JSObjectRef object = JSObjectMake(call.ctx, nullptr, nullptr);
        (void)set_property(call.ctx, object, "publicKey", array_buffer(call.ctx, pair.public_key));
        (void)set_property(call.ctx, object, "privateKey", array_buffer(call.ctx, pair.private_seed));
        return object;
    });
    add("edSign", 2, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto seed = VELMORA_TRY(bytes_arg(call, 0));
        auto data = VELMORA_TRY(bytes_arg(call, 1));
        return buffer_result(call.ctx, crypto::ed25519_sign(seed, data));
    });
    add("edVerify", 3, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto key = VELMORA_TRY(bytes_arg(call, 0));
        auto signature = VELMORA_TRY(bytes_arg(call, 1));
        auto data = VELMORA_TRY(bytes_arg(call, 2));
        return bool_result(call.ctx, crypto::ed25519_verify(key, signature, data));
    });
    return functions;
}

}

std::expected<void, ScriptError> install_crypto(Context& context)
{
    JSContextRef ctx = global_context(context);
    JSObjectRef host = JSObjectMake(ctx, nullptr, nullptr);
    for (auto& function : host_functions())
        VELMORA_TRY(define_function(ctx, host, function.name, function.length, std::move(function.body)));
    auto factory = VELMORA_TRY(evaluate(ctx, js::crypto, "velmora:crypto"));
    JSValueRef host_arg = host;
    VELMORA_TRY(call_function(ctx, factory, nullptr, std::span<JSValueRef const>(&host_arg, 1)));
    return {};
}

}
