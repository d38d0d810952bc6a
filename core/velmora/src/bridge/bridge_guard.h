#pragma once

// The guards of the exports across the bridge: an unexpected failure inside one (an exception
// escaping a component) is logged as "panic in {export}" and the export gives its neutral answer
// instead; so does an export handed text that is not UTF-8, before it reads any of it.

#include <velmora/base/strings.h>
#include <velmora/log/plain.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::bridge {

// A value the two sides never agreed on (an enumeration tag past its last case) means the user
// interface and the core were built against different contracts: acting on it would do
// something neither side meant, so the process stops at once with "Unreachable".
[[noreturn]] inline void contract_broken()
{
    std::fputs("Unreachable\n", stderr);
    std::fflush(stderr);
    std::abort();
}

template<typename T, typename Body>
T guarded(std::string_view name, T neutral, Body&& body)
{
    try {
        return std::forward<Body>(body)();
    } catch (std::exception const& error) {
        VELMORA_LOG_ERROR("velmora::apple", "panic in {}: {}", name, error.what());
    } catch (...) {
        VELMORA_LOG_ERROR("velmora::apple", "panic in {}", name);
    }
    return neutral;
}

// Text crosses the bridge as UTF-8. Bytes that are not (a file name in another encoding, a
// page's broken string) are refused where they enter instead of stopping the program on
// whatever a person or a page handed over: the export answers as for any argument it cannot
// use, and one warning names the export and the parameter, never the bytes.
//
// `parameter_names` is the comma-separated list the macros below spell from their arguments;
// the answer is the name of the first text that is not valid UTF-8, or none.
inline std::optional<std::string_view> invalid_text_argument(
    std::string_view export_name, std::string_view parameter_names, std::initializer_list<std::string_view> texts)
{
    auto const invalid = base::first_invalid_utf8(texts);
    if (!invalid)
        return std::nullopt;
    std::string_view name = parameter_names;
    for (std::size_t skipped = 0; skipped < *invalid; ++skipped)
        name.remove_prefix(std::min(name.size(), name.find(',') + 1));
    name = base::trim_ascii(name.substr(0, name.find(',')));
    VELMORA_LOG_WARN("velmora::apple", "{}: the argument {} is not valid UTF-8", export_name, name);
    return name;
}

// The text of an optional member of a record, empty when it is absent, for the check above.
inline std::string_view text_or_empty(std::optional<std::string> const& text)
{
    return text ? std::string_view(*text) : std::string_view();
}

}

// The first statement of an export that takes text: returns `answer` when one of the named
// text parameters is not valid UTF-8. In `answer`, `invalid_text_parameter` is the parameter's
// name. VELMORA_BRIDGE_TEXT answers the empty value of the export's type (false, 0, an empty
// text, none, a record of empty fields); a void export passes void().
#define VELMORA_BRIDGE_TEXT_OR(answer, ...)                                                               \
    if (auto const invalid_text_parameter                                                                 \
        = ::velmora::bridge::invalid_text_argument(__func__, #__VA_ARGS__, { __VA_ARGS__ }))               \
    return answer
#define VELMORA_BRIDGE_TEXT(...) VELMORA_BRIDGE_TEXT_OR({}, __VA_ARGS__)

