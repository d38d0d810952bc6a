#pragma once

// What a row of chrome buttons was built from. The chrome is refreshed on every change of the
// layout, mostly with the same items: the buttons then stay, as one rebuilt under the pointer
// loses a click pressed on the old one.

#include <optional>
#include <vector>

namespace velmora::ui::gtk {

template<typename Item>
class ShownItems {
public:
    // Whether the row must be built anew for `items`; they are the shown ones from then on.
    bool replace(std::vector<Item> const& items)
    {
        if (m_items && *m_items == items)
            return false;
        m_items = items;
        return true;
    }
    // The row is gone: whatever comes next is built.
    void forget() { m_items.reset(); }

private:
    std::optional<std::vector<Item>> m_items;
};

}
