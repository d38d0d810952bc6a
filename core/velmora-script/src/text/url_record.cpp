// Serialization of URL records, the parts the URL object reads and writes, and the
// application/x-www-form-urlencoded format of URLSearchParams.

#include "url_encode_sets.h"
#include "url_record.h"

#include <velmora/base/text/strings.h>

namespace velmora::script::url {

namespace {

// Gives 0 to 15, or -1 for a byte that is no hex digit, so percent_decode can test both digits
// before it combines them. Both letter cases count: 'f' and 'F' give 15.
int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An opaque path is written as it stands, while a segmented one gets a slash before each segment.
// The segments "a" and "" give "/a/", and an empty list gives nothing.
void append_path(std::string& out, UrlRecord const& url)
{
    if (url.opaque_path) {
        // The vector may be empty even with `opaque_path` set, so path[0] is read only after the
        // check.
        out += url.path.empty() ? std::string_view {} : std::string_view(url.path[0]);
        return;
    }
    for (auto const& segment : url.path) {
        out += '/';
        out += segment;
    }
}

// Dereferences the host unchecked, so it may only be called for a record that has one. An empty
// host is fine and writes nothing.
void append_host_and_port(std::string& out, UrlRecord const& url)
{
    out += *url.host;
    if (url.port) {
        out += ':';
        out += std::to_string(*url.port);
    }
}

}

std::string percent_decode(std::string_view input)
{
    if (input.find('%') == std::string_view::npos)
        return std::string(input);
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        auto const c = static_cast<unsigned char>(input[i]);
        // An escape needs two more bytes, so i + 2 must still be a valid index. For "%41" the test
        // is 2 < 3 and the result is "A"; for "a%4" it is 3 < 3, and the percent sign is copied
        // literally.
        if (c == '%' && i + 2 < input.size()) {
            int const high = hex_value(static_cast<unsigned char>(input[i + 1]));
            int const low = hex_value(static_cast<unsigned char>(input[i + 2]));
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Moves to the second digit, and the loop's increment goes on from there. Decoded
                // bytes are not looked at again: "%2541" becomes "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string serialize_path(UrlRecord const& url)
{
    std::string out;
    append_path(out, url);
    return out;
}

std::string serialize(UrlRecord const& url, bool exclude_fragment)
{
    std::string out;
    out.reserve(url.scheme.size() + 32);
    out += url.scheme;
    out += ':';
    if (url.host) {
        out += "//";
        // A password without a username still needs the separator and is written as ":pw@".
        if (url.includes_credentials()) {
            out += url.username;
            if (!url.password.empty()) {
                out += ':';
                out += url.password;
            }
            out += '@';
        }
        append_host_and_port(out, url);
    } else if (!url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
        // Without this a path starting with an empty segment would read back as a host.
        out += "/.";
    }
    // For scheme "x", no host and the segments "" and "a", the text so far is "x:/." and the path
    // completes it to "x:/.//a".
    append_path(out, url);
    // Presence counts here, not content: a query that is present but empty still writes its "?",
    // whereas get_part returns an empty string for it.
    if (url.query) {
        out += '?';
        out += *url.query;
    }
    if (!exclude_fragment && url.fragment) {
        out += '#';
        out += *url.fragment;
    }
    return out;
}

std::string origin(UrlRecord const& url)
{
    // The path of a blob URL is itself a URL, so it is parsed and its origin is used. Only http
    // and https pass the test, which limits the recursion to one step; a failed parse gives
    // "null".
    if (url.scheme == "blob") {
        auto inner = parse(serialize_path(url));
        if (inner && (inner->scheme == "http" || inner->scheme == "https"))
            return origin(*inner);
        return "null";
    }
    if (url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" || url.scheme == "wss"
        || url.scheme == "ftp") {
        std::string out = url.scheme + "://";
        append_host_and_port(out, url);
        return out;
    }
    return "null";
}

std::string get_part(UrlRecord const& url, Part part)
{
    switch (part) {
    case Part::Href:
        return serialize(url);
    case Part::Origin:
        return origin(url);
    case Part::Protocol:
        return url.scheme + ":";
    case Part::Username:
        return url.username;
    case Part::Password:
        return url.password;
    case Part::Host: {
        if (!url.host)
            return {};
        std::string out;
        append_host_and_port(out, url);
        return out;
    }
    case Part::Hostname:
        return url.host.value_or(std::string());
    case Part::Port:
        return url.port ? std::to_string(*url.port) : std::string();
    case Part::Pathname:
        return serialize_path(url);
    case Part::Search:
        return url.query && !url.query->empty() ? "?" + *url.query : std::string();
    case Part::Hash:
        return url.fragment && !url.fragment->empty() ? "#" + *url.fragment : std::string();
    }
    return {};
}

// The results of parse_into are dropped, so a refused value is not reported and a caller has to
// read the record to see what changed.
void set_part(UrlRecord& url, Part part, std::string_view value)
{
    switch (part) {
    case Part::Href:
    case Part::Origin:
        return;
    case Part::Protocol: {
        std::string input(value);
        input += ':';
        (void)parse_into(input, url, State::SchemeStart);
        return;
    }
    case Part::Username:
    case Part::Password: {
        if (url.cannot_have_credentials_or_port())
            return;
        // An empty value leaves this string empty and so clears the field.
        std::string encoded;
        for (char c : value)
            percent_encode_byte(encoded, static_cast<unsigned char>(c), EncodeSet::Userinfo);
        (part == Part::Username ? url.username : url.password) = std::move(encoded);
        return;
    }
    case Part::Host:
    case Part::Hostname:
        if (url.opaque_path)
            return;
        (void)parse_into(value, url, part == Part::Host ? State::Host : State::Hostname);
        return;
    case Part::Port:
        if (url.cannot_have_credentials_or_port())
            return;
        if (value.empty())
            url.port.reset();
        else
            (void)parse_into(value, url, State::Port);
        return;
    case Part::Pathname:
        if (url.opaque_path)
            return;
        url.path.clear();
        (void)parse_into(value, url, State::PathStart);
        return;
    case Part::Search:
        if (value.empty()) {
            url.query.reset();
            return;
        }
        if (value.starts_with('?'))
            value.remove_prefix(1);
        // The value "?" ends here as a present, empty query, while "" above removes the query
        // altogether. The fragment below follows the same pattern.
        url.query = std::string();
        (void)parse_into(value, url, State::Query);
        return;
    case Part::Hash:
        if (value.empty()) {
            url.fragment.reset();
            return;
        }
        if (value.starts_with('#'))
            value.remove_prefix(1);
        url.fragment = std::string();
        (void)parse_into(value, url, State::Fragment);
        return;
    }
}

Pairs parse_form(std::string_view input)
{
    Pairs pairs;
    // Plus signs become spaces before percent-decoding. In the opposite order the "+" produced by
    // "%2B" would be turned into a space as well.
    auto decode = [](std::string_view text) {
        std::string plus;
        if (text.find('+') != std::string_view::npos) {
            plus.assign(text);
            for (char& c : plus) {
                if (c == '+')
                    c = ' ';
            }
            // The view now points into `plus`, which is declared outside the block so that it
            // lives until the lambda returns.
            text = plus;
        }
        return base::utf8_lossy(percent_decode(text));
    };
    std::size_t start = 0;
    // `start` may equal the size, which covers empty input and a trailing "&"; end + 1 then passes
    // the size and ends the loop. "a=1&&b" yields "a=1", "" and "b", and the empty one is skipped.
    while (start <= input.size()) {
        auto end = input.find('&', start);
        if (end == std::string_view::npos)
            end = input.size();
        auto const sequence = input.substr(start, end - start);
        if (!sequence.empty()) {
            auto const equals = sequence.find('=');
            auto const name = sequence.substr(0, equals);
            // Only the first "=" splits, so "a=b=c" has the value "b=c". Without one, the whole
            // sequence is the name and the value is empty.
            auto const value = equals == std::string_view::npos ? std::string_view {} : sequence.substr(equals + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        start = end + 1;
    }
    return pairs;
}

void serialize_form_component(std::string& out, std::string_view text)
{
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte == ' ')
            out += '+';
        else
            percent_encode_byte(out, byte, EncodeSet::Form);
    }
}

// The "=" is written even for an empty value, so "a" read by parse_form comes back as "a=".
std::string serialize_form(Pairs const& pairs)
{
    std::string out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        auto const& [name, value] = pairs[i];
        if (i)
            out += '&';
        serialize_form_component(out, name);
        out += '=';
        serialize_form_component(out, value);
    }
    return out;
}

}
