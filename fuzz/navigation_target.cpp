// Navigation targets from JSON text (stored notification intents, script calls).
//
// Checked: what the strict reader accepts either fails with an Invalid error or yields a target
// that passes its own budget check, whose query or parameters write to at most 2048 bytes, and
// whose description never shows a query or parameter value.

#include "fuzz_support.h"

#include <velmora/json/text.h>
#include <velmora/service/navigation.h>

#include <nlohmann/json.hpp>

using namespace velmora;
using service::navigation::NavigationTarget;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto value = json::parse(text);
    if (!value)
        return 0;
    auto target = NavigationTarget::from_json(*value);
    if (!target) {
        FUZZ_CHECK(target.error().kind() == service::navigation::NavigationError::Kind::Invalid,
            "a refusal that is not Invalid for " + fuzz::printable(text));
        return 0;
    }
    FUZZ_CHECK(target->check_shape().has_value(), "an accepted target fails its budgets: " + fuzz::printable(text));
    auto const description = target->describe();
    auto const check_map = [&](json::Value const& map) {
        FUZZ_CHECK(map.is_object() && json::write_compact(map).size() <= 2048, "an oversized map: " + fuzz::printable(text));
        // The description ends with the member names alone: no value ever shows.
        std::string keys;
        for (auto const& [key, member] : map.items())
            keys += (keys.empty() ? "" : ",") + key;
        FUZZ_CHECK(description.ends_with("(" + keys + ")"), "the description shows more than names: " + fuzz::printable(text));
    };
    if (auto const* page = std::get_if<NavigationTarget::Page>(&target->value))
        check_map(page->query.get());
    else if (auto const* app = std::get_if<NavigationTarget::App>(&target->value))
        check_map(app->query.get());
    else if (auto const* route = std::get_if<NavigationTarget::Route>(&target->value))
        check_map(route->params.get());
    else if (std::holds_alternative<NavigationTarget::AppLink>(target->value))
        FUZZ_CHECK(description == "appLink", "a link's address shows in its description");
    return 0;
}
