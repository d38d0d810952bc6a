#pragma once

// The table `ny` is installed from, as facts a reader of the API can use: the reference of the
// API is generated from it (docs/api-reference.md), and a test checks it against the installed
// API.

#include <velmora/logic/call/authorization.h>
#include <velmora/script/engine/engine.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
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

namespace velmora::logic {

// A member an extension of the logic installs beside the framework's (`ny.brevon`, `ny.cloud`,
// a class of its own): its installer takes the name and parameter count from here, the
// reference the rest, so the two cannot drift apart.
struct NyExtensionMember {
    std::string_view path;
    unsigned length = 0;
    NyMemberFact::Answer answer = NyMemberFact::Answer::Value;
    std::string_view audience; // the apps it is installed for
    std::string_view note;     // what it takes and answers

    constexpr std::string_view name() const { return path.substr(path.rfind('.') + 1); }
};

// The member of `table` at `path`; a path the table lacks does not compile.
template <std::size_t N>
consteval NyExtensionMember const& extension_member(NyExtensionMember const (&table)[N], std::string_view path)
{
    for (auto const& member : table)
        if (member.path == path)
            return member;
    throw "the member table has no such path";
}

// Defines `member` on `target` under its name and parameter count.
inline std::expected<JSObjectRef, script::ScriptError> define_member(JSContextRef ctx, JSObjectRef target,
    NyExtensionMember const& member, script::NativeFunction function, script::PropertyFlags flags = script::PropertyFlags::Default)
{
    return script::define_function(ctx, target, member.name(), member.length, std::move(function), flags);
}

}
