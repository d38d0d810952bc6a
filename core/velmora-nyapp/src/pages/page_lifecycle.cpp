// The page lifecycle: requests for onLoad, onShow, onHide, onUnload and onPullDownRefresh come
// from navigation, the user interface and disposal at any time, while the document and the
// logic-side page service become ready at their own pace. The page state remembers what was
// asked and each collection sends only what is due, so the logic sees onLoad, onShow, onReady
// in that order and never a repeated hide or unload.

#include <velmora/nyapp/pages/page.h>

#include "nyapp_scripts.h"

#include <velmora/app_context/access.h>
#include <velmora/app_context/launch_state.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/threads/oneshot_wait.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/webview/webview.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <utility>

namespace velmora::nyapp::pages {

namespace {

using namespace std::chrono_literals;

constexpr auto DEFAULT_SPLASH_MINIMUM = 600ms;
constexpr auto LONGEST_SPLASH_MINIMUM = 6000ms;

std::atomic<bool> s_home_first_ready { false };

std::mutex& signal_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// What the page layer tells start-up of Home's first page, each installed once.
enum class HomeSignal { ready, painted };

std::function<void()>& signal_slot(HomeSignal which)
{
    static std::array<std::function<void()>, 2> slots;
    return slots[static_cast<std::size_t>(which)];
}

void call_signal(HomeSignal which)
{
    std::function<void()> signal;
    {
        std::lock_guard lock(signal_mutex());
        signal = signal_slot(which);
    }
    if (signal)
        signal();
}

void install_signal(HomeSignal which, std::function<void()> signal)
{
    std::lock_guard lock(signal_mutex());
    signal_slot(which) = std::move(signal);
}

// The latest the signal waits for a view that never answers (its frames are waited for while it
// is shown, however long a loaded machine makes them).
constexpr auto DATA_ON_SCREEN_WAIT = 10s;

// Tells the painted signal once Home's view shows its first data (js/page_data_on_screen.js),
// or at once when there is no view to ask or it cannot answer.
void signal_home_first_painted(std::shared_ptr<webview::WebView> const& view)
{
    if (!view)
        return call_signal(HomeSignal::painted);
    base::when_oneshot_ready(view->eval_js(js::page_data_on_screen), DATA_ON_SCREEN_WAIT,
        [](base::OneShotStatus, std::optional<webview::JsonResult>) { call_signal(HomeSignal::painted); });
}

// The time the launch face must still stay up before Home may replace it.
std::chrono::milliseconds remaining_splash_time()
{
    if (!app_context::splash_visible())
        return 0ms;
    std::chrono::milliseconds minimum = DEFAULT_SPLASH_MINIMUM;
    if (auto const* config = app_context::app_config(); config && config->splash && config->splash->min_duration)
        minimum = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(*config->splash->min_duration),
            LONGEST_SPLASH_MINIMUM);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - app_context::startup_instant());
    return elapsed >= minimum ? 0ms : minimum - elapsed;
}

void home_page_became_ready()
{
    auto remaining = remaining_splash_time();
    if (remaining == 0ms) {
        call_signal(HomeSignal::ready);
        return;
    }
    base::host_executor()->spawn([remaining] {
        std::this_thread::sleep_for(remaining);
        call_signal(HomeSignal::ready);
    });
}

}

void install_home_first_ready_signal(std::function<void()> signal) { install_signal(HomeSignal::ready, std::move(signal)); }

void install_home_first_painted_signal(std::function<void()> signal)
{
    install_signal(HomeSignal::painted, std::move(signal));
}

void collect_ready_lifecycle_events(PageState& state, std::vector<PageLifecycleEntry>& events)
{
    bool const service_ready = !state.needs_page_svc || state.page_svc_ready;
    if (state.load_state == 0)
        return;
    if (state.load_state == 1) {
        if (!service_ready || state.document_state < 1 || state.load_held)
            return;
        events.emplace_back(PageLifecycleEvent::OnLoad, state.query);
        state.load_state = 2;
    }
    if (state.show_state == 1) {
        events.emplace_back(PageLifecycleEvent::OnShow, std::nullopt);
        state.show_state = 2;
        state.last_exit_event = PageLifecycleEvent::OnShow;
    }
    if (service_ready && state.document_state == 2 && state.show_state == 2 && !state.ready_fired) {
        events.emplace_back(PageLifecycleEvent::OnReady, std::nullopt);
        state.ready_fired = true;
    }
}

void reset_webview_lifecycle_state(PageState& state)
{
    state.show_state = state.last_exit_event == PageLifecycleEvent::OnShow ? 1 : 0;
    state.last_exit_event.reset();
    state.load_state = 0;
    state.page_svc_ready = false;
    state.ready_fired = false;
    state.navigation_suppressed = false;
    state.leave_guard = false;
    state.document_state = 0;
}

bool has_open_entry(PageState const& state, PageResetMark reset)
{
    return state.load_state != 0 && reset == PageResetMark::None && state.last_exit_event != PageLifecycleEvent::OnUnload;
}

void Page::dispatch_lifecycle_event(PageLifecycleEvent event)
{
    std::unique_lock<std::mutex> transition;
    if (event == PageLifecycleEvent::OnUnload) {
        transition = std::unique_lock(reset_transition_guard());
        cancel_bridge_work("Page unloaded");
    }
    if (event == PageLifecycleEvent::OnLoad) {
        // A page entered again after it was left: the app tears its logic state down now if
        // that is still pending and builds it afresh; the new page service and document
        // arrive on their own, and onLoad waits for them through the state below.
        if (reset_mark() != PageResetMark::None)
            if (auto manager = registry_manager())
                if (auto rebuild = manager->flush_page_reset_awaited(app(), shared()); rebuild.outcome)
                    watch_rebuild(std::move(*rebuild.outcome));
        set_reset_mark(PageResetMark::None);
    }
    std::vector<PageLifecycleEntry> events;
    LoadDue dropped_due;
    {
        std::lock_guard lock(m_state_mutex);
        auto& state = m_state;
        auto exit_once = [&] {
            if (state.last_exit_event != event) {
                events.emplace_back(event, std::nullopt);
                state.last_exit_event = event;
            }
        };
        switch (event) {
        case PageLifecycleEvent::OnHide:
            state.show_state = 0;
            // A page that never heard onShow has nothing to hide: its logic would hear onHide
            // before onLoad, or without an onShow before it. The hide still counts as the last
            // request, so a later unload is sent.
            if (state.last_exit_event == PageLifecycleEvent::OnShow)
                exit_once();
            else
                state.last_exit_event = event;
            break;
        case PageLifecycleEvent::OnPullDownRefresh:
            events.emplace_back(event, std::nullopt);
            break;
        case PageLifecycleEvent::OnShow:
            // The window may report a page shown after a navigation already covered it.
            if (state.covered)
                break;
            if (state.show_state != 2)
                state.show_state = 1;
            collect_ready_lifecycle_events(state, events);
            break;
        case PageLifecycleEvent::OnLoad:
            state.load_state = 1;
            if (state.show_state == 2)
                state.show_state = 1;
            collect_ready_lifecycle_events(state, events);
            break;
        case PageLifecycleEvent::OnReady:
            collect_ready_lifecycle_events(state, events);
            break;
        case PageLifecycleEvent::OnUnload:
            state.show_state = 0;
            if (state.load_state == 1)
                state.load_state = 0;
            state.load_held = false;
            dropped_due = std::move(m_load_due);
            exit_once();
            break;
        }
    }
    dropped_due = nullptr;
    fire_lifecycle_events(std::move(events));
}

void Page::cover_then(PageLifecycleEvent event)
{
    // Covered first: a show request racing with this hide or unload is refused instead of
    // undoing it.
    {
        std::lock_guard lock(m_state_mutex);
        m_state.covered = true;
    }
    dispatch_lifecycle_event(event);
}

void Page::cover() { cover_then(PageLifecycleEvent::OnHide); }

void Page::leave() { cover_then(PageLifecycleEvent::OnUnload); }

void Page::uncover()
{
    std::lock_guard lock(m_state_mutex);
    m_state.covered = false;
}

void Page::hold_load(LoadDue due)
{
    // An earlier holder that was never told goes outside the lock: what it holds may settle a
    // script's call as it goes.
    LoadDue replaced;
    {
        std::lock_guard lock(m_state_mutex);
        m_state.load_held = true;
        replaced = std::exchange(m_load_due, std::move(due));
    }
    replaced = nullptr;
    // Already due (a page whose logic object and document are there): say so now.
    fire_lifecycle_events({});
}

void Page::watch_rebuild(base::OneShotReceiver<CreatePageResult> outcome)
{
    auto held = std::make_shared<base::OneShotReceiver<CreatePageResult>>(std::move(outcome));
    std::weak_ptr<BridgePage> weak = BridgePage::weak_from_this();
    held->on_ready([held, weak] {
        auto const answer = held->take();
        std::optional<std::string> reason;
        if (!answer)
            reason = "Page service rebuild was dropped";
        else if (!*answer)
            reason = "Failed to rebuild page service: " + answer->error();
        if (!reason)
            return;
        if (auto page = std::static_pointer_cast<Page>(weak.lock()))
            page->fail_held_load(*reason);
    });
}

void Page::fail_held_load(std::string const& reason)
{
    LoadDue due;
    {
        std::lock_guard lock(m_state_mutex);
        if (!m_state.load_held)
            return;
        m_state.load_held = false;
        due = std::move(m_load_due);
    }
    if (due)
        due(std::unexpected(reason));
}

void Page::release_load_hold()
{
    std::vector<PageLifecycleEntry> due;
    LoadDue dropped;
    {
        std::lock_guard lock(m_state_mutex);
        if (!m_state.load_held)
            return;
        m_state.load_held = false;
        dropped = std::move(m_load_due);
        collect_ready_lifecycle_events(m_state, due);
    }
    dropped = nullptr;
    fire_lifecycle_events(std::move(due));
}

void Page::fire_lifecycle_events(std::vector<PageLifecycleEntry> events)
{
    // Every change of the lifecycle state ends here: a held onLoad that became due is told to
    // whoever holds it, once.
    LoadDue due;
    {
        std::lock_guard lock(m_state_mutex);
        auto const& state = m_state;
        bool const service_ready = !state.needs_page_svc || state.page_svc_ready;
        if (m_load_due && state.load_held && state.load_state == 1 && service_ready && state.document_state >= 1)
            due = std::move(m_load_due);
    }
    if (due)
        if (auto self = std::static_pointer_cast<Page>(BridgePage::weak_from_this().lock()))
            due(LoadOutcome(self));
    if (events.empty())
        return;
    bool const has_ready = std::ranges::any_of(events, [](auto const& e) { return e.first == PageLifecycleEvent::OnReady; });
    if (has_ready && app_context::home_app_id() == app_id() && !s_home_first_ready.exchange(true)) {
        home_page_became_ready();
        signal_home_first_painted(webview());
    }
    auto const& owner = app();
    if (!owner->logic_enabled())
        return;
    auto pool = std::dynamic_pointer_cast<LogicWorkerPool>(owner->workers());
    for (auto& [event, payload] : events) {
        auto sent = pool ? pool->notify_page_event(owner, path(), instance_id(), event, std::move(payload))
                         : std::expected<void, NyAppError>(std::unexpected(NyAppError::channel("no logic worker pool")));
        if (!sent)
            log::new_log_message(log::LogTag::Native,
                "Failed to call " + std::string(as_str(event)) + ": " + sent.error().to_string())
                .with_level(log::LogLevel::Error)
                .with_appid(app_id())
                .with_path(path());
    }
}

}
