#pragma once

// What the lifecycle manager asks of the page instances of an app: the page an open shows,
// the current page, the app events the page host delivers to the logic, and the release of
// every page when the app shuts down. The page layer implements it; it keeps its instances in
// the page registry of the app's state.

#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/app/lifecycle_events.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {

class NyApp;
class PageInstance;

// How an open that failed because its page could not be set up begins its text, before the
// page's path, a colon and the set-up's own failure: the words a window shows for it are chosen
// by it.
inline constexpr std::string_view PAGE_SETUP_FAILED = "page set-up failed for ";
// How the app's logic says it defines no page for a path, before the path (the page runtime's
// script throws it).
inline constexpr std::string_view PAGE_NOT_DEFINED = "PageInstance not found: ";

// A page an open is about to show.
struct OpenedPage {
    std::string instance_id;
    std::string webtag;
    // True when this call created the instance (an open that fails disposes it again).
    bool created = false;
    // The instance itself, held for the open: a first set-up that fails withdraws it from the
    // app, maybe before the window refuses it, and the open still reads why.
    std::shared_ptr<PageInstance> instance;
};

enum class PageCloseReason : std::uint8_t { User = 0, Programmatic, OwnerClosed, AppClosed, Reclaimed };

// What the user interface reports of one page instance.
struct PageInstanceNotification {
    enum class Kind : std::uint8_t { Mounted, Visible, Hidden, Disposed, Resized };
    Kind kind = Kind::Mounted;
    // Why it was hidden or disposed; none when the user interface gave no reason it knows.
    std::optional<PageCloseReason> reason = PageCloseReason::User;
    double width = 0; // resized only
    double height = 0;
};

class PageServices {
public:
    virtual ~PageServices() = default;

    // The page instance for `path`, created and started when none exists, with its query
    // replaced by `query`.
    virtual std::expected<OpenedPage, NyAppError> get_or_create_page(
        std::shared_ptr<NyApp> const& app, std::string const& path, std::string const& query)
        = 0;
    // Disposes one instance (cancels its timers, view calls and bridge work, ends its page
    // service, destroys its web view).
    virtual std::expected<void, NyAppError> dispose_page_instance(
        std::shared_ptr<NyApp> const& app, std::string const& instance_id, PageCloseReason reason)
        = 0;
    // The path of the app's current (top) page, or none.
    virtual std::optional<std::string> peek_current_page_path(NyApp const& app) const = 0;
    // Sends an app event with its JSON argument text to the app's logic; succeeds without
    // sending while logic is disabled or the session restarts.
    virtual std::expected<void, NyAppError> appservice_notify(
        std::shared_ptr<NyApp> const& app, AppServiceEvent event, std::optional<std::string> args)
        = 0;
    // Builds, without registering it, a page instance for `path` that has no web view of its
    // own (its documents live in browser tabs): page state, a new instance id and bridge,
    // the headless webtag, the app's script snapshots, isolation clear.
    virtual std::expected<std::shared_ptr<PageInstance>, NyAppError> build_headless_page(
        std::shared_ptr<NyApp> const& app, std::string const& path)
        = 0;
    // Hands a user-interface report to one instance.
    virtual std::expected<void, NyAppError> notify_page_instance(
        std::shared_ptr<NyApp> const& app, std::string const& instance_id, PageInstanceNotification notification)
        = 0;
    // Why the first set-up of a page an open created failed (a failure that withdraws the page
    // from its app): the set-up's own failure text, waited for up to `bound`. None when the
    // set-up did not fail within the bound, or the open did not create the page.
    virtual std::optional<std::string> setup_failure(
        NyApp& /*app*/, OpenedPage const& /*page*/, std::chrono::milliseconds /*bound*/)
    {
        return std::nullopt;
    }
    // Cancels the outstanding page-bridge work of every page of the app.
    virtual void cancel_all_page_bridge_work(NyApp& app) = 0;
    // Shutdown: cancels the view calls of every page ("PageInstance removed while waiting for
    // view response") and detaches their web views. The returned job destroys those web
    // views that their tags still name; the caller runs it once the page tables are empty.
    virtual std::move_only_function<void()> detach_page_views(NyApp& app) = 0;
};

}
