#include <velmora/nyapp/manager/runtime_ops_impl.h>

#include "lifecycle_log.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/routes.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace velmora::nyapp {

using log::LogLevel;
using lifecycle::log;

namespace {

NyAppError not_initialized()
{
    return NyAppError::runtime("NyApps manager not initialized");
}

// A running app as the host's navigation reaches it.
class RunningNyAppHandle final : public RunningNyApp {
public:
    RunningNyAppHandle(std::shared_ptr<NyApps> manager, std::shared_ptr<NyApp> app)
        : m_manager(std::move(manager))
        , m_app(std::move(app))
    {
    }

    std::optional<std::string> find_page_path_by_name(std::string const& page_name) const override
    {
        return nyapp::find_page_path_by_name(m_app->config_snapshot(), page_name);
    }

    std::optional<std::string> open_panel_id() const override { return NyApps::open_panel_id(*m_app); }

    void set_shell_surface_visible(std::string const& surface_id, bool visible, OpenDone done) override
    {
        if (surface_id.empty()) {
            done(std::unexpected(NyAppError::invalid_parameter("shell surface id must not be empty")));
            return;
        }
        m_manager->services().surfaces->set_shell_surface_visible(m_app, surface_id, visible, std::nullopt, std::move(done));
    }

    std::expected<void, NyAppError> deliver_reopen(NyAppStartupOptions options) override
    {
        return m_manager->deliver_reopen(m_app, std::move(options));
    }

private:
    std::shared_ptr<NyApps> m_manager;
    std::shared_ptr<NyApp> m_app;
};

}

std::shared_ptr<RunningNyApp> NyAppOperations::running(std::shared_ptr<NyApp> app)
{
    return std::make_shared<RunningNyAppHandle>(m_manager, std::move(app));
}

void NyAppOperations::ensure_nyapp_ready(std::string app_id, std::optional<Channel> requested, AppDone done)
{
    if (!m_manager) {
        done(std::unexpected(not_initialized()));
        return;
    }
    auto live = m_manager->live(app_id);
    auto const channel = resolve_open_channel_with(app_id, requested,
        live ? std::optional<Channel>(live->channel()) : std::nullopt);
    switch_attempt(std::move(app_id), channel, requested, 1, std::move(done));
}

void NyAppOperations::switch_attempt(
    std::string app_id, Channel channel, std::optional<Channel> requested, int attempt, AppDone done)
{
    if (attempt > SWITCH_ATTEMPTS) {
        done(std::unexpected(NyAppError {
            NyAppError::Kind::ResourceExhausted, "channel switch keeps being pre-empted by other switches" }));
        return;
    }
    std::shared_ptr<WorkerTermination> termination;
    {
        // The permit covers the preparation step only, never the wait.
        auto permit = m_manager->admission()->enter(app_id);
        if (!permit) {
            done(std::unexpected(std::move(permit).error()));
            return;
        }
        auto step = m_manager->begin_channel_switch(app_id, channel);
        if (!step) {
            done(std::unexpected(std::move(step).error()));
            return;
        }
        termination = std::move(*step);
    }
    if (!termination) {
        done(m_manager->ensure_nyapp(app_id, requested));
        return;
    }
    auto self = shared_from_this();
    termination->wait([self, app_id, channel, requested, attempt, termination, done = std::move(done)](
                          WorkerTermination::Outcome outcome) mutable {
        self->m_manager->services().clock->post([self, app_id = std::move(app_id), channel, requested, attempt,
                                                    termination, outcome = std::move(outcome),
                                                    done = std::move(done)]() mutable {
            self->m_manager->finish_channel_switch(app_id, termination);
            if (!outcome)
                log(LogLevel::Warn, "Switching channel without the previous worker: " + outcome.error().to_string(), app_id);
            self->switch_attempt(std::move(app_id), channel, requested, attempt + 1, std::move(done));
        });
    });
}

std::expected<std::shared_ptr<NyApp>, NyAppError> NyAppOperations::ensure_app(
    std::string const& app_id, std::optional<Channel> requested)
{
    if (!m_manager)
        return std::unexpected(not_initialized());
    return m_manager->ensure_nyapp(app_id, requested);
}

std::expected<std::shared_ptr<NyApp>, NyAppError> NyAppOperations::ensure_builtin_nyapp(std::string const& app_id)
{
    if (!m_manager)
        return std::unexpected(not_initialized());
    return m_manager->ensure_builtin_nyapp(app_id);
}

std::expected<std::shared_ptr<NyApp>, NyAppError> NyAppOperations::open_app(
    std::string const& app_id, NyAppStartupOptions options)
{
    if (!m_manager)
        return std::unexpected(not_initialized());
    auto app = m_manager->ensure_nyapp(app_id, options.channel);
    if (!app)
        return app;
    VELMORA_TRY_VOID(m_manager->open(*app, std::move(options)));
    return app;
}

std::expected<std::shared_ptr<NyApp>, NyAppError> NyAppOperations::open_nyapp_in_region(
    std::shared_ptr<NyApp> const& host, std::string const& app_id, NyAppOpenRegion region,
    std::optional<std::string> aside_edge, NyAppStartupOptions options)
{
    if (region == NyAppOpenRegion::Main) {
        auto app = open_app(app_id, std::move(options));
        if (app)
            m_manager->services().surfaces->set_active_main_in_graph(**app);
        return app;
    }
    if (!host)
        return std::unexpected(NyAppError::unsupported_operation(
            fmt::format("opening {} as an aside needs the window's shell nyapp", app_id)));
    options.region = NyAppOpenRegion::Aside;
    options.panel_id = app_id;
    auto app = open_app(app_id, std::move(options));
    if (app)
        m_manager->services().surfaces->register_host_aside(host, app_id, std::move(aside_edge));
    return app;
}

std::expected<void, NyAppError> NyAppOperations::close_nyapp(std::string const& app_id)
{
    auto app = m_manager ? m_manager->live(app_id) : nullptr;
    if (!app)
        return std::unexpected(NyAppError::resource_not_found(app_id));
    auto const session_id = app->session().id();
    auto const status = app->session().status();
    if (status == NyAppSessionStatus::Closed || status == NyAppSessionStatus::Closing)
        return {};
    m_manager->notify_nyapp_close(app);
    m_manager->remove_from_stack(app_id);
    if (auto shut = m_manager->shutdown(app); !shut)
        return shut;
    m_manager->complete_programmatic_close(app, session_id);
    return {};
}

NyAppStackTop NyAppOperations::get_current_nyapp() const
{
    if (!m_manager)
        return {};
    auto const stack = m_manager->app_stack();
    if (stack.empty())
        return {};
    auto app = m_manager->live(stack.back());
    if (!app)
        return {};
    NyAppStackTop top { app->appid(), m_manager->services().pages->peek_current_page_path(*app).value_or(""),
        app->session().id() };
    log(LogLevel::Info, fmt::format("Peek {}:{} (session={}) from nyapp stack", top.appid, top.path, top.session_id),
        top.appid);
    return top;
}

std::vector<NyAppRuntimeInfo> NyAppOperations::list_nyapps() const
{
    std::vector<NyAppRuntimeInfo> list;
    if (!m_manager)
        return list;
    for (auto const& app : m_manager->live_apps()) {
        if (app->appid() != HOST_SURFACE_OWNER_APP_ID)
            list.push_back(runtime_info(*app, m_manager.get()));
    }
    std::stable_sort(list.begin(), list.end(), [](auto const& a, auto const& b) { return a.appid < b.appid; });
    return list;
}

bool NyAppOperations::is_nyapp_open(std::string const& app_id) const
{
    auto app = m_manager ? m_manager->live(app_id) : nullptr;
    return app && app->session().status() == NyAppSessionStatus::Opened;
}

void NyAppOperations::mark_nyapp_active(std::string const& app_id)
{
    if (m_manager)
        m_manager->mark_nyapp_active(app_id);
}

Channel NyAppOperations::resolve_open_channel(std::string const& app_id, std::optional<Channel> requested)
{
    auto live = m_manager ? m_manager->live(app_id) : nullptr;
    return resolve_open_channel_with(app_id, requested, live ? std::optional<Channel>(live->channel()) : std::nullopt);
}

void NyAppOperations::prepare_nyapp_open(std::string const& app_id, Channel channel, OpenDone done)
{
    if (!m_manager) {
        done(std::unexpected(not_initialized()));
        return;
    }
    m_manager->services().store->prepare_nyapp_open(app_id, channel, std::move(done));
}

void NyAppOperations::notify_open_blocked(NyAppError const& error)
{
    if (m_manager)
        m_manager->services().store->notify_open_blocked(error);
}

std::expected<std::shared_ptr<RunningNyApp>, NyAppError> NyAppOperations::ensure_nyapp(
    std::string const& app_id, Channel channel)
{
    auto app = ensure_app(app_id, channel);
    VELMORA_TRY_VOID(app);
    return running(std::move(*app));
}

std::expected<void, NyAppError> NyAppOperations::open_nyapp(std::string const& app_id, NyAppStartupOptions options)
{
    auto app = open_app(app_id, std::move(options));
    VELMORA_TRY_VOID(app);
    return {};
}

std::shared_ptr<RunningNyApp> NyAppOperations::try_get(std::string const& app_id)
{
    auto app = m_manager ? m_manager->live(app_id) : nullptr;
    return app ? running(std::move(app)) : nullptr;
}

std::expected<std::string, NyAppError> normalize_page_instance_id(std::string_view text)
{
    auto const trimmed = base::trim(text);
    auto invalid = [] { return std::unexpected(NyAppError::invalid_parameter("page instance id must not be empty")); };
    if (trimmed.size() != 36)
        return invalid();
    std::string id;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        char const c = trimmed[i];
        bool const dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (c == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(c))))
            return invalid();
        id += base::to_ascii_lower(c);
    }
    return id;
}

void NyAppOperations::show_nyapp_in_region(std::shared_ptr<NyApp> const& host, std::string const& app_id,
    NyAppOpenRegion region, std::optional<std::string> aside_edge, AppDone done)
{
    auto app = m_manager ? m_manager->live(app_id) : nullptr;
    if (!app) {
        done(std::unexpected(NyAppError::resource_not_found("nyapp is not active: " + app_id)));
        return;
    }
    if (region == NyAppOpenRegion::Main) {
        m_manager->services().surfaces->set_active_main_in_graph(*app);
        done(app);
        return;
    }
    // The aside's shell surface is shown again; when it cannot be, the app opens as an aside.
    auto open_instead = [self = shared_from_this(), host, app_id, aside_edge]() {
        return self->open_nyapp_in_region(host, app_id, NyAppOpenRegion::Aside, aside_edge, NyAppStartupOptions::new_(""));
    };
    if (!host) {
        done(open_instead());
        return;
    }
    auto const key = NyApps::open_panel_id(*app).value_or(app_id);
    m_manager->services().surfaces->set_shell_surface_visible(host, key, true, aside_edge,
        [app, open_instead, done = std::move(done)](std::expected<void, NyAppError> shown) mutable {
            if (shown)
                done(app);
            else
                done(open_instead());
        });
}

void NyAppOperations::refresh_auto_appearances()
{
    if (m_manager)
        m_manager->refresh_auto_appearances();
}

std::shared_ptr<PageInstance> NyAppOperations::find_page_by_instance_id(std::string_view instance_id) const
{
    return m_manager ? m_manager->find_page_by_instance_id(instance_id) : nullptr;
}

std::expected<NyAppOperations::PageTarget, NyAppError> NyAppOperations::page_target(std::string_view instance_id) const
{
    auto id = normalize_page_instance_id(instance_id);
    VELMORA_TRY_VOID(id);
    auto page = find_page_by_instance_id(*id);
    if (!page)
        return std::unexpected(NyAppError::resource_not_found("page instance id: " + *id));
    auto app = m_manager->live(page->app_id());
    if (!app)
        return std::unexpected(NyAppError::resource_not_found(page->app_id()));
    return PageTarget { std::move(app), std::move(page), std::move(*id) };
}

std::expected<void, NyAppError> NyAppOperations::touch_page_instance_by_id(std::string_view instance_id)
{
    auto target = page_target(instance_id);
    VELMORA_TRY_VOID(target);
    std::optional<PageRuntimeRecord> record;
    {
        auto guard = target->app->lock_state();
        std::lock_guard lock(guard.state.page_runtime_records.mutex);
        auto const& records = guard.state.page_runtime_records.value;
        if (auto it = records.find(target->instance_id); it != records.end())
            record = it->second;
    }
    if (!record)
        return std::unexpected(NyAppError::resource_not_found("page instance id: " + target->instance_id));
    if (record->state == PageInstanceLifecycle::Hidden && record->idle_dispose_delay)
        return m_manager->schedule_page_instance_dispose_timer(target->app, target->instance_id, *record->idle_dispose_delay);
    NyApps::cancel_page_instance_dispose_timer(*target->app, target->instance_id);
    return {};
}

std::expected<void, NyAppError> NyAppOperations::notify_page_instance_by_id(
    std::string_view instance_id, PageInstanceNotification notification)
{
    auto target = page_target(instance_id);
    VELMORA_TRY_VOID(target);
    return m_manager->services().pages->notify_page_instance(target->app, target->instance_id, notification);
}

std::expected<void, NyAppError> NyAppOperations::dispose_page_instance_by_id(
    std::string_view instance_id, PageCloseReason reason)
{
    auto target = page_target(instance_id);
    VELMORA_TRY_VOID(target);
    return m_manager->services().pages->dispose_page_instance(target->app, target->instance_id, reason);
}

bool NyAppOperations::await_page_webview(std::string const& app_id, std::uint64_t session_id,
    std::optional<std::string> const& webtag, PageWebViewCallback callback)
{
    // 1-2.
    auto app = m_manager ? m_manager->live(app_id) : nullptr;
    std::shared_ptr<PageInstance> page;
    if (app && app->session().id() == session_id) {
        if (webtag) {
            page = NyApps::get_page_by_webtag(*app, *webtag);
        } else if (auto current = m_manager->services().pages->peek_current_page_path(*app)) {
            page = NyApps::get_page(*app, *current);
        }
    }
    // 3. The answer never comes on the caller's stack.
    auto later = [this](std::move_only_function<void()> task) {
        if (m_manager)
            m_manager->services().clock->post(std::move(task));
        else
            task();
    };
    if (!page) {
        later([callback = std::move(callback)]() mutable { callback(PageWebViewAwait::gone()); });
        return false;
    }
    // 4-6. The wait holds the page weakly: a page disposed meanwhile is not kept alive.
    if (page->webview_ready() && page->has_webview())
        return true;
    if (page->webview_discarded())
        page->ensure_live_webview();
    later([weak = std::weak_ptr<PageInstance>(page), callback = std::move(callback)]() mutable {
        if (auto held = weak.lock())
            held->on_webview_ready(std::move(callback));
        else
            callback(PageWebViewAwait::gone());
    });
    return false;
}

}
