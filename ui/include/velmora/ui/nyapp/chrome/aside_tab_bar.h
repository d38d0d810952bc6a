#pragma once

// The tab bar of a mini-app shown in an aside: a compact row of its tab bar items under the
// aside's navigation bar (a pop-up when the aside is narrow), read from the core on every
// refresh. A click goes to the core as a tab bar click; the core switches the page and the next
// refresh shows the new selection. Toolkit-neutral; main thread only.

#include <velmora/ui/nyapp/core/core_port.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::nyapp {

// The item's label: its text, else a title made from its page path ("pages/user-profile/index"
// gives "User profile"), else "Tab " and its number from one.
std::string aside_tab_display_title(bridge::TabBarItem const& item);

class AsideTabBarModel {
public:
    static constexpr double SHOWN_HEIGHT = 28;
    static constexpr double COMPACT_BELOW = 240;

    AsideTabBarModel(std::shared_ptr<NyAppCorePort> core, std::string app_id);

    std::string const& app_id() const { return m_app_id; }

    // Reads the tab bar again. Answers whether the items changed (by their indexes, texts and
    // icon paths), so that the view rebuilds its buttons only then; the selection, the tints and
    // whether the bar shows are taken every time.
    bool refresh();

    std::vector<bridge::TabBarItem> const& items() const { return m_items; }
    std::int32_t selected_index() const { return m_selected_index; }
    // Shown while the tab bar is visible with at least two items.
    bool shown() const { return m_shown; }
    double height() const { return m_shown ? SHOWN_HEIGHT : 0; }
    // The tab bar's own colours (ARGB) where its configuration styles them.
    std::optional<std::uint32_t> item_tint() const { return m_item_tint; }
    std::optional<std::uint32_t> selected_tint() const { return m_selected_tint; }

    // The pop-up form fits a bar narrower than 240 points; one not laid out yet is a row.
    static bool compact(double width) { return width > 0 && width < COMPACT_BELOW; }

    // A click on the item with this index: the core hears of it unless it is selected already.
    // Answers whether it was sent.
    bool click(std::int32_t index);

private:
    std::shared_ptr<NyAppCorePort> m_core;
    std::string m_app_id;
    std::vector<bridge::TabBarItem> m_items;
    std::int32_t m_selected_index = -1;
    bool m_shown = false;
    std::optional<std::uint32_t> m_item_tint;
    std::optional<std::uint32_t> m_selected_tint;
};

}
