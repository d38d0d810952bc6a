#pragma once

// Pairing with a television: its authorisation replies and the PIN dialogue.

#include <airkan/client.h>
#include <airkan/error.h>

#include <memory>
#include <optional>
#include <string>

namespace airkan::protocol_v2 {

struct AuthData {
    std::optional<std::string> tv_id;
    std::optional<std::string> public_key;
    std::optional<std::string> verify_code_additional;
};

struct RawAuth {
    std::int32_t code = 0;
    std::string msg;
    std::optional<AuthData> resp_data;
};

inline constexpr std::int32_t CODE_OK = 60000;
inline constexpr std::int32_t CODE_RETRY = 60006;

error::Result<RawAuth> get_auth(client::HttpClient const& http, std::string const& url, std::string_view operation);
error::Result<AuthData> auth_ok(RawAuth reply, std::string_view operation);
error::Result<AuthData> request_auth(client::HttpClient const& http, std::string const& base, std::string const& device_id);
void cancel_auth(client::HttpClient const& http, std::string const& base, std::string const& device_id);
error::Result<std::string> complete_auth(client::HttpClient const& http, std::string const& base, std::string const& device_id,
    std::string const& client_pub, std::string const& tv_pub);

}

namespace airkan::pairing {

// One open PIN dialogue on a television.
class PinPrompt {
public:
    PinPrompt(std::string device_id, std::string tv_key, std::string additional, client::Tv tv);
    PinPrompt(PinPrompt&& other) noexcept;
    PinPrompt& operator=(PinPrompt&&) = delete;
    // A dialogue still open is closed on the television in the background.
    ~PinPrompt();

    error::Result<void> submit(std::string_view code);
    void cancel() &&;
    bool pending() const { return m_pending; }
    std::string const& device_id() const { return m_device_id; }

private:
    std::string m_device_id;
    std::string m_tv_key;
    std::string m_additional;
    client::Tv m_tv;
    bool m_pending = true;
};

// Pairs with the television: none when it already trusts this client, else the PIN dialogue.
error::Result<std::optional<PinPrompt>> pair(client::Tv const& tv);

}
