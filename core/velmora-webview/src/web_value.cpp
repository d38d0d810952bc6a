#include <velmora/webview/web_value.h>

#include <velmora/base/text/strings.h>

namespace velmora::webview {

namespace {

std::size_t kept_bound(WebValue::Kind kind)
{
    switch (kind) {
    case WebValue::Kind::Address:
        return WebValue::ADDRESS_KEPT;
    case WebValue::Kind::Title:
        return WebValue::TITLE_KEPT;
    case WebValue::Kind::Name:
        return WebValue::NAME_KEPT;
    case WebValue::Kind::Text:
        return WebValue::TEXT_KEPT;
    }
    return WebValue::TEXT_KEPT;
}


}

WebValue WebValue::from_engine(Kind kind, std::string_view raw)
{
    auto const bound = kept_bound(kind);
    // Only the part that can be kept is read: a repair of the whole would copy megabytes.
    auto kept = base::utf8_lossy(base::utf8_prefix(raw, bound));
    // A replacement character is longer than the byte it stands for.
    kept.resize(base::utf8_prefix(kept, bound).size());
    return WebValue(kind, std::move(kept), raw.size());
}

WebValue WebValue::from_engine(Kind kind, char const* raw) { return from_engine(kind, std::string_view(raw ? raw : "")); }

std::string WebValue::shown(std::string_view kept, bool cut)
{
    auto const end = base::utf8_prefix(kept, SHOWN).size();
    std::string out = base::utf8_lossy(kept.substr(0, end));
    if (cut || end < kept.size())
        out += "\u2026";
    return out;
}

std::string WebValue::logged(std::string_view text) { return base::excerpt(text, LOGGED); }

}
