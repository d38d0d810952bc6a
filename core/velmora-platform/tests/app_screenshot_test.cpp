#include <velmora/platform/app_screenshot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora::platform;

namespace {

WindowInfo window(std::string id, bool focused, bool main, bool visible)
{
    return { .id = std::move(id), .title = "", .focused = focused, .main = main, .visible = visible };
}

template<typename T>
std::expected<T, PlatformError> answer_of(auto&& start)
{
    std::optional<std::expected<T, PlatformError>> answer;
    start([&](std::expected<T, PlatformError> value) { answer = std::move(value); });
    EXPECT_TRUE(answer) << "answered synchronously by the double";
    return answer ? std::move(*answer) : std::unexpected(PlatformError::platform("no answer"));
}

// Windows held in memory; a raise can close the window it raises, as a user might meanwhile.
class Windows final : public AppScreenshot {
public:
    void list_app_windows(WindowDone<std::vector<WindowInfo>> done) override
    {
        if (list_error)
            return done(std::unexpected(*list_error));
        done(listed);
    }
    void take_app_screenshot(std::optional<std::string>, WindowDone<std::string> done) override { done(std::string("png")); }

    std::vector<WindowInfo> listed;
    std::optional<PlatformError> list_error;
    std::vector<std::pair<std::int64_t, bool>> raised;
    bool close_on_raise = false;

protected:
    void raise_window(std::int64_t number, bool activate, WindowDone<void> done) override
    {
        raised.emplace_back(number, activate);
        for (auto& w : listed)
            if (w.id == std::to_string(number))
                w.focused = activate;
        if (close_on_raise)
            listed.clear();
        done({});
    }
};

}

TEST(AppWindows, ExtentsDropTheFractionAndSaturate)
{
    struct Case {
        double points;
        std::uint32_t extent;
    };
    Case const cases[] = {
        { 12.9, 12 },
        { 0.0, 0 },
        { -3.0, 0 },
        { std::nan(""), 0 },
        { 4294967295.0, 4294967295u },
        { 5e12, 4294967295u },
        { std::numeric_limits<double>::infinity(), 4294967295u },
    };
    for (auto const& c : cases)
        EXPECT_EQ(window_extent(c.points), c.extent) << c.points;
}

TEST(AppWindows, EntriesAreWrittenInTheirOrder)
{
    WindowInfo entry { .id = "-4", .title = "Brevon", .focused = true, .main = false, .visible = true, .width = 800, .height = 600 };
    EXPECT_EQ(to_json(std::vector { entry }),
        R"([{"id":"-4","title":"Brevon","focused":true,"main":false,"visible":true,"width":800,"height":600}])");
}

TEST(AppWindows, ARequestActsOnTheNamedWindowOrTheBestCandidate)
{
    struct Case {
        char const* what;
        std::vector<WindowInfo> windows;
        std::optional<std::string> id;
        std::expected<std::string, PlatformError> picked;
    };
    auto const hidden = [](std::string id) { return window(std::move(id), false, false, false); };
    Case const cases[] = {
        { "named", { window("3", true, true, true), window("12", false, false, true) }, "12", "12" },
        { "named as text", { window("12", true, true, true) }, "012",
            std::unexpected(PlatformError::invalid_parameter("window id does not belong to this app: 012")) },
        { "focused and visible first", { window("1", false, true, true), window("2", true, false, true) }, std::nullopt, "2" },
        { "a focused hidden window loses to a visible main", { window("1", true, false, false), window("2", false, true, true) },
            std::nullopt, "2" },
        { "then any visible", { hidden("1"), window("2", false, false, true) }, std::nullopt, "2" },
        { "then the first", { hidden("5"), hidden("6") }, std::nullopt, "5" },
        { "none", {}, std::nullopt, std::unexpected(PlatformError::platform("no app window is available")) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto picked = pick_app_window(c.windows, c.id);
        if (c.picked) {
            ASSERT_TRUE(picked) << picked.error().to_string();
            EXPECT_EQ(picked->id, *c.picked);
        } else {
            EXPECT_EQ(picked.error(), c.picked.error());
        }
    }
}

TEST(AppWindows, RaisingAnswersTheWindowReadAgain)
{
    Windows windows;
    windows.listed = { window("4", false, true, true), window("9", false, false, true) };
    auto raised = answer_of<WindowInfo>([&](auto done) { windows.bring_app_window_to_front("9", true, std::move(done)); });
    ASSERT_TRUE(raised) << raised.error().to_string();
    EXPECT_EQ(windows.raised, (std::vector<std::pair<std::int64_t, bool>> { { 9, true } }));
    EXPECT_TRUE(raised->focused) << "the entry is read after the raise";

    auto best = answer_of<WindowInfo>([&](auto done) { windows.bring_app_window_to_front(std::nullopt, false, std::move(done)); });
    ASSERT_TRUE(best);
    EXPECT_EQ(best->id, "9");
    EXPECT_EQ(windows.raised.back(), (std::pair<std::int64_t, bool> { 9, false }));
}

TEST(AppWindows, RaisingFailures)
{
    Windows windows;
    windows.listed = { window("x", true, true, true), window("7", false, false, true) };
    auto bad = answer_of<WindowInfo>([&](auto done) { windows.bring_app_window_to_front("x", true, std::move(done)); });
    EXPECT_EQ(bad.error(), PlatformError::invalid_parameter("not a window id: x"));
    EXPECT_TRUE(windows.raised.empty());

    windows.close_on_raise = true;
    auto closed = answer_of<WindowInfo>([&](auto done) { windows.bring_app_window_to_front("7", true, std::move(done)); });
    EXPECT_EQ(closed.error(), PlatformError::platform("window 7 closed"));

    windows.list_error = PlatformError::platform("list_app_windows timed out");
    auto unlisted = answer_of<WindowInfo>([&](auto done) { windows.resolve_app_window(std::nullopt, std::move(done)); });
    EXPECT_EQ(unlisted.error(), *windows.list_error);
}
