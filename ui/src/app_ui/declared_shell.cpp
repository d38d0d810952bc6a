/*
 * Turns a window's declared role, size and flags into a plan of plain values, without touching a
 * window. The float role switches the panel, level, background-drag and transient choices
 * together.
 */
#include <velmora/ui/app_ui/declared_shell.h>

#include <algorithm>

namespace velmora::ui::app_ui {

ManagedWindowPlan plan_managed_window(ManagedWindowPresentation const& presentation)
{
    constexpr double MINIMUM_MAIN_SIDE = 480;
    ManagedWindowPlan plan;
    if (!presentation.title.empty())
        plan.title = presentation.title;
    bool const floating = presentation.role == "float";
    plan.uses_panel_presentation = floating;
    plan.content_size = presentation.size;
    // A declared side below 480 becomes the minimum itself, so the window can still open at that
    // size: 300 by 900 gives a minimum of 300 by 480.
    if (presentation.resizable && presentation.role == "main") {
        plan.resizable = true;
        plan.minimum_size = presentation.size
            ? std::pair(std::min(presentation.size->first, MINIMUM_MAIN_SIDE), std::min(presentation.size->second, MINIMUM_MAIN_SIDE))
            : std::pair(MINIMUM_MAIN_SIDE, MINIMUM_MAIN_SIDE);
        plan.unbounded_maximum = true;
    } else if (presentation.size && !presentation.resizable) {
        // Equal bounds pin the window to its declared size.
        plan.minimum_size = presentation.size;
        plan.maximum_size = presentation.size;
    }
    plan.traffic_lights_hidden = !presentation.show_traffic_lights;
    plan.level = floating ? ManagedWindowPlan::Level::floating : ManagedWindowPlan::Level::normal;
    plan.movable_by_background = floating;
    plan.transient = floating;
    return plan;
}

}
