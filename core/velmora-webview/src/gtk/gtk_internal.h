#pragma once

#include <velmora/webview/platform.h>
#include <velmora/webview/policy.h>

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::webview::gtk {

// What the signal handlers of one platform web view know; owned by the web view's object data.
struct ViewInfo {
    std::string tag;
    NativeWebViewId native_id = 0;
    SecurityProfile profile = SecurityProfile::StrictDefault;
    bool intercept_https = false;
    policy::PendingDownload pending_download;
    // Engine keys: WebKit2GTK hands out no navigation objects, so each load gets a key of
    // ours when it starts; a host-issued trusted load takes the key it was promised.
    std::optional<NativeNavigationKey> current_key;
    bool terminal_sent = false;
    std::deque<NativeNavigationKey> promised_keys;
    // Scripts asked for before the view's first page committed. WebKit never answers a script
    // sent to a view that has committed no page yet if the view goes first, and keeps the
    // whole view for it: a page closed while it was still loading stayed in memory. They go
    // out once the first load commits or ends, and go with the view otherwise.
    bool committed = false;
    std::vector<std::function<void(WebKitWebView*)>> held_scripts;
    // The address the host last asked the view to load and whose navigation the engine has not
    // offered yet: that navigation is the host's (the person's), not the page's.
    std::optional<std::string> host_load;
    // Whether the navigation under way was set going by the host: what it downloads is the
    // person's own request.
    bool navigation_by_host = false;
    // Whether a load has started and neither committed nor ended.
    bool provisional = false;
    // The address the load under way started at.
    std::string started_url;
    // The redirect last refused while the load was provisional: the load's own, should the
    // load end for it, or a frame's.
    std::optional<std::string> refused_redirect;
    // The navigations the engine has been let make so far, of any frame (it names none).
    std::uint64_t allowed_navigations = 0;
    // While an approved key goes to the document it was checked in, the navigations the page
    // asks for, and the responses of those already under way, wait to be decided (see
    // hold_navigations); how many keys hold them, and those waiting, each with its kind.
    std::uint32_t navigation_holds = 0;
    std::vector<std::pair<WebKitPolicyDecision*, WebKitPolicyDecisionType>> held_navigations;
    // The key releases the document of commit `keys_owed_commit` has been sent in all, counted
    // as its key guard counts them: a press sent while the one before is still on its way must
    // wait for both, and the page's count, read before the first has landed, misses it.
    double keys_owed = 0;
    std::optional<std::uint64_t> keys_owed_commit;
    // The address of the document shown, as of its commit, and how many documents committed.
    std::string document_url;
    std::uint64_t commits = 0;
    // A browser tab's view laid over with its page's ground while the engine still draws the
    // page before the one committed (see cover_old_picture), and whether the committed page
    // has been painted.
    bool covered = false;
    bool first_painted = false;
    // The scripts sent to the document shown and not answered yet (each while its answer is
    // owed), and how each is ended once that document is gone: the engine may never answer a
    // script whose document went, and the caller would wait out the script's whole time.
    std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> document_scripts;
    // The person's gestures in the page and what its prints and downloads used of them.
    policy::PageActivation activation;

    // A view that goes while navigations wait leaves them undone.
    ~ViewInfo()
    {
        for (auto& held : held_navigations) {
            webkit_policy_decision_ignore(held.first);
            g_object_unref(held.first);
        }
    }
};

// Notes that the host asks the view to load `url` (main thread).
void note_host_load(WebKitWebView* view, std::string const& url);

ViewInfo* view_info(WebKitWebView* view);
NativeNavigationKey next_navigation_key();

// Runs `step` on the main thread with a reference of the view held until it ran.
void on_main(WebKitWebView* view, std::function<void(WebKitWebView*)> step, bool always_queue);

// Sends a script with `send` now, or once the view's first page committed; nothing once the
// view is being destroyed. Main thread.
void send_script(WebKitWebView* view, std::function<void(WebKitWebView*)> send);

void connect_view_signals(WebKitWebView* view, ViewInfo* info);
// The view's navigations wait to be decided until `release_navigations`, each hold its own: the
// document the view shows stays until then. Main thread.
void hold_navigations(ViewInfo* info);
void release_navigations(WebKitWebView* view, ViewInfo* info);
void register_scheme(std::string const& scheme);
// The browser's web context (its tabs and web surfaces), made with its first use: over the
// folders set up for it, or the engine's default one when none were. Main thread.
WebKitWebContext* browser_context();
// The website data manager of the browser's context; main thread.
WebKitWebsiteDataManager* default_website_data_manager();
// The cache and site data types whose fetches and removals the store answers itself. The
// memory cache is left out: it lives in each web process, and the engine answers an operation
// that names it only once every web process has, so one page busy in a script loop (or
// stopped in a dialog) held every count and clear of the privacy page until it ran out of
// time. It is cleared with `forget_memory_caches`, which nothing waits for.
inline constexpr WebKitWebsiteDataTypes STORE_CACHE_TYPES = WebKitWebsiteDataTypes(
    WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_DOM_CACHE | WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE);
inline constexpr WebKitWebsiteDataTypes SITE_DATA_TYPES = WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_COOKIES
    | WEBKIT_WEBSITE_DATA_SESSION_STORAGE | WEBKIT_WEBSITE_DATA_LOCAL_STORAGE | WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES
    | WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS);
// Asks every web process to drop its memory cache (changed within `span`, 0 for all of it;
// of the sites of `records` only, when given): each that is free to answer drops it at once,
// a busy one when it is free again.
void forget_memory_caches(WebKitWebsiteDataManager* manager, GTimeSpan span, GList* records = nullptr);
void install_user_scripts(WebKitWebView* view, SecurityProfile profile);
// Lets a browser tab's view tell which of its documents asks with a dialog (main thread).
void install_dialog_speaker(WebKitWebView* view);
// Who the person is told asks with the dialog being shown (a leave question or another), handed
// to `named`: the tab's own site, `top_site`, when its top document asked, else the embedded
// page's host. A dialog is named by the last word sent before it, once the main loop has handed
// over what came before it; each word names one dialog (main thread).
void name_dialog_speaker(WebKitWebView* view, bool leave, std::string top_site, std::function<void(std::string)> named);
// What a document's world says of the dialog it is about to ask with: "ask" or "leave", then
// "1" for the top document or "0", then its host, on three lines.
void note_dialog_speaker(WebKitWebView* view, std::string_view word);

std::unique_ptr<PlatformWebView> make_platform_view(WebKitWebView* view);

}
