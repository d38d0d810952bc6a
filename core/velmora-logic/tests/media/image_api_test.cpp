// ny.getImageInfo and ny.compressImage on real files of a running mini-app: sizes from headers,
// the MIME type from the name, the path the script is told, and JPEG output under the temp
// folder's quota.

#include "fs_fixture.h"

#include <velmora/media/image.h>

#include <png.h>

#include <cstdio>

namespace velmora::logic::testing {
namespace {

namespace stdfs = std::filesystem;
namespace image = velmora::media::image;

// Writes small image files straight into the app's folders with libpng and the JPEG encoder, then
// has scripts measure or compress them and compares the JSON that comes back. Failures are seen in
// two ways: run awaits the script and yields an error array of code, bizCode and detail, while
// eval with a plain try/catch sees only what the call throws before it hands back a promise. The
// checks on missing or wrongly typed fields use the second way, so they also fix when the error is
// raised.
class ImageApi : public MiniAppFilesTest {
protected:
    // The colours vary from pixel to pixel and wrap at a byte: pixel 40 is (280, 520, 120), stored
    // as (24, 8, 120). That detail gives the quality setting something to throw away, which the
    // size comparison of low and high quality depends on.
    void write_jpeg(stdfs::path const& path, std::uint32_t w, std::uint32_t h)
    {
        image::Pixels pixels { w, h, 3, 1, {} };
        for (std::uint32_t i = 0; i < w * h; ++i)
            pixels.data.insert(pixels.data.end(), { std::uint8_t(i * 7), std::uint8_t(i * 13), std::uint8_t(i * 3) });
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(image::encode_jpeg(pixels, 95, f));
        // Closing flushes the stream, so the script that opens the file next finds all of it.
        std::fclose(f);
    }

    // Each byte is 0x40, alpha included, so the file is a valid PNG with a real alpha channel.
    // Measuring accepts it, while the JPEG encoder has no place for the fourth channel.
    void write_rgba_png(stdfs::path const& path, std::uint32_t w, std::uint32_t h)
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
            PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // Four channels of eight bits take w * 4 bytes a row, 120 for a width of 30. The rows are
        // identical, so one buffer is written h times.
        std::vector<std::uint8_t> row(std::size_t(w) * 4, 0x40);
        for (std::uint32_t y = 0; y < h; ++y)
            png_write_row(png, row.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }

    // Where a relative path from the script is looked up; files put here stand for those shipped
    // in the app's package.
    stdfs::path package_dir() const { return m_dir.path() / "data" / "velmora" / "nyapps" / "installed"; }
};

TEST_F(ImageApi, InfoReadsTheHeaderAndTypesByName)
{
    // PNG bytes under an extension that names no image type: the size still comes from the
    // content, but the type falls back to image/jpeg.
    write_rgba_png(userdata() / "shot.dat", 30, 20);
    stdfs::copy_file(userdata() / "shot.dat", userdata() / "shot.PNG");
    write_jpeg(userdata() / "photo.jpg", 16, 9);
    stdfs::copy_file(userdata() / "photo.jpg", userdata() / "photo.png");
    std::ofstream(userdata() / "logo.svg") << R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";

    EXPECT_EQ(run("return await ny.getImageInfo({ path: 'ny://userdata/shot.dat' });"),
        json::Value::parse(R"({"width": 30, "height": 20, "type": "image/jpeg", "path": "ny://userdata/shot.dat"})"));
    // The doubled backslash reaches the script as a newline escape. Blanks around the path are
    // trimmed before the lookup and are gone from the reported path too, and the upper-case
    // extension still gives image/png.
    EXPECT_EQ(run("return (await ny.getImageInfo({ path: '  ny://userdata/shot.PNG \\n' }));"),
        json::Value::parse(R"({"width": 30, "height": 20, "type": "image/png", "path": "ny://userdata/shot.PNG"})"));
    // A JPEG named .png is still measured: only compression goes by the name.
    EXPECT_EQ(run("const i = await ny.getImageInfo({ path: 'ny://userdata/photo.png' }); return [i.width, i.height, i.type];"),
        json::Value::parse(R"([16, 9, "image/png"])"));
    // An absolute path inside the app's storage is reported as its ny:// address.
    EXPECT_EQ(run(fmt::format("return (await ny.getImageInfo({{ path: '{}' }})).path;", (userdata() / "photo.jpg").string())),
        "ny://userdata/photo.jpg");

    // An SVG is text without a raster header, so its width and height attributes are not used and
    // the call fails.
    EXPECT_EQ(run("return await ny.getImageInfo({ path: 'ny://userdata/logo.svg' });"),
        failure("E_INTERNAL", 1005, "Failed to read image dimensions: unrecognised image format"));
    auto missing = run("return await ny.getImageInfo({ path: 'ny://userdata/none.png' });");
    EXPECT_TRUE(missing["error"][2].get<std::string>().starts_with("Failed to open image file ")) << missing.dump();

    // A null path counts as absent, so the error is the missing-property one and not a conversion
    // failure.
    EXPECT_EQ(eval("(() => { try { ny.getImageInfo({ path: null }); } catch (e) { return [e.code, e.message]; } })()"),
        json::Value::parse(R"(["E_MISSING_PROPERTY", "Required field 'path' is missing"])"));
    // The message names the field as compressed_width although the script wrote compressedWidth.
    // The numeric string '9' is refused, not converted.
    EXPECT_EQ(eval("(() => { try { ny.compressImage({ path: 'a.jpg', compressedWidth: '9' }); } catch (e) { return [e.code, e.message]; } })()"),
        json::Value::parse(R"(["E_INVALID_ARG", "Failed to convert field 'compressed_width': expected a number, got string"])"));
    EXPECT_EQ(eval("(() => { try { ny.getImageInfo({ path: 7 }); } catch (e) { return e.code; } })()"), "E_INVALID_ARG");
}

TEST_F(ImageApi, RelativePackagePathsAreReportedAsWritten)
{
    write_jpeg(package_dir() / "cover.jpg", 8, 4);
    EXPECT_EQ(run("return await ny.getImageInfo({ path: 'cover.jpg' });"),
        json::Value::parse(R"({"width": 8, "height": 4, "type": "image/jpeg", "path": "cover.jpg"})"));
}

TEST_F(ImageApi, CompressionScalesDownIntoTheTempFolder)
{
    write_jpeg(userdata() / "big.jpg", 1000, 750);
    // A width of 0 means no scaling, and a quality of 150, beyond the top of the scale, is
    // accepted instead of refused. Both results are measured through getImageInfo, which also
    // shows that the returned address can be read by the app.
    auto const out = run(R"(
        const small = await ny.compressImage({ path: 'ny://userdata/big.jpg', compressedWidth: 333 });
        const same = await ny.compressImage({ path: 'ny://userdata/big.jpg', compressedWidth: 0, quality: 150 });
        const a = await ny.getImageInfo({ path: small.uri });
        const b = await ny.getImageInfo({ path: same.uri });
        return [small.uri.startsWith('ny://temp/'), a.width, a.height, b.width, b.height];
    )");
    // The output may be narrower than asked: a width of 333 at 1000:750 would need a height of
    // 249.75, and 332 x 249 is the exact 4:3 size just below it.
    EXPECT_EQ(out, json::Value::parse(R"([true, 332, 249, 1000, 750])"));
    // Asserted, because the directory iterator throws when the folder does not exist.
    ASSERT_TRUE(stdfs::is_directory(m_app->temp_dir() / "image-compress"));
    std::size_t files = 0;
    for (auto const& entry : stdfs::directory_iterator(m_app->temp_dir() / "image-compress")) {
        EXPECT_TRUE(entry.path().filename().string().starts_with("ny_"));
        EXPECT_EQ(entry.path().extension(), ".jpg");
        ++files;
    }
    // Keeps the loop above from passing on an empty folder. It asks for one file at least and does
    // not fix how many of the outputs are still there.
    EXPECT_GE(files, 1u);

    // Quality -5 encodes at the lowest quality: far smaller than 100.
    auto const sizes = run(R"(
        const low = await ny.compressImage({ path: 'ny://userdata/big.jpg', quality: -5 });
        const lowStat = await ny.fs.stat(low.uri);
        const high = await ny.compressImage({ path: 'ny://userdata/big.jpg', quality: 100 });
        const highStat = await ny.fs.stat(high.uri);
        return lowStat.size * 4 < highStat.size;
    )");
    // Each size is taken right after its own compression, so the first file need not outlive the
    // second call. The factor of four leaves room for changes in the encoder while still proving
    // that -5 was not treated as a high quality.
    EXPECT_EQ(sizes, true);
}

TEST_F(ImageApi, CompressionFailuresNameTheirStep)
{
    // Each file is built to get exactly as far as one stage: the RGBA image decodes but cannot be
    // encoded, the JPEG named .png goes to the wrong decoder, and the GIF is only its six-byte
    // signature.
    write_rgba_png(userdata() / "alpha.png", 4, 4);
    write_jpeg(userdata() / "photo.jpg", 4, 4);
    stdfs::copy_file(userdata() / "photo.jpg", userdata() / "photo.png");
    std::ofstream(userdata() / "photo.gif") << "GIF89a";

    // Slot 2 of the error array is the detail text. Should a compression succeed unexpectedly,
    // there is no string to take and the conversion throws, which fails the test.
    auto const detail = [&](std::string_view path) {
        auto out = run(fmt::format("return await ny.compressImage({{ path: '{}' }});", path));
        return out["error"][2].get<std::string>();
    };
    EXPECT_TRUE(detail("ny://userdata/alpha.png").starts_with("Failed to encode JPEG: ")) << detail("ny://userdata/alpha.png");
    EXPECT_TRUE(detail("ny://userdata/photo.png").starts_with("Failed to decode image: "));
    EXPECT_TRUE(detail("ny://userdata/photo.gif").starts_with("Failed to decode image: "));
    EXPECT_TRUE(detail("ny://userdata/gone.jpg").starts_with("Failed to open image: "));
    // A remote address is turned down as a bad argument, so it does not get one of the stage
    // messages above.
    EXPECT_EQ(run("return await ny.compressImage({ path: 'https://example.com/a.jpg' });")["error"][0], "E_INVALID_ARG");
}

// An image whose pixels would take more than a decode may hold is refused as the caller's
// argument, with the reason, rather than as a fault of the host.
TEST_F(ImageApi, AnImageTooLargeToDecodeIsAnInvalidArgument)
{
    // A PNG whose header declares 20000 x 10000 RGBA pixels, 800 MB, and whose data is empty.
    {
        std::FILE* f = std::fopen((userdata() / "wide.png").c_str(), "wb");
        ASSERT_TRUE(f);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        // Each side is below libpng's default limit of 1,000,000, so the header itself is
        // acceptable and only the product of the sides is too large.
        png_set_IHDR(png, info, 20000, 10000, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
            PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_byte idat[] = { 'I', 'D', 'A', 'T' };
        // The file ends with this empty chunk, with no png_write_end. It stays tiny on disk, and
        // the expected refusal has to come from the declared size, before pixel data is needed.
        png_write_chunk(png, idat, nullptr, 0);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }
    auto out = run("return await ny.compressImage({ path: 'ny://userdata/wide.png' });");
    ASSERT_TRUE(out.contains("error")) << out;
    EXPECT_EQ(out["error"][0], "E_INVALID_ARG");
    EXPECT_EQ(out["error"][1], 1002);
    auto const detail = out["error"][2].get<std::string>();
    // Only the text up to "needs more than" is compared, so the limit can change without breaking
    // the test.
    EXPECT_TRUE(detail.starts_with("Failed to decode image: image of 20000 x 10000 pixels needs more than")) << detail;
}

}
}
