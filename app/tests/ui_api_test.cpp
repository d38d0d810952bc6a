// The mini-app window as a user and a mini-app's logic drive it: the logic opens a second
// page, the header's back button and Backspace return, a toast the logic shows appears over
// the window and goes after its duration, and the dialogs and sheets it asks for answer what
// the user clicked; its logic reaches the desktop's clipboard, the screen and the network, hears
// the keys pressed on its page, shares through the sharing chooser, and reaches Wi-Fi and
// location as far as the desktop's services let it.

#include "brevon_env.h"
#include "display_screen.h"
#include "ui_step_builders.h"

#include <velmora/testing/fake_network_manager.h>
#include <velmora/testing/picture_bombs.h>
#include <velmora/testing/screenshot.h>
#include <velmora/testing/temp_dir.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <glib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

namespace {

// How many pixels of a picture of the screen are light: the toast's text and symbols.
int light_pixels(std::filesystem::path const& file)
{
    auto const shot = velmora::testing::Screenshot::load(file);
    int count = 0;
    if (shot)
        for (auto const& [colour, pixels] : shot->colours(shot->whole()))
            count += colour.r > 200 && colour.g > 200 && colour.b > 200 ? pixels : 0;
    return count;
}

// A picture decoder process of `parent`'s, by its process id and its start time, which no
// later process of the same id shares.
using Decoder = std::pair<pid_t, unsigned long long>;

std::set<Decoder> picture_decoders(pid_t parent)
{
    std::set<Decoder> found;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc", error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        std::ifstream in(it->path() / "stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        // "<pid> (<name>) <state> <parent> ...", the start time the 22nd field.
        auto const open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || line.substr(open + 1, close - open - 1) != "velmora-picture")
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field)
            fields.push_back(field);
        if (fields.size() > 19 && std::stol(fields[1]) == parent)
            found.insert({ std::stoi(line.substr(0, open)), std::stoull(fields[19]) });
    }
    return found;
}

// Runs brevon through the steps on the fixture and gives the steps its main loop finished while
// one of its picture decoders lived throughout. The decoders are looked for over and over, the
// output read up to its end just before and just after each look: a step told past where it
// stood after a decoder's first sighting was told after that decoder began, and one told before
// where it stood before its last sighting, while it still drew. A picture drawn on the main
// thread, or waited for there, lets no step through meanwhile.
std::set<int> steps_done_while_a_picture_drew(SessionBus const& bus, std::filesystem::path const& home, std::string const& fixture,
    nlohmann::json const& steps)
{
    auto const steps_file = home / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn(
        { BREVON_BIN }, brevon_env(bus, home, { "VELMORA_NYAPP_PATH=" + fixture, "BREVON_UI_STEPS=" + steps_file.string() }));
    // For each decoder, the output's size just after its first sighting and just before its last.
    std::map<Decoder, std::pair<std::size_t, std::size_t>> lived;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (std::chrono::steady_clock::now() < deadline && !brevon.output_ended() && failed_step(brevon.output).empty()
        && brevon.output.find("UI steps finished") == std::string::npos) {
        brevon.read_written();
        auto const before = brevon.output.size();
        auto const drawing = picture_decoders(brevon.pid);
        brevon.read_written();
        auto const after = brevon.output.size();
        for (auto const& decoder : drawing)
            if (auto const [seen, first] = lived.try_emplace(decoder, after, before); !first)
                seen->second.second = before;
        brevon.wait_for_output("UI steps finished", std::chrono::milliseconds(10));
    }
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(60));
    // The steps whose whole line lies in one decoder's life.
    std::set<int> during;
    for (auto at = brevon.output.find("] UI step "); at != std::string::npos; at = brevon.output.find("] UI step ", at + 1)) {
        auto const number = brevon.output.find(' ', at + 10);
        auto const start = brevon.output.rfind('\n', at) + 1, end = brevon.output.find('\n', at);
        if (number == std::string::npos || end == std::string::npos || brevon.output.compare(number, 7, " done: ") != 0)
            continue;
        if (std::ranges::any_of(lived, [&](auto const& life) { return life.second.first <= start && end < life.second.second; }))
            during.insert(std::stoi(brevon.output.substr(at + 10, number - at - 10)));
    }
    std::cout << "steps done while a picture drew:";
    for (int step : during)
        std::cout << ' ' << step;
    std::cout << "\n";
    return during;
}

// Whether one of the steps from `first` to `last` is among `steps`.
bool any_between(std::set<int> const& steps, int first, int last)
{
    auto const found = steps.lower_bound(first);
    return found != steps.end() && *found <= last;
}

}

TEST(MiniAppWindow, RoutingBackAndToastsReachTheWindowAndThePage)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-api");
    auto const toast_picture = home.path() / "toast.png";
    auto const success_picture = home.path() / "success.png";
    // A toast that stays until its picture is taken: on a loaded machine the picture's step can
    // come later than a short toast's end.
    auto const lasting = [](std::string const& method) {
        return nlohmann::json { { "eval", "window.run('" + method + "', { durationMs: 60000 })" }, { "expect", true } };
    };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("open"),
        page_is("second"),
        { { "click", "velmora-back" } },
        page_is("first"),
        run("open"),
        page_is("second"),
        { { "key", "backspace" } },
        page_is("first"),
        run("toast"),
        { { "toast", "Saved" } },
        outcome_is("dismiss"),
        { { "toast", nullptr } },
        lasting("toast"),
        { { "toast", "Saved" } },
        { { "screenshot", "velmora-toast" }, { "file", toast_picture.string() } },
        // The same title with the success icon, in place of the plain one.
        lasting("successToast"),
        outcome_is("shown"),
        { { "toast", "Saved" } },
        { { "screenshot", "velmora-toast" }, { "file", success_picture.string() } },
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);

    // What the screen showed where the toast was, on a display without a compositor: the
    // toast's own dark plate, not the black the server leaves in what a window does not paint,
    // with its light text on it.
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(toast_picture.c_str(), &error);
    ASSERT_NE(picture, nullptr) << (error ? error->message : "");
    std::map<std::array<int, 3>, int> colours;
    int light = 0;
    int const channels = gdk_pixbuf_get_n_channels(picture);
    for (int y = 0; y < gdk_pixbuf_get_height(picture); ++y) {
        guchar const* row = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture);
        for (int x = 0; x < gdk_pixbuf_get_width(picture); ++x) {
            guchar const* pixel = row + x * channels;
            ++colours[{ pixel[0], pixel[1], pixel[2] }];
            light += pixel[0] > 200 && pixel[1] > 200 && pixel[2] > 200;
        }
    }
    g_object_unref(picture);
    auto const plate = std::ranges::max_element(colours, {}, [](auto const& entry) { return entry.second; })->first;
    EXPECT_EQ(plate, (std::array<int, 3> { 56, 56, 56 })) << "the toast's plate";
    EXPECT_GT(light, 10) << "the toast's text on its plate";

    // With the success icon the toast draws its symbol, light on the plate, beside the same
    // title: a ring and a tick are hundreds of light pixels more than the title alone.
    EXPECT_GT(light_pixels(success_picture), light_pixels(toast_picture) + 150) << "the success icon over the title";
}

namespace {

// A PNG of one colour, encoded.
std::string solid_png(guint32 rgba)
{
    auto* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
    gdk_pixbuf_fill(pixbuf, rgba);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    std::string bytes(buffer ? buffer : "", size);
    g_free(buffer);
    return bytes;
}

}

// A toast's picture is a file of the app, as every other file it names: a picture from
// elsewhere on disk is refused, and so is a FIFO among its own files, which held every window
// until someone wrote to it; its own ny://userdata picture, refused before, is shown.
// A page's ready promise comes with its first data in place, on every load, also while its
// logic is busy as the page comes: an author shows nyPage.data at ready.
TEST(MiniAppWindow, EveryLoadOfAPageFindsItsFirstDataAtReady)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-ready-data");
    nlohmann::json steps = nlohmann::json::array({ page_is("first") });
    for (int load = 0; load < 6; ++load)
        for (auto const& step : nlohmann::json::array({
                 run(load % 2 ? "open" : "openWhileBusy"),
                 page_is("second"),
                 { { "eval", "document.body.dataset.atReady || ''" }, { "expect", "true:{\"title\":\"Second\"}" } },
                 { { "click", "velmora-back" } },
                 page_is("first"),
             }))
            steps.push_back(step);
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
}

// A page pushed and popped at once leaves before its view read its first data: that is no
// fault of the page's, and no error line says it is. Every such pop logged "nyPage could not
// read its first data" as an error.
TEST(MiniAppWindow, APagePoppedBeforeItsFirstDataLogsNoError)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-bounce");
    auto const output = run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE,
        nlohmann::json::array({
            page_is("first"),
            run("bounce"),
            outcome_is("bounced"),
            // Past the bound a page waits for its first data.
            { { "wait", 3 } },
        }));
    EXPECT_EQ(output.find("could not read its first data"), std::string::npos) << output;
}

// A page's data listener that throws is logged with the error's message, which is what the
// author looks for, beside where it was thrown: the line held the stack alone. The stack's
// frames follow on lines of their own, indented under the message: they were one line, joined
// by a written "\n".
TEST(MiniAppWindow, ADataListenerThatThrowsIsLoggedWithItsMessageAndItsStackAsLines)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-listener-throws");
    auto const output = run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE,
        nlohmann::json::array({
            page_is("first"),
            { { "eval", "(nyPage.onData(() => { throw new Error('the list is empty'); }), true)" }, { "expect", true } },
            run("poke"),
            outcome_is("poked"),
            // The listener heard the change; the page's line went before this answer.
            { { "eval", "nyPage.data.poked === true" }, { "expect", true } },
        }));
    auto const message = std::string("nyPage data listener threw: Error: the list is empty");
    auto const at = output.find(message);
    ASSERT_NE(at, std::string::npos) << output;
    std::istringstream rest(output.substr(at + message.size()));
    std::string end_of_line, frame;
    std::getline(rest, end_of_line);
    std::getline(rest, frame);
    EXPECT_EQ(end_of_line, "") << output;
    // A frame of the page's bridge runtime, which called the listener: "name@address:line:column".
    EXPECT_TRUE(frame.starts_with("    ") && frame.find('@') != std::string::npos && frame.find("\\n") == std::string::npos)
        << frame << "\n" << output;
    bool bridge_frame = false;
    for (std::string line = frame; line.starts_with("    "); std::getline(rest, line))
        bridge_frame = bridge_frame || line.find("bridge-runtime.js:") != std::string::npos;
    EXPECT_TRUE(bridge_frame) << output;
}

// A page opened from the page that has the keyboard takes it: what the person types lands in
// the field the new page focused at ready.
TEST(MiniAppWindow, APageOpenedFromThePageTypedInTakesTheKeys)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-typing");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "pointer", "click" }, { "on", "WebKitWebView" } },
        { { "eval", "document.hasFocus()" }, { "expect", true } },
        run("openTyping"),
        page_is("typing"),
        { { "eval", "document.activeElement.id" }, { "expect", "typed" } },
        { { "realKey", "h" } },
        { { "realKey", "i" } },
        { { "eval", "document.getElementById('typed').value" }, { "expect", "hi" } },
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
}

// A float takes the keys where its page's focus() put them, with a close button or without
// one, and Escape closes it: the close button took the keyboard, and typed keys went to it, and
// a float without one was closed by no key.
TEST(MiniAppWindow, AFloatTakesTheKeysWhereItsPageFocusedAndEscapeClosesIt)
{
    for (bool const close_button : { true, false }) {
        SCOPED_TRACE(close_button ? "with a close button" : "without a close button");
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-ui-float-keys");
        auto const in_float = [](std::string const& script, nlohmann::json expect) {
            return nlohmann::json { { "eval", script }, { "in", "velmora-surface:pop" }, { "expect", std::move(expect) } };
        };
        nlohmann::json const steps = nlohmann::json::array({
            page_is("first"),
            { { "pointer", "click" }, { "on", "WebKitWebView" } },
            { { "surface", { { "id", "pop" }, { "page", "typing" }, { "kind", "overlay" }, { "role", "float" },
                               { "closeButton", close_button } } } },
            { { "window", "velmora-surface:pop" } },
            in_float("document.activeElement.id", "typed"),
            { { "realKey", "h" } },
            { { "realKey", "i" } },
            in_float("document.getElementById('typed').value", "hi"),
            { { "realKey", "Escape" } },
            { { "window", "velmora-surface:pop" }, { "shown", false } },
        });
        run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
    }
}

// A page opened while the keyboard is on the window's own controls takes the keyboard: the
// tab bar, which the new page hides, and the header's "more" button, whose menu entry was
// chosen by keys. The keys typed then land in the field the page focused at ready, and none is
// left to a control that is gone or to the button, which would open its menu again.
TEST(MiniAppWindow, APageOpenedFromTheTabBarOrTheMoreMenuByKeysTakesTheKeys)
{
    auto const typed_in = [](nlohmann::json steps) {
        for (auto const& step : nlohmann::json::array({
                 page_is("typing"),
                 { { "eval", "document.activeElement.id" }, { "expect", "typed" } },
                 { { "realKey", "h" } },
                 { { "realKey", "i" } },
                 { { "eval", "document.getElementById('typed').value" }, { "expect", "hi" } },
                 { { "shown", "velmora-more-menu" }, { "expect", false } },
             }))
            steps.push_back(step);
        return steps;
    };
    struct Case {
        char const* name;
        nlohmann::json steps;
    };
    std::vector<Case> const cases {
        { "the tab bar",
            typed_in(nlohmann::json::array({
                page_is("first"),
                { { "pointer", "click" }, { "on", "velmora-tab-0" } },
                { { "focus", "velmora-tab-0" }, { "active", true } },
                { { "realKey", "Right" } },
                { { "realKey", "Return" } },
            })) },
        { "the more menu",
            typed_in(nlohmann::json::array({
                page_is("first"),
                { { "grabFocus", "velmora-more" } },
                { { "focus", "velmora-more" }, { "active", true } },
                { { "realKey", "Return" } },
                { { "shown", "velmora-more-menu" }, { "expect", true } },
                { { "realKey", "Down" } },
                { { "realKey", "Return" } },
            })) },
    };
    for (auto const& [name, steps] : cases) {
        SCOPED_TRACE(name);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-ui-keys-follow");
        auto const app = layered_fixture(BREVON_UI_FIXTURE, BREVON_KEYBOARD_FIXTURE, home.path() / "app");
        run_brevon_steps(bus, home.path(), app.string(), steps);
    }
}

// After the header's Back, pressed with the pointer, the keyboard was on nothing: the page
// shown again had no focus and the keys typed were lost. They go to the page shown, and a page
// opened next takes them where its own focus() at ready puts them.
TEST(MiniAppWindow, AfterTheHeadersBackTheKeysGoToThePageShown)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-back-keys");
    auto const app = layered_fixture(BREVON_UI_FIXTURE, BREVON_KEYBOARD_FIXTURE, home.path() / "app");
    run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            page_is("first"),
            { { "pointer", "click" }, { "on", "velmora-tab-1" } },
            page_is("typing"),
            { { "eval", "document.activeElement.id" }, { "expect", "typed" } },
            { { "pointer", "click" }, { "on", "velmora-back" } },
            page_is("second"),
            { { "eval", "(window.heard = '', addEventListener('keydown', (e) => { window.heard += e.key; }), true)" }, { "expect", true } },
            { { "eval", "document.hasFocus()" }, { "expect", true } },
            { { "realKey", "h" } },
            { { "eval", "window.heard" }, { "expect", "h" } },
            // The next page takes the keys where it focused at ready.
            { { "pointer", "click" }, { "on", "velmora-tab-0" } },
            page_is("first"),
            { { "pointer", "click" }, { "on", "velmora-more" } },
            { { "pointer", "click" }, { "label", "Write" } },
            page_is("typing"),
            { { "eval", "document.activeElement.id" }, { "expect", "typed" } },
            { { "realKey", "i" } },
            { { "eval", "document.getElementById('typed').value" }, { "expect", "i" } },
        }));
}

// At an app's first start its first page has the keyboard, as a page opened later does: the
// field it focuses at ready takes what is typed, and Return is the field's, not the header's
// "more" button's, which the window gave the keyboard to as it was shown.
TEST(MiniAppWindow, AFreshWindowsFirstPageTakesTheKeys)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-first-keys");
    auto const app = home.path() / "app";
    std::filesystem::copy(BREVON_UI_FIXTURE, app, std::filesystem::copy_options::recursive);
    auto manifest = nlohmann::json::parse(std::ifstream(app / "nyapp.json"));
    auto& pages = manifest["pages"];
    auto const typing = std::ranges::find_if(pages, [](auto const& page) { return page["name"] == "typing"; });
    ASSERT_NE(typing, pages.end());
    auto const first = *typing;
    pages.erase(typing);
    pages.insert(pages.begin(), first);
    std::ofstream(app / "nyapp.json") << manifest.dump();
    run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            page_is("typing"),
            { { "eval", "document.activeElement.id" }, { "expect", "typed" } },
            { { "eval", "document.hasFocus()" }, { "expect", true } },
            { { "realKey", "h" } },
            { { "realKey", "i" } },
            { { "eval", "document.getElementById('typed').value" }, { "expect", "hi" } },
            { { "realKey", "Return" } },
            { { "wait", 0.5 } },
            { { "shown", "velmora-more-menu" }, { "expect", false } },
        }));
}

// A toast and the "more" menu leave the page as it was where they stood, once they went, with
// nothing drawn again in between: each is a window of its own over the page, and the page
// under them must draw again when they go.
TEST(MiniAppWindow, NothingAToastOrTheMoreMenuDrewStaysOnThePage)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-leftover");
    // The pictures after the toast and the menu went are what the screen holds, with no repaint
    // asked first; the one before, once the page drew: until its first frame comes, the window
    // shows its own background where the page goes.
    auto const page = [&](char const* name, bool repaint = false) {
        return nlohmann::json { { "screenshot", "WebKitWebView" }, { "file", (home.path() / name).string() }, { "crop", true },
            { "repaint", repaint } };
    };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        page("plain.png", true),
        // Called without the page's answer written into it, which would change the page.
        { { "eval", "(nyPage.call('toast', { durationMs: 1500 }), true)" }, { "expect", true } },
        { { "toast", "Saved" } },
        { { "toast", nullptr } },
        { { "wait", 1 } },
        page("after-toast.png"),
        { { "pointer", "click" }, { "on", "velmora-more" } },
        { { "shown", "velmora-more-menu" }, { "expect", true } },
        { { "realKey", "Escape" } },
        { { "shown", "velmora-more-menu" }, { "expect", false } },
        // The pointer rests on the button once the menu went, until the button's tooltip stands
        // over the page, and then leaves the button, which takes the tooltip away.
        { { "shown", "GtkTooltipWindow" }, { "expect", true } },
        { { "pointer", "hover" }, { "on", "velmora-toolbar-title" } },
        { { "shown", "GtkTooltipWindow" }, { "expect", false } },
        { { "wait", 1 } },
        page("after-menu.png"),
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
    auto const plain = velmora::testing::Screenshot::load(home.path() / "plain.png");
    ASSERT_TRUE(plain);
    for (auto const* name : { "after-toast.png", "after-menu.png" }) {
        SCOPED_TRACE(name);
        auto const after = velmora::testing::Screenshot::load(home.path() / name);
        ASSERT_TRUE(after);
        ASSERT_EQ(after->width(), plain->width());
        ASSERT_EQ(after->height(), plain->height());
        int changed = 0;
        for (int y = 0; y < plain->height(); ++y)
            for (int x = 0; x < plain->width(); ++x) {
                auto const a = plain->pixel(x, y), b = after->pixel(x, y);
                if (std::max({ std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b) }) > 4)
                    ++changed;
            }
        EXPECT_EQ(changed, 0) << "pixels of the page that differ from its picture before";
    }
}

TEST(MiniAppWindow, AToastShowsOnlyAPictureOfTheAppsOwnFiles)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-toast-picture");
    auto const app = home.path() / "app";
    std::filesystem::copy(BREVON_UI_FIXTURE, app, std::filesystem::copy_options::recursive);
    ASSERT_EQ(::mkfifo((app / "pipe.png").c_str(), 0600), 0);
    auto const foreign = home.path() / "foreign.png";
    std::ofstream(foreign, std::ios::binary) << solid_png(0x00ff00ff);
    auto const red = solid_png(0xff0000ff);
    gchar* encoded = g_base64_encode(reinterpret_cast<guchar const*>(red.data()), red.size());
    std::string const own(encoded);
    g_free(encoded);
    auto const shot = home.path() / "pictured.png";
    auto const picture_toast = [](nlohmann::json params) {
        return run("pictureToast", params);
    };
    auto const refused = [](std::string const& why) {
        return nlohmann::json { { "eval", "document.getElementById('outcome').textContent.startsWith('refused') && "
                                          "document.getElementById('outcome').textContent.includes(" + nlohmann::json(why).dump() + ")" },
            { "expect", true } };
    };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        picture_toast({ { "image", foreign.string() } }),
        refused("Access denied"),
        { { "toast", nullptr } },
        picture_toast({ { "image", "pipe.png" } }),
        refused("not a regular file"),
        { { "toast", nullptr } },
        // A picture that names no file of the app's is refused for what it is, with the code
        // and the words of that: it was refused as the host's own failure (E_INTERNAL).
        picture_toast({ { "image", "missing.png" } }),
        refused("E_NOT_FOUND Resource not found {\"data\":{\"bizCode\":1003,\"detail\":\"toast image not found: missing.png\"}}"),
        picture_toast({ { "image", "ny://userdata/none.png" } }),
        refused("E_NOT_FOUND Resource not found {\"data\":{\"bizCode\":1003,\"detail\":\"toast image not found: ny://userdata/none.png\"}}"),
        picture_toast({ { "image", "pages" } }),
        refused("E_INVALID_ARG Invalid parameter {\"data\":{\"bizCode\":1002,\"detail\":\"toast image is not a regular file: pages\"}}"),
        picture_toast({ { "image", " " } }),
        refused("E_INVALID_ARG Invalid parameter {\"data\":{\"bizCode\":1002,\"detail\":\"toast image names no file: the path is empty\"}}"),
        { { "toast", nullptr } },
        picture_toast({ { "image", "ny://userdata/own.png" }, { "write", own } }),
        outcome_is("shown"),
        { { "toast", "Pictured" } },
        { { "screenshot", "velmora-toast" }, { "file", shot.string() } },
    });
    run_brevon_steps(bus, home.path(), app.string(), steps);

    auto const picture = velmora::testing::Screenshot::load(shot);
    ASSERT_TRUE(picture) << "no picture of the toast";
    int red_pixels = 0, green_pixels = 0;
    for (auto const& [colour, pixels] : picture->colours(picture->whole())) {
        red_pixels += colour.r > 200 && colour.g < 60 && colour.b < 60 ? pixels : 0;
        green_pixels += colour.g > 200 && colour.r < 60 && colour.b < 60 ? pixels : 0;
    }
    EXPECT_GT(red_pixels, 400) << "the app's own picture on the toast";
    EXPECT_EQ(green_pixels, 0);
}

// A toast's picture that draws for seconds (a vector picture of blurred shapes) is decoded off
// the main thread: every window went on answering while it drew, where they all stood still for
// as long before; past its budget the toast shows a placeholder in its place.
TEST(MiniAppWindow, ASlowToastPictureLeavesTheWindowsAnsweringAndShowsAPlaceholder)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-toast-slow");
    auto const app = home.path() / "app";
    std::filesystem::copy(BREVON_UI_FIXTURE, app, std::filesystem::copy_options::recursive);
    // A few slow pictures, shown one after the other, draw in turn for a few of their budgets.
    int constexpr SLOW = 4;
    std::string last;
    for (int i = 0; i < SLOW; ++i) {
        last = velmora::testing::slow_svg_picture(7000 + i);
        std::ofstream(app / ("slow-" + std::to_string(i) + ".svg"), std::ios::binary) << last;
    }
    auto const plain = home.path() / "plain.png";
    auto const placeholder = home.path() / "placeholder.png";
    auto const picture_toast = [](nlohmann::json params) {
        return run("pictureToast", params);
    };
    nlohmann::json steps = nlohmann::json::array({
        page_is("first"),
        picture_toast(nlohmann::json::object()),
        outcome_is("shown"),
        { { "toast", "Pictured" } },
        { { "screenshot", "velmora-toast" }, { "file", plain.string() } },
    });
    // Each toast is shown at once and its page goes on answering, its picture still drawing.
    for (int i = 0; i < SLOW; ++i)
        for (auto const& step : nlohmann::json::array({
                 picture_toast({ { "image", "slow-" + std::to_string(i) + ".svg" } }),
                 outcome_is("shown"),
                 page_is("first"),
                 page_is("first"),
             }))
            steps.push_back(step);
    // The last one's placeholder, once its budget is over.
    steps.push_back({ { "logged", "Toast image not shown: " + std::to_string(last.size()) + " bytes" } });
    steps.push_back({ { "toast", "Pictured" } });
    steps.push_back({ { "screenshot", "velmora-toast" }, { "file", placeholder.string() } });
    EXPECT_FALSE(steps_done_while_a_picture_drew(bus, home.path(), app.string(), steps).empty())
        << "no step was done while a picture drew";

    // The placeholder's ring and frame, light on the toast's plate, beside the same title.
    EXPECT_GT(light_pixels(placeholder), light_pixels(plain) + 150) << "the placeholder over the title";
}

// A mini-app that shows toasts of pictures that draw for minutes, more of them than its share
// of the picture loader holds, is still shown its own small picture on the next toast: the
// heavy ones queue in its own share, are killed at their budget, and a cheap picture waits for
// none of them.
TEST(MiniAppWindow, AToastsOwnSmallPictureComesAfterManyHeavyOnes)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-toast-heavy");
    auto const app = home.path() / "app";
    std::filesystem::copy(BREVON_UI_FIXTURE, app, std::filesystem::copy_options::recursive);
    int constexpr HEAVY = 36;
    for (int i = 0; i < HEAVY; ++i)
        std::ofstream(app / ("heavy-" + std::to_string(i) + ".svg"), std::ios::binary) << velmora::testing::slow_svg_picture(6000 + i);
    auto const red = solid_png(0xff0000ff);
    gchar* encoded = g_base64_encode(reinterpret_cast<guchar const*>(red.data()), red.size());
    std::string const own(encoded);
    g_free(encoded);
    auto const shot = home.path() / "pictured.png";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "eval", "window.run('heavyToasts', { count: " + std::to_string(HEAVY) + " })" }, { "expect", true } },
        outcome_is("shown"),
        run("pictureToast", { { "image", "ny://userdata/own.png" }, { "write", own } }),
        outcome_is("shown"),
        { { "toast", "Pictured" } },
        { { "screenshot", "velmora-toast" }, { "file", shot.string() } },
    });
    run_brevon_steps(bus, home.path(), app.string(), steps);

    auto const picture = velmora::testing::Screenshot::load(shot);
    ASSERT_TRUE(picture) << "no picture of the toast";
    int red_pixels = 0;
    for (auto const& [colour, pixels] : picture->colours(picture->whole()))
        red_pixels += colour.r > 200 && colour.g < 60 && colour.b < 60 ? pixels : 0;
    EXPECT_GT(red_pixels, 400) << "the app's own picture on the toast";
}

// A mini-app's tab icons and the image it puts on the clipboard are read and decoded off the main
// thread: pictures that draw for seconds (vector pictures of blurred shapes) leave every window
// answering, where the windows stood still while each drew. The tab icons past their budget show
// the tabs' marks; the clipboard's picture, drawn within its budget while its asker waits, is
// then written.
TEST(MiniAppWindow, SlowTabIconsAndClipboardPicturesLeaveTheWindowsAnswering)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-slow-icons");
    auto const app = home.path() / "app";
    std::filesystem::copy(BREVON_UI_FIXTURE, app, std::filesystem::copy_options::recursive);
    // One icon of its own for each of three tabs: the app's two decoders draw two of them for a
    // budget each and then the third, so that the windows are seen answering while they draw
    // however slowly the steps come on a loaded machine.
    nlohmann::json icons = nlohmann::json::array();
    for (int i = 0; i < 3; ++i) {
        std::ofstream(app / ("slow-icon-" + std::to_string(i) + ".svg"), std::ios::binary) << velmora::testing::slow_svg_picture(7000 + i);
        icons.push_back("slow-icon-" + std::to_string(i) + ".svg");
    }
    // A few shapes for the clipboard's, whose asker waits for its whole drawing within the
    // budget of a photograph: drawn in a decoder of its own like the icons, but in a fraction of
    // that budget however loaded the machine. The steps' window is the icons' two budgets,
    // which no machine's speed shortens: they draw until they are killed.
    std::ofstream(app / "slow-copy.svg", std::ios::binary) << velmora::testing::slow_svg_picture(30);
    auto manifest = nlohmann::json::parse(std::ifstream(app / "nyapp.json"));
    manifest["tabBar"]["items"] = nlohmann::json::array({ { { "page", "first" }, { "text", "First" } }, { { "page", "second" }, { "text", "Second" } },
        { { "page", "typing" }, { "text", "Typing" } } });
    std::ofstream(app / "nyapp.json") << manifest.dump();
    auto const call = [&](std::string const& method, nlohmann::json params) {
        return run(method, params);
    };
    // The page answers while the pictures draw: a round trip through the main loop.
    auto const answering = page_is("first");
    nlohmann::json steps = nlohmann::json::array({
        page_is("first"),
        { { "mapped", "velmora-tab-0" }, { "expect", true } },
        call("tabIcons", { { "iconPaths", icons } }),
        outcome_is("updated"),
    });
    int const icons_drawing = int(steps.size());
    for (int i = 0; i < 8; ++i)
        steps.push_back(answering);
    steps.push_back(call("clipboardImage", { { "filePath", "ny://nyapp/app.test.uiapi/slow-copy.svg" } }));
    for (int i = 0; i < 8; ++i)
        steps.push_back(answering);
    steps.push_back(outcome_is("written"));
    auto const during = steps_done_while_a_picture_drew(bus, home.path(), app.string(), steps);
    // While the tab icons drew, or the clipboard's picture after them: the same loader draws both.
    EXPECT_TRUE(any_between(during, icons_drawing - 1, int(steps.size()) - 1)) << "no step was done while the pictures drew";
}

// A clipboard picture of the app's own that draws for many minutes held its logic worker for
// as long, and then the quit, which waited for the worker: brevon still ran 12 minutes after
// SIGTERM, and the next start was refused. Now the worker waits within the picture's budget and
// the app hears that it was abandoned; the quit, with another such picture drawing, ends at once.
TEST(MiniAppWindow, AClipboardPictureThatDrawsForMinutesIsAbandonedAndHoldsNoQuit)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-endless-copy");
    auto const app = home.path() / "app";
    std::filesystem::copy(BREVON_UI_FIXTURE, app, std::filesystem::copy_options::recursive);
    std::ofstream(app / "endless.svg", std::ios::binary) << velmora::testing::slow_svg_picture(2000, 400);
    auto const copy = nlohmann::json { { "eval", "window.run('clipboardImage', { filePath: 'ny://nyapp/app.test.uiapi/endless.svg' })" },
        { "expect", true } };
    auto abandoned = outcome_is("refused: clipboard image took too long to draw and was abandoned");
    abandoned["limit"] = 60.0;
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        copy,
        abandoned,
        { { "eval", "(document.getElementById('outcome').textContent = '', true)" }, { "expect", true } },
        // The next one draws as the quit comes: the worker waits on it.
        copy,
        { { "wait", 1.0 } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { "VELMORA_NYAPP_PATH=" + app.string(), "BREVON_UI_STEPS=" + steps_file.string() }));
    // The quit's bound: the picture draws for many minutes, so a quit that waits for it runs past.
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150), "the quit while a clipboard picture draws");
}

// A clipboard picture whose decoder gets no processor (a stopped process, as on a starved
// machine) held the app's logic for five of its budgets, 25 s: every call of the app's page to
// its logic waited as long. The app's other calls are answered while the picture waits; and its
// decoder, killed from outside as the kernel's out-of-memory killer does, is told as such, where
// the app read "Invalid parameter".
TEST(MiniAppWindow, AStoppedClipboardDecoderKeepsNoOtherCallWaitingAndItsKillIsTold)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-stopped-copy");
    auto const app = home.path() / "app";
    std::filesystem::copy(BREVON_UI_FIXTURE, app, std::filesystem::copy_options::recursive);
    std::ofstream(app / "endless.svg", std::ios::binary) << velmora::testing::slow_svg_picture(2000, 400);
    auto const stopped = home.path() / "stopped";
    auto const killed = home.path() / "killed";
    auto const evaluates = [](std::string const& script, nlohmann::json expect) {
        return nlohmann::json { { "eval", script }, { "expect", std::move(expect) } };
    };
    nlohmann::json steps = nlohmann::json::array({
        page_is("first"),
        evaluates("window.run('clipboardImage', { filePath: 'ny://nyapp/app.test.uiapi/endless.svg' })", true),
        { { "fileExists", stopped.string() } },
    });
    for (int i = 0; i < 3; ++i)
        steps.push_back(evaluates("window.ask('poke')", true));
    // All three answered while the picture's call still waits.
    steps.push_back(evaluates("window.answers.join() + '|' + document.getElementById('outcome').textContent", "poked,poked,poked|"));
    int const answered = int(steps.size()) - 1;
    steps.push_back({ { "fileExists", killed.string() } });
    steps.push_back(outcome_is("refused: the clipboard image's decoder was killed before it drew (the system may be short of memory)"));
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn(
        { BREVON_BIN }, brevon_env(bus, home.path(), { "VELMORA_NYAPP_PATH=" + app.string(), "BREVON_UI_STEPS=" + steps_file.string() }));
    ASSERT_TRUE(brevon.wait_for_output("UI step 1 done", std::chrono::seconds(120))) << brevon.output;
    std::set<Decoder> drawing;
    for (auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         drawing.empty() && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        drawing = picture_decoders(brevon.pid);
    ASSERT_EQ(drawing.size(), 1u) << "the clipboard picture's decoder, alone";
    pid_t const decoder = drawing.begin()->first;
    ASSERT_EQ(::kill(decoder, SIGSTOP), 0);
    std::ofstream(stopped) << "stopped";
    EXPECT_TRUE(brevon.wait_for_output("UI step " + std::to_string(answered) + " done", std::chrono::seconds(120))) << brevon.output;
    ::kill(decoder, SIGKILL);
    std::ofstream(killed) << "killed";
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150), "a clipboard picture whose decoder was stopped, then killed");
}

// With the picture decoder unable to start (here one beside the executable that may not run), a
// picture only it draws is refused with words that say so, the log names the program and why
// once, however many pictures ask, and a decoder put back is used at the next picture of the
// same run. Such a picture was refused as "not a readable image", and nothing named the decoder.
TEST(MiniAppWindow, APictureDecoderThatCannotStartIsToldOnceAndFoundAgain)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-no-decoder");
    auto const app = home.path() / "app";
    std::filesystem::copy(BREVON_UI_FIXTURE, app, std::filesystem::copy_options::recursive);
    std::ofstream(app / "plain.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                                        "<rect width=\"16\" height=\"16\" fill=\"red\"/></svg>";
    // The same program under another folder, whose decoder is the one beside it.
    auto const bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_hard_link(BREVON_BIN, bin / "brevon");
    auto const decoder = bin / "velmora-picture-decoder";
    std::ofstream(decoder) << "not a program";
    std::filesystem::permissions(decoder, std::filesystem::perms(0644));
    auto const put_back = home.path() / "put-back";
    auto const copy = nlohmann::json { { "eval", "window.run('clipboardImage', { filePath: 'ny://nyapp/app.test.uiapi/plain.svg' })" },
        { "expect", true } };
    auto const told = "the picture decoder " + decoder.string() + " could not be started: Permission denied";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        copy,
        outcome_is("refused: the picture decoder could not be started"),
        copy,
        outcome_is("refused: the picture decoder could not be started"),
        { { "logged", told } },
        { { "fileExists", put_back.string() } },
        copy,
        outcome_is("written"),
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto const resources = std::filesystem::canonical(std::filesystem::path(BREVON_BIN).parent_path() / "resources");
    auto brevon = velmora::testing::Child::spawn({ (bin / "brevon").string() },
        brevon_env(bus, home.path(),
            { "VELMORA_NYAPP_PATH=" + app.string(), "BREVON_UI_STEPS=" + steps_file.string(), "VELMORA_BUNDLE_DIR=" + resources.string() }));
    EXPECT_TRUE(brevon.wait_for_output("UI step 5 done", std::chrono::seconds(120))) << brevon.output;
    std::filesystem::create_hard_link(BREVON_PICTURE_DECODER, bin / "decoder.new");
    std::filesystem::rename(bin / "decoder.new", decoder);
    std::ofstream(put_back) << "put back";
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150), "a decoder that cannot start, then put back");
    // The log's own lines, not the step that looked for one.
    auto const line = "[PictureDecoder] " + told;
    std::size_t lines = 0;
    for (auto at = brevon.output.find(line); at != std::string::npos; at = brevon.output.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << brevon.output;
}

TEST(MiniAppWindow, DialogsAndSheetsAnswerTheButtonTheUserClicked)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-dialogs");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("modal"),
        { { "dialog", "Delete" } },
        outcome_is("ok"),
        run("modal"),
        { { "dialog", "Keep" } },
        outcome_is("canceled"),
        run("sheet"),
        { { "dialog", "Move" } },
        outcome_is("ok:move"),
        run("sheet"),
        { { "dialog", "Cancel" } },
        outcome_is("canceled"),
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
}

TEST(MiniAppWindow, TheLogicRetitlesAndRecoloursTheHeader)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-header");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("bar"),
        outcome_is("updated"),
        { { "header", "Inbox #204080" } },
        run("barReset"),
        outcome_is("reset"),
        // Without a title of its own the page is headed by its app's name.
        { { "header", "UI API #FFFFFF" } },
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
}

TEST(MiniAppWindow, AMoreActionTheLogicSetReachesItsOnClick)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-more");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("menu"),
        outcome_is("set"),
        { { "click", "velmora-more" } },
        { { "menu item", "Star" } },
        { { "toast", "Starred" } },
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
}

// A FIFO among the app's files named as a More action's icon froze every window when the menu
// opened, until someone wrote to it: the icon is read only from a regular file, so the menu
// opens without it and its action still runs.
TEST(MiniAppWindow, AMoreActionIconThatIsAFifoHoldsNoWindow)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-more-fifo");
    auto const app = home.path() / "app";
    std::filesystem::copy(BREVON_UI_FIXTURE, app, std::filesystem::copy_options::recursive);
    ASSERT_EQ(::mkfifo((app / "pipe.png").c_str(), 0600), 0);
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "eval", "window.run('menuIcon', { icon: 'pipe.png' })" }, { "expect", true } },
        outcome_is("set"),
        { { "click", "velmora-more" } },
        { { "menu item", "Star" } },
        { { "toast", "Starred" } },
    });
    run_brevon_steps(bus, home.path(), app.string(), steps);
}

// The app of a development run is the home app: its own menu restarts it but does not offer to
// uninstall it, which would end the application.
TEST(MiniAppWindow, TheHomeAppsMoreMenuOffersNoUninstall)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-more-home");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "click", "velmora-more" } },
        { { "labels", "velmora-more-menu" }, { "expect", { "Restart", "Clear Cache and Restart" } } },
        { { "key", "Escape" } },
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
}

TEST(MiniAppDevice, TheLogicReachesTheClipboardTheScreenAndTheNetwork)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-device");
    auto const screen = display_main_screen();
    ASSERT_FALSE(screen.empty()) << "the test's display has no screen";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("clipboard"),
        outcome_is("ok:from the logic:text"),
        run("device"),
        outcome_is(screen + ",string,true,boolean,boolean,E_NOT_SUPPORTED,landscape"),
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
}

// Keys pressed on a page that takes none of them (a letter, Escape, Return) reach the logic once
// each: the web view hands each such key back to the window after the page had it.
TEST(MiniAppDevice, EachKeyThePageLeavesReachesTheLogicOnce)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-keys-once");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("keys"),
        outcome_is("listening"),
        { { "pointer", "click" }, { "on", "WebKitWebView" } },
        { { "eval", "document.hasFocus()" }, { "expect", true } },
        { { "realKey", "a" } },
        { { "realKey", "Escape" } },
        { { "realKey", "Return" } },
        { { "eval", "window.run('keysHeardUntil', { last: 'up:Enter' })" }, { "expect", true } },
        outcome_is("down:a,up:a,down:Escape,up:Escape,down:Enter,up:Enter"),
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
}

// What the API reference says startWifi answers on a desktop without NetworkManager is what it
// answers: the test's bus stands in for a system bus that has none.
TEST(MiniAppDevice, StartWifiWithoutNetworkManagerAnswersWhatTheReferenceSays)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-wifi-alone");
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE,
        nlohmann::json::array({
            page_is("first"),
            run("wifiAlone"),
            outcome_is("12009 WiFi is disabled (Please enable WiFi in system settings)"),
        }),
        { "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address() });
    std::ifstream reference { std::filesystem::path(BREVON_API_REFERENCE) };
    ASSERT_TRUE(reference) << BREVON_API_REFERENCE;
    std::string row;
    for (std::string line; std::getline(reference, line);)
        if (line.starts_with("| `startWifi` |"))
            row = line;
    ASSERT_FALSE(row.empty()) << "no row for startWifi";
    // The clause that names 12009 is the one that names the missing NetworkManager.
    auto const disabled = row.find("12009");
    ASSERT_NE(disabled, std::string::npos) << row;
    auto const clause = row.substr(disabled, row.find(", 120", disabled) - disabled);
    EXPECT_NE(clause.find("WiFi is disabled"), std::string::npos) << row;
    EXPECT_NE(clause.find("without NetworkManager"), std::string::npos) << row;
}

TEST(MiniAppDevice, KeysSharingWifiAndLocationReachTheLogic)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-device-services");
    // The test's bus stands in for the system bus: a network manager with two networks, and no
    // location service, so location is off and reading Wi-Fi names is refused.
    velmora::testing::FakeNetworkManager manager(bus.address(), {
        { .ssid = "Office", .bssid = "a4:2b:b0:12:34:56", .strength = 80, .secure = true, .key = "hunter22" },
        { .ssid = "Cafe", .bssid = "a4:2b:b0:00:00:02", .strength = 40 },
    });
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("keys"),
        outcome_is("listening"),
        { { "key", "tab" } },
        run("keysSeen"),
        outcome_is("down:Tab,up:Tab"),
        run("share"),
        { { "dialog", "Copy" } },
        outcome_is("completed:Hello|World"),
        run("shareDismissed"),
        { { "dialog", "Cancel" } },
        outcome_is("dismissed"),
        run("services"),
        outcome_is("12006,Office/true+Cafe/false,12006,4001"),
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps, { "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address() });
}
