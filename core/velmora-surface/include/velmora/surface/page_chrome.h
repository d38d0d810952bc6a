#pragma once

// What a page must know of the chrome the host draws around it: the insets to leave free,
// where the capsule floats, and the colour scheme. Each app numbers its publications; only
// the one made at the current revision reaches a page.

#include <velmora/json/decode.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::surface {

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

json::Result decode(json::Value const& value, PageChromeRect& out);
// "null" is no capsule; anything else must read as a rectangle (the reader's error text).
std::expected<std::optional<PageChromeRect>, std::string> parse_capsule_answer(std::string_view text);

struct EffectivePageChromeLayout {
    std::uint64_t revision = 0;
    double top_inset = 0;
    double bottom_inset = 0;
    std::optional<PageChromeRect> capsule_rect;
    double capsule_inline_end_inset = 0;
    friend bool operator==(EffectivePageChromeLayout const&, EffectivePageChromeLayout const&) = default;
};

// The gap the capsule asks for at the inline end of the top area.
inline constexpr double CAPSULE_INLINE_END_GAP = 12.0;

// The layout of a page: its drag-strip inset at the top, nothing at the bottom (a tab bar
// changes nothing), and the capsule with its gap when there is one.
EffectivePageChromeLayout effective_page_chrome_layout(std::optional<PageChromeRect> capsule, double drag_strip_inset);

json::Value to_json(EffectivePageChromeLayout const& layout);
// "var f = window.__velmoraApplyPageChrome; if (f) f({layout}, {scheme});"
std::string page_chrome_publish_script(EffectivePageChromeLayout const& layout, bool dark);
// The bootstrap every page document of an app runs first, holding the default layout
// (revision 0) and the app's scheme.
std::string page_chrome_bootstrap_script(bool dark);

// The page chrome state of one app: its revision counter and each page's last layout.
// Callers serialise access (the app's state lock).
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

private:
    std::uint64_t m_revision = 0;
    std::map<std::string, EffectivePageChromeLayout> m_layouts;
};

}
