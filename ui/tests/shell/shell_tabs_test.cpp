#include <velmora/ui/shell/shell_tabs.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using velmora::ui::nyapp::NyAppTab;
using velmora::ui::nyapp::NyAppTabManager;
using velmora::ui::shell::ShellPageRef;
using velmora::ui::shell::ShellTabPage;
using velmora::ui::shell::ShellTabPorts;
using velmora::ui::shell::ShellTabs;

namespace {

// The main area, the core and the sidebar as the tab switch meets them, recording each call.
struct TabsWorld {
    std::map<std::string, std::uint64_t> sessions { { "a", 7 }, { "b", 8 } };
    std::set<std::string> controllers;
    std::optional<std::pair<std::string, ShellPageRef>> current; // the core's current mini-app and page
    ShellTabPage answer { true, "pages/home/index.html", "p-new", "" };
    std::vector<std::string> calls;
    std::vector<std::string> sidebar_tabs;

    ShellTabPorts ports()
    {
        return {
            .resolved_session = [this](std::string const& app) -> std::optional<std::uint64_t> {
                auto found = sessions.find(app);
                return found == sessions.end() ? std::nullopt : std::optional(found->second);
            },
            .has_main_controller = [this](std::string const& app) { return controllers.contains(app); },
            .existing_page = [this](std::string const& app) {
                return current && current->first == app ? current->second : ShellPageRef {};
            },
            .create_page_instance = [this](std::string const& app, std::string const& path, std::uint64_t session) {
                calls.push_back("create " + app + " " + path + " " + std::to_string(session));
                return answer;
            },
            .show_main = [this](std::string const& app, std::uint64_t session, std::optional<ShellPageRef> const& page) {
                calls.push_back("show " + app + " " + std::to_string(session)
                    + (page ? " " + page->path + " " + page->page_instance_id.value_or("-") : ""));
                controllers.insert(app);
            },
            .set_current_path = [this](ShellPageRef const& page) { calls.push_back("current " + page.path); },
            .request_main_activation = [this](std::string const& app) { calls.push_back("activate " + app); },
            .set_active_main = [this](std::string const& app) { calls.push_back("active main " + app); },
            .select_sidebar_row = [this](std::string const& row) { calls.push_back("select " + row); },
            .update_sidebar_tabs = [this](std::vector<NyAppTab> const& tabs, std::optional<NyAppTab> const& active) {
                std::string line;
                for (auto const& tab : tabs)
                    line += tab.app_id + " ";
                sidebar_tabs.push_back(line + "active=" + (active ? active->app_id : "-"));
            },
            .log_info = [this](std::string const& line) { calls.push_back("info " + line); },
            .log_core_error = [this](std::string const& line) { calls.push_back("core error " + line); },
        };
    }
};

}

TEST(ShellTabs, ASwitchShowsTheTabsPageAndTellsTheLayoutTheCoreAndTheSidebar)
{
    struct Case {
        char const* name;
        std::function<void(TabsWorld&)> given;
        std::vector<std::string> calls;
    };
    std::vector<Case> const cases {
        { "a page the main area holds is shown again without asking the core",
            [](TabsWorld& w) { w.controllers.insert("a"); },
            { "show a 7", "activate a", "active main a", "select a" } },
        { "a new tab gets its page from the core",
            [](TabsWorld&) {},
            { "create a  7", "show a 7 pages/home/index.html p-new", "current pages/home/index.html", "activate a", "active main a",
                "select a" } },
        { "the core's current page resolved to the same path keeps its instance",
            [](TabsWorld& w) { w.current = { "a", { "pages/home/index.html", "p-old" } }; },
            { "create a pages/home/index.html 7", "show a 7 pages/home/index.html p-old", "current pages/home/index.html",
                "activate a", "active main a", "select a" } },
        { "the current page of another mini-app is not this tab's",
            [](TabsWorld& w) { w.current = { "b", { "pages/b/index.html", "p-b" } }; },
            { "create a  7", "show a 7 pages/home/index.html p-new", "current pages/home/index.html", "activate a", "active main a",
                "select a" } },
        { "a refused page changes nothing",
            [](TabsWorld& w) { w.answer = { false, "", "", "no such page" }; },
            { "create a  7", "info switchToTab rejected by core for a error=no such page" } },
        { "an accepted answer without a path counts as refused",
            [](TabsWorld& w) { w.answer = { true, "", "p", "" }; },
            { "create a  7", "info switchToTab rejected by core for a error=" } },
        { "without a session nothing happens and the core hears of it",
            [](TabsWorld& w) { w.sessions.erase("a"); },
            { "core error switchToTab missing session for a" } },
    };
    for (auto const& c : cases) {
        TabsWorld world;
        c.given(world);
        auto tabs = std::make_shared<ShellTabs>(world.ports());
        tabs->switch_to_tab("a");
        EXPECT_EQ(world.calls, c.calls) << c.name;
    }
}

TEST(ShellTabs, AMiniAppShownByAManagedMainSurfaceIsNotActivatedAndItsSurfaceIsSelectedAndNotListedAsATab)
{
    TabsWorld world;
    world.controllers = { "a", "b" };
    NyAppTabManager manager;
    auto tabs = std::make_shared<ShellTabs>(world.ports());
    tabs->connect(manager);
    manager.add_tab("a", std::nullopt, true);
    manager.add_tab("b", std::nullopt, false);
    // Two surfaces of one mini-app: the later one names it; both are managed.
    tabs->set_managed_main_surfaces({ { "home", "a" }, { "term", std::nullopt }, { "home-2", "a" } });
    EXPECT_EQ(tabs->managed_main_surface_of("a"), "home-2");
    EXPECT_EQ(tabs->managed_main_app_of("home"), "a");
    EXPECT_TRUE(tabs->is_managed_main_surface("term"));
    EXPECT_EQ(world.sidebar_tabs.back(), "b active=-");

    world.calls.clear();
    manager.select_tab("a");
    EXPECT_EQ(world.calls, (std::vector<std::string> { "show a 7", "select home-2" }));

    // An empty list lists every tab again.
    tabs->set_managed_main_surfaces({});
    EXPECT_EQ(world.sidebar_tabs.back(), "a b active=a");
    EXPECT_FALSE(tabs->managed_main_surface_of("a"));
}

TEST(ShellTabs, AnAsidesOpenLeavesTheMainAreaAloneAndClosingTheActiveTabSwitchesToTheNextMainTab)
{
    TabsWorld world;
    world.sessions["x"] = 9;
    world.controllers = { "a", "b" };
    NyAppTabManager manager;
    auto tabs = std::make_shared<ShellTabs>(world.ports());
    tabs->connect(manager);
    manager.add_tab("a", std::nullopt, true);
    manager.add_tab("x", "side", true);
    manager.add_tab("b", std::nullopt, false);
    EXPECT_EQ(world.calls, (std::vector<std::string> { "show a 7", "activate a", "active main a", "select a" }));
    EXPECT_EQ(world.sidebar_tabs.back(), "a x b active=a");

    world.calls.clear();
    manager.close_tab("a");
    EXPECT_EQ(world.calls, (std::vector<std::string> { "show b 8", "activate b", "active main b", "select b" }));

    // Once the shell is gone the manager's callbacks do nothing.
    tabs.reset();
    world.calls.clear();
    manager.close_tab("b");
    EXPECT_TRUE(world.calls.empty());
}

// A shell that comes to a window with tabs already open lists them without waiting for a change.
TEST(ShellTabs, TheTabsAWindowHadBeforeTheShellCameGoToTheSidebarWhenItConnects)
{
    TabsWorld world;
    NyAppTabManager manager;
    manager.add_tab("a", std::nullopt, false);
    manager.add_tab("b", std::nullopt, false);
    manager.set_active_tab("b");
    auto tabs = std::make_shared<ShellTabs>(world.ports());
    tabs->connect(manager);
    EXPECT_EQ(world.sidebar_tabs, (std::vector<std::string> { "a b active=b" }));
}
