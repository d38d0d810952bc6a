// `brevon --cli agent-mcp`, the tool server an agent starts for its session, refuses to run
// without the session's variables and reports a relay it cannot reach.

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>

using velmora::testing::Child;

TEST(AgentMcpCommand, WithoutTheSessionsVariablesOrItsSocketItEndsWithAStatus)
{
    velmora::testing::TempDir home("brevon-agent-mcp");
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> extra_args;
        int status;
        std::string output_start;
    };
    std::string const missing = "agent-mcp: BREVON_AGENT_MCP / BREVON_AGENT_MCP_TOKEN are not set; this command is started by the Brevon Agent\n";
    Case const cases[] = {
        { {}, {}, 2, missing },
        { { "BREVON_AGENT_MCP=" + (home / "relay.sock").string() }, {}, 2, missing },
        { { "BREVON_AGENT_MCP_TOKEN=abc" }, { "extra", "--ignored" }, 2, missing },
        { { "BREVON_AGENT_MCP=" + (home / "relay.sock").string(), "BREVON_AGENT_MCP_TOKEN=abc" }, {}, 1, "agent-mcp: " },
    };
    for (auto const& c : cases) {
        std::vector<std::string> args { BREVON_BIN, "--cli", "agent-mcp" };
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        // A name without "=" unsets it in the child, so the test's own environment cannot leak in.
        std::vector<std::string> env { "HOME=" + home.path().string(), "BREVON_AGENT_MCP", "BREVON_AGENT_MCP_TOKEN" };
        env.insert(env.end(), c.env.begin(), c.env.end());
        auto cli = Child::spawn(args, env);
        cli.wait_for_output("\x01never", std::chrono::seconds(20));
        EXPECT_EQ(cli.wait_exit(std::chrono::seconds(20)), c.status) << cli.output;
        EXPECT_EQ(cli.output.rfind(c.output_start, 0), 0u) << cli.output;
        EXPECT_EQ(std::count(cli.output.begin(), cli.output.end(), '\n'), 1) << cli.output;
    }
}
