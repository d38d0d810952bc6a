/*
 * Opens, shows, reloads, closes, discards and revives browser tabs. The registry behind lock_state
 * holds what is known of each tab, and the installed BrowserTabEnvironment creates and drives the
 * web views. Opening, closing and discarding change the registry under the lock and call the
 * environment after releasing it, so a tab has to be looked up again afterwards. A tab's session
 * and generation together name one web view, and a new generation is drawn whenever a view is
 * created or given up. The approved acts run the same operations on the main thread after a check
 * of what the tab shows.
 */
#include <velmora/base/try.h>
#include <velmora/browser/hooks.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/page.h>
#include <velmora/browser/policy.h>
#include <velmora/browser/tab_operations.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/platform/main_thread.h>
#include <velmora/json/text.h>
#include <velmora/surface/arbitrate.h>
#include <velmora/webview/engine_url.h>
#include <velmora/webview/tag.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <mutex>
#include <thread>

namespace velmora::browser {

namespace {

// Has a mutex of its own, apart from the registry's lock, which guards nothing but the pointer.
struct EnvironmentSlot {
    std::mutex mutex;
    std::shared_ptr<BrowserTabEnvironment> environment;
};

EnvironmentSlot& environment_slot()
{
    // A function-local static is built on first use, and the language makes that first use
    // thread-safe.
    static EnvironmentSlot s_slot;
    return s_slot;
}

// Turns a missing environment into an error, so callers can go on with a pointer that is not null.
std::expected<std::shared_ptr<BrowserTabEnvironment>, BrowserError> require_environment()
{
    if (auto environment = browser_tab_environment())
        return environment;
    return std::unexpected(BrowserError::runtime("the browser is not linked"));
}

// The caller must hold the state lock. The newest entry is at the back, where reopen_closed starts
// looking, and the oldest ones fall off the front.
void push_closed(BrowserState& state, ClosedBrowserTab entry)
{
    state.closed_tabs.push_back(std::move(entry));
    while (state.closed_tabs.size() > MAX_CLOSED_TABS)
        state.closed_tabs.pop_front();
}

// Takes back a tab whose web view could not be created. Unlike close, it records nothing for
// reopening and does not call the environment.
void remove_tab(std::string const& id)
{
    {
        auto held = lock_state();
        browser_state(held).tabs.erase(id);
    }
    page::forget_tab(id);
}


// Loads the target into an existing tab whose web view is ready. A web view that is gone (the
// browser mini-app was restarted) is requested anew under a fresh generation.
std::expected<void, BrowserError> navigate_existing_tab(BrowserTabEnvironment& env, std::string const& id,
    std::string const& path, std::uint64_t session, std::uint64_t generation, std::string const& target,
    bool ephemeral)
{
    // Runs without the state lock, so the tab may be closed before the result is known; hence the
    // new lookup in each branch.
    auto loaded = env.load_url(path, session, generation, target);
    if (loaded) {
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        if (auto found = tabs.find(id); found != tabs.end()) {
            found->second.pending_url.reset();
            found->second.current_url = target;
        }
        return {};
    }
    if (!loaded.error().is_not_found()) {
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        // The target was not loaded, so it must not stay behind as the tab's pending address.
        if (auto found = tabs.find(id); found != tabs.end())
            found->second.pending_url.reset();
        return std::unexpected(std::move(loaded).error());
    }
    std::optional<std::pair<std::uint64_t, UrlCallbackCell>> recreate;
    {
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        // If a creation is already under way, nothing more is done: pending_url is still set, and
        // the coming web view takes it from there.
        if (auto found = tabs.find(id); found != tabs.end() && !found->second.webview_pending) {
            found->second.generation = next_create_token();
            found->second.webview_pending = true;
            found->second.discarded = false;
            // The generation and the callback cell are copied out here because create_webview is
            // called after the lock is released.
            recreate.emplace(found->second.generation, found->second.url_callback);
        }
    }
    if (recreate) {
        if (auto created = env.create_webview(path, session, id, recreate->first, ephemeral, recreate->second);
            !created) {
            // A failed re-creation removes the whole tab, not only its view.
            remove_tab(id);
            return std::unexpected(std::move(created).error());
        }
    }
    return {};
}

}

// Installing a null pointer unlinks the browser: require_environment then reports an error.
void install_browser_tab_environment(std::shared_ptr<BrowserTabEnvironment> environment)
{
    std::lock_guard lock(environment_slot().mutex);
    environment_slot().environment = std::move(environment);
}

std::shared_ptr<BrowserTabEnvironment> browser_tab_environment()
{
    std::lock_guard lock(environment_slot().mutex);
    // The returned copy shares ownership, so a caller can finish its work even if another
    // environment is installed meanwhile.
    return environment_slot().environment;
}

// The entry for ordinary callers: velmora URLs are refused here, while open_internal_browser_tab
// below accepts them.
std::expected<std::string, BrowserError> open(std::string const& url, std::optional<std::string> requested_key)
{
    VELMORA_TRY_VOID(reject_trusted_control_url(url));
    return open_internal_browser_tab(url, std::move(requested_key));
}

std::expected<std::string, BrowserError> open_for_app(std::string const& owner_appid, std::uint64_t owner_session,
    std::string const& url, std::optional<std::string> requested_key)
{
    VELMORA_TRY_VOID(reject_trusted_control_url(url));
    return open_internal_browser_tab_for_owner(owner_appid, owner_session, url, std::move(requested_key), {});
}

std::expected<std::string, BrowserError> open_internal_browser_tab(std::string const& url,
    std::optional<std::string> requested_key)
{
    return open_internal_browser_tab_with_scope(url, std::move(requested_key), std::nullopt, {});
}

// Opens a tab that belongs to a running app. The session given must be the one the app runs in
// now, so a caller left over from an earlier run cannot open tabs in its name. Zero stands for no
// session.
std::expected<std::string, BrowserError> open_internal_browser_tab_for_owner(std::string const& owner_appid,
    std::uint64_t owner_session, std::string const& url, std::optional<std::string> requested_key,
    InternalTabOptions flags)
{
    std::string owner(base::trim(owner_appid));
    if (owner_session == 0 || owner.empty())
        return std::unexpected(BrowserError::invalid_parameter("owner_appid and owner_session_id are required"));
    auto environment = VELMORA_TRY(require_environment());
    auto current = environment->running_app_session(owner);
    if (!current)
        return std::unexpected(BrowserError::resource_not_found(
            fmt::format("owner nyapp not found for browser tab operation: {}", owner)));
    if (*current != owner_session)
        return std::unexpected(BrowserError::invalid_parameter(
            fmt::format("owner session mismatch for {}: expected {}, got {}", owner, *current, owner_session)));
    // An aside tab of the same owner, session and first address is shown again instead of opening
    // a second one. A requested key turns this off, because the key itself then decides which tab
    // is meant.
    if (flags.aside && !requested_key) {
        auto key = surface::normalize_initial_url(normalize_browser_target_url(url));
        std::optional<std::string> reused;
        {
            auto held = lock_state();
            for (auto const& [id, tab] : browser_state(held).tabs) {
                // The key comes from the address the tab was opened with, so the tab is found even
                // after it has moved on. It is not loaded anew.
                if (tab.aside && tab.owner_appid == owner_appid && tab.owner_session_id == owner_session
                    && tab.initial_url_key == key) {
                    reused = id;
                    break;
                }
            }
        }
        if (reused) {
            set_active_browser_tab(*reused);
            notify_tabs_changed();
            return *reused;
        }
    }
    // A control page gets no owner, so its id does not depend on who opens it and all callers
    // share one tab.
    std::optional<TabOwnerScope> scope;
    if (!registered_control_page_route(url))
        scope = TabOwnerScope { owner_appid, owner_session };
    return open_internal_browser_tab_with_scope(url, std::move(requested_key), std::move(scope), flags);
}

// All the ways to open a tab end here. It settles the target and the id, then either navigates the
// tab that has this id or registers a new one and asks for its web view. An empty target on an
// existing tab loads nothing and only brings the tab forward.
std::expected<std::string, BrowserError> open_internal_browser_tab_with_scope(std::string const& url,
    std::optional<std::string> requested_key, std::optional<TabOwnerScope> scope, InternalTabOptions flags)
{
    auto environment = VELMORA_TRY(require_environment());
    auto& env = *environment;
    auto session = VELMORA_TRY(env.ensure_browser_session());

    auto trimmed = std::string(base::trim(url));
    // The different spellings of the start address, such as the bare scheme or host newtab, become
    // the one START_PAGE_URL.
    std::string target
        = is_velmora_startup_url(trimmed) ? std::string(START_PAGE_URL) : normalize_browser_target_url(trimmed);
    // An address the web view cannot load fails the open, rather than a tab left blank.
    if (!target.empty() && extract_url_scheme(target) != VELMORA_SCHEME)
        if (auto loadable = webview::engine_url(target); !loadable)
            return std::unexpected(BrowserError::invalid_parameter(loadable.error().message()));

    auto control_route = registered_control_page_route(url);
    std::string id;
    // Without a key or a control route each call makes a new tab. With one, the id is derived from
    // the key, so a second call finds the first tab.
    if (!requested_key && !control_route) {
        id = generate_tab_id();
    } else {
        auto key = VELMORA_TRY(validate_requested_tab_key(requested_key ? *requested_key : *control_route));
        // With a scope, the app and its session go into the id along with the key.
        id = scope ? owner_scoped_tab_id(scope->app_id, scope->session_id, key) : std::move(key);
    }
    auto path = browser_tab_path_for_runtime_id(id);

    bool existing = false;
    {
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        if (auto found = tabs.find(id); found != tabs.end()) {
            existing = true;
            auto& tab = found->second;
            // Both settings are fixed when a tab is created, so an open that asks for others fails
            // before it has changed anything in the tab.
            if (tab.ephemeral != flags.ephemeral || tab.standalone != flags.standalone)
                return std::unexpected(BrowserError::invalid_parameter(
                    "an existing browser tab cannot change data mode or standalone status"));
            // A creation begun for an earlier session no longer counts. With the flag cleared, the
            // load below is tried, and if the view is not found it is requested anew.
            if (tab.session_id != session)
                tab.webview_pending = false;
            tab.session_id = session;
            // The cell is shared with whoever received it in create_webview, so storing into it
            // reaches them without a new web view.
            tab.url_callback->store(flags.url_callback);
            // Recorded before any load, so that a web view still being created finds it.
            if (!target.empty())
                tab.pending_url = target;
        }
    }

    if (existing && !target.empty()) {
        std::uint64_t generation = 0;
        bool left_to_creation = false;
        {
            auto held = lock_state();
            auto& tabs = browser_state(held).tabs;
            auto found = tabs.find(id);
            // The lock was released since the first lookup. A tab closed in between gives an error
            // and is not brought back.
            if (found == tabs.end())
                return std::unexpected(BrowserError::resource_not_found(fmt::format("browser tab not found: {}", id)));
            generation = found->second.generation;
            // The web view being created loads the pending URL once it is ready.
            left_to_creation = found->second.webview_pending;
        }
        if (!left_to_creation) {
            VELMORA_TRY_VOID(navigate_existing_tab(env, id, path, session, generation, target, flags.ephemeral));
        }
    } else if (!existing) {
        // The tab is filled in without the lock, since no other thread can see it before it is
        // inserted.
        BrowserTabState tab;
        tab.generation = next_create_token();
        tab.created_order = next_created_order();
        tab.url_callback = std::make_shared<std::atomic<bool>>(flags.url_callback);
        if (scope) {
            tab.owner_appid = scope->app_id;
            tab.owner_session_id = scope->session_id;
        }
        if (!target.empty()) {
            tab.pending_url = target;
            // Remembers the address the tab was opened with, for the aside lookup and
            // side_panel_tabs_for_url. A tab opened without a target has no such key.
            tab.initial_url_key = surface::normalize_initial_url(target);
        }
        tab.session_id = session;
        tab.webview_pending = true;
        tab.ephemeral = flags.ephemeral;
        tab.standalone = flags.standalone;
        tab.aside = flags.aside;
        // Both values are still needed for create_webview, and the tab is moved into the registry
        // before that call.
        auto generation = tab.generation;
        auto cell = tab.url_callback;
        {
            auto held = lock_state();
            // Registering comes before creating, so the tab can be found by its id as soon as the
            // web view starts to report.
            browser_state(held).tabs.insert_or_assign(id, std::move(tab));
        }
        if (auto created = env.create_webview(path, session, id, generation, flags.ephemeral, cell); !created) {
            remove_tab(id);
            return std::unexpected(std::move(created).error());
        }
    }

    // A standalone tab is shown outside the main browser, so opening one leaves the active tab as
    // it was.
    if (!flags.standalone)
        set_active_browser_tab(id);
    notify_tabs_changed();
    return id;
}

// Brings a tab forward. A standalone tab only becomes the automation target; any other tab becomes
// the active one and clears that target. The info returned was copied before the switch.
std::expected<BrowserTabInfo, BrowserAutomationError> present(std::string const& tab_id)
{
    auto id = normalize_runtime_tab_id(tab_id);
    if (!id)
        return std::unexpected(BrowserAutomationError::tab_not_found(tab_id));
    std::optional<BrowserTabInfo> info;
    bool standalone = false;
    {
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        if (auto found = tabs.find(*id); found != tabs.end()) {
            // Copied under the lock, because the registry entry may be gone once it is released.
            info = tab_info_of(found->first, found->second);
            standalone = found->second.standalone;
        }
    }
    if (!info)
        return std::unexpected(BrowserAutomationError::tab_not_found(tab_id));
    set_automation_tab_id(standalone ? std::optional(*id) : std::nullopt);
    if (!standalone) {
        if (set_active_browser_tab(*id))
            notify_tabs_changed();
        present_tab(*id);
    }
    return *info;
}

std::expected<std::string, BrowserAutomationError> open_and_present(std::string const& url,
    std::optional<std::string> requested_key, std::chrono::milliseconds limit)
{
    auto id = open(url, std::move(requested_key));
    if (!id)
        return std::unexpected(BrowserAutomationError::app(std::move(id).error()));
    return present_when_shown(*id, url, limit);
}

// Presents the tab, then looks every 50 ms whether it has reached the address. Both sides go
// through normalize_url_for_wait_compare, so a different query or fragment still counts as
// arrived. An empty address returns at once.
std::expected<std::string, BrowserAutomationError> present_when_shown(std::string const& id, std::string const& url,
    std::chrono::milliseconds limit)
{
    VELMORA_TRY_VOID(present(id));
    auto wanted = normalize_url_for_wait_compare(url);
    if (wanted.empty())
        return id;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (auto const& tab : browser_tabs())
            if (tab.tab_id == id && normalize_url_for_wait_compare(tab.current_url.value_or("")) == wanted)
                return id;
        // Tested after the look, so even a limit of zero gets one. With 120 ms the looks come at
        // about 0, 50, 100 and 150 ms, and the last one ends in the timeout.
        if (std::chrono::steady_clock::now() - start >= limit)
            return std::unexpected(BrowserAutomationError::timeout(static_cast<std::uint64_t>(limit.count()),
                fmt::format("browser tab {} to load {}", id, wanted)));
        // A false result means the host is shutting down, so the wait ends early instead of
        // holding that up.
        if (!base::pause_unless_host_shuts_down(std::chrono::milliseconds(50)))
            return std::unexpected(BrowserAutomationError::action("cancelled", "the application is quitting"));
    }
}

// Moves a standalone tab into the main browser. The checks and the change happen under one hold of
// the lock, so the tab cannot change between them. Tabs with a URL callback or ephemeral data stay
// where they are.
std::expected<void, BrowserError> promote_standalone_tab(std::string const& tab_id)
{
    auto id = normalize_runtime_tab_id(tab_id);
    if (!id)
        return std::unexpected(BrowserError::invalid_parameter(fmt::format("invalid tab id: {}", tab_id)));
    {
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        auto found = tabs.find(*id);
        if (found == tabs.end())
            return std::unexpected(BrowserError::resource_not_found(fmt::format("browser tab {}", *id)));
        auto& tab = found->second;
        if (!tab.standalone)
            return std::unexpected(BrowserError::invalid_parameter(fmt::format("browser tab {} is not docked", *id)));
        if (tab.url_callback->load())
            return std::unexpected(
                BrowserError::unsupported_operation("a URL-callback tab cannot move into the main browser"));
        if (tab.ephemeral)
            return std::unexpected(
                BrowserError::unsupported_operation("an ephemeral tab cannot move into the main browser"));
        tab.standalone = false;
    }
    set_active_browser_tab(*id);
    notify_tabs_changed();
    return {};
}

// Lists tabs opened aside or standalone for this address, oldest first. It compares the first
// address, not the current one, and leaves out tabs with a URL callback.
std::vector<std::string> side_panel_tabs_for_url(std::string const& url)
{
    auto key = surface::normalize_initial_url(normalize_browser_target_url(url));
    std::vector<std::pair<std::uint64_t, std::string>> matches;
    {
        auto held = lock_state();
        for (auto const& [id, tab] : browser_state(held).tabs)
            if ((tab.standalone || tab.aside) && !tab.url_callback->load() && tab.initial_url_key == key)
                matches.emplace_back(tab.created_order, id);
    }
    // The registry's order says nothing about age. Pairs compare by created_order first and by id
    // only on a tie.
    std::ranges::sort(matches);
    std::vector<std::string> out;
    for (auto& match : matches)
        out.push_back(std::move(match.second));
    return out;
}

// Takes the tab out of the registry first and tells the environment, the active-tab state and the
// owner afterwards. Closing an id that is not registered is no error, and it still clears the
// active and automation tabs if they name it.
std::expected<void, BrowserError> close(std::string const& tab_id)
{
    // Has to be read before the entry is erased, since the owner is told at the very end.
    auto owner = tab_owner_appid(tab_id);
    auto id = normalize_runtime_tab_id(tab_id);
    if (!id)
        return std::unexpected(BrowserError::invalid_parameter("tab_id must be a valid runtime browser tab id"));
    auto path = browser_tab_path_for_runtime_id(*id);
    std::optional<BrowserTabState> removed;
    {
        auto held = lock_state();
        auto& state = browser_state(held);
        if (auto found = state.tabs.find(*id); found != state.tabs.end()) {
            removed = std::move(found->second);
            state.tabs.erase(found);
            // Only ordinary tabs can be reopened: ephemeral, standalone and aside tabs leave no
            // entry.
            if (!removed->ephemeral && !removed->standalone && !removed->aside) {
                // A tab closed before its first load has no current address, so the pending one is
                // kept instead.
                auto url = removed->current_url ? removed->current_url : removed->pending_url;
                auto scheme = url ? extract_url_scheme(*url) : std::nullopt;
                if (scheme == "http" || scheme == "https")
                    push_closed(state, { base::random_uuid_v4(), *url, removed->title.value_or(""),
                                           removed->owner_session_id, removed->owner_appid });
            }
        }
    }
    if (removed) {
        // The session and generation of the removed entry say which web view to release, so one
        // made later under the same id is not meant.
        if (auto environment = browser_tab_environment())
            environment->release_tab(*id, path, removed->session_id, removed->generation);
        // A later tab of the same id starts with no console entries and no refs of this one.
        page::forget_tab(*id);
    }
    bool was_active = false;
    if (active_tab_id() == *id) {
        was_active = true;
        // Asked after the removal, so the closed tab is no longer in the registry when the next
        // active one is picked.
        auto current = browser_current_tab();
        if (current)
            set_active_browser_tab(current->tab_id);
        else
            clear_active_tab_if(*id);
    }
    if (automation_tab_id() == *id)
        set_automation_tab_id(std::nullopt);
    if (removed || was_active)
        notify_tabs_changed();
    if (owner) {
        if (auto environment = browser_tab_environment()) {
            json::Value payload = json::Value::object();
            // The owner gets the id in the form the caller passed, not the normalized one.
            payload["id"] = tab_id;
            payload["reason"] = "user";
            environment->publish_app_event(*owner, "__velmoraBrowserTabClosed", json::write_compact(payload));
        }
    }
    return {};
}

// Copies what it needs under the lock and acts without it. Any failure in that second part is
// reported as a native input error.
std::expected<void, BrowserAutomationError> reload(std::string const& tab_id)
{
    auto id = normalize_runtime_tab_id(tab_id);
    if (!id)
        return std::unexpected(BrowserAutomationError::tab_not_found(tab_id));
    std::uint64_t session = 0, generation = 0;
    std::optional<std::string> url;
    {
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        auto found = tabs.find(*id);
        if (found == tabs.end())
            return std::unexpected(BrowserAutomationError::tab_not_found(tab_id));
        session = found->second.session_id;
        generation = found->second.generation;
        // A pending address is newer than the current one, so it decides how the reload is done.
        url = found->second.pending_url ? found->second.pending_url : found->second.current_url;
    }
    auto run = [&]() -> std::expected<void, BrowserError> {
        // The tab may have been closed or given a new web view since the lock was released; the
        // copied session and generation would then name the wrong one.
        if (!browser_tab_generation_matches(*id, session, generation))
            return std::unexpected(
                BrowserError::resource_not_found(fmt::format("browser tab generation is stale: {}", *id)));
        auto environment = VELMORA_TRY(require_environment());
        auto path = browser_tab_path_for_runtime_id(*id);
        // An internal page is loaded again from its URL, while other pages use the web view's own
        // reload.
        if (url && extract_url_scheme(*url) == VELMORA_SCHEME)
            return environment->load_url(path, session, generation, *url);
        return environment->reload_webview(path, session);
    };
    if (auto done = run(); !done)
        return std::unexpected(BrowserAutomationError::native_input(done.error().to_string()));
    return {};
}

namespace {

// How long an approved act waits for its main-loop turn.
constexpr auto APPROVED_ACT_DEADLINE = std::chrono::seconds(10);

bool shows(webview::ShownDocument const& shown, ApprovedDocument const& approved)
{
    // The origin decides alone when it is given, even if a URL is given too. With neither, any
    // document will do.
    if (approved.origin)
        return shown.origin == approved.origin;
    if (approved.url)
        return shown.url == approved.url;
    return true;
}

// Main thread: whether the tab, as the registry has it now, is still the opening approved, and
// the document its view shows in this turn the approved one.
bool as_approved(std::optional<BrowserTabInfo> const& info, webview::ShownDocument const& shown, ApprovedTab const& approved)
{
    // Without an approved instance a missing tab is not refused here; the document check alone
    // decides.
    if (approved.instance && (!info || info->instance != *approved.instance))
        return false;
    return shows(shown, approved.document);
}

// Main thread: the check and the act of act_on_approved_tab, in one turn. The engine's moves
// are made here rather than queued; a load, a close and an activation do their work on the
// caller's thread, which is this turn's.
std::expected<bool, BrowserAutomationError> act_in_turn(std::string const& tab_id, ApprovedTab const& approved, TabAct act,
    std::string const& url)
{
    auto const info = browser_tab_info(tab_id);
    if (!info) {
        // With an approved instance a missing tab means that the approved one is gone, which is a
        // plain no. Without one, the tab id itself is wrong, which is an error.
        if (approved.instance)
            return false;
        return std::unexpected(BrowserAutomationError::tab_not_found(tab_id));
    }
    auto const internal = info->current_url && extract_url_scheme(*info->current_url) == VELMORA_SCHEME;
    auto const moves = act == TabAct::Back || act == TabAct::Forward || (act == TabAct::Reload && !internal);
    std::shared_ptr<webview::WebView> view;
    // The web view is fetched only when it has to move or its document has to be checked. A close
    // or an activation approved without a document therefore works on a tab that has no view.
    if (moves || approved.document.origin || approved.document.url)
        view = VELMORA_TRY(automation::browser_tab_webview(tab_id));
    // The empty document stands in only when neither origin nor URL was approved, and shows then
    // accepts it without reading it.
    if (!as_approved(info, view ? view->platform().shown_document() : webview::ShownDocument {}, approved))
        return false;
    switch (act) {
    case TabAct::Reload:
        if (internal)
            VELMORA_TRY_VOID(reload(tab_id));
        else
            view->platform().move_now(webview::ViewMove::Reload);
        return true;
    case TabAct::Back:
    case TabAct::Forward:
        // Back and Forward set moves, so the view was fetched above and is not null.
        view->platform().move_now(act == TabAct::Back ? webview::ViewMove::Back : webview::ViewMove::Forward);
        return true;
    case TabAct::Open:
        // Passing the tab's id as the key directs the open to this tab instead of a new one. The
        // rules of open hold here too, so a velmora URL is refused.
        if (auto opened = open(url, tab_id); !opened)
            return std::unexpected(BrowserAutomationError::app(std::move(opened).error()));
        return true;
    case TabAct::Close:
        if (auto closed = close(tab_id); !closed)
            return std::unexpected(BrowserAutomationError::app(std::move(closed).error()));
        return true;
    case TabAct::Activate:
        VELMORA_TRY_VOID(present(tab_id));
        return true;
    }
    // An act without a case above does nothing and counts as not done.
    return false;
}

}

// Runs act_in_turn on the main thread and waits for it. False means the tab or its document is no
// longer the approved one and nothing was done; an error means the act failed or got no turn in
// time.
std::expected<bool, BrowserAutomationError> act_on_approved_tab(std::string const& tab_id, ApprovedTab const& approved,
    TabAct act, std::string const& url)
{
    // The act runs only in a turn the caller still waits for, and the answer is what was done.
    auto outcome = std::make_shared<std::optional<std::expected<bool, BrowserAutomationError>>>();
    // The closure owns copies of its arguments and a share of outcome, so it refers to nothing on
    // the caller's stack even if it outlives the wait.
    auto ran = platform::run_on_main_in_time(
        [outcome, tab_id, approved, act, url] { *outcome = act_in_turn(tab_id, approved, act, url); }, APPROVED_ACT_DEADLINE);
    if (!ran)
        return std::unexpected(BrowserAutomationError::action("cancelled", ran.error().text()));
    // The turn ran but stored no result, which is kept apart from a turn that did not come.
    if (!*outcome)
        return std::unexpected(BrowserAutomationError::action("failed", "the approved act ended without an answer"));
    return std::move(**outcome);
}

// Returns a guard that looks the tab up each time it is called, so it judges the tab as it is at
// that moment. It owns its id and approval and can outlive the caller.
webview::InputGuard approved_input(std::string tab_id, ApprovedTab approved)
{
    return [tab_id = std::move(tab_id), approved = std::move(approved)](webview::ShownDocument const& shown) {
        return as_approved(browser_tab_info(tab_id), shown, approved);
    };
}

// Takes the entry out before opening, so two calls at once cannot reopen the same one. The tab
// gets a new id, since no key is passed.
std::expected<std::string, BrowserError> reopen_closed(std::optional<std::string> const& closed_id)
{
    std::optional<ClosedBrowserTab> entry;
    {
        auto held = lock_state();
        auto& closed = browser_state(held).closed_tabs;
        // From newest to oldest; without an id the first entry seen is taken.
        for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
            if (!closed_id || it->id == *closed_id) {
                entry = std::move(*it);
                // A reverse iterator's base is one place past its element, so the step is needed.
                // In [A, B, C] with it at C, it.base() is the end and std::next(it).base() is C.
                closed.erase(std::next(it).base());
                break;
            }
        }
    }
    if (!entry)
        return std::unexpected(BrowserError::resource_not_found("no recently closed tab"));
    // A tab owned by an app goes back to that app's session, which fails if the app now runs in
    // another one or not at all.
    auto opened = entry->owner_appid && entry->owner_session_id
        ? open_for_app(*entry->owner_appid, *entry->owner_session_id, entry->url, std::nullopt)
        : open(entry->url, std::nullopt);
    if (!opened) {
        auto held = lock_state();
        // Put back so that it can be tried again, but as the newest entry and not in its old
        // place.
        push_closed(browser_state(held), std::move(*entry));
        return std::unexpected(std::move(opened).error());
    }
    // Gives the tab its former title without waiting for the page to load.
    browser_update_tab_info(*opened, std::nullopt, entry->title);
    (void)present(*opened);
    return *opened;
}

// Applies the override to the open tabs one by one and stores it only if none of them fails;
// otherwise the tabs already changed get the previous value back. The state lock is held
// throughout, so neither the tabs nor that value can change midway. Without an environment the
// value is only stored.
std::expected<void, BrowserAutomationError> set_user_agent_override(std::optional<std::string> user_agent)
{
    if (auto valid = webview::UserAgentOverride { user_agent }.validate(); !valid)
        return std::unexpected(BrowserAutomationError::webview(valid.error()));
    auto environment = browser_tab_environment();
    auto held = lock_state();
    auto& state = browser_state(held);
    auto previous = state.user_agent_override;
    if (environment) {
        std::vector<std::pair<std::string, std::string>> applied; // tab id, tab path
        for (auto const& [id, tab] : state.tabs) {
            auto path = browser_tab_path_for_runtime_id(id);
            auto result = environment->set_webview_user_agent(path, tab.session_id, user_agent);
            // An empty result is neither success nor failure: the tab is passed over and is not
            // rolled back later.
            if (!result)
                continue;
            if (*result) {
                applied.emplace_back(id, path);
                continue;
            }
            auto error = result->error();
            std::vector<std::string> rollback_failures;
            auto roll_back = [&](std::string const& tab_id, std::string const& tab_path, std::uint64_t session) {
                auto undone = environment->set_webview_user_agent(tab_path, session, previous);
                if (undone && !*undone)
                    rollback_failures.push_back(fmt::format("{}: {}", tab_id, undone->error().display()));
            };
            // The failing tab is rolled back too, in case it took part of the change.
            roll_back(id, path, tab.session_id);
            // The lock is still held, so each id in applied is in the registry and at() finds it.
            for (auto const& [done_id, done_path] : applied)
                roll_back(done_id, done_path, state.tabs.at(done_id).session_id);
            // A full rollback returns the engine's own error. Otherwise the message also names the
            // tabs that may be left with the new value.
            if (rollback_failures.empty())
                return std::unexpected(BrowserAutomationError::webview(error));
            std::string joined;
            for (auto const& failure : rollback_failures)
                joined += (joined.empty() ? "" : ", ") + failure;
            return std::unexpected(BrowserAutomationError::native_input(fmt::format(
                "failed to set browser user agent for {}: {}; rollback failed for {}", id, error.display(), joined)));
        }
    }
    state.user_agent_override = std::move(user_agent);
    return {};
}

// Gives up a tab's web view but keeps its entry, so reactivate_tab can bring it back. The active
// tab is refused, while a missing or already discarded one counts as done.
std::expected<void, BrowserError> discard_tab(std::string const& tab_id)
{
    auto id = normalize_runtime_tab_id(tab_id);
    if (!id)
        return std::unexpected(BrowserError::invalid_parameter("tab_id must be a valid runtime browser tab id"));
    if (active_tab_id() == *id)
        return std::unexpected(BrowserError::invalid_parameter("cannot discard the active browser tab"));
    std::uint64_t session = 0, generation = 0;
    {
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        auto found = tabs.find(*id);
        if (found == tabs.end() || found->second.discarded)
            return {};
        // The old generation is kept for release_tab, which has to name the web view being given
        // up and not the new number set below.
        session = found->second.session_id;
        generation = found->second.generation;
        // Events of the web view that goes are stale from now on.
        found->second.generation = next_create_token();
    }
    if (auto environment = browser_tab_environment())
        environment->release_tab(*id, browser_tab_path_for_runtime_id(*id), session, generation);
    auto held = lock_state();
    auto& tabs = browser_state(held).tabs;
    // The tab may have been closed while the lock was released for the environment's call.
    if (auto found = tabs.find(*id); found != tabs.end()) {
        found->second.discarded = true;
        found->second.webview_pending = false;
        // Gives the next web view an address to load. One that was already pending is newer and
        // stays.
        if (!found->second.pending_url)
            found->second.pending_url = found->second.current_url;
    }
    return {};
}

// Requests a new web view for a discarded tab and makes the tab active. A tab that was not
// discarded is only activated.
std::expected<void, BrowserError> reactivate_tab(std::string const& tab_id)
{
    auto id = normalize_runtime_tab_id(tab_id);
    if (!id)
        return std::unexpected(BrowserError::invalid_parameter("tab_id must be a valid runtime browser tab id"));
    std::optional<std::tuple<std::uint64_t, std::uint64_t, bool, UrlCallbackCell>> recreate;
    {
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        auto found = tabs.find(*id);
        if (found == tabs.end())
            return std::unexpected(BrowserError::resource_not_found("browser tab not found"));
        auto& tab = found->second;
        if (tab.discarded) {
            // The flags and the generation change together under the lock, so a second call at the
            // same time finds the tab no longer discarded and requests no second view.
            tab.generation = next_create_token();
            tab.discarded = false;
            tab.webview_pending = true;
            recreate.emplace(tab.session_id, tab.generation, tab.ephemeral, tab.url_callback);
        }
    }
    if (recreate) {
        auto [session, generation, ephemeral, cell] = *recreate;
        // A missing environment is treated as a failed creation, because the flags set above have
        // to be undone in that case as well.
        auto environment = require_environment();
        auto created = environment ? (*environment)->create_webview(browser_tab_path_for_runtime_id(*id), session, *id,
                                         generation, ephemeral, cell)
                                   : std::expected<void, BrowserError>(std::unexpected(environment.error()));
        if (!created) {
            auto held = lock_state();
            auto& tabs = browser_state(held).tabs;
            if (auto found = tabs.find(*id); found != tabs.end()) {
                // Unlike navigate_existing_tab, a failure keeps the tab and marks it discarded
                // again, so another try is possible.
                found->second.discarded = true;
                found->second.webview_pending = false;
            }
            return std::unexpected(std::move(created).error());
        }
    }
    if (set_active_browser_tab(*id))
        notify_tabs_changed();
    return {};
}

std::expected<std::string, BrowserError> RegistryBrowserTabs::open_internal_browser_tab_with_scope(
    std::string const& url, std::string const& route, std::optional<TabOwnerScope> scope,
    std::optional<InternalTabOptions> options)
{
    std::optional<std::string> key;
    // An empty route means no key, so the id comes from the URL's control route or is a new one.
    if (!route.empty())
        key = route;
    return browser::open_internal_browser_tab_with_scope(url, std::move(key), std::move(scope), options.value_or(InternalTabOptions {}));
}

std::optional<BrowserTabInfo> RegistryBrowserTabs::browser_tab_info(std::string const& tab_id) const
{
    // The namespace is needed: the bare name would find this method and call itself without end.
    return browser::browser_tab_info(tab_id);
}

}
