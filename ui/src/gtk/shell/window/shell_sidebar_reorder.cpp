// The shell window's side of reordering its sidebar by drag: the groups' order is the user
// interface's own and kept in its user defaults, the pins' order is the core's.

#include "shell_window.h"
#include "gtk/shell/views/sidebar_drag.h"

#include <velmora/bridge/shell_exports.h>
#include <velmora/ui/shell/shell_persistence.h>

#include <algorithm>

namespace velmora::ui::gtk {

namespace {

constexpr char const* SIDEBAR_GROUP_DRAG = "dev.velmora.sidebar-group";
constexpr char const* SIDEBAR_PIN_DRAG = "dev.velmora.sidebar-pin";

}

// The row and tile containers are handed over as they are now, so both must be built before this
// runs.
void GtkNyAppShell::build_sidebar_reorder()
{
    // The model reads places from the same store that move_sidebar_group writes, so a drop shows
    // at the next render.
    m_sidebar_model.set_group_places(shell::NyAppShellPersistence::group_place);
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    // The shell owns this object, so its callback holds the shell weakly; a shared pointer would
    // keep both alive for good.
    m_group_reorder = std::make_unique<SidebarReorder>(m_sidebar_mains, SIDEBAR_GROUP_DRAG, SidebarReorder::Layout::column,
        [weak](std::size_t from, std::size_t slot) {
            if (auto shell = weak.lock())
                shell->move_sidebar_group(from, slot);
        });
    m_pin_reorder = std::make_unique<SidebarReorder>(m_sidebar_pins, SIDEBAR_PIN_DRAG, SidebarReorder::Layout::grid,
        [weak](std::size_t from, std::size_t slot) {
            if (auto shell = weak.lock())
                shell->move_pin_tile(from, slot);
        });
}

void GtkNyAppShell::move_sidebar_group(std::size_t from, std::size_t slot)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    // The drag counts rows as rendered, so the ids come from the last render, in that order.
    std::vector<std::string> shown;
    for (auto const& item : m_rendered_items)
        shown.push_back(item.id);
    if (!shell::move_sidebar_group(shown, from, slot, shell::NyAppShellPersistence::set_group_place))
        return;
    debug("moveSidebarGroup from=" + std::to_string(from) + " slot=" + std::to_string(slot));
    // Groups are redrawn here because their order never passes through the core.
    render_sidebar();
}

void GtkNyAppShell::move_pin_tile(std::size_t from, std::size_t slot)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    // The drag counts only pins with a tile: with pins A, B, C and no tile for B, from=1 means C.
    auto const has_tile = [&](shell::ShellPinItem const& pin) { return m_pin_tiles.contains(shell::pin_tile_key(pin)); };
    auto const index = shell::pin_drop_index(m_shell_pins, has_tile, from, slot);
    if (!index)
        return;
    std::vector<shell::ShellPinItem> tiles;
    std::ranges::copy_if(m_shell_pins, std::back_inserter(tiles), has_tile);
    // A reference into the local copy, which stays valid if m_shell_pins changes during the core
    // call.
    auto const& moved = tiles[from];
    debug("movePinTile " + moved.kind + ":" + moved.key + " to=" + std::to_string(*index));
    // The tiles move when the core reports the pins in their new order.
    (void)bridge::shell_move_pin(moved.kind, moved.key, static_cast<std::int32_t>(*index));
}

}
