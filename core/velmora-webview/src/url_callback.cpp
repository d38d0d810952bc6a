/*
 * Hands an incoming URL to a waiting channel registered for the same address. Registration and
 * dispatch both reduce their URL to a key through match_key, so the two compare equal despite a
 * different query, fragment or trailing slash. A process-wide list under one mutex holds the
 * senders, and destroying a channel takes its entry out.
 */
#include <velmora/webview/url_callback.h>

#include <velmora/base/text/strings.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace velmora::webview::url_callback {

namespace {

struct Entry {
    std::string key;
    base::Sender<std::string> sender;
    std::uint64_t id;
};

struct Registry {
    std::mutex mutex;
    std::vector<Entry> entries;
};

Registry& registry()
{
    // Never deleted, so a channel destroyed during process exit can still lock the mutex.
    static auto* r = new Registry();
    return *r;
}

// Written under the registry mutex but read without it, so dispatch can return early when nothing
// is registered.
std::atomic<std::size_t> s_channel_count { 0 };
std::atomic<std::uint64_t> s_next_id { 1 };

bool scheme_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}

std::optional<std::string> match_key(std::string_view url)
{
    url = base::trim(url);
    url = url.substr(0, url.find_first_of("?#"));
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    auto scheme = url.substr(0, colon);
    for (char c : scheme)
        if (!scheme_char(c))
            return std::nullopt;
    std::string key = base::to_ascii_lower(scheme);
    auto rest = url.substr(colon);
    if (rest.starts_with("://")) {
        auto after = rest.substr(3);
        auto slash = after.find('/');
        key += "://";
        key += base::to_ascii_lower(after.substr(0, slash));
        if (slash != std::string_view::npos)
            key += after.substr(slash);
    } else {
        key += rest;
    }
    return key;
}

UrlCallbackChannel::UrlCallbackChannel(std::string key, base::Receiver<std::string> receiver, std::uint64_t id)
    : m_key(std::move(key))
    , m_receiver(std::move(receiver))
    , m_id(id)
{
}

std::expected<UrlCallbackChannel, std::string> UrlCallbackChannel::register_url(std::string_view callback_url)
{
    auto key = match_key(callback_url);
    if (!key)
        return std::unexpected("invalid callback URL " + std::string(callback_url) + ": must be an absolute URL with a scheme");
    auto [sender, receiver] = base::make_channel<std::string>();
    auto id = s_next_id.fetch_add(1, std::memory_order_relaxed);
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.entries.push_back(Entry { *key, std::move(sender), id });
        s_channel_count.store(r.entries.size());
    }
    return UrlCallbackChannel(std::move(*key), std::move(receiver), id);
}

UrlCallbackChannel::~UrlCallbackChannel()
{
    if (!m_receiver)
        return;
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        // Matched by id, since several channels may share one key.
        std::erase_if(r.entries, [this](Entry const& entry) { return entry.id == m_id; });
        s_channel_count.store(r.entries.size());
    }
    // Reset only after the entry is gone, so dispatch finds no sender whose receiver this
    // destructor has already dropped.
    m_receiver.reset();
}

bool dispatch(std::string_view url)
{
    if (s_channel_count.load() == 0)
        return false;
    auto key = match_key(url);
    if (!key)
        return false;
    auto trimmed = std::string(base::trim(url));
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Newest registration first; one that cannot take the URL leaves it to the next older with the
    // same key, and at most one channel receives it.
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
        if (it->key == *key && it->sender.try_send(trimmed) == base::SendStatus::Sent)
            return true;
    return false;
}

}
