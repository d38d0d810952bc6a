/*
 * Drives SurfaceSwitcherBridge with a SwitcherCore made of lambdas, so that each request the
 * bridge makes can be read back and compared. Declared surfaces go in; what comes out is
 * registrations, the strings recorded by the callbacks, and logged errors. The fixture's tests
 * share one way of recording, and GoogleTest builds a new fixture for each test, so the lists
 * start out empty. The icon test stands apart: it builds its own bridge with a single callback and
 * checks the resolved values directly.
 */
#include <velmora/ui/app_ui/surface_switcher.h>

#include <gtest/gtest.h>

using namespace velmora::ui::app_ui;

namespace {

// Sets just the fields that every case needs. The edge and the rest keep their defaults, so a test
// that needs another edge assigns it afterwards, and one that doesn't is exercising the default.
NyAppUIConfig::Surface surface(std::string id, NyAppUIConfig::Role role, NyAppUIConfig::Content content)
{
    NyAppUIConfig::Surface s;
    s.id = std::move(id);
    s.role = role;
    s.content = std::move(content);
    return s;
}

using Kind = NyAppUIConfig::Content::Kind;
using Role = NyAppUIConfig::Role;

NyAppUIConfig::Content nyapp(std::string app) { return { .kind = Kind::NyApp, .app_id = std::move(app) }; }

// The callbacks write into these lists and read accept and snapshot when they are called, not when
// the bridge is built, so a test may change either one after construction.
struct SurfaceSwitcherTest : ::testing::Test {
    std::vector<std::string> sent;
    std::vector<std::vector<HostMainRegistration>> replaced;
    std::vector<std::string> errors;
    std::optional<SurfaceSwitcherSnapshot> snapshot;
    bool accept = true;
    // Declared last because its lambdas capture this and use the fields above. Members are built
    // in declaration order and destroyed in reverse, so those fields exist for the bridge's whole
    // life.
    SurfaceSwitcherBridge bridge { SwitcherCore {
        .surface_switcher = [this](std::string const&) { return snapshot; },
        .replace_host_mains = [this](std::string const& owner, std::vector<HostMainRegistration> const& mains) {
            // Owner and registrations go into separate lists, one entry in each per call, so an
            // index into replaced is also the number of the replacement call.
            sent.push_back(owner);
            replaced.push_back(mains);
            return accept;
        },
        .open_host_main = [this](std::string const& owner, HostMainRegistration const& registration) {
            // The prefix tells this call apart from a replacement, which puts the bare owner into
            // the same list.
            sent.push_back("open " + owner + " " + registration.id);
            return accept;
        },
        .register_host_native_aside_declaration = [this](std::string const& owner, std::string const& id,
                                                      std::string const& capability, std::string const& edge) {
            sent.push_back("aside " + owner + " " + id + " " + capability + " " + edge);
            return accept;
        },
        .resolve_page_target = [](std::string_view, std::string_view page, velmora::bridge::PageQuery const&) -> std::expected<std::string, std::string> {
            // Ignores the app and the query and never fails, so a page "index" becomes
            // "pages/index" whichever app asks.
            return "pages/" + std::string(page);
        },
        .log_error = [this](std::string const& message) { errors.push_back(message); },
    } };
};

TEST_F(SurfaceSwitcherTest, RegistersTheDeclaredMainsInitialFirst)
{
    std::vector<NyAppUIConfig::Surface> const surfaces {
        surface("a", Role::Main, nyapp("app.a")),
        surface("b", Role::Aside, nyapp("app.b")),
        surface("c", Role::Main, { .kind = Kind::Url, .url = "https://user@example.org:8080/x" }),
    };
    // c is declared last but named as initial, so it is registered ahead of a. The aside b is left
    // out of the list.
    ASSERT_TRUE(bridge.replace_declared_mains("owner", surfaces, "c"));
    // b is an aside, so naming it as initial moves nothing and a keeps its place at the front.
    ASSERT_TRUE(bridge.replace_declared_mains("owner", surfaces, "b"));
    ASSERT_EQ(replaced.size(), 2u);
    using Content = HostMainRegistration::Content;
    // The automatic title of a URL main is the bare host: scheme, user, port and path are dropped,
    // while initial_url keeps the full address. The browser entry is closable and renameable; the
    // mini-app entry leaves both at their defaults.
    EXPECT_EQ(replaced[0],
        (std::vector<HostMainRegistration> {
            { .id = "c",
                .content = { .kind = Content::Kind::Browser, .initial_url = "https://user@example.org:8080/x" },
                .presentation = { .automatic_title = "example.org",
                    .icon = velmora::bridge::SurfaceIcon { .source = "builtIn", .name = "browser" },
                    .closable = true,
                    .renameable = true } },
            { .id = "a",
                .content = { .kind = Content::Kind::NyApp, .app_id = "app.a", .path = "" },
                .presentation = { .automatic_title = "app.a",
                    .icon = velmora::bridge::SurfaceIcon { .source = "providerAsset", .provider = "nyapp", .key = "app.a" } } },
        }));
    EXPECT_EQ(replaced[1].at(0).id, "a");

    replaced.clear();
    // Having no mains is still sent to the core, as one call with an empty list, so that an
    // earlier registration gets replaced. The expected value is a list holding one empty list, not
    // an empty list.
    ASSERT_TRUE(bridge.replace_declared_mains("owner", {}, "a"));
    EXPECT_EQ(replaced, (std::vector<std::vector<HostMainRegistration>> { {} }));
}

TEST_F(SurfaceSwitcherTest, RegistrationsOfEveryKind)
{
    auto native = bridge.registration(surface("t", Role::Main, { .kind = Kind::Native, .name = NyAppUIConfig::Content::NativeName::Terminal }));
    ASSERT_TRUE(native);
    EXPECT_EQ(native->content,
        (HostMainRegistration::Content { .kind = HostMainRegistration::Content::Kind::Native, .capability = "terminal" }));
    EXPECT_EQ(native->presentation.automatic_title, "Terminal");
    // This URL has no host to use as a title, so the whole address is shown.
    auto blank = bridge.registration(surface("u", Role::Main, { .kind = Kind::Url, .url = "about:blank" }));
    EXPECT_EQ(blank->presentation.automatic_title, "about:blank");
    // An app id of one space is accepted, since only the empty string counts as missing. The page
    // goes through resolve_page_target, which gives the path.
    auto paged = bridge.registration(surface("p", Role::Main, { .kind = Kind::NyApp, .app_id = " ", .page = "index" }));
    ASSERT_TRUE(paged);
    EXPECT_EQ(paged->content.path, "pages/index");

    // Each kind has one field it can't do without, and its message names both the surface and that
    // field.
    EXPECT_EQ(bridge.registration(surface("n", Role::Main, nyapp(""))).error().message,
        "Invalid app UI config: main surface n has no appId");
    EXPECT_EQ(bridge.registration(surface("u", Role::Main, { .kind = Kind::Url })).error().message,
        "Invalid app UI config: main surface u has no URL");
    EXPECT_EQ(bridge.registration(surface("x", Role::Main, { .kind = Kind::Native })).error().message,
        "Invalid app UI config: main surface x has no native capability");

    // Encoding fails before the core is called, so sent stays empty and the earlier registrations
    // stand. The failure is reported as false plus one logged message: a heading, then the error
    // on its own line.
    EXPECT_FALSE(bridge.replace_declared_mains("owner", { surface("pg", Role::Main, { .kind = Kind::Page }) }, "pg"));
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
        "Failed to encode main surface registrations\nNyAppUIError: Unsupported app UI config: page main surface pg is not supported");
}

TEST_F(SurfaceSwitcherTest, RegistersNativeAsidesUntilTheFirstRefusal)
{
    // No edge is set here, and the registration goes out as "right".
    auto terminal = surface("t", Role::Aside, { .kind = Kind::Native, .name = NyAppUIConfig::Content::NativeName::Terminal });
    auto bottom = terminal;
    bottom.id = "t2";
    bottom.edge = NyAppUIConfig::Edge::Bottom;
    auto nameless = surface("x", Role::Aside, { .kind = Kind::Native });
    // The mini-app aside between the two terminals is skipped without counting as a failure, so
    // both terminals are sent in declaration order.
    ASSERT_TRUE(bridge.register_declared_native_asides("owner", { terminal, surface("n", Role::Aside, nyapp("app.n")), bottom }));
    EXPECT_EQ(sent, (std::vector<std::string> { "aside owner t terminal right", "aside owner t2 terminal bottom" }));
    sent.clear();
    // The first terminal has gone out by the time the nameless aside is refused. It is not taken
    // back, and the bottom terminal after the refusal is never sent.
    EXPECT_FALSE(bridge.register_declared_native_asides("owner", { terminal, nameless, bottom }));
    EXPECT_EQ(sent, (std::vector<std::string> { "aside owner t terminal right" }));
}

TEST(SwitcherIcons, EachSourceResolvesToAnAddressOrABuiltInName)
{
    std::vector<std::string> asked;
    SurfaceSwitcherBridge bridge { SwitcherCore { .nyapp_display_icon_path = [&](std::string const& app) {
        asked.push_back(app);
        return app == "app.notes" ? std::string("/icons/notes.png") : std::string();
    } } };
    using Icon = SurfaceSwitcherSnapshot::Icon;
    struct Case {
        std::optional<Icon> icon;
        ResolvedSwitcherIcon resolved;
    };
    std::vector<Case> const cases {
        { std::nullopt, {} },
        { Icon { .source = "builtIn", .name = "terminal" }, { std::nullopt, "terminal" } },
        { Icon { .source = "builtIn" }, {} },
        { Icon { .source = "resource" }, {} },
        { Icon { .source = "resource", .uri = "https://example.org/a.png" }, { "https://example.org/a.png", std::nullopt } },
        { Icon { .source = "resource", .uri = "/usr/share/a.png" }, { "file:///usr/share/a.png", std::nullopt } },
        { Icon { .source = "providerAsset", .provider = "nyapp", .key = "app.notes" }, { "file:///icons/notes.png", std::nullopt } },
        { Icon { .source = "providerAsset", .provider = "nyapp", .key = "app.plain" }, {} },
        { Icon { .source = "providerAsset", .provider = "nyapp" }, {} },
        { Icon { .source = "providerAsset", .provider = "browser", .key = "app.notes" }, {} },
        { Icon { .source = "BuiltIn", .name = "terminal" }, {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(bridge.resolved_icon(c.icon), c.resolved) << (c.icon ? c.icon->source : "none");
    // Only a mini-app asset with a key asks the core.
    EXPECT_EQ(asked, (std::vector<std::string> { "app.notes", "app.plain" }));
}

}
