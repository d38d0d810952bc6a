/*
 * Drives the sidebar action calls of `ny.shell` from script and checks three things about each:
 * how its promise settles, which list the host was last given, and which script handlers answer an
 * activation. The fixture puts a shell manager and a recording host into a shared slot, and the
 * calls work through that pair. Each accepted change in these tests gets the next generation
 * number, and handlers are addressed by generation and id, so a stale handler can be told from a
 * current one. The slot outlives the fixture, so teardown has to empty it.
 */
#include "logic_fixture.h"

#include <velmora/logic/ny/ny_api.h>

#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/shell/runtime.h>

namespace velmora::logic::testing {
namespace {

using nyapp::NyAppSessionClass;

// A shell host that shows whatever it is given, or refuses icons it was told to refuse.
class RecordingShellHost final : public shell::ShellHost {
public:
    // Resolving is all or nothing: the first refused icon discards what was resolved before it, so
    // the caller gets either the whole list in its given order or one error that names the icon.
    std::expected<std::vector<shell::ResolvedShellSidebarAction>, shell::ShellError> resolve_sidebar_actions(
        std::uint64_t generation, std::vector<shell::ShellSidebarAction> const& actions) override
    {
        std::vector<shell::ResolvedShellSidebarAction> resolved;
        for (auto const& action : actions) {
            if (action.icon == refused_icon)
                return std::unexpected(shell::ShellError::icon_not_accessible(action.icon));
            // The values are positional and must follow the field order of
            // ResolvedShellSidebarAction. The generation is the caller's; the host never counts on
            // its own.
            resolved.push_back({ action.id, action.label, action.value, action.icon, generation, action.placement, action.disabled });
        }
        return resolved;
    }
    std::expected<void, shell::ShellError> apply_sidebar_actions(std::vector<shell::ResolvedShellSidebarAction> const& actions) override
    {
        // Replaces the list instead of appending to it, so `shown` is the last list that was
        // applied and a refused call leaves it as it was.
        shown = actions;
        return {};
    }
    std::expected<void, shell::ShellError> apply_pins(std::vector<shell::ShellPin> const&) override { return {}; }
    std::expected<void, shell::ShellError> activate(std::string const&, std::uint64_t) override { return {}; }

    // The last case of the bad list test uses this path. Other paths, such as "icons/a.png",
    // resolve without being looked up.
    std::string refused_icon = "icons/missing.png";
    std::vector<shell::ResolvedShellSidebarAction> shown;
};

class SidebarActions : public LogicScriptTest {
protected:
    void SetUp() override
    {
        LogicScriptTest::SetUp();
        m_manager = shell::make_shell_manager(shell::ShellStore("/nonexistent"), {}, {});
        shell::runtime::install_active_shell({ m_manager, m_host });
        // The Control app's session class is needed here: the guest test below gets
        // E_PERMISSION_DENIED for the same API.
        ASSERT_TRUE(install_ny_api(*m_context, app_info(NyAppSessionClass::ControlApp)));
    }
    void TearDown() override
    {
        // The context goes first, while the shell is still active; the slot is emptied after that,
        // under its own mutex.
        LogicScriptTest::TearDown();
        std::lock_guard lock(shell::runtime::active_slot().mutex);
        shell::runtime::active_slot().active.reset();
    }

    // Writes each action as generation:id:label:value, with "-" for a missing value, so "1:b:B:3"
    // is action b of generation 1 with label B and value 3.
    std::vector<std::string> shown() const
    {
        std::vector<std::string> out;
        for (auto const& action : m_host->shown)
            out.push_back(fmt::format("{}:{}:{}:{}", action.generation, action.id, action.label, action.value.value_or("-")));
        return out;
    }

    // Activates an action as the shell host does: the event of its generation reaches the app.
    void activate(std::uint64_t generation, std::string const& id)
    {
        bool done = false;
        // The event name carries both parts of the address, as in "ny.shell.sidebarActions:1:b".
        // The result handed to the callback is ignored, so a stale generation shows only as a
        // click that is missing afterwards.
        nyapp::emit_to_handlers(m_context, nyapp::AppBusScope::app(), fmt::format("ny.shell.sidebarActions:{}:{}", generation, id),
            std::nullopt, [&](std::expected<void, script::ScriptError>) { done = true; });
        m_runtime->loop().run_for([&] { return done; }, 2s);
    }

    std::shared_ptr<shell::ShellManager> m_manager;
    std::shared_ptr<RecordingShellHost> m_host = std::make_shared<RecordingShellHost>();
};

TEST_F(SidebarActions, ReplaceUpdateAndRemoveMoveTheListAndItsHandlersTogether)
{
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.clicks = [];
        const action = (id, placement, extra) => Object.assign({ id, placement, label: id.toUpperCase(), icon: "icons/a.png",
            onActivate: () => clicks.push(id.trim()) }, extra);
        globalThis.action = action;
    )"));
    // Ids and labels are trimmed on the way to the host: ' b ' arrives as "b", and its label " B "
    // as "B".
    EXPECT_EQ(settle("ny.shell.sidebarActions.replace([action('a', 'header'), action(' b ', 'footer', { value: '3' })])"),
        json::Value::parse(R"(["resolved", "undefined"])"));
    EXPECT_EQ(shown(), (std::vector<std::string> { "1:a:A:-", "1:b:B:3" }));
    activate(1, "b");
    EXPECT_EQ(eval("clicks"), json::Value::parse(R"(["b"])"));

    // A null value clears the field, so "3" becomes "-". The action that was not named moves to
    // generation 2 unchanged.
    EXPECT_EQ(settle("ny.shell.sidebarActions.update('b', { label: 'Bee', value: null })"), json::Value::parse(R"(["resolved", "undefined"])"));
    EXPECT_EQ(shown(), (std::vector<std::string> { "2:a:A:-", "2:b:Bee:-" }));
    // Handlers of the earlier generation no longer answer.
    activate(1, "b");
    activate(2, "a");
    EXPECT_EQ(eval("clicks"), json::Value::parse(R"(["b", "a"])"));

    EXPECT_EQ(settle("ny.shell.sidebarActions.remove(' a ')"), json::Value::parse(R"(["resolved", "undefined"])"));
    EXPECT_EQ(shown(), (std::vector<std::string> { "3:b:Bee:-" }));
    // Action a is gone from generation 3, so this adds no click and only the next activation does.
    activate(3, "a");
    activate(3, "b");
    EXPECT_EQ(eval("clicks"), json::Value::parse(R"(["b", "a", "b"])"));
}

TEST_F(SidebarActions, BadListsAreRefusedAndARefusedIconPutsThePreviousListBack)
{
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.action = (id, placement, extra) => Object.assign({ id, placement, label: id, icon: "icons/a.png",
            onActivate: () => {} }, extra);
    )"));
    // Sets up generation 1, which the checks after the loop expect to find untouched.
    ASSERT_EQ(settle("ny.shell.sidebarActions.replace([action('a', 'footer')])")[0], "resolved");
    struct Case {
        char const* call;
        char const* expected;
    };
    // The cases run in turn against the same list. Field names are case-sensitive ('Label' is
    // unknown), and ids are compared after trimming, so 'a' and ' a' are duplicates.
    Case const cases[] = {
        { "ny.shell.sidebarActions.replace([action('a', 'header'), action('b', 'header'), action('c', 'header')])",
            R"(["E_INVALID_ARG", null, "shell sidebar action header accepts at most 2 items"])" },
        { "ny.shell.sidebarActions.replace([action('a', 'side')])", R"(["E_INVALID_ARG", null, "unknown shell sidebar action placement 'side'"])" },
        { "ny.shell.sidebarActions.replace([action('a', 'footer', { Label: 'x' })])", R"(["E_INVALID_ARG", null, "unknown shell sidebar action field 'Label'"])" },
        { "ny.shell.sidebarActions.replace([action('a', 'footer', { label: '  ' })])", R"(["E_INVALID_ARG", null, "shell sidebar action label must not be empty"])" },
        { "ny.shell.sidebarActions.replace([action('a', 'footer', { label: 7 })])", R"(["E_INVALID_ARG", null, "shell sidebar action label must be a string"])" },
        { "ny.shell.sidebarActions.replace([action('a', 'footer', { onActivate: 1 })])", R"(["E_INVALID_ARG", null, "shell sidebar action onActivate must be a function"])" },
        { "ny.shell.sidebarActions.replace([action('a', 'footer'), action(' a', 'footer')])", R"(["E_INVALID_ARG", null, "duplicate shell sidebar action id 'a'"])" },
        { "ny.shell.sidebarActions.update('a', {})", R"(["E_INVALID_ARG", null, "shell sidebar action update for 'a' is empty"])" },
        { "ny.shell.sidebarActions.update('a', 5)", R"(["E_INVALID_ARG", null, "ny.shell.sidebarActions.update patch must be an object"])" },
        { "ny.shell.sidebarActions.update('zz', { label: 'z' })", R"(["E_NOT_FOUND", null, "shell sidebar action 'zz' was not found"])" },
        { "ny.shell.sidebarActions.remove('zz')", R"(["E_NOT_FOUND", null, "shell sidebar action 'zz' was not found"])" },
        { "ny.shell.sidebarActions.replace([action('a', 'footer', { icon: 'icons/missing.png' })])",
            R"(["E_INVALID_ARG", null, "shell sidebar action icon 'icons/missing.png' must be an nyapp-accessible local resource path"])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(settle(c.call), json::Value::parse(c.expected));
    }
    EXPECT_EQ(shown(), (std::vector<std::string> { "1:a:a:-" }));
    // Twelve refused calls, among them the icon the host itself turned down, leave the manager at
    // generation 1.
    EXPECT_EQ(m_manager->snapshot().sidebar_actions.generation, 1u);
}

TEST_F(SidebarActions, GuestsAreRefusedThroughThePromise)
{
    // The shell stays active and only the context changes, so the refusal comes from the session
    // class.
    m_context = new_context();
    ASSERT_TRUE(install_ny_api(*m_context, app_info(NyAppSessionClass::Standard)));
    // The guest still has the method, and calling it gives a promise instead of throwing.
    EXPECT_EQ(eval("ny.shell.sidebarActions.remove('a') instanceof Promise"), true);
    EXPECT_EQ(settle("ny.shell.sidebarActions.remove('a')"),
        json::Value::parse(R"(["E_PERMISSION_DENIED", 3000, "ny.shell.sidebarActions.remove is only available in the Control app"])"));
}

}
}
