#include "result_fit.h"

#include <velmora/base/text/strings.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace brevon::agent_tools {

namespace {

using velmora::json::Value;

std::size_t longest_string(Value const& value)
{
    if (value.is_string())
        return value.get_ref<std::string const&>().size();
    std::size_t longest = 0;
    if (value.is_structured())
        for (auto const& item : value)
            longest = std::max(longest, longest_string(item));
    return longest;
}

// Every string longer than `keep` bytes cut to at most `keep`, on a character boundary.
void cut_strings(Value& value, std::size_t keep)
{
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (text.size() <= keep)
            return;
        auto const kept = velmora::base::utf8_prefix(text, keep);
        text = fmt::format("{}… [truncated: {} of {} bytes shown]", kept, kept.size(), text.size());
        return;
    }
    if (value.is_structured())
        for (auto& item : value)
            cut_strings(item, keep);
}

std::string cut_text(Value const& value, std::size_t keep)
{
    Value copy = value;
    cut_strings(copy, keep);
    return velmora::json::write_compact(copy);
}

}

std::optional<std::string> compact_within(Value const& value, std::size_t limit)
{
    auto whole = velmora::json::write_compact(value);
    if (whole.size() <= limit)
        return whole;
    auto emptied = cut_text(value, 0);
    if (emptied.size() > limit)
        return std::nullopt;
    // The largest cut that fits: a longer keep never makes the text shorter, but for the few
    // strings just past it, whose note outweighs what is cut, so the search ends on one that
    // was measured to fit.
    std::size_t low = 0;
    std::size_t high = longest_string(value);
    std::string best = std::move(emptied);
    while (low < high) {
        auto const middle = low + (high - low + 1) / 2;
        auto text = cut_text(value, middle);
        if (text.size() <= limit) {
            low = middle;
            best = std::move(text);
        } else {
            high = middle - 1;
        }
    }
    return best;
}

}
