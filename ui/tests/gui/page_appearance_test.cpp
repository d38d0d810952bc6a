// A mini-app's page web view takes the dark or light appearance the core gives its app: the
// page's own colours follow unless the page states a scheme of its own, and a view of another
// app keeps its appearance.

#include "gtk/nyapp/nyapp_gtk.h"

#include <velmora/testing/main_loop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace velmora::ui::nyapp::gtk {
namespace {

using namespace std::chrono_literals;
using velmora::testing::pump_until;

// A page web view showing the document, loaded.
struct ShownPage {
    explicit ShownPage(std::string const& html)
        : view(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new())))
        , page(wrap_web_view(view, 1))
    {
        webkit_web_view_load_html(view, html.c_str(), "file:///");
        loaded = pump_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); }, 60s);
    }
    ~ShownPage()
    {
        page.reset();
        g_object_unref(view);
    }

    // The root's colour scheme and the text colour, as the page computes them.
    std::string scheme()
    {
        ++asked;
        std::string const script = "document.title = '" + std::to_string(asked) + " ' + getComputedStyle(document.documentElement).colorScheme"
            " + ' ' + getComputedStyle(document.body).color";
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        std::string const prefix = std::to_string(asked) + " ";
        std::string seen;
        (void)pump_until([&] {
            auto const* title = webkit_web_view_get_title(view);
            seen = title ? title : "";
            return seen.starts_with(prefix);
        }, 60s);
        return seen.starts_with(prefix) ? seen.substr(prefix.size()) : "no answer: " + seen;
    }

    WebKitWebView* view;
    std::shared_ptr<PageWebView> page;
    bool loaded = false;
    int asked = 0;
};

TEST(PageAppearance, APageTakesItsAppsSchemeUnlessItStatesItsOwn)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ShownPage plain("<html><body><p>text</p></body></html>");
    ShownPage other("<html><body><p>text</p></body></html>");
    ShownPage own("<html><head><style>:root { color-scheme: light }</style></head><body><p>text</p></body></html>");
    ASSERT_TRUE(plain.loaded && other.loaded && own.loaded);

    plain.page->set_dark_appearance(true);
    own.page->set_dark_appearance(true);
    EXPECT_EQ(plain.scheme(), "dark rgb(255, 255, 255)");
    EXPECT_EQ(other.scheme(), "normal rgb(0, 0, 0)") << "another app's view keeps its appearance";
    EXPECT_EQ(own.scheme(), "light rgb(0, 0, 0)") << "the page's own scheme wins";

    plain.page->set_dark_appearance(false);
    EXPECT_EQ(plain.scheme(), "light rgb(0, 0, 0)");
}

}
}
