#pragma once

// The process-wide registry of browser tabs: which tabs exist, whom each belongs to, what kind
// of tab it is, what it shows, which web view generation is current for it, which tab is
// active in the main browser and which one automation addresses, the recently closed tabs and
// the browser-wide user-agent override. It lives in memory only and starts empty.
//
// Every tab is a page of the built-in browser mini-app at "/tabs/" followed by its id. The
// pair (session, generation) is a tab's generation token: work started for one web view of a
// tab carries it and changes the tab only while it still matches.
//
// Locks: the state lock, the active-tab lock and the automation-tab lock are taken one at a
// time and only around reads and writes; listeners are called after every lock is released.

#include <velmora/browser/error.h>
#include <velmora/browser/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::nyapp {
class NyApp;
class PageInstance;
}

namespace velmora::browser {

inline constexpr std::string_view TAB_PATH_PREFIX = "/tabs/";
inline constexpr std::size_t MAX_CLOSED_TABS = 25;

// The tab was opened to catch a URL callback; one cell shared by the record, the delegate and
// the web view's handlers, read without the state lock.
using UrlCallbackCell = std::shared_ptr<std::atomic<bool>>;

struct BrowserTabState {
    std::optional<std::uint64_t> owner_session_id;
    std::optional<std::string> owner_appid;
    std::optional<std::string> pending_url;
    std::optional<std::string> initial_url_key;
    std::optional<std::string> current_url;
    std::optional<std::string> title;
    std::optional<std::string> title_url;
    std::optional<std::string> favicon;
    UrlCallbackCell url_callback = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t session_id = 0;
    std::uint64_t created_order = 0;
    std::uint64_t generation = 0;
    bool webview_pending = false;
    bool can_go_back = false;
    bool can_go_forward = false;
    bool discarded = false;
    bool ephemeral = false;
    bool standalone = false;
    bool aside = false;
};

struct ClosedBrowserTab {
    std::string id;
    std::string url;
    std::string title;
    std::optional<std::uint64_t> owner_session_id;
    std::optional<std::string> owner_appid;
};

struct BrowserState {
    std::unordered_map<std::string, BrowserTabState> tabs;
    std::deque<ClosedBrowserTab> closed_tabs; // oldest first
    std::optional<std::string> user_agent_override;
};

// BROWSER_STATE, created on first use.
std::unique_lock<std::mutex> lock_state();
BrowserState& browser_state(std::unique_lock<std::mutex> const& held);

// The active tab of the main browser and the tab automation addresses.
std::optional<std::string> active_tab_id();
std::optional<std::string> automation_tab_id();
void set_automation_tab_id(std::optional<std::string> id);
// Empties the active slot when it holds `id`; true when it did.
bool clear_active_tab_if(std::string const& id);
// Empties the active slot; true when it held a tab.
bool clear_active_tab();

// The three process-wide counters; each value is handed out once.
std::uint64_t next_tab_counter();
std::uint64_t next_create_token();
std::uint64_t next_created_order();

// Empties the registry, both slots and the counters' effects on lookups (only tests).
void reset_browser_state();

// Identifiers and paths.
std::expected<std::string, BrowserError> validate_requested_tab_key(std::string_view key);
std::optional<std::string> normalize_runtime_tab_id(std::string_view id);
std::optional<std::string> normalize_optional_string(std::optional<std::string_view> text);
std::string browser_tab_path_for_runtime_id(std::string_view id);
std::string browser_tab_path_for_id(std::string_view id);
// "{key}-{hash}" with the low 32 bits of the 64-bit FNV-1a hash of "owner:{app}:{session}:{key}".
std::string owner_scoped_tab_id(std::string_view owner_appid, std::uint64_t owner_session, std::string_view key);
// "tab-{n}" with the next counter value that names no tab.
std::string generate_tab_id();

// Queries.
bool is_standalone_tab(std::string_view id);
bool is_aside_tab(std::string_view id);
std::optional<std::string> tab_owner_appid(std::string_view id);
bool records_browser_history(BrowserTabState const& tab);
std::optional<BrowserTabInfo> browser_tab_info(std::string_view id);
// One of the browser's own pages that a tab shows or is on its way to: its address and title.
struct OwnPageShown {
    std::string url;
    std::string title;
};
// The browser's own page (a "velmora" address other than the load-error document) the tab shows
// or is loading; none for a web page or a tab that is not there.
std::optional<OwnPageShown> browser_tab_own_page(std::string_view id);
// The file of this computer (a "file" address) the tab shows or is loading, in the same terms.
std::optional<OwnPageShown> browser_tab_local_file(std::string_view id);
std::vector<BrowserTabInfo> browser_tabs();
std::optional<BrowserTabInfo> browser_current_tab();
bool browser_tab_generation_matches(std::string_view id, std::uint64_t session, std::uint64_t generation);
BrowserTabInfo tab_info_of(std::string const& id, BrowserTabState const& tab);

// Changes.
bool set_active_browser_tab(std::string const& id);
bool browser_update_tab_info(std::string_view id, std::optional<std::string_view> url,
    std::optional<std::string_view> title);
bool browser_update_tab_info_if_token_matches(std::string_view id, std::uint64_t session, std::uint64_t generation,
    std::optional<std::string_view> url, std::optional<std::string_view> title);
// The tab shows the load error of the URL under the title: the tab's own state only, no
// history title (the URL's visits keep their names).
bool browser_show_load_error_if_token_matches(std::string_view id, std::uint64_t session, std::uint64_t generation,
    std::optional<std::string_view> url, std::string_view title);
void browser_commit_navigation_if_token_matches(std::string const& id, std::uint64_t session,
    std::uint64_t generation, std::optional<std::string_view> url);
// The page at `url` finished loading: a title the tab holds for another address was the page
// before's, and the tab has none until the page tells of one.
void browser_forget_other_title_if_token_matches(std::string const& id, std::uint64_t session, std::uint64_t generation,
    std::string_view url);
std::optional<std::string> browser_pending_url_replaced(std::string const& id, std::uint64_t session,
    std::uint64_t generation, std::string_view url);
void browser_clear_pending_if_token_matches(std::string const& id, std::uint64_t session, std::uint64_t generation);
// Stores the back and forward availability; true (and listeners told) when it changed.
bool browser_update_history_state(std::string_view id, bool can_go_back, bool can_go_forward);

// What the core asks of the browser's tabs.
struct TabOwnerScope {
    std::string app_id;
    std::uint64_t session_id = 0;
};

// The kind flags of a tab that is opened.
struct InternalTabOptions {
    bool standalone = false;
    bool aside = false;
    bool ephemeral = false;
    bool url_callback = false;
};

class BrowserTabs {
public:
    virtual ~BrowserTabs() = default;

    // Opens (or, by the browser's rule, reuses) an internal tab showing `url`; `route` is the
    // requested tab key. Returns the tab id.
    virtual std::expected<std::string, BrowserError> open_internal_browser_tab_with_scope(
        std::string const& url, std::string const& route, std::optional<TabOwnerScope> scope,
        std::optional<InternalTabOptions> options)
        = 0;
    virtual std::optional<BrowserTabInfo> browser_tab_info(std::string const& tab_id) const = 0;
};

class BrowserWarmup {
public:
    virtual ~BrowserWarmup() = default;
    // Makes sure the browser mini-app exists and runs.
    virtual std::expected<std::shared_ptr<nyapp::NyApp>, BrowserError> ensure_browser_nyapp() = 0;
    // Starts the browser app's service and makes sure its start page exists.
    virtual std::expected<std::shared_ptr<nyapp::PageInstance>, BrowserError> ensure_browser_startup_page(
        std::shared_ptr<nyapp::NyApp> app)
        = 0;
};

}
