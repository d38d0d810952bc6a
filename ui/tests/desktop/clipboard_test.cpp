#include <velmora/ui/desktop/clipboard.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace velmora::ui;
using velmora::platform::NativeClipboardReply;
namespace fs = std::filesystem;

namespace {

NativeClipboardReply const WRITTEN { .ok = true };
NativeClipboardReply const NOTHING_FOUND { .ok = true, .canceled = false };
NativeClipboardReply const DECLINED { .ok = true, .canceled = true };

NativeClipboardReply refused(std::string detail) { return { .ok = false, .error = 1002, .detail = std::move(detail) }; }

// A clipboard in memory; "declined" models a desktop that offers a type but hands out nothing.
struct FakePasteboard : Pasteboard {
    std::optional<std::string> held_text;
    std::optional<std::vector<std::uint8_t>> held_png;
    std::optional<std::vector<std::uint8_t>> held_other_image; // e.g. TIFF, encodable
    bool other_image_unencodable = false;
    bool declined = false;
    bool refuse_images = false;
    // The app each image write was asked for.
    std::vector<std::string> image_askers;
    // What a picture write meets in place of its decode: one past its budget, or no decoder.
    std::optional<ImageWrite> undrawn;

    void write_text(std::string const& text) override
    {
        held_png.reset();
        held_other_image.reset();
        held_text = text;
    }
    ImageWrite write_image(fs::path const& file, std::string const& appid) override
    {
        image_askers.push_back(appid);
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        if (undrawn)
            return *undrawn;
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
    EXPECT_EQ(requests.write("text", "", "app.one"), WRITTEN);
    EXPECT_EQ(board.held_text, "");
    EXPECT_EQ(requests.write("Text", "x", "app.one"), refused("unknown clipboard type"));
    EXPECT_EQ(board.held_text, "");

    std::ofstream(dir / "not.png") << "plain words";
    auto const not_image = refused("clipboard image filePath is not a readable image");
    EXPECT_EQ(requests.write("image", (dir / "not.png").string(), "app.one"), not_image);
    EXPECT_EQ(board.held_text, ""); // untouched
    EXPECT_EQ(requests.write("image", png.string(), "app.two"), WRITTEN);
    board.refuse_images = true;
    EXPECT_EQ(requests.write("image", png.string(), "app.one"), not_image);
    EXPECT_FALSE(board.held_png);

    // A picture abandoned at its budget, or not drawn for want of a decoder, says so.
    board.undrawn = Pasteboard::ImageWrite::TooSlow;
    EXPECT_EQ(requests.write("image", png.string(), "app.one"),
        (NativeClipboardReply { .ok = false, .detail = "clipboard image took too long to draw and was abandoned" }));
    board.undrawn = Pasteboard::ImageWrite::Busy;
    EXPECT_EQ(requests.write("image", png.string(), "app.one"),
        (NativeClipboardReply { .ok = false, .detail = "clipboard image was not drawn: too many pictures are still drawing" }));
    // Each decoded for the app that asked, in its own share.
    EXPECT_EQ(board.image_askers, (std::vector<std::string> { "app.one", "app.two", "app.one", "app.one", "app.one" }));
}

TEST_F(ClipboardTest, ReadsTextAndImageIntoNewFolders)
{
    board.held_text = "say \"hi\"\\\n";
    board.held_png = std::vector<std::uint8_t> { 0x89, 'P', 'N', 'G' };
    auto out = dir / "a" / "b" / "clip.png";
    EXPECT_EQ(requests.read("", out.string()),
        (NativeClipboardReply {
            .ok = true, .canceled = false, .text = "say \"hi\"\\\n", .image_path = out.string(), .image_mime = "image/png" }));
    EXPECT_EQ(contents(out), "\x89PNG");

    EXPECT_EQ(requests.read("image", ""), NOTHING_FOUND);
    EXPECT_EQ(requests.read("files", out.string()), NOTHING_FOUND);
    EXPECT_EQ(requests.read("text", out.string()), (NativeClipboardReply { .ok = true, .canceled = false, .text = "say \"hi\"\\\n" }));

    // Words the page could not take as a string read as none; an image beside them still comes.
    board.held_text = "\xff\xfe";
    auto const read = requests.read("", out.string());
    EXPECT_EQ(read.text, "");
    EXPECT_EQ(read.image_path, out.string());
}

TEST_F(ClipboardTest, OtherImageFormatsAreEncodedAndFailuresAreNotDeclines)
{
    board.held_other_image = std::vector<std::uint8_t> { 'I', 'I' };
    auto out = dir / "tiff.png";
    EXPECT_EQ(requests.read("image", out.string()),
        (NativeClipboardReply { .ok = true, .canceled = false, .image_path = out.string(), .image_mime = "image/png" }));
    EXPECT_EQ(contents(out), "\x89PNGt");

    board.other_image_unencodable = true;
    EXPECT_EQ(requests.read("image", (dir / "x.png").string()), NOTHING_FOUND);

    // A file that cannot be written is logged and leaves the read without an image.
    board.other_image_unencodable = false;
    std::ofstream(dir / "blocker") << "file";
    EXPECT_EQ(requests.read("image", (dir / "blocker" / "x.png").string()), NOTHING_FOUND);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("clipboard image write failed\n")) << logged[0];
}

TEST_F(ClipboardTest, DeclinedPastesAreCanceled)
{
    EXPECT_EQ(requests.read("text", ""), NOTHING_FOUND);
    board.held_text = "secret";
    board.declined = true;
    EXPECT_EQ(requests.read("text", ""), DECLINED);
    board.held_text.reset();
    board.held_png = std::vector<std::uint8_t> { 1 };
    EXPECT_EQ(requests.read("image", (dir / "y.png").string()), DECLINED);
}

TEST_F(ClipboardTest, Types)
{
    EXPECT_EQ(requests.types(), NOTHING_FOUND);
    board.held_other_image = std::vector<std::uint8_t> { 1 };
    EXPECT_EQ(requests.types(), (NativeClipboardReply { .ok = true, .canceled = false, .types = { "image" } }));
    board.held_text = "t";
    EXPECT_EQ(requests.types(), (NativeClipboardReply { .ok = true, .canceled = false, .types = { "text", "image" } }));
}
