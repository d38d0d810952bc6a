#include <velmora/bridge/app_events.h>
#include <velmora/bridge/surface_exports.h>

#include "bridge_guard.h"

#include <velmora/app_context/access.h>
#include <velmora/base/text/strings.h>
#include <velmora/browser_shell/panel.h>
#include <velmora/host/host_app_update.h>
#include <velmora/host/observe.h>
#include <velmora/host/push.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/runtime_ops.h>
#include <velmora/nyapp/manager/store_services.h>
#include <velmora/nyapp/workers/app_events.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/platform/banners.h>
#include <velmora/platform/control_session.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/platform/update_install.h>
#include <velmora/provider/provider.h>
#include <velmora/surface/display_language.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::bridge {

namespace {

constexpr std::string_view LOG_TARGET = "velmora::apple";

void publish(AppEventContext const& context, std::string const& app_id, std::string const& event)
{
    auto bus = context.event_bus ? context.event_bus() : nullptr;
    if (!bus) {
        VELMORA_LOG_WARN(LOG_TARGET, "app event {} for {} dropped: the mini-app runtime is not running", event, app_id);
        return;
    }
    bus->publish_app_event(app_id, event, std::nullopt);
}

bool open_panel(AppEventContext const& context, std::string_view panel_id)
{
    auto const* config = app_context::app_config();
    if (!config || !config->panels)
        return false;
    for (auto const& panel : config->panels->items) {
        if (panel.id != panel_id)
            continue;
        if (panel.content.kind == app_context::PanelContentKind::Terminal || panel.content.app_id.empty())
            return false;
        if (!context.open_panel_nyapp) {
            VELMORA_LOG_WARN(LOG_TARGET, "panel {} not opened: the side panel opener is not linked", panel.id);
            return false;
        }
        return context.open_panel_nyapp(panel.id, panel.content.app_id, panel.content.path.value_or(""));
    }
    return false;
}

}

AppEventContext default_app_event_context()
{
    return {
        .event_bus = []() -> std::shared_ptr<nyapp::AppEventBus> {
            auto manager = nyapp::registry_manager();
            auto pool = manager ? std::dynamic_pointer_cast<nyapp::LogicWorkerPool>(manager->workers()) : nullptr;
            return pool ? pool->event_bus() : nullptr;
        },
        .spawn = [](base::Task task) { base::spawn_host_task(std::move(task)); },
        .check_host_update = [] { update::host_app::check([](update::host_app::CheckResult) { }); },
        // The opening runs on the host executor; a click is handled once it has started.
        .open_panel_nyapp =
            [](std::string const& panel_id, std::string const& app_id, std::string const& path) {
                browser_shell::open_panel_nyapp(panel_id, app_id, path);
                return true;
            },
    };
}

bool on_app_event(std::int32_t event_type, std::string_view payload)
{
    VELMORA_BRIDGE_TEXT(payload);
    return on_app_event(event_type, payload, default_app_event_context());
}

bool on_app_event(std::int32_t event_type, std::string_view payload, AppEventContext const& context)
{
    switch (event_type) {
    case static_cast<std::int32_t>(AppUiEventType::PanelIconClick):
        return open_panel(context, payload);
    case static_cast<std::int32_t>(AppUiEventType::UpdateRestartClick):
        return platform::on_update_restart_click(platform::ui_update_presenter());
    case static_cast<std::int32_t>(AppUiEventType::UpdateInstallClick):
        context.spawn([check = context.check_host_update] {
            if (check)
                check();
        });
        return true;
    case static_cast<std::int32_t>(AppUiEventType::TrayClick):
        if (!payload.empty())
            publish(context, std::string(payload), "ny.tray.click");
        return true;
    case static_cast<std::int32_t>(AppUiEventType::TrayMenuClick): {
        auto colon = payload.rfind(':');
        if (colon != std::string_view::npos && colon > 0)
            publish(context, std::string(payload.substr(0, colon)),
                fmt::format("ny.tray.menu:{}", payload.substr(colon + 1)));
        return true;
    }
    case static_cast<std::int32_t>(AppUiEventType::ControlSessionStopClick):
        return platform::stop_control_session();
    default:
        contract_broken();
    }
}

void on_desktop_banner_outcome(std::string_view banner_id, bool dismissed, std::string_view action_id)
{
    VELMORA_BRIDGE_TEXT_OR(void(), banner_id, action_id);
    platform::desktop_banners().on_desktop_banner_outcome(banner_id, dismissed, action_id);
}

bool shell_open_nyapp_main(std::string_view app_id)
{
    VELMORA_BRIDGE_TEXT(app_id);
    return guarded<bool>("shell_open_nyapp_main", false, [&] {
        return shell_open_nyapp_main(app_id, std::make_shared<nyapp::LazyRuntimeOps>(),
            [](base::Task task) { base::spawn_host_task(std::move(task)); }, &nyapp::schedule_nyapp_update_check);
    });
}

bool shell_open_nyapp_main(std::string_view raw_app_id, std::shared_ptr<nyapp::RuntimeOps> runtime,
    std::function<void(base::Task)> const& spawn, UpdateCheckScheduler schedule_update_check)
{
    auto app_id = std::string(base::trim(raw_app_id));
    if (app_id.empty() || !runtime)
        return false;
    // A mini-app docked in the side panel moves back to the main area instead of opening again.
    if (nyapp::runtime_registry::open_region(app_id) == nyapp::NyAppOpenRegion::Aside)
        return promote_aside_nyapp_to_main(app_id);
    spawn([runtime, app_id, schedule = std::move(schedule_update_check)] {
        auto channel = runtime->resolve_open_channel(app_id, std::nullopt);
        runtime->prepare_nyapp_open(app_id, channel, [runtime, app_id, channel, schedule](auto prepared) {
            if (!prepared) {
                runtime->notify_open_blocked(prepared.error());
                return;
            }
            nyapp::NyAppStartupOptions options;
            options.channel = channel;
            if (auto opened = runtime->open_nyapp(app_id, std::move(options)); !opened)
                VELMORA_LOG_ERROR(LOG_TARGET, "pin open failed for {}: {}", app_id, opened.error().to_string());
            else if (schedule)
                schedule(app_id, channel);
        });
    });
    return true;
}

std::int32_t on_push_token_received(std::string_view token)
{
    VELMORA_BRIDGE_TEXT_OR(1, token);
    return push::bind_push_token_for_ffi(token, provider::push_notification_provider()) ? 0 : 1;
}

void on_host_locale_changed(std::string_view locale)
{
    VELMORA_BRIDGE_TEXT_OR(void(), locale);
    if (auto service = surface::display_language_service())
        service->set_system_locale(locale);
}

void on_host_foreground_changed(bool foreground, std::uint64_t grace_token)
{
    app::on_host_foreground_changed(foreground, grace_token == 0 ? std::nullopt : std::optional(grace_token),
        [](std::uint64_t token) { platform::ui_callbacks().end_background_grace(token); });
}

}
