/*
 * Writes what a drag carries as a small JSON object, reads it back at the target and decides
 * whether a drop is taken. The drop zone reads the data on each move and again at the drop, and
 * passes a valid payload to on_drop with its edge. An aside tab goes the other way, through one of
 * two promote functions picked by its kind.
 */
#include <velmora/json/lenient.h>
#include <velmora/ui/shell/aside_drag.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace velmora::ui::shell {

namespace {

// Arrays, numbers and broken text all give nullopt, so text_member is only handed an object.
std::optional<nlohmann::json> object_of(std::string_view data)
{
    auto json = velmora::json::parse_lenient<nlohmann::json>(data);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

std::optional<std::string> text_member(nlohmann::json const& json, char const* key)
{
    auto found = json.find(key);
    if (found == json.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

}

std::string AsideTabDragPayload::write() const
{
    return nlohmann::json { { "kind", kind == Kind::browser ? "browser" : "nyapp" }, { "surfaceId", surface_id } }.dump();
}

std::optional<AsideTabDragPayload> AsideTabDragPayload::read(std::string_view data)
{
    auto json = object_of(data);
    if (!json)
        return std::nullopt;
    auto kind = text_member(*json, "kind");
    auto surface = text_member(*json, "surfaceId");
    // An unknown kind is refused here, so below anything other than "browser" is surely "nyapp".
    // An empty surface id is still accepted.
    if (!kind || !surface || (*kind != "nyapp" && *kind != "browser"))
        return std::nullopt;
    return AsideTabDragPayload { *kind == "browser" ? Kind::browser : Kind::nyapp, *surface };
}

std::string SidebarMainDragPayload::write() const { return nlohmann::json { { "appId", app_id } }.dump(); }

std::optional<SidebarMainDragPayload> SidebarMainDragPayload::read(std::string_view data)
{
    auto json = object_of(data);
    if (!json)
        return std::nullopt;
    auto app = text_member(*json, "appId");
    if (!app)
        return std::nullopt;
    return SidebarMainDragPayload { *app };
}

// Straight-line distance with 4 included: a move of 3 and 2 (about 3.6) is still a press, while 3
// and 3 (about 4.2) starts a drag.
bool drag_begins(double press_x, double press_y, double x, double y) { return std::hypot(x - press_x, y - press_y) >= 4; }

void MainAsideDropZone::set_targeted(bool targeted)
{
    // A drag reports many moves, and this keeps the callback to real changes. The value is stored
    // before the call, so the listener sees the new state.
    if (targeted == m_targeted)
        return;
    m_targeted = targeted;
    if (on_targeted_changed)
        on_targeted_changed();
}

DragOperation MainAsideDropZone::dragging_updated(std::optional<std::string> const& sidebar_main_data)
{
    // Asks for the same handler and readable payload as perform, so the zone doesn't light up for
    // data that perform would turn down.
    bool acceptable = on_drop && sidebar_main_data && SidebarMainDragPayload::read(*sidebar_main_data);
    set_targeted(acceptable);
    return acceptable ? DragOperation::move : DragOperation::none;
}

void MainAsideDropZone::dragging_exited() { set_targeted(false); }

bool MainAsideDropZone::perform(std::optional<std::string> const& sidebar_main_data)
{
    // Comes first, so the highlight is gone however the drop ends and before on_drop runs.
    set_targeted(false);
    auto payload = sidebar_main_data ? SidebarMainDragPayload::read(*sidebar_main_data) : std::nullopt;
    if (!payload || !on_drop)
        return false;
    // The handler has the last word: a drop that was shown as acceptable can still return false.
    return on_drop(*payload, m_edge);
}

bool sidebar_accepts_aside_tab(double sidebar_width, bool has_handler, std::optional<std::string> const& aside_tab_data)
{
    // The text is parsed last, after the cheap tests; a sidebar narrower than 1 refuses even a
    // good payload.
    return has_handler && sidebar_width >= 1 && aside_tab_data && AsideTabDragPayload::read(*aside_tab_data);
}

// For a nyapp payload the surface id is handed over as the app id. A missing function counts as a
// refusal.
bool promote_aside_tab(AsideTabDragPayload const& payload, std::function<bool(std::string const& app_id)> const& promote_nyapp,
    std::function<bool(std::string const& surface_id)> const& promote_browser)
{
    if (payload.kind == AsideTabDragPayload::Kind::browser)
        return promote_browser && promote_browser(payload.surface_id);
    return promote_nyapp && promote_nyapp(payload.surface_id);
}

}
