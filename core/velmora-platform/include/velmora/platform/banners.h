#pragma once

// Desktop banners: small panels over the application's windows. Only one is visible at a time;
// the others wait in a queue, host banners ahead of mini-app ones. Every accepted banner ends
// with exactly one outcome, which its requester can wait for. The queue lives here; the panel
// is drawn by the user-interface layer through a BannerPresenter.

#include <velmora/platform/error.h>
#include <velmora/platform/ui_callbacks.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

inline constexpr std::size_t BANNER_ID_MAX_CHARS = 64;
inline constexpr std::size_t BANNER_MAX_ACTIONS = 2;
inline constexpr std::size_t BANNER_SCOPE_LIMIT = 3;

// "default", "primary", "destructive".
std::string_view to_string(DesktopBannerActionStyle style);

struct DesktopBannerBackground {
    enum class Kind : std::uint8_t { System, Light, Dark, Color };
    Kind kind = Kind::System;
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;

    static DesktopBannerBackground color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
    {
        return { Kind::Color, r, g, b, a };
    }
    bool operator==(DesktopBannerBackground const&) const = default;
};

// The text a script gives: "system", "light", "dark" (any case) or "#RGB", "#RRGGBB",
// "#RRGGBBAA"; surrounding white space is ignored.
std::expected<DesktopBannerBackground, PlatformError> parse_banner_background(std::string_view text);
// The "#..." forms alone.
std::optional<DesktopBannerBackground> parse_css_color(std::string_view text);
// What the user-interface layer receives: "" for System, "light", "dark", or "#rrggbb" with
// "aa" appended unless the colour is opaque.
std::string background_text(DesktopBannerBackground const& background);

struct DesktopBannerShow {
    std::optional<std::uint64_t> timeout_ms;
    std::string id;
    std::string title;
    std::string body;
    std::vector<DesktopBannerAction> actions;
    DesktopBannerBackground background;
};

// Who asked for a banner; absent for the host's own banners.
struct DesktopBannerSource {
    std::string scope; // banners are counted per scope
    std::string name;
    std::optional<std::string> icon_path;
};

struct DesktopBannerOutcome {
    enum class Kind : std::uint8_t { Action, Dismissed, Timeout, Replaced };
    Kind kind;
    std::string banner_id;
    std::string action_id; // Action only

    static DesktopBannerOutcome action(std::string id, std::string action) { return { Kind::Action, std::move(id), std::move(action) }; }
    static DesktopBannerOutcome dismissed(std::string id) { return { Kind::Dismissed, std::move(id), {} }; }
    static DesktopBannerOutcome timeout(std::string id) { return { Kind::Timeout, std::move(id), {} }; }
    static DesktopBannerOutcome replaced(std::string id) { return { Kind::Replaced, std::move(id), {} }; }
    bool operator==(DesktopBannerOutcome const&) const = default;
};

using BannerResult = std::expected<DesktopBannerOutcome, PlatformError>;

// The requester's side of one banner's outcome.
class DesktopBannerPending {
public:
    DesktopBannerPending(DesktopBannerPending&&) noexcept;
    DesktopBannerPending& operator=(DesktopBannerPending&&) noexcept;
    ~DesktopBannerPending();

    // Blocks until the outcome arrives; Platform "banner waiter dropped" when the banner went
    // without one. Run it on a blocking thread.
    BannerResult wait();
    // As wait(), but gives up after `deadline` and returns nothing.
    std::optional<BannerResult> wait_for(std::chrono::milliseconds deadline);
    // Hands the outcome to `done` instead of waiting for it: at once when it is known, else on
    // the thread that ends the banner, which `done` must not block. A banner may wait for a
    // person for as long as they like, and no thread is held meanwhile. Takes the handle over:
    // neither wait may be called afterwards.
    void on_outcome(std::function<void(BannerResult)> done);

    struct Impl;
    explicit DesktopBannerPending(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
};

// The user-interface side of banners. Both functions may block while the main thread does the
// work; the queue never calls them with its lock held.
class BannerPresenter {
public:
    virtual ~BannerPresenter() = default;
    // Shows (or replaces the content of) the panel; false when it could not be shown.
    virtual bool desktop_banner_show(std::string const& id, std::string const& title, std::string const& body,
        std::vector<DesktopBannerAction> const& actions, std::string const& background, bool dismissible,
        std::string const& source_name, std::string const& source_icon_path)
        = 0;
    virtual void desktop_banner_hide() = 0;
};

// Runs `fire` once after `delay`. The default starts a short-lived thread named
// "velmora-desktop-banner-timeout" per banner; tests pass a manual clock.
using BannerTimer = std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)>;
BannerTimer thread_banner_timer();

// The time a visible banner stays before it ends with Timeout; none when it waits for the user.
std::optional<std::chrono::milliseconds> banner_timeout(DesktopBannerShow const& show, bool has_source);

// The banner queue. Thread-safe. The process has one (desktop_banners()); tests build their own.
class DesktopBanners {
public:
    static std::shared_ptr<DesktopBanners> create(std::shared_ptr<BannerPresenter> presenter, BannerTimer timer = thread_banner_timer());
    ~DesktopBanners();

    // Replaces the presenter (the process-wide queue gets it when the user interface starts).
    void set_presenter(std::shared_ptr<BannerPresenter> presenter);

    std::expected<DesktopBannerPending, PlatformError> enqueue_show(DesktopBannerShow show);
    std::expected<DesktopBannerPending, PlatformError> enqueue_show_from(DesktopBannerShow show, std::optional<DesktopBannerSource> source);
    // Ends the banner with this id (visible or queued); ignored when there is none.
    void finish(std::string_view id, BannerResult outcome);
    // The user's answer to the visible banner, as the user-interface layer reports it.
    void on_desktop_banner_outcome(std::string_view id, bool dismissed, std::string_view action_id);

    struct Impl;

private:
    explicit DesktopBanners(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

// Forwards to the process's user-interface callbacks (desktop_banner_show/_hide).
std::shared_ptr<BannerPresenter> ui_banner_presenter();

// The process-wide queue, created on first use and presenting through ui_banner_presenter();
// while no user interface is installed, presentations are refused and each banner ends with
// "failed to present banner".
DesktopBanners& desktop_banners();

}
