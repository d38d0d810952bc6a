#pragma once

// Where an address leads, as the person who approves opening it is shown it: the site it opens
// named apart from the address as the agent wrote it, which may put another site's name where a
// person reads one.

#include <optional>
#include <string>
#include <string_view>

namespace brevon::agent_tools::destination {

struct Site {
    // The clause the question shows: "to the site https://b.example", with the user name and
    // password the address carries before its host, and a note when the host's name mixes
    // scripts (it is then shown in its ASCII form).
    std::string words;
    // The site's origin as the browser reads the address, its host as shown.
    std::string origin;
};

// A file of this computer is named as such, with what opening it lets automation do. None for
// an address with no site of its own (about:blank, data:), or none at all.
std::optional<Site> of(std::string_view url);

}
