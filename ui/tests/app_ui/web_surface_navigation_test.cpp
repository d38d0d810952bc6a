// What a web view of a URL surface does with each navigation: the web stays in it, a URL that
// completes a callback goes to the core, anything else goes to the desktop.

#include <velmora/ui/app_ui/web_surface_navigation.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::ui::app_ui {
namespace {

struct Recorder {
    std::vector<std::string> calls;
    std::string callback_url = "https://app.example/done";
    WebSurfaceLinks links()
    {
        return {
            .offer_url_callback = [this](std::string const& url) {
                calls.push_back("offer " + url);
                return url.starts_with(callback_url);
            },
            .open_with_desktop = [this](std::string const& url) { calls.push_back("desktop " + url); },
        };
    }
};

TEST(WebSurfaceNavigation, TheWebStaysInTheViewCallbacksGoToTheCoreAndOtherAddressesToTheDesktop)
{
    struct Case {
        std::string url;
        bool url_callback;
        bool new_window;
        bool allowed;
        std::vector<std::string> calls;
    };
    std::vector<Case> const cases {
        { "https://example.org/", false, false, true, { "offer https://example.org/" } },
        { "HTTP://example.org/", true, false, true, { "offer HTTP://example.org/" } },
        { "file:///tmp/page.html", false, false, true, { "offer file:///tmp/page.html" } },
        // A surface waiting for a callback keeps to the web.
        { "file:///etc/passwd", true, false, false, { "offer file:///etc/passwd" } },
        { "https://app.example/done?code=7", false, false, false, { "offer https://app.example/done?code=7" } },
        { "https://app.example/done?code=7", true, true, false, { "offer https://app.example/done?code=7" } },
        { "ny://usercache/x", false, false, false, { "offer ny://usercache/x", "desktop ny://usercache/x" } },
        { "mailto:someone@example.org", false, false, false,
            { "offer mailto:someone@example.org", "desktop mailto:someone@example.org" } },
        { "javascript:alert(1)", false, false, false, { "offer javascript:alert(1)", "desktop javascript:alert(1)" } },
        { "no-scheme-here", false, false, false, { "offer no-scheme-here", "desktop no-scheme-here" } },
        { "", false, false, false, {} },
        // A new window of a callback surface: the core first, then the desktop, never a view.
        { "https://elsewhere.example/", true, true, false,
            { "offer https://elsewhere.example/", "offer https://elsewhere.example/", "desktop https://elsewhere.example/" } },
        { "javascript:alert(1)", true, true, false, { "offer javascript:alert(1)", "offer javascript:alert(1)" } },
        { "data:text/html,hi", true, true, false, { "offer data:text/html,hi", "offer data:text/html,hi" } },
        // An ordinary surface's new window to the web is allowed; the view then makes none.
        { "https://elsewhere.example/", false, true, true, { "offer https://elsewhere.example/" } },
    };
    for (auto const& c : cases) {
        Recorder recorder;
        EXPECT_EQ(allow_web_surface_navigation(c.url, c.url_callback, c.new_window, recorder.links()), c.allowed) << c.url;
        EXPECT_EQ(recorder.calls, c.calls) << c.url;
    }
}

TEST(WebSurfaceNavigation, ANewWindowOfACallbackSurfaceDropsAddressesAPageKeepsToItself)
{
    for (std::string const url : { "file:///a", "content://x", "about:blank", "data:,x", "blob:https://a/1", "JavaScript:x", ":x" }) {
        Recorder recorder;
        open_url_surface_new_window(url, recorder.links());
        EXPECT_EQ(recorder.calls, (std::vector<std::string> { "offer " + url })) << url;
    }
    Recorder recorder;
    open_url_surface_new_window("mailto:a@example.org", recorder.links());
    EXPECT_EQ(recorder.calls, (std::vector<std::string> { "offer mailto:a@example.org", "desktop mailto:a@example.org" }));
}

}
}
