#pragma once

// Where installed plugins live and how a plugin page or resource a mini-app names is found:
// <data dir>/velmora/plugins/<env>/<name>/<version>, nothing outside it.

#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/manifest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::nyapp::plugin_paths {

// <data dir>/velmora/plugins/{prod|dev} after the running service environment.
std::filesystem::path get_plugins_dir(std::filesystem::path const& data_dir);
std::filesystem::path get_plugin_dir(std::filesystem::path const& data_dir, std::string_view name, std::string_view version);

// Plugin folders are named by the short name an app's manifest gives the plugin, so apps that
// use one plugin share its installed versions. Two apps may give one short name to different
// plugins, though: each installed version records the plugin id it was installed for
// ("<version>.nyPluginId" beside the version folder), and a folder installed for another id
// is never served in place of the declared plugin. Folders from before that record are
// taken as they are.
std::filesystem::path plugin_owner_file(std::filesystem::path const& data_dir, std::string_view name, std::string_view version);

enum class InstalledPlugin : std::uint8_t {
    Absent,  // no folder for this name and version
    Ours,    // installed for this plugin id (or before ids were recorded)
    Foreign, // installed for another plugin id under the same short name
};
InstalledPlugin installed_plugin(std::filesystem::path const& data_dir, std::string_view name, NyPlugin const& plugin);
// The plugin id the version was installed for; none when nothing is recorded.
std::optional<std::string> plugin_owner(std::filesystem::path const& data_dir, std::string_view name, std::string_view version);

// "plugin/<name>/<page>": the name and the page (leading "/" removed); nothing otherwise or for
// an empty name.
std::optional<std::pair<std::string, std::string>> parse_plugin_page_path(std::string_view path);
// "ny://plugin/<name>/<page>": the same, trailing blanks and tabs of the page dropped.
std::optional<std::pair<std::string, std::string>> parse_plugin_url(std::string_view url);

// The canonical file (or, for an empty path, directory) of a resource inside the declared
// plugin's version directory, installed for its plugin id. PluginNotConfigured for an
// undeclared plugin; ResourceNotFound
// "Plugin resource not found: plugin/{}/{}" / "Plugin directory not found: {}" otherwise.
std::expected<std::filesystem::path, NyAppError> resolve_plugin_resource_path(std::filesystem::path const& data_dir,
    std::map<std::string, NyPlugin> const& plugins, std::string_view name, std::string_view path);

// The bytes of `path` inside a declared plugin's installed folder, opened beneath that folder so
// that no link leads out of it; ResourceNotFound "Plugin resource not found: plugin/{}/{}: {why}"
// otherwise.
std::expected<std::string, NyAppError> read_plugin_resource(std::filesystem::path const& data_dir,
    std::map<std::string, NyPlugin> const& plugins, std::string_view name, std::string_view path);

// The "pages" of the installed plugin's "nyplugin.json" (name -> path); nothing when the file
// is missing, unreadable or not JSON (the last two logged as warnings).
std::optional<std::map<std::string, std::string>> load_plugin_manifest_pages(std::filesystem::path const& data_dir,
    std::string_view name, std::string_view version);

}
