/*
 * Keeps one chrome layout per page and takes or hands out a layout only under the current
 * revision, so late results are dropped.
 */
#include <velmora/nyapp/app/page_chrome_state.h>

#include <limits>

namespace velmora::nyapp {

std::uint64_t PageChromeLayouts::next_revision()
{
    // Sticks at the maximum instead of wrapping to 0.
    if (m_revision != std::numeric_limits<std::uint64_t>::max())
        ++m_revision;
    return m_revision;
}

bool PageChromeLayouts::store_realized(std::string const& page_id, std::uint64_t revision, EffectivePageChromeLayout layout)
{
    if (revision != m_revision)
        return false;
    layout.revision = revision;
    m_layouts.insert_or_assign(page_id, layout);
    return true;
}

std::optional<EffectivePageChromeLayout> PageChromeLayouts::publication(std::string const& page_id, std::uint64_t revision)
{
    if (revision != m_revision)
        return std::nullopt;
    // A page without a layout gets a default entry that stays.
    auto& stored = m_layouts[page_id];
    stored.revision = revision;
    return stored;
}

}
