/*
 * Maps plugin names and versions to folders under the data directory and finds the resources
 * inside them. The parsers split plugin paths and plugin URLs into a name and a page without
 * touching the disk. Resolving and reading a resource both start from installed_plugin_dir, which
 * demands that the plugin is declared and that its folder lies within the plugin store. An owner
 * file beside a version's folder holds a plugin id, and a different id there makes the folder
 * count as foreign.
 */
#include <velmora/nyapp/store/plugin_paths.h>

#include <velmora/app_context/service_env.h>
#include <velmora/base/files/atomic_file.h>
#include <velmora/base/files/file_beneath.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/package/resource_uri.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::nyapp::plugin_paths {

namespace fs = std::filesystem;

namespace {

// Splits at the first slash and drops further slashes before the page: "shop//a/b" gives "shop"
// and "a/b", "shop" gives "shop" and an empty page, and "/a" gives nothing because the name is
// empty.
std::optional<std::pair<std::string, std::string>> split_name_page(std::string_view text)
{
    auto const slash = text.find('/');
    auto const name = text.substr(0, slash);
    auto page = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (name.empty())
        return std::nullopt;
    while (page.starts_with('/'))
        page.remove_prefix(1);
    return std::pair { std::string(name), std::string(page) };
}

// Compares path text only, so callers pass canonical paths, in which links and ".." are already
// resolved. With the base /s/p, /s/p/x yields "x" and passes, /s/p itself yields "." and passes,
// and /s/q yields "../q" and fails.
bool lies_within(fs::path const& path, fs::path const& base)
{
    auto const relative = path.lexically_relative(base);
    return !relative.empty() && *relative.begin() != "..";
}

void warn(std::string message)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(log::LogLevel::Warn);
}

}

fs::path get_plugins_dir(fs::path const& data_dir)
{
    // The service environment is a path component, so each environment has its own set of
    // installed plugins.
    return data_dir / "velmora" / "plugins" / std::string(app_context::as_str(app_context::service_env()));
}

fs::path get_plugin_dir(fs::path const& data_dir, std::string_view name, std::string_view version)
{
    return get_plugins_dir(data_dir) / std::string(name) / std::string(version);
}

fs::path plugin_owner_file(fs::path const& data_dir, std::string_view name, std::string_view version)
{
    // The suffix is appended to the version as text: version 1.0 has the folder "1.0" and, next to
    // it, the file "1.0.nyPluginId".
    return get_plugins_dir(data_dir) / std::string(name) / (std::string(version) + ".nyPluginId");
}

std::optional<std::string> plugin_owner(fs::path const& data_dir, std::string_view name, std::string_view version)
{
    // A file that is missing and one that cannot be read give the same answer, no owner. The
    // content is returned unchanged, and installed_plugin compares it exactly.
    auto text = base::read_file(plugin_owner_file(data_dir, name, version));
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

InstalledPlugin installed_plugin(fs::path const& data_dir, std::string_view name, NyPlugin const& plugin)
{
    std::error_code error;
    if (!fs::exists(get_plugin_dir(data_dir, name, plugin.version), error))
        return InstalledPlugin::Absent;
    auto const owner = plugin_owner(data_dir, name, plugin.version);
    // The condition groups as (no owner, or the same id). A folder without a readable owner file
    // therefore counts as ours, and only a differing id makes it foreign.
    return !owner || *owner == plugin.ny_plugin_id ? InstalledPlugin::Ours : InstalledPlugin::Foreign;
}

std::optional<std::pair<std::string, std::string>> parse_plugin_page_path(std::string_view path)
{
    if (!path.starts_with("plugin/"))
        return std::nullopt;
    // Seven is the length of "plugin/", so "plugin/shop/a" is split as "shop/a".
    return split_name_page(path.substr(7));
}

std::optional<std::pair<std::string, std::string>> parse_plugin_url(std::string_view url)
{
    auto const uri = UriParts::parse(url);
    if (!uri || uri->scheme != "ny" || uri->host != "plugin")
        return std::nullopt;
    std::string_view path = uri->path;
    while (path.starts_with('/'))
        path.remove_prefix(1);
    auto parts = split_name_page(path);
    if (!parts)
        return std::nullopt;
    // Trailing blanks are cut from the page alone; the name stays as written. A page of nothing
    // but blanks becomes empty.
    while (!parts->second.empty() && (parts->second.back() == ' ' || parts->second.back() == '\t'))
        parts->second.pop_back();
    return parts;
}

namespace {

std::unexpected<NyAppError> plugin_resource_missing(std::string_view name, std::string_view path)
{
    return std::unexpected(NyAppError::resource_not_found(path.empty()
            ? fmt::format("Plugin directory not found: {}", name)
            : fmt::format("Plugin resource not found: plugin/{}/{}", name, path)));
}

// The installed folder of a declared plugin, in canonical form, inside the plugin store.
std::expected<fs::path, NyAppError> installed_plugin_dir(fs::path const& data_dir,
    std::map<std::string, NyPlugin> const& plugins, std::string_view name, std::string_view path)
{
    auto const plugin = plugins.find(std::string(name));
    if (plugin == plugins.end())
        return std::unexpected(NyAppError(NyAppError::Kind::PluginNotConfigured, std::string(name)));
    std::error_code error;
    // The canonical form needs an existing path and resolves links. Both sides of the containment
    // test below have to be in this form, since lies_within looks at text only.
    auto const root = fs::canonical(get_plugins_dir(data_dir), error);
    // Only a foreign folder is turned away here. An absent one fails at the next canonical call
    // and ends in the same not-found error.
    if (error || installed_plugin(data_dir, name, plugin->second) == InstalledPlugin::Foreign)
        return plugin_resource_missing(name, path);
    auto const dir = fs::canonical(get_plugin_dir(data_dir, name, plugin->second.version), error);
    if (error || !lies_within(dir, root))
        return plugin_resource_missing(name, path);
    return dir;
}

}

std::expected<fs::path, NyAppError> resolve_plugin_resource_path(fs::path const& data_dir,
    std::map<std::string, NyPlugin> const& plugins, std::string_view name, std::string_view path)
{
    auto dir = installed_plugin_dir(data_dir, plugins, name, path);
    // One return for two cases: the error from the lookup, or the plugin's folder itself when no
    // path was asked for.
    if (!dir || path.empty())
        return dir;
    std::error_code error;
    // Links and ".." are resolved before the containment test, so "../other/x" is judged by where
    // it leads and reported as not found.
    auto const resource = fs::canonical(*dir / std::string(path), error);
    if (error || !lies_within(resource, *dir))
        return plugin_resource_missing(name, path);
    return resource;
}

std::expected<std::string, NyAppError> read_plugin_resource(fs::path const& data_dir,
    std::map<std::string, NyPlugin> const& plugins, std::string_view name, std::string_view path)
{
    auto dir = VELMORA_TRY(installed_plugin_dir(data_dir, plugins, name, path));
    auto bytes = base::read_file_beneath(dir, std::string(path));
    if (!bytes)
        return std::unexpected(NyAppError::resource_not_found(fmt::format(
            "Plugin resource not found: plugin/{}/{}: {}", name, path, base::describe_beneath_error(bytes.error()))));
    return std::move(*bytes);
}

std::optional<std::map<std::string, std::string>> load_plugin_manifest_pages(fs::path const& data_dir,
    std::string_view name, std::string_view version)
{
    auto const file = get_plugin_dir(data_dir, name, version) / "nyplugin.json";
    std::error_code error;
    // A plugin without a manifest is an ordinary case and passes without a warning, unlike a
    // manifest that cannot be read or parsed.
    if (!fs::exists(file, error))
        return std::nullopt;
    auto text = base::read_file(file);
    if (!text) {
        warn(fmt::format("Failed to read plugin manifest {}: {}", file.string(), text.error().message()));
        return std::nullopt;
    }
    auto value = json::parse(*text);
    if (!value) {
        warn(fmt::format("Failed to parse plugin manifest {}: {}", file.string(), value.error().text()));
        return std::nullopt;
    }
    if (!value->is_object())
        return std::nullopt;
    auto pages = value->find("pages");
    if (pages == value->end() || !pages->is_array())
        return std::nullopt;
    std::map<std::string, std::string> map;
    // An entry that is no object, or lacks a textual name or path, is skipped and the others are
    // kept. With a repeated name the last entry wins. An empty list gives an empty map, which
    // differs from the nullopt returned without a pages array.
    for (auto const& page : *pages) {
        if (!page.is_object())
            continue;
        auto page_name = page.find("name");
        auto page_path = page.find("path");
        if (page_name == page.end() || page_path == page.end() || !page_name->is_string() || !page_path->is_string())
            continue;
        map[page_name->get<std::string>()] = page_path->get<std::string>();
    }
    return map;
}

}
