#pragma once

// The environment a test's child program starts with, made before the fork: a child that
// allocates after it may wait for good on a lock another thread of the test held as it forked.

#include <algorithm>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace velmora::testing {

// This process's environment with `given` laid over it as putenv would leave it: an entry of a
// name replaces this process's, a later entry of a name wins, and one without "=" leaves the name
// out.
inline std::vector<std::string> environment_with(std::vector<std::string> const& given)
{
    auto const name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        std::string_view const entry(*e);
        bool const replaced = std::ranges::any_of(given, [&](std::string const& other) { return name_of(other) == name_of(entry); });
        if (!replaced)
            entries.emplace_back(entry);
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        bool const later = std::any_of(given.begin() + std::ptrdiff_t(i) + 1, given.end(),
            [&](std::string const& other) { return name_of(other) == name_of(given[i]); });
        if (!later && given[i].find('=') != std::string::npos)
            entries.push_back(given[i]);
    }
    return entries;
}

// The null-ended list of pointers a call of the exec family takes, into `texts`.
inline std::vector<char*> exec_list(std::vector<std::string>& texts)
{
    std::vector<char*> list;
    for (auto& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

}
