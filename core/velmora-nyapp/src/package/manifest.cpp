/*
 * Turns the JSON of a nyapp manifest into a checked NyAppConfig and answers questions about the
 * result. from_value works in numbered steps and stops at the first failure; later steps build on
 * earlier ones, as the tab bar check does on the checked pages. unknown_keys is a separate pass
 * over the raw JSON that yields notes instead of errors. The remaining methods read the finished
 * config, to compare the runtime floor, find the logic script or look for page files on disk.
 */
#include <velmora/nyapp/package/manifest.h>

#include "decode_helpers.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/error.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <sys/stat.h>

namespace velmora::nyapp {

using detail::failure;

namespace {

struct Version3 {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

// Exactly three "."-separated unsigned 32-bit decimal numbers, each optionally preceded by "+".
std::optional<Version3> parse_version(std::string_view text)
{
    // "1.2.3" and "+1.2.3" are accepted. "1.2" has too few parts, "1..2" has an empty one,
    // "++1.0.0" keeps a sign after the first is dropped, and 4294967296 no longer fits 32 bits, so
    // these are refused.
    std::uint32_t parts[3];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('.', start);
        auto part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (count == 3)
            return std::nullopt;
        if (part.starts_with('+'))
            part.remove_prefix(1);
        if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
        if (ec != std::errc() || ptr != part.data() + part.size())
            return std::nullopt;
        ++count;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (count != 3)
        return std::nullopt;
    return Version3 { parts[0], parts[1], parts[2] };
}

json::Result decode_logic(json::Value const& value, NyAppLogicEntry& out)
{
    // The string is taken as it stands; from_value trims it and checks the path later.
    if (value.is_boolean())
        out = value.get<bool>();
    else if (value.is_string())
        out = value.get<std::string>();
    else
        return std::unexpected(failure("data did not match any variant of untagged enum NyAppLogicEntry"));
    return {};
}

json::Result decode_appearance(json::Value const& value, app_context::AppearancePreference& out)
{
    auto read = VELMORA_TRY(app_context::appearance_preference_from_json(value));
    out = read;
    return {};
}

bool is_page_name(std::string_view name)
{
    // A "-" may not come first but may follow, so "home-1" passes and "-home" does not. Only ASCII
    // letters and digits count, whatever the locale.
    return !name.empty() && !name.starts_with('-') && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

}

json::Result decode(json::Value const& value, NyAppPageEntry& out)
{
    json::RecordReader record(value, "struct NyAppPageEntry");
    record.required("name", out.name);
    record.required("path", out.path);
    return record.finish();
}

json::Result decode(json::Value const& value, NyPlugin& out)
{
    json::OrderedMap<std::string> pages;
    json::RecordReader record(value, "struct NyPlugin");
    record.defaulted("nyPluginId", out.ny_plugin_id);
    record.defaulted("version", out.version);
    record.defaulted("main", out.main);
    record.defaulted("pages", pages);
    auto result = record.finish();
    // The pages are moved over even when reading failed, so the caller must look at the result
    // before using the plugin. emplace leaves a name that is already in the map as it was.
    for (auto& [name, path] : pages.entries)
        out.pages.emplace(std::move(name), std::move(path));
    return result;
}

bool is_safe_plugin_component(std::string_view text)
{
    // Accepts text that can stand as one path component: "a/b", "C:x" and ".." are refused. Blanks
    // are not trimmed here, which is why from_value trims a version before asking.
    return !text.empty() && text.find_first_of("/\\:") == std::string_view::npos && text != "." && text != "..";
}

// Judges the text alone, without touching the file system. Any ".." is refused, even in "a/../b",
// which would end up inside the package.
bool stays_within_package(std::string_view path)
{
    auto const trimmed = base::trim(path);
    if (trimmed.empty() || trimmed.find('\\') != std::string_view::npos || trimmed.starts_with('/'))
        return false;
    bool first = true;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        auto end = trimmed.find('/', start);
        if (end == std::string_view::npos)
            end = trimmed.size();
        auto const segment = trimmed.substr(start, end - start);
        start = end + 1;
        // Doubled or trailing slashes give empty segments, which change nothing, so "a//b" and
        // "a/" pass.
        if (segment.empty())
            continue;
        if (segment == "..")
            return false;
        // A "." is accepted only after a plain name: "a/./b" passes, "./a" does not.
        if (segment == ".") {
            if (first)
                return false;
            continue;
        }
        first = false;
    }
    return true;
}

namespace {

void note_unknown_keys(json::Value const& object, std::string const& where, std::initializer_list<std::string_view> known,
    std::vector<std::string>& notes)
{
    // Entries of "pages" are passed in unchecked, so one that is not an object has to be skipped
    // here; the typed reading deals with wrong types.
    if (!object.is_object())
        return;
    for (auto member = object.begin(); member != object.end(); ++member) {
        std::string const& key = member.key();
        if (std::ranges::find(known, std::string_view(key)) != known.end())
            continue;
        // The prefix tells where the key was met: a key "nme" in the first page is reported as
        // "pages[0].nme", and a suggestion carries the same prefix.
        auto line = fmt::format("unknown key `{}{}` is ignored", where, key);
        // The braced list of a caller lives until the call returns, so it can be viewed through a
        // span here.
        if (auto const meant = base::nearest_name(key, std::span(known.begin(), known.size())))
            line += fmt::format("; did you mean `{}{}`?", where, *meant);
        notes.push_back(std::move(line));
    }
}

}

std::vector<std::string> NyAppConfig::unknown_keys(json::Value const& manifest)
{
    std::vector<std::string> notes;
    // The browser's own manifest also names the control protocol its shell reads.
    note_unknown_keys(manifest, "",
        { "appId", "appName", "name", "version", "minRuntime", "logic", "pages", "tabBar", "appearance", "plugins",
            "controlProtocolVersion" },
        notes);
    // Without this test the find below would run on a value that is not an object.
    if (!manifest.is_object())
        return notes;
    if (auto pages = manifest.find("pages"); pages != manifest.end() && pages->is_array())
        for (std::size_t i = 0; i < pages->size(); ++i)
            note_unknown_keys((*pages)[i], fmt::format("pages[{}].", i), { "name", "path" }, notes);
    return notes;
}

std::expected<NyAppConfig, json::Error> NyAppConfig::from_value(json::Value const& manifest)
{
    // 1-2. Keys of older manifest formats, named with their replacement.
    if (manifest.is_object()) {
        // Has to come before the typed reading, which ignores unknown keys and would drop an
        // "appService" without a word.
        if (manifest.contains("appService"))
            return std::unexpected(failure("\"appService\" is no longer supported; use \"logic\" instead"));
        if (auto tab_bar = manifest.find("tabBar"); tab_bar != manifest.end())
            if (auto removed = removed_tab_bar_key(*tab_bar))
                return std::unexpected(failure(std::move(*removed)));
    }

    // 3. Typed reading; unknown top-level keys are ignored.
    NyAppConfig config;
    // Read into locals because they are not stored as they come: a blank floor must end up as
    // none, and the plugins move into a map sorted by name.
    std::optional<std::string> min_runtime;
    json::OrderedMap<NyPlugin> plugins;
    {
        json::RecordReader record(manifest, "struct NyAppConfig");
        record.defaulted("appId", config.app_id);
        // Either key fills the application name.
        record.defaulted({ "appName", "name" }, config.app_name);
        record.defaulted("version", config.version);
        record.optional("minRuntime", min_runtime);
        record.optional("logic", config.logic, decode_logic);
        record.defaulted("pages", config.pages);
        record.optional("tabBar", config.tab_bar);
        record.defaulted("appearance", config.appearance, decode_appearance);
        record.defaulted("plugins", plugins);
        // A type error names the key it was met in ("pages: invalid type: ..."), as the rules
        // below do.
        if (auto read = record.finish(); !read)
            return std::unexpected(failure(read.error().located_text()));
    }

    // 4. The version.
    config.version = std::string(base::trim(config.version));
    // Tested apart from the format, so a version of blanks gets its own message instead of the one
    // about three numbers.
    if (config.version.empty())
        return std::unexpected(failure("\"version\" must not be empty"));
    if (!parse_version(config.version))
        return std::unexpected(failure("\"version\" must be a semantic version (major.minor.patch)"));

    // 5. The runtime floor; blank means none.
    if (min_runtime) {
        // " 1.2.0 " is stored as "1.2.0", while blanks leave the floor unset, so
        // ensure_runtime_satisfies accepts any runtime.
        auto const trimmed = std::string(base::trim(*min_runtime));
        if (!trimmed.empty() && !parse_version(trimmed))
            return std::unexpected(failure("\"minRuntime\" must be a semantic version (major.minor.patch)"));
        if (!trimmed.empty())
            config.min_runtime = trimmed;
    }

    // 6. The logic script's path.
    if (config.logic) {
        // A boolean needs no check. The pointer leads into the config itself, so the trimmed path
        // assigned at the end replaces the original in place, while the refusal above it still
        // quotes the text as written.
        if (auto* path = std::get_if<std::string>(&*config.logic)) {
            auto const trimmed = std::string(base::trim(*path));
            if (trimmed.empty())
                return std::unexpected(failure("\"logic\" entry must not be empty"));
            if (!stays_within_package(trimmed))
                return std::unexpected(failure("\"logic\" entry must stay within the nyapp package: " + json::quote(*path)));
            *path = trimmed;
        }
    }

    // 7. Pages.
    if (config.pages.empty())
        return std::unexpected(failure("\"pages\" must not be empty"));
    for (std::size_t i = 0; i < config.pages.size(); ++i) {
        auto const& page = config.pages[i];
        if (!is_page_name(page.name))
            return std::unexpected(failure("\"pages\" entry name must use letters, numbers, '_' or '-': " + json::quote(page.name)));
        // Each name is compared with those before it, and letter case counts: "Home" and "home"
        // are two pages. Unique names let the tab bar lookup below find at most one page.
        for (std::size_t j = 0; j < i; ++j)
            if (config.pages[j].name == page.name)
                return std::unexpected(failure("\"pages\" entry name must be unique: " + json::quote(page.name)));
        if (!stays_within_package(page.path))
            return std::unexpected(failure("\"pages\" entry path must stay within the nyapp package: " + json::quote(page.path)));
    }

    // 8. Plugins, in ascending name order.
    for (auto& [name, plugin] : plugins.entries)
        config.plugins.emplace(std::move(name), std::move(plugin));
    // The map is sorted, so with several bad plugins the first by name is reported, whatever their
    // order in the manifest.
    for (auto& [name, plugin] : config.plugins) {
        if (!is_safe_plugin_component(name))
            return std::unexpected(failure("\"plugins\" names must be safe path components: " + json::quote(name)));
        // The trimmed version is checked and then stored, so " 1.0 " becomes "1.0"; a blank one is
        // empty after trimming and is refused.
        auto const version = std::string(base::trim(plugin.version));
        if (!is_safe_plugin_component(version))
            return std::unexpected(failure(fmt::format("\"plugins.{}.version\" must be a safe path component: {}", name, json::quote(plugin.version))));
        plugin.version = version;
    }

    // 9. The tab bar, whose items name manifest pages.
    if (config.tab_bar) {
        // The lookup gives the path of the page with that name, or nothing if there is none. It
        // refers to the local config, so it must not be kept after the validation returns.
        auto const& pages = config.pages;
        auto lookup = [&pages](std::string_view name) -> std::optional<std::string> {
            for (auto const& page : pages)
                if (page.name == name)
                    return page.path;
            return std::nullopt;
        };
        VELMORA_TRY_VOID(validate_tab_bar(*config.tab_bar, lookup));
    }
    return config;
}

std::expected<void, NyAppError> NyAppConfig::ensure_runtime_satisfies(std::string_view label) const
{
    if (!min_runtime)
        return {};
    // The result is used below without a test, so NYAPP_RUNTIME_VERSION must itself be three
    // dot-separated numbers.
    auto const host = parse_version(NYAPP_RUNTIME_VERSION);
    auto const required = parse_version(*min_runtime);
    if (!required) // from_value refuses such a floor; a hand-built config still gets an answer
        return std::unexpected(NyAppError::invalid_parameter(
            fmt::format("invalid minRuntime '{}' for {} {}", *min_runtime, label, version)));
    // Pairs compare the major number first, then the minor; the patch does not count. A floor of
    // 1.4.9 accepts runtime 1.4.0 and 2.0.0 but not 1.3.9, and the message below therefore names
    // only major and minor.
    if (std::pair(host->major, host->minor) >= std::pair(required->major, required->minor))
        return {};
    return std::unexpected(NyAppError::requires_runtime_upgrade(
        fmt::format("{} update {} requires runtime >= {}.{}, current SDK runtime is {}; update host app first",
            label, version, required->major, required->minor, NYAPP_RUNTIME_VERSION)));
}

// A missing "logic" and a true one both mean the default script, false means no script at all, and
// a string is the path that from_value has trimmed and checked.
std::optional<std::string> NyAppConfig::logic_entry() const
{
    if (!logic)
        return std::string(DEFAULT_LOGIC_SCRIPT);
    if (auto const* enabled = std::get_if<bool>(&*logic))
        return *enabled ? std::optional<std::string>(DEFAULT_LOGIC_SCRIPT) : std::nullopt;
    return std::get<std::string>(*logic);
}

// The first page in manifest order is the start page. The empty string can only come from a config
// without pages, which from_value refuses.
std::string NyAppConfig::get_initial_route() const { return pages.empty() ? std::string() : pages.front().path; }

std::optional<std::string> NyAppConfig::missing_page_file(std::filesystem::path const& folder) const
{
    // A page whose file is not in the folder would open as an error document in place of the
    // page, with no word for the author in the window.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::string_view const path = pages[i].path;
        // Such a path is not looked up in this folder, so it is never reported as missing.
        if (path.starts_with("plugin/"))
            continue;
        // The query and fragment are no part of the file name: "home.html?tab=1#top" is looked up
        // as "home.html". Without either mark the whole path is used.
        auto const relative = path.substr(0, path.find_first_of("?#"));
        // Joining an absolute path would discard the folder, so a leading "/" is dropped first and
        // "/home.html" is looked up inside it.
        auto const page = folder / std::filesystem::path(relative).relative_path();
        // stat follows symbolic links, so a link to a regular file counts as present; a directory
        // does not. The first page that fails is reported by its index, counted from 0, with its
        // path as written.
        struct stat info {};
        if (::stat(page.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return fmt::format("pages[{}].path: there is no file {} in the folder", i, path);
    }
    return std::nullopt;
}

std::vector<std::string> NyAppConfig::page_paths() const
{
    std::vector<std::string> out;
    out.reserve(pages.size());
    for (auto const& page : pages)
        out.push_back(page.path);
    return out;
}

}
