/*
 * Checks the authority that ties a browser document to one session and issues permits that can be
 * revoked, and the registry that passes commands to a terminal surface and their results back. A
 * command is enqueued, taken by its surface, completed by id, and its result reaches the caller
 * through a one-shot. Ids count up from 0 across all surfaces, so in the terminal test the later
 * steps depend on the earlier ones.
 */
#include <velmora/nyapp/pages/control_document.h>
#include <velmora/nyapp/routes/terminal_automation.h>

#include "app/nyapp_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::nyapp;
using namespace std::chrono_literals;

TEST(ControlDocumentAuthority, MatchesOnlyTheSessionAndSecretItWasMadeWith)
{
    ControlDocumentAuthority authority("session-1", "secret-1");
    struct Case {
        std::string_view session;
        std::string_view secret;
        bool match;
    };
    // The empty pair and the trailing space show that the comparison is exact: blanks are not a
    // wildcard and nothing is trimmed.
    static Case const CASES[] = {
        { "session-1", "secret-1", true },
        { "session-1", "secret-2", false },
        { "session-2", "secret-1", false },
        { "", "", false },
        { "session-1", "secret-1 ", false },
    };
    for (auto const& c : CASES)
        EXPECT_EQ(authority.matches(c.session, c.secret), c.match) << c.session << " / " << c.secret;
    auto binding = authority.v3_inbound_binding();
    EXPECT_EQ(binding.session_id(), "session-1");

    // Permits issued before a revocation end; later ones are valid.
    auto before = authority.gate().issue_permit();
    EXPECT_TRUE(before->is_valid());
    authority.gate().revoke_all();
    EXPECT_FALSE(before->is_valid());
    EXPECT_TRUE(authority.gate().issue_permit()->is_valid());
}

TEST(ControlDocumentAuthority, APermitTellsItsWaitersOnceWhenItIsRevoked)
{
    ControlDocumentAuthority authority("session-1", "secret-1");
    auto revoked = authority.gate().issue_permit();
    // Comes from the same gate, so revoke_all ends it too. It has no waiter, so its end does not
    // show in the count.
    auto kept = authority.gate().issue_permit();
    int told = 0;
    revoked->on_revoked([&] { ++told; });
    revoked->on_revoked([&] { ++told; });
    EXPECT_EQ(told, 0);
    authority.gate().revoke_all();
    EXPECT_EQ(told, 2);
    kept->revoke();
    revoked->revoke(); // a second revocation tells no one again
    EXPECT_EQ(told, 2);
    revoked->on_revoked([&] { ++told; }); // already revoked: at once
    EXPECT_EQ(told, 3);

    auto valid = authority.gate().issue_permit();
    valid->on_revoked([&] { ++told; });
    // A permit that is still valid does not call its waiter, so the count stays at 3.
    EXPECT_EQ(told, 3);
}

TEST(TerminalAutomation, CommandsAreHandedOutInOrderAndAnsweredOnce)
{
    nyapp::testing::AppBed bed;
    // This test's platform is the process's registered one while it runs, and no longer after.
    clear_platform();
    struct PlatformCleared {
        // Runs also when a failed ASSERT leaves the test early, and before bed is destroyed, since
        // cleared is declared after it.
        ~PlatformCleared() { clear_platform(); }
    } const cleared;
    ASSERT_TRUE(register_platform(bed.platform));
    auto native = std::make_shared<TerminalAutomationAuthority>(bed.platform);
    TerminalAutomationRegistry registry;
    // Renders the next command as one line of JSON, or as an empty string when none is waiting, so
    // that id, action and parameters are compared together.
    auto const take = [&](std::string const& surface) -> std::string {
        auto command = registry.take_next_command(surface);
        if (!command)
            return {};
        return fmt::format(R"({{"id":{},"action":"{}","params":{}}})", command->id, command->action, command->params.dump());
    };
    EXPECT_EQ(take("main"), ""); // no authority installed yet
    EXPECT_FALSE(registry.publish_snapshot("main", "{}"));
    EXPECT_FALSE(registry.complete_command(0, true, "{}"));
    ASSERT_TRUE(registry.install_authority(native));
    // An authority can be installed once; even the same object is refused the second time.
    EXPECT_FALSE(registry.install_authority(native));

    auto first = registry.enqueue("main", "click", R"({"x":1})", native);
    auto second = registry.enqueue("main", "type", R"({"text":"a"})", native);
    EXPECT_EQ(take("main"), R"({"id":0,"action":"click","params":{"x":1}})");
    EXPECT_TRUE(registry.complete_command(0, true, R"({"done": true})"));
    EXPECT_FALSE(registry.complete_command(0, true, R"({"done": true})"));
    ASSERT_EQ(first.wait_for(1s), base::OneShotStatus::Ready);
    // The result is parsed and written out again in compact form, so {"done": true} arrives
    // without the space.
    EXPECT_EQ(first.take(), TerminalCommandResult(R"({"done":true})"));

    EXPECT_EQ(take("main"), R"({"id":1,"action":"type","params":{"text":"a"}})");
    // Completion succeeds although the text is not JSON: the waiting caller does get an answer,
    // and that answer is an error.
    EXPECT_TRUE(registry.complete_command(1, true, "{oops"));
    ASSERT_EQ(second.wait_for(1s), base::OneShotStatus::Ready);
    EXPECT_TRUE(second.take()->error().starts_with("invalid terminal automation result: "));

    // Removing a workspace fails what is still pending there, and only there.
    auto lost = registry.enqueue("side", "scroll", "{}", native);
    auto kept = registry.enqueue("main", "scroll", "{}", native);
    registry.remove_workspace("side");
    ASSERT_EQ(lost.wait_for(1s), base::OneShotStatus::Ready);
    EXPECT_EQ(lost.take()->error(), "terminal surface 'side' closed before the command completed");
    EXPECT_EQ(kept.wait_for(10ms), base::OneShotStatus::Pending);
    EXPECT_EQ(take("side"), "");

    // A failure carries the front end's text as it is; an answer nobody waits for any more is
    // reported as not received.
    EXPECT_EQ(take("main"), R"({"id":3,"action":"scroll","params":{}})");
    EXPECT_TRUE(registry.complete_command(3, false, "no such pane"));
    ASSERT_EQ(kept.wait_for(1s), base::OneShotStatus::Ready);
    EXPECT_EQ(kept.take()->error(), "no such pane");
    {
        // The receiver is destroyed at the closing brace, but the command stays queued. It is
        // still handed out with id 4, and its completion is what reports that nobody is waiting.
        auto dropped = registry.enqueue("main", "focus", "{}", native);
    }
    EXPECT_EQ(take("main"), R"({"id":4,"action":"focus","params":{}})");
    EXPECT_FALSE(registry.complete_command(4, true, "{}"));

    EXPECT_TRUE(registry.publish_snapshot("main", R"({"title": "x"})"));
    // Snapshots are also stored in compact form, so the space after the colon is gone.
    EXPECT_EQ(registry.snapshot("main"), R"({"title":"x"})");
    EXPECT_TRUE(registry.publish_snapshot("main", "{").error().starts_with("invalid terminal automation snapshot: "));
}
