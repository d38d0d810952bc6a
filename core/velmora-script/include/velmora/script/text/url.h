#pragma once

// The installer of the web's URL and URLSearchParams, and the URL parser for native code that must
// agree with them.

#include <velmora/script/engine/error.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::script {

class Context;

// Installs URL and URLSearchParams as the web's URL standard defines them.
std::expected<void, ScriptError> install_url(Context& context);

// A URL parsed the way the script's URL class parses it, for native code that must agree with
// it (a network guard checking a request's host, for one). The parts read as the URL object's
// properties of the same names.
struct UrlParts {
    std::string href;
    std::string origin;
    std::string protocol;
    std::string username;
    std::string password;
    std::string host;
    std::string hostname;
    std::string port;
    std::string pathname;
    std::string search;
    std::string hash;
};
// None when the input (or the base) is not a valid URL.
std::optional<UrlParts> parse_url(std::string_view input, std::optional<std::string_view> base = std::nullopt);

}
