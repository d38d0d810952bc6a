/*
 * Builds the startup options of a mini-app from a URL or from a page name with a JSON query, and
 * converts queries between text and JSON. Options hold the query without its leading "?";
 * launch_options_value parses it into an object again. append_page_query is the writing side and
 * parse_query_string the reading side. The channel parsers at the end treat a blank text as no
 * request.
 */
#include <velmora/nyapp/app/startup_options.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace velmora::nyapp {

NyAppStartupOptions NyAppStartupOptions::new_(std::string_view url)
{
    auto [path, query] = split_path_query(url);
    NyAppStartupOptions options;
    options.path = std::move(path);
    // "home" and "home?" both end up with an empty query here.
    options.query = query.value_or(std::string());
    return options;
}

// An absent page is allowed and leaves page_name unset, but a blank one is an error. A null query
// pointer means no query.
std::expected<NyAppStartupOptions, std::string> NyAppStartupOptions::for_page(
    std::optional<std::string_view> page, json::Value const* query)
{
    NyAppStartupOptions options;
    if (page) {
        auto const trimmed = base::trim(*page);
        if (trimmed.empty())
            return std::unexpected(std::string("page must be a non-empty configured page name"));
        options.page_name = std::string(trimmed);
    }
    if (query) {
        auto encoded = VELMORA_TRY(append_page_query(std::string(), *query));
        std::string_view text = encoded;
        // Appending to an empty path yields "?a=1", while the options store "a=1". A query with
        // only null members yields an empty text, which has no mark to cut.
        if (text.starts_with('?'))
            text.remove_prefix(1);
        options.query = std::string(text);
    }
    return options;
}

// Callable on an rvalue only: the options are moved through, so the call can be chained onto a
// temporary.
NyAppStartupOptions NyAppStartupOptions::set_panel_id(std::string panel_id) &&
{
    this->panel_id = std::move(panel_id);
    return std::move(*this);
}

json::Value NyAppStartupOptions::launch_options_value() const
{
    json::Value value = json::Value::object();
    if (!path.empty())
        value["path"] = path;
    // Written even when empty, as an empty object, whereas path and url are left out when they are
    // empty.
    value["query"] = parse_query_string(query);
    if (!url.empty())
        value["url"] = url;
    value["scene"] = scene;
    return value;
}

std::pair<std::string, std::optional<std::string>> split_path_query(std::string_view target)
{
    // The first "?" divides: "home?a=1?b" gives "home" and "a=1?b". With "home?" the query is
    // present but empty, which differs from no query.
    auto const mark = target.find('?');
    if (mark == std::string_view::npos)
        return { std::string(target), std::nullopt };
    return { std::string(target.substr(0, mark)), std::string(target.substr(mark + 1)) };
}

namespace {

// RFC 3986 decoding; a "%" without two hexadecimal digits stays as it is, "+" stays "+".
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. For "%41" i + 2 is 2 and the size 3, so it decodes
        // to 4 * 16 + 1 = 65, "A"; "%4" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int const hi = base::hex_digit_value(text[i + 1]);
            int const lo = base::hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// A query value as text: strings unquoted, everything else as its compact JSON.
std::string query_text(json::Value const& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    return json::write_compact(value);
}

}

json::Value parse_query_string(std::string_view query)
{
    json::Value object = json::Value::object();
    if (query.empty())
        return object;
    std::size_t start = 0;
    while (true) {
        auto const end = query.find('&', start);
        auto const piece = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto const eq = piece.find('=');
        std::string key;
        std::string value;
        // A piece without "=" becomes a key with an empty value: "a=1&b" gives "1" for a and ""
        // for b. Values are strings throughout, so 1 is not turned back into a number.
        if (eq == std::string_view::npos) {
            key = std::string(piece);
        } else {
            key = std::string(piece.substr(0, eq));
            auto const raw = piece.substr(eq + 1);
            value = percent_decode(raw);
            // A value such as "%FF" decodes to bytes that are not UTF-8, so its undecoded text is
            // kept.
            if (!base::is_valid_utf8(value))
                value = std::string(raw);
        }
        // Assigning an existing key keeps its first position in an ordered object.
        object[key] = std::move(value);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return object;
}

// Null members are dropped. Path "home?x=1" with b = 2 and a = "t" gives "home?x=1&a=t&b=2".
std::expected<std::string, std::string> append_page_query(std::string path, json::Value const& query)
{
    if (!query.is_object())
        return std::unexpected(std::string("query must be an object"));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto const& [key, value] : query.items()) {
        if (value.is_null())
            continue;
        pairs.emplace_back(key, query_text(value));
    }
    // Returning early keeps a bare "?" off the path.
    if (pairs.empty())
        return path;
    // Sorting by key makes the result independent of the object's member order.
    std::sort(pairs.begin(), pairs.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    std::string joined;
    for (auto const& [key, value] : pairs) {
        if (!joined.empty())
            joined.push_back('&');
        joined += base::percent_encode(key);
        joined.push_back('=');
        joined += base::percent_encode(value);
    }
    path.push_back(path.find('?') == std::string::npos ? '?' : '&');
    path += joined;
    return path;
}

std::expected<std::optional<Channel>, std::string> parse_requested_channel(std::optional<std::string_view> channel)
{
    if (!channel)
        return std::nullopt;
    // Blank text counts as no request instead of a parse error.
    if (base::trim(*channel).empty())
        return std::nullopt;
    auto parsed = VELMORA_TRY(update::parse_channel(*channel));
    return parsed;
}

std::expected<Channel, std::string> parse_optional_channel(std::optional<std::string_view> channel)
{
    auto requested = VELMORA_TRY(parse_requested_channel(channel));
    return requested.value_or(Channel::Release);
}

}
