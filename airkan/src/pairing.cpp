#include "excerpt.h"
#include "log.h"

#include <velmora/base/threads/async.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>

#include <airkan/crypto.h>
#include <airkan/pairing.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <future>
#include <utility>
#include <thread>

namespace airkan::protocol_v2 {

using error::Error;
using error::ErrorKind;
using nlohmann::json;

namespace {
std::optional<std::string> opt_text(json const& o, char const* key)
{
    auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::runtime_error(fmt::format("invalid type: {} is not a string", key));
    return it->get<std::string>();
}
}

error::Result<RawAuth> get_auth(client::HttpClient const& http, std::string const& url, std::string_view operation)
{
    auto reply = client::http_get(http, url);
    if (!reply)
        return std::unexpected(client::http_error(operation, reply.error()));
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(Error(ErrorKind::Rejected, fmt::format("{}: HTTP {}", operation, client::status_text(reply->status))));
    auto const& body = reply->body;
    detail::log_debug("airkan::pairing", fmt::format("{}: {}", operation, detail::excerpt(body)));
    try {
        auto doc = velmora::json::parse_lenient_or_throw<json>(body);
        if (!doc.is_object())
            throw std::runtime_error("the reply is not an object");
        auto code = doc.find("code");
        if (code == doc.end())
            throw std::runtime_error("missing field `code`");
        if (!code->is_number_integer() || code->get<std::int64_t>() < INT32_MIN || code->get<std::int64_t>() > INT32_MAX)
            throw std::runtime_error("invalid type: code is not a 32-bit integer");
        RawAuth r;
        r.code = std::int32_t(code->get<std::int64_t>());
        r.msg = opt_text(doc, "msg").value_or("");
        if (auto d = doc.find("resp_data"); d != doc.end() && !d->is_null()) {
            if (!d->is_object())
                throw std::runtime_error("invalid type: resp_data is not an object");
            r.resp_data = AuthData { opt_text(*d, "tv_id"), opt_text(*d, "public_key"), opt_text(*d, "verify_code_additional") };
        }
        return r;
    } catch (std::exception const& e) {
        return std::unexpected(Error::protocol(fmt::format("{}: unexpected response ({}): {}", operation, detail::excerpt(e.what()), detail::excerpt(body))));
    }
}

error::Result<AuthData> auth_ok(RawAuth reply, std::string_view operation)
{
    if (reply.code == CODE_OK) {
        if (!reply.resp_data)
            return std::unexpected(Error::protocol(fmt::format("{}: response has no resp_data", operation)));
        return std::move(*reply.resp_data);
    }
    return std::unexpected(Error(ErrorKind::Rejected, fmt::format("{}: TV returned code {}: {}", operation, reply.code, reply.msg)));
}

error::Result<AuthData> request_auth(client::HttpClient const& http, std::string const& base, std::string const& device_id)
{
    VELMORA_TRY_VOID(crypto::check_device_id(device_id));
    auto url = fmt::format("{}/requestAuth?device_id={}", base, device_id);
    auto reply = get_auth(http, url, "requestAuth");
    VELMORA_TRY_VOID(reply);
    if (reply->code == CODE_RETRY) {
        cancel_auth(http, base, device_id);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        reply = get_auth(http, url, "requestAuth");
        VELMORA_TRY_VOID(reply);
    }
    return auth_ok(std::move(*reply), "requestAuth");
}

void cancel_auth(client::HttpClient const& http, std::string const& base, std::string const& device_id)
{
    (void)client::http_get(http, fmt::format("{}/cancelAuth?device_id={}", base, device_id));
}

error::Result<std::string> complete_auth(client::HttpClient const& http, std::string const& base, std::string const& device_id,
    std::string const& client_pub, std::string const& tv_pub)
{
    VELMORA_TRY_VOID(crypto::check_device_id(device_id));
    auto payload = "airkandevicePublicKey=" + client_pub + "&serial_num=1";
    auto cipher = VELMORA_TRY(crypto::rsa_encrypt_with_tv_pubkey(std::span(reinterpret_cast<std::uint8_t const*>(payload.data()), payload.size()), tv_pub));
    auto url = fmt::format("{}/completeAuth?device_id={}&magic={}&tail=0&encrypt={}", base, device_id, crypto::generate_magic(), cipher);
    auto reply = VELMORA_TRY(get_auth(http, url, "completeAuth"));
    auto data = VELMORA_TRY(auth_ok(std::move(reply), "completeAuth"));
    if (!data.tv_id)
        return std::unexpected(Error::protocol("completeAuth: response has no tv_id"));
    return *data.tv_id;
}

}

namespace airkan::pairing {

using error::Error;
using error::ErrorKind;

PinPrompt::PinPrompt(std::string device_id, std::string tv_key, std::string additional, client::Tv tv)
    : m_device_id(std::move(device_id))
    , m_tv_key(std::move(tv_key))
    , m_additional(std::move(additional))
    , m_tv(std::move(tv))
{
}

PinPrompt::PinPrompt(PinPrompt&& other) noexcept
    : m_device_id(std::move(other.m_device_id))
    , m_tv_key(std::move(other.m_tv_key))
    , m_additional(std::move(other.m_additional))
    , m_tv(other.m_tv)
    , m_pending(std::exchange(other.m_pending, false))
{
}

PinPrompt::~PinPrompt()
{
    if (!m_pending)
        return;
    // Nobody waits for the dialogue to close; the request runs on without its prompt.
    // Without a thread the prompt stays up until the television drops it.
    (void)velmora::base::Thread::detached({ .name = "airkan-unpair" },
        [http = m_tv.control_http(), base = m_tv.control().base(), id = m_device_id] { protocol_v2::cancel_auth(http, base, id); });
}

void PinPrompt::cancel() &&
{
    if (!m_pending)
        return;
    m_pending = false;
    protocol_v2::cancel_auth(m_tv.control_http(), m_tv.control().base(), m_device_id);
}

error::Result<void> PinPrompt::submit(std::string_view code)
{
    if (!m_pending)
        return std::unexpected(Error(ErrorKind::Cancelled, "this PIN dialogue is already finished"));
    while (!code.empty() && std::isspace(static_cast<unsigned char>(code.front())))
        code.remove_prefix(1);
    while (!code.empty() && std::isspace(static_cast<unsigned char>(code.back())))
        code.remove_suffix(1);
    if (code.size() != 6 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::unexpected(Error(ErrorKind::WrongCode, "the PIN has 6 digits"));
    // Without the firmware's text every key derived would be wrong, and every PIN refused as
    // not the one shown: the missing setting is named instead.
    if (m_tv.client().inner()->texts.derivation_text.empty())
        return std::unexpected(Error(ErrorKind::Unsupported,
            "pairing needs the television firmware's derivation text, which the configuration does not set"));
    // The 10000-round derivation runs off the caller's thread.
    auto job = velmora::base::run_async({ .name = "tv-pin-check" }, [pin = std::string(code), add = m_additional, key = m_tv_key,
                                                  text = m_tv.client().inner()->texts.derivation_text] {
        return crypto::decrypt_tv_public_key(pin, add, key, text);
    });
    error::Result<std::string> tv_pub = std::unexpected(Error::crypto("PIN check failed: no result"));
    try {
        tv_pub = job.get();
    } catch (std::exception const& e) {
        return std::unexpected(Error::crypto(fmt::format("PIN check failed: {}", e.what())));
    }
    VELMORA_TRY_VOID(tv_pub);

    EVP_PKEY* key = EVP_RSA_gen(512);
    if (!key)
        return std::unexpected(Error::crypto(fmt::format("RSA keygen error: {}", ERR_error_string(ERR_get_error(), nullptr))));
    unsigned char* der = nullptr;
    int len = i2d_PUBKEY(key, &der);
    EVP_PKEY_free(key);
    if (len <= 0)
        return std::unexpected(Error::crypto(fmt::format("RSA export error: {}", ERR_error_string(ERR_get_error(), nullptr))));
    auto client_pub = crypto::custom_base64_encode(std::span<std::uint8_t const>(der, std::size_t(len)));
    OPENSSL_free(der);

    auto tv_id = VELMORA_TRY(protocol_v2::complete_auth(m_tv.control_http(), m_tv.control().base(), m_device_id, client_pub, *tv_pub));
    m_pending = false;
    std::optional<std::string> tv_device_id;
    if (auto info = m_tv.system_info(); info && !info->deviceid.empty())
        tv_device_id = info->deviceid;
    store::Credentials c { m_device_id, *tv_pub, tv_id, client_pub, tv_device_id, 200 };
    return m_tv.client().inner()->store->save(m_tv.ip(), c);
}

error::Result<std::optional<PinPrompt>> pair(client::Tv const& tv)
{
    auto stored = VELMORA_TRY(tv.credentials());
    std::string device_id;
    if (stored) {
        device_id = stored->device_id;
    } else {
        auto id = VELMORA_TRY(tv.client().inner()->store->client_id());
        device_id = id;
    }
    auto const& http = tv.control_http();
    auto reply = VELMORA_TRY(protocol_v2::request_auth(http, tv.control().base(), device_id));
    if (reply.public_key)
        return std::optional<PinPrompt>(std::in_place, device_id, *reply.public_key, reply.verify_code_additional.value_or(""), tv);
    if (stored)
        return std::optional<PinPrompt>();
    std::uint16_t r = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r);
    auto fresh = fmt::format("{}-{:04x}", device_id, r);
    auto again = VELMORA_TRY(protocol_v2::request_auth(http, tv.control().base(), fresh));
    if (again.public_key)
        return std::optional<PinPrompt>(std::in_place, fresh, *again.public_key, again.verify_code_additional.value_or(""), tv);
    return std::unexpected(Error::protocol("the TV reports a brand-new client id as already paired"));
}

}
