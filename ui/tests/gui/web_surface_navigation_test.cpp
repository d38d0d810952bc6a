// The navigation rules a URL surface's web view gets, in a real web view: a page that sends it
// to another scheme stays where it is and the desktop gets the address, a URL that completes a
// callback goes to the core instead of loading, and a failed load shows the error document.

#include "gtk/app_ui/web_surface_navigation_gtk.h"

#include <velmora/platform/main_thread.h>
#include <velmora/testing/main_loop.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace velmora::ui::gtk {
namespace {

using velmora::testing::pump_until;
using namespace std::chrono_literals;

class WebSurfaceRulesGui : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        platform::mark_main_thread();
    }

    // The view lives in a window of its own, which takes it along when the test ends.
    void SetUp() override
    {
        holder = gtk_offscreen_window_new();
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(holder), GTK_WIDGET(view));
        gtk_widget_show_all(holder);
    }
    void TearDown() override
    {
        gtk_widget_destroy(holder);
        pump_until([] { return false; }, 50ms);
    }

    WebSurfaceRules rules(std::string const& initial_url)
    {
        return WebSurfaceRules {
            .initial_url = initial_url,
            .url_callback = false,
            .links = {
                .offer_url_callback = [this](std::string const& url) {
                    offered.push_back(url);
                    return url.starts_with("http://127.0.0.1:61234/done");
                },
                .open_with_desktop = [this](std::string const& url) { desktop.push_back(url); },
            },
            .error_document = [](std::string const& url) { return "<html><head><title>Failed " + url + "</title></head></html>"; },
        };
    }

    std::string title() const
    {
        char const* text = webkit_web_view_get_title(view);
        return text ? text : "";
    }
    void run_script(std::string const& script)
    {
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    bool holds(std::vector<std::string> const& seen, std::string const& url) const
    {
        return std::ranges::find(seen, url) != seen.end();
    }

    GtkWidget* holder = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<std::string> offered;
    std::vector<std::string> desktop;
    velmora::testing::TempDir dir { "velmora-web-surface" };
};

TEST_F(WebSurfaceRulesGui, APageStaysOnTheWebItsCallbackGoesToTheCoreAndAFailedLoadShowsTheErrorDocument)
{
    dir.write("page.html", "<html><head><title>Start</title></head><body></body></html>");
    std::string const page = "file://" + (dir / "page.html").string();
    rule_web_surface(view, rules(page));
    webkit_web_view_load_uri(view, page.c_str());
    ASSERT_TRUE(pump_until([&] { return title() == "Start" && !webkit_web_view_is_loading(view); }, 10s)) << title();

    // Another scheme: the desktop gets it, the page stays.
    run_script("location.href = 'velmora-test:elsewhere'");
    ASSERT_TRUE(pump_until([&] { return holds(desktop, "velmora-test:elsewhere"); }, 60s));
    // A URL that completes a callback: the core takes it, nothing loads.
    run_script("location.href = 'http://127.0.0.1:61234/done?code=7'");
    ASSERT_TRUE(pump_until([&] { return holds(offered, "http://127.0.0.1:61234/done?code=7"); }, 60s));
    EXPECT_FALSE(holds(desktop, "http://127.0.0.1:61234/done?code=7"));
    EXPECT_EQ(webkit_web_view_get_uri(view), page);
    EXPECT_EQ(title(), "Start");

    // A page that cannot load: the error document under its address.
    std::string const missing = "file://" + (dir / "missing.html").string();
    webkit_web_view_load_uri(view, missing.c_str());
    ASSERT_TRUE(pump_until([&] { return title() == "Failed " + missing; }, 10s)) << title();
    EXPECT_EQ(webkit_web_view_get_uri(view), missing);
}

TEST_F(WebSurfaceRulesGui, ASurfaceWaitingForACallbackLoadsNoLocalFile)
{
    dir.write("page.html", "<html><head><title>Start</title></head><body></body></html>");
    std::string const page = "file://" + (dir / "page.html").string();
    auto callback = rules(page);
    callback.url_callback = true;
    rule_web_surface(view, std::move(callback));
    webkit_web_view_load_uri(view, page.c_str());
    ASSERT_TRUE(pump_until([&] { return holds(offered, page) && !webkit_web_view_is_loading(view); }, 60s));
    // Time enough for the page to show, were it loading.
    EXPECT_FALSE(pump_until([&] { return title() == "Start"; }, 500ms));
    EXPECT_TRUE(desktop.empty());
}

}
}
