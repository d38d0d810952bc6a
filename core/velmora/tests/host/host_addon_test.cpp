/*
 * Checks the list of host add-ons and the product commands they bring. Add-ons are registered
 * through a scope object, and a walk calls one hook on a copy of the list in registration order;
 * the walk whose hooks can fail stops at the first error. The command tests cover the name check,
 * registration, and a client that looks a command up and runs its handler. Addon logs hook calls
 * as name plus hook into a vector owned by the test, so the order across add-ons can be compared
 * in one go.
 */
#include <velmora/host/host_addon.h>
#include <velmora/start/product_cli.h>

#include <velmora/base/threads/thread.h>
#include <velmora/control_commands/client.h>
#include <velmora/control_commands/extra.h>
#include <velmora/control_commands/transport.h>
#include <velmora/nyapp/app/resource_grants.h>
#include <velmora/service/navigation.h>

#include <velmora/testing/own_process.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace velmora {
namespace {

using host_addon::HostAddon;

class Addon final : public HostAddon {
public:
    // Keeps a reference to calls, so the vector must outlive the add-on; the tests declare it
    // before they create one.
    explicit Addon(std::vector<std::string>& calls, std::string name)
        : m_calls(calls)
        , m_name(std::move(name))
    {
    }
    void install_product_cli(product_cli::ProductCli& cli) override
    {
        m_calls.push_back(m_name + ".cli");
        // The handler returns 7 so that the client test can tell its result from the client's own
        // 2 and from -1.
        if (command)
            cli.command(*command, "about " + m_name, [](auto&, auto const&) { return 7; });
    }
    // Logs before it fails, so a failing add-on still appears in calls and the test can see where
    // the walk stopped.
    std::expected<void, std::string> install_navigation_routes(service::navigation::NavigationRoutes&) override
    {
        m_calls.push_back(m_name + ".routes");
        if (fail)
            return std::unexpected(m_name + " failed");
        return {};
    }
    void install_logic_extensions() override { m_calls.push_back(m_name + ".logic"); }
    void install_host_apis() override
    {
        m_calls.push_back(m_name + ".apis");
        if (on_apis)
            on_apis();
    }
    // Inserts into granted and leaves what is already there alone; requests for other apps pass
    // through unchanged.
    void issue_app_resource_grants(nyapp::ResourceGrantRequest& request) override
    {
        if (request.app_id == "app.addon")
            request.granted.insert(nyapp::AppResourceGrant::Downloads);
    }
    void start_services() override { }

    bool fail = false;
    std::optional<std::string> command;
    // Lets a test run code in the middle of a walk.
    std::function<void()> on_apis;

private:
    std::vector<std::string>& m_calls;
    std::string m_name;
};

// Walks the add-ons of the whole process, not just those of the calling test, so a registration
// left over from elsewhere would show up in the compared lists.
void run_apis() { host_addon::for_each_host_addon([](HostAddon& addon) { addon.install_host_apis(); }); }

TEST(HostAddons, HooksRunOnASnapshotInRegistrationOrder)
{
    std::vector<std::string> calls;
    auto first = std::make_shared<Addon>(calls, "a");
    host_addon::ScopedHostAddon registered(first);
    host_addon::ScopedHostAddon again(first); // registered twice: called twice
    auto late = std::make_shared<Addon>(calls, "late");
    // A hook that registers an add-on: the running loop does not see it, the next one does.
    std::optional<host_addon::ScopedHostAddon> late_registration;
    // The hook runs four times here, twice in each walk; the check makes sure that only the first
    // run registers the late add-on.
    first->on_apis = [&] {
        if (!late_registration)
            late_registration.emplace(late);
    };
    run_apis();
    EXPECT_EQ(calls, (std::vector<std::string> { "a.apis", "a.apis" }));
    calls.clear();
    run_apis();
    EXPECT_EQ(calls, (std::vector<std::string> { "a.apis", "a.apis", "late.apis" }));
}

TEST(HostAddons, AFailingHookStopsItsLoop)
{
    std::vector<std::string> calls;
    auto first = std::make_shared<Addon>(calls, "a");
    first->fail = true;
    host_addon::ScopedHostAddon registered(first);
    host_addon::ScopedHostAddon second(std::make_shared<Addon>(calls, "b"));
    service::navigation::NavigationRoutes routes;
    // The first error ends the walk and becomes its result. "b" is registered too, and the absence
    // of "b.routes" shows that it was never reached.
    auto result = host_addon::try_each_host_addon(
        [&](HostAddon& addon) { return addon.install_navigation_routes(routes); });
    EXPECT_EQ(result, std::unexpected(std::string("a failed")));
    EXPECT_EQ(calls, (std::vector<std::string> { "a.routes" }));
}

TEST(HostAddons, ResolversAddToTheGrantsAndTheExtensionTaskOwnsItsSnapshot)
{
    nyapp::ResourceGrantRequest none;
    host_addon::resolve_app_resource_grants(none); // no add-on: nothing granted
    EXPECT_TRUE(none.granted.empty());

    std::vector<std::string> calls;
    host_addon::ScopedHostAddon registered(std::make_shared<Addon>(calls, "a"));
    // Host is granted from the start, so the result shows that the add-on's Downloads joins the
    // set and does not replace it.
    nyapp::ResourceGrantRequest request { .app_id = "app.addon", .requested = { nyapp::AppResourceGrant::Host },
        .granted = { nyapp::AppResourceGrant::Host } };
    host_addon::resolve_app_resource_grants(request);
    EXPECT_EQ(request.granted, (std::set { nyapp::AppResourceGrant::Downloads, nyapp::AppResourceGrant::Host }));

    // The add-ons are captured when the task is made, not when it runs: "after" is registered in
    // between and must not be called.
    auto task = host_addon::run_install_logic_extensions();
    host_addon::ScopedHostAddon after(std::make_shared<Addon>(calls, "after"));
    task();
    EXPECT_EQ(calls, (std::vector<std::string> { "a.logic" }));
}

// Tests register add-ons that refer to their own stack: each registration ends with its scope,
// taking out its own entry and no other, so a later walk in the same process never reaches a
// finished test's add-on.
TEST(HostAddons, AScopedRegistrationTakesOutOnlyItsOwnEntryWhenItGoes)
{
    std::vector<std::string> calls;
    auto a = std::make_shared<Addon>(calls, "a");
    host_addon::ScopedHostAddon outer(a);
    {
        host_addon::ScopedHostAddon b(std::make_shared<Addon>(calls, "b"));
        // This is the same object as in outer, under a second entry. If leaving the block removed
        // every entry for that object, outer's would go as well and the last walk would find
        // nothing.
        host_addon::ScopedHostAddon a_again(a);
        run_apis();
        EXPECT_EQ(calls, (std::vector<std::string> { "a.apis", "b.apis", "a.apis" }));
    }
    calls.clear();
    run_apis();
    EXPECT_EQ(calls, (std::vector<std::string> { "a.apis" }));
}

TEST(ProductCli, CommandNamesFollowTheGrammarAndAvoidReservedWords)
{
    std::string const invalid = "use lowercase ASCII words separated by `-`";
    struct Case {
        std::string_view name;
        std::string_view problem; // empty: accepted
    };
    // Digits may follow a letter, as in "sync2-run", but not open the name, as in "2fa". A dash
    // must stand between two words, which rules out "-x", "agent-" and "agent--mcp". Reserved
    // words pass the grammar and fail with a message of their own.
    Case const cases[] = {
        { "agent-mcp", "" }, { "sync2-run", "" }, { "helpdesk", "" }, { "apps", "" },
        { "Agent", invalid }, { "agent--mcp", invalid }, { "-x", invalid }, { "agent_mcp", invalid },
        { "2fa", invalid }, { "", invalid }, { "agent-", invalid },
        { "help", "product CLI command `help` is reserved by Velmora" },
        { "browser", "product CLI command `browser` is reserved by Velmora" },
    };
    for (auto const& c : cases) {
        // An accepted name gives an empty string. For the others only part of the message is
        // compared, so it may hold more than the expected text.
        auto problem = product_cli::check_command_name(c.name);
        if (c.problem.empty())
            EXPECT_EQ(problem, "") << c.name;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
}

TEST(ProductCommandsDeathTest, BadRegistrationsStopTheProcess)
{
    // In this style the child process runs the test binary afresh up to the death statement
    // instead of going on from a bare fork, which matters once other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(product_cli::ProductCli().command("help", "", {}), "product CLI command `help` is reserved by Velmora");
    // "apps" is a valid name and its first registration goes through; the second one on the same
    // object ends the process. The statement runs in a child, and the text is matched against what
    // that child writes to standard error.
    EXPECT_DEATH(
        {
            product_cli::ProductCli cli;
            cli.command("apps", "", {}).command("apps", "", {});
        },
        "product CLI command `apps` was registered more than once");
}

TEST(ProductCli, TheCheckRunsTheClientOnTheCliThread)
{
    VELMORA_NEEDS_OWN_PROCESS("the command-line client is installed once per process and stays, "
                              "holding this test's locals; this test checks the process without it first");
    // No client linked: the process is not a command.
    EXPECT_EQ(product_cli::product_run_cli_if_invoked("/tmp", { "apps" }), -1);

    std::vector<std::string> calls;
    auto addon = std::make_shared<Addon>(calls, "p");
    addon->command = "apps";
    // Has to come before the check below, which collects the commands from the add-ons registered
    // at that time.
    host_addon::ScopedHostAddon registered(addon);

    std::string thread_name;
    // A small client with three outcomes: nullopt when there are no arguments, the handler's
    // result for a registered name, and 2 for an unknown one.
    control_commands::install_client([&](std::filesystem::path const&, std::vector<std::string> const& args)
                                         -> std::optional<int> {
        thread_name = base::current_thread_name();
        if (args.empty())
            return std::nullopt;
        for (auto const& command : control_commands::extra::registrations())
            if (command.name == args.front()) {
                // Only fills the handler's parameter; the add-on's handler does not look at it.
                control_commands::ControlSocket unused("");
                return command.handler(unused, args);
            }
        return 2;
    });
    // The 7 comes from the add-on's handler, so the whole path worked: the add-on's hook, the
    // registered commands, the client's lookup and the handler.
    EXPECT_EQ(product_cli::product_run_cli_if_invoked("/tmp", { "apps" }), 7);
    // The call above returned the handler's result, so the client is done and thread_name can be
    // read here without a lock.
    EXPECT_EQ(thread_name, "cli");
    // The client's nullopt comes out as -1, the same answer as with no client installed.
    EXPECT_EQ(product_cli::product_run_cli_if_invoked("/tmp", {}), -1);

    // A second check in the same process replaces the command rather than adding another.
    product_cli::product_run_cli_if_invoked("/tmp", {});
    auto commands = control_commands::extra::registrations();
    // Three checks have run since the add-on was registered, yet "apps" is listed once.
    EXPECT_EQ(std::ranges::count_if(commands, [](auto const& c) { return c.name == "apps"; }), 1);
}

}
}
