#include <velmora/surface/page_chrome.h>

#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <limits>

#include "page_chrome_scripts.h"

namespace velmora::surface {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string scheme_json(bool dark) { return dark ? "\"dark\"" : "\"light\""; }

}

json::Result decode(json::Value const& value, PageChromeRect& out)
{
    json::RecordReader record(value, "struct PageChromeRect");
    record.required("width", out.width);
    record.required("height", out.height);
    record.required("top", out.top);
    record.required("right", out.right);
    record.required("bottom", out.bottom);
    record.required("left", out.left);
    return record.finish();
}

std::expected<std::optional<PageChromeRect>, std::string> parse_capsule_answer(std::string_view text)
{
    if (text == "null")
        return std::optional<PageChromeRect> {};
    auto rect = json::parse_as<PageChromeRect>(text);
    if (!rect)
        return std::unexpected(rect.error().text());
    return std::optional<PageChromeRect>(*rect);
}

EffectivePageChromeLayout effective_page_chrome_layout(std::optional<PageChromeRect> capsule, double drag_strip_inset)
{
    EffectivePageChromeLayout layout;
    layout.top_inset = drag_strip_inset;
    layout.bottom_inset = 0;
    layout.capsule_inline_end_inset = capsule ? capsule->width + CAPSULE_INLINE_END_GAP : 0;
    layout.capsule_rect = capsule;
    return layout;
}

json::Value to_json(EffectivePageChromeLayout const& layout)
{
    json::Value object = json::Value::object();
    object["revision"] = layout.revision;
    object["topInset"] = layout.top_inset;
    object["bottomInset"] = layout.bottom_inset;
    if (layout.capsule_rect) {
        json::Value rect = json::Value::object();
        rect["width"] = layout.capsule_rect->width;
        rect["height"] = layout.capsule_rect->height;
        rect["top"] = layout.capsule_rect->top;
        rect["right"] = layout.capsule_rect->right;
        rect["bottom"] = layout.capsule_rect->bottom;
        rect["left"] = layout.capsule_rect->left;
        object["capsuleRect"] = std::move(rect);
    } else {
        object["capsuleRect"] = nullptr;
    }
    object["capsuleInlineEndInset"] = layout.capsule_inline_end_inset;
    return object;
}

std::string page_chrome_publish_script(EffectivePageChromeLayout const& layout, bool dark)
{
    return "var f = window.__velmoraApplyPageChrome; if (f) f(" + json::write_compact(to_json(layout)) + ", "
        + scheme_json(dark) + ");";
}

std::string page_chrome_bootstrap_script(bool dark)
{
    std::string script = page_chrome_scripts::page_chrome_bootstrap;
    replace_all(script, "__VELMORA_PAGE_CHROME_LAYOUT__", json::write_compact(to_json(EffectivePageChromeLayout {})));
    replace_all(script, "__VELMORA_PAGE_CHROME_SCHEME__", scheme_json(dark));
    return script;
}

std::uint64_t PageChromeLayouts::next_revision()
{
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
    auto& stored = m_layouts[page_id];
    stored.revision = revision;
    return stored;
}

}
