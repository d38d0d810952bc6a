/*
 * Answers the native user interface's calls about running apps, their pages and surfaces, and the
 * app configuration. A typical call checks its text arguments, looks the live app up through the
 * shared registry manager, and hands the work to the app, a page, the worker event bus or the
 * manager. Lookups are repeated on each call rather than kept here, because an app can close or
 * restart between calls. Calls that carry a session id use it to ignore reports about a session
 * that has been replaced. A missing manager or app is an ordinary outcome, answered with false,
 * zero, an empty value or no action.
 */
#include <velmora/bridge/nyapp_exports.h>

#include "bridge_guard.h"

#include <velmora/host/display_language.h>
#include <velmora/host/observe.h>
#include <velmora/app_context/access.h>
#include <velmora/base/text/strings.h>
#include <velmora/bridge/surface_menu.h>
#include <velmora/json/lenient.h>
#include <velmora/nyapp/workers/app_events.h>
#include <velmora/nyapp/app/lifecycle_events.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/install/app_display.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/runtime_info.h>
#include <velmora/nyapp/manager/runtime_ops_impl.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/workers/network_guard.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/log/log_builder.h>
#include <velmora/log/plain.h>
#include <velmora/surface/app_surfaces.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/surface_observers.h>
#include <velmora/nyapp/app/routes.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/app/ui_events.h>
#include <velmora/platform/ui_callbacks.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace velmora::bridge {

namespace {

// Can be null, so the callers here test the result before using it.
std::shared_ptr<nyapp::NyApps> manager() { return nyapp::registry_manager(); }

// The shared pointer keeps the app alive while the caller works with it, even if the registry lets
// go of it meanwhile.
std::shared_ptr<nyapp::NyApp> running(std::string_view app_id)
{
    auto apps = manager();
    return apps ? apps->live(app_id) : nullptr;
}

// The running app whose current session is `session_id` (never 0).
std::shared_ptr<nyapp::NyApp> running_in_session(std::string_view app_id, std::uint64_t session_id)
{
    // get_nyapp_session_id answers 0 for an app that is not running, so a 0 handed back must not
    // select an app.
    if (session_id == 0)
        return nullptr;
    auto app = running(app_id);
    // If the app has restarted into session 8, a late call for session 7 gets null instead of
    // acting on the new session.
    return app && app->session().id() == session_id ? app : nullptr;
}

// Builds a fresh operations object over the shared manager for each call; null when there is no
// manager.
std::shared_ptr<nyapp::NyAppOperations> operations()
{
    auto apps = manager();
    return apps ? std::make_shared<nyapp::NyAppOperations>(apps) : nullptr;
}

std::shared_ptr<nyapp::PageInstance> current_page(nyapp::NyApp& app)
{
    auto stack = nyapp::NyApps::page_stack(app);
    // The last stack entry is taken as the current page; back() on an empty stack would be
    // undefined, hence the test first.
    return stack.empty() ? nullptr : nyapp::NyApps::get_page_by_instance_id_str(app, stack.back());
}

void notify_app(std::string_view app_id, nyapp::AppServiceEvent event)
{
    auto apps = manager();
    auto app = apps ? apps->live(app_id) : nullptr;
    if (!app || !apps->services().pages)
        return;
    // The logic reports its own failures; the user interface waits for nothing here.
    (void)apps->services().pages->appservice_notify(app, event, std::nullopt);
}

bool notify_page(std::string_view page_instance_id, nyapp::PageInstanceNotification notification)
{
    auto ops = operations();
    return ops && ops->notify_page_instance_by_id(base::trim(page_instance_id), notification).has_value();
}

// The pointer refers into the app configuration and is not owned by the caller. It is null when
// the configuration, its theme or the requested light or dark variant is absent.
app_context::ThemeStyle const* theme_style(bool dark)
{
    auto const* config = app_context::app_config();
    if (!config || !config->theme)
        return nullptr;
    auto const& style = dark ? config->theme->dark : config->theme->light;
    return style ? &*style : nullptr;
}

PanelConfigItem panel_record(app_context::PanelItem const& panel)
{
    PanelConfigItem item {
        .id = panel.id,
        .label = panel.label,
        .icon = panel.icon,
        .position = std::string(app_context::as_str(panel.position)),
        .content = {
            .terminal = panel.content.kind == app_context::PanelContentKind::Terminal,
            .app_id = panel.content.app_id,
            .path = panel.content.path,
            .page = panel.content.page,
            .query = {},
        },
    };
    // The query travels as serialized JSON text. A panel without one keeps the empty field set
    // above.
    if (panel.content.query)
        item.content.query = JsonText { panel.content.query->get().dump() };
    return item;
}

}

CurrentNyApp get_current_nyapp()
{
    auto ops = operations();
    if (!ops)
        return {};
    auto top = ops->get_current_nyapp();
    CurrentNyApp current { .appid = top.appid, .path = top.path, .session_id = top.session_id };
    // The app may have restarted since the operations object answered. Matching the session keeps
    // a page of the new session from being paired with the old session id; the page id is then
    // left unset.
    if (auto app = running_in_session(top.appid, top.session_id))
        if (auto page = current_page(*app))
            current.page_instance_id = page->instance_id();
    return current;
}

// 0 stands for an app that is not running, which the session-checked calls refuse.
std::uint64_t get_nyapp_session_id(std::string_view app_id)
{
    VELMORA_BRIDGE_TEXT(app_id);
    auto app = running(app_id);
    return app ? app->session().id() : 0;
}

bool is_nyapp_restart_closing(std::string_view app_id, std::uint64_t session_id)
{
    VELMORA_BRIDGE_TEXT(app_id);
    // Without this, a 0 argument would count as a match whenever the stored session id is 0.
    if (session_id == 0)
        return false;
    auto app = running(app_id);
    return app && app->restart_closing_session().load() == session_id;
}

bool sync_nyapp_host_ui(std::string_view app_id)
{
    VELMORA_BRIDGE_TEXT(app_id);
    auto apps = manager();
    auto app = apps ? apps->live(app_id) : nullptr;
    if (!app)
        return false;
    apps->sync_host_ui(app);
    return true;
}

void on_app_show(std::string_view app_id)
{
    // The macro's first argument is the result for bad text; void() fits a method that returns
    // nothing.
    VELMORA_BRIDGE_TEXT_OR(void(), app_id);
    notify_app(app_id, nyapp::AppServiceEvent::OnShow);
}

void on_app_hide(std::string_view app_id)
{
    VELMORA_BRIDGE_TEXT_OR(void(), app_id);
    notify_app(app_id, nyapp::AppServiceEvent::OnHide);
}

void on_user_capture_screen(std::string_view app_id)
{
    VELMORA_BRIDGE_TEXT_OR(void(), app_id);
    notify_app(app_id, nyapp::AppServiceEvent::OnUserCaptureScreen);
}


// True means the event was handed to the bus. A different orientation word, a replaced session or
// a missing bus gives false and publishes nothing.
bool on_device_orientation_changed(std::string_view app_id, std::uint64_t session_id, std::string_view orientation)
{
    VELMORA_BRIDGE_TEXT(app_id, orientation);
    if (orientation != "portrait" && orientation != "landscape")
        return false;
    auto apps = manager();
    if (!apps || !running_in_session(app_id, session_id))
        return false;
    // The bus is reached through the concrete worker pool type. If the workers are absent or of
    // another type the cast gives null, and the call ends with false.
    auto pool = std::dynamic_pointer_cast<nyapp::LogicWorkerPool>(apps->workers());
    auto bus = pool ? pool->event_bus() : nullptr;
    if (!bus)
        return false;
    // The nested braces make an object with one member, for example {"value":"landscape"}.
    bus->publish_app_event(std::string(app_id), "DeviceOrientationChange",
        json::Value { { "value", std::string(orientation) } });
    return true;
}

bool on_nyapp_key_event(std::string_view app_id, std::uint64_t session_id, bool down, NyAppKeyEvent const& key)
{
    VELMORA_BRIDGE_TEXT(app_id, key.key);
    auto apps = manager();
    if (!apps || !running_in_session(app_id, session_id))
        return false;
    auto const kind = down ? nyapp::key_events::KeyEventKind::KeyDown : nyapp::key_events::KeyEventKind::KeyUp;
    // Only a session whose logic listens hears its keys: every other key press costs nothing.
    auto const counts = nyapp::key_events::get(app_id, session_id);
    // The two directions are counted separately: with key_down at 2 and key_up at 0, a press is
    // published and its release returns false here.
    if (!counts || (down ? counts->key_down : counts->key_up) == 0)
        return false;
    auto pool = std::dynamic_pointer_cast<nyapp::LogicWorkerPool>(apps->workers());
    auto bus = pool ? pool->event_bus() : nullptr;
    if (!bus)
        return false;
    // Starts as an explicit object so that the members below are added to an object from the
    // outset.
    json::Value value = json::Value::object();
    value["key"] = key.key;
    value["keyCode"] = key.key_code;
    value["shiftKey"] = key.shift_key;
    value["ctrlKey"] = key.ctrl_key;
    value["altKey"] = key.alt_key;
    value["metaKey"] = key.meta_key;
    bus->publish_app_event(std::string(app_id), std::string(nyapp::key_events::event_name(kind)), std::move(value));
    return true;
}

// Handles the user interface's report that an app's window has closed. The session must still be
// the running one, so a late report about an earlier session cannot close its successor.
bool on_nyapp_closed(std::string_view app_id, std::uint64_t session_id)
{
    VELMORA_BRIDGE_TEXT(app_id);
    return guarded<bool>("on_nyapp_closed", false, [&]() -> bool {
        auto apps = manager();
        auto app = running_in_session(app_id, session_id);
        if (!apps || !app)
            return false;
        // Notification and host sync follow only when finalizing reports true. The method still
        // returns true otherwise, because its result says that the session matched, not that this
        // call did the closing.
        if (apps->finalize_nyapp_close(app, session_id)) {
            apps->notify_nyapp_close(app);
            apps->sync_host_ui(app);
        }
        return true;
    });
}

bool on_nyapp_event(std::string_view app_id, std::int32_t event_type, std::string_view payload)
{
    VELMORA_BRIDGE_TEXT(app_id, payload);
    return guarded<bool>("on_nyapp_event", false, [&]() -> bool {
        auto app = running(app_id);
        if (!app) {
            // A restart that could not make the new instance leaves only its window: that
            // window's Restart (any of its kinds) tries that restart again.
            auto apps = manager();
            // With no running app, the only event still handled is the capsule click; other types
            // end here with false.
            if (!apps || event_type != static_cast<std::int32_t>(nyapp::NyAppUiEventType::CapsuleClick))
                return false;
            // The flag tells the retry whether a clean_cache variant was chosen:
            // "clean_cache_restart" passes true, "cold_restart" passes false, and a payload
            // outside the four names is refused.
            auto const cached = payload == "clean_cache_restart" || payload == "clean_cache_cold_restart";
            if (!cached && payload != "restart" && payload != "cold_restart")
                return false;
            return apps->retry_failed_restart(std::string(app_id), cached);
        }
        // The range is tested before narrowing, because 257 cast to eight bits would become 1 and
        // pass for another event type.
        auto type = event_type >= 0 && event_type <= 0xFF ? nyapp::ui_event_type(static_cast<std::uint8_t>(event_type)) : std::nullopt;
        if (!type) {
            VELMORA_LOG_WARN("velmora::apple", "on_nyapp_event: unknown event type {} for {}", event_type, app_id);
            return false;
        }
        return app->on_nyapp_event(*type, std::string(payload));
    });
}

void on_host_appearance_changed()
{
    if (auto apps = manager())
        apps->refresh_auto_appearances();
}

namespace {

// The page a show names: the instance after "#" when one is given and exists, else the page
// at the path before "?" and "#".
struct ShowTarget {
    // Both fields are views into the text given to show_target, so a ShowTarget must not outlive
    // that text.
    std::string_view page_path;
    std::optional<std::string_view> instance_id;
};

ShowTarget show_target(std::string_view text)
{
    // "pages/a?x=1#42" gives the path "pages/a" and the instance "42". With neither mark present,
    // find_first_of returns npos and the whole text is the path.
    ShowTarget target { .page_path = text.substr(0, text.find_first_of("?#")), .instance_id = std::nullopt };
    // A trailing "#" with nothing after it counts as no instance. Everything after the first "#"
    // belongs to the id, including a later "?".
    if (auto hash = text.find('#'); hash != std::string_view::npos && hash + 1 < text.size())
        target.instance_id = text.substr(hash + 1);
    return target;
}

// The show goes through the page's lifecycle state, like every other show request: the page
// hears onShow once, after its onLoad, however many parts of the system say it is shown (the
// navigation that brought it forward said so already).
void dispatch_page_show(std::shared_ptr<nyapp::NyApp> const& app, nyapp::PageInstance& page)
{
    // An app without logic has nobody to hear the event; on_page_show still carries on with its
    // remaining steps.
    if (!app->logic_enabled())
        return;
    // Only pages of the concrete Page type take lifecycle events; for another kind the cast gives
    // null and nothing is sent.
    if (auto* live = dynamic_cast<nyapp::pages::Page*>(&page))
        live->dispatch_lifecycle_event(nyapp::PageLifecycleEvent::OnShow);
}

}

void on_page_show(std::string_view app_id, std::string_view path)
{
    VELMORA_BRIDGE_TEXT_OR(void(), app_id, path);
    auto apps = manager();
    auto app = apps ? apps->live(app_id) : nullptr;
    if (!app)
        return;
    auto target = show_target(path);
    std::shared_ptr<nyapp::PageInstance> page;
    // The instance is tried first because it is more exact than a path. The path lookup below also
    // serves an id that no longer resolves.
    if (target.instance_id)
        page = nyapp::NyApps::get_page_by_instance_id_str(*app, *target.instance_id);
    if (!page)
        page = nyapp::NyApps::get_page(*app, target.page_path);
    if (!page) {
        // NB: an isolated instance is never found by its path; a show keyed by a path that is in
        // fact such an instance's id points at a caller that lost the "#" part.
        auto isolated = !target.instance_id ? nyapp::NyApps::get_page_by_instance_id_str(*app, target.page_path) : nullptr;
        // This lookup only chooses the log wording. Even when it finds an isolated instance, that
        // page is not shown, and the method returns after logging.
        auto text = isolated && isolated->is_isolated()
            ? fmt::format("Path-keyed show for an isolated instance: {}", path)
            : fmt::format("Dropping show callback for departed PageInstance: {}", path);
        log::new_log_message(log::LogTag::Native, std::move(text))
            .with_level(log::LogLevel::Debug)
            .with_target("velmora::apple")
            .with_appid(app->appid())
            .with_path(target.page_path);
        return;
    }
    dispatch_page_show(app, *page);
    // The steady clock is monotonic, so activity times stay comparable when the system time is
    // changed.
    page->mark_active(std::chrono::steady_clock::now());
    // The surfaces service is optional. When present it first adopts the host appearance for the
    // app and then republishes the page's scheme; the host sync comes after both.
    if (auto const& surfaces = apps->services().surfaces) {
        surfaces->adopt_host_appearance(*app);
        surfaces->republish_page_scheme(app, *page);
    }
    apps->sync_host_ui(app);
}

bool on_surface_closed(std::string_view app_id, std::string_view surface_id, std::string_view reason)
{
    VELMORA_BRIDGE_TEXT(app_id, surface_id, reason);
    // The user interface already took the surface down: the app drops its record and the window
    // its node, with the reason the user interface gave, without asking it back.
    if (auto app = running(app_id))
        surface::forget_surface_with_reason(*app, { .window = surface::primary_window_controller() }, surface_id, reason);
    // The observer is told even when the app is no longer running. The method's result is the
    // observer's answer alone, so false does not mean that the record above was kept.
    auto const* observer = surface::SURFACE_OBSERVERS().close.get();
    return observer && (*observer)(std::string(surface_id), std::optional<std::string>(reason));
}

bool notify_page_instance_mounted(std::string_view page_instance_id)
{
    VELMORA_BRIDGE_TEXT(page_instance_id);
    return notify_page(page_instance_id, { .kind = nyapp::PageInstanceNotification::Kind::Mounted });
}

bool notify_page_instance_visible(std::string_view page_instance_id)
{
    VELMORA_BRIDGE_TEXT(page_instance_id);
    return notify_page(page_instance_id, { .kind = nyapp::PageInstanceNotification::Kind::Visible });
}

bool notify_page_instance_hidden(std::string_view page_instance_id, std::string_view reason)
{
    VELMORA_BRIDGE_TEXT(page_instance_id, reason);
    nyapp::PageInstanceNotification notification { .kind = nyapp::PageInstanceNotification::Kind::Hidden };
    // An unrecognized reason leaves the notification's default in place, and the page is still
    // told that it is hidden.
    if (auto parsed = parse_close_reason(reason))
        notification.reason = *parsed;
    return notify_page(page_instance_id, notification);
}

bool dispose_page_instance(std::string_view page_instance_id, std::string_view reason)
{
    VELMORA_BRIDGE_TEXT(page_instance_id, reason);
    auto ops = operations();
    if (!ops)
        return false;
    // An unrecognized reason is treated as User here, so a disposal is not refused over its reason
    // text.
    auto parsed = parse_close_reason(reason).value_or(nyapp::PageCloseReason::User);
    return ops->dispose_page_instance_by_id(base::trim(page_instance_id), parsed).has_value();
}

std::uintptr_t find_webview_by_page_instance_id(std::string_view page_instance_id)
{
    VELMORA_BRIDGE_TEXT(page_instance_id);
    auto id = base::trim(page_instance_id);
    // A blank id takes the same exit as a missing manager, and the result is 0.
    auto ops = id.empty() ? nullptr : operations();
    if (!ops)
        return 0;
    (void)ops->touch_page_instance_by_id(id);
    // The touch above has its result dropped on purpose: a failed touch does not stop the lookup.
    return page_binding_of(ops->find_page_by_instance_id(id)).webview_ptr;
}

PageBindingResult page_binding(std::string_view app_id, std::uint64_t session_id, std::string_view page_instance_id)
{
    VELMORA_BRIDGE_TEXT(app_id, page_instance_id);
    auto app = running_in_session(app_id, session_id);
    if (!app)
        return {};
    auto id = base::trim(page_instance_id);
    // A blank id asks for the current page. An id that is given but not found does not fall back
    // to it, so the caller never gets a binding for a page it did not name.
    return page_binding_of(id.empty() ? current_page(*app) : nyapp::NyApps::get_page_by_instance_id_str(*app, id));
}

// Takes no session id: the tag is looked up among the pages of whichever session is running now.
PageBindingResult page_binding_for_webtag(std::string_view app_id, std::string_view webtag)
{
    VELMORA_BRIDGE_TEXT(app_id, webtag);
    auto app = running(app_id);
    return app ? page_binding_of(nyapp::NyApps::get_page_by_webtag(*app, webtag)) : PageBindingResult {};
}

std::string page_webtag(std::string_view page_instance_id)
{
    VELMORA_BRIDGE_TEXT(page_instance_id);
    auto id = base::trim(page_instance_id);
    auto ops = id.empty() ? nullptr : operations();
    auto page = ops ? ops->find_page_by_instance_id(id) : nullptr;
    // An empty string covers a blank id, a missing manager and an unknown page alike.
    return page ? page->webtag() : std::string();
}

bool await_page_webview(
    std::string_view app_id, std::uint64_t session_id, std::string_view page_instance_id, std::uint64_t callback_id)
{
    VELMORA_BRIDGE_TEXT(app_id, page_instance_id);
    // The callback id is captured by value, and the lambda is copied into the wait below, because
    // the answer may come after this method has returned.
    auto answer = [callback_id](bool ready) { platform::ui_callbacks().page_webview_ready(callback_id, ready); };
    auto id = base::trim(page_instance_id);
    // Stays empty for a blank id, so the wait is passed no particular webview tag.
    std::optional<std::string> webtag;
    if (!id.empty()) {
        auto app = running(app_id);
        auto page = app ? nyapp::NyApps::get_page_by_instance_id_str(*app, id) : nullptr;
        if (!page) {
            // The refusals here and below answer the callback as well as returning false, so that
            // whoever waits on the callback id is released.
            answer(false);
            return false;
        }
        webtag = page->webtag();
    }
    auto ops = operations();
    if (!ops) {
        answer(false);
        return false;
    }
    return ops->await_page_webview(std::string(app_id), session_id, webtag,
        [answer](nyapp::PageWebViewAwait outcome) { answer(outcome.is_ready()); });
}

NyAppInfo get_nyapp_info(std::string_view app_id)
{
    VELMORA_BRIDGE_TEXT(app_id);
    return get_nyapp_info(app_id, [](std::string const& id) { return nyapp::app_display::display_name(id); });
}

// Combines a looked-up display name with what the running app knows. The lookup runs first and
// does not need the app to be running, so a stopped app can still have a name.
NyAppInfo get_nyapp_info(std::string_view app_id, DisplayNameLookup const& display_name)
{
    // An empty std::function converts to false, which makes a missing lookup the same as one that
    // finds no name.
    auto name = display_name ? display_name(std::string(app_id)) : std::nullopt;
    // A blank name counts as none, so that it cannot hide the name from the app's own
    // configuration.
    if (name && base::is_blank(*name))
        name.reset();
    auto app = running(app_id);
    // Version, release type and cache directory come from the live app; without it they keep their
    // defaults.
    if (!app)
        return { .app_name = name.value_or(std::string()) };
    return {
        .app_name = name ? std::move(*name) : app->config_snapshot().app_name,
        .version = app->current_version(),
        .release_type = std::string(update::as_str(app->channel())),
        .cache_dir = app->user_cache_dir().string(),
    };
}

NyAppDisplayIcon to_display_icon(nyapp::app_display::NyAppIcon const& icon)
{
    using Kind = nyapp::app_display::NyAppIcon::Kind;
    // An icon without a file gives an empty path, and the product flag is set for the Home kind
    // alone.
    return { .path = icon.file().value_or(std::string()), .product = icon.kind == Kind::Home };
}

NyAppDisplayIcon get_nyapp_display_icon(std::string_view app_id)
{
    VELMORA_BRIDGE_TEXT(app_id);
    return to_display_icon(nyapp::app_display::display_icon(std::string(app_id)));
}

// Codes the orientation as a number: 0 for automatic or no running app, 1 portrait, 2 landscape, 3
// portrait turned by 180 degrees and 4 landscape turned by 180.
std::int32_t get_page_orientation(std::string_view app_id, std::string_view path)
{
    VELMORA_BRIDGE_TEXT(app_id, path);
    auto app = running(app_id);
    if (!app)
        return 0;
    auto orientation = nyapp::get_page_orientation(*app, path);
    // Only 180 counts as turned. A landscape page with another rotation, say 90, gives 2.
    bool const turned = orientation.rotation == 180;
    switch (orientation.mode) {
    case nyapp::PageOrientation::Portrait:
        return turned ? 3 : 1;
    case nyapp::PageOrientation::Landscape:
        return turned ? 4 : 2;
    case nyapp::PageOrientation::Auto:
        return 0;
    }
    return 0;
}

bool launch_home_control_logic()
{
    return guarded<bool>("launch_home_control_logic", false, [&]() -> bool {
        // Logs the reason and returns false, so each failing step can leave with a single return.
        auto fail = [](std::string const& reason) {
            VELMORA_LOG_ERROR("velmora::apple", "Failed to launch home control Logic: {}", reason);
            return false;
        };
        auto home = app_context::home_app_id();
        if (!home)
            return fail("home nyapp is not configured");
        auto apps = manager();
        auto app = apps ? apps->live(*home) : nullptr;
        if (!app)
            return fail(fmt::format("home nyapp '{}' is not ready", *home));
        // The app service has to be running before the launch is dispatched; if it cannot be
        // started, no launch is attempted.
        if (auto running_service = apps->ensure_app_service_running(app); !running_service)
            return fail(running_service.error().to_string());
        if (auto launched = apps->ensure_app_launch_dispatched(app); !launched)
            return fail(launched.error().to_string());
        return true;
    });
}

// Turns a location used by an app into an address that can be loaded: a web address comes back as
// it is, and a path becomes a file address if the app resolves it as accessible.
std::optional<std::string> resolve_ny_uri(std::string_view app_id, std::string_view uri)
{
    VELMORA_BRIDGE_TEXT(app_id, uri);
    auto location = base::trim(uri);
    if (location.empty())
        return std::nullopt;
    // Web addresses are answered before the app lookup, so they resolve even when the app is not
    // running.
    if (location.starts_with("http://") || location.starts_with("https://"))
        return std::string(location);
    auto app = running(app_id);
    if (!app)
        return std::nullopt;
    if (location.starts_with("file://"))
        location.remove_prefix(7);
    auto path = app->resolve_accessible_path(location);
    if (!path)
        return std::nullopt;
    return "file://" + path->string();
}

std::function<std::optional<std::vector<std::string>>(std::string const& url)> nyapp_network_rule(std::string_view app_id)
{
    // Returned for bad text or an app that is not running, so the caller gets a callable rule that
    // refuses instead of an empty function that would throw when called.
    auto const refuse_all = [](std::string const&) -> std::optional<std::vector<std::string>> { return std::nullopt; };
    VELMORA_BRIDGE_TEXT_OR(refuse_all, app_id);
    auto app = running(app_id);
    if (!app)
        return refuse_all;
    // The returned rule shares ownership of the guard, so copies of the rule use one guard and it
    // lives as long as the last copy.
    auto guard = std::make_shared<nyapp::NyAppCtx>(app);
    // The addresses the guard looked the host up at, which the fetch then connects to.
    return [guard](std::string const& url) -> std::optional<std::vector<std::string>> {
        auto admitted = guard->admit(url);
        // No value means that the address is refused, which differs from an admitted address with
        // a list.
        if (!admitted)
            return std::nullopt;
        return std::move(*admitted);
    };
}

// Builds the page address in three steps: the path, then the query members appended to it, then
// resolution against the running app. The first step that fails ends the call with its error text
// and ok left unset.
ResolvePageTargetResult resolve_nyapp_page_target(std::string_view app_id, std::string_view path, PageQuery const& query)
{
    VELMORA_BRIDGE_TEXT_OR(ResolvePageTargetResult { .error = "invalid " + std::string(*invalid_text_parameter) },
        app_id, path);
    auto app = running(app_id);
    if (!app)
        return { .error = fmt::format("nyapp not found: {}", app_id) };
    // A path of blanks becomes an empty target; other paths are kept exactly as given, without
    // trimming.
    std::string target = base::trim(path).empty() ? std::string() : std::string(path);
    if (!query.empty()) {
        json::Value members = json::Value::object();
        for (auto const& [name, value] : query) {
            // The names sit inside the query, out of reach of the argument check above, so each
            // one is checked here before use.
            if (auto invalid = invalid_text_argument(__func__, "query", { name }))
                return { .error = "invalid query" };
            try {
                // Values arrive as JSON text, so the text 5 becomes a number while "5" in quotes
                // becomes a string. A parse failure is turned into an error result rather than
                // leaving the method as an exception.
                members[name] = velmora::json::parse_lenient_or_throw<json::Value>(value.text);
            } catch (nlohmann::json::exception const& error) {
                return { .error = fmt::format("invalid page query: {}", error.what()) };
            }
        }
        auto with_query = nyapp::append_page_query(std::move(target), members);
        if (!with_query)
            return { .error = with_query.error() };
        target = std::move(*with_query);
    }
    auto url = nyapp::resolved_url(nyapp::NyAppStartupOptions::new_(target), *app);
    if (!url)
        return { .error = url.error().to_string() };
    return { .ok = true, .path = std::move(*url) };
}

// Packs the capabilities into one number: 1 browser shell, 2 notifications, 4 terminal, 8 proxy. A
// build with browser shell and terminal only gives 1 + 4 = 5. The values are read outside this
// method, so existing bits must keep their meaning.
std::uint32_t get_app_capabilities()
{
    auto build = app_context::host_build();
    auto const* config = app_context::app_config();
    std::uint32_t bits = 0;
    if (build.browser_shell)
        bits |= 1;
    // Notifications come from the app configuration, unlike the other bits, which come from the
    // build. A missing configuration or section leaves the bit clear.
    if (config && config->capabilities && config->capabilities->notifications)
        bits |= 2;
    if (build.terminal)
        bits |= 4;
    if (build.proxy)
        bits |= 8;
    return bits;
}

std::string get_display_language()
{
    // The display-language service's own state: the published value only exists once a
    // change was published, so at start-up the user interface would have read no language and
    // drawn its native texts in English whatever the person's language.
    return app::display_language();
}

std::string page_background_color(bool dark)
{
    auto const* style = theme_style(dark);
    // An empty string tells the caller that no colour is configured.
    return style && style->page_background_color ? app_context::color_text(*style->page_background_color) : "";
}

std::string refresh_indicator_color(bool dark)
{
    auto const* style = theme_style(dark);
    if (!style)
        return {};
    // The accent colour wins; the muted foreground colour stands in when there is none, and with
    // neither the result is empty.
    auto color = style->accent_color ? style->accent_color : style->muted_foreground_color;
    return color ? app_context::color_text(*color) : "";
}

std::optional<PanelsConfig> get_panels_config()
{
    auto const* config = app_context::app_config();
    // No panels section gives no value, while a section without items gives a configuration with
    // an empty list.
    if (!config || !config->panels)
        return std::nullopt;
    PanelsConfig panels;
    for (auto const& panel : config->panels->items)
        panels.items.push_back(panel_record(panel));
    return panels;
}

}
