#include <velmora/start/bootstrap.h>

#include "cloud_wiring.h"
#include "runtime_wiring.h"

#include <velmora/host/observe.h>
#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/app_context/launch_state.h>
#include <velmora/app_context/paths.h>
#include <velmora/app_context/service_env.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/browser/authority.h>
#include <velmora/browser/document_sessions.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/tabs.h>
#include <velmora/host/browser_authority.h>
#include <velmora/host/browser_host.h>
#include <velmora/browser_shell/routes.h>
#include <velmora/browser_shell/services.h>
#include <velmora/devtool/devtool.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/host/host_addon.h>
#include <velmora/host/host_app_update.h>
#include <velmora/host/host_shell.h>
#include <velmora/control_runtime/framework_routes.h>
#include <velmora/control_runtime/local_control.h>
#include <velmora/log/log_builder.h>
#include <velmora/log/plain.h>
#include <velmora/start/logging.h>
#include <velmora/logic/call/i18n.h>
#include <velmora/logic/ny/services.h>
#include <velmora/host/navigation.h>
#include <velmora/nyapp/app/resource_grants.h>
#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/install/store_services.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/runtime_start.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/package/dev_session.h>
#include <velmora/nyapp/package/page_document.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/store/install_fingermark.h>
#include <velmora/nyapp/store/provider_access.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/synthetic_apps.h>
#include <velmora/platform/error.h>
#include <velmora/platform/i18n.h>
#include <velmora/platform/platform.h>
#include <velmora/host/preference_routes.h>
#include <velmora/host/runtime.h>
#include <velmora/service/host_app_update_service.h>
#include <velmora/service/host_calls.h>
#include <velmora/transfer/downloads_store.h>
#include <velmora/service/navigation_dispatch.h>
#include <velmora/service/navigation_intent.h>
#include <velmora/service/navigation_intent_store.h>
#include <velmora/service/navigation_service.h>
#include <velmora/settings/settings.h>
#include <velmora/host/set_aside_banners.h>
#include <velmora/host/settings_destination.h>
#include <velmora/host/settings_target.h>
#include <velmora/shell/runtime.h>
#include <velmora/shell/store.h>
#include <velmora/start/splash.h>
#include <velmora/surface/appearance.h>
#include <velmora/surface/display_language.h>
#include <velmora/surface/host_hooks.h>
#include <velmora/surface/nyapp_surfaces.h>
#include <velmora/surface/surface_observers.h>
#include <velmora/update/host_app.h>

#include <fmt/format.h>

#include <malloc.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace velmora::bootstrap {

namespace {

constexpr std::string_view TARGET = "velmora::bootstrap";
constexpr std::string_view DEVTOOL_TARGET = "velmora::devtool";
constexpr std::string_view SHELL_TARGET = "velmora::shell";
constexpr std::string_view BROWSER_APP_ID = "app.velmora.browser";
constexpr std::string_view BROWSER_MANIFEST_ASSET = "app.velmora.browser/nyapp.json";
constexpr std::string_view BROWSER_CONTEXT_MENU_ASSET = "app.velmora.browser/public/browser-context-menu.js";
// When the work that waits for the first page starts at the latest, for a run whose first page
// never gets ready (no window, or a Home that fails).
constexpr auto AFTER_FIRST_PAGE_AT_LATEST = std::chrono::seconds(10);

// The text a fatal step gives when the subsystem it needs is not in this build.
std::string not_linked(std::string_view what) { return fmt::format("{} is not linked into this build", what); }

void framework_log(log::LogLevel level, std::string message)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(level).with_target(std::string(TARGET));
}

// The host configuration: the bundle's app.json, or the host defaults in the development modes.
std::optional<app_context::AppConfig> load_host_config(platform::Platform const& platform)
{
    auto const read_asset = [&](std::string_view name) -> std::expected<std::string, std::string> {
        auto text = platform.read_asset(name);
        if (!text)
            return std::unexpected(text.error().to_string());
        return *text;
    };

    // Reads app.json when the bundle has one; otherwise the host defaults for the given home app.
    auto const config_or_defaults = [&](std::string_view appid, std::string_view version,
                                        bool log_defaults) -> std::optional<app_context::AppConfig> {
        auto text = platform.read_asset("app.json");
        if (text)
            return app_context::load_app_config(read_asset);
        auto const& error = text.error();
        if (error.kind() == platform::PlatformError::Kind::AssetNotFound && error.text() == "app.json") {
            if (log_defaults)
                VELMORA_LOG_INFO(DEVTOOL_TARGET,
                    "Bootstrapping host in explicit nyapp dev mode using host defaults for {}", appid);
            return devtool::build_default_host_app_config(&platform, appid, version);
        }
        VELMORA_LOG_ERROR(DEVTOOL_TARGET, "Failed to read app.json: {}", error.to_string());
        return std::nullopt;
    };

    if (auto const* dev = devtool::nyapp_dev_config()) {
        auto config = config_or_defaults(dev->appid, dev->version, true);
        if (config) {
            config->home_app_id = dev->appid;
            config->home_app_version = dev->version;
        }
        return config;
    }
    if (char const* runner = std::getenv("VELMORA_RUNNER_WEB_URL"); runner && !base::is_blank(runner)) {
        auto config = config_or_defaults("", "", false);
        if (config) {
            config->home_app_id.clear();
            config->home_app_version.clear();
        }
        return config;
    }
    return app_context::load_app_config(read_asset);
}

std::optional<std::string> saved_display_language(std::filesystem::path const& data_dir)
{
    auto settings = settings::load(data_dir);
    if (!settings) {
        VELMORA_LOG_WARN(TARGET, "Failed to load display language: {}", settings.error().to_string());
        return std::nullopt;
    }
    if (!settings->display_language)
        return std::nullopt;
    auto value = std::string(base::trim(*settings->display_language));
    if (value.empty())
        return std::nullopt;
    return value;
}

void initialize_display_language(
    surface::DisplayLanguageService* service, std::filesystem::path const& data_dir, std::string const& locale)
{
    auto saved = saved_display_language(data_dir);
    if (!service) {
        VELMORA_LOG_WARN(TARGET, "Failed to initialize display language: {}", not_linked("the display language service"));
        return;
    }
    std::optional<surface::DisplayLanguagePreference> preference;
    std::optional<std::string> failure;
    if (saved) {
        if (auto parsed = surface::DisplayLanguagePreference::parse(*saved))
            preference = std::move(*parsed);
        else
            failure = parsed.error();
    }
    if (!failure) {
        auto result = service->initialize_display_language(preference, locale);
        if (result)
            return;
        failure = result.error().to_string();
    }
    VELMORA_LOG_WARN(TARGET, "Failed to initialize display language: {}; following system language", *failure);
    if (auto retry = service->initialize_display_language(std::nullopt, locale); !retry)
        VELMORA_LOG_WARN(TARGET, "Failed to initialize system display language: {}", retry.error().to_string());
}

app_context::AppearancePreference startup_appearance(
    std::filesystem::path const& data_dir, app_context::AppConfig const& config)
{
    if (auto settings = settings::load(data_dir); settings && settings->host_appearance) {
        auto value = base::trim(*settings->host_appearance);
        if (!value.empty()) {
            if (auto parsed = app_context::appearance_preference_from_str(value))
                return *parsed;
        }
    }
    if (config.theme && config.theme->default_appearance)
        return *config.theme->default_appearance;
    return app_context::AppearancePreference::Auto;
}

void build_host_executor()
{
    auto executor = base::HostExecutor::create({ .worker_threads = base::host_worker_count() });
    if (!executor) {
        VELMORA_LOG_WARN(TARGET, "Failed to build the dedicated host executor: {}", executor.error());
        return;
    }
    if (base::install_host_executor(std::move(*executor)))
        VELMORA_LOG_INFO(TARGET, "Installed the dedicated host executor for host asynchronous work");
}

// The runtime's installer of the native control authorities: each into its slot, in order;
// the first refusal ends the runtime's start.
std::expected<void, std::string> install_native_authorities(nyapp::NativeAuthorities const& authorities)
{
    if (!authorities.settings || !authorities.logic || !authorities.browser || !authorities.terminal)
        return std::unexpected(std::string("the runtime handed over an incomplete set of native authorities"));
    if (auto installed = settings_destination::install_control_authority(*authorities.settings); !installed)
        return installed;
    if (!logic::install_native_control_authority(authorities.logic))
        return std::unexpected(std::string("Logic native control authority was already installed"));
    auto sessions = std::make_shared<browser::BrowserDocumentSessions>(*authorities.browser);
    if (auto installed = browser::install_browser_document_sessions(std::move(sessions)); !installed)
        return installed;
    if (!terminal_automation::install_authority(authorities.terminal))
        return std::unexpected(std::string("native terminal authority was already installed"));
    return {};
}

std::expected<void, error::Error> restore_shell(StartupWiring const& wiring,
    std::shared_ptr<platform::Platform> const& platform, std::filesystem::path const& data_dir)
{
    if (!wiring.shell_manager)
        return std::unexpected(error::Error::internal(not_linked("the shell runtime")));
    shell::ShellStore store(data_dir);
    auto pins = store.load_pins();
    auto window = store.load_window_state();
    auto manager = wiring.shell_manager(std::move(store), std::move(pins), std::move(window));
    if (!manager)
        return std::unexpected(error::Error::internal("the shell manager could not be created"));
    auto host = std::make_shared<HostShell>(HostShellDeps {
        .platform = platform,
        .home_app_id = [] { return app_context::home_app_id(); },
        .running_app = wiring.running_app,
        .app_events = wiring.app_events,
    });
    shell::runtime::install_active_shell({ manager, host });

    if (auto home = app_context::home_app_id()) {
        if (auto removed = manager->unpin(shell::ShellPinTarget::nyapp(*home)); !removed)
            VELMORA_LOG_WARN(SHELL_TARGET, "failed to remove obsolete home nyapp Pin: {}", removed.error().to_string());
    }
    // The pins reach the user interface again with its next change; a refusal here is not
    // a failure of the shell state.
    (void)host->apply_pins(manager->snapshot().pins.items);
    return {};
}

// The bundled browser: its package, its pages and context-menu script (read by the browser
// shell), the sealed registration and its authority. Without the browser shell the browser's
// tabs and its start page still work; only the pages the shell's manifest names are missing.
std::expected<void, error::Error> register_browser(
    StartupWiring const& wiring, nyapp::RuntimeHandles const& handles)
{
    auto& pages = browser::internal_pages();
    if (wiring.browser_shell) {
        auto const manifest_error = [](std::string const& detail) {
            return std::unexpected(error::Error::internal(fmt::format(
                "browser-shell requires bundled browser webui manifest at {}: {}", BROWSER_MANIFEST_ASSET, detail)));
        };
        auto text = wiring.browser_shell->read_browser_asset_text(std::string(BROWSER_MANIFEST_ASSET));
        if (!text)
            return manifest_error(text.error().to_string());
        auto manifest = wiring.browser_shell->parse_browser_webui_manifest(*text);
        if (!manifest)
            return manifest_error(manifest.error().to_string());
        // A name the file repeats takes its later page; the pages register in name order.
        std::map<std::string, std::string> routes;
        for (auto const& page : manifest->pages)
            routes.insert_or_assign(page.name, page.path);
        for (auto const& [route, asset] : routes) {
            if (auto registered = pages.register_page(route, asset); !registered)
                framework_log(log::LogLevel::Warn,
                    fmt::format("[InternalBrowser] failed to register bundled browser page: {}", registered.error().to_string()));
        }
        if (auto script = wiring.browser_shell->read_browser_asset_text(std::string(BROWSER_CONTEXT_MENU_ASSET)); !script) {
            framework_log(log::LogLevel::Info,
                fmt::format("[InternalBrowser] bundled browser context menu unavailable; skipping startup script: {}",
                    script.error().to_string()));
        } else if (auto added = pages.add_document_script(std::move(*script)); !added) {
            framework_log(log::LogLevel::Warn,
                fmt::format("[InternalBrowser] failed to register browser document script: {}", added.error().to_string()));
        }
    } else {
        VELMORA_LOG_WARN(TARGET, "browser pages not registered: {}", not_linked("the browser shell"));
    }

    if (!nyapp::is_dev_bundle_appid(BROWSER_APP_ID))
        nyapp::register_nyapp_bundle_source(std::string(BROWSER_APP_ID), nyapp::NyAppBundleSource::builtin_assets());

    if (!handles.browser_authority)
        return std::unexpected(error::Error::internal(
            "failed to seal browser control registration: the runtime handed over no browser authority"));
    if (auto live = browser::require_native_control_authority(*handles.browser_authority); !live)
        return std::unexpected(
            error::Error::internal(fmt::format("failed to seal browser control registration: {}", live.error().to_string())));
    pages.seal();
    return browser::install_native_control_authority(*handles.browser_authority);
}

void register_browser_builtin_runtime(browser_shell::BrowserShellServices* services)
{
    static std::once_flag once;
    if (!services) {
        VELMORA_LOG_WARN(TARGET, "browser runtime not registered: {}", not_linked("the browser shell"));
        return;
    }
    std::call_once(once, [&] {
        services->register_route_inventory();
        services->register_runtime();
    });
}

void warm_up_browser(browser::BrowserWarmup* warmup)
{
    auto const failed = [](std::string const& detail) {
        framework_log(log::LogLevel::Warn, fmt::format("[InternalBrowser] warmup failed: {}", detail));
    };
    if (!warmup)
        return failed(not_linked("the browser"));
    auto app = warmup->ensure_browser_nyapp();
    if (!app)
        return failed(app.error().to_string());
    if (auto page = warmup->ensure_browser_startup_page(*app); !page)
        failed(page.error().to_string());
}

// Tells the wiring's observer the number and name of the step about to run.
void step(StartupWiring const& wiring, int number, std::string_view name)
{
    if (wiring.on_step)
        wiring.on_step(number, name);
}

// A fatal step's failure: an Internal error with the step's text.
std::unexpected<error::Error> fail(std::string text)
{
    return std::unexpected(error::Error::internal(std::move(text)));
}

// What the first steps find out and the later ones build on: the platform, its data directory,
// the host configuration and the Settings targets validated against it, installed later.
struct HostConfiguration {
    std::shared_ptr<platform::Platform> platform;
    std::filesystem::path data_dir;
    app_context::AppConfig config;
    settings_target::PendingSettingsTargets settings_targets;
};

// Steps 1 to 10: the add-ons' start, the platform, the host configuration, the host routes and
// the static Settings targets checked against them.
std::expected<HostConfiguration, error::Error> configure_host(
    platform::PlatformOptions const& record, StartupWiring const& wiring)
{
    step(wiring, 1, "startup instant");
    app_context::startup_instant();

    step(wiring, 2, "on_bootstrap_start");
    host_addon::for_each_host_addon([](host_addon::HostAddon& addon) { addon.on_bootstrap_start(); });

    step(wiring, 3, "platform handle");
    auto platform = platform::Platform::create(record);
    std::filesystem::path const data_dir = platform->data_dir();

    step(wiring, 4, "explicit development configuration");
    devtool::install_nyapp_dev_config_from_env();

    step(wiring, 5, "host configuration");
    auto config = load_host_config(*platform);
    if (!config)
        return fail("failed to load host app configuration");

    step(wiring, 6, "declare static settings targets");
    auto registrar = settings_target::collect_static_settings_targets(*config);

    step(wiring, 7, "install_host_apis");
    host_addon::for_each_host_addon([](host_addon::HostAddon& addon) { addon.install_host_apis(); });

    step(wiring, 8, "preference routes");
    appearance_host::register_routes(wiring.appearance);
    display_language_host::register_routes(wiring.display_language);

    step(wiring, 9, "host routes");
    if (wiring.browser_shell)
        wiring.browser_shell->register_route_inventory();
    else
        VELMORA_LOG_WARN(TARGET, "browser shell routes not registered: {}", not_linked("the browser shell"));
    if (wiring.runtime)
        wiring.runtime->register_builtin_routes();
    else
        VELMORA_LOG_WARN(TARGET, "built-in host routes not registered: {}", not_linked("the mini-app runtime"));

    step(wiring, 10, "validate static settings targets");
    auto settings_targets = VELMORA_TRY(settings_target::validate_and_collect_native_actions(registrar, *config,
        *platform, nyapp::get_route_registry(), { .development_home = devtool::nyapp_dev_config() != nullptr }));
    return HostConfiguration {
        .platform = std::move(platform),
        .data_dir = data_dir,
        .config = std::move(*config),
        .settings_targets = std::move(settings_targets),
    };
}

// Steps 11 to 20: the platform, the service environment, the display language and appearance,
// the host executor and build, then the configuration and the Settings targets installed.
std::expected<void, error::Error> install_environment(HostConfiguration& host, StartupWiring const& wiring)
{
    step(wiring, 11, "install platform");
    runtime::install_platform(host.platform);

    step(wiring, 12, "data directory");
    app::set_data_dir(host.data_dir);

    step(wiring, 13, "service environment");
    if (auto env = app_context::init_service_env(host.data_dir, app_context::ServiceEnvConfig::from(host.config)); !env)
        VELMORA_LOG_WARN(TARGET, "service env resolution failed ({}); using build env", env.error().text());

    step(wiring, 14, "display language");
    initialize_display_language(wiring.display_language.get(), host.data_dir, host.platform->locale());

    step(wiring, 15, "appearance");
    {
        auto preference = startup_appearance(host.data_dir, host.config);
        surface::preference_slot().set(preference);
        if (wiring.appearance)
            wiring.appearance->publish_host_color_mode(preference);
    }

    step(wiring, 16, "host executor");
    build_host_executor();

    step(wiring, 17, "host build");
    // The user interface offers the built-in browser only when the browser is linked (its
    // tabs or its shell); otherwise it sends links to the desktop's browser.
    app_context::install_host_build({ .browser_shell = wiring.browser_shell != nullptr || wiring.browser_warmup != nullptr,
        .terminal = false,
        .proxy = false });

    step(wiring, 18, "locale provider");
    if (auto service = wiring.display_language) {
        app_context::install_locale_provider(
            [service]() -> std::optional<std::string> { return service->display_language().as_str(); });
        logic::i18n::set_display_language_provider([service] { return service->display_language().as_str(); });
    } else {
        VELMORA_LOG_WARN(TARGET, "product name follows the system locale: {}", not_linked("the display language service"));
    }

    step(wiring, 19, "install app configuration");
    if (auto installed = app_context::install_app_config(host.config); !installed)
        return fail(fmt::format("failed to initialize app configuration: {}", installed.error().text()));

    step(wiring, 20, "install static settings targets");
    VELMORA_TRY_VOID(settings_target::install_static_settings_targets(std::move(host.settings_targets)));
    return {};
}

// Steps 21 to 30: development sessions and bundles, the add-ons' logic extensions, the browser's
// synthetic app and runtime, navigation and the notification intents it delivers.
std::expected<void, error::Error> install_development_and_navigation(
    HostConfiguration const& host, StartupWiring const& wiring)
{
    step(wiring, 21, "development log level");
    if (!logging::level_pinned() && nyapp::dev_session_active() && logging::host_log_level() >= log::LogLevel::Info)
        logging::set_log_level(static_cast<int>(log::LogLevel::Debug));

    step(wiring, 22, "development bundle preparer");
    devtool::install_dev_bundle_preparer();

    step(wiring, 23, "home development bundle");
    devtool::sync_home_dev_bundle(*host.platform, app_context::home_app_id().value_or(""));

    step(wiring, 24, "install_logic_extensions");
    if (wiring.runtime)
        wiring.runtime->run_host_extension_registration(host_addon::run_install_logic_extensions());
    else
        VELMORA_LOG_WARN(TARGET, "add-on logic extensions not installed: {}", not_linked("the mini-app runtime"));

    step(wiring, 25, "synthetic browser app");
    nyapp::register_synthetic_nyapp(std::string(BROWSER_APP_ID));

    step(wiring, 26, "browser builtin runtime");
    register_browser_builtin_runtime(wiring.browser_shell.get());

    step(wiring, 27, "navigation handlers");
    {
        auto context = navigation::default_context(wiring.runtime_ops);
        navigation::install_handlers(context);
        navigation::install_page_hooks(context);
    }

    step(wiring, 28, "navigation intents");
    if (wiring.intents)
        service::navigation::intent::recover(*wiring.intents, app_context::app_state_dir(host.data_dir));
    else
        VELMORA_LOG_WARN(TARGET, "notification intents not recovered: {}", not_linked("the navigation service"));

    step(wiring, 29, "navigation routes");
    VELMORA_TRY_VOID(navigation::install_routes());

    step(wiring, 30, "deferred notification activations");
    service::navigation::intent::activate_deferred(wiring.intents.get());
    return {};
}

// Steps 31 to 34: what the logic layer gives the surfaces and the runtime, then the mini-app
// runtime's start, which hands back what the browser's registration needs.
std::expected<nyapp::RuntimeHandles, error::Error> start_runtime(
    platform::PlatformOptions const& record, StartupWiring const& wiring)
{
    step(wiring, 31, "surface observers");
    if (wiring.logic) {
        auto hooks = wiring.logic->surface_hooks();
        auto& observers = surface::SURFACE_OBSERVERS();
        // A hook the logic layer does not have stays unset, so the surface layer skips it
        // rather than calling nothing.
        if (hooks.notify_surface_closed)
            observers.close.set(hooks.notify_surface_closed);
        if (hooks.notify_active_main_changed)
            observers.active_main.set(hooks.notify_active_main_changed);
        if (hooks.notify_surface_visibility)
            observers.visibility.set(hooks.notify_surface_visibility);
        if (hooks.notify_surface_context_changed)
            observers.context.set(hooks.notify_surface_context_changed);
        if (hooks.surface_context_json)
            observers.context_snapshot.set(hooks.surface_context_json);
        if (!hooks.notify_surface_closed || !hooks.surface_context_json)
            VELMORA_LOG_WARN(TARGET, "surface observers not installed: {}", not_linked("the script surface API"));
        // Page documents read the same snapshot before the runtime starts.
        if (auto snapshot = hooks.surface_context_json)
            nyapp::install_surface_context_snapshot(
                [snapshot](std::string_view app_id) { return snapshot(std::string(app_id)); });
    } else {
        VELMORA_LOG_WARN(TARGET, "surface observers not installed: {}", not_linked("the logic layer"));
    }

    step(wiring, 32, "framework logic extension");
    if (wiring.logic && wiring.runtime)
        wiring.runtime->register_framework_logic_extension(wiring.logic->framework_extension());
    else
        VELMORA_LOG_WARN(TARGET, "framework logic extension not registered: {}", not_linked("the logic layer"));
    if (wiring.install_cloud_client)
        wiring.install_cloud_client();

    step(wiring, 33, "platform localizer");
    if (wiring.logic)
        platform::i18n::install_localizer(wiring.logic->platform_localizer());

    step(wiring, 34, "mini-app runtime");
    if (!wiring.runtime)
        return fail(not_linked("the mini-app runtime"));
    auto handles = wiring.runtime->init_with_native_authority(record, host_addon::resolve_app_resource_grants,
        host_addon::resolve_devtools_resource_grants, install_native_authorities);
    // The runtime's own words, which a start that ends shows the person: its kind's label
    // ("Runtime error: ") says nothing to them.
    if (!handles)
        return fail(handles.error().words());
    return std::move(*handles);
}

// Steps 35 to 38: the shell's restored state, the host update trigger and the browser's
// registration over the started runtime.
std::expected<void, error::Error> restore_shell_and_browser(
    HostConfiguration const& host, StartupWiring const& wiring, nyapp::RuntimeHandles const& handles)
{
    step(wiring, 35, "shell state");
    if (auto restored = restore_shell(wiring, host.platform, host.data_dir); !restored)
        VELMORA_LOG_ERROR(SHELL_TARGET, "Failed to initialize host shell state: {}", restored.error().to_string());

    step(wiring, 36, "host update trigger");
    update::host_app::install_auto_trigger(host.platform, wiring.host_update, wiring.host_update_checker);

    step(wiring, 37, "browser registration");
    // Without the browser the browser's pages and its control authority stay unregistered;
    // the mini-apps run all the same, so start-up goes on and says so.
    if (!wiring.browser_shell && !wiring.browser_warmup)
        VELMORA_LOG_WARN(TARGET, "browser not registered: {}", not_linked("the browser"));
    else
        VELMORA_TRY_VOID(register_browser(wiring, handles));

    step(wiring, 38, "on_browser_registered");
    host_addon::for_each_host_addon([](host_addon::HostAddon& addon) { addon.on_browser_registered(); });
    return {};
}

// Steps 39 to 43, none of which can fail: the launch campaign, the early tasks, the work that
// waits for the first page, the add-ons' services and the control channel, and the navigations
// that waited for start-up.
void start_services(StartupWiring const& wiring)
{
    step(wiring, 39, "launch campaign");
    if (!host_addon::snapshot_host_addons().empty()) {
        auto face = splash::launch_face();
        auto dir = app::data_dir();
        if (face && dir)
            splash::resolve_campaign(*dir, *face);
    }

    step(wiring, 40, "early tasks");
    base::start_early_tasks();

    step(wiring, 41, "browser warm-up");
    // The browser's app and start page wait for the first page, which they would slow down.
    // NB: not on the main thread, which the making (the bundle read, its logic started) would
    // hold up; nothing in the making waits for the main thread, which a person's early open of
    // the browser may keep waiting for the making's transition lock.
    base::spawn_after_first_page([warmup = wiring.browser_warmup] {
        warm_up_browser(warmup.get());
        // What start-up allocated and freed (the bundle's and the mini-apps' files read, parsed
        // and dropped, the pages' first answers) stays with the allocator, resident, until it is
        // handed back; the warm-up was the last of the start-up work.
        ::malloc_trim(0);
    });
    base::host_executor()->spawn_after(AFTER_FIRST_PAGE_AT_LATEST, [] { base::start_after_first_page_tasks(); });

    step(wiring, 42, "start_services");
    host_addon::for_each_host_addon([](host_addon::HostAddon& addon) { addon.start_services(); });
    if (wiring.install_control) {
        if (auto dir = app::data_dir())
            wiring.install_control(app_context::app_state_dir(*dir));
    } else {
        VELMORA_LOG_WARN(TARGET, "the control channel is not part of this build");
    }

    step(wiring, 43, "pending navigations");
    service::navigation::dispatch::dispatcher().mark_ready(wiring.navigation_delivery.get());
}

}

std::expected<void, error::Error> init_with_platform(platform::PlatformOptions const& record, StartupWiring const& wiring)
{
    auto host = VELMORA_TRY(configure_host(record, wiring));
    VELMORA_TRY_VOID(install_environment(host, wiring));
    VELMORA_TRY_VOID(install_development_and_navigation(host, wiring));
    auto handles = VELMORA_TRY(start_runtime(record, wiring));
    VELMORA_TRY_VOID(restore_shell_and_browser(host, wiring, handles));
    start_services(wiring);
    step(wiring, 44, "done");
    return {};
}

namespace {

std::shared_ptr<platform::Platform> current_platform()
{
    auto platform = runtime::platform();
    return platform ? *platform : nullptr;
}

// The host services of the display language and the appearance, saving into the host
// settings of the data directory start-up records and reaching the user interface through
// the platform once it is installed.
void connect_host_preferences()
{
    surface::display_language_service()->set_receivers({
        .has_platform = [] { return current_platform() != nullptr; },
        .save_preference = [](std::optional<std::string> const& tag) -> std::expected<void, std::string> {
            auto dir = app::data_dir();
            if (!dir)
                return std::unexpected(dir.error().to_string());
            auto saved = settings::set_display_language(*dir, tag ? std::optional<std::string_view>(*tag) : std::nullopt);
            if (!saved)
                return std::unexpected(saved.error().to_string());
            return {};
        },
        .publish_to_apps = &surface::publish_to_running_apps,
        .run_in_web_views = &surface::run_in_every_web_view,
        .refresh_host_chrome = &surface::refresh_running_apps_chrome,
    });
    surface::host_appearance_service()->set_receivers({
        .has_platform = [] { return current_platform() != nullptr; },
        .save_preference = [](app_context::AppearancePreference preference) -> std::expected<void, std::string> {
            auto dir = app::data_dir();
            if (!dir)
                return std::unexpected(dir.error().to_string());
            std::lock_guard lock(settings::store_lock());
            auto current = settings::load(*dir);
            if (!current)
                return std::unexpected(current.error().to_string());
            current->host_appearance = std::string(app_context::as_str(preference));
            if (auto saved = settings::save(*dir, *current); !saved)
                return std::unexpected(saved.error().to_string());
            return {};
        },
        .system_dark = [] {
            auto platform = current_platform();
            return platform && platform->ui().host_appearance_dark();
        },
        .set_host_color_mode = [](std::int32_t mode) {
            if (auto platform = current_platform())
                platform->ui().set_host_color_mode(mode);
        },
        .publish_to_apps = &surface::publish_to_running_apps,
    });
}

}

StartupWiring production_wiring()
{
    // Only what this build links in; the subsystems still missing stay null.
    StartupWiring wiring;
    // Finds the manager of running apps at each call, so navigation can be wired before the
    // runtime starts; until then opens fail with the manager's own error.
    wiring.runtime_ops = std::make_shared<nyapp::LazyRuntimeOps>();
    // Notification intents and the delivery of navigations.
    wiring.intents = service::navigation::intent::intent_store();
    wiring.navigation_delivery = service::navigation::navigation_service();
    // The host application's own updates: the update library's check over the host service;
    // offers come once the cloud client links an update provider.
    wiring.host_update = service::host_update::host_app_update_service();
    wiring.host_update_checker = update::host_app_update_checker();
    // Pausing and cancelling stored downloads reach the transfer engine's live tasks and its
    // downloads store.
    service::downloads::install_download_control(transfer::download::engine_download_control());
    wiring.shell_manager = shell::make_shell_manager;
    connect_host_preferences();
    // A store that set a damaged file aside, at start or later, has the person told of it.
    app::tell_of_set_asides();
    wiring.display_language = surface::display_language_service();
    wiring.appearance = surface::host_appearance_service();
    // The mini-app runtime with its logic workers, pages, surfaces and store, and the
    // framework's logic layer.
    // The store is also the process's source of host grants, exact-version preparation and
    // update checks for the navigation routes, and the capsule's uninstaller.
    auto store = nyapp::make_store_services();
    nyapp::install_store_slots(store);
    // Install fingermarks take the device fingerprint from the provider installed when they are
    // computed: the cloud client's once it is linked, else the no-op provider, which has none.
    nyapp::set_fingerprint_source([]() -> std::expected<std::string, std::string> {
        if (auto fingerprint = nyapp::get_provider()->get_fingerprint())
            return std::move(*fingerprint);
        return std::unexpected(std::string("device_id_unavailable"));
    });
    auto runtime = make_production_runtime(surface::make_surface_services(), store);
    wiring.runtime = std::move(runtime.runtime);
    wiring.logic = std::move(runtime.logic);
    wiring.running_app = std::move(runtime.running_app);
    wiring.app_events = std::move(runtime.app_events);
    // The browser's tabs on the running runtime; its warm-up starts the browser mini-app.
    wiring.browser_warmup = browser_host::install_browser_tabs(wiring.app_events);
    // The browser's own services: history, downloads, bookmarks, settings and privacy routes,
    // its manifest pages and the hooks that tie browsing to them.
    wiring.browser_shell = browser_shell::make_browser_shell_services();
    // The control channel: its socket stays off (only the session indicator's stop restarts a
    // running one); in-process requests reach the dispatcher directly.
    wiring.install_control = [](std::filesystem::path const& state_dir) {
        control_runtime::install_framework_routes();
        // A development restart refreshes the app's bundle and points its running instance
        // at the new files; the running apps are the process-wide view, never released.
        control_runtime::install_dev_bundle_sync([](std::string const& appid) {
            std::shared_ptr<nyapp::RunningNyApps> running(std::shared_ptr<void>(), &nyapp::runtime_registry::running_nyapps());
            return control_runtime::command_outcome(devtool::sync_dev_bundle(appid, running));
        });
        if (auto installed = control_runtime::local_control::install(state_dir); !installed)
            VELMORA_LOG_WARN("velmora_control_runtime::local_control", "control channel not installed: {}", installed.error().text());
    };
    // Sign-in and identities of the cloud account, for the configured cloud server.
    wiring.install_cloud_client = cloud_client_installer();
    // The Home page's first readiness ends the launch face (or shows the pending campaign).
    nyapp::pages::install_home_first_ready_signal([] { splash::signal_home_first_ready(); });
    // Its first data on screen starts the start-up work that waited for the first page: begun
    // at its readiness, that work competed with the paint of Home's first data.
    nyapp::pages::install_home_first_painted_signal([] { base::start_after_first_page_tasks(); });
    return wiring;
}

}
