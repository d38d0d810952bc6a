#pragma once

// nlohmann's reader held to the strict reader's nesting limit, for the callers that keep
// nlohmann's reading rules rather than those of `parse` (<velmora/json/text.h>).

#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace velmora::json {

// nlohmann's own reading rules (a key given twice keeps its last value, nothing else is
// refused beyond the JSON grammar) for the callers that keep them, held to the same nesting
// limit as `parse`: text that is no JSON, or that nests deeper, reads as a discarded value
// (`is_discarded()`). Copying, comparing and writing a value recurse once per level, so no
// value read from a file or a peer may nest without bound. `Json` is nlohmann::json or
// nlohmann::ordered_json (`Value`).
template<class Json>
Json parse_lenient(std::string_view text, std::size_t recursion_limit = ParseOptions {}.recursion_limit);

// The same for callers that report nlohmann's failure texts: text that is no JSON throws the
// reader's `Json::parse_error` (or the `Json::exception` it throws for a number out of range),
// and so does text nested past the limit ("... parse error: recursion limit exceeded").
template<class Json>
Json parse_lenient_or_throw(std::string_view text, std::size_t recursion_limit = ParseOptions {}.recursion_limit);

// The same with nlohmann's parser callback, for callers that watch the reading (a key given
// twice, say); the nesting limit is checked before the callback sees the event.
template<class Json>
Json parse_lenient_or_throw(std::string_view text, typename Json::parser_callback_t const& callback,
    std::size_t recursion_limit = ParseOptions {}.recursion_limit);

}
