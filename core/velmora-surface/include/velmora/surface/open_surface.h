#pragma once

// A running mini-app opening a surface of its own: one of its pages, or an external web
// address, as a separate window or as an overlay-kind surface that the shell window's surface
// manager places as a main, an aside or a float. What an open presents is recorded in the
// app's surface table until it closes.

#include <velmora/json/value.h>
#include <velmora/nyapp/surfaces/page_chrome.h>
#include <velmora/surface/app_surfaces.h>
#include <velmora/surface/error.h>
#include <velmora/surface/model.h>
#include <velmora/surface/page_surface.h>
#include <velmora/webview/url_callback.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace velmora::surface {

// A configured page name, a local page path (empty: the app's initial route) or a web address.
struct PageTargetPage {
    std::string name;
};
struct PageTargetPath {
    std::string path;
};
struct PageTargetUrl {
    std::string url;
};
using PageSurfaceTarget = std::variant<PageTargetPage, PageTargetPath, PageTargetUrl>;

struct PageSurfaceRequest {
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> width_ratio;
    std::optional<double> height_ratio;
    PageSurfaceTarget target = PageTargetPath {};
    std::optional<std::string> query; // JSON object text; with page and path targets
    std::string surface_id;
    PageSurfaceKind kind = PageSurfaceKind::Overlay;
    SurfacePosition position = SurfacePosition::Center;
    SurfaceRole role = SurfaceRole::Main;
    std::optional<FloatOptions> float_options;
};

struct PageSurface {
    std::string surface_id;
    std::string presentation; // "window", "main", "dock", "overlay", "popover"
    std::optional<std::string> page_path;
    std::optional<std::string> page_instance_id;
    PageSurfaceKind kind = PageSurfaceKind::Overlay;
    bool chrome = false;
    SurfacePosition position = SurfacePosition::Center;
    SurfaceRole role = SurfaceRole::Main;
    friend bool operator==(PageSurface const&, PageSurface const&) = default;
};

// Who a new page instance belongs to: a scene ("system"), the page that opened it, or the host.
struct SurfacePageOwner {
    enum class Kind : std::uint8_t { Scene, Page, Host };
    Kind kind = Kind::Scene;
    std::string name; // the scene name or the page instance id
};

// What the page layer is asked for a surface's page.
struct SurfacePageRequest {
    SurfacePageOwner owner;
    std::variant<PageTargetPage, PageTargetPath> target;
    std::optional<std::string> query; // JSON object text
    PageSurfaceKind presentation = PageSurfaceKind::Overlay;
    // How long the page may stay idle before it is disposed; none: never.
    std::optional<std::chrono::nanoseconds> dispose_delay;
};

struct CreatedSurfacePage {
    std::string instance_id;
    std::string page_path;
};

// The page instances behind page surfaces, from the page layer.
struct SurfacePages {
    std::function<std::expected<CreatedSurfacePage, SurfaceError>(
        std::shared_ptr<nyapp::NyApp> const&, SurfacePageRequest const&)>
        create_page_instance;
    // Disposes a page instance a failed or reused open created (reason "programmatic").
    std::function<void(std::shared_ptr<nyapp::NyApp> const&, std::string const& instance_id)> dispose_page_instance;
};

struct OpenSurfaceContext {
    AppSurfaceContext surfaces;
    SurfacePages pages;
    // What the chrome publication of a window surface reaches; none: nothing is published.
    std::optional<nyapp::PageChromeHost> chrome;
    // Runs the window's chrome publication. Default (empty): the host executor's blocking pool.
    std::function<void(std::move_only_function<void()>)> spawn_blocking;
};

// The page layer's pages for surfaces: a page owned by another page is isolated, any other
// owner activates the app's session on the way; disposal goes through the registered
// manager's page services (reason "programmatic").
SurfacePages page_layer_surface_pages();

// The shell window, the registered manager's running apps, the page layer's surface pages
// and the default page chrome host. Without `SurfacePages::create_page_instance` (a context
// built by hand), page and path targets fail with UnsupportedOperation "page instances for
// surfaces are not available"; web addresses open in full.
OpenSurfaceContext primary_open_surface_context();

// The overlay dispose delay of a surface's page.
inline constexpr std::chrono::seconds OVERLAY_PAGE_DISPOSE_DELAY { 30 };

// What one app may hold open at once. Every surface is a web view with a web process of its
// own (a hundred megabytes and more), so an app opening them without end would take the
// machine's memory and the display server's clients from every other app. Opens and the
// surfaces already open both count, so that concurrent opens cannot pass the bound together.
inline constexpr std::size_t MAX_APP_SURFACES = 8;
// The web views of the pages shown in surfaces, counting those whose surface closed and that
// wait for their idle disposal: past it, those are disposed at once to make room, and the open
// is refused when that is not enough.
inline constexpr std::size_t MAX_APP_SURFACE_PAGES = 16;

std::expected<PageSurface, SurfaceError> open_surface_with_web_data(std::shared_ptr<nyapp::NyApp> const& app,
    OpenSurfaceContext const& context, PageSurfaceRequest const& request, bool chrome, bool ephemeral_web_data,
    bool url_callback, std::optional<std::string> browser_tab_id);
inline std::expected<PageSurface, SurfaceError> open_surface_with_chrome(
    std::shared_ptr<nyapp::NyApp> const& app, OpenSurfaceContext const& context, PageSurfaceRequest const& request, bool chrome)
{
    return open_surface_with_web_data(app, context, request, chrome, false, false, std::nullopt);
}
inline std::expected<PageSurface, SurfaceError> open_surface(
    std::shared_ptr<nyapp::NyApp> const& app, OpenSurfaceContext const& context, PageSurfaceRequest const& request)
{
    return open_surface_with_chrome(app, context, request, false);
}

// A surface that waits for the application to be sent back to a callback URL (the cloud
// sign-in flow). Dropping it closes the surface when its app is still running.
class UrlCallbackSurface {
public:
    UrlCallbackSurface(std::string app_id, PageSurface surface, webview::url_callback::UrlCallbackChannel channel,
        AppSurfaceContext context);
    UrlCallbackSurface(UrlCallbackSurface&& other) noexcept;
    UrlCallbackSurface& operator=(UrlCallbackSurface&&) = delete;
    ~UrlCallbackSurface();

    std::string const& app_id() const { return m_app_id; }
    PageSurface const& surface() const { return m_surface; }
    webview::url_callback::UrlCallbackChannel& channel() { return *m_channel; }

private:
    std::string m_app_id;
    PageSurface m_surface;
    std::optional<webview::url_callback::UrlCallbackChannel> m_channel;
    AppSurfaceContext m_context;
};

// Checks the address (https, or http to a loopback host or during a development session) and
// that the surface id is free, registers the callback URL and opens the address with URL
// callback and ephemeral web data on and no page chrome.
std::expected<UrlCallbackSurface, SurfaceError> open_url_callback_surface(std::shared_ptr<nyapp::NyApp> const& app,
    OpenSurfaceContext const& context, PageSurfaceRequest const& request, std::string_view callback_url,
    bool dev_session_active);

}
