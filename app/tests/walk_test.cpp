// The shipped bundle as a person walks it, with the real pointer: Home says what Brevon is and
// lists an installed mini-app by its name and icon, About shows the icon and the version, a
// click opens the mini-app and the window is named after it; back on Home the browser opens on its start page, from which the bookmarks, the
// history and the downloads are each one click away. Screenshots of Home and of the shell with
// the browser are kept in the build (walk/) and their pixels checked.

#include "brevon_env.h"
#include "store_fixture.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

// GoogleTest first: Xlib's macros (None among them) would break its names.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "x_click.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    // How many pixels are within a small distance of the colour, and how many colours there are.
    std::size_t near(int red, int green, int blue) const
    {
        std::size_t count = 0;
        for (auto const& [r, g, b] : pixels)
            if (std::abs(r - red) + std::abs(g - green) + std::abs(b - blue) <= 24)
                ++count;
        return count;
    }
    std::size_t colours() const
    {
        std::set<long> seen;
        for (auto const& [r, g, b] : pixels)
            seen.insert((long(r) << 16) | (long(g) << 8) | long(b));
        return seen.size();
    }
    std::vector<std::tuple<int, int, int>> pixels;
};

Picture read_png(std::filesystem::path const& file)
{
    Picture picture;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!image)
        return picture;
    picture.width = gdk_pixbuf_get_width(image);
    picture.height = gdk_pixbuf_get_height(image);
    int const stride = gdk_pixbuf_get_rowstride(image);
    int const channels = gdk_pixbuf_get_n_channels(image);
    guchar const* data = gdk_pixbuf_read_pixels(image);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            guchar const* p = data + y * stride + x * channels;
            picture.pixels.emplace_back(p[0], p[1], p[2]);
        }
    g_object_unref(image);
    return picture;
}

nlohmann::json eval_is(std::string const& script, nlohmann::json expect)
{
    return { { "eval", script }, { "expect", std::move(expect) } };
}

nlohmann::json point_at(std::string const& selector) { return { { "screenPoint", selector }, { "in", "velmora-content-card" } }; }

nlohmann::json tab_is(std::string const& url) { return { { "tab", { { "url", url } } } }; }

}

TEST(Walk, HomeOpensAnInstalledMiniAppAndTheBrowserWhoseStartPageLeadsToItsPages)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-walk");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const shots = std::filesystem::path(BREVON_WALK_SHOTS);
    std::filesystem::create_directories(shots);
    std::filesystem::remove(shots / "home.png");
    std::filesystem::remove(shots / "browser.png");

    // The steps the test clicks for, by their place in the list.
    std::vector<std::size_t> clicks;
    nlohmann::json steps = nlohmann::json::array();
    auto add = [&](nlohmann::json step) {
        if (step.contains("screenPoint"))
            clicks.push_back(steps.size());
        steps.push_back(std::move(step));
    };
    // Home says what Brevon is and lists the installed app by its name, with an icon.
    add(eval_is("document.getElementById('summary').textContent",
        "Brevon runs web mini-apps on your desktop, beside a built-in web browser."));
    add(eval_is("[...document.querySelectorAll('#installed button')].map((b) => b.dataset.app + '=' + "
                "b.querySelector('.name').textContent + ':' + !!b.querySelector('.icon')).join()",
        "app.test.second=Second:true"));
    add(eval_is("document.getElementById('browser-section').hidden", false));
    // The shipped configuration names no cloud server: no account and no updates to show.
    add(eval_is("[document.getElementById('account-section').hidden, document.getElementById('update-section').hidden]", { true, true }));
    add({ { "windowPicture", (shots / "home.png").string() } });
    // The windows have the application's icon, and About shows it with the version and a line
    // on what Brevon is.
    add({ { "about",
        { { "name", "Brevon" }, { "version", "0.1.0" },
            { "comments", "Brevon runs web mini-apps on your desktop, beside a built-in web browser." }, { "logo", true },
            { "windowIcon", true } } } });
    // A click on it opens it, and the window is named after it.
    add(point_at("#installed button[data-app=\"app.test.second\"]"));
    add(brevon_steps::page_is("second"));
    add({ { "title", "Second" } });
    // The sidebar names both by their names (a group's title reads in capitals).
    add({ { "labels", "velmora-sidebar-main-home" }, { "expect", { "BREVON" } } });
    // The sidebar's Home brings Home back; its browser button opens the browser's start page.
    add({ { "screenPoint", "velmora-sidebar-main-home" } });
    add(eval_is("!!document.getElementById('open-browser')", true));
    add(point_at("#open-browser"));
    add(tab_is("velmora://newtab"));
    add({ { "tab eval", "document.getElementById('to-history').textContent" }, { "expect", "History" } });
    add({ { "wait", 0.5 } });
    add({ { "windowPicture", (shots / "browser.png").string() } });
    // Each of the browser's pages is one click from the start page, which the sidebar's new
    // tab opens again.
    bool first = true;
    for (auto const& [link, url] : { std::pair { "#to-bookmarks", "velmora://bookmarks" }, std::pair { "#to-history", "velmora://history" },
             std::pair { "#to-downloads", "velmora://downloads" } }) {
        if (!std::exchange(first, false)) {
            add({ { "screenPoint", "velmora-sidebar-add-tab" } });
            add(tab_is("velmora://newtab"));
        }
        add(point_at(link));
        add(tab_is(url));
    }

    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + steps_file.string() }));
    for (auto const index : clicks) {
        brevon_steps::click_where_step_points(brevon, index);
        if (::testing::Test::HasFatalFailure())
            break;
    }
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(150), "walk");

    // Home drew its page: the installed app's tile in the accent colour, and text.
    auto const home_shot = read_png(shots / "home.png");
    ASSERT_GT(home_shot.width, 0);
    EXPECT_GT(home_shot.near(0x3b, 0x5b, 0xdb), 600u) << "the app's icon tile";
    EXPECT_GT(home_shot.colours(), 40u);
    // The browser's start page is drawn in the same card: another picture than Home's.
    auto const browser_shot = read_png(shots / "browser.png");
    ASSERT_GT(browser_shot.width, 0);
    EXPECT_LT(browser_shot.near(0x3b, 0x5b, 0xdb), 600u);
    EXPECT_GT(browser_shot.colours(), 40u);
}
