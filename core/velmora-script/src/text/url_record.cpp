// Serialization of URL records, the parts the URL object reads and writes, and the
// application/x-www-form-urlencoded format of URLSearchParams.

#include "url_encode_sets.h"
#include "url_record.h"

#include <velmora/base/strings.h>

namespace velmora::script::url {

namespace {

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

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are not one
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence(std::string_view s, std::size_t i)
{
    auto const b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    unsigned const lead = b(i);
    if (lead < 0x80)
        return 1;
    auto const cont = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        return k < s.size() && b(k) >= low && b(k) <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF)
        return cont(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        unsigned const low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned const high = lead == 0xED ? 0x9F : 0xBF;
        return cont(i + 1, low, high) && cont(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        unsigned const low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned const high = lead == 0xF4 ? 0x8F : 0xBF;
        return cont(i + 1, low, high) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    return 0;
}

// Bytes of the maximal prefix of an ill-formed sequence that could still have begun a
// well-formed one: each such prefix becomes one U+FFFD, as the web's UTF-8 decoder does.
std::size_t invalid_prefix(std::string_view s, std::size_t i)
{
    auto const b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    unsigned const lead = b(i);
    std::size_t needed = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 1;
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < needed; ++k) {
        unsigned const byte = b(i + length);
        if (i + length >= s.size() || byte < low || byte > high)
            break;
        low = 0x80;
        high = 0xBF;
        ++length;
    }
    return length;
}

void append_path(std::string& out, UrlRecord const& url)
{
    if (url.opaque_path) {
        out += url.path.empty() ? std::string_view {} : std::string_view(url.path[0]);
        return;
    }
    for (auto const& segment : url.path) {
        out += '/';
        out += segment;
    }
}

void append_host_and_port(std::string& out, UrlRecord const& url)
{
    out += *url.host;
    if (url.port) {
        out += ':';
        out += std::to_string(*url.port);
    }
}

}

std::string to_valid_utf8(std::string_view bytes)
{
    if (base::is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        if (auto const length = utf8_sequence(bytes, i)) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            i += invalid_prefix(bytes, i);
        }
    }
    return out;
}

std::string percent_decode(std::string_view input)
{
    if (input.find('%') == std::string_view::npos)
        return std::string(input);
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        auto const c = static_cast<unsigned char>(input[i]);
        if (c == '%' && i + 2 < input.size()) {
            int const high = hex_value(static_cast<unsigned char>(input[i + 1]));
            int const low = hex_value(static_cast<unsigned char>(input[i + 2]));
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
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
    append_path(out, url);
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
    auto decode = [](std::string_view text) {
        std::string plus;
        if (text.find('+') != std::string_view::npos) {
            plus.assign(text);
            for (char& c : plus) {
                if (c == '+')
                    c = ' ';
            }
            text = plus;
        }
        return to_valid_utf8(percent_decode(text));
    };
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('&', start);
        if (end == std::string_view::npos)
            end = input.size();
        auto const sequence = input.substr(start, end - start);
        if (!sequence.empty()) {
            auto const equals = sequence.find('=');
            auto const name = sequence.substr(0, equals);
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
