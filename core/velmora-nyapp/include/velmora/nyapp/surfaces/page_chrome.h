#pragma once

// The page chrome of a running mini-app: what a page must know of the bars and the capsule
// the host draws around it (the insets to leave free, where the capsule floats) and its
// colour scheme; the repaint that asks the user interface to redraw the bars, measures the
// capsule and publishes the result into the page; and the app's own appearance, adopted from
// the host. Each app numbers its publications; only the one made at the current revision
// reaches a page.
//
// The repaint waits for the user interface's answers: call the waiting operations off the
// main thread (the blocking pool).

#include <velmora/app_context/app_config.h>
#include <velmora/json/decode.h>
#include <velmora/nyapp/app/page_chrome_state.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/page_config.h>
#include <velmora/nyapp/package/tab_bar.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::nyapp {

class NyApp;
class PageInstance;

json::Result decode(json::Value const& value, PageChromeRect& out);
// "null" is no capsule; anything else must read as a rectangle (the reader's error text).
std::expected<std::optional<PageChromeRect>, std::string> parse_capsule_answer(std::string_view text);

// The gap the capsule asks for at the inline end of the top area.
inline constexpr double CAPSULE_INLINE_END_GAP = 12.0;

// The layout of a page: its drag-strip inset at the top, nothing at the bottom (a tab bar
// changes nothing), and the capsule with its gap when there is one.
EffectivePageChromeLayout effective_page_chrome_layout(std::optional<PageChromeRect> capsule, double drag_strip_inset);

json::Value to_json(EffectivePageChromeLayout const& layout);
// "var f = window.__velmoraApplyPageChrome; if (f) f({layout}, {scheme});"
std::string page_chrome_publish_script(EffectivePageChromeLayout const& layout, bool dark);

// What the page chrome reaches outside the app. Each member may be empty (nothing is run or
// published).
struct PageChromeHost {
    // Runs a script in the web view with the tag; the default hands it to the web view
    // registry without waiting (a page may be published from the main thread).
    std::function<std::expected<void, NyAppError>(std::string const& webtag, std::string const& script)> run_page_script;
    // Publishes an app event with its JSON payload to the app's logic.
    std::function<void(std::string const& app_id, std::string const& event, json::Value const& payload)> publish_app_event;
    // Whether the host is shown dark now (an "auto" preference follows it).
    std::function<bool()> host_dark;
    // How long a repaint waits for the capsule measurement.
    std::chrono::milliseconds capsule_deadline { 5000 };
};

// The web view registry, the running manager's logic event bus and the installed appearance
// hook.
PageChromeHost default_page_chrome_host();

struct AppAppearanceState {
    std::uint64_t revision = 0;
    app_context::AppearancePreference preference = app_context::AppearancePreference::Auto;
    bool dark = false;
    friend bool operator==(AppAppearanceState const&, AppAppearanceState const&) = default;
};

// Adds one to the app's page chrome revision (saturating) under its state lock; the new value.
std::uint64_t next_page_chrome_revision(NyApp& app);
AppAppearanceState appearance_state(NyApp& app);
// The app's current page; ResourceNotFound "active page" when it has none.
std::expected<std::shared_ptr<PageInstance>, NyAppError> current_page_for_chrome(NyApp& app);
// Every live page of the app, in instance id order.
std::vector<std::shared_ptr<PageInstance>> live_pages(NyApp& app);
// 28 points for a page hosted by a surface the app opened with page chrome, else 0.
double full_chrome_drag_strip_inset(NyApp& app, std::string_view page_instance_id);
inline constexpr double FULL_CHROME_DRAG_STRIP_INSET = 28.0;

// Drops a disposed page's stored layout (the page layer calls it when it disposes a page).
void forget_page_chrome_layout(NyApp& app, std::string const& page_instance_id);

// Stamps the page's stored (or default) layout with `revision` and runs the publication
// script in its web view; nothing when `revision` is no longer current or the page has no
// web view.
std::expected<void, NyAppError> publish_page_chrome(
    NyApp& app, PageInstance const& page, std::uint64_t revision, bool dark, PageChromeHost const& host);
// Measures the capsule (pages with the custom navigation style), stores the page's layout
// while `revision` is current and publishes it. Waits for the user interface.
std::expected<void, NyAppError> publish_realized_page_chrome(
    NyApp& app, PageInstance const& page, std::uint64_t revision, bool dark, PageChromeHost const& host);
// Redraws the navigation bar and the tab bar, then the realized path. A presenter that is not
// mounted yet defers the paint without error. Waits for the user interface.
std::expected<void, NyAppError> apply_page_chrome_commit(
    NyApp& app, PageInstance const& page, std::uint64_t revision, bool dark, PageChromeHost const& host);
// Re-sends the page's stored layout at the current revision with the current scheme.
void republish_page_scheme(NyApp& app, PageInstance const& page, PageChromeHost const& host);
// Resolves the app's preference against the host; when the scheme changed, applies it to
// the app's user interface, announces "AppearanceChange" and answers (dark, revision). A
// refused application puts the previous record back.
std::optional<std::pair<bool, std::uint64_t>> adopt_host_appearance(NyApp& app, PageChromeHost const& host);
// Under the commit lock: adopts the host appearance and, when the scheme flipped, repaints the
// current page and publishes the new scheme to every other page. Waits for the user interface.
void refresh_appearance(NyApp& app, PageChromeHost const& host);
// A page whose navigation bar state a commit may change in place. The page layer's pages
// implement it next to `PageInstance`; a page that does not cannot take a navigation bar patch.
class NavigationBarStore {
public:
    virtual ~NavigationBarStore() = default;
    // Runs `change` on the page's navigation bar state under the page's own lock.
    virtual std::expected<void, NyAppError> update_navigation_bar(
        std::function<std::expected<void, NyAppError>(NavigationBarState&)> const& change)
        = 0;
};

// Applies the patch to the page's navigation bar under the app's commit lock; when that
// changed the state, repaints at a new revision. Nothing (no revision, no redraw) for a patch
// that leaves the state as it was; InvalidParameter for a translucent bar colour.
std::expected<void, NyAppError> commit_navigation_bar(
    NyApp& app, PageInstance& page, NavigationBarPatch const& patch, PageChromeHost const& host);
// Applies the patch to the app's tab bar and repaints the current page at a new revision.
// ResourceNotFound "active page" without a current page, "declared tabbar" without a usable
// tab bar; the patch's InvalidParameter failures write nothing.
std::expected<void, NyAppError> commit_tabbar(NyApp& app, TabBarPatch const& patch, PageChromeHost const& host);

// Publishes the realized chrome of the app's current page at a new revision (page loading,
// host resync, window surfaces). Waits for the user interface.
std::expected<void, NyAppError> publish_current_page_chrome(NyApp& app, PageChromeHost const& host);

}
