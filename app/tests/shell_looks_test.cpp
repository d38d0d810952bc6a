// What a person sees of the shell, read from screenshots of the running brevon: every control
// of the title bar, the sidebar and the terminal reads against what it is drawn on in the light
// and the dark theme, the selected row looks selected, tooltips show the names they hold, and
// the header and the pins name what they show.

#include "brevon_env.h"
#include "store_fixture.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/screenshot.h>
#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using velmora::testing::Child;
using velmora::testing::PixelRect;
using velmora::testing::Rgb;
using velmora::testing::Screenshot;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

nlohmann::json const FAILED_PANE = { { "labels", "velmora-terminal-pane" }, { "expect", { "terminal runtime failed to start" } } };

// Where a test's screenshots stay after the run, for a person to look at.
std::filesystem::path shots_of(std::string const& test)
{
    auto const dir = std::filesystem::path(BREVON_SIDEBAR_SHOTS) / "looks" / test;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void run_steps(SessionBus const& bus, std::filesystem::path const& home, std::filesystem::path const& bundle, nlohmann::json const& steps,
    std::vector<std::string> extra = {})
{
    auto const file = home / "steps.json";
    std::ofstream(file) << steps.dump();
    auto env = brevon_env(bus, home, { "BREVON_UI_STEPS=" + file.string(), "VELMORA_BUNDLE_DIR=" + bundle.string() });
    env.insert(env.end(), extra.begin(), extra.end());
    auto brevon = Child::spawn({ BREVON_BIN }, env);
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
}

nlohmann::json pointer(std::string const& action, std::string const& on) { return { { "pointer", action }, { "on", on } }; }

nlohmann::json open_app(std::string const& app)
{
    return { { "control", "nyapp.open" }, { "params", { { "appid", app } } }, { "contains", app } };
}

// The picture of the main window and where the named controls (and their texts and symbols)
// lie in it.
nlohmann::json picture_of(std::filesystem::path const& file, std::vector<std::string> const& names)
{
    auto rects = file;
    rects.replace_extension(".json");
    return { { "controlsPicture", file.string() }, { "rects", rects.string() }, { "names", names } };
}

struct Control {
    std::string name;
    std::string kind;
    std::string text;
    PixelRect rect;
    // The window it draws in; empty for a text or a symbol.
    PixelRect window {};
};

std::vector<Control> controls_in(std::filesystem::path const& picture)
{
    auto file = picture;
    file.replace_extension(".json");
    std::vector<Control> controls;
    std::ifstream in(file);
    if (!in)
        return controls;
    auto const rect_of = [](nlohmann::json const& rect) {
        return PixelRect { rect.at("x").get<int>(), rect.at("y").get<int>(), rect.at("width").get<int>(), rect.at("height").get<int>() };
    };
    for (auto const& rect : nlohmann::json::parse(in))
        controls.push_back({ rect.at("name"), rect.at("kind"), rect.at("text"), rect_of(rect),
            rect.contains("window") ? rect_of(rect.at("window")) : PixelRect {} });
    return controls;
}

// The first control so named.
std::optional<Control> control_named(std::vector<Control> const& controls, std::string const& name)
{
    auto found = std::ranges::find_if(controls, [&](Control const& control) { return control.name == name; });
    return found == controls.end() ? std::nullopt : std::optional(*found);
}

// How a control's ink reads on what it is drawn on: the region's most common colour against
// the colour farthest from it.
double contrast_of(Screenshot const& picture, PixelRect region)
{
    auto const background = picture.most_common(region);
    return velmora::testing::contrast_ratio(picture.farthest_from(background, region), background);
}

int distance(Rgb a, Rgb b) { return std::max({ std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b) }); }

// How many columns of the region hold ink against its most common colour.
int ink_columns(Screenshot const& picture, PixelRect region)
{
    auto const background = picture.most_common(region);
    int columns = 0;
    for (int x = region.x; x < region.x + region.width; ++x)
        for (int y = region.y; y < region.y + region.height; ++y)
            if (distance(picture.pixel(x, y), background) > 60) {
                ++columns;
                break;
            }
    return columns;
}

// The host's appearance the person pinned, as the settings file keeps it.
void pin_host_appearance(std::filesystem::path const& home, std::string const& scheme)
{
    auto const dir = home / "data" / "app.brevon" / "app_state";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "settings.json") << nlohmann::json { { "hostAppearance", scheme } }.dump();
}

// The ratio, with its two colours, for a failure's message.
std::string described(Rgb ink, Rgb background)
{
    auto const hex = [](Rgb colour) { return fmt::format("#{:02x}{:02x}{:02x}", colour.r, colour.g, colour.b); };
    return fmt::format("{:.2f}:1, {} on {}", velmora::testing::contrast_ratio(ink, background), hex(ink), hex(background));
}

// The lowest line of ink in a region: the rows from the last one holding ink up to the first
// row above it that holds none. Empty when the region holds no ink.
PixelRect lowest_line(Screenshot const& picture, PixelRect region)
{
    auto const background = picture.most_common(region);
    auto const inked = [&](int y) {
        for (int x = region.x; x < region.x + region.width; ++x)
            if (distance(picture.pixel(x, y), background) > 40)
                return true;
        return false;
    };
    int bottom = region.y + region.height - 1;
    while (bottom >= region.y && !inked(bottom))
        --bottom;
    int top = bottom;
    while (top > region.y && inked(top - 1))
        --top;
    return bottom < region.y ? PixelRect {} : PixelRect { region.x, top, region.width, bottom - top + 1 };
}

// The first run of ink from the left of a line, up to a gap of eight columns: its first words,
// apart from what stands beside them (a history entry's time, not its address beside it).
PixelRect first_words(Screenshot const& picture, PixelRect line, Rgb background)
{
    auto const inked = [&](int x) {
        for (int y = line.y; y < line.y + line.height; ++y)
            if (distance(picture.pixel(x, y), background) > 40)
                return true;
        return false;
    };
    int first = line.x;
    while (first < line.x + line.width && !inked(first))
        ++first;
    int last = first, blank = 0;
    for (int x = first; x < line.x + line.width && blank < 8; ++x) {
        blank = inked(x) ? 0 : blank + 1;
        if (!blank)
            last = x;
    }
    return { first, line.y, std::max(0, last - first + 1), line.height };
}

// A widget's picture with the edge rows and columns left out: a field's text without its frame.
PixelRect inside(PixelRect region, int inset)
{
    return { region.x + inset, region.y + inset, std::max(0, region.width - 2 * inset), std::max(0, region.height - 2 * inset) };
}

// The keyboard's focus mark of a control, from two pictures of the same rectangle, one without
// the mark and one with it: the colour most of the changed pixels took, against the colour the
// control shows most without it (its face, the field's base, or the surface behind a flat
// control), and how many pixels changed.
struct FocusMark {
    Rgb ring, ground;
    int pixels = 0;
};

FocusMark focus_mark(Screenshot const& plain, Screenshot const& marked, PixelRect region)
{
    std::map<Rgb, int> changed;
    for (int y = region.y; y < std::min(region.y + region.height, std::min(plain.height(), marked.height())); ++y)
        for (int x = region.x; x < std::min(region.x + region.width, std::min(plain.width(), marked.width())); ++x)
            if (distance(plain.pixel(x, y), marked.pixel(x, y)) > 8)
                ++changed[marked.pixel(x, y)];
    FocusMark mark { plain.most_common(region), plain.most_common(region) };
    int most = 0;
    for (auto const& [colour, count] : changed) {
        mark.pixels += count;
        if (count > most) {
            most = count;
            mark.ring = colour;
        }
    }
    return mark;
}

// A button's focus ring, from pictures of the button without and with it: the colour along its
// edges (the ring lies there, clear of the symbol in the middle) farthest from the button's own
// face, and that face.
std::pair<Rgb, Rgb> edge_ring(Screenshot const& plain, Screenshot const& focused)
{
    auto const button = plain.most_common(plain.whole());
    Rgb ring = button;
    for (auto const& band : { PixelRect { 0, 0, focused.width(), 5 }, PixelRect { 0, focused.height() - 5, focused.width(), 5 },
             PixelRect { 0, 0, 5, focused.height() }, PixelRect { focused.width() - 5, 0, 5, focused.height() } })
        if (auto const mark = focused.farthest_from(button, band);
            velmora::testing::contrast_ratio(mark, button) > velmora::testing::contrast_ratio(ring, button))
            ring = mark;
    return { ring, button };
}

// A page served on loopback at "/", for the browser tabs of these tests.
class LoopbackPage {
public:
    explicit LoopbackPage(std::string html)
        : m_html(std::move(html))
    {
        m_server.Get("/", [this](httplib::Request const&, httplib::Response& response) { response.set_content(m_html, "text/html"); });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    LoopbackPage(LoopbackPage const&) = delete;
    LoopbackPage& operator=(LoopbackPage const&) = delete;
    ~LoopbackPage()
    {
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    std::string m_html;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

}

// Every text of the title bar, the sidebar and the docked terminal reads at 4.5:1 on what it is
// drawn on and every symbol at 3:1, in the light and the dark desktop theme, with the pointer
// resting on a pane (not on any control).
TEST(ShellLooks, EveryControlReadsOnWhatItIsDrawnOnInTheLightAndTheDarkTheme)
{
    for (std::string const theme : { "Adwaita", "Adwaita:dark" }) {
        SCOPED_TRACE(theme);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-contrast");
        install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
        auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
        auto const shots = shots_of(theme == "Adwaita" ? "contrast-light" : "contrast-dark");
        auto const picture = shots / "shell.png";
        run_steps(bus, home.path(), bundle,
            nlohmann::json::array({
                // A second mini-app beside Home, so that the sidebar lists both.
                open_app("app.test.second"),
                { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", true } },
                pointer("click", "velmora-sidebar-main-home"),
                pointer("click", "velmora-titlebar-action-toggle-terminal"),
                FAILED_PANE,
                // Two panes, so that the one under the pointer shows its close button and its grip.
                pointer("click", "velmora-terminal-split-right"),
                { { "count", "velmora-terminal-pane" }, { "expect", 2 } },
                pointer("hover", "velmora-terminal-canvas"),
                { { "wait", 0.5 } },
                picture_of(picture,
                    { "velmora-navigation-toolbar", "velmora-sidebar-slot", "velmora-terminal-workspace-*",
                        "velmora-terminal-pane-drag-handle", "velmora-terminal-pane-close", "velmora-terminal-pane" }),
            }),
            { "GTK_THEME=" + theme });
        auto const shown = Screenshot::load(picture);
        ASSERT_TRUE(shown);
        auto const controls = controls_in(picture);
        // The title bar's button to the terminal, the sidebar's rows, and the panes' controls
        // are all among them.
        for (auto const* name : { "velmora-titlebar-action-toggle-terminal/image", "velmora-sidebar-main-home/label",
                 "velmora-terminal-pane-drag-handle", "velmora-terminal-pane-close", "velmora-terminal-tab-title/label" })
            EXPECT_TRUE(control_named(controls, name)) << name;
        for (auto const& control : controls) {
            if (control.kind == "widget" && control.name != "velmora-terminal-pane-drag-handle" && control.name != "velmora-terminal-pane-close")
                continue;
            double const ratio = contrast_of(*shown, control.rect);
            double const least = control.kind == "label" ? 4.5 : 3.0;
            EXPECT_GE(ratio, least) << control.name << " \"" << control.text << "\" at " << control.rect.x << "," << control.rect.y << " "
                                    << control.rect.width << "x" << control.rect.height;
        }
        // The line between the two panes stands out from the terminal's surface on either side.
        std::vector<PixelRect> panes;
        for (auto const& control : controls)
            if (control.name == "velmora-terminal-pane" && control.kind == "widget")
                panes.push_back(control.rect);
        ASSERT_EQ(panes.size(), 2u);
        std::ranges::sort(panes, {}, &PixelRect::x);
        int const gap = panes[0].x + panes[0].width;
        PixelRect const split { gap - 3, panes[0].y + panes[0].height / 2, panes[1].x - gap + 6, 40 };
        auto const surface = shown->most_common(split);
        auto const line = shown->farthest_from(surface, split);
        EXPECT_GE(velmora::testing::contrast_ratio(line, surface), 3.0) << "the split's line, " << described(line, surface);
    }
}

// With a terminal main shown its row's plate is lit and no other row's is, in both themes; a
// click on the mini-app's row moves the lit plate there.
TEST(ShellLooks, TheSelectedRowsPlateIsLitInThePicture)
{
    for (std::string const theme : { "Adwaita", "Adwaita:dark" }) {
        SCOPED_TRACE(theme);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-selection");
        auto const bundle = brevon_steps::bundle_declaring(home.path(), nlohmann::json::parse(R"({"launch":{"initialSurface":"shell"},
            "surfaces":[{"id":"shell","role":"main","content":{"kind":"native","name":"terminal","instanceKey":"shell"}}],
            "activators":[]})"));
        auto const shots = shots_of(theme == "Adwaita" ? "selection-light" : "selection-dark");
        auto const terminal = shots / "terminal-shown.png", mini_app = shots / "mini-app-shown.png";
        std::vector<std::string> const names { "velmora-sidebar-slot", "velmora-sidebar-group-header-*" };
        run_steps(bus, home.path(), bundle,
            nlohmann::json::array({
                { { "mapped", "velmora-terminal-workspace-shell" }, { "expect", true } },
                pointer("hover", "velmora-terminal-status"),
                picture_of(terminal, names),
                pointer("click", "velmora-sidebar-main-app.brevon.home"),
                { { "mapped", "velmora-terminal-workspace-shell" }, { "expect", false } },
                pointer("hover", "velmora-content-card"),
                picture_of(mini_app, names),
            }),
            { "GTK_THEME=" + theme });
        for (auto const& [file, selected, other] :
            { std::tuple { terminal, std::string("shell"), std::string("app.brevon.home") }, std::tuple { mini_app, std::string("app.brevon.home"), std::string("shell") } }) {
            SCOPED_TRACE(file.filename().string());
            auto const picture = Screenshot::load(file);
            ASSERT_TRUE(picture);
            auto const controls = controls_in(file);
            auto const slot = control_named(controls, "velmora-sidebar-slot");
            auto const lit = control_named(controls, "velmora-sidebar-group-header-" + selected);
            auto const unlit = control_named(controls, "velmora-sidebar-group-header-" + other);
            ASSERT_TRUE(slot && lit && unlit);
            // The sidebar's own background, below its rows.
            auto const background = picture->most_common({ slot->rect.x, slot->rect.y + slot->rect.height - 60, slot->rect.width, 50 });
            auto const plate = picture->most_common(lit->rect);
            EXPECT_GE(distance(plate, background), 14) << "the selected row's plate stands out from the sidebar";
            EXPECT_LE(distance(picture->most_common(unlit->rect), background), 3) << "no other row looks selected";
        }
    }
}

// The tooltips of the sidebar's rows show the whole names they hold: a name that fits the
// tooltip's bound is not cut.
TEST(ShellLooks, ASidebarRowsTooltipShowsItsWholeName)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-looks-tooltip");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
    auto const shots = shots_of("tooltip");
    nlohmann::json steps = nlohmann::json::array({
        open_app("app.test.second"),
        { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", true } },
    });
    for (auto const& [row, name] : { std::pair { "velmora-sidebar-main-app.test.second", "Second" }, std::pair { "velmora-sidebar-main-home", "Brevon" } }) {
        for (auto const& step : nlohmann::json::array({
                 pointer("hover", row),
                 { { "shown", "GtkTooltipWindow" }, { "expect", true } },
                 { { "labels", "velmora-sidebar-tooltip" }, { "expect", { name } } },
                 { { "ellipsized", "velmora-sidebar-tooltip" }, { "expect", false } },
                 { { "screenshot", "velmora-sidebar-tooltip" }, { "file", (shots / (std::string(name) + ".png")).string() } },
                 pointer("hover", "velmora-content-card"),
                 { { "shown", "GtkTooltipWindow" }, { "expect", false } },
             }))
            steps.push_back(step);
    }
    run_steps(bus, home.path(), bundle, steps);
    for (auto const* name : { "Second", "Brevon" }) {
        auto const picture = Screenshot::load(shots / (std::string(name) + ".png"));
        ASSERT_TRUE(picture) << name;
        // Between 72 and 240 points wide, its text drawn with room to spare at both ends.
        EXPECT_GE(picture->width(), 72) << name;
        EXPECT_LE(picture->width(), 240) << name;
        auto const whole = picture->whole();
        auto const background = picture->most_common(whole);
        int first = -1, last = -1;
        for (int x = 0; x < picture->width(); ++x)
            for (int y = 0; y < picture->height(); ++y)
                if (distance(picture->pixel(x, y), background) > 60) {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
        EXPECT_GT(first, 4) << name;
        EXPECT_LT(last, picture->width() - 4) << name;
    }
}

// The header names what the window shows, as the window's own title does: the mini-app a row
// click brings, then Home again.
TEST(ShellLooks, TheHeaderFollowsTheShownApp)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-looks-header");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
    auto const named = [](std::string const& title) {
        return nlohmann::json::array({ { { "title", title } }, { { "labels", "velmora-toolbar-title" }, { "expect", { title } } } });
    };
    nlohmann::json steps = nlohmann::json::array({
        open_app("app.test.second"),
        { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", true } },
    });
    for (auto const& [row, title] : { std::pair { "velmora-sidebar-main-app.test.second", "Second" }, std::pair { "velmora-sidebar-main-home", "Brevon" },
             std::pair { "velmora-sidebar-main-app.test.second", "Second" } }) {
        steps.push_back(pointer("click", row));
        for (auto const& step : named(title))
            steps.push_back(step);
    }
    run_steps(bus, home.path(), bundle, steps);
}

// A pinned mini-app that is not running is named by its name, not its id; the menu of a pinned
// bookmark offers Unpin with a symbol the desktop's icon theme has, drawn in the menu's ink.
TEST(ShellLooks, PinsNameTheirAppAndUnpinShowsARealSymbol)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-looks-pins");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
    auto const shots = shots_of("pins");
    auto const unpin = shots / "unpin.png";
    LoopbackPage const page("<title>Pinned Page</title><p>pinned</p>");
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            open_app("app.test.second"),
            { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", true } },
            pointer("right click", "velmora-sidebar-main-app.test.second"),
            { { "pointer", "click" }, { "label", "Pin to Sidebar" } },
            { { "mapped", "velmora-sidebar-pin-nyapp:app.test.second" }, { "expect", true } },
            // A bookmark pinned from its tab's menu, and the menu of its tile.
            { { "eval", "(window.open('" + page.url() + "'), true)" }, { "expect", true } },
            { { "tab titled", "Pinned Page" } },
            pointer("right click", "velmora-browser-tab-title"),
            { { "pointer", "click" }, { "label", "Pin to Sidebar" } },
            { { "mapped", "velmora-sidebar-pin-bookmark:*" }, { "expect", true } },
            pointer("right click", "velmora-sidebar-pin-bookmark:*"),
            { { "mapped", "velmora-pin-menu-ny_browser_unpin" }, { "expect", true } },
            { { "wait", 0.3 } },
            { { "screenshot", "velmora-pin-menu-ny_browser_unpin" }, { "file", unpin.string() }, { "crop", true } },
            { { "key", "Escape" } },
        }));
    // The next start finds the pin with its app not running.
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "mapped", "velmora-sidebar-pin-nyapp:app.test.second" }, { "expect", true } },
            pointer("hover", "velmora-sidebar-pin-nyapp:app.test.second"),
            { { "shown", "GtkTooltipWindow" }, { "expect", true } },
            { { "labels", "velmora-sidebar-tooltip" }, { "expect", { "Second" } } },
        }));
    auto const picture = Screenshot::load(unpin);
    ASSERT_TRUE(picture);
    // The row's symbol, left of its title, is drawn in the ink of the title as the theme's
    // symbols are, where the toolkit's stand-in for a missing image is a grey page.
    auto const row = picture->whole();
    auto const background = picture->most_common(row);
    // The first column of ink past the menu's own border.
    int first = 2;
    while (first < row.width && distance(picture->farthest_from(background, { first, 2, 1, row.height - 4 }), background) <= 40)
        ++first;
    PixelRect const symbol { first, 0, 18, row.height };
    PixelRect const title { first + 22, 0, std::max(0, row.width - first - 22), row.height };
    auto const symbol_ink = picture->farthest_from(background, symbol);
    auto const title_ink = picture->farthest_from(background, title);
    EXPECT_GE(velmora::testing::contrast_ratio(symbol_ink, background), 3.0) << "the symbol is drawn from x " << first;
    EXPECT_LE(distance(symbol_ink, title_ink), 40) << "in the title's ink";
}

// "Link copied" over a dark page reads: the message is white text on a plate of its own, at
// least 4.5:1 against that plate, not the theme's dark label ink on whatever the page shows.
// Each message is a bubble of its own that goes away by itself.
TEST(ShellLooks, TheBrowsersLinkCopiedMessageReadsOnADarkPage)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-looks-browser-toast");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
    auto const shots = shots_of("browser-toast");
    auto const shot = shots / "link-copied.png";
    LoopbackPage const page("<title>Dark Page</title><body style='margin:0;background:#1e1e1e;min-height:100vh'></body>");
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            open_app("app.test.second"),
            { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", true } },
            { { "eval", "(window.open('" + page.url() + "'), true)" }, { "expect", true } },
            { { "tab titled", "Dark Page" } },
            pointer("right click", "velmora-browser-tab-title"),
            { { "pointer", "click" }, { "label", "Copy Link" } },
            { { "labels", "velmora-browser-toast" }, { "expect", nlohmann::json::array({ "Link copied" }) } },
            { { "screenshot", "velmora-browser-toast" }, { "file", shot.string() }, { "crop", true } },
            { { "screenshot", "velmora-browser-web" }, { "file", (shots / "shown.png").string() }, { "repaint", false } },
            // It fades out and is gone, and leaves the page as it was where it stood; two copied
            // at once stand as two bubbles, each going on its own.
            { { "count", "velmora-browser-toast" }, { "expect", 0 } },
            { { "screenshot", "velmora-browser-web" }, { "file", (shots / "gone.png").string() }, { "repaint", false } },
            { { "accelerator", "<Control><Shift>c" } },
            { { "accelerator", "<Control><Shift>c" } },
            { { "count", "velmora-browser-toast" }, { "expect", 2 } },
            { { "count", "velmora-browser-toast" }, { "expect", 0 } },
        }));
    auto const picture = Screenshot::load(shot);
    ASSERT_TRUE(picture);
    auto const whole = picture->whole();
    auto const plate = picture->most_common(whole);
    EXPECT_GE(velmora::testing::contrast_ratio(picture->farthest_from(plate, whole), plate), 4.5)
        << "plate " << int(plate.r) << "," << int(plate.g) << "," << int(plate.b);
    // The plate holds the text with room around it, not a box cut to the glyphs.
    EXPECT_GE(picture->height(), 24);
    // Its rounded corners show the page around them, and once it is gone the page shows where
    // it stood: the bubble's plate was blended over white, and the white stayed.
    auto const shown = Screenshot::load(shots / "shown.png");
    auto const gone = Screenshot::load(shots / "gone.png");
    ASSERT_TRUE(shown && gone);
    // Where the bubble stands in the window: the rectangle round its plate's colour in the
    // window's lower half, where it stands over the page.
    int left = shown->width(), top = shown->height(), right = -1, bottom = -1;
    for (int py = shown->height() / 2; py < shown->height(); ++py)
        for (int px = 0; px < shown->width(); ++px)
            if (distance(shown->pixel(px, py), plate) <= 4) {
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, py);
                bottom = std::max(bottom, py);
            }
    ASSERT_GE(right - left + 1, picture->width() - 4) << "the bubble is not in the window's picture";
    Rgb const page_colour { 0x1e, 0x1e, 0x1e };
    PixelRect const bubble { left, top, right - left + 1, bottom - top + 1 };
    auto const [x, y, width, height] = bubble;
    for (auto const& [cx, cy] : { std::pair { x + 1, y + 1 }, std::pair { x + width - 2, y + 1 }, std::pair { x + 1, y + height - 2 },
             std::pair { x + width - 2, y + height - 2 } }) {
        auto const corner = shown->pixel(cx, cy);
        EXPECT_LE(std::min(distance(corner, page_colour), distance(corner, plate)), 24)
            << "the corner at " << cx << "," << cy << " shows " << described(corner, page_colour);
    }
    auto const stays = gone->farthest_from(page_colour, bubble);
    EXPECT_LE(distance(stays, page_colour), 8) << "where the bubble stood: " << described(stays, page_colour);
}

// At the sidebar's narrowest width every pin tile shows whole, the fourth on a row of its own;
// the selected browser tab's title reads beside its close button.
TEST(ShellLooks, PinTilesAndTheSelectedTabsTitleFitTheSidebar)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-looks-fit");
    std::vector<std::string> const apps { "app.test.second", "app.test.files", "app.test.surfaces", "app.brevon.tabs" };
    for (auto const* fixture : { BREVON_SECOND_FIXTURE, BREVON_FILES_FIXTURE, BREVON_SURFACES_FIXTURE, BREVON_CHROME_FIXTURE })
        install_fixture_app(home.path(), fixture);
    auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
    auto const shots = shots_of("fit");
    auto const picture_file = shots / "sidebar.png";
    LoopbackPage const page("<title>Quarterly Planning Notes</title><p>notes</p>");
    nlohmann::json steps = nlohmann::json::array();
    for (auto const& app : apps)
        for (auto const& step : nlohmann::json::array({
                 open_app(app),
                 { { "mapped", "velmora-sidebar-main-" + app }, { "expect", true } },
                 pointer("right click", "velmora-sidebar-main-" + app),
                 { { "pointer", "click" }, { "label", "Pin to Sidebar" } },
                 { { "mapped", "velmora-sidebar-pin-nyapp:" + app }, { "expect", true } },
             }))
            steps.push_back(step);
    for (auto const& step : nlohmann::json::array({
             { { "eval", "(window.open('" + page.url() + "'), true)" }, { "expect", true } },
             { { "tab titled", "Quarterly Planning Notes" } },
             { { "mapped", "velmora-browser-tab-close-*" }, { "expect", true } },
             { { "width", "velmora-sidebar-slot" }, { "expect", 148 } },
             pointer("hover", "velmora-content-card"),
             picture_of(picture_file, { "velmora-sidebar-slot", "velmora-sidebar-pin-nyapp:*", "velmora-browser-tab-title" }),
         }))
        steps.push_back(step);
    run_steps(bus, home.path(), bundle, steps);
    auto const picture = Screenshot::load(picture_file);
    ASSERT_TRUE(picture);
    auto const controls = controls_in(picture_file);
    auto const slot = control_named(controls, "velmora-sidebar-slot");
    ASSERT_TRUE(slot);
    int tiles = 0;
    for (auto const& control : controls) {
        if (!control.name.starts_with("velmora-sidebar-pin-nyapp:") || control.kind != "widget")
            continue;
        ++tiles;
        // The tile lies inside the sidebar, and its icon's ink is all there.
        EXPECT_LE(control.rect.x + control.rect.width, slot->rect.x + slot->rect.width) << control.name;
        PixelRect const shown { control.rect.x, control.rect.y,
            std::min(control.rect.width, slot->rect.x + slot->rect.width - control.rect.x), control.rect.height };
        EXPECT_GE(ink_columns(*picture, shown), 16) << control.name;
    }
    EXPECT_EQ(tiles, 4);
    // "Quarterly Planning Notes" shows more than its first few letters beside the close
    // button: some ten of them, where the toolkit's button insets left five.
    auto const title = control_named(controls, "velmora-browser-tab-title");
    ASSERT_TRUE(title);
    EXPECT_GE(ink_columns(*picture, title->rect), 50);
}

// What the browser shows in the shell reads in the light and the dark theme: the selected tab's
// title in the sidebar at 4.5:1 on its lit plate, the empty address field's hint at 4.5:1, the
// ring around the toolbar button that has the keyboard at 3:1, a row menu's heading at 4.5:1,
// and the secondary grey text of the browser's own pages at 4.5:1 on the page.
TEST(ShellLooks, TheBrowsersControlsPagesAndSelectedTabReadInTheLightAndTheDarkTheme)
{
    for (std::string const theme : { "Adwaita", "Adwaita:dark" }) {
        SCOPED_TRACE(theme);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-browser");
        install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
        auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
        auto const shots = shots_of(theme == "Adwaita" ? "browser-light" : "browser-dark");
        LoopbackPage const page("<title>Looks Page</title><p>looks</p>");
        auto const shot = [](std::string const& name, std::filesystem::path const& file) {
            return nlohmann::json { { "screenshot", name }, { "file", file.string() }, { "crop", true } };
        };
        std::vector<std::string> const pages { "newtab", "history", "bookmarks", "downloads" };
        nlohmann::json steps = nlohmann::json::array({
            open_app("app.test.second"),
            { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", true } },
            { { "eval", "(window.open('" + page.url() + "'), true)" }, { "expect", true } },
            { { "tab titled", "Looks Page" } },
            { { "mapped", "velmora-browser-reload" }, { "expect", true } },
            // The page's menu, headed by the page's title over its address.
            pointer("click", "velmora-browser-menu"),
            { { "mapped", "velmora-browser-page-menu-header" }, { "expect", true } },
            { { "wait", 0.3 } },
            shot("velmora-browser-page-menu-header", shots / "menu-heading.png"),
            { { "key", "Escape" } },
            { { "mapped", "velmora-browser-page-menu-header" }, { "expect", false } },
            pointer("hover", "velmora-content-card"),
            picture_of(shots / "selected-tab.png", { "velmora-browser-tab-title" }),
            shot("velmora-browser-reload", shots / "reload.png"),
            // Into the address with the pointer, back to the button before it with the keyboard.
            pointer("click", "velmora-browser-address"),
            { { "realKey", "<Shift>Tab" } },
            { { "focus", "velmora-browser-reload" }, { "ringed", true } },
            shot("velmora-browser-reload", shots / "reload-focused.png"),
        });
        for (auto const& name : pages)
            for (auto const& step : nlohmann::json::array({
                     { { "tab open", "velmora://" + name }, { "unowned", true } },
                     { { "tab", { { "url", "velmora://" + name } } } },
                     // Its lists have come, and with them the grey lines under them.
                     { { "tab eval", "!!document.querySelector('.empty:not([hidden]), li .url')" }, { "expect", true } },
                     pointer("hover", "velmora-content-card"),
                     picture_of(shots / (name + ".png"), { "velmora-browser-web", "velmora-browser-address" }),
                 }))
                steps.push_back(step);
        run_steps(bus, home.path(), bundle, steps, { "GTK_THEME=" + theme });

        auto const selected = Screenshot::load(shots / "selected-tab.png");
        ASSERT_TRUE(selected);
        auto const title = control_named(controls_in(shots / "selected-tab.png"), "velmora-browser-tab-title");
        ASSERT_TRUE(title);
        {
            auto const plate = selected->most_common(title->rect);
            auto const ink = selected->farthest_from(plate, title->rect);
            EXPECT_GE(velmora::testing::contrast_ratio(ink, plate), 4.5) << "the selected tab's title, " << described(ink, plate);
        }

        auto const plain = Screenshot::load(shots / "reload.png");
        auto const focused = Screenshot::load(shots / "reload-focused.png");
        ASSERT_TRUE(plain && focused);
        {
            auto const [ring, button] = edge_ring(*plain, *focused);
            EXPECT_GE(velmora::testing::contrast_ratio(ring, button), 3.0) << "the focus ring, " << described(ring, button);
        }

        auto const heading = Screenshot::load(shots / "menu-heading.png");
        ASSERT_TRUE(heading);
        {
            // Both its lines: the title, and the address below it.
            auto const whole = inside(heading->whole(), 2);
            auto const menu = heading->most_common(whole);
            for (auto const& line : { whole, lowest_line(*heading, whole) }) {
                auto const ink = heading->farthest_from(menu, line);
                EXPECT_GE(velmora::testing::contrast_ratio(ink, menu), 4.5) << "the menu's heading, " << described(ink, menu);
            }
        }

        for (auto const& name : pages) {
            SCOPED_TRACE(name);
            auto const picture = Screenshot::load(shots / (name + ".png"));
            ASSERT_TRUE(picture);
            auto const controls = controls_in(shots / (name + ".png"));
            auto const web = control_named(controls, "velmora-browser-web");
            ASSERT_TRUE(web);
            // The first words of the page's lowest line are grey: the note of an empty list, or
            // the time of the last entry.
            auto const page_background = picture->most_common(web->rect);
            auto const line = lowest_line(*picture, inside(web->rect, 2));
            ASSERT_GT(line.height, 0) << "the page shows nothing";
            auto const ink = picture->farthest_from(page_background, first_words(*picture, line, page_background));
            EXPECT_GE(velmora::testing::contrast_ratio(ink, page_background), 4.5) << "the grey text, " << described(ink, page_background);
            if (name != "newtab")
                continue;
            // The start page leaves the address empty: its hint shows there.
            auto const address = control_named(controls, "velmora-browser-address");
            ASSERT_TRUE(address);
            auto const field = inside(address->rect, 4);
            auto const base = picture->most_common(field);
            auto const hint = picture->farthest_from(base, field);
            EXPECT_GE(velmora::testing::contrast_ratio(hint, base), 4.5) << "the address's hint, " << described(hint, base);
        }
    }
}

// The window's own controls in the title bar (its close, minimise and maximise buttons and the
// shell's action buttons) take the ink a mini-app's page gives its header, as the header's title
// does: white on a dark header in the light theme, black on a light one in the dark theme. Every
// text reads at 4.5:1 and every symbol at 3:1 on what it is drawn on.
// The page's bookmark star and its pin, live buttons both before the page is bookmarked or
// pinned, draw their symbols at 3:1 against the button, and the pin's focus ring reads at 3:1,
// in the light and the dark theme: both were drawn faded, as a button that cannot be pressed.
TEST(ShellLooks, TheBrowsersStarAndPinReadAsLiveButtonsInTheLightAndTheDarkTheme)
{
    for (std::string const theme : { "Adwaita", "Adwaita:dark" }) {
        SCOPED_TRACE(theme);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-star-pin");
        install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
        auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
        auto const shots = shots_of(theme == "Adwaita" ? "star-pin-light" : "star-pin-dark");
        LoopbackPage const page("<title>Looks Page</title><p>looks</p>");
        auto const shot = [](std::string const& name, std::filesystem::path const& file) {
            return nlohmann::json { { "screenshot", name }, { "file", file.string() }, { "crop", true } };
        };
        nlohmann::json const steps = nlohmann::json::array({
            open_app("app.test.second"),
            { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", true } },
            { { "eval", "(window.open('" + page.url() + "'), true)" }, { "expect", true } },
            { { "tab titled", "Looks Page" } },
            { { "mapped", "velmora-browser-pin" }, { "expect", true } },
            pointer("hover", "velmora-content-card"),
            shot("velmora-browser-star", shots / "star.png"),
            shot("velmora-browser-pin", shots / "pin.png"),
            // From the address to the star, then the pin, with the keyboard.
            pointer("click", "velmora-browser-address"),
            { { "realKey", "Tab" } },
            { { "focus", "velmora-browser-star" }, { "ringed", true } },
            { { "realKey", "Tab" } },
            { { "focus", "velmora-browser-pin" }, { "ringed", true } },
            shot("velmora-browser-pin", shots / "pin-focused.png"),
        });
        run_steps(bus, home.path(), bundle, steps, { "GTK_THEME=" + theme });

        for (auto const* name : { "star.png", "pin.png" }) {
            SCOPED_TRACE(name);
            auto const picture = Screenshot::load(shots / name);
            ASSERT_TRUE(picture);
            auto const button = picture->most_common(picture->whole());
            auto const symbol = picture->farthest_from(button, picture->whole());
            EXPECT_GE(velmora::testing::contrast_ratio(symbol, button), 3.0) << "the symbol, " << described(symbol, button);
        }
        auto const plain = Screenshot::load(shots / "pin.png");
        auto const focused = Screenshot::load(shots / "pin-focused.png");
        ASSERT_TRUE(plain && focused);
        auto const [ring, button] = edge_ring(*plain, *focused);
        EXPECT_GE(velmora::testing::contrast_ratio(ring, button), 3.0) << "the pin's focus ring, " << described(ring, button);
    }
}

TEST(ShellLooks, TheWindowsOwnButtonsReadOnAMiniAppsHeader)
{
    struct Case {
        std::string theme;
        std::string background, foreground;
    };
    for (auto const& [theme, background, foreground] :
        { Case { "Adwaita", "#1f1f1f", "#ffffff" }, Case { "Adwaita:dark", "#f5f5f5", "#000000" } }) {
        SCOPED_TRACE(theme);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-header-buttons");
        // The second fixture, its page giving the header its colours.
        auto const app = home.path() / "coloured-header";
        std::filesystem::copy(BREVON_SECOND_FIXTURE, app, std::filesystem::copy_options::recursive);
        std::ofstream(app / "pages" / "home" / "index.json")
            << nlohmann::json { { "navigationBar", { { "style", { { "backgroundColor", background }, { "foregroundColor", foreground } } } } } }
                   .dump();
        install_fixture_app(home.path(), app);
        auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
        auto const shots = shots_of(theme == "Adwaita" ? "header-buttons-light" : "header-buttons-dark");
        auto const picture = shots / "header.png";
        run_steps(bus, home.path(), bundle,
            nlohmann::json::array({
                open_app("app.test.second"),
                { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", true } },
                pointer("hover", "velmora-content-card"),
                picture_of(picture, { "velmora-navigation-toolbar" }),
            }),
            { "GTK_THEME=" + theme });
        auto const shown = Screenshot::load(picture);
        ASSERT_TRUE(shown);
        auto const controls = controls_in(picture);
        auto const bar = control_named(controls, "velmora-navigation-toolbar");
        ASSERT_TRUE(bar);
        // The bar is the page's colour.
        auto const plate = shown->most_common(bar->rect);
        EXPECT_EQ(fmt::format("#{:02x}{:02x}{:02x}", plate.r, plate.g, plate.b), background);
        int window_buttons = 0;
        for (auto const& control : controls) {
            if (control.kind == "widget")
                continue;
            window_buttons += control.name == "velmora-navigation-toolbar/titlebutton";
            auto const ground = shown->most_common(control.rect);
            auto const ink = shown->farthest_from(ground, control.rect);
            EXPECT_GE(velmora::testing::contrast_ratio(ink, ground), control.kind == "label" ? 4.5 : 3.0)
                << control.name << " at " << control.rect.x << "," << control.rect.y << ", " << described(ink, ground);
        }
        EXPECT_GE(window_buttons, 1) << "the window's close button shows";
        EXPECT_TRUE(control_named(controls, "velmora-titlebar-action-toggle-terminal/image"));
    }
}

class ShellLooksThemed : public ::testing::TestWithParam<std::string> { };

// Wherever a person moves the keyboard, its focus shows as a solid ring that reads at 3:1 on
// what the control is drawn on, in the light and the dark theme: the browser's own question
// ("Clear all browsing history?"), a mini-app's dialogs (ny.showModal, ny.confirm and
// ny.alert), a mini-app window's "more" button, the terminal's controls, the browser's address
// field and Home's own page. A control's
// pictures without and with the mark are set side by side; the ring covers at least half the
// perimeter twice over, where the toolkit's dotted line of one pixel does not.
TEST_P(ShellLooksThemed, EveryFocusMarkReadsOnWhatItIsDrawnOnInTheLightAndTheDarkTheme)
{
    std::vector<std::string> const terminal_controls { "velmora-terminal-new-tab", "velmora-terminal-zoom-surface", "velmora-terminal-split-right",
        "velmora-terminal-split-down", "velmora-terminal-zoom-pane" };
    auto const shot = [](std::string const& name, std::filesystem::path const& file) {
        return nlohmann::json { { "screenshot", name }, { "file", file.string() }, { "crop", true } };
    };
    std::string const theme = GetParam();
    auto const shots = shots_of(theme == "Adwaita" ? "focus-light" : "focus-dark");
    // Places, each measured from its picture without (plain) and with the mark; a region
    // of none is the whole picture.
    struct Place {
        std::string name;
        std::filesystem::path plain, marked;
        std::optional<PixelRect> region;
    };
    std::vector<Place> places;
    auto const pair = [&](std::string const& name) {
        places.push_back({ name, shots / (name + "-plain.png"), shots / (name + "-marked.png"), std::nullopt });
    };
    {
        // A mini-app run from its folder, in a window of its own.
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-focus-window");
        nlohmann::json steps = nlohmann::json::array({
            brevon_steps::page_is("first"),
            shot("velmora-more", shots / "more-plain.png"),
            // The keyboard on the header's "more" button (the page has it at first), shown
            // there by a key that does nothing else.
            { { "grabFocus", "velmora-more" } },
            { { "realKey", "Shift_L" } },
            { { "focus", "velmora-more" }, { "ringed", true } },
            shot("velmora-more", shots / "more-marked.png"),
        });
        auto const append = [&](nlohmann::json const& part) { steps.insert(steps.end(), part.begin(), part.end()); };
        // The page's own modal and ny.confirm's question (in the theme's own colours): the
        // keyboard on the confirm, Tab to the cancel and back, each with and without the mark.
        for (std::string const dialog : { "modal", "confirm" }) {
            auto const at = [&](std::string const& name) { return shots / (dialog + "-" + name + ".png"); };
            append(nlohmann::json::array({
                brevon_steps::run(dialog),
                { { "focus", "velmora-dialog-confirm" }, { "active", true } },
                { { "realKey", "Tab" } },
                { { "focus", "velmora-dialog-cancel" }, { "active", true }, { "ringed", true } },
                shot("velmora-dialog-cancel", at("cancel-marked")),
                shot("velmora-dialog-confirm", at("confirm-plain")),
                { { "realKey", "Tab" } },
                { { "focus", "velmora-dialog-confirm" }, { "active", true }, { "ringed", true } },
                shot("velmora-dialog-cancel", at("cancel-plain")),
                shot("velmora-dialog-confirm", at("confirm-marked")),
                { { "realKey", "Escape" } },
                { { "mapped", "velmora-dialog-confirm" }, { "expect", false } },
            }));
        }
        // ny.alert's only answer holds the keyboard; Tab leaves it there.
        append(nlohmann::json::array({
            brevon_steps::run("alert"),
            { { "focus", "velmora-dialog-confirm" }, { "active", true } },
            { { "realKey", "Tab" } },
            { { "focus", "velmora-dialog-confirm" }, { "active", true }, { "ringed", true } },
            shot("velmora-dialog-confirm", shots / "alert-confirm-marked.png"),
            { { "dropFocus", "velmora-dialog-confirm" } },
            shot("velmora-dialog-confirm", shots / "alert-confirm-plain.png"),
            { { "realKey", "Escape" } },
            { { "mapped", "velmora-dialog-confirm" }, { "expect", false } },
        }));
        brevon_steps::run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps, { "GTK_THEME=" + theme });
        for (auto const* name : { "more", "modal-cancel", "modal-confirm", "confirm-cancel", "confirm-confirm", "alert-confirm" })
            pair(name);
    }
    {
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-focus-shell");
        auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
        nlohmann::json steps = nlohmann::json::array({
            // Home's page with the keyboard: its field, then its button beside it by Tab.
            // The click goes to Home's own document, once it holds its field, and the marks
            // wait for the page to have had its press. Clicked as the card showed, the press
            // came while Home's page still loaded, to the document before it or to the cover
            // over the loading page, and the page could be left without the keyboard.
            { { "mapped", "velmora-content-card" }, { "expect", true } },
            { { "eval", "!!document.getElementById('app-id') && (window.__pressed = false, addEventListener('mousedown', () => { window.__pressed = true; }, true), true)" },
                { "expect", true } },
            { { "pointer", "click" }, { "on", "velmora-content-card" }, { "at", { 0.97, 0.97 } } },
            { { "eval", "window.__pressed" }, { "expect", true } },
            pointer("hover", "velmora-navigation-toolbar"),
            picture_of(shots / "home-plain.png", { "velmora-content-card" }),
            // Each mark is pictured once the page shows where its keyboard is: the control
            // has it, and matches :focus-visible, which it does only while the page itself
            // has the window's keyboard.
            { { "eval", "(document.getElementById('app-id').focus(), document.activeElement.id)" }, { "expect", "app-id" } },
            { { "eval", "document.activeElement.id + ' ' + document.activeElement.matches(':focus-visible')" }, { "expect", "app-id true" } },
            picture_of(shots / "home-field-marked.png", { "velmora-content-card" }),
            { { "realKey", "Tab" } },
            { { "eval", "document.activeElement.type + ' ' + document.activeElement.matches(':focus-visible')" }, { "expect", "submit true" } },
            picture_of(shots / "home-button-marked.png", { "velmora-content-card" }),
            // The terminal's controls.
            pointer("click", "velmora-titlebar-action-toggle-terminal"),
            FAILED_PANE,
        });
        for (auto const& name : terminal_controls)
            for (auto const& step : nlohmann::json::array({
                     { { "grabFocus", "velmora-terminal-canvas" } },
                     shot(name, shots / (name + "-plain.png")),
                     { { "grabFocus", name } },
                     shot(name, shots / (name + "-marked.png")),
                 }))
                steps.push_back(step);
        for (auto const& step : nlohmann::json::array({
                 pointer("click", "velmora-titlebar-action-toggle-terminal"),
                 // The start page's address field, before and once the pointer put the keyboard there.
                 { { "tab open", "velmora://newtab" } , { "unowned", true } },
                 { { "tab", { { "url", "velmora://newtab" } } } },
                 { { "mapped", "velmora-browser-reload" }, { "expect", true } },
                 { { "grabFocus", "velmora-browser-reload" } },
                 pointer("hover", "velmora-navigation-toolbar"),
                 shot("velmora-browser-address", shots / "address-plain.png"),
                 pointer("click", "velmora-browser-address"),
                 { { "focus", "velmora-browser-address" } },
                 pointer("hover", "velmora-navigation-toolbar"),
                 shot("velmora-browser-address", shots / "address-marked.png"),
                 // The history page's question, its safe answer first.
                 { { "tab open", "velmora://history" }, { "unowned", true } },
                 { { "tab", { { "title", "History" }, { "url", "velmora://history" } } } },
                 { { "tab eval", "(setTimeout(() => document.getElementById('clear').click(), 500), true)" }, { "expect", true } },
                 { { "focus", "velmora-own-page-dialog-cancel" }, { "active", true }, { "ringed", true } },
                 shot("velmora-own-page-dialog-cancel", shots / "history-cancel-marked.png"),
                 shot("velmora-own-page-dialog-confirm", shots / "history-confirm-plain.png"),
                 { { "realKey", "Tab" } },
                 { { "focus", "velmora-own-page-dialog-confirm" }, { "active", true }, { "ringed", true } },
                 shot("velmora-own-page-dialog-cancel", shots / "history-cancel-plain.png"),
                 shot("velmora-own-page-dialog-confirm", shots / "history-confirm-marked.png"),
                 { { "realKey", "Escape" } },
                 { { "mapped", "velmora-own-page-dialog-cancel" }, { "expect", false } },
             }))
            steps.push_back(step);
        run_steps(bus, home.path(), bundle, steps, { "GTK_THEME=" + theme });
        for (auto const& name : terminal_controls)
            pair(name);
        for (auto const* name : { "address", "history-cancel", "history-confirm" })
            pair(name);
        auto const card = control_named(controls_in(shots / "home-plain.png"), "velmora-content-card");
        ASSERT_TRUE(card);
        for (auto const* name : { "home-field", "home-button" })
            places.push_back({ name, shots / "home-plain.png", shots / (std::string(name) + "-marked.png"), card->rect });
    }
    for (auto const& place : places) {
        SCOPED_TRACE(place.name);
        auto const plain = Screenshot::load(place.plain);
        auto const marked = Screenshot::load(place.marked);
        ASSERT_TRUE(plain && marked);
        auto const region = place.region.value_or(plain->whole());
        auto const mark = focus_mark(*plain, *marked, region);
        EXPECT_GE(velmora::testing::contrast_ratio(mark.ring, mark.ground), 3.0) << "the focus mark, " << described(mark.ring, mark.ground);
        // A ring of two pixels round a control is some four times its width and height
        // in pixels; a dotted line of one, half that or less.
        if (!place.region) {
            EXPECT_GE(mark.pixels, 2 * (region.width + region.height)) << "the mark is no solid ring";
        }
        // A button filled with a colour of its own rings itself inside its fill, with the
        // fill on both sides of the ring: along its edge the white ring stood against the
        // light dialog round it (1.1:1).
        if (place.name == "history-confirm") {
            int on_edge = 0;
            for (int x = 0; x < plain->width(); ++x)
                for (int y : { 0, plain->height() - 1 })
                    on_edge += distance(plain->pixel(x, y), marked->pixel(x, y)) > 24;
            for (int y = 0; y < plain->height(); ++y)
                for (int x : { 0, plain->width() - 1 })
                    on_edge += distance(plain->pixel(x, y), marked->pixel(x, y)) > 24;
            EXPECT_EQ(on_edge, 0) << "pixels of the mark along the button's edge";
        }
    }
}

// A case a theme: the two together took two thirds of a test's bound on two loaded cores.
INSTANTIATE_TEST_SUITE_P(ShellLooks, ShellLooksThemed, ::testing::Values("Adwaita", "Adwaita:dark"),
    [](::testing::TestParamInfo<std::string> const& info) { return info.param == "Adwaita" ? "light" : "dark"; });

// A mini-app page that styles no focus ring of its own showed the engine's, which read 2.6:1 on
// the light ground and 1.5:1 on the dark one. The field the page's focus() gave the keyboard to
// is ringed at 3:1 at least against the page in both themes, measured from the page's pictures
// with and without the keyboard in the field.
TEST(ShellLooks, AMiniAppPagesOwnFocusRingReadsInTheLightAndTheDarkTheme)
{
    for (std::string const theme : { "Adwaita", "Adwaita:dark" }) {
        SCOPED_TRACE(theme);
        auto const shots = shots_of(theme == "Adwaita" ? "page-ring-light" : "page-ring-dark");
        auto const shot = [](std::filesystem::path const& file) {
            return nlohmann::json { { "screenshot", "WebKitWebView" }, { "file", file.string() }, { "crop", true } };
        };
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-page-ring");
        nlohmann::json const steps = nlohmann::json::array({
            brevon_steps::page_is("first"),
            brevon_steps::run("openTyping"),
            brevon_steps::page_is("typing"),
            { { "eval", "document.activeElement.id" }, { "expect", "typed" } },
            // A key that does nothing else shows where the keyboard is.
            { { "realKey", "Shift_L" } },
            { { "eval", "document.activeElement.matches(':focus-visible')" }, { "expect", true } },
            shot(shots / "marked.png"),
            { { "eval", "(document.activeElement.blur(), document.activeElement === document.body)" }, { "expect", true } },
            shot(shots / "plain.png"),
        });
        brevon_steps::run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps, { "GTK_THEME=" + theme });
        auto const plain = Screenshot::load(shots / "plain.png");
        auto const marked = Screenshot::load(shots / "marked.png");
        ASSERT_TRUE(plain && marked);
        auto const mark = focus_mark(*plain, *marked, plain->whole());
        std::cout << theme << ": the page's focus ring, " << described(mark.ring, mark.ground) << "\n";
        EXPECT_GE(velmora::testing::contrast_ratio(mark.ring, mark.ground), 3.0) << "the page's focus ring, " << described(mark.ring, mark.ground);
    }
}

namespace {

// What a page element adds to the picture, from two pictures of the same region, one without
// it (a field's hint taken away, its edge made clear) and one with it: the colour it covers
// most, and its ink, the changed colour farthest from that (a hint's glyphs), or the one most
// of the changed pixels took (an edge's line).
struct Added {
    Rgb ink, ground;
};

Added added_by(Screenshot const& without, Screenshot const& with, PixelRect region, bool line)
{
    std::map<Rgb, int> covered, taken;
    for (int y = region.y; y < std::min(region.y + region.height, std::min(without.height(), with.height())); ++y)
        for (int x = region.x; x < std::min(region.x + region.width, std::min(without.width(), with.width())); ++x)
            if (distance(without.pixel(x, y), with.pixel(x, y)) > 8) {
                ++covered[without.pixel(x, y)];
                ++taken[with.pixel(x, y)];
            }
    auto const most = [](std::map<Rgb, int> const& colours) {
        return std::ranges::max_element(colours, {}, [](auto const& entry) { return entry.second; })->first;
    };
    if (covered.empty())
        return {};
    Added added { most(taken), most(covered) };
    if (!line)
        for (auto const& [colour, count] : taken)
            if (velmora::testing::contrast_ratio(colour, added.ground) > velmora::testing::contrast_ratio(added.ink, added.ground))
                added.ink = colour;
    return added;
}

}

// Every empty field shows where it is and what it is for, in the light and the dark theme: its
// edge reads at 3:1 on what it is drawn on and its hint at 4.5:1 (Home's "Mini-app id, e.g.
// ...", the start page's "Web address", History's "Search history", the browser's address
// field); the sidebar's row menu's heading reads at 4.5:1, and so does a mini-app tab bar's
// selected caption in its default colours.
TEST(ShellLooks, EveryFieldsHintAndEdgeAMenusHeadingAndATabBarsCaptionReadInTheLightAndTheDarkTheme)
{
    // Each field, and what shows that its page has drawn all it fills in after it loads: Home's
    // list of the mini-app installed beside it, which comes with its logic's data; the start
    // page's lists, from the bookmark store and the pins; History's list, from its watch (on a
    // new profile, each list's note that it is empty). Lines that come in between two pictures
    // are taken for the hint's or the edge's pixels.
    struct Field {
        std::string place, selector, filled;
    };
    std::vector<Field> const fields { { "home", "#app-id", "!!document.querySelector('#installed [data-app=\"app.test.second\"]')" },
        { "newtab", "#address", "!document.getElementById('no-pins').hidden && !document.getElementById('no-bookmarks').hidden" },
        { "history", "#search", "!document.getElementById('empty').hidden" } };
    for (std::string const theme : { "Adwaita", "Adwaita:dark" }) {
        SCOPED_TRACE(theme);
        auto const shots = shots_of(theme == "Adwaita" ? "fields-light" : "fields-dark");
        {
            SessionBus bus;
            ASSERT_TRUE(bus.ok());
            TempDir home("brevon-looks-fields-tabs");
            brevon_steps::run_brevon_steps(bus, home.path(), BREVON_CHROME_FIXTURE,
                nlohmann::json::array({
                    { { "mapped", "velmora-tab-0" }, { "expect", true } },
                    picture_of(shots / "tab-bar.png", { "velmora-tab-0" }),
                }),
                { "GTK_THEME=" + theme });
        }
        {
            SessionBus bus;
            ASSERT_TRUE(bus.ok());
            TempDir home("brevon-looks-fields");
            install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
            auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
            auto const pictures = [&](Field const& field, bool in_tab) {
                auto const eval = [&](std::string const& script) {
                    return nlohmann::json { { in_tab ? "tab eval" : "eval", script }, { "expect", true } };
                };
                auto const of = [&](std::string const& name) {
                    return picture_of(shots / (field.place + "-" + name + ".png"), { in_tab ? "velmora-browser-web" : "velmora-content-card", "velmora-browser-address" });
                };
                auto const element = "document.querySelector('" + field.selector + "')";
                return nlohmann::json::array({
                    eval(field.filled),
                    eval("(" + element + ".blur(), true)"),
                    of("shown"),
                    eval("(" + element + ".placeholder = '', true)"),
                    of("no-hint"),
                    eval("(" + element + ".style.borderColor = 'transparent', true)"),
                    of("no-edge"),
                });
            };
            nlohmann::json steps = nlohmann::json::array({
                open_app("app.test.second"),
                { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", true } },
                pointer("click", "velmora-sidebar-main-home"),
                { { "eval", "!!document.getElementById('app-id')" }, { "expect", true } },
                pointer("right click", "velmora-sidebar-main-home"),
                { { "mapped", "velmora-surface-menu-heading" }, { "expect", true } },
                { { "wait", 0.3 } },
                { { "screenshot", "velmora-surface-menu-heading" }, { "file", (shots / "menu-heading.png").string() }, { "crop", true } },
                { { "key", "Escape" } },
                { { "mapped", "velmora-surface-menu-heading" }, { "expect", false } },
                pointer("hover", "velmora-navigation-toolbar"),
            });
            for (auto const& step : pictures(fields[0], false))
                steps.push_back(step);
            for (auto const& field : { fields[1], fields[2] }) {
                steps.push_back({ { "tab open", "velmora://" + field.place }, { "unowned", true } });
                steps.push_back({ { "tab", { { "url", "velmora://" + field.place } } } });
                for (auto const& step : pictures(field, true))
                    steps.push_back(step);
            }
            run_steps(bus, home.path(), bundle, steps, { "GTK_THEME=" + theme });
        }

        for (auto const& field : fields) {
            SCOPED_TRACE(field.place);
            auto const shown = Screenshot::load(shots / (field.place + "-shown.png"));
            auto const no_hint = Screenshot::load(shots / (field.place + "-no-hint.png"));
            auto const no_edge = Screenshot::load(shots / (field.place + "-no-edge.png"));
            ASSERT_TRUE(shown && no_hint && no_edge);
            auto const hint = added_by(*no_hint, *shown, shown->whole(), false);
            EXPECT_GE(velmora::testing::contrast_ratio(hint.ink, hint.ground), 4.5) << "the field's hint, " << described(hint.ink, hint.ground);
            auto const edge = added_by(*no_edge, *no_hint, shown->whole(), true);
            EXPECT_GE(velmora::testing::contrast_ratio(edge.ink, edge.ground), 3.0) << "the field's edge, " << described(edge.ink, edge.ground);
        }
        {
            // The browser's address field on the start page, empty: its frame against the
            // field inside it and the toolbar round it.
            auto const picture = Screenshot::load(shots / "newtab-shown.png");
            ASSERT_TRUE(picture);
            auto const address = control_named(controls_in(shots / "newtab-shown.png"), "velmora-browser-address");
            ASSERT_TRUE(address);
            int const middle = address->rect.y + address->rect.height / 2;
            auto const frame = picture->pixel(address->rect.x, middle);
            for (auto const& [what, ground] : { std::pair { "the field", picture->most_common(inside(address->rect, 4)) },
                     std::pair { "the toolbar", picture->pixel(address->rect.x - 3, middle) } })
                EXPECT_GE(velmora::testing::contrast_ratio(frame, ground), 3.0) << "the address field's frame on " << what << ", " << described(frame, ground);
        }
        {
            auto const heading = Screenshot::load(shots / "menu-heading.png");
            ASSERT_TRUE(heading);
            auto const whole = inside(heading->whole(), 2);
            auto const menu = heading->most_common(whole);
            auto const ink = heading->farthest_from(menu, whole);
            EXPECT_GE(velmora::testing::contrast_ratio(ink, menu), 4.5) << "the row menu's heading, " << described(ink, menu);
        }
        {
            auto const picture = Screenshot::load(shots / "tab-bar.png");
            ASSERT_TRUE(picture);
            auto const caption = control_named(controls_in(shots / "tab-bar.png"), "velmora-tab-0/label");
            ASSERT_TRUE(caption);
            auto const plate = picture->most_common(caption->rect);
            auto const ink = picture->farthest_from(plate, caption->rect);
            EXPECT_GE(velmora::testing::contrast_ratio(ink, plate), 4.5) << "the selected tab's caption, " << described(ink, plate);
        }
    }
}

// The browser's own pages show where their controls are in the light and the dark theme: an
// unchecked box on the Privacy page and a pill on the start page each have an edge that reads
// at 3:1 on the page (the box was the engine's #cdcdcd on white, 1.6:1; the pill's edge 1.3:1).
TEST(ShellLooks, TheBrowsersOwnPagesBoxesAndPillsShowTheirEdgesInTheLightAndTheDarkTheme)
{
    // Each control, and what shows that its page has drawn all it fills in after it loads: the
    // Privacy page's usage, and the start page's lists, which come from the bookmark store and
    // the pins well after its texts (on a new profile, each list's note that it is empty). Lines
    // that come in between the two pictures outnumber the edge's pixels and hide it.
    struct Control {
        std::string place, selector, filled;
    };
    std::vector<Control> const controls { { "privacy", "#site-data", "document.getElementById('usage').textContent !== ''" },
        { "newtab", "#places a", "!document.getElementById('no-pins').hidden && !document.getElementById('no-bookmarks').hidden" } };
    for (std::string const theme : { "Adwaita", "Adwaita:dark" }) {
        SCOPED_TRACE(theme);
        auto const shots = shots_of(theme == "Adwaita" ? "edges-light" : "edges-dark");
        {
            SessionBus bus;
            ASSERT_TRUE(bus.ok());
            TempDir home("brevon-looks-edges");
            auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
            nlohmann::json steps = nlohmann::json::array({ { { "mapped", "velmora-content-card" }, { "expect", true } } });
            for (auto const& control : controls) {
                auto const element = "document.querySelector('" + control.selector + "')";
                for (auto const& step : nlohmann::json::array({
                         { { "tab open", "velmora://" + control.place }, { "unowned", true } },
                         { { "tab", { { "url", "velmora://" + control.place } } } },
                         { { "tab eval", control.filled }, { "expect", true } },
                         { { "tab eval", "!!" + element + " && (document.activeElement.blur(), true)" }, { "expect", true } },
                         pointer("hover", "velmora-navigation-toolbar"),
                         picture_of(shots / (control.place + "-shown.png"), { "velmora-browser-web" }),
                         { { "tab eval", "(" + element + ".style.borderColor = 'transparent', true)" }, { "expect", true } },
                         picture_of(shots / (control.place + "-no-edge.png"), { "velmora-browser-web" }),
                     }))
                    steps.push_back(step);
            }
            run_steps(bus, home.path(), bundle, steps, { "GTK_THEME=" + theme });
        }
        for (auto const& control : controls) {
            SCOPED_TRACE(control.place);
            auto const shown = Screenshot::load(shots / (control.place + "-shown.png"));
            auto const no_edge = Screenshot::load(shots / (control.place + "-no-edge.png"));
            ASSERT_TRUE(shown && no_edge);
            auto const edge = added_by(*no_edge, *shown, shown->whole(), true);
            EXPECT_GE(velmora::testing::contrast_ratio(edge.ink, edge.ground), 3.0) << "the control's edge, " << described(edge.ink, edge.ground);
        }
    }
}

// A mini-app's tab bar is one stop of the keyboard's Tab, on the selected tab, ringed at 3:1 in
// the light and the dark theme; the arrows move along the bar and Return or Space switch to
// the tab that has the keyboard, which keeps it. Its buttons took no focus at all, and only a
// click switched.
TEST(ShellLooks, AMiniAppsTabBarIsOneTabStopWhoseArrowsMoveAndWhoseReturnAndSpaceSwitch)
{
    auto const on_page = [](std::string const& page) {
        return nlohmann::json { { "eval", "location.pathname.includes('/" + page + "/')" }, { "expect", true } };
    };
    auto const focus = [](std::string const& name) { return nlohmann::json { { "focus", name }, { "active", true }, { "ringed", true } }; };
    auto const key = [](std::string const& name) { return nlohmann::json { { "realKey", name } }; };
    for (std::string const theme : { "Adwaita", "Adwaita:dark" }) {
        SCOPED_TRACE(theme);
        auto const shots = shots_of(theme == "Adwaita" ? "tab-bar-keys-light" : "tab-bar-keys-dark");
        auto const shot = [&](std::string const& file) {
            return nlohmann::json { { "screenshot", "velmora-tab-1" }, { "file", (shots / file).string() }, { "crop", true } };
        };
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-tab-bar-keys");
        brevon_steps::run_brevon_steps(bus, home.path(), BREVON_CHROME_FIXTURE,
            nlohmann::json::array({
                { { "mapped", "velmora-tab-0" }, { "expect", true } },
                on_page("first"),
                shot("plain.png"),
                // The pointer puts the keyboard on the selected tab; Tab leaves the bar whole,
                // and Shift+Tab, round the window from its header, comes back to that tab.
                pointer("click", "velmora-tab-0"),
                { { "focus", "velmora-tab-0" }, { "active", true } },
                key("Tab"),
                { { "focus", "velmora-navigation-toolbar" }, { "active", true } },
                key("<Shift>Tab"),
                focus("velmora-tab-0"),
                key("Right"),
                focus("velmora-tab-1"),
                shot("marked.png"),
                // The arrow alone switches nothing.
                on_page("first"),
                key("Return"),
                on_page("second"),
                focus("velmora-tab-1"),
                key("Right"),
                focus("velmora-tab-2"),
                // At the bar's end the arrow stays there.
                key("Right"),
                focus("velmora-tab-2"),
                key("space"),
                on_page("third"),
                focus("velmora-tab-2"),
                key("Left"),
                key("Left"),
                key("Return"),
                on_page("first"),
                focus("velmora-tab-0"),
            }),
            { "GTK_THEME=" + theme });
        auto const plain = Screenshot::load(shots / "plain.png");
        auto const marked = Screenshot::load(shots / "marked.png");
        ASSERT_TRUE(plain && marked);
        auto const mark = focus_mark(*plain, *marked, plain->whole());
        EXPECT_GE(velmora::testing::contrast_ratio(mark.ring, mark.ground), 3.0) << "the focus mark, " << described(mark.ring, mark.ground);
        EXPECT_GE(mark.pixels, 2 * (plain->width() + plain->height())) << "the mark is no solid ring";
    }
}

// The tabs fixture with seven tabs, two past the bar's five, on a bar of the given style; the
// pages past the third are copies of it ("more3" to "more6").
std::filesystem::path seven_tabs(std::filesystem::path const& home, nlohmann::json const& style)
{
    auto const app = home / "seven-tabs";
    std::filesystem::copy(BREVON_CHROME_FIXTURE, app, std::filesystem::copy_options::recursive);
    auto manifest = nlohmann::json::parse(std::ifstream(app / "nyapp.json"));
    manifest["tabBar"]["items"] = nlohmann::json::array();
    if (!style.is_null())
        manifest["tabBar"]["style"] = style;
    for (int page = 0; page < 7; ++page) {
        auto const name = page < 3 ? std::vector<std::string> { "first", "second", "third" }[page] : "more" + std::to_string(page);
        if (page >= 3) {
            std::filesystem::copy(app / "pages" / "third", app / "pages" / name, std::filesystem::copy_options::recursive);
            manifest["pages"].push_back({ { "name", name }, { "path", "pages/" + name + "/index.html" } });
            std::ofstream(app / "logic.js", std::ios::app) << "\n__registerPage(\"pages/" << name << "/index.html\", { data: {} });\n";
        }
        manifest["tabBar"]["items"].push_back({ { "page", name }, { "text", "Tab " + std::to_string(page + 1) } });
    }
    std::ofstream(app / "nyapp.json") << manifest.dump();
    return app;
}

// The tab bar's overflow panel takes the keyboard from the bar's More: its tabs show where the
// keyboard is, the arrows move among them, and Return switches to the one that has it.
TEST(ShellLooks, TheTabBarsOverflowPanelsTabsAreChosenByKeyboard)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-looks-overflow-keys");
    auto const focus = [](std::string const& name) { return nlohmann::json { { "focus", name }, { "active", true }, { "ringed", true } }; };
    auto const key = [](std::string const& name) { return nlohmann::json { { "realKey", name } }; };
    brevon_steps::run_brevon_steps(bus, home.path(), seven_tabs(home.path(), nullptr).string(),
        nlohmann::json::array({
            { { "mapped", "velmora-tab-more" }, { "expect", true } },
            pointer("click", "velmora-tab-0"),
            { { "focus", "velmora-tab-0" }, { "active", true } },
            key("Right"),
            key("Right"),
            key("Right"),
            key("Right"),
            focus("velmora-tab-more"),
            key("Return"),
            { { "mapped", "velmora-overflow-4" }, { "expect", true } },
            focus("velmora-overflow-4"),
            key("Right"),
            focus("velmora-overflow-5"),
            key("Return"),
            { { "eval", "location.pathname.includes('/more5/')" }, { "expect", true } },
            { { "mapped", "velmora-overflow-5" }, { "expect", false } },
        }));
}

// Tab takes the keyboard round the mini-app window's stops once each, the tab bar in every
// round: a Tab past the page's last stop came back from its web view to the window, which moved
// the focus on a second time, past the bar.
TEST(ShellLooks, TheMiniAppWindowsTabVisitsEachStopOnceARound)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-looks-tab-cycle");
    nlohmann::json steps = nlohmann::json::array({
        { { "mapped", "velmora-tab-0" }, { "expect", true } },
        pointer("click", "velmora-tab-0"),
        { { "focus", "velmora-tab-0" }, { "active", true } },
    });
    for (int round = 0; round < 3; ++round)
        for (auto const* stop : { "velmora-refresh", "velmora-more", "velmora-main-app-app.brevon.tabs", "velmora-tab-0" }) {
            steps.push_back({ { "realKey", "Tab" } });
            steps.push_back({ { "focus", stop }, { "active", true } });
            // Held a moment, so that a second move of the one key would have come.
            steps.push_back({ { "wait", 0.3 } });
            steps.push_back({ { "focus", stop }, { "active", true } });
        }
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_CHROME_FIXTURE, steps);
}

// The tab bar's overflow panel is its card straight over the page: no band of the theme's own
// round the card, where the panel's frame kept the theme's light border, and no part of the
// window it draws in past the card. A popover's window kept a clear margin round its card (for
// its arrow and shadow): this display's drawing shows the page there, but where the web engine
// draws the page straight to the screen through the desktop's graphics, the margin showed the
// window's ground, a band round the card. So it is on a bar of the app's own dark colour, and on
// a bar of none (the card in the app's declared page colour) over a near-black page, in either
// desktop theme, with the host pinned to the other scheme or not, and opened by the pointer or
// by the keys.
TEST(ShellLooks, TheTabBarsOverflowPanelLeavesNoBandRoundItsCard)
{
    struct Case {
        std::string name, theme, pinned;
        bool styled, by_keys;
    };
    for (auto const& c : { Case { "styled", "Adwaita:dark", "", true, false }, Case { "dark", "Adwaita:dark", "", false, false },
             Case { "light", "Adwaita", "", false, true }, Case { "dark-pinned-light", "Adwaita:dark", "light", false, false },
             Case { "light-pinned-dark", "Adwaita", "dark", false, true } }) {
        SCOPED_TRACE(c.name);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-overflow");
        if (!c.pinned.empty())
            pin_host_appearance(home.path(), c.pinned);
        auto const shots = shots_of("overflow-" + c.name);
        // The tabs fixture with seven tabs, two past the bar's five: on a bar and a card of a
        // dark colour of the app's own over the fixture's blue page, or on a bar of no colour
        // over a page of #111.
        auto const app = seven_tabs(home.path(),
            c.styled ? nlohmann::json { { "backgroundColor", "#202020" }, { "foregroundColor", "#d0d0d0" }, { "selectedForegroundColor", "#ffffff" } }
                     : nlohmann::json());
        Rgb const page = c.styled ? Rgb { 0x20, 0x50, 0xc0 } : Rgb { 0x11, 0x11, 0x11 };
        auto const picture_file = shots / "panel.png";
        nlohmann::json steps = nlohmann::json::array({ { { "mapped", "velmora-tab-more" }, { "expect", true } } });
        if (!c.styled)
            steps.push_back({ { "eval", "(document.body.style.background = '#111', true)" }, { "expect", true } });
        if (c.by_keys) {
            steps.push_back(pointer("click", "velmora-tab-0"));
            for (int i = 0; i < 4; ++i)
                steps.push_back({ { "realKey", "Right" } });
            steps.push_back({ { "focus", "velmora-tab-more" }, { "active", true } });
            steps.push_back({ { "realKey", "Return" } });
        } else {
            steps.push_back(pointer("click", "velmora-tab-more"));
        }
        steps.push_back({ { "mapped", "velmora-overflow-5" }, { "expect", true } });
        steps.push_back(pointer("hover", "velmora-tab-0"));
        steps.push_back(picture_of(picture_file, { "velmora-tab-bar", "velmora-overflow-5" }));
        brevon_steps::run_brevon_steps(bus, home.path(), app.string(), steps, { "GTK_THEME=" + c.theme });
        auto const picture = Screenshot::load(picture_file);
        ASSERT_TRUE(picture);
        auto const controls = controls_in(picture_file);
        auto const bar = control_named(controls, "velmora-tab-bar");
        ASSERT_TRUE(bar);
        // The card: the rectangle of its colour just above the bar (past what lies between them),
        // its colour the one a little inside its left end.
        auto const card = picture->pixel(bar->rect.x + 30, bar->rect.y - 40);
        ASSERT_GT(distance(card, page), 8) << "no card over the page, " << described(card, page);
        int left = picture->width(), top = picture->height(), right = -1, bottom = -1;
        // Only over the page: the window's frame round it may be of the card's colour.
        for (int y = std::max(0, bar->rect.y - 200); y < bar->rect.y - 12; ++y)
            for (int x = bar->rect.x + 1; x < bar->rect.x + bar->rect.width - 1; ++x)
                if (distance(picture->pixel(x, y), card) <= 4) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GT(right - left, 100) << "no card over the page";
        // Just outside the card's edges, and a little further out, the page shows, or a shadow
        // darker than it: no band lighter than the page.
        auto const lightest = velmora::testing::relative_luminance(page);
        for (int const out : { 1, 2, 6 })
            for (auto const& [x, y] : { std::pair { (left + right) / 2, top - out }, std::pair { left - out, (top + bottom) / 2 },
                     std::pair { right + out, (top + bottom) / 2 } }) {
                auto const band = picture->pixel(x, y);
                EXPECT_LE(velmora::testing::relative_luminance(band), lightest + 0.01) << "at " << x << "," << y << ": " << described(band, page);
            }
        // The window the panel's tabs draw in shows the card along each of its edges: it holds
        // nothing but the opaque card.
        auto const tab = control_named(controls, "velmora-overflow-5");
        ASSERT_TRUE(tab) << "the panel's tab is not in the picture";
        ASSERT_GT(tab->window.width, 0);
        ASSERT_GT(tab->window.height, 0);
        auto const [wx, wy, ww, wh] = tab->window;
        int past_card = 0;
        std::string first;
        auto const look_at = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= picture->width() || y >= picture->height())
                return;
            if (auto const shown = picture->pixel(x, y); distance(shown, card) > 4 && past_card++ == 0)
                first = std::to_string(x) + "," + std::to_string(y) + ": " + described(shown, card);
        };
        for (int x = wx; x < wx + ww; ++x) {
            look_at(x, wy);
            look_at(x, wy + wh - 1);
        }
        for (int y = wy; y < wy + wh; ++y) {
            look_at(wx, y);
            look_at(wx + ww - 1, y);
        }
        EXPECT_EQ(past_card, 0) << "the panel's window (" << wx << "," << wy << " " << ww << "x" << wh << ") reaches past its card ("
                                << left << "," << top << " to " << right << "," << bottom << "), first at " << first;
    }
}

// The keyboard's Tab walks Home's window round, each stop once a round: into the page from the
// header onto the page's first control, where the engine stopped on the page itself first, and
// on through its controls and out to the header again; Shift+Tab the other way round, into the
// page onto its last control. Two rounds each way: once the page had handed the keyboard on past
// its last control, the first Tab after the keyboard came back into it went straight out again,
// so that the page's first control and the header's buttons came twice a round.
TEST(ShellLooks, TabIntoHomesPageLandsOnItsFirstControl)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-looks-home-tab");
    auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
    // A stop of the page names the control with the keyboard; a stop of the window, its widget.
    struct Stop {
        bool page;
        std::string name;
    };
    std::vector<Stop> const round { { true, "open-browser" }, { true, "open-downloads" }, { true, "app-id" }, { true, "Open" },
        { false, "velmora-titlebar-action-toggle-terminal" }, { false, "velmora-more" } };
    nlohmann::json steps = nlohmann::json::array({
        { { "mapped", "velmora-content-card" }, { "expect", true } },
        { { "eval", "!!document.getElementById('app-id')" }, { "expect", true } },
        { { "eval", "window.__clicked = false, addEventListener('mouseup', () => { window.__clicked = true; }, true), true" },
            { "expect", true } },
        { { "pointer", "click" }, { "on", "velmora-content-card" }, { "at", { 0.97, 0.97 } } },
        // The engine hands the page a click only once the page has taken its last pointer
        // event, and a script sent later may reach the page first: the Tab's script put the
        // keyboard on the first control, and the click that came after it took it off again.
        { { "eval", "window.__clicked" }, { "expect", true } },
    });
    auto const walk = [&](std::string const& key, std::vector<Stop> const& stops) {
        // From the header's menu button, the last stop of a round forwards.
        steps.push_back({ { "grabFocus", "velmora-more" } });
        steps.push_back({ { "focus", "velmora-more" }, { "active", true } });
        for (int lap = 0; lap < 2; ++lap)
            for (auto const& stop : stops) {
                steps.push_back({ { "realKey", key } });
                if (!stop.page) {
                    steps.push_back({ { "focus", stop.name }, { "active", true } });
                    continue;
                }
                steps.push_back({ { "focus", "velmora-content-card" }, { "active", true } });
                steps.push_back({ { "eval",
                                      "document.activeElement === document.body ? 'the page itself' : "
                                      "document.activeElement.id || document.activeElement.textContent.trim()" },
                    { "expect", stop.name } });
            }
    };
    walk("Tab", round);
    // Backwards the same stops come the other way, from the one before the menu button.
    std::vector<Stop> backwards(round.rbegin() + 1, round.rend());
    backwards.push_back(round.back());
    walk("<Shift>Tab", backwards);
    run_steps(bus, home.path(), bundle, steps);
}

// On a dark desktop, the Control app pinning the host light draws the mini-app window's menu
// bar and its "more" menu light, as its header and page are, and pinning it dark again draws
// them dark: their ground is the scheme's, their text reads at 4.5:1 on it, and the item the
// keyboard is on is marked at 3:1. The toolkit's one theme drew both dark beside a light page.
TEST(ShellLooks, TheMenuBarAndTheMoreMenuTakeTheSchemeTheHostIsPinnedTo)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-looks-pinned-scheme");
    auto const shots = shots_of("pinned-scheme");
    auto const shot = [&](std::string const& name, std::string const& file, bool crop) {
        return nlohmann::json { { "screenshot", name }, { "file", (shots / file).string() }, { "crop", crop } };
    };
    nlohmann::json steps = nlohmann::json::array({ brevon_steps::page_is("first") });
    for (std::string const scheme : { "light", "dark" })
        for (auto const& step : nlohmann::json::array({
                 brevon_steps::run(scheme == "light" ? "appearanceLight" : "appearanceDark"),
                 brevon_steps::outcome_is(scheme),
                 { { "eval", "getComputedStyle(document.documentElement).colorScheme" }, { "expect", scheme } },
                 pointer("hover", "velmora-navigation-toolbar"),
                 shot("GtkMenuBar", scheme + "-menu-bar.png", true),
                 pointer("click", "velmora-more"),
                 { { "shown", "velmora-more-menu" }, { "expect", true } },
                 shot("velmora-more-menu", scheme + "-menu-plain.png", false),
                 { { "realKey", "Down" } },
                 shot("velmora-more-menu", scheme + "-menu-marked.png", false),
                 { { "realKey", "Escape" } },
                 { { "shown", "velmora-more-menu" }, { "expect", false } },
             }))
            steps.push_back(step);
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_CONTROL_FIXTURE, steps, { "GTK_THEME=Adwaita:dark" });
    for (std::string const scheme : { "light", "dark" }) {
        SCOPED_TRACE(scheme);
        auto const bar = Screenshot::load(shots / (scheme + "-menu-bar.png"));
        auto const plain = Screenshot::load(shots / (scheme + "-menu-plain.png"));
        auto const marked = Screenshot::load(shots / (scheme + "-menu-marked.png"));
        ASSERT_TRUE(bar && plain && marked);
        struct Place {
            std::string name;
            Screenshot const& picture;
        };
        for (auto const& [name, picture] : { Place { "the menu bar", *bar }, Place { "the more menu", *plain } }) {
            auto const ground = picture.most_common(picture.whole());
            auto const ink = picture.farthest_from(ground, picture.whole());
            auto const luminance = velmora::testing::relative_luminance(ground);
            if (scheme == "light")
                EXPECT_GE(luminance, 0.7) << name << "'s ground, " << described(ink, ground);
            else
                EXPECT_LE(luminance, 0.1) << name << "'s ground, " << described(ink, ground);
            EXPECT_GE(velmora::testing::contrast_ratio(ink, ground), 4.5) << name << "'s text, " << described(ink, ground);
        }
        auto const mark = focus_mark(*plain, *marked, plain->whole());
        EXPECT_GT(mark.pixels, 0) << "the keyboard's item is marked";
        EXPECT_GE(velmora::testing::contrast_ratio(mark.ring, mark.ground), 3.0) << "the item's mark, " << described(mark.ring, mark.ground);
    }
}

namespace {

// The ink a change brought, from two pictures of the same rectangle, one without the ink (a
// field's hint taken away, no focus) and one with it: of the pixels that changed, the one that
// stands out most from what it covered, and that colour.
struct Ink {
    Rgb ink, ground;
    int pixels = 0;
};

Ink added_ink(Screenshot const& without, Screenshot const& with, PixelRect region)
{
    Ink found { with.most_common(region), without.most_common(region) };
    double best = 0;
    for (int y = region.y; y < std::min(region.y + region.height, std::min(without.height(), with.height())); ++y)
        for (int x = region.x; x < std::min(region.x + region.width, std::min(without.width(), with.width())); ++x) {
            auto const before = without.pixel(x, y), after = with.pixel(x, y);
            if (distance(before, after) <= 8)
                continue;
            ++found.pixels;
            if (auto const ratio = velmora::testing::contrast_ratio(after, before); ratio > best) {
                best = ratio;
                found = { after, before, found.pixels };
            }
        }
    return found;
}

}

// The host pinned, or (the window alone) the mini-app pinned by its manifest's appearance, its
// page leaving the header to the window (a header the page does not tint).
struct Pinning {
    std::string theme, pinned;
    bool by_manifest = false;
    std::string name;
};

// Named by its case in the list of tests, not by its bytes.
void PrintTo(Pinning const& pinning, std::ostream* out)
{
    *out << pinning.name;
}

class ShellLooksPinned : public ::testing::TestWithParam<Pinning> { };

// With the host pinned to the scheme the desktop does not use (light on a dark desktop, dark on
// a light one), everything brevon draws takes the pinned scheme: the greys of Home and of the
// browser's own pages (a hint, a note of an empty list) read at 4.5:1 on the page's canvas and
// their focus ring at 3:1; the mini-app window's native focus rings (the header's "more"
// button, the tab bar) read at 3:1, the "more" button's face is the scheme's, and the menu bar's
// shortcut texts read at 4.5:1. The pages took their greys from the desktop's scheme and their
// canvas from the pinned one, the window's buttons their ink and ring from the desktop's theme.
// The window's frame and header, with the host or the mini-app alone pinned, are the scheme's.
TEST_P(ShellLooksPinned, EveryPageAndControlTakesTheSchemeTheHostIsPinnedTo)
{
    auto const& theme = GetParam().theme;
    auto const& pinned = GetParam().pinned;
    bool const by_manifest = GetParam().by_manifest;
    auto const shots = shots_of("pinned-" + pinned + "-against-desktop" + (by_manifest ? "-by-manifest" : ""));
    auto const shot = [&](std::string const& name, std::string const& file, bool crop = true) {
        return nlohmann::json { { "screenshot", name }, { "file", (shots / file).string() }, { "crop", crop } };
    };
    auto const pinned_page = nlohmann::json { { "eval", "getComputedStyle(document.documentElement).colorScheme" }, { "expect", pinned } };
    // Home and the browser's own pages, in the shell.
    if (!by_manifest) {
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-pinned-pages");
        pin_host_appearance(home.path(), pinned);
        auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
        nlohmann::json steps = nlohmann::json::array({
            { { "mapped", "velmora-content-card" }, { "expect", true } },
            { { "eval", "!!document.getElementById('app-id')" }, { "expect", true } },
            pinned_page,
            // The pointer rests on the page's empty corner, over no control.
            { { "pointer", "click" }, { "on", "velmora-content-card" }, { "at", { 0.97, 0.97 } } },
            shot("velmora-content-card", "home-hint.png"),
            { { "eval", "(document.getElementById('app-id').placeholder = '', true)" }, { "expect", true } },
            shot("velmora-content-card", "home-plain.png"),
            // Into the page by the keyboard: its first control shows the page's ring.
            { { "grabFocus", "velmora-more" } },
            { { "realKey", "Tab" } },
            { { "focus", "velmora-content-card" }, { "active", true } },
            { { "eval", "document.activeElement.id" }, { "expect", "open-browser" } },
            shot("velmora-content-card", "home-ring.png"),
        });
        for (std::string const page : { "newtab", "history" })
            for (auto const& step : nlohmann::json::array({
                     { { "tab open", "velmora://" + page }, { "unowned", true } },
                     { { "tab", { { "url", "velmora://" + page } } } },
                     { { "tab eval", "!!document.querySelector('.empty:not([hidden]), li .url')" }, { "expect", true } },
                     { { "tab eval", "getComputedStyle(document.documentElement).colorScheme" }, { "expect", pinned } },
                     // No caret blinks between the two pictures.
                     { { "tab eval", "(document.activeElement && document.activeElement.blur(), true)" }, { "expect", true } },
                     pointer("hover", "velmora-browser-address"),
                     shot("velmora-browser-web", page + "-hint.png"),
                     { { "tab eval", "(document.querySelectorAll('input').forEach((i) => i.placeholder = ''), true)" }, { "expect", true } },
                     shot("velmora-browser-web", page + "-plain.png"),
                 }))
                steps.push_back(step);
        run_steps(bus, home.path(), bundle, steps, { "GTK_THEME=" + theme });
    }
    // The mini-app window: its header's "more" button, its tab bar and its menu bar.
    {
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-pinned-window");
        auto const app = brevon_steps::layered_fixture(BREVON_UI_FIXTURE, BREVON_KEYBOARD_FIXTURE, home.path() / "app");
        if (by_manifest) {
            auto manifest = nlohmann::json::parse(std::ifstream(app / "nyapp.json"));
            manifest["appearance"] = pinned;
            std::ofstream(app / "nyapp.json") << manifest.dump();
            std::ofstream(app / "pages" / "first" / "index.json") << R"({"navigationStyle":"custom"})";
        } else {
            pin_host_appearance(home.path(), pinned);
        }
        brevon_steps::run_brevon_steps(bus, home.path(), app.string(),
            nlohmann::json::array({
                brevon_steps::page_is("first"),
                pinned_page,
                pointer("hover", "WebKitWebView"),
                shot("velmora-more", "more-plain.png"),
                shot("velmora-tab-0", "tab-plain.png"),
                // The window's frame: its header as the toolkit draws it round the page's
                // title, and the whole window with the border drawn round it.
                shot("velmora-navigation-toolbar", "header.png"),
                shot("velmora-navigation-toolbar", "window.png", false),
                // The keyboard's round from the tab bar: the header's "more" button (the app has
                // no refresh), the page, the tab bar again.
                pointer("click", "velmora-tab-0"),
                { { "focus", "velmora-tab-0" }, { "active", true } },
                { { "realKey", "Tab" } },
                { { "focus", "velmora-more" }, { "active", true } },
                pointer("hover", "WebKitWebView"),
                shot("velmora-more", "more-ring.png"),
                { { "realKey", "Tab" } },
                { { "realKey", "Tab" } },
                { { "focus", "velmora-tab-0" }, { "active", true } },
                shot("velmora-tab-0", "tab-ring.png"),
                // The menu bar's first menu, with the shortcut of its Quit.
                { { "realKey", "F10" } },
                { { "wait", 0.5 } },
                shot("GtkMenu", "menu.png", false),
                { { "realKey", "Escape" } },
            }),
            { "GTK_THEME=" + theme });
    }

    auto const load = [&](std::string const& file) {
        auto picture = Screenshot::load(shots / file);
        EXPECT_TRUE(picture) << file;
        return picture;
    };
    // Each measure is printed, passing or not, for a person comparing runs.
    auto const measured = [&](std::string const& what, Rgb ink, Rgb ground) {
        std::cout << fmt::format("measured: {} pinned {}: {}: {}\n", theme, pinned, what, described(ink, ground));
        return velmora::testing::contrast_ratio(ink, ground);
    };
    // Text at 4.5:1: each hint, the first words of each page's lowest line (a note of an
    // empty list); marks at 3:1: the pages' and the window's focus rings.
    for (std::string const page : { "home", "newtab", "history" }) {
        if (by_manifest)
            break;
        auto const hinted = load(page + "-hint.png"), plain = load(page + "-plain.png");
        if (!hinted || !plain)
            continue;
        auto const hint = added_ink(*plain, *hinted, plain->whole());
        EXPECT_GT(hint.pixels, 0) << page << ": no hint";
        EXPECT_GE(measured(page + "'s hint", hint.ink, hint.ground), 4.5) << page << "'s hint, " << described(hint.ink, hint.ground);
        if (page == "home")
            continue;
        auto const canvas = plain->most_common(plain->whole());
        auto const line = lowest_line(*plain, inside(plain->whole(), 2));
        ASSERT_GT(line.height, 0) << page << " shows nothing";
        auto const grey = plain->farthest_from(canvas, first_words(*plain, line, canvas));
        EXPECT_GE(measured(page + "'s grey text", grey, canvas), 4.5) << page << "'s grey text, " << described(grey, canvas);
    }
    for (auto const& [without, with] : { std::pair { "home-plain.png", "home-ring.png" }, std::pair { "more-plain.png", "more-ring.png" },
             std::pair { "tab-plain.png", "tab-ring.png" } }) {
        if (by_manifest && std::string(without) == "home-plain.png")
            continue;
        auto const plain = load(without), marked = load(with);
        if (!plain || !marked)
            continue;
        auto const mark = focus_mark(*plain, *marked, plain->whole());
        EXPECT_GT(mark.pixels, 0) << with << ": no mark";
        EXPECT_GE(measured(std::string(with), mark.ring, mark.ground), 3.0) << with << ", " << described(mark.ring, mark.ground);
    }
    if (auto const more = load("more-plain.png")) {
        auto const face = more->most_common(more->whole());
        auto const luminance = velmora::testing::relative_luminance(face);
        measured("the more button's face (its ink on it)", more->farthest_from(face, more->whole()), face);
        if (pinned == "light")
            EXPECT_GE(luminance, 0.6) << "the more button's face, " << described(more->farthest_from(face, more->whole()), face);
        else
            EXPECT_LE(luminance, 0.2) << "the more button's face, " << described(more->farthest_from(face, more->whole()), face);
    }
    // The window's frame: the band the toolkit draws round the window is the scheme's and
    // its outline reads at 3:1 against it; the header's title and window buttons read at
    // 4.5:1 on the header, which is the scheme's. The desktop's theme drew the frame in its
    // own scheme round a page drawn in the other.
    if (auto const window = load("window.png")) {
        int const middle = window->height() / 3;
        PixelRect const band { 1, middle, 3, middle }, edge { 0, middle, 1, middle };
        auto const frame = window->most_common(band), outline = window->most_common(edge);
        auto const luminance = velmora::testing::relative_luminance(frame);
        if (pinned == "light")
            EXPECT_GE(luminance, 0.6) << "the window's frame, " << described(outline, frame);
        else
            EXPECT_LE(luminance, 0.2) << "the window's frame, " << described(outline, frame);
        EXPECT_GE(measured("the window's outline on its frame", outline, frame), 3.0) << "the window's outline, " << described(outline, frame);
    }
    if (auto const header = load("header.png")) {
        auto const ground = header->most_common(header->whole());
        auto const ink = header->farthest_from(ground, header->whole());
        auto const luminance = velmora::testing::relative_luminance(ground);
        if (pinned == "light")
            EXPECT_GE(luminance, 0.6) << "the header, " << described(ink, ground);
        else
            EXPECT_LE(luminance, 0.2) << "the header, " << described(ink, ground);
        EXPECT_GE(measured("the header's title", ink, ground), 4.5) << "the header's title, " << described(ink, ground);
        // The window's buttons stand at the header's right end, past the "more" button.
        PixelRect const buttons { header->width() - 120, 0, 120, header->height() };
        auto const symbol = header->farthest_from(header->most_common(buttons), buttons);
        EXPECT_GE(measured("the window's buttons", symbol, header->most_common(buttons)), 3.0)
            << "the window's buttons, " << described(symbol, header->most_common(buttons));
    }
    if (auto const menu = load("menu.png")) {
        // The shortcuts stand right of the items' names: the menu's right third holds them.
        // The keyboard is on the first item; the last, Quit, is not marked.
        PixelRect const right { menu->width() * 2 / 3, menu->height() / 2, menu->width() / 3 - 4, menu->height() / 2 - 4 };
        auto const ground = menu->most_common(right);
        auto const ink = menu->farthest_from(ground, right);
        EXPECT_GE(measured("the menu's shortcuts", ink, ground), 4.5) << "the menu's shortcuts, " << described(ink, ground);
    }
}

// A case a pinning: the four together took five sixths of a test's bound on two loaded cores.
INSTANTIATE_TEST_SUITE_P(ShellLooks, ShellLooksPinned,
    ::testing::Values(Pinning { "Adwaita:dark", "light", false, "light_on_a_dark_desktop" },
        Pinning { "Adwaita", "dark", false, "dark_on_a_light_desktop" }, Pinning { "Adwaita:dark", "light", true, "light_by_the_manifest" },
        Pinning { "Adwaita", "dark", true, "dark_by_the_manifest" }),
    [](::testing::TestParamInfo<Pinning> const& info) { return info.param.name; });

// The browser's toolbar in a window pinned to the scheme the desktop does not use (light on a
// dark desktop, dark on a light one) is the scheme's: its address field's ground, the address
// on it at 4.5:1 and the toolbar's symbols at 3:1. Pinned light on a dark desktop the toolbar
// kept the dark theme's field and buttons, a dark bar in a light window.
TEST(ShellLooks, TheBrowsersToolbarTakesTheSchemeTheHostIsPinnedTo)
{
    struct Case {
        std::string theme, pinned;
    };
    for (auto const& [theme, pinned] : { Case { "Adwaita:dark", "light" }, Case { "Adwaita", "dark" } }) {
        SCOPED_TRACE(theme + ", pinned " + pinned);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-pinned-toolbar");
        pin_host_appearance(home.path(), pinned);
        auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
        auto const shots = shots_of("toolbar-pinned-" + pinned + "-against-desktop");
        LoopbackPage const page("<title>Looks Page</title><p>looks</p>");
        auto const shot = [&](std::string const& name, std::string const& file) {
            return nlohmann::json { { "screenshot", name }, { "file", (shots / file).string() }, { "crop", true } };
        };
        run_steps(bus, home.path(), bundle,
            nlohmann::json::array({
                { { "mapped", "velmora-content-card" }, { "expect", true } },
                { { "eval", "getComputedStyle(document.documentElement).colorScheme" }, { "expect", pinned } },
                { { "tab open", page.url() }, { "unowned", true } },
                { { "tab titled", "Looks Page" } },
                { { "mapped", "velmora-browser-toolbar" }, { "expect", true } },
                // The pointer rests on the page, over no control of the toolbar.
                pointer("hover", "velmora-browser-web"),
                shot("velmora-browser-toolbar", "toolbar.png"),
                shot("velmora-browser-address", "address.png"),
            }),
            { "GTK_THEME=" + theme });

        auto const toolbar = Screenshot::load(shots / "toolbar.png");
        auto const address = Screenshot::load(shots / "address.png");
        ASSERT_TRUE(toolbar && address);
        auto const schemed = [&](std::string const& what, Rgb ground, Rgb ink) {
            auto const luminance = velmora::testing::relative_luminance(ground);
            std::cout << fmt::format("measured: {} pinned {}: {}: luminance {:.2f}, {}\n", theme, pinned, what, luminance, described(ink, ground));
            if (pinned == "light")
                EXPECT_GE(luminance, 0.6) << what << ", " << described(ink, ground);
            else
                EXPECT_LE(luminance, 0.2) << what << ", " << described(ink, ground);
        };
        // The field's ground inside its frame, and the address written on it.
        auto const inner = inside(address->whole(), 4);
        auto const field = address->most_common(inner);
        auto const text = address->farthest_from(field, inner);
        schemed("the address field", field, text);
        EXPECT_GE(velmora::testing::contrast_ratio(text, field), 4.5) << "the address, " << described(text, field);
        // Back, Forward and Reload stand at the toolbar's left end, on the toolbar's ground.
        PixelRect const buttons { 0, 0, std::min(toolbar->width(), 100), toolbar->height() };
        auto const ground = toolbar->most_common(toolbar->whole());
        auto const symbol = toolbar->farthest_from(toolbar->most_common(buttons), buttons);
        schemed("the toolbar", ground, symbol);
        EXPECT_GE(velmora::testing::contrast_ratio(symbol, toolbar->most_common(buttons)), 3.0)
            << "the toolbar's symbols, " << described(symbol, toolbar->most_common(buttons));
    }
}

// The sidebar's words and symbols read on what they are drawn on in either desktop theme, with
// the host following it or pinned to the other scheme: its group heading ("BREVON"), "+ New
// Tab", the tabs' titles (the selected one on its lit plate) and the arrow that folds it; and so
// does the frame round the page area that has the keyboard, at 3:1. Pinned light on a dark
// desktop the sidebar took the light ground and kept the dark theme's ink, 1.07:1, and the
// frame the dark theme's pale blue, 2.1:1.
TEST(ShellLooks, TheSidebarsWordsAndThePageAreasFrameReadInEitherThemeAndPinning)
{
    struct Case {
        std::string theme, pinned;
    };
    for (auto const& [theme, pinned] : { Case { "Adwaita", "" }, Case { "Adwaita:dark", "" }, Case { "Adwaita:dark", "light" },
             Case { "Adwaita", "dark" } }) {
        SCOPED_TRACE(theme + ", pinned " + (pinned.empty() ? "to nothing" : pinned));
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-pinned-sidebar");
        if (!pinned.empty())
            pin_host_appearance(home.path(), pinned);
        auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
        auto const shots = shots_of("sidebar-" + theme + "-pinned-" + (pinned.empty() ? "none" : pinned));
        auto const picture = shots / "sidebar.png";
        run_steps(bus, home.path(), bundle,
            nlohmann::json::array({
                { { "mapped", "velmora-content-card" }, { "expect", true } },
                { { "tab open", "velmora://newtab" }, { "unowned", true } },
                { { "tab", { { "url", "velmora://newtab" } } } },
                { { "tab open", "velmora://history" }, { "unowned", true } },
                { { "tab", { { "url", "velmora://history" }, { "count", 2 } } } },
                { { "labels", "velmora-sidebar-browser-tabs" }, { "expect", { "New Tab", "History" } } },
                pointer("hover", "velmora-browser-web"),
                { { "wait", 0.5 } },
                picture_of(picture, { "velmora-sidebar-slot" }),
                // The page area's focus frame: the keyboard shown in the sidebar, then in the page.
                { { "grabFocus", "velmora-sidebar-collapse" } },
                { { "realKey", "Shift_L" } },
                picture_of(shots / "frame-plain.png", { "velmora-content-card" }),
                { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.97, 0.97 } } },
                { { "focus", "velmora-browser-web" }, { "active", true } },
                { { "realKey", "Shift_L" } },
                pointer("hover", "velmora-browser-address"),
                { { "wait", 0.5 } },
                picture_of(shots / "frame-marked.png", { "velmora-content-card" }),
            }),
            { "GTK_THEME=" + theme });
        auto const shown = Screenshot::load(picture);
        ASSERT_TRUE(shown);
        auto const controls = controls_in(picture);
        std::vector<std::string> words;
        for (auto const& control : controls)
            if (control.kind == "label")
                words.push_back(control.text);
        for (auto const* word : { "BREVON", "New Tab", "History" })
            EXPECT_TRUE(std::ranges::any_of(words, [&](std::string const& text) { return text.find(word) != std::string::npos; }))
                << "no \"" << word << "\" among the sidebar's words";
        EXPECT_TRUE(control_named(controls, "velmora-sidebar-collapse/image")) << "no arrow that folds the sidebar";
        for (auto const& control : controls) {
            if (control.kind == "widget")
                continue;
            auto const ground = shown->most_common(control.rect);
            auto const ink = shown->farthest_from(ground, control.rect);
            double const least = control.kind == "label" ? 4.5 : 3.0;
            std::cout << fmt::format("measured: {} pinned {}: sidebar {} \"{}\": {}\n", theme, pinned.empty() ? "none" : pinned, control.name,
                control.text, described(ink, ground));
            EXPECT_GE(velmora::testing::contrast_ratio(ink, ground), least)
                << control.name << " \"" << control.text << "\", " << described(ink, ground);
        }
        // The frame round the page area that has the keyboard, on the band round it.
        {
            auto const plain = Screenshot::load(shots / "frame-plain.png"), marked = Screenshot::load(shots / "frame-marked.png");
            ASSERT_TRUE(plain && marked);
            auto const card = control_named(controls_in(shots / "frame-plain.png"), "velmora-content-card");
            ASSERT_TRUE(card);
            PixelRect const band { card->rect.x - 6, card->rect.y + card->rect.height / 3, 6, card->rect.height / 3 };
            auto const mark = focus_mark(*plain, *marked, band);
            EXPECT_GT(mark.pixels, 0) << "no frame round the page area";
            std::cout << fmt::format("measured: {} pinned {}: the page area's focus frame: {}\n", theme, pinned.empty() ? "none" : pinned,
                described(mark.ring, mark.ground));
            EXPECT_GE(velmora::testing::contrast_ratio(mark.ring, mark.ground), 3.0)
                << "the page area's focus frame, " << described(mark.ring, mark.ground);
        }
        // The sidebar's ground is the scheme's.
        if (!pinned.empty()) {
            auto const slot = control_named(controls, "velmora-sidebar-slot");
            ASSERT_TRUE(slot);
            auto const luminance = velmora::testing::relative_luminance(shown->most_common(slot->rect));
            if (pinned == "light")
                EXPECT_GE(luminance, 0.6) << "the sidebar's ground";
            else
                EXPECT_LE(luminance, 0.2) << "the sidebar's ground";
        }
    }
}

// A mini-app page that cannot load shows the load-error page in the scheme the app is pinned
// to, every colour of it: its ground is the scheme's, its heading and its note read at 4.5:1 on
// it, and Retry's focus ring at 3:1, pinned against the desktop's scheme or with it. On a desktop
// of the other scheme the page drew its canvas in the pinned scheme and its colours in the
// desktop's; the engine's own ring, the desktop's selection colour, read 1.9:1 on the dark ground.
TEST(ShellLooks, TheLoadErrorPageTakesEveryColourFromThePinnedScheme)
{
    struct Case {
        std::string theme, pinned;
    };
    for (auto const& [theme, pinned] : { Case { "Adwaita:dark", "light" }, Case { "Adwaita", "dark" }, Case { "Adwaita", "light" },
             Case { "Adwaita:dark", "dark" } }) {
        SCOPED_TRACE(theme + ", pinned " + pinned);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-looks-load-error");
        auto const shots = shots_of("load-error-" + theme + "-pinned-" + pinned);
        // The keyboard fixture (over the UI fixture, which has its typing page) pinned by its
        // manifest, its first page's configuration unreadable.
        auto const app = brevon_steps::layered_fixture(BREVON_UI_FIXTURE, BREVON_KEYBOARD_FIXTURE, home.path() / "keyboard");
        auto manifest = nlohmann::json::parse(std::ifstream(app / "nyapp.json"));
        manifest["appearance"] = pinned;
        std::ofstream(app / "nyapp.json") << manifest.dump();
        std::ofstream(app / "pages" / "first" / "index.json") << "{ not json";
        brevon_steps::run_brevon_steps(bus, home.path(), app.string(),
            nlohmann::json::array({
                { { "eval", "!!document.getElementById('retry')" }, { "expect", true } },
                { { "eval", "getComputedStyle(document.documentElement).colorScheme" }, { "expect", pinned } },
                pointer("hover", "velmora-navigation-toolbar"),
                { { "screenshot", "WebKitWebView" }, { "file", (shots / "page.png").string() }, { "crop", true } },
                // Retry, reached by the keyboard, shows its ring. Tab goes once the page has had
                // the whole click that gives it the keyboard: pressed at once after the click, on a
                // loaded machine it left the page's active element its body, and where the click
                // had gone nothing told.
                { { "eval", "window.__clicked = false, addEventListener('click', () => { window.__clicked = true; }, true), true" },
                    { "expect", true } },
                { { "pointer", "click" }, { "on", "WebKitWebView" }, { "at", { 0.97, 0.97 } } },
                { { "eval", "window.__clicked" }, { "expect", true } },
                { { "realKey", "Tab" } },
                { { "eval", "document.activeElement.id + ' ' + document.activeElement.matches(':focus-visible')" }, { "expect", "retry true" } },
                pointer("hover", "velmora-navigation-toolbar"),
                { { "wait", 0.5 } },
                { { "screenshot", "WebKitWebView" }, { "file", (shots / "ring.png").string() }, { "crop", true } },
            }),
            { "GTK_THEME=" + theme });
        auto const picture = Screenshot::load(shots / "page.png");
        ASSERT_TRUE(picture);
        auto const ground = picture->most_common(picture->whole());
        auto const luminance = velmora::testing::relative_luminance(ground);
        if (pinned == "light")
            EXPECT_GE(luminance, 0.7) << "the page's ground, " << described(picture->farthest_from(ground, picture->whole()), ground);
        else
            EXPECT_LE(luminance, 0.1) << "the page's ground, " << described(picture->farthest_from(ground, picture->whole()), ground);
        // The lines of ink down the page's middle half, where its words stand: the heading, the
        // note in grey, and last the button.
        PixelRect const whole { picture->width() / 4, 2, picture->width() / 2, picture->height() - 4 };
        int top = whole.y;
        auto const inked = [&](int y) {
            for (int x = whole.x; x < whole.x + whole.width; ++x)
                if (distance(picture->pixel(x, y), ground) > 40)
                    return true;
            return false;
        };
        std::vector<PixelRect> lines;
        for (int y = whole.y; y < whole.y + whole.height; ++y) {
            if (!inked(y))
                continue;
            top = y;
            while (y < whole.y + whole.height && inked(y))
                ++y;
            lines.push_back({ whole.x, top, whole.width, y - top });
        }
        ASSERT_GE(lines.size(), 3u) << "the heading, the note and the button";
        for (std::size_t at = 0; at + 1 < lines.size(); ++at) {
            auto const ink = picture->farthest_from(ground, lines[at]);
            std::cout << fmt::format("measured: {} pinned {}: line {}: {}\n", theme, pinned, at, described(ink, ground));
            EXPECT_GE(velmora::testing::contrast_ratio(ink, ground), 4.5) << "line " << at << ", " << described(ink, ground);
        }
        // The button's words on its face, the face's commonest colour apart from the page's.
        std::map<Rgb, int> faces;
        auto const& button = lines.back();
        for (int y = button.y; y < button.y + button.height; ++y)
            for (int x = button.x; x < button.x + button.width; ++x)
                if (distance(picture->pixel(x, y), ground) > 40)
                    ++faces[picture->pixel(x, y)];
        auto const face = std::ranges::max_element(faces, {}, [](auto const& entry) { return entry.second; })->first;
        auto const words = picture->farthest_from(face, button);
        std::cout << fmt::format("measured: {} pinned {}: the button: {}\n", theme, pinned, described(words, face));
        EXPECT_GE(velmora::testing::contrast_ratio(words, face), 4.5) << "the button's words, " << described(words, face);
        auto const ringed = Screenshot::load(shots / "ring.png");
        ASSERT_TRUE(ringed);
        auto const ring = focus_mark(*picture, *ringed, picture->whole());
        EXPECT_GT(ring.pixels, 0) << "no ring round Retry";
        std::cout << fmt::format("measured: {} pinned {}: Retry's focus ring: {}\n", theme, pinned, described(ring.ring, ring.ground));
        EXPECT_GE(velmora::testing::contrast_ratio(ring.ring, ring.ground), 3.0) << "Retry's focus ring, " << described(ring.ring, ring.ground);
    }
}
