#pragma once

// The context menus of surfaces, which the core computes: the snapshot it sends, the chosen
// entry sent back as an intent tied to the switcher revision the menu came from, and the
// execution that says what changed. This side only carries, shows and answers them.

#include <velmora/bridge/surface_menu.h>
#include <velmora/ui/app_ui/surface_switcher.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::app_ui {

using SurfaceMenuAction = bridge::SurfaceMenuAction;
using SurfaceMenuSnapshot = bridge::SurfaceMenuSnapshot;
using SurfaceMenuIntent = bridge::SurfaceMenuIntent;
using SurfaceMenuExecution = bridge::SurfaceMenuExecution;
using MainAreaRow = bridge::MainAreaRow;

// What "Close Others" (`below` false) or "Close Tabs Below" (`below` true) on the row `around`
// closes: the closable rows other than it, or the closable rows after it, in row order; and the
// row selected afterwards: `around` when nothing was selected or the selected row closes, else
// the selected row. None when `around` is not a row or nothing is closable.
struct MainAreaRowsClose {
    std::vector<std::string> close;
    std::string select;
    bool operator==(MainAreaRowsClose const&) const = default;
};
std::optional<MainAreaRowsClose> main_area_rows_to_close(
    std::vector<MainAreaRow> const& rows, std::string const& around, bool below, std::optional<std::string> const& selected);

struct SurfaceMenuCore {
    std::function<std::optional<SurfaceMenuSnapshot>(
        std::string const& owner, std::string const& surface_id, std::vector<MainAreaRow> const& rows)>
        surface_menu;
    std::function<std::optional<SurfaceMenuSnapshot>(std::vector<MainAreaRow> const& rows, std::string const& tab_id)>
        browser_tab_menu;
    std::function<std::optional<SurfaceMenuExecution>(std::string const& owner, SurfaceMenuIntent const& intent)>
        perform_surface_menu_intent;
};

class SurfaceMenuBridge {
public:
    explicit SurfaceMenuBridge(SurfaceMenuCore core)
        : m_core(std::move(core))
    {
    }
    std::optional<SurfaceMenuSnapshot> snapshot(
        std::string const& owner_app_id, std::string const& surface_id, std::vector<MainAreaRow> const& rows) const;
    std::optional<SurfaceMenuSnapshot> browser_tab_snapshot(std::vector<MainAreaRow> const& rows, std::string const& tab_id) const;
    std::optional<SurfaceMenuExecution> perform(std::string const& owner_app_id, std::uint64_t revision,
        std::string const& surface_id, SurfaceMenuAction const& action, std::optional<std::string> const& value) const;

private:
    SurfaceMenuCore m_core;
};

// One line of a shown menu: a separator, or an entry with its title and, when it can be
// chosen, what choosing it sends.
struct SurfaceMenuEntry {
    bool separator = false;
    std::string title;
    bool enabled = false;
    std::optional<std::string> icon_path;
    std::uint64_t revision = 0;
    std::string surface_id;
    SurfaceMenuAction action;
};

// The entries of a snapshot: a separator before every section but the first (once the menu
// holds an entry), titles of built-in actions from `title_of` (empty: the core's label), and
// entries without a title left out unless they are informative.
std::vector<SurfaceMenuEntry> surface_menu_entries(
    SurfaceMenuSnapshot const& snapshot, std::function<std::string(std::string_view action)> const& title_of);

}
