// The relay channel a tool call came in on: a call the app makes without naming a session is
// taken for the newest call of the same tool and arguments an agent of that app sent, and for
// none when no agent sent one.

#include "relayed_calls.h"

#include <velmora/json/text.h>

#include <gtest/gtest.h>

namespace relayed = brevon::agent_tools::relayed;
using velmora::json::Value;

namespace {

Value args_of(std::string_view text) { return *velmora::json::parse(text); }

}

TEST(RelayedCalls, ACallIsOfTheChannelThatSentItsToolAndArgumentsLast)
{
    auto const call = [](std::string_view arguments) {
        return std::string(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"brevon_browser_text")")
            + (arguments.empty() ? "" : std::string(R"(,"arguments":)") + std::string(arguments)) + "}}";
    };
    relayed::note("app.one", "s1\nbusy", call(R"({"tab":"t1","all":true})"));
    relayed::note("app.one", "s1\ncalm", call(R"({"all":true,"tab":"t2"})"));
    relayed::note("app.one", "s1\ncalm", R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})");
    relayed::note("app.one", "s1\ncalm", R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{"name":"tools/call"}})");
    relayed::note("app.one", "s1\ncalm", "tools/call but no JSON");
    relayed::note("app.one", "s2\nagent1", call(""));

    struct Case {
        std::string app;
        std::string_view tool;
        std::string_view args;
        std::optional<std::string> lane;
    };
    for (auto const& c : {
             Case { "app.one", "brevon_browser_text", R"({"all":true,"tab":"t1"})", "s1\nbusy" },
             Case { "app.one", "brevon_browser_text", R"({"tab":"t2","all":true})", "s1\ncalm" },
             // A call sent with no arguments is the call with none.
             Case { "app.one", "brevon_browser_text", "{}", "s2\nagent1" },
             // Another app, another tool or other arguments came in on no channel.
             Case { "app.two", "brevon_browser_text", R"({"tab":"t1","all":true})", std::nullopt },
             Case { "app.one", "brevon_browser_snapshot", R"({"tab":"t1","all":true})", std::nullopt },
             Case { "app.one", "brevon_browser_text", R"({"tab":"t1"})", std::nullopt },
             Case { "app.one", "tools/list", "{}", std::nullopt },
         }) {
        SCOPED_TRACE(c.app + " " + std::string(c.tool) + " " + std::string(c.args));
        EXPECT_EQ(relayed::lane_of(c.app, c.tool, args_of(c.args)), c.lane);
    }

    // The same call sent again on another channel is that channel's from then on.
    relayed::note("app.one", "s3\nagent1", call(R"({"tab":"t1","all":true})"));
    EXPECT_EQ(relayed::lane_of("app.one", "brevon_browser_text", args_of(R"({"tab":"t1","all":true})")), "s3\nagent1");
}
