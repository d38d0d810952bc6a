/*
 * Keeps the natively drawn bars and the layout and colour scheme known to each page in step. A
 * navigation bar, tab bar or appearance change is written to the app state, gets a new revision,
 * and then passes through apply_page_chrome_commit: redraw the bars, measure the capsule, store
 * the layout, run a script in the page. The two commit functions and refresh_appearance hold
 * page_chrome_commit_lock from start to end, so their changes do not interleave. The state lock is
 * taken only for short reads and writes, never across a platform call or a script.
 */
#include <velmora/nyapp/surfaces/page_chrome.h>

#include <velmora/base/try.h>
#include <velmora/json/text.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/page_instance.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/platform/platform.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <future>

namespace velmora::nyapp {

namespace {

// The platform resolves an unconfirmed tab bar redraw itself after 5 s; this only bounds the
// wait should its answer never come.
constexpr std::chrono::seconds REDRAW_WAIT_LIMIT { 15 };

void log_app(log::LogLevel level, std::string message, std::string_view app_id)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(level).with_appid(app_id);
}

// The quotes belong to the value, since it is pasted into a script as a string literal.
std::string scheme_json(bool dark) { return dark ? "\"dark\"" : "\"light\""; }

// Waits for an answer delivered through `start`'s callback; `limit` bounds the wait.
template<typename T>
std::expected<T, platform::PlatformError> await_answer(
    std::move_only_function<void(platform::Done<T>)> start, std::chrono::milliseconds limit)
{
    // Shared with the callback, so an answer that arrives after the wait has ended still finds a
    // live promise.
    auto promise = std::make_shared<std::promise<std::expected<T, platform::PlatformError>>>();
    auto future = promise->get_future();
    start([promise](std::expected<T, platform::PlatformError> answer) mutable {
        // A second answer makes set_value throw; it is swallowed here, so the first answer counts.
        try {
            promise->set_value(std::move(answer));
        } catch (std::future_error const&) {
        }
    });
    // This blocks the calling thread, so the answer has to come from another thread or from within
    // `start` itself. Otherwise the wait runs to `limit` and ends in an error.
    if (future.wait_for(limit) != std::future_status::ready)
        return std::unexpected(platform::PlatformError::platform("the user interface did not answer"));
    return future.get();
}

bool is_not_mounted(platform::PlatformError const& error)
{
    return error.kind() == platform::PlatformError::Kind::PageChromePresenterNotMounted;
}

// Redraws the bars; a presenter that is not mounted yet is no error (Deferred).
enum class Redraw : std::uint8_t { Done, Deferred };
// The navigation bar is drawn first, and the tab bar is asked for only if that succeeded. An app
// without a platform counts as Deferred, not as failed.
std::expected<Redraw, NyAppError> redraw_bars(NyApp& app)
{
    auto const& platform = app.runtime();
    if (!platform)
        return Redraw::Deferred;
    auto const& app_id = app.appid();
    std::expected<void, platform::PlatformError> done = platform->update_navbar_ui(app_id);
    if (done) {
        done = await_answer<void>(
            [&](platform::Done<void> answer) { platform->update_tabbar_ui_async(app_id, std::move(answer)); },
            REDRAW_WAIT_LIMIT);
    }
    if (!done) {
        // Either call can end here, so Deferred does not mean that nothing was drawn: the
        // navigation bar may already be updated when the tab bar finds no presenter.
        if (is_not_mounted(done.error())) {
            log_app(log::LogLevel::Debug, "page chrome paint deferred until a presenter mounts", app_id);
            return Redraw::Deferred;
        }
        return std::unexpected(NyAppError::from(std::move(done).error()));
    }
    return Redraw::Done;
}

}

json::Result decode(json::Value const& value, PageChromeRect& out)
{
    json::RecordReader record(value, "struct PageChromeRect");
    record.required("width", out.width);
    record.required("height", out.height);
    record.required("top", out.top);
    record.required("right", out.right);
    record.required("bottom", out.bottom);
    record.required("left", out.left);
    return record.finish();
}

// There are three outcomes: an empty optional for no capsule, a rectangle, or the parser's error
// text.
std::expected<std::optional<PageChromeRect>, std::string> parse_capsule_answer(std::string_view text)
{
    // The match is exact; any other spelling, such as one with spaces around it, goes to the
    // parser.
    if (text == "null")
        return std::optional<PageChromeRect> {};
    auto rect = json::parse_as<PageChromeRect>(text);
    if (!rect)
        return std::unexpected(rect.error().text());
    return std::optional<PageChromeRect>(*rect);
}

// `revision` is not set here: the caller passes it to store_realized next to the layout.
EffectivePageChromeLayout effective_page_chrome_layout(std::optional<PageChromeRect> capsule, double drag_strip_inset)
{
    EffectivePageChromeLayout layout;
    layout.top_inset = drag_strip_inset;
    layout.bottom_inset = 0;
    // The gap is added only when there is a capsule: a width of 80 gives 80 +
    // CAPSULE_INLINE_END_GAP, no capsule gives 0 and not the bare gap.
    layout.capsule_inline_end_inset = capsule ? capsule->width + CAPSULE_INLINE_END_GAP : 0;
    layout.capsule_rect = capsule;
    return layout;
}

json::Value to_json(EffectivePageChromeLayout const& layout)
{
    json::Value object = json::Value::object();
    object["revision"] = layout.revision;
    object["topInset"] = layout.top_inset;
    object["bottomInset"] = layout.bottom_inset;
    if (layout.capsule_rect) {
        json::Value rect = json::Value::object();
        rect["width"] = layout.capsule_rect->width;
        rect["height"] = layout.capsule_rect->height;
        rect["top"] = layout.capsule_rect->top;
        rect["right"] = layout.capsule_rect->right;
        rect["bottom"] = layout.capsule_rect->bottom;
        rect["left"] = layout.capsule_rect->left;
        object["capsuleRect"] = std::move(rect);
    } else {
        // Written as null and not left out, so the page finds the same keys in both cases.
        object["capsuleRect"] = nullptr;
    }
    object["capsuleInlineEndInset"] = layout.capsule_inline_end_inset;
    return object;
}

std::string page_chrome_publish_script(EffectivePageChromeLayout const& layout, bool dark)
{
    std::string layout_text;
    try {
        layout_text = json::write_compact(to_json(layout));
    } catch (nlohmann::json::exception const&) {
        // The script is still sent with an empty layout, so the page at least learns its scheme.
        layout_text = "{}";
    }
    // The script is harmless in a page that has not defined the function, and `var` lets it run
    // repeatedly in the same scope, where `let` would fail on the second declaration. A dark page
    // receives f({...}, "dark").
    return "var f = window.__velmoraApplyPageChrome; if (f) f(" + layout_text + ", " + scheme_json(dark) + ");";
}

PageChromeHost default_page_chrome_host()
{
    PageChromeHost host;
    host.run_page_script = [](std::string const& webtag, std::string const& script) -> std::expected<void, NyAppError> {
        // A page whose webview is gone counts as success, and the outcome of the script is
        // dropped, so this host never reports an error from here.
        if (auto view = webview::find_webview(webtag))
            (void)view->eval_js(script);
        return {};
    };
    host.publish_app_event = [](std::string const& app_id, std::string const& event, json::Value const& payload) {
        // Without a manager or its logic service the event is dropped silently.
        auto manager = registry_manager();
        if (manager && manager->services().logic)
            (void)manager->services().logic->publish_app_event(app_id, event, std::optional<json::Value>(payload));
    };
    host.host_dark = [] {
        // Asking with Auto yields the host's own appearance, not an app's preference. Without the
        // hook the host counts as light.
        auto const& resolve = nyapp_host_hooks().resolve_appearance;
        return resolve && resolve(app_context::AppearancePreference::Auto) == ResolvedAppearance::Dark;
    };
    return host;
}

// Locks the state itself; the functions here call it with no state guard of their own held.
std::uint64_t next_page_chrome_revision(NyApp& app)
{
    auto guard = app.lock_state();
    return guard.state.page_chrome.next_revision();
}

// The three values are read under one lock, so they belong to the same change.
// adopt_host_appearance keeps this snapshot to restore it on failure.
AppAppearanceState appearance_state(NyApp& app)
{
    auto guard = app.lock_state();
    return { guard.state.appearance_revision, guard.state.appearance,
        guard.state.resolved_appearance == ResolvedAppearance::Dark };
}

std::expected<std::shared_ptr<PageInstance>, NyAppError> current_page_for_chrome(NyApp& app)
{
    auto guard = app.lock_state();
    // The order is state, then page instances, then page stack. Code that takes these mutexes in
    // another order could deadlock with this.
    std::lock_guard pages(guard.state.page_instances.mutex);
    std::lock_guard stack(guard.state.page_stack.mutex);
    auto const& ids = guard.state.page_stack.value;
    // Walks down from the top of the stack and skips ids without an instance: with a, b, c on the
    // stack and c not in the map, the result is b.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        if (auto found = guard.state.page_instances.value.find(*it); found != guard.state.page_instances.value.end())
            return found->second;
    return std::unexpected(NyAppError::resource_not_found("active page"));
}

// Returns owning copies, so the caller can run scripts in the pages with no lock held while they
// stay alive.
std::vector<std::shared_ptr<PageInstance>> live_pages(NyApp& app)
{
    std::vector<std::shared_ptr<PageInstance>> pages;
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_instances.mutex);
    for (auto const& [id, page] : guard.state.page_instances.value)
        pages.push_back(page);
    return pages;
}

double full_chrome_drag_strip_inset(NyApp& app, std::string_view page_instance_id)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.surfaces.mutex);
    // One surface with chrome that belongs to the page is enough; the inset is not summed over
    // several.
    for (auto const& [id, record] : guard.state.surfaces.value)
        if (record.chrome && record.page_instance_id && *record.page_instance_id == page_instance_id)
            return FULL_CHROME_DRAG_STRIP_INSET;
    return 0.0;
}

void forget_page_chrome_layout(NyApp& app, std::string const& page_instance_id)
{
    auto guard = app.lock_state();
    guard.state.page_chrome.forget(page_instance_id);
}

// Sends a layout that is already stored and measures nothing. A page with no layout for this
// revision, no webview or no script hook is skipped as a success.
std::expected<void, NyAppError> publish_page_chrome(
    NyApp& app, PageInstance const& page, std::uint64_t revision, bool dark, PageChromeHost const& host)
{
    // Copied out under the lock so that the script runs after it is released.
    std::optional<EffectivePageChromeLayout> layout;
    {
        auto guard = app.lock_state();
        layout = guard.state.page_chrome.publication(page.instance_id(), revision);
    }
    if (!layout || !page.has_webview() || !host.run_page_script)
        return {};
    return host.run_page_script(page.webtag(), page_chrome_publish_script(*layout, dark));
}

std::expected<void, NyAppError> publish_realized_page_chrome(
    NyApp& app, PageInstance const& page, std::uint64_t revision, bool dark, PageChromeHost const& host)
{
    std::optional<PageChromeRect> capsule;
    auto const navbar = page.navigation_bar_state();
    // Only a page with a custom navigation bar has its capsule measured; the others get a layout
    // with no capsule and an inline end inset of 0.
    if (navbar && navbar->navigation_style == NavigationStyle::Custom) {
        auto const& platform = app.runtime();
        if (!platform)
            return std::unexpected(NyAppError::from(platform::PlatformError::platform("platform runtime is not initialized")));
        // The platform gets the deadline itself and the wait here lasts one second longer, so that
        // the platform's own late answer can still arrive: a deadline of 2 s means a wait of 3 s.
        auto const deadline = host.capsule_deadline;
        auto answer = await_answer<std::optional<std::string>>(
            [&](platform::Done<std::optional<std::string>> done) {
                platform->measure_page_chrome_capsule(app.appid(), std::move(done), deadline);
            },
            deadline + std::chrono::seconds(1));
        if (!answer)
            return std::unexpected(NyAppError::from(std::move(answer).error()));
        // No text at all and the text "null" both leave `capsule` empty.
        if (*answer) {
            auto rect = parse_capsule_answer(**answer);
            if (!rect)
                return std::unexpected(NyAppError::runtime(rect.error()));
            capsule = *rect;
        }
    }
    auto layout = effective_page_chrome_layout(capsule, full_chrome_drag_strip_inset(app, page.instance_id()));
    {
        auto guard = app.lock_state();
        // If the store does not take this revision, the layout just measured is dropped without an
        // error and the page is not told.
        if (!guard.state.page_chrome.store_realized(page.instance_id(), revision, layout))
            return {};
    }
    return publish_page_chrome(app, page, revision, dark, host);
}

std::expected<void, NyAppError> apply_page_chrome_commit(
    NyApp& app, PageInstance const& page, std::uint64_t revision, bool dark, PageChromeHost const& host)
{
    auto redrawn = VELMORA_TRY(redraw_bars(app));
    // With no presenter there is nothing to measure, so this ends as a success. The state the
    // caller has changed stays changed.
    if (redrawn == Redraw::Deferred)
        return {};
    return publish_realized_page_chrome(app, page, revision, dark, host);
}

// Reuses the current revision and the stored layout, because only the scheme has to reach the page
// again.
void republish_page_scheme(NyApp& app, PageInstance const& page, PageChromeHost const& host)
{
    auto const dark = appearance_state(app).dark;
    std::uint64_t revision = 0;
    {
        auto guard = app.lock_state();
        revision = guard.state.page_chrome.revision();
    }
    (void)publish_page_chrome(app, page, revision, dark, host);
}

// Returns the new scheme and its revision, or nothing when the scheme stayed the same or the
// platform did not accept it. refresh_appearance calls it with the commit lock held, which covers
// the span between writing the state and a possible rollback.
std::optional<std::pair<bool, std::uint64_t>> adopt_host_appearance(NyApp& app, PageChromeHost const& host)
{
    auto const previous = appearance_state(app);
    bool resolved = false;
    switch (previous.preference) {
    case app_context::AppearancePreference::Light:
        resolved = false;
        break;
    case app_context::AppearancePreference::Dark:
        resolved = true;
        break;
    case app_context::AppearancePreference::Auto:
        // An empty host_dark hook counts as light.
        resolved = host.host_dark && host.host_dark();
        break;
    }
    // Ends before a revision is drawn, so a host notice that changes nothing leaves the counter
    // alone and sends no event.
    if (resolved == previous.dark)
        return std::nullopt;
    std::uint64_t revision = 0;
    {
        auto guard = app.lock_state();
        // Taken directly from the state, as the guard is already held here.
        revision = guard.state.page_chrome.next_revision();
        guard.state.appearance_revision = revision;
        guard.state.appearance = previous.preference;
        guard.state.resolved_appearance = resolved ? ResolvedAppearance::Dark : ResolvedAppearance::Light;
    }
    auto const& platform = app.runtime();
    // A missing platform becomes an error as well, so it takes the same rollback below.
    std::expected<void, platform::PlatformError> applied = platform
        ? platform->apply_nyapp_appearance(app.appid(), resolved)
        : std::unexpected(platform::PlatformError::platform("platform runtime is not initialized"));
    if (!applied) {
        {
            auto guard = app.lock_state();
            // Puts the snapshot back, the old revision included. The number drawn above is not
            // returned to the counter, so revisions can have gaps.
            guard.state.appearance_revision = previous.revision;
            guard.state.appearance = previous.preference;
            guard.state.resolved_appearance = previous.dark ? ResolvedAppearance::Dark : ResolvedAppearance::Light;
        }
        log_app(log::LogLevel::Warn, "Failed to apply appearance: " + NyAppError::from(std::move(applied).error()).to_string(),
            app.appid());
        return std::nullopt;
    }
    // Sent only once the platform has accepted the change, so the logic never hears of one that
    // was rolled back. The payload looks like {"revision": 7, "resolved": "dark"}.
    if (host.publish_app_event) {
        json::Value payload = json::Value::object();
        payload["revision"] = revision;
        payload["resolved"] = resolved ? "dark" : "light";
        host.publish_app_event(app.appid(), "AppearanceChange", payload);
    }
    return std::pair { resolved, revision };
}

void refresh_appearance(NyApp& app, PageChromeHost const& host)
{
    std::lock_guard commit(app.page_chrome_commit_lock());
    auto adopted = adopt_host_appearance(app, host);
    if (!adopted)
        return;
    auto const [dark, revision] = *adopted;
    std::optional<std::string> current_id;
    // The current page gets the full commit with redraw and measurement. A failure is only logged,
    // so the other pages still learn the new scheme.
    if (auto page = current_page_for_chrome(app)) {
        current_id = (*page)->instance_id();
        if (auto painted = apply_page_chrome_commit(app, **page, revision, dark, host); !painted)
            log_app(log::LogLevel::Warn, "Failed to repaint chrome for appearance: " + painted.error().to_string(), app.appid());
    }
    // The other pages get only their stored layout with the new scheme. With no current page
    // `current_id` is empty, which equals no id, so no page is left out.
    for (auto const& page : live_pages(app))
        if (page->instance_id() != current_id)
            (void)publish_page_chrome(app, *page, revision, dark, host);
}

// Measures and publishes without redrawing the bars and without taking the commit lock. Fails when
// no page is active.
std::expected<void, NyAppError> publish_current_page_chrome(NyApp& app, PageChromeHost const& host)
{
    auto page = VELMORA_TRY(current_page_for_chrome(app));
    auto const revision = next_page_chrome_revision(app);
    return publish_realized_page_chrome(app, *page, revision, appearance_state(app).dark, host);
}

std::expected<void, NyAppError> commit_navigation_bar(
    NyApp& app, PageInstance& page, NavigationBarPatch const& patch, PageChromeHost const& host)
{
    std::lock_guard commit(app.page_chrome_commit_lock());
    auto* store = dynamic_cast<NavigationBarStore*>(&page);
    if (!store)
        return std::unexpected(NyAppError::unsupported_operation("the page's navigation bar cannot be changed"));
    bool changed = false;
    auto applied = store->update_navigation_bar([&](NavigationBarState& state) -> std::expected<void, NyAppError> {
        // The patch works on a copy, so one that fails halfway leaves the page's state as it was.
        auto copy = state;
        if (auto patched = apply_navigation_bar_patch(copy, patch); !patched)
            return patched;
        // A patch that changes nothing leaves `changed` false, which saves the revision, the
        // redraw and the measurement.
        if (copy == state)
            return {};
        // Only these three fields are written back; the rest of the copy is discarded.
        state.runtime_title = std::move(copy.runtime_title);
        state.runtime_style = std::move(copy.runtime_style);
        state.home_button = copy.home_button;
        changed = true;
        return {};
    });
    if (!applied)
        return applied;
    if (!changed)
        return {};
    auto const revision = next_page_chrome_revision(app);
    return apply_page_chrome_commit(app, page, revision, appearance_state(app).dark, host);
}

std::expected<void, NyAppError> commit_tabbar(NyApp& app, TabBarPatch const& patch, PageChromeHost const& host)
{
    std::lock_guard commit(app.page_chrome_commit_lock());
    // Looked up before the tab bar is touched, so without an active page the call fails and
    // changes nothing.
    auto page = VELMORA_TRY(current_page_for_chrome(app));
    // The patch is applied to a copy outside the state lock (resolving an icon path reads the
    // app's folders and grants); it is written back only over the tab bar it was made from.
    std::optional<TabBar> current;
    {
        auto guard = app.lock_state();
        current = guard.state.tab_bar;
    }
    auto const& language_of = nyapp_host_hooks().display_language;
    // Without the hook the patch is applied with an empty language.
    auto const language = language_of ? language_of() : std::string();
    auto resolve_icon = [&app](std::string_view path) -> std::expected<std::string, NyAppError> {
        auto resolved = VELMORA_TRY(app.resolve_accessible_path(path));
        return resolved.string();
    };
    auto patched = VELMORA_TRY(apply_tab_bar_patch(current, patch, resolve_icon, language));
    {
        auto guard = app.lock_state();
        // The lock was free while the patch was made. If the tab bar differs from the snapshot by
        // now, writing back would undo the other change, so the call fails instead.
        if (guard.state.tab_bar != current)
            return std::unexpected(NyAppError::runtime("the tab bar changed while the patch was applied"));
        if (patched == *current)
            return {};
        guard.state.tab_bar = std::move(patched);
    }
    auto const revision = next_page_chrome_revision(app);
    return apply_page_chrome_commit(app, *page, revision, appearance_state(app).dark, host);
}

}
