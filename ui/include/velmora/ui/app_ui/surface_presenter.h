#pragma once

// The surfaces the core asks the user interface for outside the layout plan (a mini-app page or
// a web page in a window of its own, an overlay over the mini-app's window), the registry of
// what was presented, and their ending with a reason the core hears back. The toolkit draws
// through `SurfaceViews`; the core is reached through `SurfaceCore`. Main thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::shell {
class NyAppShell;
}

namespace velmora::ui::workspace {
enum class PanelPosition : std::uint8_t;
}

namespace velmora::ui::app_ui {

struct SurfaceRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(SurfaceRect const&) const = default;
};

// Surface kinds and roles as the core numbers them.
inline constexpr std::int32_t SURFACE_KIND_WINDOW = 0;
inline constexpr std::int32_t SURFACE_KIND_OVERLAY = 1;
inline constexpr std::int32_t SURFACE_ROLE_ASIDE = 1;
inline constexpr std::int32_t SURFACE_ROLE_FLOAT = 2;

struct SurfaceRequest {
    std::string id;
    std::string app_id;
    std::uint64_t session_id = 0;
    // A page of the app (its instance and path) or a web address.
    bool web = false;
    std::string page_instance_id;
    std::string page_path;
    std::string webtag;
    std::string url;
    std::int32_t kind = SURFACE_KIND_WINDOW;
    double width = 0;
    double height = 0;
    double width_ratio = 0;
    double height_ratio = 0;
    std::int32_t position = 0; // 1 bottom, 2 left, 3 right, 4 top, else centred
    std::int32_t role = 0;
    bool close_button = false;
    bool dismiss_on_outside = false;
    bool modal = false;
    bool ephemeral_web_data = false;
    bool url_callback = false;
    std::string browser_tab_id;
    std::int32_t chrome = 0;
};

// Placement: the size a request gets in its context, clamped to at least 240 x 160 and at most
// the context; and where an overlay sits in it (y grows downwards here, as on screen).
SurfaceRect surface_size(SurfaceRequest const& request, SurfaceRect const& context);
SurfaceRect positioned_rect(std::int32_t position, double width, double height, SurfaceRect const& context);
SurfaceRect centred_rect(double width, double height, SurfaceRect const& context);

// A runner's float at the bottom of its page may reach below the page's container (the anchor)
// down to the bottom of the device screen around it: the anchor's area grown down to the lower
// of the two bottoms; the anchor's own area when nothing lies below it.
SurfaceRect bottom_float_area(SurfaceRect const& anchor, SurfaceRect const& device_screen);
// The overlay's rectangle with its bottom edge moved down to the area's bottom; its top stays.
SurfaceRect stretched_to_bottom(SurfaceRect const& rect, SurfaceRect const& area);

// "user", "programmatic", "failed", "owner_closed", "app_closed", "reclaimed" pass; anything
// else is "unknown".
std::string_view close_reason(std::string_view reason);

// The URL's scheme in lower case; empty when the text has none.
std::string url_scheme(std::string_view url);

// Whether a web surface may load the address: http and https, and file without a callback.
bool supports_web_surface_url(std::string_view url, bool url_callback);

// A window the toolkit made for one surface.
class SurfaceWindow {
public:
    virtual ~SurfaceWindow() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool visible() const = 0;
    // Gives the content back (a page's web view returns to the core) and destroys the window.
    virtual void close() = 0;
};

// The view a docked aside puts into its workspace panel: the page's view under an optional
// close button.
// What an aside slot's strip shows for a docked browser tab: its page's title and favicon (the
// picture's bytes; none until the page's icon is known).
struct DockedTabInfo {
    std::string title;
    std::shared_ptr<std::string const> favicon;
};

class DockedContent {
public:
    virtual ~DockedContent() = default;
    // The toolkit's view (a GtkWidget*).
    virtual void* native_view() const = 0;
    // Takes the view out of its panel and gives the page's view back to the core.
    virtual void close() = 0;
    // A browser tab's title and favicon; none for a mini-app's page.
    virtual std::optional<DockedTabInfo> tab_info() const { return std::nullopt; }
    // Told after a change of the tab's title or favicon.
    virtual void set_on_tab_changed(std::function<void()> changed) { (void)changed; }
    // The maximise of the aside slot the content is a tab of (none when the slot offers none),
    // and whether the slot is maximised.
    virtual void set_maximize(std::function<void()> toggle, bool maximized)
    {
        (void)toggle;
        (void)maximized;
    }
};

// The panel edge of a docked aside's position (1 bottom, 2 left, 3 right, 4 top); none for any
// other position.
std::optional<workspace::PanelPosition> docked_panel_position(std::int32_t position);
// The panel's size along its edge: the width (left, right) or height (top, bottom) when given,
// else that ratio of the screen's visible area, else 360 for a side and 320 for a top or bottom.
double docked_panel_size(SurfaceRequest const& request, workspace::PanelPosition edge, SurfaceRect const& screen);

// What a presenter asks of the toolkit.
class SurfaceViews {
public:
    virtual ~SurfaceViews() = default;
    // The area a surface of that kind for that app is placed in.
    virtual SurfaceRect context_frame(std::int32_t kind, std::string const& app_id) = 0;
    // A window for the request holding its content; `frame` is the window's rectangle for a
    // window and the panel's rectangle inside `container` for an overlay. None when the content
    // cannot be shown (a page whose web view is gone, say).
    virtual std::shared_ptr<SurfaceWindow> make_window(
        SurfaceRequest const& request, SurfaceRect const& frame, SurfaceRect const& container)
        = 0;
    // The content of a page aside docked in the shell window; none when the page's view is gone.
    virtual std::shared_ptr<DockedContent> make_docked_content(SurfaceRequest const& request) = 0;
    // A runner host's page container (the anchor an embedding host attached a mini-app's page
    // to) on screen, and the rounded device screen around it (the anchor itself when none is
    // rounded); none while no runner page is attached or it is not on screen.
    virtual std::optional<SurfaceRect> anchor_context() { return std::nullopt; }
    virtual std::optional<SurfaceRect> device_screen_context() { return std::nullopt; }
    // A page covering the runner's device screen (`screen`), with a back button that closes it;
    // none when the page's view is gone.
    virtual std::shared_ptr<SurfaceWindow> make_full_screen_window(SurfaceRequest const& request, SurfaceRect const& screen)
    {
        (void)request;
        (void)screen;
        return nullptr;
    }
    // A web aside: its own browser tab with the docked browser's toolbar; none when the core
    // opens no tab for it (or the toolkit has no browser).
    virtual std::shared_ptr<DockedContent> make_docked_browser(SurfaceRequest const& request)
    {
        (void)request;
        return nullptr;
    }
    // The user agent of the web views made for web surfaces, those alive and those made later
    // (none: the engine's own); the living ones load again when asked.
    virtual void apply_user_agent(std::optional<std::string> const& user_agent, bool reload_existing) = 0;
};

// What a presenter tells the core.
class SurfaceCore {
public:
    virtual ~SurfaceCore() = default;
    virtual void on_surface_closed(std::string const& app_id, std::string const& id, std::string_view reason) = 0;
    virtual void page_visible(std::string const& page_instance_id) = 0;
    virtual void page_hidden(std::string const& page_instance_id, std::string_view reason) = 0;
    virtual void dispose_page(std::string const& page_instance_id, std::string_view reason) = 0;
    virtual void log_error(std::string const& app_id, std::string const& path, std::string const& message) = 0;
};

class SurfacePresenter {
public:
    SurfacePresenter(std::shared_ptr<SurfaceViews> views, std::shared_ptr<SurfaceCore> core);

    // The shell window while one is active; an aside at an edge docks in its workspace then.
    void set_shell_source(std::function<std::shared_ptr<shell::NyAppShell>()> source) { m_shell = std::move(source); }

    // True when the surface exists afterwards; an id already presented comes to the front.
    bool present(SurfaceRequest const& request);
    bool show(std::string const& id, std::string const& app_id);
    bool hide(std::string const& id, std::string const& app_id);
    // False only for a surface of another app; an unknown id is still reported closed.
    bool close(std::string const& id, std::string const& app_id, std::string_view reason);

    // A float the plan lists whose window is off screen comes back to the front.
    void bring_float_back(std::string const& id);

    std::set<std::string> visible_float_ids() const;
    std::set<std::string> presented_full_screen_ids() const;
    bool contains(std::string const& id) const { return m_entries.contains(id); }
    std::optional<std::string> app_of(std::string const& id) const;
    std::vector<std::string> ids() const;
    // Whether the surface is docked in a workspace panel of its own id.
    bool is_docked(std::string const& id) const;
    // The browser tab docked under the surface id: its title and favicon.
    std::optional<DockedTabInfo> docked_tab_info(std::string const& id) const;
    // Told whenever a docked browser tab's title or favicon changes.
    void set_on_docked_tab_changed(std::function<void()> changed);
    // Hands the docked surface its slot's maximise.
    void set_docked_maximize(std::string const& id, std::function<void()> toggle, bool maximized);

    // An aside tab strip's close: the surface closes with its own app id and the reason "user".
    bool close_aside_tab(std::string const& surface_id);
    // The runner's user agent for the web surfaces this presenter made itself; pages of the core's
    // web views keep the core's.
    void configure_runner_user_agent_override(std::optional<std::string> user_agent, bool reload_existing);
    std::optional<std::string> const& runner_user_agent_override() const { return m_runner_user_agent; }

    // The closed asides whose panels stay registered for a later aside of their id; past these,
    // the longest closed one's panel goes. Asides with ever new ids kept a hidden panel each.
    static constexpr std::size_t CLOSED_PANELS_KEPT = 16;

private:
    bool present_docked_aside(SurfaceRequest const& request, shell::NyAppShell& shell, workspace::PanelPosition edge);
    bool present_full_screen(SurfaceRequest const& request, SurfaceRect const& screen);
    // Runner mode only: the area a float at the bottom may reach down to.
    std::optional<SurfaceRect> bottom_float_context(SurfaceRequest const& request);
    std::shared_ptr<shell::NyAppShell> active_shell() const;

    struct Entry {
        std::string id;
        std::string app_id;
        std::string page_instance_id;
        std::string path;
        std::shared_ptr<SurfaceWindow> window;
        bool is_float = false;
        bool is_full_screen = false;
        // Set only on an aside docked in the shell's workspace.
        std::shared_ptr<DockedContent> docked_container;
    };

    std::shared_ptr<SurfaceViews> m_views;
    std::shared_ptr<SurfaceCore> m_core;
    std::function<std::shared_ptr<shell::NyAppShell>()> m_shell;
    std::map<std::string, Entry> m_entries;
    // Ids of closed docked asides whose panels are still registered, the longest closed first.
    std::deque<std::string> m_closed_panels;
    std::optional<std::string> m_runner_user_agent;
    std::shared_ptr<std::function<void()>> m_docked_tab_changed = std::make_shared<std::function<void()>>();
};

}
