#pragma once

// The host settings the user changes at run time, and their file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::settings {

// The host preferences the user changes at run time, kept in `app_state/settings.json` of the
// data directory. Absent means "not chosen": the feature uses its built-in default.
struct Settings {
    std::optional<std::string> download_dir;     // "downloadDir"
    std::optional<std::string> display_language; // "displayLanguage" (read also as "webuiLanguage")
    std::optional<std::string> host_appearance;  // "hostAppearance"

    bool operator==(Settings const&) const = default;
};

class SettingsError {
public:
    enum class Kind { Io, Json };
    static SettingsError io(std::error_code code) { return { Kind::Io, code.message() }; }
    static SettingsError json(std::string message) { return { Kind::Json, std::move(message) }; }
    // A file the settings may not use, as base::not_ours names it.
    static SettingsError not_ours(std::string why) { return { Kind::Io, std::move(why) }; }

    Kind kind() const { return m_kind; }
    // "I/O error: {}" or "JSON error: {}".
    std::string to_string() const;

private:
    SettingsError(Kind kind, std::string detail)
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }
    Kind m_kind;
    std::string m_detail;
};

std::filesystem::path settings_path(std::filesystem::path const& data_dir);

// A settings file past this is not read: three short texts take a few hundred bytes.
inline constexpr std::size_t MAX_FILE_BYTES = 1u << 20;

// Reads the settings of a data directory, at most once per process: later calls answer from
// the cache. A missing file gives the defaults; a damaged one, one past MAX_FILE_BYTES, or a
// FIFO, folder or link in its place (looked at before anything opens it), is moved aside to `settings.json.corrupt-<UTC time>` (base::set_aside_damaged, never over an
// earlier copy) and gives the defaults too.
std::expected<Settings, SettingsError> load(std::filesystem::path const& data_dir);

// Replaces the file atomically, then the cached copy.
std::expected<void, SettingsError> save(std::filesystem::path const& data_dir, Settings const& settings);

// Serialises every read-change-write of the file; load and save do not take it themselves.
std::mutex& store_lock();

// Sets or clears `displayLanguage` under the store lock.
std::expected<void, SettingsError> set_display_language(
    std::filesystem::path const& data_dir, std::optional<std::string_view> language);

// The download folder when one is chosen and not blank (returned as stored, untrimmed).
std::expected<std::optional<std::string>, SettingsError> get_download_dir(std::filesystem::path const& data_dir);

// The file format, exposed for tests and for tools that inspect the file.
std::expected<Settings, std::string> parse_settings(std::string_view text);
std::string serialize_settings(Settings const& settings);

// The cache key of a data directory: its path as text, invalid UTF-8 replaced.
std::string settings_key(std::filesystem::path const& data_dir);

}
