#pragma once

// A JSON value that belongs to neither side of the bridge: a mini-app's own data (a query value
// it declared, a panel's query), a host command's result or the terminal workspace's snapshot,
// which the core passes on to automation callers. It crosses as the text its writer wrote; the
// user interface builds or forwards it and never reads it, and the core parses it where it takes
// it in, under the project's reader.

#include <string>
#include <utility>
#include <vector>

namespace velmora::bridge {

struct JsonText {
    std::string text;
    bool operator==(JsonText const&) const = default;
};

// A page query as a mini-app declares it: each member's value is the mini-app's own JSON (a null
// one is left out of the page's address).
using PageQuery = std::vector<std::pair<std::string, JsonText>>;

}
