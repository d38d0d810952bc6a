// Pictures from web content are decoded at the side they are shown: a picture that declares a
// huge size (a few hundred bytes of vector picture, a PNG that compresses to a hundred
// kilobytes) is refused before its pixels cost anything, any other is fitted into the shown
// square with its proportions, and the same bytes decode once.

#include "gtk/common/core/main_loop.h"
#include "gtk/common/pictures/picture_loader.h"
#include "gtk/common/pictures/web_picture.h"

#include <velmora/testing/main_loop.h>
#include <velmora/testing/own_process.h>

#include <velmora/testing/picture_bombs.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <algorithm>
#include <cstdint>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>
#include <future>
#include <memory>
#include <thread>
#include <optional>
#include <string>

namespace velmora::ui::gtk {
namespace {

std::string declared_svg(int width, int height) { return velmora::testing::svg_picture(width, height); }
std::string declared_png(std::uint32_t width, std::uint32_t height) { return velmora::testing::png_picture(width, height); }

// The process's highest resident size since the mark was last reset, in kilobytes.
long own_peak_resident_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

void reset_own_peak_resident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

TEST(WebPicture, APictureDeclaringAHugeSizeIsRefusedBeforeItsPixelsCostAnything)
{
    struct Case {
        char const* name;
        std::string bytes;
    };
    Case const cases[] = {
        { "vector picture of 30000 x 30000", declared_svg(30000, 30000) },
        { "vector picture of 100 x 30000", declared_svg(100, 30000) },
        { "PNG of 30000 x 30000", declared_png(30000, 30000) },
        { "PNG of 2049 x 1", declared_png(2049, 1) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        reset_own_peak_resident();
        long const before = own_peak_resident_kb();
        EXPECT_FALSE(web_picture(c.bytes, 16));
        EXPECT_LT(own_peak_resident_kb() - before, 20 * 1024);
        // Refused again from what was kept.
        EXPECT_FALSE(web_picture(c.bytes, 16));
    }
    EXPECT_LT(declared_svg(30000, 30000).size(), 200u);
    EXPECT_LT(declared_png(30000, 30000).size(), 200'000u);
}

TEST(WebPicture, APictureIsFittedIntoTheShownSquareWithItsProportions)
{
    struct Case {
        char const* name;
        std::string bytes;
        int side, width, height;
    };
    Case const cases[] = {
        { "vector picture of 2048 x 1024", declared_svg(2048, 1024), 16, 16, 8 },
        { "vector picture of 9 x 9", declared_svg(9, 9), 14, 14, 14 },
        { "PNG of 300 x 300", declared_png(300, 300), 16, 16, 16 },
        { "PNG of 1 x 2048", declared_png(1, 2048), 18, 1, 18 },
        { "PNG smaller than the square", declared_png(8, 8), 16, 16, 16 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const picture = web_picture(c.bytes, c.side);
        ASSERT_TRUE(picture);
        EXPECT_EQ(gdk_pixbuf_get_width(picture.get()), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(picture.get()), c.height);
    }
}

TEST(WebPicture, TheSameBytesAtTheSameSideDecodeOnce)
{
    auto const bytes = declared_svg(64, 64);
    auto const first = web_picture(bytes, 16);
    ASSERT_TRUE(first);
    EXPECT_EQ(web_picture(std::string(bytes), 16).get(), first.get());
    auto const larger = web_picture(bytes, 32);
    ASSERT_TRUE(larger);
    EXPECT_NE(larger.get(), first.get());
    EXPECT_EQ(gdk_pixbuf_get_width(larger.get()), 32);
    // Other bytes are another picture.
    EXPECT_NE(web_picture(declared_svg(64, 65), 16).get(), first.get());
}

TEST(WebPicture, BytesThatAreNoPictureOrTooManyAreRefused)
{
    EXPECT_FALSE(web_picture("", 16));
    EXPECT_FALSE(web_picture("<html>not found</html>", 16));
    EXPECT_FALSE(web_picture(declared_svg(16, 16), 0));
    auto padded = declared_svg(16, 16);
    padded.insert(padded.size() - 6, std::string(MAX_WEB_PICTURE_BYTES, ' '));
    EXPECT_FALSE(web_picture(padded, 16));
}

// A picture that draws for seconds is decoded off the main thread: the main loop keeps turning
// meanwhile, a plain picture asked after it still comes, and once the slow one's budget has
// passed its view is told there is none (its placeholder's turn). Asked again, it is refused at
// once from what was kept.
TEST(PictureLoader, ASlowPictureLeavesTheMainLoopTurningAndIsToldAsNoneAtItsBudget)
{
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Bytes no other test of the process asks for: the loader keeps what it made of them.
    auto const slow = velmora::testing::slow_svg_picture(4990);
    ASSERT_LE(slow.size(), MAX_WEB_PICTURE_BYTES);
    PictureFit const fit { 40, 40 };
    auto* owner = g_object_ref_sink(gtk_image_new());

    struct Told {
        std::optional<bool> picture; // whether a picture came
        Clock::duration after {};
        bool slow_drawing = false;   // whether the slow picture was still drawing then
    };
    auto const ask = [&](std::string bytes, Told& told) {
        auto const asked = Clock::now();
        load_picture_later(std::move(bytes), fit, owner, [&told, asked, &slow, fit](GtkWidget*, GObjectPtr<GdkPixbuf> picture) {
            told.picture = bool(picture);
            told.after = Clock::now() - asked;
            told.slow_drawing = !kept_picture(slow, fit).has_value();
        }, PictureAsker::host());
    };
    Told slow_told, plain_told;
    ask(slow, slow_told);
    ask(declared_svg(64, 64), plain_told);
    // The main loop turns while the slow picture draws: a picture drawn on the main thread would
    // have held the turn until it was done. (The view's answer at the budget and the decoder's
    // own end at the same budget race, so which of them comes first is not asked.)
    std::optional<bool> turned_while_drawing;
    run_later([&] { turned_while_drawing = !slow_told.picture && !kept_picture(slow, fit).has_value(); });
    ASSERT_TRUE(velmora::testing::pump_until([&] { return slow_told.picture && plain_told.picture; }, 60s));
    EXPECT_FALSE(*slow_told.picture);
    EXPECT_GE(slow_told.after, PICTURE_DECODE_BUDGET);
    EXPECT_TRUE(turned_while_drawing.value_or(false)) << "the main loop turned only once the slow picture was drawn";
    EXPECT_TRUE(*plain_told.picture) << "a plain picture waits for no slow one";
    EXPECT_TRUE(plain_told.slow_drawing) << "the plain picture came only once the slow one was drawn";

    // Once the decoder is through with it, the slow picture is kept as a refusal.
    ASSERT_TRUE(velmora::testing::pump_until([&] { return kept_picture(slow, fit).has_value(); }, 60s));
    // Refused in the turn after the ask: before a job posted right after it, where a decode would
    // be told at its budget at the earliest.
    Told again;
    ask(slow, again);
    std::optional<bool> told_first;
    run_later([&] { told_first = again.picture.has_value(); });
    ASSERT_TRUE(velmora::testing::pump_until([&] { return told_first && again.picture; }, 60s));
    EXPECT_TRUE(*told_first) << "asked again, the slow picture was decoded again";
    EXPECT_FALSE(*again.picture);
    g_object_unref(owner);
}

// The decoder processes this process has started and not reaped: its children of the decoder's
// name, zombies too.
std::vector<pid_t> decoder_processes()
{
    std::vector<pid_t> found;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto const name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        auto const close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        auto const open = line.find('(');
        if (parent == ::getpid() && open != std::string::npos && line.substr(open + 1, close - open - 1) == "velmora-picture")
            found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

int open_descriptors()
{
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// The same small PNG for each test, of 8 x 8 pixels: a picture its header proves cheap.
std::string small_png() { return declared_png(8, 8); }

// A decode that would draw for many minutes runs in a process of its own, and that process is
// killed and reaped at the decode's budget: nothing of it is left, no CPU is spent on it, and
// its caller hears it was too slow. An app that has as many drawing as its share holds is
// refused its next one, and only it: another app's and the host's are drawn. The quit kills
// those under way at once; past it none starts.
TEST(PictureLoader, AWaitedPictureIsKilledAtItsBudgetAndNoneIsWaitedForPastTheQuit)
{
    VELMORA_NEEDS_OWN_PROCESS("the quit ends the picture loader for the rest of the process");
    using namespace std::chrono_literals;
    auto const app = PictureAsker::app("app.one");
    // Draws for many minutes: every wait below ends by its budget or the quit, never by the drawing.
    auto const endless = velmora::testing::slow_svg_picture(2000, 400);
    auto const plain = declared_svg(64, 64);
    auto const plain_picture = decode_picture_waiting(plain, 60s, app);
    // Counted once the first decode made what the loader keeps for the quit.
    int const descriptors = open_descriptors();
    ASSERT_TRUE(plain_picture);
    EXPECT_EQ(gdk_pixbuf_get_width(plain_picture->get()), 64);
    EXPECT_EQ(gdk_pixbuf_get_height(plain_picture->get()), 64);
    auto const cheap = decode_picture_waiting(small_png(), 60s, app);
    ASSERT_TRUE(cheap);
    EXPECT_EQ(gdk_pixbuf_get_width(cheap->get()), 8);
    EXPECT_EQ(decode_picture_waiting("no picture", 60s, app).error(), PictureRefusal::NotAPicture);
    EXPECT_EQ(decode_picture_waiting(declared_png(30000, 30000), 60s, app).error(), PictureRefusal::TooLarge);

    // Past its budget the decode's process is gone as the call returns: killed and reaped.
    EXPECT_EQ(decode_picture_waiting(endless, 300ms, app).error(), PictureRefusal::TooSlow);
    EXPECT_TRUE(decoder_processes().empty()) << "a decoder left running or unreaped";
    EXPECT_EQ(open_descriptors(), descriptors) << "a decoder's descriptor left open";

    // As many as the app may have waited for at once draw, each in its process, while their
    // callers wait long.
    std::vector<std::future<PictureRefusal>> answers;
    for (int i = 0; i < MOST_WAITED_DECODES; ++i) {
        auto waited = std::make_shared<std::promise<PictureRefusal>>();
        answers.push_back(waited->get_future());
        std::thread([waited, endless, app] { waited->set_value(decode_picture_waiting(endless, 600s, app).error()); }).detach();
    }
    ASSERT_TRUE(velmora::testing::pump_until(
        [] { return decoder_processes().size() == std::size_t(MOST_WAITED_DECODES); }, 60s));
    auto const drawing = decoder_processes();
    // One more of its own is refused without a wait rather than start another process; a cheap
    // one still comes, and so do another app's and the host's pictures that need a process.
    EXPECT_EQ(decode_picture_waiting(endless, 600s, app).error(), PictureRefusal::Busy);
    EXPECT_TRUE(decode_picture_waiting(small_png(), 600s, app));
    for (auto const& other : { PictureAsker::app("app.two"), PictureAsker::host(), PictureAsker::browser() }) {
        SCOPED_TRACE(other.key());
        auto const picture = decode_picture_waiting(declared_svg(24, 24), 600s, other);
        ASSERT_TRUE(picture) << "refused for another app's pictures";
        EXPECT_EQ(gdk_pixbuf_get_width(picture->get()), 24);
    }
    for (auto& answer : answers)
        EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "the long waits go on";

    // The quit kills them: the waits end then, not at their budget, and their processes are gone.
    abandon_picture_waits();
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(answer.get(), PictureRefusal::TooSlow);
    }
    ASSERT_TRUE(velmora::testing::pump_until([] { return decoder_processes().empty(); }, 60s));
    for (auto pid : drawing)
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << pid;
    EXPECT_EQ(decode_picture_waiting(plain, 60s, app).error(), PictureRefusal::TooSlow) << "after the quit";
    EXPECT_TRUE(decoder_processes().empty()) << "a decoder started after the quit";
}

// A decoder killed from outside while it draws (as the kernel's out-of-memory killer does) was
// told as bytes that hold no picture; its caller hears that it was killed, and it is reaped.
TEST(PictureLoader, ADecoderKilledFromOutsideIsToldAsSuch)
{
    using namespace std::chrono_literals;
    auto const endless = velmora::testing::slow_svg_picture(2000, 400);
    auto waited = std::make_shared<std::promise<PictureRefusal>>();
    auto answer = waited->get_future();
    std::thread([waited, endless] { waited->set_value(decode_picture_waiting(endless, 600s, PictureAsker::app("app.killed")).error()); })
        .detach();
    ASSERT_TRUE(velmora::testing::pump_until([] { return decoder_processes().size() == 1; }, 60s));
    ASSERT_EQ(::kill(decoder_processes().front(), SIGKILL), 0);
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(answer.get(), PictureRefusal::DecoderKilled);
    EXPECT_TRUE(decoder_processes().empty()) << "the killed decoder left unreaped";
}

// A mini-app and the browser's site icons that fill the loader with pictures that draw for
// minutes keep no other asker waiting: another app's picture, the host's icon and a site icon,
// vector pictures too, are decoded while theirs are still drawing, and neither's own small PNG
// is refused for the heavy ones it asked for before. Their heavy decodes are killed at their
// budget: once all are told, no decoder process is left.
// A picture that waits behind its asker's slow ones, each holding a decoder until it is killed at
// its budget, has its own budget when its turn comes: the wait is not the picture's.
TEST(PictureLoader, APictureThatWaitedPastTheBudgetBehindItsAskersSlowOnesIsStillShown)
{
    using namespace std::chrono_literals;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    PictureFit const fit { 40, 40 };
    auto* owner = g_object_ref_sink(gtk_image_new());
    auto const asker = PictureAsker::app("app.waits");
    std::map<std::string, bool> pictured;
    auto const ask = [&](std::string name, std::string bytes) {
        load_picture_later(std::move(bytes), fit, owner,
            [&pictured, name](GtkWidget*, GObjectPtr<GdkPixbuf> picture) { pictured[name] = bool(picture); }, asker);
    };
    ask("slow 1", velmora::testing::slow_svg_picture(7000));
    ask("slow 2", velmora::testing::slow_svg_picture(7001));
    ask("plain", declared_svg(30, 30));
    ASSERT_TRUE(velmora::testing::pump_until([&] { return pictured.size() == 3; }, 60s));
    EXPECT_FALSE(pictured["slow 1"]);
    EXPECT_FALSE(pictured["slow 2"]);
    EXPECT_TRUE(pictured["plain"]) << "the picture was refused for the time it waited for a decoder";
    auto const kept = kept_picture(declared_svg(30, 30), fit);
    EXPECT_TRUE(kept && *kept) << "kept as refused";
    ASSERT_TRUE(velmora::testing::pump_until([] { return decoder_processes().empty(); }, 60s));
    g_object_unref(owner);
}

TEST(PictureLoader, HeavyPicturesOfOneAskerKeepNoOtherWaitingAndAreKilledAtTheirBudget)
{
    using namespace std::chrono_literals;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    PictureFit const fit { 40, 40 };
    auto* owner = g_object_ref_sink(gtk_image_new());
    ASSERT_TRUE(decode_picture_waiting(declared_svg(8, 8), 60s, PictureAsker::host()));
    // Counted once the first decode made what the loader keeps for the quit.
    int const descriptors = open_descriptors();

    // Each answer in the order it came.
    std::vector<std::string> order;
    std::map<std::string, bool> pictured;
    auto const ask = [&](std::string name, std::string bytes, PictureAsker const& asker) {
        load_picture_later(std::move(bytes), fit, owner,
            [&order, &pictured, name](GtkWidget*, GObjectPtr<GdkPixbuf> picture) {
                order.push_back(name);
                pictured[name] = bool(picture);
            },
            asker);
    };
    int constexpr HEAVY = 36;
    auto const flooding = PictureAsker::app("app.heavy");
    for (int i = 0; i < HEAVY; ++i) {
        ask("heavy " + std::to_string(i), velmora::testing::slow_svg_picture(5000 + i), flooding);
        ask("heavy site icon " + std::to_string(i), velmora::testing::slow_svg_picture(6000 + i), PictureAsker::browser());
    }
    ask("its own PNG", small_png(), flooding);
    ask("the browser's own PNG", declared_png(10, 10), PictureAsker::browser());
    // The same app id as a host's or the browser's name is still the app's.
    ask("another app's PNG", declared_png(9, 9), PictureAsker::app("host"));
    ask("another app's vector picture", declared_svg(20, 20), PictureAsker::app("host"));
    ask("the host's vector icon", declared_svg(21, 21), PictureAsker::host());
    std::vector<std::string> const others { "its own PNG", "the browser's own PNG", "another app's PNG",
        "another app's vector picture", "the host's vector icon" };
    // Heavy ones of the flooding askers draw in processes while the others are answered. Each
    // holds a decoder until it spent its budget of processor time, which on a busy machine takes
    // the longest a decode is waited for: sixteen of those for a flood's queue at the most.
    ASSERT_TRUE(velmora::testing::pump_until([&] { return pictured.size() == std::size_t(2 * HEAVY) + others.size(); }, 240s));
    for (auto const& name : others)
        EXPECT_TRUE(pictured[name]) << name;
    // Of the floods' heavy ones, those past their share were told at once, refused, and the rest
    // end two at a time for each flood, each at its budget: sixteen budgets for a flood's queue.
    // The others came before the floods were through; in the floods' queue they would have come
    // after all of them. How many heavy ones end before them is the machine's speed: on a loaded
    // one half of the floods did.
    auto last_other = order.begin();
    for (auto const& name : others)
        last_other = std::max(last_other, std::find(order.begin(), order.end(), name));
    auto const heavy_before = std::count_if(order.begin(), last_other, [](std::string const& name) { return name.starts_with("heavy"); });
    EXPECT_LT(heavy_before, 2 * HEAVY) << "the others waited for the floods' heavy pictures";
    for (int i = 0; i < HEAVY; ++i) {
        EXPECT_FALSE(pictured["heavy " + std::to_string(i)]) << i;
        EXPECT_FALSE(pictured["heavy site icon " + std::to_string(i)]) << i;
    }
    // Every heavy decode was killed at its budget and reaped.
    ASSERT_TRUE(velmora::testing::pump_until([] { return decoder_processes().empty(); }, 60s));
    EXPECT_EQ(open_descriptors(), descriptors);
    g_object_unref(owner);
}

}
}
