#include <velmora/nyapp/routes/ui_event_delegate.h>

#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/lifecycle_events.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/runtime_info.h>
#include <velmora/nyapp/package/dev_session.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/nyapp/routes/leave.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>

#include <charconv>
#include <mutex>

namespace velmora::nyapp {

namespace {

using Outcome = NyAppEventOutcome;
using Uninstall = std::function<std::expected<void, NyAppError>(std::string const& app_id)>;

struct UninstallSlot {
    std::mutex mutex;
    Uninstall uninstall;
};

UninstallSlot& uninstall_slot()
{
    static UninstallSlot slot;
    return slot;
}

template<class T>
std::optional<T> parse_unsigned(std::string_view text)
{
    T value {};
    auto const* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

Outcome outcome_of(bool handled) { return handled ? Outcome::Handled : Outcome::NotHandled; }

// One event of one app, with what handling it needs at hand.
class EventRun {
public:
    EventRun(std::shared_ptr<NyApp> app, NyAppEventDelegateOptions const& options)
        : m_app(std::move(app))
        , m_manager(options.manager ? options.manager()
                                    : std::dynamic_pointer_cast<NyApps>(runtime_registry::get_nyapps_manager()))
        , m_uninstall(options.uninstall)
    {
    }

    Outcome handle(NyAppUiEventType type, std::string const& data)
    {
        log(log::LogLevel::Info, fmt::format("UI event received: {}, data: {}", as_str(type), data));
        auto outcome = dispatch(type, data);
        if (m_manager)
            m_manager->sync_host_ui(m_app);
        return outcome;
    }

private:
    void log(log::LogLevel level, std::string text) const
    {
        log::new_log_message(log::LogTag::Native, std::move(text)).with_level(level).with_appid(m_app->appid());
    }
    void error(std::string text) const { log(log::LogLevel::Error, std::move(text)); }

    Outcome dispatch(NyAppUiEventType type, std::string const& data)
    {
        switch (type) {
        case NyAppUiEventType::TabBarClick: return tab_bar_click(data);
        case NyAppUiEventType::CapsuleClick: return capsule_click(data);
        case NyAppUiEventType::NavigationClick: return navigation_click(data);
        case NyAppUiEventType::BackPress: return back_press();
        case NyAppUiEventType::PullDownRefresh: return pull_down_refresh(data);
        }
        return Outcome::NotHandled;
    }

    // The page to navigate from for `path`: the current page when it shows that path, else
    // the page of the path, made when missing.
    std::shared_ptr<pages::Page> page_for(std::string const& path)
    {
        if (auto current = pages::current_page(*m_app); current && (*current)->path() == path)
            if (auto page = std::dynamic_pointer_cast<pages::Page>(*current))
                return page;
        return pages::get_or_create_page(m_app, path);
    }

    void hide()
    {
        if (m_manager)
            m_manager->remove_from_stack(m_app->appid());
        if (auto const& runtime = m_app->runtime())
            (void)runtime->hide_nyapp(m_app->appid(), m_app->session().id());
    }

    Outcome tab_bar_click(std::string const& data)
    {
        auto index = parse_unsigned<std::size_t>(data);
        if (!index) {
            error(fmt::format("Invalid tab index format: {}", data));
            return Outcome::NotHandled;
        }
        log(log::LogLevel::Info, fmt::format("TabBar item {} clicked", *index));
        auto tab_bar = m_app->get_tabbar();
        if (tab_bar && tab_bar->selected_index >= 0 && static_cast<std::size_t>(tab_bar->selected_index) == *index)
            return Outcome::Handled;
        if (!tab_bar || *index >= tab_bar->items.size()) {
            error(fmt::format("Invalid tab index: {}", *index));
            return Outcome::NotHandled;
        }
        auto current = pages::peek_current_page_path(*m_app).value_or(NyApps::initial_route(*m_app));
        if (current.empty()) {
            error("Could not get current page to perform navigation");
            return Outcome::NotHandled;
        }
        auto from = page_for(current);
        if (!pages::navigate_to_url(m_app, *from, tab_bar->items[*index].page_path, pages::NavigationKind::SwitchTab)) {
            error(fmt::format("Could not switch to tab index {}", *index));
            return Outcome::NotHandled;
        }
        return Outcome::Handled;
    }

    // "more:<generation>:<index>"; none for anything else.
    static std::optional<std::pair<std::uint64_t, std::uint64_t>> more_item(std::string_view data)
    {
        auto first = data.find(':');
        if (first == std::string_view::npos || data.substr(0, first) != "more")
            return std::nullopt;
        auto second = data.find(':', first + 1);
        if (second == std::string_view::npos || data.find(':', second + 1) != std::string_view::npos)
            return std::nullopt;
        auto generation = parse_unsigned<std::uint64_t>(data.substr(first + 1, second - first - 1));
        auto index = parse_unsigned<std::uint64_t>(data.substr(second + 1));
        if (!generation || !index)
            return std::nullopt;
        return std::pair { *generation, *index };
    }

    Outcome restart(bool cold, bool clean_cache)
    {
        if (clean_cache)
            if (auto cleared = m_app->clear_user_cache(); !cleared)
                error(fmt::format("Failed to clear user cache: {}", cleared.error().to_string()));
        // The home app runs in place of a development folder the start refused: its author mended
        // the folder and asks for it again. A folder that reads starts the application over with
        // it; one still refused leaves the home app to restart and show the new reason.
        if (m_app->is_home() && retry_refused_dev_folder()) {
            log(log::LogLevel::Info, "Restart starts over with the development folder");
            return Outcome::Handled;
        }
        std::expected<void, NyAppError> restarted = std::unexpected(NyAppError::runtime("NyApps manager not initialized"));
        if (m_manager)
            restarted = cold ? m_manager->cold_restart(m_app) : m_manager->restart(m_app);
        if (!restarted) {
            auto const* what = cold ? (clean_cache ? "Failed to cold restart app after cache cleanup: {}" : "Failed to cold restart app: {}")
                                    : (clean_cache ? "Failed to restart app after cache cleanup: {}" : "Failed to restart app: {}");
            error(fmt::format(fmt::runtime(what), restarted.error().to_string()));
            return Outcome::NotHandled;
        }
        return Outcome::Handled;
    }

    Outcome uninstall()
    {
        log(log::LogLevel::Info, "Uninstall requested");
        auto remove = m_uninstall;
        if (!remove) {
            std::lock_guard lock(uninstall_slot().mutex);
            remove = uninstall_slot().uninstall;
        }
        // Shutting the app down for an uninstall that cannot follow would only lose the app.
        if (!remove) {
            error("Failed to uninstall app: uninstalling is not available on this host");
            return Outcome::NotHandled;
        }
        std::expected<void, NyAppError> stopped = std::unexpected(NyAppError::runtime("NyApps manager not initialized"));
        if (m_manager)
            stopped = m_manager->shutdown(m_app);
        if (!stopped) {
            error(fmt::format("Failed to shutdown app before uninstall: {}", stopped.error().to_string()));
            return Outcome::NotHandled;
        }
        executor::spawn([remove = std::move(remove), app_id = m_app->appid()] {
            if (auto removed = remove(app_id); !removed)
                log::new_log_message(log::LogTag::Native, fmt::format("Failed to uninstall app: {}", removed.error().to_string()))
                    .with_level(log::LogLevel::Error)
                    .with_appid(app_id);
        });
        return Outcome::Handled;
    }

    Outcome capsule_click(std::string const& data)
    {
        log(log::LogLevel::Info, fmt::format("Capsule button '{}' clicked", data));
        if (auto item = more_item(data)) {
            if (!m_manager || !m_manager->services().logic)
                return Outcome::NotHandled;
            return outcome_of(activate_more_action(*m_app, *m_manager->services().logic, item->first, item->second));
        }
        if (data == "close") {
            if (m_app->is_home())
                return outcome_of(navigate_to_initial_route(m_app));
            pages::clear_page_stack(*m_app);
            hide();
            return Outcome::Handled;
        }
        if (data == "minimize") {
            log(log::LogLevel::Info, "NyApp minimize requested");
            return Outcome::Handled;
        }
        if (data == "clean_cache_restart") {
            log(log::LogLevel::Info, "Clean cache & restart requested");
            return restart(false, true);
        }
        if (data == "clean_cache_cold_restart") {
            log(log::LogLevel::Info, "Clean cache & cold restart requested");
            return restart(true, true);
        }
        if (data == "restart") {
            log(log::LogLevel::Info, "Restart requested");
            return restart(false, false);
        }
        if (data == "cold_restart") {
            log(log::LogLevel::Info, "Cold restart requested");
            return restart(true, false);
        }
        if (data == "uninstall")
            return uninstall();
        error(fmt::format("Unknown capsule action: {}", data));
        return Outcome::NotHandled;
    }

    Outcome navigation_click(std::string const& data)
    {
        log(log::LogLevel::Info, fmt::format("Navigation button '{}' clicked", data));
        if (data == "back")
            return outcome_of(user_leave(m_app, false).has_value());
        if (data == "home")
            return outcome_of(navigate_to_initial_route(m_app));
        if (data == "refresh") {
            auto current = pages::current_page(*m_app);
            if (!current || !(*current)->is_pull_down_refresh_enabled())
                return Outcome::NotHandled;
            auto const& runtime = m_app->runtime();
            if (!runtime)
                return Outcome::NotHandled;
            if (auto started = runtime->start_pull_down_refresh(m_app->appid(), (*current)->webtag()); !started) {
                error(fmt::format("start_pull_down_refresh failed: {}", started.error().to_string()));
                return Outcome::NotHandled;
            }
            return Outcome::Handled;
        }
        error(fmt::format("Unknown navigation action: {}", data));
        return Outcome::NotHandled;
    }

    Outcome back_press()
    {
        auto const size = pages::get_page_stack_size(*m_app);
        log(log::LogLevel::Info, fmt::format("BackPress triggered, page stack size: {}", size));
        if (size >= 2)
            return outcome_of(user_leave(m_app, false).has_value());
        if (m_app->is_home()) {
            auto top = pages::peek_current_page_path(*m_app);
            if (!top)
                return Outcome::NotHandled;
            if (*top == NyApps::initial_route(*m_app))
                return Outcome::NothingToDo;
            return outcome_of(go_home(m_app).has_value());
        }
        hide();
        return Outcome::Handled;
    }

    Outcome pull_down_refresh(std::string const& webtag)
    {
        auto page = NyApps::get_page_by_webtag(*m_app, webtag);
        if (page && page->is_pull_down_refresh_enabled()) {
            if (auto pool = std::dynamic_pointer_cast<LogicWorkerPool>(m_app->workers()); pool && m_app->logic_enabled())
                if (auto sent = pool->notify_page_event(m_app, page->path(), page->instance_id(),
                        PageLifecycleEvent::OnPullDownRefresh, std::nullopt);
                    !sent)
                    error(fmt::format("Failed to dispatch onPullDownRefresh: {}", sent.error().to_string()));
            return Outcome::Handled;
        }
        log(log::LogLevel::Warn, fmt::format("No page to refresh for pull on {}", webtag));
        if (auto const& runtime = m_app->runtime())
            if (auto stopped = runtime->stop_pull_down_refresh(m_app->appid(), webtag); !stopped)
                error(fmt::format("Failed to stop pull-to-refresh: {}", stopped.error().to_string()));
        return Outcome::NotHandled;
    }

    std::shared_ptr<NyApp> m_app;
    std::shared_ptr<NyApps> m_manager;
    Uninstall m_uninstall;
};

}

NyAppEventOutcome on_nyapp_event_result(NyApp& app, NyAppUiEventType type, std::string const& data,
    NyAppEventDelegateOptions const& options)
{
    auto shared = app.clone_arc();
    if (!shared)
        return Outcome::NotHandled;
    return EventRun(std::move(shared), options).handle(type, data);
}

NyAppEventResult make_nyapp_event_delegate(NyAppEventDelegateOptions options)
{
    auto shared = std::make_shared<NyAppEventDelegateOptions const>(std::move(options));
    return [shared](NyApp& app, NyAppUiEventType type, std::string const& data) {
        return on_nyapp_event_result(app, type, data, *shared);
    };
}

void install_app_uninstaller(Uninstall uninstall)
{
    std::lock_guard lock(uninstall_slot().mutex);
    uninstall_slot().uninstall = std::move(uninstall);
}

}
