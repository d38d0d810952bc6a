#include "strict_json.h"

#include <algorithm>
#include <vector>

namespace velmora::cloud::detail {

std::expected<json::Value, std::string> parse_strict(std::string_view text)
{
    std::vector<std::vector<std::string>> seen;
    std::string duplicate;
    auto callback = [&](int, json::Value::parse_event_t event, json::Value& parsed) {
        switch (event) {
        case json::Value::parse_event_t::object_start:
            seen.emplace_back();
            break;
        case json::Value::parse_event_t::object_end:
            if (!seen.empty())
                seen.pop_back();
            break;
        case json::Value::parse_event_t::key:
            if (!seen.empty()) {
                auto key = parsed.get<std::string>();
                if (duplicate.empty() && std::ranges::find(seen.back(), key) != seen.back().end())
                    duplicate = key;
                seen.back().push_back(std::move(key));
            }
            break;
        default:
            break;
        }
        return true;
    };
    try {
        auto value = json::Value::parse(text.begin(), text.end(), callback);
        if (!duplicate.empty())
            return std::unexpected("duplicate field `" + duplicate + "`");
        return value;
    } catch (std::exception const& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}
