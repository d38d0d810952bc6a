#include "handlers.h"
#include "widgets.h"

#include <velmora/ui/app_ui/surface_presenter.h>

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <utility>

namespace brevon::ui_steps::layout {

namespace {

// A widget on screen as a rectangle of the screen.
std::optional<velmora::ui::app_ui::SurfaceRect> screen_rect(GtkWidget* widget)
{
    if (!widget || !gtk_widget_get_mapped(widget))
        return std::nullopt;
    auto* top = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0, origin_x = 0, origin_y = 0;
    if (widget != top && !gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y))
        return std::nullopt;
    gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
    return velmora::ui::app_ui::SurfaceRect { double(origin_x + x), double(origin_y + y),
        double(gtk_widget_get_allocated_width(widget)), double(gtk_widget_get_allocated_height(widget)) };
}

std::string rect_text(std::optional<velmora::ui::app_ui::SurfaceRect> const& rect)
{
    return rect ? fmt::format("{:.0f},{:.0f} {:.0f}x{:.0f}", rect->x, rect->y, rect->width, rect->height) : std::string("none");
}

// The top and bottom of the named widget on screen, in its window's points.
std::optional<std::pair<int, int>> vertical_bounds(std::string const& name)
{
    auto* widget = named_widget(name);
    int x = 0, y = 0;
    if (!widget || !gtk_widget_get_mapped(widget)
        || !gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y))
        return std::nullopt;
    return std::pair { y, y + gtk_widget_get_allocated_height(widget) };
}

}

bool frame(Run& run, nlohmann::json const& step)
{
    // A widget's rectangle in its parent, as [x, y, width, height].
    auto* widget = named_widget(text(step, "frame"));
    auto* parent = widget ? gtk_widget_get_parent(widget) : nullptr;
    int x = -1, y = -1;
    if (!parent || !gtk_widget_get_mapped(widget) || !gtk_widget_translate_coordinates(widget, parent, 0, 0, &x, &y)) {
        run.last = "not placed";
        return false;
    }
    auto const frame = nlohmann::json::array({ x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget) });
    run.last = frame.dump() + " in " + G_OBJECT_TYPE_NAME(parent) + " " + std::to_string(gtk_widget_get_allocated_width(parent));
    return frame == step.at("expect");
}

bool width(Run& run, nlohmann::json const& step)
{
    auto* widget = named_widget(text(step, "width"));
    int width = widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_allocated_width(widget) : -1;
    run.last = std::to_string(width);
    return width == step.at("expect").get<int>();
}

bool offset(Run& run, nlohmann::json const& step)
{
    // How far below the top (or right of the left edge) of its window's content a widget is.
    bool const left = step.contains("left");
    auto* widget = named_widget(text(step, left ? "left" : "top"));
    auto* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    auto* content = toplevel && GTK_IS_WINDOW(toplevel) ? gtk_bin_get_child(GTK_BIN(toplevel)) : nullptr;
    int x = -1, y = -1;
    if (!content || !gtk_widget_get_mapped(widget) || !gtk_widget_translate_coordinates(widget, content, 0, 0, &x, &y)) {
        run.last = "not placed";
        return false;
    }
    run.last = std::to_string(left ? x : y);
    return (left ? x : y) == step.at("expect").get<int>();
}

bool bottom_gap(Run& run, nlohmann::json const& step)
{
    // How far above the top of another widget (with "edge" "bottom": above its bottom) the
    // named widget's bottom lies, in the window's points.
    auto const widget = vertical_bounds(text(step, "bottomGap"));
    auto const other = vertical_bounds(text(step, "to"));
    if (!widget || !other) {
        run.last = widget ? "no " + text(step, "to") : "not shown";
        return false;
    }
    int const gap = (step.value("edge", "top") == "bottom" ? other->second : other->first) - widget->second;
    run.last = std::to_string(gap);
    return gap == step.at("expect").get<int>();
}

bool popup(Run& run, nlohmann::json const& step)
{
    // The named pop-up window sits at its position (1 bottom, 2 left, 3 right, 4 top, else the
    // centre) inside the named widget, on the screen.
    auto const window = screen_rect(named_widget(text(step, "popup")));
    auto const region = screen_rect(named_widget(text(step, "region")));
    run.last = "window " + rect_text(window) + " region " + rect_text(region);
    if (!window || !region)
        return false;
    auto const expected = velmora::ui::app_ui::positioned_rect(step.value("position", 0), window->width, window->height, *region);
    // Whole pixels: a centred place may round either way.
    return std::abs(expected.x - window->x) < 1 && std::abs(expected.y - window->y) < 1;
}

bool screen_rect_is(Run& run, nlohmann::json const& step)
{
    // The named widget's rectangle on the screen as [x, y, width, height]; with "relativeTo", its
    // place relative to that widget's top left corner.
    auto rect = screen_rect(named_widget(text(step, "screenRect")));
    if (rect && step.contains("relativeTo")) {
        auto const origin = screen_rect(named_widget(text(step, "relativeTo")));
        if (!origin)
            rect.reset();
        else {
            rect->x -= origin->x;
            rect->y -= origin->y;
        }
    }
    run.last = rect_text(rect);
    // "remember" keeps the rectangle for a later "movedBy": the same size, moved by [dx, dy].
    static std::optional<velmora::ui::app_ui::SurfaceRect> remembered;
    if (step.value("remember", false)) {
        remembered = rect;
        return rect.has_value();
    }
    if (step.contains("movedBy")) {
        auto const& by = step.at("movedBy");
        return rect && remembered && rect->x == remembered->x + by[0].get<double>()
            && rect->y == remembered->y + by[1].get<double>() && rect->width == remembered->width
            && rect->height == remembered->height;
    }
    auto const& expect = step.at("expect");
    return rect && rect->x == expect[0].get<double>() && rect->y == expect[1].get<double>()
        && rect->width == expect[2].get<double>() && rect->height == expect[3].get<double>();
}

bool hangs_below(Run& run, nlohmann::json const& step)
{
    // The named window hangs below the named button, or the point [x, y] of the screen: its top
    // edge under the button's bottom edge and its horizontal centre on the button's, where the
    // screen leaves room for that.
    auto const window = screen_rect(named_widget(text(step, "hangsBelow")));
    auto const button = step.contains("point")
        ? std::optional(velmora::ui::app_ui::SurfaceRect { step.at("point")[0].get<double>(), step.at("point")[1].get<double>(), 0, 0 })
        : screen_rect(named_widget(text(step, "button")));
    run.last = "window " + rect_text(window) + " button " + rect_text(button);
    if (!window || !button)
        return false;
    auto const centre = [](velmora::ui::app_ui::SurfaceRect const& rect) { return rect.x + rect.width / 2; };
    return window->y >= button->y + button->height && window->y <= button->y + button->height + 24
        && std::abs(centre(*window) - centre(*button)) <= 1;
}

bool on_screen(Run& run, nlohmann::json const& step)
{
    // The named widget lies whole within the monitor it is on.
    auto* widget = named_widget(text(step, "onScreen"));
    auto const rect = screen_rect(widget);
    auto* monitor = rect ? gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gtk_widget_get_window(widget)) : nullptr;
    GdkRectangle area {};
    if (monitor)
        gdk_monitor_get_geometry(monitor, &area);
    run.last = rect_text(rect) + fmt::format(" on {}x{}", area.width, area.height);
    return monitor && rect->x >= area.x && rect->y >= area.y && rect->x + rect->width <= area.x + area.width
        && rect->y + rect->height <= area.y + area.height;
}

}
