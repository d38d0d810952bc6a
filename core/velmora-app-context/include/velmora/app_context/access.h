#pragma once

// The installed application configuration and the small, never-failing readers every
// component uses. Start-up installs the configuration, the build's features and the locale
// provider once; before that (a command-line process that never starts the core, say) every
// reader gives its empty or default answer.
//
// `AppContext` holds one set of these slots; the process has one, `app_context()`, which the
// free functions read. Tests build their own `AppContext` to start from empty slots.

#include <velmora/app_context/app_config.h>
#include <velmora/base/threads/set_once.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app_context {

// Features compiled into the host build.
struct HostBuild {
    bool browser_shell = false;
    bool terminal = false;
    bool proxy = false;
    friend bool operator==(HostBuild const&, HostBuild const&) = default;
};

// The current locale as a language tag or POSIX locale name, or nothing.
using LocaleProvider = std::function<std::optional<std::string>()>;

// Mebibytes in a byte count.
inline constexpr std::uint64_t MEBIBYTE = 1u << 20;
inline constexpr std::uint64_t DEFAULT_CACHE_MAX_SIZE_MB = 2048;

class AppContext {
public:
    AppContext() = default;
    AppContext(AppContext const&) = delete;
    AppContext& operator=(AppContext const&) = delete;

    // Installs the configuration once. Installing an equal one again succeeds and changes
    // nothing; a different one fails with "app config is already initialized with different
    // values" (or "... was initialized concurrently ..." when another thread won the race).
    std::expected<void, AppContextError> install_app_config(AppConfig config);
    // A second installation is ignored; the result says whether this call installed.
    bool install_host_build(HostBuild build);
    bool install_locale_provider(LocaleProvider provider);

    // The installed configuration, or null.
    AppConfig const* app_config() const { return m_app_config.get(); }

    std::optional<std::string> product_name() const;    // localised for the current locale
    std::optional<std::string> product_version() const;
    std::optional<std::string> velmora_id() const;
    std::optional<std::string> home_app_id() const;     // nothing for empty text
    std::uint64_t cache_max_size_bytes() const;         // saturates at the largest u64
    bool browser_enabled() const;                       // capabilities.browser
    HostBuild host_build() const;                       // all false before installation
    bool browser_capability() const;                    // built with the shell and enabled
    bool proxy_capability() const;

private:
    base::SetOnce<AppConfig> m_app_config;
    base::SetOnce<HostBuild> m_host_build;
    base::SetOnce<LocaleProvider> m_locale_provider;
};

// The process-wide slots that start-up fills.
AppContext& app_context();

// Readers and installers of the process-wide slots (see AppContext).
std::expected<void, AppContextError> install_app_config(AppConfig config);
bool install_host_build(HostBuild build);
bool install_locale_provider(LocaleProvider provider);
AppConfig const* app_config();
std::optional<std::string> product_name();
std::optional<std::string> product_version();
std::optional<std::string> velmora_id();
std::optional<std::string> home_app_id();
std::uint64_t cache_max_size_bytes();
bool browser_enabled();
HostBuild host_build();

namespace capability {
bool browser();
namespace build {
bool proxy();
}
}

// True when VELMORA_RUNNER holds valid UTF-8 text that is not blank: the process runs
// under the development runner.
bool runner_active();

// The localised product name of `config` for `locale` (a language tag or POSIX locale
// name such as "zh_Hant_TW.UTF-8"); `productName` when no key of `productNames` matches.
std::string localized_product_name(AppConfig const& config, std::string_view locale);
// The keys looked up for `locale`, most specific first; empty for a locale that is not a
// valid language tag.
std::vector<std::string> product_name_candidates(std::string_view locale);

}
