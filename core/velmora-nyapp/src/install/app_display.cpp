/*
 * Decides which name and icon an app is shown with, and stores the choices made for it. Reads try
 * the stored choice first, then the registry's cached record; names go on to the running app and
 * the installed manifest. Changes go through apply_patch and remove_choice, which share one
 * process-wide lock, update the index, drop the cached record and delete icon files that no record
 * references. Icon files are named by the hash of their bytes, so several apps may share one, and
 * the index is asked before a file is deleted.
 */
#include <velmora/nyapp/install/app_display.h>

#include "store/icon_image.h"

#include <velmora/app_context/access.h>
#include <velmora/base/files/atomic_file.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/install/install.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/store/cache_cleanup.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

namespace velmora::nyapp::app_display {

namespace fs = std::filesystem;

namespace {

std::string sha256_hex_of(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// An SVG document: after a byte-order mark, white space, XML declarations, processing
// instructions, comments and doctypes, the first element is <svg>.
bool looks_like_svg(std::string_view text)
{
    // PNG and JPEG data stops here, since their first bytes, 89 and FF, cannot begin a UTF-8
    // character.
    if (!base::is_valid_utf8(text))
        return false;
    while (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    // Drops everything up to and including the mark; an unterminated construct makes the whole
    // text fail.
    auto skip_past = [&](std::string_view mark) {
        auto const at = text.find(mark);
        if (at == std::string_view::npos)
            return false;
        text.remove_prefix(at + mark.size());
        return true;
    };
    for (;;) {
        while (!text.empty() && is_xml_space(text.front()))
            text.remove_prefix(1);
        // The name must end right after these four characters, so <svg> and <svg/> pass, while
        // <svgfoo> or a text that stops at <svg does not.
        if (text.starts_with("<svg")) {
            if (text.size() == 4)
                return false;
            auto const next = text[4];
            return is_xml_space(next) || next == '/' || next == '>';
        }
        // The comment test has to come before the plain <! test: in <!-- a > b --><svg> the latter
        // would stop at the first > and leave b --> in front of the element.
        if (text.starts_with("<?")) {
            if (!skip_past("?>"))
                return false;
        } else if (text.starts_with("<!--")) {
            if (!skip_past("-->"))
                return false;
        } else if (text.starts_with("<!")) {
            if (!skip_past(">"))
                return false;
        } else {
            return false;
        }
    }
}

std::string_view extension_of(icon_image::RasterFormat format)
{
    switch (format) {
    case icon_image::RasterFormat::Png:
        return "png";
    case icon_image::RasterFormat::Jpeg:
        return "jpg";
    case icon_image::RasterFormat::WebP:
        return "webp";
    }
    return "png";
}

NyAppError runtime_not_ready() { return NyAppError::runtime("runtime not ready"); }

// Finds control characters and Unicode line separators by their bytes. In valid UTF-8 the byte
// after C2 is at least 80, so only its upper bound needs a test.
bool breaks_the_line(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        // U+0080..U+009F are C2 80..C2 9F; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
            && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return true;
    }
    return false;
}

void remove_part_files(fs::path const& dir)
{
    std::error_code error;
    // A missing directory sets the error and the loop never starts. Removal uses its own error
    // code, so a file that cannot be deleted does not end the walk.
    for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        if (it->path().extension() == ".part")
            fs::remove(it->path(), ignored);
    }
}

}

NyAppError invalid(std::string message) { return NyAppError::invalid_parameter(std::move(message)); }

// Checks run from cheap to costly: file type, size, content, then a full decode. Each failure
// comes back as an invalid-parameter error with its own message.
std::expected<IconData, NyAppError> read_icon(fs::path const& file)
{
    std::error_code error;
    // The status call follows symbolic links, so a link to a regular file is accepted and a link
    // to a directory is not.
    auto const status = fs::status(file, error);
    if (error || !fs::exists(status))
        return std::unexpected(invalid("icon file not found"));
    if (!fs::is_regular_file(status))
        return std::unexpected(invalid("icon must be a file"));
    auto const too_big = [] { return invalid(fmt::format("icon must be at most {} bytes", MAX_ICON_BYTES)); };
    auto const size = fs::file_size(file, error);
    if (error)
        return std::unexpected(invalid("icon file is not readable"));
    if (size > MAX_ICON_BYTES)
        return std::unexpected(too_big());

    // Read at most one byte past the limit: the file may have grown since its size was read.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(invalid("icon file is not readable"));
    std::string bytes(MAX_ICON_BYTES + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Reading a file shorter than the buffer sets the end and fail flags, which is the normal case
    // here; only the bad flag means a real read error.
    if (in.bad())
        return std::unexpected(invalid("icon file is not readable"));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > MAX_ICON_BYTES)
        return std::unexpected(too_big());

    if (looks_like_svg(bytes))
        return IconData { std::move(bytes), "svg" };
    auto const format = icon_image::sniff(bytes);
    if (!format)
        return std::unexpected(invalid("icon must be a PNG, JPEG, WebP or SVG image"));
    // The decoded pixels serve only as proof that the image can be read and has a size. The
    // original bytes are what gets stored, and the extension follows the detected format, not the
    // file's name.
    auto decoded = icon_image::decode(*format, bytes);
    if (!decoded)
        return std::unexpected(invalid(fmt::format("icon could not be decoded: {}", decoded.error())));
    if (decoded->width == 0 || decoded->height == 0)
        return std::unexpected(invalid("icon has no pixels"));
    return IconData { std::move(bytes), std::string(extension_of(*format)) };
}

// The name comes from the content, so storing the same bytes with the same extension twice gives
// the same name and leaves one file.
std::expected<std::string, NyAppError> store_icon(fs::path const& dir, std::string_view bytes, std::string_view extension)
{
    auto const name = fmt::format("{}.{}", sha256_hex_of(bytes), extension);
    auto const path = dir / name;
    // Compares the content and not just the presence of the file, so a damaged file under the
    // right name is written again.
    auto const holds_bytes = [&] {
        auto existing = base::read_file(path);
        return existing && *existing == bytes;
    };
    if (holds_bytes())
        return name;
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return std::unexpected(NyAppError::io(error.message()));
    base::AtomicWriteOptions options;
    // The temporary file sits beside its target and ends in .part, the mark by which
    // remove_part_files finds leftovers.
    options.temp_path = dir / (base::random_uuid_v4() + ".part");
    auto written = base::write_file_atomically(path, bytes, options);
    if (!written) {
        std::error_code ignored;
        fs::remove(options.temp_path, ignored);
        // A failed write still counts as success if the target now holds the right bytes.
        if (holds_bytes())
            return name;
        return std::unexpected(NyAppError::io(written.error().message()));
    }
    return name;
}

void remove_unreferenced(fs::path const& dir, std::vector<std::string> const& candidates, std::set<std::string> const& referenced)
{
    for (auto const& name : candidates) {
        if (referenced.contains(name))
            continue;
        std::error_code ignored;
        fs::remove(dir / name, ignored);
    }
}

// Shared by every AppDisplay in the process. Between storing an icon and recording it, no record
// references the file; without this lock a concurrent remove_choice could sweep it away in that
// gap.
std::mutex& write_lock()
{
    static std::mutex lock;
    return lock;
}

// Missing and blank input both mean clear, not an error. The limit counts characters after
// trimming, not bytes, so surrounding spaces cost nothing.
std::expected<FieldChange<std::string>, NyAppError> name_change_from_input(std::optional<std::string> const& input)
{
    if (!input)
        return FieldChange<std::string>::clear();
    auto name = std::string(base::trim(*input));
    if (name.empty())
        return FieldChange<std::string>::clear();
    if (base::utf8_character_count(name) > MAX_NAME_CHARS)
        return std::unexpected(invalid(fmt::format("name must be 1 to {} characters", MAX_NAME_CHARS)));
    if (breaks_the_line(name))
        return std::unexpected(invalid("name must be a single line"));
    return FieldChange<std::string>::set(std::move(name));
}

struct AppDisplay::State {
    std::mutex mutex;
    // An empty optional means the index was asked and holds no record, which spares asking again;
    // a key that is absent has not been looked up yet.
    std::map<std::string, std::optional<metadata::AppDisplayRecord>, std::less<>> cache;
};

std::shared_ptr<AppDisplay> AppDisplay::create(AppDisplayDeps deps)
{
    if (!deps.registry)
        deps.registry = registry::NyAppRegistry::shared();
    if (!deps.index)
        deps.index = [] { return metadata::current_index(); };
    if (!deps.platform)
        deps.platform = [] { return get_platform(); };
    if (!deps.home_app_id)
        deps.home_app_id = [] { return app_context::home_app_id(); };
    if (!deps.running_app_name)
        deps.running_app_name = [](std::string const& app_id) -> std::optional<std::string> {
            auto app = runtime_registry::try_get(app_id);
            if (!app)
                return std::nullopt;
            return app->config_snapshot().app_name;
        };
    // The index getter is copied into the lambda because deps is moved away below. A release
    // manifest wins over a draft one, and an unreadable manifest or an empty name moves on to the
    // next channel.
    if (!deps.installed_app_name)
        deps.installed_app_name = [index = deps.index](std::string const& app_id) -> std::optional<std::string> {
            auto opened = index();
            if (!opened)
                return std::nullopt;
            for (auto const channel : { Channel::Release, Channel::Draft }) {
                auto record = opened->get(app_id, channel);
                if (!record || !*record)
                    continue;
                if (auto manifest = validate_installed_nyapp_manifest((*record)->install_path); manifest && !manifest->app_name.empty())
                    return manifest->app_name;
            }
            return std::nullopt;
        };
    return std::shared_ptr<AppDisplay>(new AppDisplay(std::move(deps)));
}

std::shared_ptr<AppDisplay> AppDisplay::shared()
{
    static auto const display = create();
    return display;
}

AppDisplay::AppDisplay(AppDisplayDeps deps)
    : m_deps(std::move(deps))
    , m_state(std::make_shared<State>())
{
}

std::optional<metadata::AppDisplayRecord> AppDisplay::current(std::string const& app_id)
{
    auto index = m_deps.index();
    if (!index)
        return std::nullopt;
    auto const key = metadata::registry_key(app_id, index->env());
    // The lock covers both the index read and the cache store. Otherwise a read of the old record
    // could be stored after a writer had called forget, and the stale value would stay.
    std::lock_guard lock(m_state->mutex);
    if (auto it = m_state->cache.find(key); it != m_state->cache.end())
        return it->second;
    // A failed read is not cached, so the next call tries again.
    auto record = index->app_display_get(app_id);
    if (!record)
        return std::nullopt;
    m_state->cache[key] = *record;
    return std::move(*record);
}

void AppDisplay::forget(std::string const& app_id)
{
    auto index = m_deps.index();
    if (!index)
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->cache.erase(metadata::registry_key(app_id, index->env()));
}

std::optional<fs::path> AppDisplay::icon_dir() const
{
    auto platform = m_deps.platform();
    if (!platform)
        return std::nullopt;
    return fs::path(platform->data_dir()) / "velmora" / "nyapps" / cache::DISPLAY_ICONS_FOLDER;
}

// Merges the patch into the stored record, writes it, then tidies up the icon that lost its place.
// The lock is taken before the record is read, so two patches to one app cannot overwrite each
// other's fields.
std::expected<void, NyAppError> AppDisplay::apply_patch(std::string const& app_id, AppDisplayPatch const& patch)
{
    auto const dir = icon_dir();
    if (!dir)
        return std::unexpected(runtime_not_ready());
    std::lock_guard lock(write_lock());
    // Under the lock no other display change is writing, so any .part file found here is a
    // leftover.
    remove_part_files(*dir);
    auto index = VELMORA_TRY(m_deps.index());
    auto stored = VELMORA_TRY(index.app_display_get(app_id));
    auto const current = stored.value_or(metadata::AppDisplayRecord {});

    // A field whose change is neither Clear nor Set keeps its stored value.
    std::optional<std::string> name = current.name;
    if (patch.name.kind == FieldChange<std::string>::Kind::Clear)
        name.reset();
    else if (patch.name.kind == FieldChange<std::string>::Kind::Set)
        name = patch.name.value;
    std::optional<std::string> icon = current.icon_file;
    if (patch.icon.kind == FieldChange<fs::path>::Kind::Clear) {
        icon.reset();
    } else if (patch.icon.kind == FieldChange<fs::path>::Kind::Set) {
        auto data = VELMORA_TRY(read_icon(patch.icon.value));
        // The file is stored before the record that names it, so a record is not written for an
        // icon that failed to store.
        auto file = VELMORA_TRY(store_icon(*dir, data.bytes, data.extension));
        icon = std::move(file);
    }
    // Choosing the same image again yields the same hash name, so it ends here without a write or
    // a notification.
    if (name == current.name && icon == current.icon_file)
        return {};

    // With neither name nor icon left, the index is given no record instead of an empty one.
    std::optional<metadata::AppDisplayRecord> next;
    if (name || icon)
        next = metadata::AppDisplayRecord { name, icon };
    auto const written = index.app_display_set(app_id, next);

    // The icon that may have lost its last reference: the old one after a write, the new
    // one after a failed write.
    auto const& candidate = written ? current.icon_file : icon;
    // Going from a.png to b.png, a successful write makes a.png the candidate and a failed one
    // b.png. When only the name changes both are equal and nothing is deleted.
    auto const& other = written ? icon : current.icon_file;
    if (candidate && candidate != other) {
        // Another app may use the same file, so the index decides; if it cannot answer, the file
        // stays.
        if (auto referenced = index.app_display_referenced_icon_files())
            remove_unreferenced(*dir, { *candidate }, *referenced);
    }
    // The cached record is dropped even when the write failed, and before the notification, so
    // that a listener asking for the name or icon gets the new record.
    forget(app_id);
    VELMORA_TRY_VOID(written);
    m_deps.registry->notify_changed({ app_id });
    return {};
}

std::expected<void, NyAppError> AppDisplay::remove_choice(std::string const& app_id)
{
    std::lock_guard lock(write_lock());
    auto index = VELMORA_TRY(m_deps.index());
    auto removed = index.app_display_remove(app_id);
    // Runs before the result is checked, so the next read goes back to the index whether or not
    // the removal worked.
    forget(app_id);
    VELMORA_TRY_VOID(removed);
    auto const dir = icon_dir();
    if (!dir)
        return {};
    auto referenced = VELMORA_TRY(index.app_display_referenced_icon_files());
    // Every stored icon no record references goes, this app's and any an earlier failure
    // left behind; temporary files are the next display change's to clear.
    std::vector<std::string> stored;
    std::error_code error;
    // Names are collected first and deleted afterwards, so the directory does not change while it
    // is being walked.
    for (auto it = fs::directory_iterator(*dir, error); !error && it != fs::directory_iterator(); it.increment(error))
        if (it->path().extension() != ".part")
            stored.push_back(it->path().filename().string());
    remove_unreferenced(*dir, stored, referenced);
    return {};
}

std::optional<std::string> AppDisplay::display_name(std::string const& app_id)
{
    m_deps.registry->ensure_fresh({ app_id });
    if (auto record = current(app_id); record && record->name) {
        // A stored name that is blank ends the search with no name; it does not fall through to
        // the registry or the manifest.
        if (base::is_blank(*record->name))
            return std::nullopt;
        return record->name;
    }
    if (m_deps.registry->has_provider()) {
        auto cached = m_deps.registry->cached_record(app_id);
        if (cached.record && cached.record->name && !base::is_blank(*cached.record->name))
            return cached.record->name;
    }
    if (auto name = m_deps.running_app_name(app_id); name && !base::is_blank(*name))
        return name;
    if (auto name = m_deps.installed_app_name(app_id); name && !base::is_blank(*name))
        return name;
    return std::nullopt;
}

// A chosen icon wins even for the home app. If its file is gone, the search goes on as if none had
// been chosen.
NyAppIcon AppDisplay::display_icon(std::string const& app_id)
{
    m_deps.registry->ensure_fresh({ app_id });
    std::error_code error;
    if (auto record = current(app_id); record && record->icon_file) {
        if (auto dir = icon_dir(); dir && fs::is_regular_file(*dir / *record->icon_file, error))
            return { NyAppIcon::Kind::File, (*dir / *record->icon_file).string() };
    }
    std::optional<std::string> candidate;
    if (m_deps.registry->has_provider()) {
        auto cached = m_deps.registry->cached_record(app_id);
        if (cached.record && cached.record->icon_file) {
            if (auto dir = m_deps.registry->icons_dir()) {
                auto const path = *dir / *cached.record->icon_file;
                if (fs::exists(path, error) && !base::is_blank(path.string()))
                    candidate = path.string();
            }
        }
    }
    // The home app is reported as its own kind, with the registry's icon attached when there is
    // one; other apps get that icon as a plain file, or the default result.
    if (auto home = m_deps.home_app_id(); home && *home == app_id)
        return { NyAppIcon::Kind::Home, std::move(candidate) };
    if (candidate)
        return { NyAppIcon::Kind::File, std::move(candidate) };
    return {};
}

std::optional<std::string> display_name(std::string const& app_id) { return AppDisplay::shared()->display_name(app_id); }

NyAppIcon display_icon(std::string const& app_id) { return AppDisplay::shared()->display_icon(app_id); }

}
