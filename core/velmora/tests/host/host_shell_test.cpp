/*
 * Checks how HostShell turns pins, sidebar actions and activations into calls on the platform UI
 * and events for the home mini-app. Each shell is built by make_shell with a chosen home id and a
 * running or absent home app; RecordingUi and RecordingEvents keep what comes out, as text that
 * the tests compare. Sidebar actions take two steps, first resolving icons through the home app
 * and then handing the resolved list to the UI. Two groups of tests need no shell and call the
 * icon reference check and the pin reordering directly.
 */
#include <velmora/host/host_shell.h>

#include <velmora/nyapp/workers/app_events.h>
#include <velmora/nyapp/package/package_host.h>
#include <velmora/platform/platform.h>

#include <velmora/testing/recording_ui.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora {
namespace {

using shell::ShellPin;
using shell::ShellPinTarget;
using shell::ShellSidebarAction;
using shell::SidebarPlacement;

// The home mini-app: resolves references under a fixed folder, failing for "missing/".
class HomeApp final : public nyapp::PackageHost {
public:
    std::string app_id() const override { return "app.home"; }
    std::filesystem::path nyapp_dir() const override { return "/pkg/app.home"; }
    std::filesystem::path user_data_dir() const override { return {}; }
    std::filesystem::path user_cache_dir() const override { return {}; }
    bool is_builtin_bundle() const override { return true; }
    std::optional<std::filesystem::path> synced_dev_root() const override { return {}; }
    std::optional<std::filesystem::path> dev_bundle_root() const override { return {}; }
    std::expected<std::filesystem::path, nyapp::NyAppError> resolve_accessible_path(std::string_view path) const override
    {
        if (path.starts_with("missing/"))
            return std::unexpected(nyapp::NyAppError::resource_not_found(std::string(path)));
        if (path.starts_with("ny://"))
            path.remove_prefix(5);
        return nyapp_dir() / path;
    }
    std::expected<std::filesystem::path, nyapp::NyAppError> resolve_ny_path_uri(std::string_view) const override
    {
        return {};
    }
    std::expected<std::filesystem::path, nyapp::NyAppError> resolve_plugin_resource_path(
        std::string_view, std::string_view) const override
    {
        return {};
    }
    std::expected<std::string, nyapp::NyAppError> read_bytes(std::string_view) const override { return {}; }
    std::expected<std::string, platform::PlatformError> read_asset(std::string_view) const override { return {}; }
};

class RecordingEvents final : public nyapp::AppEventBus {
public:
    // Writes each event as one line of text. A payload adds only the word " payload", so an
    // expected line without it also states that none was sent.
    void publish_app_event(std::string const& app_id, std::string const& name, std::optional<json::Value> payload) override
    {
        events.push_back(app_id + " " + name + (payload ? " payload" : ""));
    }
    std::vector<std::string> events;
};

class HostShellTest : public ::testing::Test {
protected:
    // An empty home means that no home mini-app is configured. With running false the id is known
    // but its lookup gives null, which is a separate way to have no usable home app.
    HostShell make_shell(std::optional<std::string> home, bool running = true)
    {
        return HostShell({
            .platform = m_platform,
            .home_app_id = [home] { return home; },
            .running_app = [running](std::string const& id) -> std::shared_ptr<nyapp::PackageHost const> {
                return running && id == "app.home" ? std::make_shared<HomeApp>() : nullptr;
            },
            .app_events = m_events,
        });
    }
    std::vector<std::string> ui_calls(std::string const& name) const
    {
        std::vector<std::string> found;
        for (auto const& call : m_ui->calls())
            if (call.name == name)
                found.push_back(call.args.at(0));
        return found;
    }

    // Declared before the platform because members are initialised in order and the platform is
    // created with this object.
    std::shared_ptr<platform::testing::RecordingUi> m_ui = std::make_shared<platform::testing::RecordingUi>();
    std::shared_ptr<platform::Platform> m_platform = platform::Platform::create({ .market_name = "test", .ui = m_ui });
    std::shared_ptr<RecordingEvents> m_events = std::make_shared<RecordingEvents>();
};

// Builds an enabled footer action whose label follows from its id, leaving the icon and the
// optional value as the parts a test varies.
ShellSidebarAction action(std::string id, std::string icon, std::optional<std::string> value = std::nullopt)
{
    return { .id = id, .label = "Label " + id, .icon = std::move(icon), .value = std::move(value),
        .placement = SidebarPlacement::Footer, .disabled = false };
}

TEST(IconReference, AcceptsPackageReferencesAndPlainRelativePathsOnly)
{
    struct Case {
        std::string_view text;
        bool declared;
    };
    // Surrounding spaces are ignored. Other schemes, absolute paths, empty text and any ".."
    // segment are refused; "icons/../../a.png" shows that the segment counts inside a path too,
    // not just at its start.
    for (auto const& c : {
             Case { " ny://icons/a.png ", true },
             Case { "icons/a.png", true },
             Case { "./a.png", true },
             Case { "https://example.com/a.png", false },
             Case { "file:///etc/passwd", false },
             Case { "/etc/passwd", false },
             Case { "icons/../../a.png", false },
             Case { "..", false },
             Case { "", false },
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_declared_icon_reference(c.text), c.declared);
    }
}

TEST_F(HostShellTest, AppliesVisiblePinsWithoutTheHomeAppsOwnPin)
{
    // The bookmark shares its key with the home app on purpose: only the nyapp pin with that key
    // may be left out, so a comparison by key alone would drop one pin too many.
    std::vector<ShellPin> pins { { ShellPinTarget::nyapp("app.home") }, { ShellPinTarget::bookmark("app.home") },
        { ShellPinTarget::nyapp("app.other") } };
    ASSERT_TRUE(make_shell("app.home").apply_pins(pins));
    // With no home app configured there is no pin to hide, and all three are handed over in their
    // given order.
    ASSERT_TRUE(make_shell(std::nullopt).apply_pins(pins));
    std::vector<std::vector<std::string>> handed;
    for (auto const& call : m_ui->calls())
        if (call.name == "set_shell_pins")
            handed.push_back(call.args);
    EXPECT_EQ(handed,
        (std::vector<std::vector<std::string>> {
            { "bookmark:app.home", "nyapp:app.other" },
            { "nyapp:app.home", "bookmark:app.home", "nyapp:app.other" },
        }));
}

TEST_F(HostShellTest, ResolvesIconsAgainstTheHomeAppAndHandsTheActionsOver)
{
    auto shell = make_shell("app.home");
    // The leading space in the first icon must be trimmed before the path is resolved. The 4 comes
    // back as the first part of each recorded action, and only the action with a value gets "=3"
    // after its label.
    auto resolved = shell.resolve_sidebar_actions(4, { action("a", " ny://icons/a.png", "3"), action("b", "b.png") });
    ASSERT_TRUE(resolved) << resolved.error().to_string();
    ASSERT_TRUE(shell.apply_sidebar_actions(*resolved));
    // An empty list still reaches the UI, as a call without arguments. Skipping it would leave the
    // earlier actions in place.
    ASSERT_TRUE(shell.apply_sidebar_actions({}));
    std::vector<std::vector<std::string>> handed;
    for (auto const& call : m_ui->calls())
        if (call.name == "set_sidebar_actions")
            handed.push_back(call.args);
    EXPECT_EQ(handed,
        (std::vector<std::vector<std::string>> {
            { "4:a:footer:Label a=3@/pkg/app.home/icons/a.png", "4:b:footer:Label b@/pkg/app.home/b.png" },
            {},
        }));
}

TEST_F(HostShellTest, ResolutionStopsAtTheFirstBadActionAndReturnsNoPartialList)
{
    struct Case {
        std::vector<ShellSidebarAction> actions;
        bool running;
        std::string message;
    };
    // In the first case both b and c are bad, and the message names b, so resolution stopped
    // there; the icon is quoted without its spaces. "missing/a.png" is an acceptable reference
    // that the home app fails to resolve, and it gives the same message. In the last case the icon
    // is fine, but there is no running app to resolve it against.
    for (auto const& c : {
             Case { { action("a", "a.png"), action("b", " https://x/b.png "), action("c", "/c.png") }, true,
                 "shell sidebar action icon 'https://x/b.png' must be an nyapp-accessible local resource path" },
             Case { { action("a", "missing/a.png") }, true,
                 "shell sidebar action icon 'missing/a.png' must be an nyapp-accessible local resource path" },
             Case { { action("a", "a.png") }, false, "shell runtime is not initialized" },
         }) {
        auto resolved = make_shell("app.home", c.running).resolve_sidebar_actions(1, c.actions);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().to_string(), c.message);
    }
    // An empty list has no icon to resolve and succeeds.
    EXPECT_TRUE(make_shell("app.home").resolve_sidebar_actions(1, {}));
}

TEST_F(HostShellTest, ActivationPublishesTheNamedEventToTheHomeApp)
{
    ASSERT_TRUE(make_shell("app.home").activate("open", 7));
    // The number and the action id are both part of the event name, so activating "open" with 7
    // publishes a name ending in ":7:open", with no payload.
    EXPECT_EQ(m_events->events, (std::vector<std::string> { "app.home ny.shell.sidebarActions:7:open" }));

    // Without a home app there is no one to publish to, and the caller gets an error instead of a
    // silent success.
    auto refused = make_shell(std::nullopt).activate("open", 7);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "shell runtime is not initialized");
}

TEST(ShellPinsWithMove, AListedPinMovesAmongTheListedOnesAndTheHomePinKeepsItsPlace)
{
    // The home pin sits at position 1 and must stay there. Moving app.a to index 2 first reorders
    // the listed pins to b1, app.c, app.a; putting the home pin back at position 1 then gives b1,
    // app.home, app.c, app.a.
    std::vector<ShellPin> const pins { { ShellPinTarget::nyapp("app.a") }, { ShellPinTarget::nyapp("app.home") },
        { ShellPinTarget::bookmark("b1") }, { ShellPinTarget::nyapp("app.c") } };
    // Turns an order into one line of keys, with "none" for a refused move. The kind of each pin
    // is not shown, so the cases rely on keys that differ.
    auto keys = [](std::optional<std::vector<ShellPin>> const& order) {
        if (!order)
            return std::string("none");
        std::string text;
        for (auto const& pin : *order)
            text += (text.empty() ? "" : " ") + pin.target.key;
        return text;
    };
    struct Case {
        std::optional<std::string> home;
        ShellPinTarget target;
        // Counts positions among the listed pins, not in the stored order. With a home app three
        // pins are listed, so 0 to 2 are valid and 3 is refused; without one all four are listed
        // and 3 is the last place. It is signed so that -1 can be passed and refused.
        std::int32_t index;
        char const* order;
    };
    // Listed with a Home mini-app: app.a, b1, app.c.
    Case const cases[] = {
        { "app.home", ShellPinTarget::nyapp("app.a"), 2, "b1 app.home app.c app.a" },
        { "app.home", ShellPinTarget::nyapp("app.c"), 0, "app.c app.home app.a b1" },
        { "app.home", ShellPinTarget::bookmark("b1"), 1, "app.a app.home b1 app.c" },
        { "app.home", ShellPinTarget::nyapp("app.home"), 0, "none" },
        { "app.home", ShellPinTarget::nyapp("app.a"), 3, "none" },
        { "app.home", ShellPinTarget::nyapp("app.a"), -1, "none" },
        { "app.home", ShellPinTarget::bookmark("app.a"), 0, "none" },
        // Without one every pin is listed.
        { std::nullopt, ShellPinTarget::nyapp("app.home"), 3, "app.a b1 app.c app.home" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target.key + " to " + std::to_string(c.index));
        // A refused move returns no order at all instead of the unchanged one. That covers an
        // index out of range, the home pin itself, and a bookmark whose key matches only a nyapp
        // pin.
        EXPECT_EQ(keys(shell_pins_with_move(pins, c.home, c.target, c.index)), c.order);
    }
}

}
}
