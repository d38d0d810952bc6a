#pragma once

// One page of a running mini-app as the lifecycle manager sees it. The manager keeps every
// instance in the app's page registry and owns what the registry decides on: the instance's
// identity, when it was last active, and its reset mark (whether the page was left and must
// be rebuilt before it is used again). Everything that touches the page's document, bridge or
// web view belongs to the page layer, which derives from this class.

#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/page_config.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {

enum class PageResetMark : std::uint8_t { None, Pending, Taken };

// What the page asks of the display's orientation; absent members keep the app's.
struct PageOrientationOverride {
    std::optional<PageOrientation> mode;
    std::optional<std::uint16_t> rotation; // degrees, 0 or 180
};

class PageInstance;

// The outcome of waiting for a page's web view: ready (with the page, still one of its app's
// pages), failed (with the set-up's failure text), or gone (the page or its app no longer
// exists, or no outcome will come).
struct PageWebViewAwait {
    enum class Kind : std::uint8_t { Ready, Failed, Gone };
    Kind kind = Kind::Gone;
    std::shared_ptr<PageInstance> page; // Ready only
    std::string message;                // Failed only

    static PageWebViewAwait ready(std::shared_ptr<PageInstance> page) { return { Kind::Ready, std::move(page), {} }; }
    static PageWebViewAwait failed(std::string message) { return { Kind::Failed, nullptr, std::move(message) }; }
    static PageWebViewAwait gone() { return {}; }
    bool is_ready() const { return kind == Kind::Ready; }
    friend bool operator==(PageWebViewAwait const&, PageWebViewAwait const&) = default;
};
using PageWebViewCallback = std::move_only_function<void(PageWebViewAwait)>;

// The blank, transparent document a left page is parked on until it is entered again.
inline constexpr std::string_view PARKED_PAGE_DOCUMENT = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
                                                         "html,body{background:transparent}</style></head><body>"
                                                         "</body></html>";

class PageInstance {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Identity {
        std::string instance_id; // lower-case UUID text
        std::string app_id;
        std::string path;
        std::string webtag;
        // Set for instances the host asked for when a session or a web-data surface opened;
        // the registry's fallback look-up by path never returns them.
        bool isolated = false;
    };

    explicit PageInstance(Identity identity)
        : m_identity(std::move(identity))
    {
    }
    virtual ~PageInstance() = default;
    PageInstance(PageInstance const&) = delete;
    PageInstance& operator=(PageInstance const&) = delete;

    std::string const& instance_id() const { return m_identity.instance_id; }
    std::string const& app_id() const { return m_identity.app_id; }
    std::string const& path() const { return m_identity.path; }
    std::string const& webtag() const { return m_identity.webtag; }
    bool is_isolated() const { return m_identity.isolated; }

    std::optional<TimePoint> last_active() const
    {
        std::lock_guard lock(m_mutex);
        return m_last_active;
    }
    void mark_active(TimePoint when)
    {
        std::lock_guard lock(m_mutex);
        m_last_active = when;
    }

    // The page's transition guard: serialises its unload, the steps that read or change the
    // reset mark (scheduling, the timer, the rebuild on entry), page-service re-creation and
    // renderer recovery. Never requested while an app lock is held, and never held while
    // waiting for the main thread.
    std::mutex& reset_transition_guard() { return m_reset_guard; }
    PageResetMark reset_mark() const
    {
        std::lock_guard lock(m_mutex);
        return m_reset_mark;
    }
    void set_reset_mark(PageResetMark mark)
    {
        std::lock_guard lock(m_mutex);
        m_reset_mark = mark;
    }
    // Pending becomes taken; whether it did.
    bool take_reset_pending()
    {
        std::lock_guard lock(m_mutex);
        if (m_reset_mark != PageResetMark::Pending)
            return false;
        m_reset_mark = PageResetMark::Taken;
        return true;
    }

    // The page layer's part.

    // Cancels the page's outstanding bridge work with `reason`.
    virtual void cancel_bridge_work(std::string_view reason) = 0;
    // Resets the web view's lifecycle state as for a logic service restart; the document
    // departing mark keeps its value.
    virtual void reset_for_service_restart() = 0;
    virtual void mark_document_departing() = 0;
    virtual bool document_is_departing() const = 0;
    virtual bool has_webview() const = 0;
    // Loads `html` into the web view with the page's base URL as base.
    virtual std::expected<void, NyAppError> load_document(std::string_view html) = 0;
    // Loads the page's own document again.
    virtual std::expected<void, NyAppError> load_html() = 0;
    // Ends the web view set-up of a page without a view of its own (success or the failure).
    virtual void finish_webview_setup(std::expected<void, std::string> outcome) = 0;
    virtual bool is_pull_down_refresh_enabled() const = 0;
    // None when the page state cannot be read.
    virtual std::optional<NavigationBarState> navigation_bar_state() const = 0;
    virtual std::optional<PageOrientationOverride> orientation_override() const = 0;
    // Installs a configuration read again (navigation bar state and the other page settings).
    virtual void apply_page_config(PageConfig const& config) = 0;
    // Whether the document has finished loading and both readiness flags are set.
    virtual std::expected<bool, NyAppError> load_finished() const = 0;
    // Whether the web view has been set up successfully and is held.
    virtual bool webview_ready() const = 0;
    virtual bool webview_discarded() const = 0;
    // Creates the web view again after it was discarded.
    virtual void ensure_live_webview() = 0;
    // Calls `callback` once the web view is ready, or with Unavailable when the page goes.
    virtual void on_webview_ready(PageWebViewCallback callback) = 0;

private:
    Identity m_identity;
    mutable std::mutex m_mutex;
    std::optional<TimePoint> m_last_active;
    PageResetMark m_reset_mark = PageResetMark::None;
    std::mutex m_reset_guard;
};

}
