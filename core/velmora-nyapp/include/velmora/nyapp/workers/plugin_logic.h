#pragma once

// Plugin logic in an app's logic context. A plugin's script runs once per context and publishes
// its API with `registerPlugin(name, api)`; app code obtains it with `await requirePlugin(name)`,
// which asks the native loader `__NY_REQUIRE_PLUGIN__` to load the plugin's logic first. Plugin
// pages ("plugin/<name>/...") need the same load before their page object is created.
//
// Loading: the plugin must be declared in the app's manifest; its logic file lives in the host's
// plugin store (<data dir>/velmora/plugins/<env>/<name>/<version>/<main or logic.js>); a plugin
// that is not installed is obtained through the installer; the file is read off the worker
// thread and evaluated in the context. Everything here except the file read runs on the worker
// thread that owns the context.

#include <velmora/nyapp/package/manifest.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/script/engine/error.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::script {
class Context;
}

namespace velmora::nyapp {

// Downloads, verifies and installs a plugin version into the plugin store (the store layer).
// `done` runs once, on any thread.
class PluginInstaller {
public:
    virtual ~PluginInstaller() = default;
    virtual void install(std::string name, NyPlugin plugin, std::move_only_function<void(std::expected<void, NyAppError>)> done)
        = 0;
};

// What loading needs to know of the app the context serves.
struct PluginApp {
    std::string app_id;
    std::map<std::string, NyPlugin> plugins;
};

struct PluginLogicOptions {
    // The host's data directory, under which the plugin store lives.
    std::filesystem::path data_dir;
    std::shared_ptr<PluginInstaller> installer;
    // The app of the context; the current-app lookup of the runtime context when unset.
    std::function<std::expected<PluginApp, script::ScriptError>(script::Context&)> app_lookup;
    // Reads the script file `relative` beneath the plugin's folder `root` and calls `done` on any
    // thread; a reader thread per read when unset.
    std::function<void(std::filesystem::path root, std::filesystem::path relative,
        std::move_only_function<void(std::expected<std::string, script::ScriptError>)>)>
        read_file;
};

// Plugin names and versions from a manifest become folder and file names: only plain names are
// accepted (not empty, not "." or "..", no separators, control characters or NUL, at most 255
// bytes).
bool is_plain_plugin_name(std::string_view name);

// The logic file of an installed plugin: `main` inside its folder when that is a plain relative
// path (no parent or current-folder steps, not absolute, no backslash), else "logic.js"; none
// when the file does not exist or the name or version is not plain.
std::optional<std::filesystem::path> get_plugin_logic_js(std::filesystem::path const& data_dir,
    std::string_view name, NyPlugin const& plugin);

using PluginLoaded = std::move_only_function<void(std::expected<void, script::ScriptError>)>;

// Loads the plugin's logic into the context once. A caller that arrives while another load of
// the same plugin is reading or evaluating its file waits for that load's outcome. `done` runs
// on the worker thread; it is dropped uncalled when the context shuts down first.
void ensure_plugin_logic_loaded(std::shared_ptr<script::Context> const& context, PluginLogicOptions const& options,
    std::string const& name, PluginLoaded done);

// The same for the plugin of a plugin page path; any other path succeeds at once.
void ensure_plugin_logic_loaded_for_page_path(std::shared_ptr<script::Context> const& context,
    PluginLogicOptions const& options, std::string_view page_path, PluginLoaded done);

// Context creation: the native loader `__NY_REQUIRE_PLUGIN__` (a promise per call, settled by a
// context task) and the registry script (`registerPlugin`, `requirePlugin`,
// `__NY_PLUGIN_REGISTRY__`).
std::expected<void, script::ScriptError> install_plugin_runtime(script::Context& context, PluginLogicOptions options);

}
