// The cloud client in the running host: one cloud state for the process, made once start-up
// knows the configuration, its desktop host adapter over the state directory and the mini-app
// manager, the script API it installs into every mini-app's logic, and the log upload worker.
// Without a configured cloud server nothing of it starts and the script API stays absent.

#include "cloud_wiring.h"

#include <velmora/app_context/access.h>
#include <velmora/app_context/paths.h>
#include <velmora/app_context/service_env.h>
#include <velmora/base/text/strings.h>
#include <velmora/cloud/fingerprint.h>
#include <velmora/cloud/log_upload.h>
#include <velmora/cloud/provider.h>
#include <velmora/cloud/runtime.h>
#include <velmora/cloud/script_api.h>
#include <velmora/host/observe.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/store/provider_access.h>
#include <velmora/nyapp/workers/logic_extensions.h>
#include <velmora/platform/platform.h>
#include <velmora/service/host_app_update_service.h>
#include <velmora/surface/display_language.h>

#include <future>
#include <mutex>

namespace velmora::bootstrap {

namespace {

constexpr auto TARGET = "velmora::cloud_wiring";

std::shared_ptr<nyapp::NyApps> running_manager()
{
    return std::dynamic_pointer_cast<nyapp::NyApps>(nyapp::runtime_registry::get_nyapps_manager());
}

cloud::Error manager_error(nyapp::NyAppError const& error) { return cloud::internal_error(error.text()); }

cloud::DesktopHostHooks desktop_hooks(std::string velmora_id, std::filesystem::path data_dir)
{
    cloud::DesktopHostHooks hooks;
    hooks.present_login = [](std::string const& url, std::string const& redirect, double ratio)
        -> cloud::Result<std::unique_ptr<cloud::LoginPresentation>> {
        auto presenter = cloud::login_surface_presenter();
        if (!presenter)
            return std::unexpected(cloud::cloud_error("E_NOT_SUPPORTED", "Interactive sign-in is not available in this host."));
        return presenter(url, redirect, ratio);
    };
    hooks.block_non_home_admission = []() -> cloud::Result<void> {
        auto manager = running_manager();
        if (!manager)
            return std::unexpected(cloud::internal_error("NyApps manager not initialized"));
        if (auto blocked = manager->block_non_home_admission(); !blocked)
            return std::unexpected(manager_error(blocked.error()));
        return {};
    };
    hooks.drain_non_home_nyapps = []() -> cloud::Result<void> {
        auto manager = running_manager();
        if (!manager)
            return std::unexpected(cloud::internal_error("NyApps manager not initialized"));
        auto drained = std::make_shared<std::promise<std::expected<void, nyapp::NyAppError>>>();
        auto outcome = drained->get_future();
        // The manager's own time-out ends the drain; `done` always runs once.
        manager->drain_apps([drained](std::expected<void, nyapp::NyAppError> result) { drained->set_value(std::move(result)); });
        // The manager ends a drain by its own time-out; this one only guards against a drain
        // that never reports.
        if (outcome.wait_for(nyapp::NyApps::DRAIN_TIMEOUT * 4) != std::future_status::ready)
            return std::unexpected(cloud::internal_error("Timed out shutting down NyApps; admission remains blocked"));
        auto result = outcome.get();
        if (!result)
            return std::unexpected(manager_error(result.error()));
        return {};
    };
    hooks.resume_non_home_nyapps = []() -> cloud::Result<void> {
        auto manager = running_manager();
        if (!manager)
            return std::unexpected(cloud::internal_error("NyApps manager not initialized"));
        if (auto resumed = manager->resume_admission(); !resumed)
            return std::unexpected(manager_error(resumed.error()));
        return {};
    };
    hooks.fingerprint = [velmora_id, data_dir]() -> cloud::Result<std::string> {
        if (auto fingerprint = cloud::fingerprint::compute_host_fingerprint(velmora_id, data_dir))
            return *fingerprint;
        return std::unexpected(cloud::internal_error("Fingerprint unavailable: no installation id"));
    };
    // The language the person chose while signing in becomes the host's display language:
    // saved in the settings and applied to the running apps at once. A sign-in never fails
    // for it.
    hooks.on_auth_language = [](std::string const& language) {
        auto preference = app_context::DisplayLanguagePreference::from_str(language);
        std::expected<void, std::string> applied;
        if (!preference)
            applied = std::unexpected(preference.error());
        else if (auto set = surface::display_language_service()->set_display_language_preference(*preference); !set)
            applied = std::unexpected(set.error().to_string());
        if (!applied)
            VELMORA_LOG_WARN(TARGET, "[velmora-cloud] set display language {} failed: {}", language, applied.error());
    };
    hooks.home_nyapp_id = [] { return app_context::home_app_id(); };
    hooks.grant_cached_asset = [](std::string const& app_id, std::filesystem::path const& file) -> cloud::Result<std::string> {
        auto manager = running_manager();
        auto app = manager ? manager->live(app_id) : nullptr;
        if (!app)
            return std::unexpected(cloud::internal_error("Cached asset presentation requires an nyapp context."));
        auto granted = app->grant_transient_file_access(file);
        if (!granted)
            return std::unexpected(cloud::internal_error("grant cached asset failed: " + granted.error().text()));
        return granted->as_str();
    };
    return hooks;
}

}

std::function<void()> cloud_client_installer()
{
    return [] {
        auto server = app_context::service_velmora_server();
        if (!server || server->find_first_not_of(" \t\r\n") == std::string::npos) {
            VELMORA_LOG_INFO(TARGET, "cloud client not started: no cloud server is configured");
            return;
        }
        auto data_dir = app::data_dir();
        if (!data_dir) {
            VELMORA_LOG_ERROR(TARGET, "cloud provider init failed: {}", data_dir.error().to_string());
            return;
        }
        // The fingerprint, the sign-in store and the registry all speak for this id: without one
        // the cloud does not start, as the product's add-on expects, rather than speaking for
        // another app's.
        auto const velmora_id = std::string(base::trim(app_context::velmora_id().value_or("")));
        if (velmora_id.empty()) {
            VELMORA_LOG_ERROR(TARGET, "cloud provider init failed: {}", "velmoraId is not configured for fingerprint generation");
            return;
        }
        cloud::CloudOptions options;
        options.velmora_id = velmora_id;
        auto state = cloud::CloudState::create(options);
        auto name_of = [](app_context::AppEnv env) {
            return env == app_context::AppEnv::Prod ? cloud::ServiceEnvName::Prod : cloud::ServiceEnvName::Dev;
        };
        auto const running = app_context::running_snapshot();
        auto const env = name_of(running.service_env);
        auto const build_env = name_of(running.build_env);
        auto const build_server = running.build_server;
        // The host adapter is made when the first logic context asks for it: the cache folder
        // is the platform's, which the mini-app runtime installs after this step.
        struct Lazy {
            std::once_flag once;
            std::shared_ptr<cloud::CloudAppHost> host;
        };
        auto lazy = std::make_shared<Lazy>();
        auto make = [velmora_id, server = *server, env, build_env, build_server, lazy, data_dir = *data_dir](std::string const& app_id,
                        std::uint64_t session_id) -> cloud::Result<cloud::CloudAppContext> {
            std::call_once(lazy->once, [&] {
                auto platform = nyapp::runtime_registry::get_platform();
                auto cache = platform && !platform->cache_dir().empty() ? std::filesystem::path(platform->cache_dir())
                                                                         : data_dir / "cache";
                lazy->host = std::make_shared<cloud::PlatformCloudAppHost>(
                    app_context::app_state_dir(data_dir), std::move(cache), desktop_hooks(velmora_id, data_dir));
            });
            return cloud::CloudAppContext { velmora_id, app_id, server, lazy->host, env, session_id, build_env, build_server, {} };
        };
        cloud::install_cloud_runtime({ state, make });
        // The store's registry requests and every update check, the host's own included, go to
        // this server from now on.
        auto provider = std::make_shared<cloud::VelmoraProvider>(velmora_id, *data_dir);
        nyapp::register_provider(provider);
        nyapp::register_nyapp_registry_provider(provider);
        service::host_update::host_app_update_service()->link_provider(provider);
        // The log journal lives beside the other state of the data folder; its worker uploads
        // to this server's log ingestion for the rest of the process.
        cloud::logs::install_log_upload_service(cloud::logs::LogUploadService::create_default(*data_dir));
        // Installed with the framework's own API: the Home mini-app, which manages identities,
        // runs only what the host itself registered at start-up.
        nyapp::register_logic_extension(cloud::make_cloud_logic_extension(state, make), true);
        VELMORA_LOG_INFO(TARGET, "cloud client started for {}", cloud::host_config::normalize_server(*server));
    };
}

}
