#pragma once

// What the lifecycle manager asks of the window surfaces and the page chrome of the host.

#include <velmora/app_context/app_config.h>
#include <velmora/nyapp/package/error.h>

#include <expected>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {

class NyApp;
class PageInstance;

// The host's appearance as the chrome follows it.
struct HostAppearance {
    bool dark = false;
    app_context::AppearancePreference preference = app_context::AppearancePreference::Auto;
    friend bool operator==(HostAppearance const&, HostAppearance const&) = default;
};

class SurfaceServices {
public:
    virtual ~SurfaceServices() = default;

    // Re-resolves the app's chrome against the host appearance.
    virtual void adopt_host_appearance(NyApp& app) = 0;
    // Whether the primary window holds a main surface for the app.
    virtual bool has_primary_main_surface(std::string const& app_id) const = 0;
    // The app shown by the primary window's active main surface: none when the window has
    // no surface switcher; an empty inner value when the active surface shows no app.
    virtual std::optional<std::optional<std::string>> primary_active_main_app() const = 0;
    // Makes the app's main surface the active main of the primary window's graph.
    virtual void set_active_main_in_graph(NyApp& app) = 0;
    // Closes the surfaces the app holds, reason "app_closed"; failures are logged.
    virtual void close_app_surfaces(NyApp& app) = 0;
    // Takes the app's main out of the primary window once its session ended: left there, it
    // would stay the active main, and the next layout the window presents would open the app
    // again. When it was the active main, the main showing `next_app_id` (the app the window
    // brings forward) becomes the active one.
    virtual void close_ended_main(std::string const& app_id, std::optional<std::string> const& next_app_id) = 0;
    // Closes, in the primary window, every surface the app owns and commits the layout.
    virtual void close_owned_surfaces(std::string const& app_id) = 0;
    // Shows or hides the shell surface `key` of the host app's window, keeping its role;
    // `done` runs once, on any thread.
    virtual void set_shell_surface_visible(std::shared_ptr<NyApp> const& host, std::string const& key, bool visible,
        std::optional<std::string> edge, std::move_only_function<void(std::expected<void, NyAppError>)> done)
        = 0;
    // Records the app as an aside of the host app's window, docked to `edge` (the host's own
    // side-panel edge when none is named).
    virtual void register_host_aside(
        std::shared_ptr<NyApp> const& host, std::string const& app_id, std::optional<std::string> edge)
        = 0;
    // Publishes the realised chrome of the app's current page (host user-interface sync).
    virtual void publish_page_chrome(std::shared_ptr<NyApp> const& app) = 0;
    // The host appearance in force now.
    virtual HostAppearance host_appearance() const = 0;
    // Tells the appearance observers that the host appearance changed (revision `revision`).
    virtual void notify_appearance_observers(HostAppearance const& appearance, std::uint64_t revision) = 0;
    // Under the app's chrome refresh lock: adopts the host appearance and, when the app's
    // resolved appearance changed, repaints its current page and publishes the chrome to its
    // other pages. Runs on the caller's thread.
    virtual void refresh_appearance(std::shared_ptr<NyApp> const& app) = 0;
    // Re-sends the page's stored chrome layout with the app's current colour scheme, at the
    // app's current chrome revision; failures are dropped. The surface layer's page chrome
    // overrides it; this default sends nothing.
    virtual void republish_page_scheme(std::shared_ptr<NyApp> const& /*app*/, PageInstance const& /*page*/) { }
    // Closes the app's surfaces that the page opened, with the reason word; failures are
    // logged. The surface layer overrides it; this default closes nothing.
    virtual void close_surfaces_opened_by(NyApp& /*app*/, std::string const& /*page_instance_id*/, std::string_view /*reason*/) { }
    // Closes the app's surfaces that show the page, with the reason word; failures are
    // logged. The surface layer overrides it; this default closes nothing.
    virtual void close_surfaces_hosting(NyApp& /*app*/, std::string const& /*page_instance_id*/, std::string_view /*reason*/) { }
};

}
