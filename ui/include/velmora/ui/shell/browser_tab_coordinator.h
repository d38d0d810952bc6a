#pragma once

// The built-in browser inside one shell window. The core owns every browser tab (its page, its
// web view, its history); the coordinator mirrors the window's main browser tabs with what is
// shown of them (title, favicon, last address), decides which one the browser view shows,
// borrows that tab's web view for the view's web container, keeps the sidebar's browser rows in
// step, opens tabs through the core for an owner mini-app session, and discards the web views
// of tabs left idle in the background. The toolkit sits behind three faces: the tab web views,
// the browser view (toolbar above web container) and the shell window as host. Main thread only.

#include <velmora/bridge/bookmark_exports.h>
#include <velmora/bridge/browser_exports.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/ui/nyapp/core/page_web_view.h>
#include <velmora/ui/nyapp/core/subscription.h>
#include <velmora/ui/shell/browser_hosting.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::ui::shell {

// The core's browser exports the coordinator calls.
class BrowserCorePort {
public:
    virtual ~BrowserCorePort() = default;
    virtual void activate(std::string const& tab_id) = 0;
    virtual bool reactivate(std::string const& tab_id) = 0;
    virtual void deactivate() = 0;
    virtual bool discard(std::string const& tab_id) = 0;
    virtual bool close(std::string const& tab_id) = 0;
    virtual bool is_aside(std::string const& tab_id) = 0;
    virtual bool navigate(std::string const& tab_id, std::string const& url) = 0;
    // Shows one of the browser's own pages (a "velmora:" address) in the tab, as the trusted
    // document it is: a page's own navigation may not reach them.
    virtual bool show_own_page(std::string const& tab_id, std::string const& url) = 0;
    virtual bool url_is_hidden(std::string const& url) = 0;
    virtual std::string normalize_bookmark_url(std::string const& url) = 0;
    virtual std::string move_to_side_panel(std::string const& tab_id) = 0;
    virtual std::optional<std::string> open_tab(BrowserTabOwner const& owner, std::string const& url) = 0;
    virtual std::optional<std::string> open_tab_with_id(BrowserTabOwner const& owner, std::string const& url,
        std::string const& stable_tab_id)
        = 0;
    virtual std::optional<std::string> open_trusted_tab_with_id(BrowserTabOwner const& owner, std::string const& url,
        std::string const& stable_tab_id)
        = 0;
    virtual std::string reopen_closed_tab() = 0;
    virtual std::optional<bridge::BrowserAddressInputResponse> address_input(bridge::BrowserAddressInputRequest const& request) = 0;
    virtual bool bookmarks_enabled() = 0;
    virtual bridge::BrowserBookmarkState bookmark_state(std::string const& url) = 0;
    virtual bool bookmark_toggle(std::string const& url, std::string const& title) = 0;
    // Pins the page's bookmark in the shell (adding the bookmark first); false when refused.
    virtual bool bookmark_pin(std::string const& url, std::string const& title) = 0;
    virtual bool bookmarks_command(bridge::BrowserBookmarkCommand const& command) = 0;
    // The favicon the core holds for the page's site: the file's bytes, none when it has none.
    virtual std::optional<std::string> stored_favicon(std::string const& page_url) = 0;
    virtual void store_favicon(std::string const& page_url, std::string const& bytes) = 0;
    // Level 4 lines into the core's log under the coordinator's tag.
    virtual void log_error(std::string const& line) = 0;
};

// One tab's web view, borrowed from the core.
class BrowserTabWebView {
public:
    // EntryAdded: the engine made a history entry for a new document, the current one now.
    enum class Change { Title, Url, CanGoBack, CanGoForward, EntryAdded };
    virtual ~BrowserTabWebView() = default;
    virtual std::optional<std::string> url() const = 0;
    // Whether the page's address is longer than what url() keeps of it.
    virtual bool url_cut() const { return false; }
    virtual std::optional<std::string> title() const = 0;
    virtual bool can_go_back() const = 0;
    virtual bool can_go_forward() const = 0;
    // How many history entries lie behind the current one; none while the view has no entry.
    virtual std::optional<std::size_t> history_position() const = 0;
    // The address of the current history entry, which may not be the document shown: the
    // engine tells of a new entry before the view's address follows it.
    virtual std::optional<std::string> history_entry_url() const = 0;
    virtual bool is_loading() const = 0;
    virtual void go_back() = 0;
    virtual void go_forward() = 0;
    // Steps through the history to the entry the engine holds as its current one, as Forward
    // does to the next: after one of the browser's own documents, which takes no entry of its
    // own, that is the page shown before it.
    virtual void go_to_current_entry() = 0;
    virtual void reload() = 0;
    // A file address with read access to its folder, without the core.
    virtual void load_file(std::string const& url) = 0;
    // A plain request, for when the core does not navigate the tab.
    virtual void load_request(std::string const& url) = 0;
    // The content-security policies the page's own response declared in its headers.
    virtual std::vector<std::string> content_policies() const { return {}; }
    // Runs the script and hands its result, as JSON text, to `done` (none on a failure).
    virtual void evaluate(std::string const& script, std::function<void(std::optional<std::string>)> done) = 0;
    // Changes come after they happened, on the main thread, until the subscription is dropped.
    virtual nyapp::Subscription observe(std::function<void(Change)> handler) = 0;
};

class BrowserTabWebViews {
public:
    virtual ~BrowserTabWebViews() = default;
    // The tab's web view; none while the core has no live one (not made yet, or discarded).
    virtual std::shared_ptr<BrowserTabWebView> find(std::string const& tab_id) = 0;
};

// The compact bar: in a compact window an address pill and a row of large buttons at the
// bottom of the browser view stand in for the toolbar, with a sheet that lists the tabs. The
// bar only shows what its owner pushes into it. The main area's bar has the pill and a new-tab
// button (and a dismiss button when there is a mini-app to go back to); an aside's bar has
// neither but a reload button in the row, and always a dismiss button.
struct CompactBrowserBarMode {
    bool aside = false;
    bool dismissible = false;
    static CompactBrowserBarMode main(bool dismissible) { return { false, dismissible }; }
    static CompactBrowserBarMode side() { return { true, false }; }
    bool operator==(CompactBrowserBarMode const&) const = default;
};

// Which of the bar's parts a mode shows, and the bar's height in that mode.
struct CompactBrowserBarControls {
    bool address_pill = false;
    bool row_reload = false;
    bool new_tab = false;
    bool dismiss = false;
    int height = 0;
    bool operator==(CompactBrowserBarControls const&) const = default;
};
CompactBrowserBarControls compact_browser_bar_controls(CompactBrowserBarMode mode);
// The count drawn on the tabs button: up to "99".
std::string compact_browser_tab_badge(std::size_t tab_count);
// The tab sheet's height over a container that high: room for the list, at least 120, at
// most 60 % of the container (or 120 when that is more); longer lists scroll.
double compact_tab_switcher_height(double container_height, std::size_t tab_count);

struct CompactBrowserTabItem {
    std::string id;
    std::string title;
    bool active = false;
    bool operator==(CompactBrowserTabItem const&) const = default;
};

struct CompactBrowserBarState {
    CompactBrowserBarMode mode;
    std::vector<CompactBrowserTabItem> tabs;
    std::string address;
    bool can_go_back = false;
    bool can_go_forward = false;
    bool can_reload = false;
    bool operator==(CompactBrowserBarState const&) const = default;
};

// The browser view: the toolbar above the web container, and its compact bar.
class BrowserChromeView {
public:
    virtual ~BrowserChromeView() = default;
    // Puts the view into the host's main area (built on first use), and takes it out.
    virtual void mount() = 0;
    virtual void unmount() = 0;
    // The web container shows one web view at a time; a removed one is no longer shown.
    virtual void place(BrowserTabWebView& view) = 0;
    virtual void remove(BrowserTabWebView& view) = 0;
    virtual void focus_web_view(BrowserTabWebView& view) = 0;
    // The address of the page shown. What the person typed in the field stays while they are
    // in it; without an edit, and once they leave it, the field names the page.
    virtual void set_address(std::string const& text) = 0;
    // Another tab is shown: its address replaces the field's text, typed or not.
    virtual void replace_address(std::string const& text) = 0;
    virtual void focus_address() = 0;
    // Whether the window's keyboard is nowhere, or on a control no longer shown (the page of the
    // main area the browser took the place of): the person has no field to type in.
    virtual bool keyboard_lost() const { return false; }
    virtual void set_address_bar_visible(bool visible) = 0;
    virtual void set_back_enabled(bool enabled) = 0;
    virtual void set_forward_enabled(bool enabled) = 0;
    // The bookmark buttons for a page that can be bookmarked, hidden without one.
    virtual void set_page_save_state(std::optional<bridge::BrowserBookmarkState> const& state) = 0;
    virtual void copy_text(std::string const& text) = 0;
    // A short confirmation over the web container: the text of a localisation key.
    virtual void show_toast(std::string const& key) = 0;
    // The shell's pins are full: the person hears why the page was not pinned.
    virtual void show_pin_limit_alert() = 0;
    // The compact bar instead of the toolbar (true), or the toolbar again; leaving the compact
    // projection closes the bar's tab sheet.
    virtual void set_compact_projection(bool compact) { (void)compact; }
    // Whether the page actions (the bookmark and pin buttons, the bookmarks button and the page
    // menu) are offered at all; the bookmark buttons only while bookmarks are enabled.
    virtual void set_page_actions_visible(bool visible, bool bookmarks_enabled) { (void)visible, (void)bookmarks_enabled; }
    // What the compact bar shows; the pill's text is left alone while the user types in it.
    virtual void update_compact_bar(CompactBrowserBarState const& state) { (void)state; }
};

struct BrowserSidebarItem {
    std::string id;
    std::string title;
    std::string url;
    // Encoded picture bytes of the tab's favicon; none while it has none.
    std::shared_ptr<std::string const> favicon;
    bool operator==(BrowserSidebarItem const&) const = default;
};

// The shell window, as the coordinator reaches it.
class BrowserCoordinatorHost {
public:
    virtual ~BrowserCoordinatorHost() = default;
    virtual bool has_open_tabs() const = 0;
    virtual bool browser_blank_new_tabs() const { return false; }
    virtual bool browser_closes_window_on_last_tab() const { return false; }
    virtual bool sidebar_browser_root_visible() const { return false; }
    virtual std::optional<BrowserTabOwner> browser_owner_for_new_tab() = 0;
    virtual std::optional<std::string> active_app_tab_id() = 0;
    virtual void switch_to_app_tab(std::string const& id) = 0;
    // The main area shows the browser: the mini-app shown there steps aside.
    virtual void present_browser_in_main() = 0;
    virtual void update_sidebar_browser_items(std::vector<BrowserSidebarItem> const& items,
        std::optional<std::string> const& active_id)
        = 0;
    virtual void clear_sidebar_selection() { }
    virtual void set_navigation_toolbar_force_hidden(bool hidden) = 0;
    // The main content shown before the browser comes back; false when there is none.
    virtual bool restore_active_main_from_browser() = 0;
    virtual void declared_browser_surface_did_activate(std::string const& surface_id) { (void)surface_id; }
    virtual void declared_browser_surface_did_close(std::string const& surface_id) { (void)surface_id; }
    virtual void close_window() = 0;
    // The application's own icon for the browser's internal pages (encoded bytes), if any.
    virtual std::shared_ptr<std::string const> bundled_favicon() { return nullptr; }
};

enum class BrowserTabOpenAuthority { standard, trusted };

struct BrowserKey {
    // The key's character, lower case, or its name ("left", "right", "f5", "tab", "pagedown",
    // "pageup").
    std::string key;
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
};

// What a submitted address opens and the text the field shows for it.
struct BrowserAddressSubmissionResult {
    std::string url;
    std::string display_text;
    bool operator==(BrowserAddressSubmissionResult const&) const = default;
};

// Asks the core what the text means; a core that does not navigate leaves a local rule that
// takes explicit http, https and velmora addresses and bare host names.
std::optional<BrowserAddressSubmissionResult> handle_browser_address_submission(BrowserCorePort& core,
    std::string const& raw_input, std::optional<std::string> const& current_url, std::optional<std::string> const& tab_id,
    std::optional<std::string> const& preferred_scheme, bool allow_search_fallback);

// The origin a tab's favicon is keyed by: "velmora://host" for internal pages, scheme, host and
// a port that is not the scheme's default for http and https, none for anything else.
std::optional<std::string> favicon_request_origin(std::string const& url);
// The site's "/favicon.ico" for an http or https page.
std::optional<std::string> default_favicon_url(std::string const& page_url);
// The page menu's disabled first line: the page's title (its host, else its address, when it has
// none) cut to 43 characters and an ellipsis from 45 on, over its address cut in the middle from
// 53 characters on. None for a blank address or one the core hides.
struct BrowserPageMenuHeader {
    std::string title;
    std::string url_line;
    bool operator==(BrowserPageMenuHeader const&) const = default;
};
std::optional<BrowserPageMenuHeader> browser_page_menu_header(std::string const& url, std::string const& title, bool url_hidden);
// Whether a page can be bookmarked, pinned or have its site data cleared: an http or https
// address the core does not hide.
bool browser_page_bookmarkable(std::string const& url, bool url_hidden);
// "surface-" and the 64-bit FNV-1a hash of the declared surface id, in 16 hexadecimal digits.
std::string declared_stable_tab_id(std::string const& surface_id);
bool is_browser_load_error_url(std::string const& url);
// The page script whose value is an object: "icon", the address of the icon the page's head
// declares, or null; "policies", the content-security policies of the head's meta tags.
char const* favicon_link_finder_script();

// How much of the time tasks stalled on memory, as /proc/pressure/memory reports it: none when
// the text does not read as such a report.
struct MemoryPressureReading {
    double some_avg10 = 0;
    double full_avg10 = 0;
};
std::optional<MemoryPressureReading> parse_memory_pressure(std::string const& text);
enum class MemoryPressure { none, warning, critical };
MemoryPressure classify_memory_pressure(MemoryPressureReading const& reading);

// Where the system's memory pressure is heard; `notify` gets each warning or critical event.
class MemoryPressureSource {
public:
    virtual ~MemoryPressureSource() = default;
    virtual nyapp::Subscription start(std::function<void(MemoryPressure)> notify) = 0;
};

// Loads a page's favicon: the core's stored one, else the one the page declares, else the
// site's "/favicon.ico", each download handed to the core's store. None when nothing loads.
class BrowserFaviconLoader {
public:
    virtual ~BrowserFaviconLoader() = default;
    virtual void resolve(std::shared_ptr<BrowserTabWebView> view, std::function<void(std::shared_ptr<std::string const>)> done) = 0;
};

class BrowserTabCoordinator : public std::enable_shared_from_this<BrowserTabCoordinator> {
public:
    // The least time between two updates of the views by the shown page's address.
    static constexpr std::chrono::milliseconds ADDRESS_UPDATE_SPACING { 100 };
    static constexpr auto ATTACH_RETRY = std::chrono::milliseconds(100);
    static constexpr int LAST_ATTACH_ATTEMPT = 5;
    static constexpr auto TITLE_RETRY = std::chrono::milliseconds(50);
    static constexpr auto IDLE_SWEEP_INTERVAL = std::chrono::seconds(60);
    static constexpr double IDLE_SWEEP_MIN_IDLE = 1800;
    static constexpr double PRESSURE_WARNING_MIN_IDLE = 60;

    struct Ports {
        std::shared_ptr<BrowserCorePort> core;
        std::shared_ptr<BrowserTabWebViews> web_views;
        std::shared_ptr<nyapp::Scheduler> scheduler;
        std::shared_ptr<MemoryPressureSource> memory_pressure;
        std::shared_ptr<BrowserFaviconLoader> favicons;
        // Wall-clock time, for how long a tab has been in the background.
        std::function<std::chrono::system_clock::time_point()> clock;
        // The title of a tab that has none yet.
        std::string new_tab_title = "New Tab";
    };

    static std::shared_ptr<BrowserTabCoordinator> create(Ports ports);

    void set_host(std::weak_ptr<BrowserCoordinatorHost> host) { m_host = std::move(host); }
    void set_view(std::shared_ptr<BrowserChromeView> view) { m_view = std::move(view); }

    // Tabs and switching.
    void select_tab(std::string const& id);
    void switch_to_tab(std::string const& id);
    void close_tab(std::string const& id, bool notify_declared_surface_close);
    void close_all_tabs(bool notify_core);
    void deactivate();
    bool move_tab_to_side_panel(std::string const& id);
    // The core's tab list after a change: the tabs it no longer lists go, and when the shown one
    // went, the core's current tab is shown.
    void synchronize_tabs_from_core(platform::BrowserTabList const& tabs);
    void cleanup();
    struct RemovedTab {
        std::optional<std::string> declared_surface_id;
        bool was_active = false;
    };
    std::optional<RemovedTab> remove_tab_state(std::string const& id, bool close_core_tab);
    std::vector<BrowserSidebarItem> sidebar_items();

    // Opening tabs.
    void add_tab();
    void open_bookmark(std::string const& url);
    std::optional<std::string> add_tab_with_url(std::string const& url, std::optional<std::string> const& stable_tab_id,
        std::optional<std::string> const& declared_surface_id, BrowserTabOpenAuthority authority);
    void present_internal_browser_tab(std::string const& id);
    void open_browser_local_clear_site_data(std::string const& tab_id);
    enum class DeclaredInitialMode { blank, url };
    bool open_declared_main(std::string const& surface_id, DeclaredInitialMode mode, std::string const& url = {});
    void close_declared_surface(std::string const& surface_id);
    bool prepare_native_input(std::string const& tab_id);
    bool consume_self_target_navigation_in_active_browser_tab(std::string const& url);
    bool open_address_in_active_tab(std::string const& address);

    // Toolbar.
    void back_clicked();
    void forward_clicked();
    void refresh_clicked();
    void star_clicked();
    // Unpins the page's pinned bookmark, or pins the page.
    void pin_clicked();
    // Opens the bookmarks page in its own trusted tab.
    void bookmarks_clicked();
    // One of the browser's own pages under its stable tab id: in the active tab while that shows
    // the start page (as the start page's own links do), else in a tab of its own.
    void open_own_page(std::string const& url, std::string const& stable_tab_id);
    void submit_address(std::string const& text);
    void mark_active_tab_interacted();
    void refresh_page_save_buttons();
    // A key pressed in the shell window; true when the browser used it.
    bool handle_shortcut(BrowserKey const& key);
    std::string active_page_url();
    std::string active_page_title();

    // An embedding host that offers page actions of its own hides the browser's.
    void set_page_actions_visible(bool visible);

    // The compact projection: the shell sets it as its window's size class changes.
    void set_compact_projection(bool compact);
    bool compact_projection() const { return m_compact_projection; }
    void apply_compact_projection();
    void refresh_compact_browser_bar();
    CompactBrowserBarState compact_browser_bar_state() const;
    // The compact bar's dismiss button: the main area goes back to the active mini-app tab.
    void compact_bar_dismissed();

    // Web views and memory.
    void attach_web_view(std::string const& id, int attempt);
    void discard_background_tabs(double min_idle_seconds);
    std::string logical_url(std::string const& id, std::optional<std::string> const& web_view_url) const;
    std::string displayable_url(std::optional<std::string> const& url) const;

    std::optional<std::string> const& active_tab_id() const { return m_active_tab_id; }
    std::vector<std::string> const& tab_ids() const { return m_tab_ids; }
    std::set<std::string> const& discarded_tabs() const { return m_discarded_tabs; }
    std::shared_ptr<BrowserTabWebView> const& active_web_view() const { return m_active_web_view; }
    std::shared_ptr<std::string const> favicon(std::string const& id) const;
    std::optional<std::string> title(std::string const& id) const;

private:
    explicit BrowserTabCoordinator(Ports ports);
    std::shared_ptr<BrowserCoordinatorHost> host() const { return m_host.lock(); }
    void sidebar_refresh(std::optional<std::string> const& active_id);
    void sidebar_refresh() { sidebar_refresh(m_active_tab_id); }
    void fallback_to_main_content();
    void show_browser_view();
    void hide_browser_view();
    void clear_web_view_attachment();
    void observe_active_web_view(std::shared_ptr<BrowserTabWebView> const& view);
    void active_web_view_changed(BrowserTabWebView::Change change);
    void address_changed_soon();
    // Gives the views the shown tab's address.
    void show_address(std::string address);
    void ensure_title_observation(std::string const& id, int attempt);
    // What a page at `url` goes by: its title, or without one its address as the person reads
    // it, never the title of the page before it; none for the page that says why a page was not
    // opened and tells of no title.
    std::optional<std::string> page_name(BrowserTabWebView const& view, std::optional<std::string> const& url) const;
    // Gives the tab its page's name; whether that changed it.
    bool name_tab(std::string const& id, BrowserTabWebView const& view, std::optional<std::string> const& url);
    void start_memory_management_if_needed();
    void touch_recency(std::string const& id);
    void fetch_favicon(std::string const& origin, std::string const& id, std::shared_ptr<BrowserTabWebView> const& view);
    void update_page_save_buttons(std::optional<std::string> const& url);
    void update_navigation_buttons();
    // update_navigation_buttons once, at the end of the turn, for the history's changes in it.
    void history_changed();
    // Whether Back and Forward have somewhere to go in the active tab, its own pages included.
    bool active_can_go_back() const;
    bool active_can_go_forward() const;
    // Where one of the browser's own pages stands in a tab's history: in the gap before the
    // engine's entry of the gap's number (after the last entry, for the gap past it), at its
    // index among the own pages opened one from another there.
    struct OwnPagePlace {
        std::size_t gap = 0;
        std::size_t index = 0;
        // Shown by Back from the entry after the gap, which the engine keeps as its current
        // entry; otherwise that is the entry before the gap.
        bool over_next = false;
    };
    struct OwnPageTrail {
        std::map<std::size_t, std::vector<std::string>> gaps;
        // The own page the tab shows now.
        std::optional<OwnPagePlace> shown;
        // Where the own page Back or Forward asked for stands, until it shows.
        std::optional<OwnPagePlace> asked;
        // The gap of the own pages a navigation went on from, until the engine made its entry.
        std::optional<std::size_t> left;
        // Whether the engine's first entry is the own page the tab's view first showed.
        bool first_entry_own = false;
        // Whether the engine made an entry since the own page shown came: a page followed from
        // it to the address of the engine's current entry takes that entry, and makes none.
        bool entry_made = false;
    };
    OwnPageTrail const* own_page_trail() const;
    // The place of the own page Back or Forward goes to from what the active tab shows; none
    // when they go to one of the engine's entries.
    std::optional<OwnPagePlace> own_page_behind() const;
    std::optional<OwnPagePlace> own_page_ahead() const;
    bool show_own_page_at(std::string const& id, OwnPagePlace place);
    void follow_own_pages(std::string const& id, std::string const& logical);
    void own_page_entry_added(std::string const& id);
    void sync_address_field_soon(std::shared_ptr<BrowserTabWebView> const& view);
    void log_error(std::string const& line);
    std::chrono::system_clock::time_point now() const;

    Ports m_ports;
    std::weak_ptr<BrowserCoordinatorHost> m_host;
    std::shared_ptr<BrowserChromeView> m_view;
    bool m_view_mounted = false;
    // A new tab is being opened by the person (Ctrl+T, the sidebar's new tab, the browser opened
    // from elsewhere), and the tab whose address field takes the keyboard once its page is placed.
    bool m_adding_tab = false;
    std::optional<std::string> m_keys_to_address;
    bool m_compact_projection = false;
    bool m_page_actions_visible = true;
    std::optional<std::string> m_active_tab_id;
    std::vector<std::string> m_tab_ids;
    std::map<std::string, std::string> m_tab_titles;
    std::map<std::string, std::shared_ptr<std::string const>> m_tab_favicons;
    std::map<std::string, std::string> m_tab_favicon_request_origins;
    std::map<std::string, std::string> m_last_observed_urls;
    std::map<std::string, std::string> m_stable_tab_ids;
    std::map<std::string, std::string> m_declared_surface_ids;
    std::optional<std::string> m_declared_workspace_surface_id;
    std::optional<BrowserTabOwner> m_retained_new_tab_owner;
    std::set<std::string> m_discarded_tabs;
    std::vector<std::string> m_tab_recency;
    std::map<std::string, std::chrono::system_clock::time_point> m_backgrounded_at;
    nyapp::Subscription m_memory_pressure;
    nyapp::Subscription m_idle_sweep;
    bool m_memory_management_started = false;
    bool m_cleaned_up = false;
    std::set<std::string> m_interacted_tabs;
    // The engine keeps no history entry for the browser's own documents (the start page,
    // History, Bookmarks, ...), so each tab keeps where they stand among its entries, for Back
    // and Forward to come through them.
    std::map<std::string, OwnPageTrail> m_own_page_trails;
    static constexpr std::string_view START_PAGE = "velmora://newtab";
    std::shared_ptr<BrowserTabWebView> m_active_web_view;
    nyapp::Subscription m_active_observation;
    // An address change of the shown page waits for the main loop's next idle turn, and for
    // the spacing since the views last took one.
    bool m_address_update_pending = false;
    bool m_navigation_buttons_pending = false;
    std::optional<std::chrono::steady_clock::time_point> m_last_address_update;
    nyapp::Subscription m_address_update;
    // The address the views were last given for the shown tab, which the compact bar shows
    // too: read anew from the page at every change of its history, a page moving every few
    // milliseconds cost a read and a layout of up to 32 KB per move, outside the spacing.
    std::string m_shown_address;
    std::map<std::string, nyapp::Subscription> m_tab_title_observations;
    // Retries of the current attachment end when another one starts.
    nyapp::Subscription m_attach_retry;
};

}
