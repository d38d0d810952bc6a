#pragma once

// The URL record of the web's URL parser and the operations the URL and URLSearchParams
// globals are built on. Input is UTF-8 (the script side hands over scalar values, so lone
// surrogates have already become U+FFFD); every serialized part is ASCII.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::script::url {

struct UrlRecord {
    std::string scheme;
    std::string username;
    std::string password;
    // The serialized host: a domain, "[v6]", a dotted IPv4 address, an opaque host or "".
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    // Segments, or with `opaque_path` the one opaque path text in path[0].
    std::vector<std::string> path;
    bool opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    bool includes_credentials() const { return !username.empty() || !password.empty(); }
    bool cannot_have_credentials_or_port() const { return !host || host->empty() || scheme == "file"; }
};

// Where a parse with a state override starts (the setters of the URL object).
enum class State : unsigned char {
    None,
    SchemeStart,
    Host,
    Hostname,
    Port,
    PathStart,
    Query,
    Fragment,
};

// Parses `input` against an optional base. Failure is std::nullopt.
std::optional<UrlRecord> parse(std::string_view input, UrlRecord const* base = nullptr);
// Re-parses `input` into `url` from the override state; false when the input was refused (the
// record may then be partly updated, as the setters allow).
bool parse_into(std::string_view input, UrlRecord& url, State state_override);

std::string serialize(UrlRecord const& url, bool exclude_fragment = false);
std::string serialize_path(UrlRecord const& url);
std::string origin(UrlRecord const& url);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The parts the URL object shows, by name.
enum class Part : unsigned char {
    Href,
    Origin,
    Protocol,
    Username,
    Password,
    Host,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
};
inline constexpr unsigned PART_COUNT = 11;
std::string get_part(UrlRecord const& url, Part part);
// The setter of that part; `Href` and `Origin` are not handled here (href replaces the whole
// record, origin is read-only).
void set_part(UrlRecord& url, Part part, std::string_view value);

// Hosts. `parse_host` returns the serialized host or std::nullopt on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);
std::optional<std::string> domain_to_ascii(std::string_view domain);

// application/x-www-form-urlencoded.
using Pairs = std::vector<std::pair<std::string, std::string>>;
Pairs parse_form(std::string_view input);
void serialize_form_component(std::string& out, std::string_view text);
std::string serialize_form(Pairs const& pairs);

// Percent-decoding into bytes (base::utf8_lossy makes text of them).
std::string percent_decode(std::string_view input);

}
