#pragma once

// The table `ny` is installed from, as facts a reader of the API can use: the reference of the
// API is generated from it (docs/api-reference.md), and a test checks it against the installed
// API.

#include <velmora/logic/call/authorization.h>

#include <optional>
#include <string_view>
#include <vector>

namespace velmora::logic {

// One member, in installation order: its script path ("ny.fs.write", "NyFile.prototype.text"),
// its declared parameter count, what a call answers and, for a privileged member, the route its
// caller is checked against.
struct NyMemberFact {
    enum class Answer : unsigned char { Value, Promise, Subscription, Task };
    std::string_view path;
    unsigned length = 0;
    Answer answer = Answer::Value;
    std::optional<authorization::LogicRoute> route;
};

std::vector<NyMemberFact> ny_member_table();

}
