#pragma once

// The exports through which the user interface drives the built-in browser's tabs: opening
// tabs for a mini-app, for the docked browser, as an aside or for nobody, navigating, closing
// and reopening them, activating and discarding them, what the web view reports, and downloads
// started from a tab. Each runs on the calling thread and logs its failures.

#include <velmora/bridge/hooks.h>
#include <velmora/bridge/surface_menu.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

std::optional<std::string> open_browser_tab(std::string_view owner_app_id, std::uint64_t session_id, std::string_view url);
std::optional<std::string> open_browser_tab_with_id(std::string_view owner_app_id, std::uint64_t session_id,
    std::string_view url, std::string_view requested_tab_id);
std::optional<std::string> open_aside_browser_tab(std::string_view owner_app_id, std::uint64_t session_id,
    std::string_view url);
std::optional<std::string> open_standalone_browser_tab(std::string_view owner_app_id, std::uint64_t session_id,
    std::string_view url, bool ephemeral_web_data, bool url_callback);
std::optional<std::string> open_trusted_browser_tab_with_id(std::string_view owner_app_id, std::uint64_t session_id,
    std::string_view url, std::string_view requested_tab_id);
std::optional<std::string> open_unowned_browser_tab(std::string_view url);
bool browser_tab_navigate(std::string_view tab_id, std::string_view url);
// One of the browser's own pages (a "velmora:" address) in the tab, loaded as the trusted
// document it is (a page's own navigation may not reach it); false for any other address.
bool browser_tab_show_own_page(std::string_view tab_id, std::string_view url);
bool browser_tab_close(std::string_view tab_id);
std::string browser_reopen_closed_tab();
void browser_tab_activate(std::string_view tab_id);
void browser_tab_deactivate();
bool browser_tab_discard(std::string_view tab_id);
bool browser_tab_reactivate(std::string_view tab_id);
bool browser_tab_exists(std::string_view tab_id);
bool browser_tab_is_aside(std::string_view tab_id);
std::string browser_tab_path_for_id(std::string_view tab_id);
// The main browser's tabs, in the order they opened (aside and docked tabs left out).
std::vector<std::string> browser_tab_ids();
std::string browser_current_tab_id();
bool browser_url_is_hidden(std::string_view url);
bool update_browser_tab_info(std::string_view tab_id, std::string_view url, std::string_view title);
bool start_browser_tab_download(std::string_view tab_id, std::string_view url, std::string_view user_agent,
    std::string_view suggested_filename, std::string_view source_page_url, std::string_view cookie);
// The same download for a person who asked for it and needs to hear why it did not come
// about: the refusal's reason at once (which the boolean form only logs), else, on the main
// thread once the transfer gave up, its failure's reason. `failed` never runs for a download
// that completed or was paused.
using BrowserDownloadFailed = std::move_only_function<void(std::string reason)>;
std::expected<void, std::string> start_browser_tab_download_reporting(std::string_view tab_id, std::string_view url,
    std::string_view user_agent, std::string_view suggested_filename, std::string_view source_page_url,
    std::string_view cookie, BrowserDownloadFailed failed);
// A download of the browser's that runs: its file's name, the bytes so far and the length
// when the server gave one.
struct RunningBrowserDownload {
    std::string task_id;
    std::string file_name;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    bool operator==(RunningBrowserDownload const&) const = default;
};
// The browser download that ended last: its file's name and how it ended, with the reason of a
// failure as the transfer words it ("not enough free disk space: 256 MB must stay free").
// `serial` grows with each end.
enum class BrowserDownloadEnd { Completed, Failed, Paused, Canceled };
struct EndedBrowserDownload {
    std::uint64_t serial = 0;
    std::string file_name;
    BrowserDownloadEnd end = BrowserDownloadEnd::Completed;
    std::string reason;
    bool operator==(EndedBrowserDownload const&) const = default;
};
// The browser's downloads that run now, in the order they began, and the one that ended last
// (none before the first end), read at one moment.
struct BrowserDownloadsNow {
    std::vector<RunningBrowserDownload> running;
    std::optional<EndedBrowserDownload> last_ended;
};
BrowserDownloadsNow browser_downloads_now();
// `changed` runs on the main thread after the running downloads or the last end changed, once
// for all the changes made before it ran (a download reports its progress every 64 KB); a later
// call replaces it.
void watch_browser_running_downloads(std::function<void()> changed);
bool promote_docked_browser_tab(std::string_view tab_id);
std::string get_builtin_browser_app_id();

// The tab's page in the browser mini-app and its web view (empty texts and 0 without them).
PageBindingResult browser_tab_binding(std::string_view tab_id);
// The context menu of a tab of the tab strip (`rows`: the strip's rows); none when the rows do
// not hold the tab.
std::optional<SurfaceMenuSnapshot> browser_tab_menu(std::vector<MainAreaRow> const& rows, std::string_view tab_id);
// Moves a main-browser tab into the home mini-app's side panel as a docked browser tab; the
// surface id, or empty when it was refused (logged).
std::string move_browser_tab_to_side_panel(std::string_view tab_id);
// Stores the icon a page delivered in the favicon cache; whether it was stored.
bool browser_favicon_store(std::string_view url, std::span<std::uint8_t const> icon);

// What the exports ask of the bookmark store: whether a page is the page of a pinned bookmark,
// and telling bookmark views that icons changed. The store installs them once it is linked.
struct BrowserBookmarkHooks {
    std::function<bool(std::string const& url)> is_pinned_page;
    std::function<void()> bookmarks_changed;
};
void install_browser_bookmark_hooks(BrowserBookmarkHooks hooks);

// What the address field asks of its text: its reading while the person edits it, or what to do
// with it once they submitted it.
enum class BrowserAddressInputTrigger : unsigned char { Edit, Submit };
struct BrowserAddressInputRequest {
    std::string raw_input;
    BrowserAddressInputTrigger trigger = BrowserAddressInputTrigger::Submit;
    std::optional<std::string> tab_id;
    std::optional<std::string> current_url;
    // "http" or "https" for an address typed without a scheme (any other: "https").
    std::optional<std::string> preferred_scheme;
    bool allow_search_fallback = false;
};
enum class BrowserAddressAction : unsigned char { Navigate, Suggest, Reject };
enum class BrowserAddressValueKind : unsigned char { Empty, Url, SearchQuery, Invalid };
struct BrowserAddressState {
    std::string raw_input;
    std::string normalized_input;
    std::string display_text;
    BrowserAddressValueKind value_kind = BrowserAddressValueKind::Empty;
    std::optional<std::string> canonical_url;
    std::optional<std::string> inferred_scheme;
    bool operator==(BrowserAddressState const&) const = default;
};
enum class BrowserAddressTarget : unsigned char { CurrentTab, NewTab };
struct BrowserAddressNavigation {
    std::string url;
    BrowserAddressTarget target = BrowserAddressTarget::CurrentTab;
    bool operator==(BrowserAddressNavigation const&) const = default;
};
struct BrowserAddressInputError {
    std::string code;
    std::string message;
    bool operator==(BrowserAddressInputError const&) const = default;
};
// A navigation comes with Navigate only, an error with Reject only.
struct BrowserAddressInputResponse {
    BrowserAddressAction action = BrowserAddressAction::Suggest;
    BrowserAddressState state;
    std::optional<BrowserAddressNavigation> navigation;
    std::optional<BrowserAddressInputError> error;
    bool operator==(BrowserAddressInputResponse const&) const = default;
};
// Interprets the address field's text: navigate, suggest or reject; none for a request whose
// texts are not UTF-8.
std::optional<BrowserAddressInputResponse> handle_browser_address_input(BrowserAddressInputRequest const& request);

}
