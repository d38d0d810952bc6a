// The development-service mark's text as the core hands it over, and which windows carry it.

#include <velmora/ui/desktop/dev_mark.h>

#include <gtest/gtest.h>

#include <cstring>

namespace velmora::ui {
namespace {

// A core that answers `sizes` in turn (the last one repeats) and fills in `text`.
DevMarkReader core_answering(std::string text, std::vector<std::int32_t> sizes)
{
    auto asked = std::make_shared<std::size_t>(0);
    return [text, sizes, asked](std::int32_t, char* buffer, std::int32_t capacity) {
        auto const size = sizes[std::min(*asked, sizes.size() - 1)];
        ++*asked;
        if (buffer && capacity >= static_cast<std::int32_t>(text.size()))
            std::memcpy(buffer, text.data(), text.size());
        return size;
    };
}

TEST(DevMark, TheTextIsReadBySizeThenBytesAndRefusedWhenTheAnswersDisagree)
{
    struct Case {
        char const* what;
        std::string text;
        std::vector<std::int32_t> sizes;
        std::optional<std::string> mark;
    };
    Case const cases[] = {
        { "a port", "DEV 5173", { 8 }, "DEV 5173" },
        { "no mark", "", { -1 }, std::nullopt },
        { "an empty text", "", { 0 }, std::nullopt },
        { "a text that changed length between the questions", "DEV 5173", { 8, 3 }, std::nullopt },
        { "bytes that are not UTF-8", "DEV \xff", { 5 }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_dev_mark(core_answering(c.text, c.sizes)), c.mark);
    }
}

TEST(DevMark, OnlyTheApplicationsOwnTopWindowsOfSomeSizeCarryTheChip)
{
    DevMarkWindow const main { .visible = true, .width = 1280, .height = 800, .titled_or_resizable = true };
    struct Case {
        char const* what;
        DevMarkWindow window;
        bool hosts;
    };
    auto with = [&](auto change) {
        auto window = main;
        change(window);
        return window;
    };
    Case const cases[] = {
        { "a main window", main, true },
        { "the smallest", with([](auto& w) { w.width = 200, w.height = 200; }), true },
        { "too narrow", with([](auto& w) { w.width = 199, w.height = 600; }), false },
        { "too low", with([](auto& w) { w.height = 199; }), false },
        { "borderless and fixed", with([](auto& w) { w.titled_or_resizable = false; }), false },
        { "a child window", with([](auto& w) { w.has_parent = true; }), false },
        { "hidden", with([](auto& w) { w.visible = false; }), false },
        { "kept above the others", with([](auto& w) { w.normal_level = false; }), false },
        { "a chip's own window", with([](auto& w) { w.is_mark = true; }), false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hosts_dev_mark(c.window), c.hosts);
    }
}

}
}
