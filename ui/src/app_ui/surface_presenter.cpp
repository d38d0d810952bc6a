/*
 * Puts app surfaces on screen and keeps an entry per surface id until close removes it. present
 * chooses between a docked aside when a shell is active, a full-screen window over the device
 * screen when none is, and an ordinary window or float. show, hide and close look the entry up by
 * id and act on it only for the app that owns it. The views object makes the windows and docked
 * content, while the core is told when pages become visible or hidden and when surfaces close. The
 * free functions work out sizes, frames, close reasons and URL schemes from their arguments alone.
 */
#include <velmora/base/text/strings.h>
#include <velmora/ui/app_ui/surface_presenter.h>

#include <velmora/ui/shell/nyapp_shell.h>
#include <velmora/ui/workspace/workspace_manager.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace velmora::ui::app_ui {

namespace {

// Zero, negative, NaN and infinite values all count as not given.
bool given(double value) { return std::isfinite(value) && value > 0; }

// An explicit value wins over a ratio, and a ratio over the fallback. Ratios above 1 count as 1,
// so the result of a ratio never exceeds the context.
double dimension(double value, double ratio, double context, double fallback)
{
    if (given(value))
        return value;
    if (given(ratio))
        return std::min(1.0, ratio) * context;
    return fallback;
}


}

// The context limit is applied last and beats the minimum: in a context 200 wide the width is 200,
// not 240. An overlay with ratio 0.5 and no width in a context 1000 wide gets 500.
SurfaceRect surface_size(SurfaceRequest const& request, SurfaceRect const& context)
{
    bool const window = request.kind == SURFACE_KIND_WINDOW;
    double width = dimension(request.width, request.width_ratio, context.width, window ? 960 : 360);
    double height = dimension(request.height, request.height_ratio, context.height, window ? 720 : 420);
    width = std::min(context.width, std::max(240.0, width));
    height = std::min(context.height, std::max(160.0, height));
    return { 0, 0, width, height };
}

SurfaceRect centred_rect(double width, double height, SurfaceRect const& c)
{
    return { c.x + (c.width - width) / 2, c.y + (c.height - height) / 2, width, height };
}

// The position codes are those of docked_panel_position: 1 bottom, 2 left, 3 right, 4 top. Any
// other code is centred here, whereas there it means the surface does not dock.
SurfaceRect positioned_rect(std::int32_t position, double width, double height, SurfaceRect const& c)
{
    switch (position) {
    case 1:
        return { c.x + (c.width - width) / 2, c.y + c.height - height, width, height };
    case 2:
        return { c.x, c.y + (c.height - height) / 2, width, height };
    case 3:
        return { c.x + c.width - width, c.y + (c.height - height) / 2, width, height };
    case 4:
        return { c.x + (c.width - width) / 2, c.y, width, height };
    default:
        return centred_rect(width, height, c);
    }
}

// Top, left and width stay the anchor's; only the bottom moves. An anchor at y 100 with height 500
// on a screen that ends at 800 gives height 700.
SurfaceRect bottom_float_area(SurfaceRect const& anchor, SurfaceRect const& device_screen)
{
    // y grows downwards: the lower bottom is the larger one.
    double const bottom = std::max(anchor.y + anchor.height, device_screen.y + device_screen.height);
    if (bottom <= anchor.y)
        return anchor;
    return { anchor.x, anchor.y, anchor.width, bottom - anchor.y };
}

// The top edge stays where it is and the rectangle never shrinks: y 300 with height 300 in an area
// that ends at 800 becomes height 500.
SurfaceRect stretched_to_bottom(SurfaceRect const& rect, SurfaceRect const& area)
{
    double const bottom = area.y + area.height;
    if (rect.y + rect.height >= bottom)
        return rect;
    return { rect.x, rect.y, rect.width, bottom - rect.y };
}

// The view returned points at a string literal, not at the caller's text, so it stays valid after
// the argument is gone. Matching is exact, so "User" gives "unknown".
std::string_view close_reason(std::string_view reason)
{
    static constexpr std::array<std::string_view, 6> KNOWN { "user", "programmatic", "failed", "owner_closed",
        "app_closed", "reclaimed" };
    for (auto known : KNOWN)
        if (known == reason)
            return known;
    return "unknown";
}

std::string url_scheme(std::string_view url)
{
    auto const colon = url.find(':');
    // The colon test comes first, so front() is not reached for an empty url. The casts matter
    // because std::isalpha is undefined for negative char values.
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url.front())))
        return {};
    std::string scheme(url.substr(0, colon));
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
    scheme = base::to_ascii_lower(scheme);
    return scheme;
}

// A file URL is accepted only when the request has no URL callback; http and https pass either
// way.
bool supports_web_surface_url(std::string_view url, bool url_callback)
{
    auto const scheme = url_scheme(url);
    if (scheme == "http" || scheme == "https")
        return true;
    return scheme == "file" && !url_callback;
}

std::optional<workspace::PanelPosition> docked_panel_position(std::int32_t position)
{
    switch (position) {
    case 1:
        return workspace::PanelPosition::bottom;
    case 2:
        return workspace::PanelPosition::left;
    case 3:
        return workspace::PanelPosition::right;
    case 4:
        return workspace::PanelPosition::top;
    default:
        return std::nullopt;
    }
}

// Only the extent across the edge matters: the width for left and right, the height for top and
// bottom.
double docked_panel_size(SurfaceRequest const& request, workspace::PanelPosition edge, SurfaceRect const& screen)
{
    bool const side = edge == workspace::PanelPosition::left || edge == workspace::PanelPosition::right;
    // The panel takes the size as asked: the workspace clamps it when it lays the panel out.
    return side ? dimension(request.width, request.width_ratio, screen.width, 360)
                : dimension(request.height, request.height_ratio, screen.height, 320);
}

SurfacePresenter::SurfacePresenter(std::shared_ptr<SurfaceViews> views, std::shared_ptr<SurfaceCore> core)
    : m_views(std::move(views))
    , m_core(std::move(core))
{
}

// Returns true when the id already has an entry or a new one was made. The order of the checks
// decides the form: full screen without a shell, then docked, then window or float.
bool SurfacePresenter::present(SurfaceRequest const& request)
{
    // A second request for a known id mounts nothing and ignores the new size or url. It only
    // brings a window back up; a float's visibility is left alone, and a docked entry has no
    // window to show.
    if (auto existing = m_entries.find(request.id); existing != m_entries.end()) {
        if (!existing->second.is_float && existing->second.window)
            existing->second.window->show();
        return true;
    }
    // Without a shell window an embedding host shows the pages: a page that would be a window
    // (or an aside) covers the runner's device screen instead.
    bool const aside = request.kind == SURFACE_KIND_OVERLAY && request.role == SURFACE_ROLE_ASIDE;
    // If the views report no device screen, the request falls through to the ordinary window path
    // below.
    if (!request.web && (request.kind == SURFACE_KIND_WINDOW || aside) && !active_shell())
        if (auto screen = m_views->device_screen_context())
            return present_full_screen(request, *screen);
    // Docking needs both an edge and an active shell. An aside that lacks either goes on as an
    // overlay and becomes a plain window at its position.
    if (request.kind == SURFACE_KIND_OVERLAY && request.role == SURFACE_ROLE_ASIDE)
        if (auto edge = docked_panel_position(request.position))
            if (auto shell = active_shell())
                return present_docked_aside(request, *shell, *edge);
    if (request.kind != SURFACE_KIND_WINDOW && request.kind != SURFACE_KIND_OVERLAY) {
        m_core->log_error(request.app_id, "",
            fmt::format("unsupported surface kind={} id={} app={}", request.kind, request.id, request.app_id));
        return false;
    }
    // This refusal comes before anything is mounted and is only logged; a failed mount further
    // down also reports the surface as closed with "failed".
    if (request.web && !supports_web_surface_url(request.url, request.url_callback)) {
        m_core->log_error(request.app_id, request.url,
            fmt::format("invalid web surface url id={} url={}", request.id, request.url));
        return false;
    }
    auto const context = m_views->context_frame(request.kind, request.app_id);
    auto const size = surface_size(request, context);
    bool const overlay = request.kind == SURFACE_KIND_OVERLAY;
    auto frame = overlay ? positioned_rect(request.position, size.width, size.height, context)
                         : centred_rect(size.width, size.height, context);
    // Size and place come from the context; a runner's bottom float then reaches down to the
    // device screen's bottom, and covers that larger area.
    auto const bottom_area = overlay ? bottom_float_context(request) : std::nullopt;
    if (bottom_area)
        frame = stretched_to_bottom(frame, *bottom_area);
    auto window = m_views->make_window(request, frame, bottom_area.value_or(context));
    if (!window) {
        m_core->log_error(request.app_id, request.page_path,
            fmt::format("mount failed id={} app={} path={} error=the page's view is not available", request.id,
                request.app_id, request.page_path));
        m_core->on_surface_closed(request.app_id, request.id, "failed");
        return false;
    }
    // A web surface is stored here with an empty page instance id, so show, hide and close skip
    // their page calls for it.
    m_entries[request.id] = Entry { request.id, request.app_id, request.web ? std::string() : request.page_instance_id,
        request.page_path, window, overlay, false };
    // An overlay waits for the core's show; a window is up at once.
    if (!overlay) {
        window->show();
        if (!request.web && !request.page_instance_id.empty())
            m_core->page_visible(request.page_instance_id);
    }
    return true;
}

// Applies to a float at position 1 while no shell is active, and needs both the anchor and the
// device screen. Without either it gives nullopt, and present keeps the frame and context it had.
std::optional<SurfaceRect> SurfacePresenter::bottom_float_context(SurfaceRequest const& request)
{
    if (request.position != 1 || request.role != SURFACE_ROLE_FLOAT || request.kind != SURFACE_KIND_OVERLAY || active_shell())
        return std::nullopt;
    auto anchor = m_views->anchor_context();
    auto screen = anchor ? m_views->device_screen_context() : std::nullopt;
    if (!anchor || !screen)
        return std::nullopt;
    return bottom_float_area(*anchor, *screen);
}

bool SurfacePresenter::present_full_screen(SurfaceRequest const& request, SurfaceRect const& screen)
{
    auto window = m_views->make_full_screen_window(request, screen);
    if (!window) {
        m_core->log_error(request.app_id, request.page_path,
            fmt::format("fullscreen mount failed id={} app={} path={} error=the page's view is not available", request.id,
                request.app_id, request.page_path));
        m_core->on_surface_closed(request.app_id, request.id, "failed");
        return false;
    }
    Entry entry;
    entry.id = request.id;
    entry.app_id = request.app_id;
    entry.page_instance_id = request.page_instance_id;
    entry.path = request.page_path;
    entry.window = window;
    entry.is_full_screen = true;
    // The entry is stored before the window is shown, so a lookup made during show or page_visible
    // already finds this surface.
    m_entries[request.id] = std::move(entry);
    window->show();
    if (!request.page_instance_id.empty())
        m_core->page_visible(request.page_instance_id);
    return true;
}

// The override is kept in the member first and passed on from there, because the parameter has
// been moved from by then.
void SurfacePresenter::configure_runner_user_agent_override(std::optional<std::string> user_agent, bool reload_existing)
{
    m_runner_user_agent = std::move(user_agent);
    m_views->apply_user_agent(m_runner_user_agent, reload_existing);
}

// The provider is asked on every call, so a shell that appears or goes away later is noticed. An
// unset provider counts as no shell.
std::shared_ptr<shell::NyAppShell> SurfacePresenter::active_shell() const
{
    return m_shell ? m_shell() : nullptr;
}

// A page that fails to mount is logged and reported closed with "failed"; a web aside that fails
// is only logged. On success the content sits in its panel, ready for show.
bool SurfacePresenter::present_docked_aside(
    SurfaceRequest const& request, shell::NyAppShell& shell, workspace::PanelPosition edge)
{
    if (request.web) {
        if (!supports_web_surface_url(request.url, request.url_callback)) {
            m_core->log_error(request.app_id, request.url,
                fmt::format("invalid web aside url id={} url={}", request.id, request.url));
            return false;
        }
    }
    // A web aside is a tab of the shell's docked browser.
    auto content = request.web ? m_views->make_docked_browser(request) : m_views->make_docked_content(request);
    if (!content && request.web) {
        m_core->log_error(request.app_id, request.url,
            fmt::format("failed to open docked aside tab id={} url={}", request.id, request.url));
        return false;
    }
    if (!content) {
        m_core->log_error(request.app_id, request.page_path,
            fmt::format("aside mount failed id={} app={} path={} error=the page's view is not available", request.id,
                request.app_id, request.page_path));
        m_core->on_surface_closed(request.app_id, request.id, "failed");
        return false;
    }
    // The size is measured against the window context, not the overlay context that a float would
    // use.
    auto const size = docked_panel_size(request, edge, m_views->context_frame(SURFACE_KIND_WINDOW, request.app_id));
    Entry entry;
    entry.id = request.id;
    entry.app_id = request.app_id;
    entry.page_instance_id = request.page_instance_id;
    entry.path = request.page_path;
    entry.docked_container = content;
    m_entries[request.id] = std::move(entry);
    // The lambda holds the shared callback weakly, so docked content does not keep it alive and a
    // late tab change after it is gone does nothing.
    content->set_on_tab_changed([changed = std::weak_ptr(m_docked_tab_changed)] {
        if (auto tell = changed.lock(); tell && *tell)
            (*tell)();
    });

    // An id in use again must leave the closed list, or it would take up one of the places kept
    // for closed panels.
    std::erase(m_closed_panels, request.id);
    auto workspace = shell.workspace_manager();
    // A panel kept from an earlier close is reused as registered; edge and size are passed on only
    // when the id is new to the workspace.
    if (workspace && !workspace->is_panel_registered(request.id))
        workspace->register_panel(workspace::PanelConfig { request.id, edge, size });
    // Without a container the content is not attached and a debug line is written, but the entry
    // stays and the call still succeeds.
    auto container = workspace ? workspace->panel_container(request.id) : nullptr;
    if (container)
        shell.attach_panel_content_view(content->native_view(), *container);
    else if (auto log = shell::shell_log(); log.debug)
        log.debug("registerPanelWithNativeContent missingContainer id=" + request.id);
    // The page is mounted; the panel waits for the core's show.
    if (!request.page_instance_id.empty())
        m_core->page_visible(request.page_instance_id);
    return true;
}

// An id owned by another app is treated like an unknown one: logged, and false returned.
bool SurfacePresenter::show(std::string const& id, std::string const& app_id)
{
    auto found = m_entries.find(id);
    if (found == m_entries.end() || found->second.app_id != app_id) {
        m_core->log_error(app_id, "", fmt::format("show: surface not found id={} app={}", id, app_id));
        return false;
    }
    auto& entry = found->second;
    if (entry.docked_container) {
        // A docked page is reported visible on every show, even if the panel was already open; a
        // window reports it only when it was hidden before.
        if (auto shell = active_shell())
            shell->show_panel(id, true);
        if (!entry.page_instance_id.empty())
            m_core->page_visible(entry.page_instance_id);
        return true;
    }
    if (!entry.window) {
        m_core->log_error(app_id, "", fmt::format("show: surface has no window id={} app={}", id, app_id));
        return false;
    }
    if (!entry.window->visible()) {
        entry.window->show();
        if (!entry.page_instance_id.empty())
            m_core->page_visible(entry.page_instance_id);
    }
    return true;
}

// The entry and its content survive a hide, so a later show brings the same surface back. Hiding a
// window that is already hidden succeeds without telling the core again.
bool SurfacePresenter::hide(std::string const& id, std::string const& app_id)
{
    auto found = m_entries.find(id);
    if (found == m_entries.end() || found->second.app_id != app_id) {
        m_core->log_error(app_id, "", fmt::format("hide: surface not found id={} app={}", id, app_id));
        return false;
    }
    auto& entry = found->second;
    if (entry.docked_container) {
        if (auto shell = active_shell())
            shell->hide_panel(id, true, true);
        if (!entry.page_instance_id.empty())
            m_core->page_hidden(entry.page_instance_id, "hidden");
        return true;
    }
    if (!entry.window) {
        m_core->log_error(app_id, "", fmt::format("hide: surface has no window id={} app={}", id, app_id));
        return false;
    }
    if (entry.window->visible()) {
        entry.window->hide();
        if (!entry.page_instance_id.empty())
            m_core->page_hidden(entry.page_instance_id, "hidden");
    }
    return true;
}

// The core hears of the steps in order: page hidden, then the teardown, then surface closed, then
// the page's disposal. The reason is normalised once, so all of them get the same one.
bool SurfacePresenter::close(std::string const& id, std::string const& app_id, std::string_view reason)
{
    auto const normalised = close_reason(reason);
    auto found = m_entries.find(id);
    // Closing an unknown id still reports it closed and succeeds, so a repeated close ends the
    // same way. An id that belongs to another app is refused without a report.
    if (found == m_entries.end()) {
        m_core->on_surface_closed(app_id, id, normalised);
        return true;
    }
    if (found->second.app_id != app_id)
        return false;
    // The entry leaves the registry first: a close that the teardown triggers finds nothing.
    auto entry = std::move(found->second);
    m_entries.erase(found);
    if (!entry.page_instance_id.empty())
        m_core->page_hidden(entry.page_instance_id, normalised);
    // An owned panel is hidden and emptied; it stays registered for a later aside of this id,
    // as long as it is one of the last few closed.
    if (entry.docked_container) {
        auto shell = active_shell();
        if (shell)
            shell->hide_panel(id, true, true);
        entry.docked_container->close();
        // Removing the id before adding it keeps it in the list once, at the newest end; the loop
        // below evicts from the oldest end.
        std::erase(m_closed_panels, id);
        m_closed_panels.push_back(id);
        auto workspace = shell ? shell->workspace_manager() : nullptr;
        while (m_closed_panels.size() > CLOSED_PANELS_KEPT) {
            // The id is moved out before pop_front, which destroys the element it came from.
            auto const oldest = std::move(m_closed_panels.front());
            m_closed_panels.pop_front();
            // An id that is presented again has a live panel, so it must not be unregistered.
            if (workspace && !m_entries.contains(oldest))
                workspace->unregister_panel(oldest);
        }
    }
    if (entry.window)
        entry.window->close();
    m_core->on_surface_closed(app_id, id, normalised);
    // A closed surface's page has nowhere left to show: it goes with its web view and its page
    // object, and the floats it opened close after it. Only the core's own disposals (its page
    // reclaimed, its app closed) already take the page themselves.
    if (!entry.page_instance_id.empty() && normalised != "reclaimed" && normalised != "app_closed")
        m_core->dispose_page(entry.page_instance_id, normalised);
    return true;
}

// Shows a hidden float's window without telling the core that the page is visible, unlike show.
// Other kinds of surface and unknown ids are ignored.
void SurfacePresenter::bring_float_back(std::string const& id)
{
    auto found = m_entries.find(id);
    if (found != m_entries.end() && found->second.is_float && found->second.window && !found->second.window->visible())
        found->second.window->show();
}

std::set<std::string> SurfacePresenter::visible_float_ids() const
{
    std::set<std::string> ids;
    for (auto const& [id, entry] : m_entries)
        if (entry.is_float && entry.window && entry.window->visible())
            ids.insert(id);
    return ids;
}

// A full-screen entry counts only while its window is visible; a hidden one stays registered but
// is not listed.
std::set<std::string> SurfacePresenter::presented_full_screen_ids() const
{
    std::set<std::string> ids;
    for (auto const& [id, entry] : m_entries)
        if (entry.is_full_screen && entry.window && entry.window->visible())
            ids.insert(id);
    return ids;
}

std::optional<std::string> SurfacePresenter::app_of(std::string const& id) const
{
    auto found = m_entries.find(id);
    return found == m_entries.end() ? std::nullopt : std::optional(found->second.app_id);
}

bool SurfacePresenter::is_docked(std::string const& id) const
{
    auto found = m_entries.find(id);
    return found != m_entries.end() && found->second.docked_container;
}

std::optional<DockedTabInfo> SurfacePresenter::docked_tab_info(std::string const& id) const
{
    auto found = m_entries.find(id);
    if (found == m_entries.end() || !found->second.docked_container)
        return std::nullopt;
    return found->second.docked_container->tab_info();
}

// Replaces the function inside the shared object instead of the object itself, so content that is
// already docked reaches the new listener.
void SurfacePresenter::set_on_docked_tab_changed(std::function<void()> changed)
{
    *m_docked_tab_changed = std::move(changed);
}

void SurfacePresenter::set_docked_maximize(std::string const& id, std::function<void()> toggle, bool maximized)
{
    if (auto found = m_entries.find(id); found != m_entries.end() && found->second.docked_container)
        found->second.docked_container->set_maximize(std::move(toggle), maximized);
}

// Looks up the owner so that close's app check passes. An unknown id gives false here, whereas
// close itself would return true.
bool SurfacePresenter::close_aside_tab(std::string const& surface_id)
{
    auto app = app_of(surface_id);
    return app && close(surface_id, *app, "user");
}

// Returns copies, so a caller can close surfaces while going through the list.
std::vector<std::string> SurfacePresenter::ids() const
{
    std::vector<std::string> ids;
    for (auto const& [id, entry] : m_entries)
        ids.push_back(id);
    return ids;
}

}
