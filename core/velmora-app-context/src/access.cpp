/*
 * Holds the process's start-up facts in slots of one AppContext and answers questions from them.
 * The install calls fill the slots, and the getters read them and fall back to a default or to
 * nothing while a slot is empty, so they can be called before start-up has finished. The free
 * functions at the end forward to the single instance that app_context() returns, while
 * runner_active reads the process environment instead.
 */
#include <velmora/app_context/access.h>

#include <velmora/base/text/strings.h>

#include <cstdlib>
#include <limits>

namespace velmora::app_context {

std::expected<void, AppContextError> AppContext::install_app_config(AppConfig config)
{
    // Installing an equal configuration again succeeds and leaves the first one in place, so
    // repeated start-up calls do no harm; one that differs in any compared value is refused.
    if (auto const* installed = m_app_config.get()) {
        if (*installed == config)
            return {};
        return std::unexpected(AppContextError::invalid_config("app config is already initialized with different values"));
    }
    // Another thread can fill the slot between the look above and this call, so the result of set
    // decides, not the earlier look.
    if (m_app_config.set(std::move(config)))
        return {};
    // NB: the slot may still be filling on the other thread; either way this call's value
    // did not become the configuration.
    return std::unexpected(AppContextError::invalid_config("app config was initialized concurrently with different values"));
}

bool AppContext::install_host_build(HostBuild build) { return m_host_build.set(build); }

bool AppContext::install_locale_provider(LocaleProvider provider) { return m_locale_provider.set(std::move(provider)); }

std::optional<std::string> AppContext::product_name() const
{
    auto const* config = app_config();
    if (!config)
        return std::nullopt;
    // Without localised names the locale cannot matter, so the provider is not called.
    if (config->product_names.empty())
        return config->product_name;
    std::optional<std::string> locale;
    // The slot can hold an empty provider, so both the pointer and the callable are tested before
    // the call. With no locale, the lookup below gets empty text.
    if (auto const* provider = m_locale_provider.get(); provider && *provider)
        locale = (*provider)();
    return localized_product_name(*config, locale.value_or(std::string()));
}

std::optional<std::string> AppContext::product_version() const
{
    auto const* config = app_config();
    return config ? std::optional(config->product_version) : std::nullopt;
}

std::optional<std::string> AppContext::velmora_id() const
{
    auto const* config = app_config();
    return config ? config->velmora_id : std::nullopt;
}

std::optional<std::string> AppContext::home_app_id() const
{
    auto const* config = app_config();
    if (!config || config->home_app_id.empty())
        return std::nullopt;
    return config->home_app_id;
}

std::uint64_t AppContext::cache_max_size_bytes() const
{
    auto mebibytes = DEFAULT_CACHE_MAX_SIZE_MB;
    // A storage section replaces the top-level size entirely; the two are never combined.
    if (auto const* config = app_config())
        mebibytes = config->storage ? config->storage->cache_max_size_mb : config->cache_max_size_mb;
    // Dividing the limit keeps the test itself from overflowing. A size whose byte count would not
    // fit becomes the largest 64-bit value instead of wrapping round to a small cache.
    if (mebibytes > std::numeric_limits<std::uint64_t>::max() / MEBIBYTE)
        return std::numeric_limits<std::uint64_t>::max();
    return mebibytes * MEBIBYTE;
}

bool AppContext::browser_enabled() const
{
    auto const* config = app_config();
    return config && config->capabilities && config->capabilities->browser;
}

HostBuild AppContext::host_build() const
{
    auto const* build = m_host_build.get();
    return build ? *build : HostBuild {};
}

// Needs both the browser shell in the build and the capability in the configuration; either alone
// gives false.
bool AppContext::browser_capability() const { return host_build().browser_shell && browser_enabled(); }

bool AppContext::proxy_capability() const { return host_build().proxy; }

AppContext& app_context()
{
    static AppContext context;
    return context;
}

std::expected<void, AppContextError> install_app_config(AppConfig config)
{
    return app_context().install_app_config(std::move(config));
}
bool install_host_build(HostBuild build) { return app_context().install_host_build(build); }
bool install_locale_provider(LocaleProvider provider) { return app_context().install_locale_provider(std::move(provider)); }
AppConfig const* app_config() { return app_context().app_config(); }
std::optional<std::string> product_name() { return app_context().product_name(); }
std::optional<std::string> product_version() { return app_context().product_version(); }
std::optional<std::string> velmora_id() { return app_context().velmora_id(); }
std::optional<std::string> home_app_id() { return app_context().home_app_id(); }
std::uint64_t cache_max_size_bytes() { return app_context().cache_max_size_bytes(); }
bool browser_enabled() { return app_context().browser_enabled(); }
HostBuild host_build() { return app_context().host_build(); }

namespace capability {
bool browser() { return app_context().browser_capability(); }
namespace build {
bool proxy() { return app_context().proxy_capability(); }
}
}

bool runner_active()
{
    char const* value = std::getenv("VELMORA_RUNNER");
    if (!value)
        return false;
    // Only blank text or bytes that are not UTF-8 count as unset, so "0" and "false" both make the
    // runner active.
    std::string_view const text(value);
    return base::is_valid_utf8(text) && !base::trim(text).empty();
}

}
