#pragma once

// Dragging content between the sidebar, the asides and the main area: an aside tab dropped on
// the sidebar goes to the main area, a mini-app group dragged from the sidebar onto the main
// area's right edge goes into an aside there. The payloads travel as JSON under the
// application's own drag types and never leave the application. The decisions are here; the
// toolkit's drag sources and destinations ask them. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ui::shell {

inline constexpr char const* NY_ASIDE_TAB = "dev.velmora.aside-tab";
inline constexpr char const* NY_SIDEBAR_MAIN = "dev.velmora.sidebar-main";

struct AsideTabDragPayload {
    enum class Kind { nyapp, browser };
    Kind kind = Kind::nyapp;
    std::string surface_id; // the mini-app id, or a browser tab's aside surface id
    bool operator==(AsideTabDragPayload const&) const = default;

    // {"kind": "nyapp" or "browser", "surfaceId": text}
    std::string write() const;
    // None unless both keys are there and "kind" is one of its two values.
    static std::optional<AsideTabDragPayload> read(std::string_view data);
};

struct SidebarMainDragPayload {
    std::string app_id;
    bool operator==(SidebarMainDragPayload const&) const = default;

    // {"appId": text}
    std::string write() const;
    static std::optional<SidebarMainDragPayload> read(std::string_view data);
};

// A press on a draggable tab title becomes a drag once the pointer is 4 points or more away
// from where it went down; a release before that is a click.
bool drag_begins(double press_x, double press_y, double x, double y);

enum class DragOperation { none, move };

// The strip along the main area's edge that takes sidebar-main drags.
class MainAsideDropZone {
public:
    explicit MainAsideDropZone(std::string edge)
        : m_edge(std::move(edge))
    {
    }
    std::string const& edge() const { return m_edge; }
    bool targeted() const { return m_targeted; }

    std::function<bool(SidebarMainDragPayload const&, std::string const& edge)> on_drop;
    // Called when `targeted` flips, for a redraw.
    std::function<void()> on_targeted_changed;

    // Entered and updated alike: the data under NY_SIDEBAR_MAIN, when the drag has it.
    DragOperation dragging_updated(std::optional<std::string> const& sidebar_main_data);
    void dragging_exited();
    bool perform(std::optional<std::string> const& sidebar_main_data);

private:
    void set_targeted(bool targeted);
    std::string m_edge;
    bool m_targeted = false;
};

// The sidebar takes an aside tab while it is at least a point wide and has a handler.
bool sidebar_accepts_aside_tab(double sidebar_width, bool has_handler, std::optional<std::string> const& aside_tab_data);

// What an aside tab dropped on the sidebar does: a mini-app goes to the main area through the
// core; a browser tab through the browser's promoter. Whether it was done.
bool promote_aside_tab(AsideTabDragPayload const& payload, std::function<bool(std::string const& app_id)> const& promote_nyapp,
    std::function<bool(std::string const& surface_id)> const& promote_browser);

}
