#include <velmora/platform/file_service.h>
#include <velmora/ui/desktop/file_dialogs.h>

#include <gtest/gtest.h>

using namespace velmora;

TEST(ChooserFilters, NamesExtensionsAndLetterCase)
{
    auto filters = ui::chooser_filters({
        { "Images", { "png", "JPG" } },
        { "", {} }, // no extensions: left out
        { "", { "tar.gz", "a*b" } },
    });
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0], (ui::ChooserFilter { "Images", { "*.[pP][nN][gG]", "*.[jJ][pP][gG]" } }));
    EXPECT_EQ(filters[1], (ui::ChooserFilter { "Files", { "*.[tT][aA][rR].[gG][zZ]", "*.[aA][*][bB]" } }));
}

namespace {
std::optional<std::string> fake_type(std::string const& extension)
{
    if (extension == "png" || extension == "jpg")
        return "image";
    if (extension == "mov" || extension == "mp3")
        return "video";
    return std::nullopt;
}
}

TEST(MediaChooser, TypesFollowTheModeOrTheExtension)
{
    EXPECT_EQ(ui::detect_media_type("/a/b.txt", "image", fake_type), "image");
    EXPECT_EQ(ui::detect_media_type("/a/b.txt", "video", fake_type), "video");
    EXPECT_EQ(ui::detect_media_type("/a/B.PNG", "mix", fake_type), "image");
    EXPECT_EQ(ui::detect_media_type("/a/clip.MOV", "mix", fake_type), "video");
    EXPECT_EQ(ui::detect_media_type("/a/notes.txt", "mix", fake_type), std::nullopt);
    EXPECT_EQ(ui::detect_media_type("/a.b/noext", "mix", fake_type), std::nullopt);
}

TEST(MediaChooser, AnswersAlwaysEndWithTheClosingWord)
{
    using Answers = std::vector<std::pair<bool, std::string>>;
    std::pair<bool, std::string> done { true, R"({"done":true})" };
    EXPECT_EQ(ui::media_answers(false, {}, "mix", fake_type), (Answers { { false, "2000" }, done }));
    EXPECT_EQ(ui::media_answers(true, { "/x/notes.txt", "" }, "mix", fake_type), (Answers { { false, "1000" }, done }));
    EXPECT_EQ(ui::media_answers(true, { "/x/a.png", "/x/n.txt", "/x/c.mov" }, "mix", fake_type),
        (Answers { { true, R"([{"fileType":"image","isOriginal":true,"uri":"/x/a.png"},{"fileType":"video","isOriginal":true,"uri":"/x/c.mov"}])" },
            done }));
}
