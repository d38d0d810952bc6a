#include <velmora/nyapp/workers/plugin_logic.h>

#include "nyapp_scripts.h"
#include "worker_log.h"

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/workers/app_runtime_context.h>
#include <velmora/nyapp/workers/context_tasks.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/store/plugin_paths.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace velmora::nyapp {

namespace fs = std::filesystem;

namespace {

script::ScriptError internal(std::string message) { return script::ScriptError::with_code("E_INTERNAL", std::move(message)); }

// Loads of plugin logic in flight in one context, with the callers waiting for them.
class PluginLoadsInFlight final : public script::ContextService {
public:
    std::map<std::string, std::vector<PluginLoaded>> waiting;
};

std::shared_ptr<PluginLoadsInFlight> loads_of(script::Context& context)
{
    return context.ensure_service<PluginLoadsInFlight>([] { return std::make_shared<PluginLoadsInFlight>(); });
}

std::expected<PluginApp, script::ScriptError> lookup_app(script::Context& context, PluginLogicOptions const& options)
{
    if (options.app_lookup)
        return options.app_lookup(context);
    auto app = VELMORA_TRY(current_nyapp(context));
    auto guard = app->config();
    return PluginApp { app->appid(), guard.config.plugins };
}

// Reads beneath the plugin's folder, so that no link in it leads the worker to a script outside.
void read_on_reader_thread(fs::path root, fs::path relative,
    std::move_only_function<void(std::expected<std::string, script::ScriptError>)> done)
{
    auto shared_done = std::make_shared<decltype(done)>(std::move(done));
    bool const started = base::Thread::detached({ .name = "plugin-read" }, [root, relative, shared_done]() mutable {
        auto& done = *shared_done;
        auto text = base::read_file_beneath(root, relative);
        if (!text) {
            done(std::unexpected(script::ScriptError::with_code(base::leaves_root(text.error()) ? "E_PERMISSION_DENIED" : "E_IO",
                fmt::format("failed to read {}: {}", (root / relative).string(), base::describe_beneath_error(text.error())))));
            return;
        }
        done(std::move(*text));
    });
    if (!started)
        (*shared_done)(std::unexpected(script::ScriptError::with_code("E_IO",
            fmt::format("failed to read {}: the reader thread could not be started", (root / relative).string()))));
}

// Waits on the worker thread for something that completes elsewhere: `start` gets a settler it
// may use from any thread; `done` runs on the worker thread with the settled value, and is
// dropped when the context shuts down first.
void await_elsewhere(script::Context& context, std::move_only_function<void(script::Deferred)> start,
    std::move_only_function<void(JSContextRef, std::expected<JSValueRef, script::ScriptError>)> done)
{
    auto const ctx = script::global_context(context);
    auto created = script::Deferred::create(ctx);
    if (!created) {
        done(ctx, std::unexpected(created.error()));
        return;
    }
    auto [promise, deferred] = std::move(*created);
    script::Protected kept(ctx, promise);
    start(std::move(deferred));
    script::await_value(ctx, kept.get(), std::move(done));
}

// Every caller of one load gets its outcome.
void settle_load(script::Context& context, std::string const& name, std::expected<void, script::ScriptError> result,
    PluginLoaded first)
{
    auto loads = loads_of(context);
    std::vector<PluginLoaded> waiting;
    if (loads) {
        if (auto found = loads->waiting.find(name); found != loads->waiting.end()) {
            waiting = std::move(found->second);
            loads->waiting.erase(found);
        }
    }
    first(result);
    for (auto& waiter : waiting)
        waiter(result);
}

// Steps from the mark on: the file is read off the worker, then evaluated in the context.
void load_file(std::shared_ptr<script::Context> const& context, PluginLogicOptions const& options, std::string app_id,
    std::string name, fs::path folder, fs::path file, PluginLoaded done)
{
    auto marked = mark_plugin_loaded(*context, name);
    if (!marked) {
        auto message = fmt::format("Plugin logic load check failed: {}", marked.error().text());
        worker_log::error(message, app_id);
        done(std::unexpected(internal(std::move(message))));
        return;
    }
    auto loads = loads_of(*context);
    if (!*marked) {
        // Loaded already, or being loaded by an earlier caller whose outcome this one shares.
        if (loads) {
            if (auto found = loads->waiting.find(name); found != loads->waiting.end()) {
                found->second.push_back(std::move(done));
                return;
            }
        }
        done({});
        return;
    }
    if (loads)
        loads->waiting.try_emplace(name);

    // The name is unmarked again, so that a later call tries afresh.
    auto fail = [app_id, name](script::Context& context, script::ScriptError error, PluginLoaded done) {
        (void)unmark_plugin_loaded(context, name);
        worker_log::error(fmt::format("Failed to load plugin logic.js: {}", error.text()), app_id);
        settle_load(context, name, std::unexpected(std::move(error)), std::move(done));
    };
    if (file.extension() != ".js") {
        fail(*context, script::ScriptError::with_code("E_NOT_SUPPORTED", fmt::format("unsupported script file: {}", file.string())),
            std::move(done));
        return;
    }
    auto read = options.read_file ? options.read_file : read_on_reader_thread;
    await_elsewhere(
        *context,
        [read, relative = file.lexically_relative(folder), folder](script::Deferred settle) mutable {
            read(folder, relative, [settle = std::make_shared<script::Deferred>(std::move(settle))](auto result) {
                if (result)
                    settle->resolve_json(json::Value(std::move(*result)));
                else
                    settle->reject(std::move(result.error()));
            });
        },
        [weak = std::weak_ptr<script::Context>(context), fail, name, file, done = std::move(done)](
            JSContextRef ctx, std::expected<JSValueRef, script::ScriptError> text) mutable {
            auto context = weak.lock();
            if (!context || context->is_shutting_down())
                return;
            auto source = text ? script::to_string(ctx, *text) : std::unexpected(text.error());
            if (!source) {
                fail(*context, std::move(source.error()), std::move(done));
                return;
            }
            if (auto evaluated = context->evaluate(*source, file.string()); !evaluated) {
                fail(*context, std::move(evaluated.error()), std::move(done));
                return;
            }
            settle_load(*context, name, {}, std::move(done));
        });
}

}

bool is_plain_plugin_name(std::string_view name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

std::optional<fs::path> get_plugin_logic_js(fs::path const& data_dir, std::string_view name, NyPlugin const& plugin)
{
    if (!is_plain_plugin_name(name) || !is_plain_plugin_name(plugin.version))
        return std::nullopt;
    auto const folder = plugin_paths::get_plugin_dir(data_dir, name, plugin.version);
    fs::path entry = "logic.js";
    fs::path const main(plugin.main);
    bool plain = !plugin.main.empty() && main.is_relative() && !main.has_root_name() && !main.has_root_directory()
        && plugin.main.find('\\') == std::string::npos;
    for (auto const& step : main)
        if (step == "." || step == ".." || step.empty())
            plain = false;
    if (plain)
        entry = main;
    std::error_code error;
    auto file = folder / entry;
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

void ensure_plugin_logic_loaded(std::shared_ptr<script::Context> const& context, PluginLogicOptions const& options,
    std::string const& name, PluginLoaded done)
{
    auto app = lookup_app(*context, options);
    if (!app) {
        done(std::unexpected(app.error()));
        return;
    }
    auto declared = app->plugins.find(name);
    if (declared == app->plugins.end()) {
        auto message = fmt::format("Plugin not configured: {}", name);
        worker_log::error(message, app->app_id);
        done(std::unexpected(internal(std::move(message))));
        return;
    }
    auto plugin = declared->second;
    // Names and versions become folder and file names in the plugin store: anything but a plain
    // name could reach outside it.
    if (!is_plain_plugin_name(name) || !is_plain_plugin_name(plugin.version)) {
        auto message = fmt::format("Invalid plugin name or version: {}@{}", name, plugin.version);
        worker_log::error(message, app->app_id);
        done(std::unexpected(internal(std::move(message))));
        return;
    }
    // Apps may give one short name to different plugins; a version installed for another
    // plugin id was verified for that one only and must not run as this app's plugin.
    if (plugin_paths::installed_plugin(options.data_dir, name, plugin) == plugin_paths::InstalledPlugin::Foreign) {
        auto message = fmt::format("Plugin {}@{} is installed for nyPluginId {}, not {}", name, plugin.version,
            plugin_paths::plugin_owner(options.data_dir, name, plugin.version).value_or("?"), plugin.ny_plugin_id);
        worker_log::error(message, app->app_id);
        done(std::unexpected(internal(std::move(message))));
        return;
    }
    if (auto file = get_plugin_logic_js(options.data_dir, name, plugin)) {
        load_file(context, options, app->app_id, name, plugin_paths::get_plugin_dir(options.data_dir, name, plugin.version),
            std::move(*file), std::move(done));
        return;
    }

    // An installed folder without its logic file is broken, not missing: downloading again
    // would not help.
    std::error_code error;
    if (fs::is_directory(plugin_paths::get_plugin_dir(options.data_dir, name, plugin.version), error)) {
        done(std::unexpected(internal(fmt::format("Plugin logic.js not found: {}", name))));
        return;
    }
    auto installer = options.installer;
    await_elsewhere(
        *context,
        [installer, name, plugin](script::Deferred settle) mutable {
            auto settler = std::make_shared<script::Deferred>(std::move(settle));
            auto report = [settler, name](std::expected<void, NyAppError> installed) {
                if (installed)
                    settler->resolve_undefined();
                else
                    settler->reject(internal(fmt::format("Failed to download/install plugin {}: {}", name, installed.error().to_string())));
            };
            if (installer)
                installer->install(name, plugin, std::move(report));
            else
                report(std::unexpected(NyAppError::unsupported_operation("plugin installation")));
        },
        [weak = std::weak_ptr<script::Context>(context), options, app_id = app->app_id, name, plugin, done = std::move(done)](
            JSContextRef, std::expected<JSValueRef, script::ScriptError> installed) mutable {
            auto context = weak.lock();
            if (!context || context->is_shutting_down())
                return;
            if (!installed) {
                worker_log::error(installed.error().message, app_id);
                done(std::unexpected(internal(installed.error().message)));
                return;
            }
            auto file = get_plugin_logic_js(options.data_dir, name, plugin);
            if (!file) {
                done(std::unexpected(internal(fmt::format("Plugin logic.js not found: {}", name))));
                return;
            }
            load_file(context, options, app_id, name, plugin_paths::get_plugin_dir(options.data_dir, name, plugin.version),
                std::move(*file), std::move(done));
        });
}

void ensure_plugin_logic_loaded_for_page_path(std::shared_ptr<script::Context> const& context,
    PluginLogicOptions const& options, std::string_view page_path, PluginLoaded done)
{
    auto parsed = plugin_paths::parse_plugin_page_path(page_path);
    if (!parsed) {
        done({});
        return;
    }
    ensure_plugin_logic_loaded(context, options, parsed->first, std::move(done));
}

std::expected<void, script::ScriptError> install_plugin_runtime(script::Context& context, PluginLogicOptions options)
{
    auto const ctx = script::global_context(context);
    auto shared = std::make_shared<PluginLogicOptions const>(std::move(options));
    auto defined = script::define_function(ctx, JSContextGetGlobalObject(ctx), "__NY_REQUIRE_PLUGIN__", 1,
        [shared](script::CallArgs const& call) -> std::expected<JSValueRef, script::ScriptError> {
            if (!call.context)
                return std::unexpected(internal("requirePlugin: no logic context"));
            auto text = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
            auto const first = text.find_first_not_of(" \t\n\r\f\v");
            std::string name = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
            auto created = VELMORA_TRY(script::Deferred::create(call.ctx));
            auto [promise, deferred] = std::move(created);
            if (name.empty()) {
                deferred.reject(internal("requirePlugin: plugin name is empty"));
                return promise;
            }
            auto context = call.context->shared_from_this();
            spawn_context_task(context,
                [shared, context, name, settler = std::make_shared<script::Deferred>(std::move(deferred))](
                    std::shared_ptr<ContextTask> const& task) mutable {
                    // The task holds the settler: an abort at shutdown drops it unsettled.
                    auto weak_settler = task->hold(std::move(settler));
                    ensure_plugin_logic_loaded(context, *shared, name,
                        [weak_task = std::weak_ptr<ContextTask>(task), weak_settler](auto result) {
                            auto task = weak_task.lock();
                            auto settler = weak_settler.lock();
                            if (!task || !task->running() || !settler)
                                return;
                            if (result)
                                settler->resolve_undefined();
                            else
                                settler->reject(std::move(result.error()));
                            task->finish();
                        });
                });
            return promise;
        });
    VELMORA_TRY_VOID(defined);
    return context.evaluate_builtin(js::plugin_registry, "velmora://plugin-registry.js");
}

}
