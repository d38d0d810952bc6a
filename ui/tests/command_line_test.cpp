// What the process does with its command line before any user interface exists: a command
// started with "--cli" ends it with the command's status, unless a product command answers
// with a negative status and so asks for the application itself.

#include <velmora/ui/facade.h>

#include <gtest/gtest.h>

namespace velmora::ui {
namespace {

TEST(CommandLine, CommandsEndTheProcessUnlessTheyAskForTheApplication)
{
    using facade::CommandLineOutcome;
    struct Case {
        std::vector<std::string> args;
        int status; // what the command answers when it runs
        CommandLineOutcome outcome;
        std::vector<std::string> ran; // the command's arguments, when it ran
    };
    Case const cases[] = {
        { {}, 0, {}, {} },
        { { "--new-window" }, 0, {}, {} },
        { { "--cli", "apps" }, 0, { .exit_status = 0 }, { "apps" } },
        { { "--cli", "apps", "--json" }, 3, { .exit_status = 3 }, { "apps", "--json" } },
        { { "--cli", "open-ui" }, -1, { .drop_arguments = true }, { "open-ui" } },
        { { "--cli" }, -1, { .drop_arguments = true }, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::optional<std::vector<std::string>> ran;
        auto outcome = facade::settle_command_line(c.args, [&](std::vector<std::string> const& args) {
            ran = args;
            return c.status;
        });
        EXPECT_EQ(outcome, c.outcome);
        bool const runs = !c.args.empty() && c.args.front() == "--cli";
        EXPECT_EQ(ran.has_value(), runs);
        if (ran) {
            EXPECT_EQ(*ran, c.ran);
        }
    }
}

}
}
