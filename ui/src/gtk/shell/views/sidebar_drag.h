#pragma once

// Reordering a list of the sidebar by dragging its entries with the pointer, through GTK's drag
// and drop within the application: the mini-app groups one below the other, the pin tiles in
// their grid (or the rail's column). Each entry's source widget starts a drag; while it is over
// the list a line shows the slot a drop would put it in, and a drop there reports the entry's
// index and the slot (0 before the first entry, the count after the last) once the drag is
// over. A drag that leaves the list for another target (a group header's drag to the main
// area's edge) goes on there. Main thread only.

#include <velmora/base/threads/thread_checker.h>

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::gtk {

class SidebarReorder {
public:
    enum class Layout {
        // Entries one below the other: the slot goes by the pointer's height, the line across.
        column,
        // Rows of tiles (a single column of them reads as a column): the slot goes by the row
        // nearest the pointer and the side of the tile it is over, the line between tiles.
        grid,
    };
    struct Entry {
        // Where a press starts the drag.
        GtkWidget* source = nullptr;
        // The entry's extent in the list: from the top of `first` to the bottom of `last`
        // (`first` alone while `last` is none or not on screen).
        GtkWidget* first = nullptr;
        GtkWidget* last = nullptr;
    };

    // `list` receives the drops and draws the line; `target` names the list's own drags, which
    // stay within the application.
    SidebarReorder(GtkWidget* list, std::string target, Layout layout, std::function<void(std::size_t from, std::size_t slot)> on_move);
    ~SidebarReorder();
    SidebarReorder(SidebarReorder const&) = delete;
    SidebarReorder& operator=(SidebarReorder const&) = delete;

    // The entries in list order, after each render; their widgets belong to the list. A source
    // that already drags something else offers both.
    void set_entries(std::vector<Entry> entries);
    // The slot the line marks while an entry is dragged over the list.
    std::optional<std::size_t> drop_slot() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    base::ThreadChecker m_thread;
};

}
