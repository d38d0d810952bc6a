#include <velmora/ui/desktop/clipboard.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace velmora::ui;
namespace fs = std::filesystem;

namespace {

// A clipboard in memory; "declined" models a desktop that offers a type but hands out nothing.
struct FakePasteboard : Pasteboard {
    std::optional<std::string> held_text;
    std::optional<std::vector<std::uint8_t>> held_png;
    std::optional<std::vector<std::uint8_t>> held_other_image; // e.g. TIFF, encodable
    bool other_image_unencodable = false;
    bool declined = false;
    bool refuse_images = false;

    void write_text(std::string const& text) override
    {
        held_png.reset();
        held_other_image.reset();
        held_text = text;
    }
    ImageWrite write_image(fs::path const& file) override
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.size() < 4 || bytes[1] != 'P')
            return ImageWrite::NotAnImage;
        held_text.reset();
        held_other_image.reset();
        held_png.reset();
        if (refuse_images)
            return ImageWrite::Refused;
        held_png = bytes;
        return ImageWrite::Written;
    }
    std::optional<std::string> text() override { return declined ? std::nullopt : held_text; }
    bool offers_text() override { return held_text.has_value(); }
    std::optional<std::vector<std::uint8_t>> png_data() override { return declined ? std::nullopt : held_png; }
    bool offers_image() override { return held_png || held_other_image; }
    std::expected<std::vector<std::uint8_t>, ImageRead> image_as_png() override
    {
        if (declined || !held_other_image)
            return std::unexpected(ImageRead::NoImage);
        if (other_image_unencodable)
            return std::unexpected(ImageRead::EncodingFailed);
        return std::vector<std::uint8_t> { 0x89, 'P', 'N', 'G', 't' };
    }
};

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("velmora-clip-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        png = dir / "in.png";
        std::ofstream(png, std::ios::binary) << "\x89PNG-bytes";
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string contents(fs::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), {} };
    }

    FakePasteboard board;
    std::vector<std::string> logged;
    ClipboardRequests requests { board, [this](std::string const& m) { logged.push_back(m); } };
    fs::path dir, png;
};

}

TEST_F(ClipboardTest, Writes)
{
    EXPECT_EQ(requests.write("text", ""), R"({"ok":true})");
    EXPECT_EQ(board.held_text, "");
    EXPECT_EQ(requests.write("Text", "x"), R"({"ok":false,"error":1002,"detail":"unknown clipboard type"})");
    EXPECT_EQ(board.held_text, "");

    std::ofstream(dir / "not.png") << "plain words";
    auto not_image = R"({"ok":false,"error":1002,"detail":"clipboard image filePath is not a readable image"})";
    EXPECT_EQ(requests.write("image", (dir / "not.png").string()), not_image);
    EXPECT_EQ(board.held_text, ""); // untouched
    EXPECT_EQ(requests.write("image", png.string()), R"({"ok":true})");
    board.refuse_images = true;
    EXPECT_EQ(requests.write("image", png.string()), not_image);
    EXPECT_FALSE(board.held_png);
}

TEST_F(ClipboardTest, ReadsTextAndImageIntoNewFolders)
{
    board.held_text = "say \"hi\"\\\n";
    board.held_png = std::vector<std::uint8_t> { 0x89, 'P', 'N', 'G' };
    auto out = dir / "a" / "b" / "clip.png";
    EXPECT_EQ(requests.read("", out.string()),
        R"({"ok":true,"canceled":false,"text":"say \"hi\"\\\n","imagePath":")" + out.string() + R"(","imageMime":"image/png"})");
    EXPECT_EQ(contents(out), "\x89PNG");

    EXPECT_EQ(requests.read("image", ""), R"({"ok":true,"canceled":false})");
    EXPECT_EQ(requests.read("files", out.string()), R"({"ok":true,"canceled":false})");
    EXPECT_EQ(requests.read("text", out.string()), R"({"ok":true,"canceled":false,"text":"say \"hi\"\\\n"})");
}

TEST_F(ClipboardTest, OtherImageFormatsAreEncodedAndFailuresAreNotDeclines)
{
    board.held_other_image = std::vector<std::uint8_t> { 'I', 'I' };
    auto out = dir / "tiff.png";
    EXPECT_EQ(requests.read("image", out.string()),
        R"({"ok":true,"canceled":false,"imagePath":")" + out.string() + R"(","imageMime":"image/png"})");
    EXPECT_EQ(contents(out), "\x89PNGt");

    board.other_image_unencodable = true;
    EXPECT_EQ(requests.read("image", (dir / "x.png").string()), R"({"ok":true,"canceled":false})");

    // A file that cannot be written is logged and leaves the read without an image.
    board.other_image_unencodable = false;
    std::ofstream(dir / "blocker") << "file";
    EXPECT_EQ(requests.read("image", (dir / "blocker" / "x.png").string()), R"({"ok":true,"canceled":false})");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("clipboard image write failed\n")) << logged[0];
}

TEST_F(ClipboardTest, DeclinedPastesAreCanceled)
{
    EXPECT_EQ(requests.read("text", ""), R"({"ok":true,"canceled":false})");
    board.held_text = "secret";
    board.declined = true;
    EXPECT_EQ(requests.read("text", ""), R"({"ok":true,"canceled":true})");
    board.held_text.reset();
    board.held_png = std::vector<std::uint8_t> { 1 };
    EXPECT_EQ(requests.read("image", (dir / "y.png").string()), R"({"ok":true,"canceled":true})");
}

TEST_F(ClipboardTest, Types)
{
    EXPECT_EQ(requests.types(), R"({"ok":true,"canceled":false,"types":[]})");
    board.held_other_image = std::vector<std::uint8_t> { 1 };
    EXPECT_EQ(requests.types(), R"({"ok":true,"canceled":false,"types":["image"]})");
    board.held_text = "t";
    EXPECT_EQ(requests.types(), R"({"ok":true,"canceled":false,"types":["text","image"]})");
}

TEST(JsonString, InvalidUtf8BecomesEmpty)
{
    EXPECT_EQ(json_string("a\"b"), R"("a\"b")");
    EXPECT_EQ(json_string("\xff\xfe"), R"("")");
}
