/*
 * Works out how an app's surface appears in the shell, and keeps a process-wide table of the last
 * viewport reported for each app. shell_presence only reads the layout plan it is given.
 * set_surface_viewport and surface_viewport share the table under its mutex, and an entry answers
 * only to the session number it was stored with.
 */
#include <velmora/surface/presence.h>

#include <velmora/surface/surface_observers.h>

#include <cmath>
#include <map>
#include <mutex>

namespace velmora::surface {

namespace {

constexpr double WIDE_WIDTH = 600.0;
// A wide flag sticks while the width is less than 24 from 600: an app that was wide at 610 stays
// wide at 590 and turns narrow at 576.
constexpr double WIDE_HYSTERESIS = 24.0;

struct Viewports {
    std::mutex mutex;
    std::map<std::string, SurfaceViewport, std::less<>> entries;
};

Viewports& SURFACE_VIEWPORTS()
{
    static Viewports viewports;
    return viewports;
}

}

std::string_view as_str(ShellPresentation presentation)
{
    switch (presentation) {
    case ShellPresentation::Main:
        return "main";
    case ShellPresentation::Background:
        return "background";
    case ShellPresentation::Dock:
        return "dock";
    case ShellPresentation::Overlay:
        return "overlay";
    case ShellPresentation::Hidden:
        return "hidden";
    }
    return "hidden";
}

ShellPresence shell_presence(std::string const& app_id, OpenRegion region, std::optional<std::string> const& panel_id,
    LayoutPresentationPlan const& plan)
{
    ShellPresence presence { app_id, region, plan.size_class, ShellPresentation::Main };
    if (region == OpenRegion::Main) {
        presence.presentation = plan.active_main_id == app_id ? ShellPresentation::Main : ShellPresentation::Background;
        return presence;
    }
    presence.id = panel_id.value_or(app_id);
    presence.presentation = ShellPresentation::Hidden;
    // Hidden, set above, stands unless a visible, uncollapsed slot has this id as its active
    // child.
    for (auto const& slot : plan.aside_slots) {
        if (slot.visible && !slot.collapsed && slot.active_child == presence.id) {
            presence.presentation = slot.overlay ? ShellPresentation::Overlay : ShellPresentation::Dock;
            break;
        }
    }
    return presence;
}

bool set_surface_viewport(std::string const& app_id, std::optional<std::uint64_t> running_session, double width, double height)
{
    if (!running_session || !std::isfinite(width) || width <= 0 || !std::isfinite(height) || height <= 0)
        return false;
    bool changed = false;
    {
        auto& viewports = SURFACE_VIEWPORTS();
        std::lock_guard lock(viewports.mutex);
        SurfaceViewport next { *running_session, width, height, width >= WIDE_WIDTH };
        auto found = viewports.entries.find(app_id);
        // The old flag carries over only within one session; a new session starts from the plain
        // threshold.
        if (found != viewports.entries.end() && found->second.session == next.session && found->second.wide != next.wide
            && std::abs(width - WIDE_WIDTH) < WIDE_HYSTERESIS)
            next.wide = found->second.wide;
        changed = found == viewports.entries.end() || !(found->second == next);
        viewports.entries.insert_or_assign(app_id, next);
    }
    // The observer runs after the mutex is released, so it can call surface_viewport without
    // deadlocking.
    if (changed)
        if (auto const* observer = SURFACE_OBSERVERS().context.get())
            (*observer)(app_id);
    return changed;
}

std::optional<SurfaceViewport> surface_viewport(std::string const& app_id, std::uint64_t session)
{
    auto& viewports = SURFACE_VIEWPORTS();
    std::lock_guard lock(viewports.mutex);
    auto found = viewports.entries.find(app_id);
    if (found == viewports.entries.end() || found->second.session != session)
        return std::nullopt;
    return found->second;
}

}
