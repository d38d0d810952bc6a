#pragma once

// URL callbacks: a flow waiting for the application to be sent back to a known URL registers a
// channel under it; whoever sees a candidate URL offers it to dispatch, which hands it to the
// newest waiter with the same match key.

#include <velmora/base/threads/channel.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::webview::url_callback {

// Scheme and authority in ASCII lower case, path exact; query, fragment and trailing slashes
// dropped. None when the text is not an absolute URL with a scheme.
std::optional<std::string> match_key(std::string_view url);

class UrlCallbackChannel {
public:
    static std::expected<UrlCallbackChannel, std::string> register_url(std::string_view callback_url);
    UrlCallbackChannel(UrlCallbackChannel&& other) noexcept
        : m_key(std::move(other.m_key))
        , m_receiver(std::exchange(other.m_receiver, std::nullopt))
        , m_id(other.m_id)
    {
    }
    UrlCallbackChannel& operator=(UrlCallbackChannel&&) = delete;
    ~UrlCallbackChannel();

    std::string const& key() const { return m_key; }
    std::uint64_t id() const { return m_id; }
    base::Receiver<std::string>& receiver() { return *m_receiver; }

private:
    UrlCallbackChannel(std::string key, base::Receiver<std::string> receiver, std::uint64_t id);
    std::string m_key;
    std::optional<base::Receiver<std::string>> m_receiver;
    std::uint64_t m_id = 0;
};

// True when a waiter took the URL.
bool dispatch(std::string_view url);

}
