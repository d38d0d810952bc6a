#include <velmora/settings/settings.h>

#include <velmora/app_context/paths.h>
#include <velmora/base/files/atomic_file.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>

#include <shared_mutex>
#include <unordered_map>

namespace velmora::settings {

namespace fs = std::filesystem;

namespace {

// The process-wide cache: one entry per data directory, never evicted.
struct Cache {
    std::shared_mutex mutex;
    std::unordered_map<std::string, Settings> entries;
};

Cache& cache()
{
    static Cache instance;
    return instance;
}

void remember(std::string const& key, Settings const& settings)
{
    auto& c = cache();
    std::unique_lock lock(c.mutex);
    c.entries.insert_or_assign(key, settings);
}

}

std::string SettingsError::to_string() const
{
    return (m_kind == Kind::Io ? "I/O error: " : "JSON error: ") + m_detail;
}

fs::path settings_path(fs::path const& data_dir) { return app_context::app_state_file(data_dir, "settings.json"); }

std::string settings_key(fs::path const& data_dir) { return base::utf8_lossy(data_dir.native()); }

std::expected<Settings, SettingsError> load(fs::path const& data_dir)
{
    auto const key = settings_key(data_dir);
    {
        auto& c = cache();
        std::shared_lock lock(c.mutex);
        if (auto it = c.entries.find(key); it != c.entries.end())
            return it->second;
    }

    auto const path = settings_path(data_dir);
    Settings settings;
    // A FIFO, folder or link in the file's place is damage, looked at before anything opens it.
    std::optional<std::string> damage = base::wrong_kind(path, base::EntryKind::File);
    if (!damage) {
        // Named to the person and left as it is: the defaults serve meanwhile, and no save
        // replaces the file (save refuses it too). Logged once: every load meets it again.
        if (auto refused = base::not_ours(path, base::EntryKind::File)) {
            if (base::tell_not_ours(base::DamagedStore::Settings, path, *refused))
                VELMORA_LOG_ERROR("velmora_settings", "{}; using defaults", *refused);
            return settings;
        }
        auto content = base::read_file(path, MAX_FILE_BYTES);
        if (!content) {
            if (content.error() == std::errc::file_too_large)
                damage = fmt::format("larger than {} bytes", MAX_FILE_BYTES);
            else if (content.error() != std::errc::no_such_file_or_directory)
                return std::unexpected(SettingsError::io(content.error()));
        } else if (auto parsed = parse_settings(*content)) {
            settings = std::move(*parsed);
        } else {
            damage = std::move(parsed).error();
        }
    }
    if (damage) {
        // A file set aside never replaces one set aside before it.
        static base::SetAsideNotice notice { base::DamagedStore::Settings };
        auto aside = base::set_aside_damaged(path, *damage, "using defaults", notice);
        if (aside)
            VELMORA_LOG_ERROR("velmora_settings", "corrupt {}: {}; using defaults; set aside as {}", path.string(), *damage,
                aside->copy.string());
        else
            VELMORA_LOG_ERROR("velmora_settings", "corrupt {}: {}; using defaults; {}", path.string(), *damage, aside.error());
    }
    remember(key, settings);
    return settings;
}

std::expected<void, SettingsError> save(fs::path const& data_dir, Settings const& settings)
{
    auto const path = settings_path(data_dir);
    // The state folder and the preferences are private to the user, like every host state file.
    if (auto created = base::create_private_directories(path.parent_path()); !created)
        return std::unexpected(SettingsError::io(created.error()));
    // A rename would put a file of ours over one the person has yet to give back.
    if (auto refused = base::refuse_if_not_ours(base::DamagedStore::Settings, path, base::EntryKind::File))
        return std::unexpected(SettingsError::not_ours(*refused));
    auto written = base::write_file_atomically(path, serialize_settings(settings));
    if (!written)
        return std::unexpected(SettingsError::io(written.error()));
    remember(settings_key(data_dir), settings);
    return {};
}

std::mutex& store_lock()
{
    static std::mutex lock;
    return lock;
}

std::expected<void, SettingsError> set_display_language(fs::path const& data_dir, std::optional<std::string_view> language)
{
    std::lock_guard lock(store_lock());
    auto settings = VELMORA_TRY(load(data_dir));
    settings.display_language = language ? std::optional<std::string>(*language) : std::nullopt;
    return save(data_dir, settings);
}

std::expected<std::optional<std::string>, SettingsError> get_download_dir(fs::path const& data_dir)
{
    auto settings = VELMORA_TRY(load(data_dir));
    auto const& dir = settings.download_dir;
    if (!dir || base::is_blank(*dir))
        return std::optional<std::string> {};
    return dir;
}

}
