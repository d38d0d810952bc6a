/*
 * Stores what the client under test writes in one in-memory map, completes a sign-in by fetching
 * the page and cutting the callback out of it, and fills in a context around a host. MemoryHost
 * sends its state, secret and meta channels through the same private read, write and remove.
 * Writes and deletes report to on_change first and touch the map afterwards, while values, put and
 * erase let a test inspect or alter the map without raising the hook. Unless a test sets present,
 * a login yields a FollowingPresentation, whose wait does the fetching.
 */
#pragma once

// Doubles for the cloud client's tests: a host adapter in memory (with a hook that sees every
// channel operation) and one over real files, a sign-in surface that follows the test
// server's sign-in page the way the web view does, and a context that points at a server.

#include <velmora/cloud/context.h>
#include <velmora/cloud/host.h>

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>

namespace cloud_test {

using namespace velmora::cloud;

// Follows the sign-in page's redirect without a browser: the page sends the browser to the
// callback, which the surface catches and hands back.
class FollowingPresentation final : public LoginPresentation {
public:
    explicit FollowingPresentation(std::string url)
        : m_url(std::move(url))
    {
    }
    Result<std::string> wait(std::function<bool()> const&) override
    {
        auto const scheme_end = m_url.find("://");
        auto const path_at = m_url.find('/', scheme_end + 3);
        httplib::Client client(m_url.substr(0, path_at));
        auto page = client.Get(m_url.substr(path_at));
        if (!page)
            return std::unexpected(cloud_error("E_NETWORK", "sign-in page unreachable"));
        // The callback runs up to the next double quote, so the page has to carry it inside a
        // double-quoted string. A page without it makes substr throw instead of returning an
        // error.
        auto const start = page->body.find("velmora-auth://callback");
        auto const end = page->body.find('"', start);
        return page->body.substr(start, end - start);
    }

private:
    std::string m_url;
};

class MemoryHost final : public CloudAppHost {
public:
    // Sees every write and delete before it happens ("write:<key>", "delete:<key>").
    std::function<void(std::string const&)> on_change;
    std::optional<std::string> home = "app.home";
    std::string fingerprint_text = "fp-device-1";
    // Takes the place of the default presentation when set. Its result is returned as it is, so a
    // test can also make the login fail here.
    std::function<Result<std::unique_ptr<LoginPresentation>>(std::string const&)> present;
    int blocks = 0;
    int drains = 0;
    int resumes = 0;
    std::vector<std::string> languages;

    // The three channels share one map and add no prefix, so the same key used in two channels
    // names one value.
    Result<std::optional<std::string>> read_state(std::string const& key) override { return read(key); }
    Result<void> write_state(std::string const& key, std::string_view bytes) override { return write(key, bytes); }
    Result<void> delete_state(std::string const& key) override { return remove(key); }
    Result<std::optional<std::string>> read_auth_secret(std::string const& key) override { return read(key); }
    Result<void> write_auth_secret(std::string const& key, std::string_view bytes) override { return write(key, bytes); }
    Result<void> delete_auth_secret(std::string const& key) override { return remove(key); }
    Result<std::optional<std::string>> read_auth_meta(std::string const& key) override { return read(key); }
    Result<void> write_auth_meta(std::string const& key, std::string_view bytes) override { return write(key, bytes); }
    Result<void> delete_auth_meta(std::string const& key) override { return remove(key); }
    Result<std::unique_ptr<LoginPresentation>> present_login(std::string const& url, std::string const&, double) override
    {
        if (present)
            return present(url);
        return std::unique_ptr<LoginPresentation>(std::make_unique<FollowingPresentation>(url));
    }
    Result<void> block_non_home_admission() override
    {
        ++blocks;
        return {};
    }
    Result<void> drain_non_home_nyapps() override
    {
        ++drains;
        return {};
    }
    Result<void> resume_non_home_nyapps() override
    {
        ++resumes;
        return {};
    }
    Result<std::string> fingerprint() override { return fingerprint_text; }
    void on_auth_language(std::string const& language) override { languages.push_back(language); }
    Result<std::optional<std::string>> home_nyapp_id() override { return home; }
    std::filesystem::path state_dir = "/nonexistent/state";
    std::filesystem::path cache_dir = "/nonexistent/cache";
    int grants = 0;
    Result<std::filesystem::path> app_state_dir() override { return state_dir; }
    std::filesystem::path app_cache_dir() override { return cache_dir; }
    Result<std::string> grant_cached_asset(std::string const& app_id, std::filesystem::path const& file) override
    {
        ++grants;
        return "ny://granted/" + app_id + "/" + std::to_string(grants) + "/" + file.filename().string();
    }

    std::map<std::string, std::string> values() const
    {
        std::lock_guard lock(m_mutex);
        return m_values;
    }
    void erase(std::string const& key)
    {
        std::lock_guard lock(m_mutex);
        m_values.erase(key);
    }
    void put(std::string const& key, std::string value)
    {
        std::lock_guard lock(m_mutex);
        m_values[key] = std::move(value);
    }

private:
    // A missing key is a success holding no value, which keeps it apart from a key stored with
    // empty bytes.
    Result<std::optional<std::string>> read(std::string const& key)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(key);
        if (it == m_values.end())
            return std::nullopt;
        return it->second;
    }
    // The hook runs before the lock is taken, because the mutex is not recursive and a hook that
    // calls values or put would otherwise deadlock. At that moment the map still holds the old
    // value.
    Result<void> write(std::string const& key, std::string_view bytes)
    {
        if (on_change)
            on_change("write:" + key);
        std::lock_guard lock(m_mutex);
        m_values[key] = std::string(bytes);
        return {};
    }
    // Deleting an absent key still reaches the hook and succeeds.
    Result<void> remove(std::string const& key)
    {
        if (on_change)
            on_change("delete:" + key);
        std::lock_guard lock(m_mutex);
        m_values.erase(key);
        return {};
    }
    // Guards the map alone. The public counters, languages and paths are outside it.
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
};

// An empty server leaves the context's own default in place instead of storing an empty string.
inline CloudAppContext context_for(std::shared_ptr<CloudAppHost> host, std::string server = "", std::string app_id = "app.home")
{
    CloudAppContext ctx;
    ctx.velmora_id = "velmora.test";
    ctx.app_id = std::move(app_id);
    if (!server.empty())
        ctx.server = std::move(server);
    ctx.host = std::move(host);
    ctx.env = ServiceEnvName::Dev;
    ctx.session_id = 1;
    return ctx;
}

}
