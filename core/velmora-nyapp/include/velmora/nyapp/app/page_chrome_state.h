#pragma once

// The page chrome state one app keeps in its state record: its publication revision and the
// last layout measured for each of its pages. Plain values; the app's state lock guards them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velmora::nyapp {

// The capsule rectangle the user interface reports, in the page's points.
struct PageChromeRect {
    double width = 0;
    double height = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double left = 0;
    friend bool operator==(PageChromeRect const&, PageChromeRect const&) = default;
};

struct EffectivePageChromeLayout {
    std::uint64_t revision = 0;
    double top_inset = 0;
    double bottom_inset = 0;
    std::optional<PageChromeRect> capsule_rect;
    double capsule_inline_end_inset = 0;
    friend bool operator==(EffectivePageChromeLayout const&, EffectivePageChromeLayout const&) = default;
};

// The revision counter and each page's last layout. Only what is measured or published at
// the current revision counts: a later commit owns the page.
class PageChromeLayouts {
public:
    std::uint64_t revision() const { return m_revision; }
    // Adds one, saturating; the new value.
    std::uint64_t next_revision();
    // A realized layout measured for `revision`: stored (true) only while that revision is
    // still the current one.
    bool store_realized(std::string const& page_id, std::uint64_t revision, EffectivePageChromeLayout layout);
    // What to publish to the page at `revision`: its stored layout (the default when it has
    // none) stamped with the revision; none when the revision is no longer current.
    std::optional<EffectivePageChromeLayout> publication(std::string const& page_id, std::uint64_t revision);
    void forget(std::string const& page_id) { m_layouts.erase(page_id); }
    bool has_layout(std::string const& page_id) const { return m_layouts.contains(page_id); }

private:
    std::uint64_t m_revision = 0;
    std::map<std::string, EffectivePageChromeLayout> m_layouts;
};

}
