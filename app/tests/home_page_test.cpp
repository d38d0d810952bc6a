// Home's page as WebKit draws it, its page bridge's script replaced by a stand-in that gives the
// page its logic's data late or never: the page paints no frame without its data (a software
// renderer's first frames are slow, and one drawn before the data costs a second), and a page
// whose data never comes still shows as it stands.

#include <velmora/testing/main_loop.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

// Counts, frame by frame until the page's deadline, the frames that would show the page without
// its greeting and those that show it with it; the data comes after `delay` ms, or never when
// negative.
std::string stand_in(int delay)
{
    return R"JS(
(() => {
  window.frames_seen = { empty: 0, filled: 0 };
  const shown = () => getComputedStyle(document.body).visibility === "visible";
  const count = () => {
    if (shown()) document.getElementById("greeting").textContent ? frames_seen.filled++ : frames_seen.empty++;
    if (frames_seen.filled < 2) requestAnimationFrame(count);
  };
  requestAnimationFrame(count);
  let deliver;
  const data = { productName: "Brevon", greeting: "Good day", language: "en", version: "1.0.0", installed: [],
                 directory: [], browser: true, cloud: false, identities: [], account: "", update: { state: "" } };
  window.nyPage = { data, ready: new Promise((resolve) => { deliver = resolve; }), onData() {}, call: () => Promise.resolve() };
  if ()JS" + std::to_string(delay) + R"JS( >= 0) setTimeout(() => deliver(), )JS" + std::to_string(delay) + R"JS();
})();
)JS";
}

std::optional<std::string> home_page(int delay)
{
    std::ifstream in(BREVON_HOME_PAGE, std::ios::binary);
    std::string html { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    std::string const tag = R"(<script src="ny://assets/bridge-runtime.js"></script>)";
    auto const at = html.find(tag);
    if (at == std::string::npos)
        return std::nullopt;
    return html.replace(at, tag.size(), "<script>" + stand_in(delay) + "</script>");
}

struct Frames {
    int empty = -1;
    int filled = -1;
};

// The page's counts as a script reads them; held by its answer, which may come after the wait
// for it gave up.
struct Read {
    bool done = false;
    bool abandoned = false;
    Frames frames;
};

void read_done(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* read = static_cast<Read*>(data);
    read->done = true;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
        if (jsc_value_is_array(value)) {
            JSCValue* empty = jsc_value_object_get_property_at_index(value, 0);
            JSCValue* filled = jsc_value_object_get_property_at_index(value, 1);
            read->frames = { jsc_value_to_int32(empty), jsc_value_to_int32(filled) };
            g_object_unref(empty);
            g_object_unref(filled);
        }
        g_object_unref(value);
    }
    if (read->abandoned)
        delete read;
}

// Shows `html` in a window and reads its frame counts once it has shown two filled frames or
// `wait` has passed.
Frames frames_of(std::string const& html, std::chrono::milliseconds wait)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "about:blank");
    auto const deadline = std::chrono::steady_clock::now() + wait;
    Frames frames;
    while (std::chrono::steady_clock::now() < deadline && frames.filled < 2) {
        auto* read = new Read;
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "window.frames_seen ? [frames_seen.empty, frames_seen.filled] : null",
            -1, nullptr, nullptr, nullptr, read_done, read);
        velmora::testing::pump_until([read] { return read->done; },
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()) + std::chrono::seconds(5));
        if (!read->done) {
            read->abandoned = true;
            break;
        }
        frames = read->frames;
        delete read;
        velmora::testing::pump_until([] { return false; }, std::chrono::milliseconds(50));
    }
    gtk_widget_destroy(window);
    // This process runs no loop after the test: unsent, the window's end left it on the display
    // over the windows of the tests after it.
    gdk_display_flush(gdk_display_get_default());
    return frames;
}

TEST(HomePage, PaintsNoFrameBeforeItsDataAndShowsAsItStandsWhenTheDataNeverComes)
{
    // Only this test process runs WebKit without its sandbox (containers refuse it).
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
    // Data that comes after the page's first frames would have been drawn.
    auto late = home_page(300);
    ASSERT_TRUE(late) << BREVON_HOME_PAGE << " no longer loads the page bridge's script";
    auto const filled = frames_of(*late, std::chrono::seconds(20));
    EXPECT_EQ(filled.empty, 0);
    EXPECT_EQ(filled.filled, 2);
    // No data at all: the page shows without it rather than stay blank.
    auto const never = frames_of(*home_page(-1), std::chrono::seconds(4));
    EXPECT_GT(never.empty, 0);
    EXPECT_EQ(never.filled, 0);
}

}
