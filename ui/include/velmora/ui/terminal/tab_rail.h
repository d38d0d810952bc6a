#pragma once

// What the terminal tab rail knows besides its widgets: the tabs it shows, whether a change of
// them calls for new tab views, the inline rename in progress and what a commit of it gives,
// and how wide the tabs are in the room the rail has.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::terminal {

// One tab as the rail shows it; the subtitle is never drawn but a change of it counts.
struct TabRailItem {
    std::string id;
    std::string title;
    std::optional<std::string> subtitle;
    bool active = false;
    bool operator==(TabRailItem const&) const = default;
};

// The title a tab shows and a rename starts from: "terminal" for an empty one.
std::string tab_rail_title(TabRailItem const& item);

// What an assignment of the items asks of the views.
struct TabRailChange {
    bool changed = false;
    // The tab being renamed is gone: the rename ends without a callback.
    bool rename_cancelled = false;
    // The tab views are made anew (never while a rename goes on).
    bool rebuild = false;
    bool operator==(TabRailChange const&) const = default;
};

class TabRailState {
public:
    std::vector<TabRailItem> const& items() const { return m_items; }
    std::optional<std::string> const& editing_id() const { return m_editing; }

    TabRailChange set_items(std::vector<TabRailItem> items);
    // The item whose rename starts (a rename in progress moves to it); none for an unknown id.
    std::optional<TabRailItem> begin_editing(std::string const& id);

    struct Commit {
        std::string id;
        std::string title;
        bool operator==(Commit const&) const = default;
    };
    // The editor's text ends the rename: trimmed of white space at both ends, a non-empty title
    // commits, an empty one cancels. Without a rename in progress the text is ignored, which
    // absorbs the second commit of an editor that loses the focus after Return.
    std::optional<Commit> commit(std::string_view text);
    // Whether a rename was in progress.
    bool cancel();

private:
    std::vector<TabRailItem> m_items;
    std::optional<std::string> m_editing;
};

constexpr double TAB_MIN_WIDTH = 122;
constexpr double TAB_PREFERRED_WIDTH = 188;
constexpr double TAB_MAX_WIDTH = 220;

// Each of `count` tabs in `available` points: the preferred width while they fit, narrower
// toward the minimum when the rail is short of room, never below it (the rest is clipped).
double tab_rail_tab_width(double available, std::size_t count);

}
