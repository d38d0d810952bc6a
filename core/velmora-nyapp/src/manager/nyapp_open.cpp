// Opening an instance, showing it again, and navigating between apps.

#include <velmora/nyapp/manager/nyapps.h>

#include "lifecycle_log.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>
#include <velmora/nyapp/app/routes.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace velmora::nyapp {

using log::LogLevel;
using lifecycle::log;

namespace {

// How long an open the window refused waits for its page's set-up to tell how it ended: the
// window's refusal of a page whose set-up fails comes just before or just after that failure.
constexpr std::chrono::seconds SETUP_OUTCOME_BOUND { 5 };

std::string_view region_word(NyAppOpenRegion region)
{
    return region == NyAppOpenRegion::Main ? "main" : "aside";
}

platform::NyAppOpenMode open_mode_for(NyAppOpenRegion region)
{
    return region == NyAppOpenRegion::Main ? platform::NyAppOpenMode::Normal : platform::NyAppOpenMode::Panel;
}

// The folder the app's files are read from: a development folder where it runs from one.
std::filesystem::path app_folder(NyApp const& app)
{
    if (auto synced = app.synced_dev_root())
        return *synced;
    if (auto dev = app.dev_bundle_root())
        return *dev;
    return app.nyapp_dir();
}

}

std::optional<std::string> NyApps::unregistered_page_words(NyApp const& app, std::string_view failure)
{
    auto const at = failure.find(PAGE_NOT_DEFINED);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto const named = base::trim(failure.substr(at + PAGE_NOT_DEFINED.size()));
    auto const path = named.substr(0, named.find_first_of("?#"));
    if (path.empty())
        return std::nullopt;
    auto const config = app.config_snapshot();
    auto const folder = app_folder(app);
    auto const logic = (folder / config.logic_entry().value_or(std::string(DEFAULT_LOGIC_SCRIPT))).string();
    auto const manifest = (folder / "nyapp.json").string();
    auto const register_it = fmt::format("register it there with __registerPage(\"{}\", {{ … }}).", path);
    for (std::size_t i = 0; i < config.pages.size(); ++i) {
        std::string_view const declared = config.pages[i].path;
        if (declared.substr(0, declared.find_first_of("?#")) != path)
            continue;
        return fmt::format("The app's logic does not register {}. {} names {} as pages[{}].path, and {} registers no "
                           "page by that path: {}",
            i == 0 ? "its first page" : "the page it opens", manifest, path, i, logic, register_it);
    }
    return fmt::format("The app's logic does not register the page it opens: {} registers no page {}: {}", logic, path, register_it);
}

void NyApps::tell_unregistered_first_page(std::shared_ptr<NyApp> const& app, PageInstance& page)
{
    // The window showed the page before the logic answered for it: a logic that registers no
    // such page withdraws it, and the window would stand blank. It says so instead, and the
    // window's Restart, once the logic or the manifest is mended, brings the page.
    std::weak_ptr<NyApps> weak = weak_from_this();
    page.on_webview_ready([weak, app = std::weak_ptr<NyApp>(app), session = app->session().id()](PageWebViewAwait outcome) {
        if (outcome.kind != PageWebViewAwait::Kind::Failed)
            return;
        auto manager = weak.lock();
        if (!manager)
            return;
        manager->m_services.clock->post([manager, app, session, failure = std::move(outcome.message)] {
            auto held = app.lock();
            if (!held || !manager->holds(*held) || held->session().id() != session
                || held->session().status() != NyAppSessionStatus::Opened || !manager->m_runtime)
                return;
            if (auto words = unregistered_page_words(*held, failure)) {
                log(LogLevel::Error, "The first page is not registered by the app's logic: " + failure, held->appid());
                manager->m_runtime->ui().show_nyapp_failure(held->appid(), *words + "\n\nChoose Restart to try again.");
            }
        });
    });
}

std::optional<NyAppOpenRegion> NyApps::current_open_region(NyApp& app)
{
    return app.lock_state().state.open_region;
}

std::optional<NyAppOpenRegion> NyApps::open_region(std::string_view app_id) const
{
    auto app = live(app_id);
    return app ? current_open_region(*app) : std::nullopt;
}

void NyApps::clear_open_region(NyApp& app)
{
    app.lock_state().state.open_region.reset();
}

std::optional<std::string> NyApps::open_panel_id(NyApp& app)
{
    auto guard = app.lock_state();
    if (guard.state.open_region != NyAppOpenRegion::Aside)
        return std::nullopt;
    auto trimmed = std::string(base::trim(guard.state.startup_options.panel_id));
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

std::expected<void, NyAppError> NyApps::open(std::shared_ptr<NyApp> const& app, NyAppStartupOptions options)
{
    // 1-2. The permit is taken first and released last.
    std::optional<Permit> permit;
    if (auto admission = app->admission()) {
        auto entered = admission->enter(app->appid());
        VELMORA_TRY_VOID(entered);
        permit = std::move(*entered);
    }
    std::lock_guard open(app->open_lock());
    return open_locked(app, std::move(options));
}

std::expected<void, NyAppError> NyApps::open_locked(std::shared_ptr<NyApp> const& app, NyAppStartupOptions options)
{
    if (app->session().is_terminated())
        return std::unexpected(NyAppError::runtime("NyApp instance has been terminated"));
    m_services.surfaces->adopt_host_appearance(*app);

    // 5. The region claim.
    auto const requested = options.region;
    bool claimed = false;
    {
        auto guard = app->lock_state();
        auto& region = guard.state.open_region;
        if (!region) {
            region = requested;
            claimed = true;
        } else if (*region != requested) {
            return std::unexpected(NyAppError { NyAppError::Kind::SurfaceConflict,
                fmt::format("nyapp '{}' is already open as {}; close it before opening as {}", app->appid(),
                    region_word(*region), region_word(requested)) });
        }
    }

    // 6. An app already open in the region with no new target is only shown again.
    if (!claimed && options.path.empty() && !options.page_name)
        return reshow(app, options);

    // 7. Full open; everything it took is released again when a later step fails.
    bool const moved = app->session().transition(NyAppSessionStatus::Closed, NyAppSessionStatus::Opening);
    bool logic_started = false;
    std::optional<OpenedPage> page;
    auto roll_back = [&](NyAppError error) -> std::expected<void, NyAppError> {
        if (page && page->created)
            (void)m_services.pages->dispose_page_instance(app, page->instance_id, PageCloseReason::Programmatic);
        if (logic_started)
            (void)m_services.logic->terminate_app_svc(app);
        if (moved)
            app->session().transition(NyAppSessionStatus::Opening, NyAppSessionStatus::Closed);
        if (claimed) {
            (void)m_runtime->hide_nyapp(app->appid(), app->session().id());
            auto guard = app->lock_state();
            if (guard.state.open_region == requested)
                guard.state.open_region.reset();
        }
        return std::unexpected(std::move(error));
    };

    if (app->session().is_cancelled() && !app->session().is_terminated()) {
        app->session().rearm_shutdown();
        // A shutdown deleted the session's temporary directory; the same session opens again.
        std::error_code ignored;
        std::filesystem::create_directories(app->temp_dir(), ignored);
    }
    if (claimed)
        cancel_delayed_destroy(app->appid());

    auto url = resolved_url(options, *app);
    if (!url)
        return roll_back(std::move(url).error());
    auto route = resolve_route(*app, *url);
    std::string path;
    std::optional<std::string> route_query;
    if (route) {
        path = route->internal_path();
        route_query = route->query;
    } else {
        log(LogLevel::Error, fmt::format("Failed to resolve startup url '{}': {}", *url, route.error().to_string()),
            app->appid());
        path = *url;
    }
    options.path = std::move(path);
    if (options.query.empty() && route_query)
        options.query = *route_query;
    app->lock_state().state.startup_options = options;

    // The logic service belongs to the session: only the open that claims the region starts
    // it, so re-targeting an open app never asks for a second worker.
    if (claimed) {
        if (auto started = m_services.logic->create_app_svc(app); !started)
            return roll_back(std::move(started).error());
        logic_started = true;
    }
    auto opened = m_services.pages->get_or_create_page(app, options.path, options.query);
    if (!opened)
        return roll_back(std::move(opened).error());
    page = std::move(*opened);
    if (requested == NyAppOpenRegion::Main && m_services.surfaces->has_primary_main_surface(app->appid()))
        m_services.surfaces->set_active_main_in_graph(*app);
    auto shown = m_runtime->show_nyapp({
        .appid = app->appid(),
        .title = app->listing_name(),
        .webtag = page->webtag,
        .session_id = app->session().id(),
        .open_mode = open_mode_for(requested),
        .panel_id = options.panel_id,
    });
    if (!shown) {
        // The window asks for the page it is to show; a page whose first set-up failed (the
        // app's logic could not make it) is withdrawn, and the window's refusal names only the
        // request. The set-up's own failure, once it is told, is the reason.
        if (auto failure = m_services.pages->setup_failure(*app, *page, SETUP_OUTCOME_BOUND))
            return roll_back(NyAppError::web_view(fmt::format("{}{}: {}", PAGE_SETUP_FAILED, options.path, *failure)));
        return roll_back(NyAppError::from(std::move(shown).error()));
    }
    if (requested == NyAppOpenRegion::Main && page->created && page->instance)
        tell_unregistered_first_page(app, *page->instance);
    return {};
}

std::expected<void, NyAppError> NyApps::reshow(std::shared_ptr<NyApp> const& app, NyAppStartupOptions const& options)
{
    auto current = m_services.pages->peek_current_page_path(*app);
    std::string const current_path = current ? *current : app->config_snapshot().get_initial_route();
    NyAppStartupOptions stored;
    {
        auto guard = app->lock_state();
        auto& kept = guard.state.startup_options;
        kept.query = options.query;
        kept.url = options.url;
        kept.scene = options.scene;
        if (kept.path.empty())
            kept.path = current_path;
        stored = kept;
    }
    auto const stack = app_stack();
    bool const on_top = !stack.empty() && stack.back() == app->appid() && live(stack.back());
    auto const switcher = m_services.surfaces->primary_active_main_app();
    if (on_top && (!switcher || *switcher == app->appid())) {
        m_runtime->request_nyapp_main_activation(app->appid());
        emit_app_show(app);
        return {};
    }
    return present_again(app, current_path, stored);
}

std::expected<void, NyAppError> NyApps::present_again(
    std::shared_ptr<NyApp> const& app, std::string const& current_path, NyAppStartupOptions const& stored)
{
    auto page = m_services.pages->get_or_create_page(app, current_path, stored.query);
    VELMORA_TRY_VOID(page);
    auto const region = current_open_region(*app).value_or(stored.region);
    if (region == NyAppOpenRegion::Main)
        m_services.surfaces->set_active_main_in_graph(*app);
    auto shown = m_runtime->show_nyapp({
        .appid = app->appid(),
        .title = app->listing_name(),
        .webtag = page->webtag,
        .session_id = app->session().id(),
        .open_mode = open_mode_for(region),
        .panel_id = stored.panel_id,
    });
    if (!shown)
        return std::unexpected(NyAppError::from(std::move(shown).error()));
    return {};
}

void NyApps::emit_app_show(std::shared_ptr<NyApp> const& app)
{
    auto options = app->lock_state().state.startup_options;
    auto value = options.launch_options_value();
    value["source"] = "nyapp";
    value["reason"] = "switch_back";
    (void)m_services.pages->appservice_notify(app, AppServiceEvent::OnShow, json::write_compact(value));
    consume_app_link_scene(*app);
}

std::expected<void, NyAppError> NyApps::ensure_app_launch_dispatched(std::shared_ptr<NyApp> const& app)
{
    bool expected = false;
    if (!app->launch_dispatched().compare_exchange_strong(expected, true))
        return {};
    auto options = app->lock_state().state.startup_options;
    auto sent = m_services.pages->appservice_notify(
        app, AppServiceEvent::OnLaunch, json::write_compact(options.launch_options_value()));
    if (!sent) {
        // A later call tries again.
        app->launch_dispatched().store(false);
        return sent;
    }
    consume_app_link_scene(*app);
    return {};
}

void NyApps::consume_app_link_scene(NyApp& app)
{
    auto guard = app.lock_state();
    auto& options = guard.state.startup_options;
    if (options.scene == APP_LINK_SCENE) {
        options.scene = DEFAULT_SCENE;
        options.url.clear();
    }
}

std::expected<void, NyAppError> NyApps::deliver_reopen(std::shared_ptr<NyApp> const& app, NyAppStartupOptions options)
{
    if (!current_open_region(*app))
        return std::unexpected(NyAppError::runtime(fmt::format("nyapp {} is not open; open it instead", app->appid())));
    std::string target;
    if (options.page_name) {
        auto found = find_page_path_by_name(app->config_snapshot(), *options.page_name);
        if (!found)
            return std::unexpected(NyAppError::resource_not_found("page name: " + *options.page_name));
        target = *found;
    } else if (!options.path.empty()) {
        target = options.path;
    } else if (auto current = m_services.pages->peek_current_page_path(*app)) {
        target = *current;
    } else {
        target = app->config_snapshot().get_initial_route();
    }
    if (auto route = resolve_route(*app, target))
        target = route->internal_path();
    {
        auto guard = app->lock_state();
        auto& kept = guard.state.startup_options;
        kept.path = std::move(target);
        kept.query = options.query;
        kept.scene = options.scene;
        kept.url = options.url;
    }
    emit_app_show(app);
    return {};
}

std::expected<void, NyAppError> NyApps::navigate_to(std::string const& target_app_id, NyAppStartupOptions options)
{
    cancel_delayed_destroy(target_app_id);
    if (app_stack().size() >= APP_STACK_CAPACITY) {
        log(LogLevel::Warn,
            fmt::format("NyApp navigation stack is full (capacity: {}). Cannot navigate to app: {}", APP_STACK_CAPACITY,
                target_app_id),
            target_app_id);
        return {};
    }
    auto app = ensure_nyapp(target_app_id, options.channel);
    VELMORA_TRY_VOID(app);
    return open(*app, std::move(options));
}

std::expected<void, NyAppError> NyApps::navigate_back(std::shared_ptr<NyApp> const& app)
{
    auto const session_id = app->session().id();
    // Only a leave of an open session brings the app below back, and only one leave at a time:
    // a leave of a session already closed, or a second one made meanwhile, does nothing more.
    // The mark lasts until the session is closed; an app opened again (the same instance, with
    // the same session id) leaves anew.
    bool const leaves = app->session().status() != NyAppSessionStatus::Closed && !app->leaving().exchange(true);
    if (auto hidden = m_runtime->hide_nyapp(app->appid(), session_id); !hidden) {
        if (leaves)
            app->leaving().store(false);
        return std::unexpected(NyAppError::from(std::move(hidden).error()));
    }
    // The session ends here; left open, the app would stay current on the stack and the app
    // that opened it would never come back. The host reports the close of the view from its
    // own thread as well, and whichever of the two comes first finishes the close: the app
    // below is shown again either way, since the host leaves that to the core.
    if (finalize_nyapp_close(app, session_id))
        notify_nyapp_close(app);
    if (leaves)
        app->leaving().store(false);
    if (!leaves || app->session().id() != session_id || app->session().status() != NyAppSessionStatus::Closed)
        return {};
    // When the host's report is the one finishing the close, it may not have taken the app off the
    // stack yet: the app below is the last other one.
    auto const stack = app_stack();
    auto const next = std::find_if(stack.rbegin(), stack.rend(), [&](std::string const& id) { return id != app->appid(); });
    auto below = next == stack.rend() ? nullptr : live(*next);
    // An aside never gave its view up; an app the host opened itself may hold no region.
    if (!below || current_open_region(*below) == NyAppOpenRegion::Aside)
        return {};
    // The view of the app below was given up to the app that is leaving, so it is presented
    // again on its current page rather than only activated. The host's show opens that page,
    // which tells the app it came back: a show event sent here as well would be a second one.
    std::lock_guard open(below->open_lock());
    NyAppStartupOptions const kept = below->lock_state().state.startup_options;
    auto const current = m_services.pages->peek_current_page_path(*below);
    auto const current_path = current ? *current : below->config_snapshot().get_initial_route();
    if (auto shown = present_again(below, current_path, kept); !shown)
        log(LogLevel::Warn, "Failed to show the app below after leaving " + app->appid() + ": " + shown.error().to_string(),
            below->appid());
    return {};
}

}
