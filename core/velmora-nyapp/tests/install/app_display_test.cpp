/*
 * Checks how an app's shown name and icon are resolved, read, stored and changed. The Display
 * fixture joins a registry and a display object over a temporary database, while the provider, the
 * clocks, the task spawning and the icon download are replaced by in-process fakes that finish
 * before a query returns. Its tests seed provider answers or metadata records, query the name and
 * icon, and call forget or move the clock when an earlier answer has to give way. Small encoders
 * build PNG, JPEG and WebP bytes in memory for the tests that read and store image files.
 */
#include <velmora/app_context/app_config.h>
#include <velmora/base/files/atomic_file.h>
#include <velmora/nyapp/install/app_display.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

namespace fs = std::filesystem;
namespace nyapp = velmora::nyapp;
namespace metadata = velmora::nyapp::metadata;
namespace provider = velmora::provider;
using velmora::app_context::AppEnv;
using velmora::nyapp::NyAppError;
using velmora::nyapp::app_display::AppDisplayPatch;
using velmora::nyapp::app_display::FieldChange;
using velmora::nyapp::app_display::NyAppIcon;
using namespace std::chrono_literals;

namespace {

// Fills the pixels with a repeating pattern: byte i holds i * 31 modulo 256, so the first pixel is
// 0, 31, 62, 93. Since 31 is odd, the pattern repeats only after 256 bytes.
std::string rgba(std::uint32_t width, std::uint32_t height)
{
    // The cast widens the product to size_t before it is multiplied, so large dimensions do not
    // wrap at 32 bits.
    std::string pixels(std::size_t(width) * height * 4, '\x7f');
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<char>(i * 31);
    return pixels;
}

// Encodes in two passes with libpng's simplified API: the first call only measures, the second
// writes into a string of the measured size.
std::string png_bytes(std::uint32_t width, std::uint32_t height)
{
    ::png_image image {};
    // The simplified API refuses a png_image whose version field is not set, so this has to come
    // before the first write call.
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    auto const pixels = rgba(width, height);
    png_alloc_size_t size = 0;
    // A null buffer makes libpng store the needed size in size without writing. The row stride of
    // 0 means rows are packed without padding, which matches what rgba returns.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::string bytes(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
    // The second call sets size to the number of bytes really written, so this cuts off any unused
    // tail.
    bytes.resize(size);
    return bytes;
}

// Encodes a plain grey image with libjpeg's defaults. Those give a baseline file, whose frame
// header starts with the bytes FF C0; jpeg_claiming searches for that marker.
std::string jpeg_image(std::uint32_t width, std::uint32_t height)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager must be in place before jpeg_create_compress, which can already report
    // errors through it. The standard one ends the process on a fatal error, so no failure path is
    // needed here.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With out null and size 0, libjpeg allocates the output buffer itself and leaves it to the
    // caller to free.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    // The component count and colour space have to be set before jpeg_set_defaults, which picks
    // its settings from the input colour space.
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::string row(std::size_t(width) * 3, '\x40');
    // jpeg_write_scanlines advances next_scanline, which ends the loop. The same row buffer serves
    // for every line.
    while (info.next_scanline < info.image_height) {
        auto* line = reinterpret_cast<JSAMPROW>(row.data());
        jpeg_write_scanlines(&info, &line, 1);
    }
    // out and size are final only after this call, which flushes the remaining data; the string
    // must be built after it.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<char*>(out), size);
    std::free(out);
    return bytes;
}

// Encodes losslessly with a stride of width * 4 bytes, as rgba packs its rows. The library
// allocates out, so WebPFree has to release it once the bytes are copied.
std::string webp_image(std::uint32_t width, std::uint32_t height)
{
    auto const pixels = rgba(width, height);
    std::uint8_t* out = nullptr;
    auto const size = WebPEncodeLosslessRGBA(
        reinterpret_cast<std::uint8_t const*>(pixels.data()), int(width), int(height), int(width * 4), &out);
    std::string bytes(reinterpret_cast<char*>(out), size);
    WebPFree(out);
    return bytes;
}

// A JPEG whose frame header claims other dimensions than it holds.
std::string jpeg_claiming(std::uint16_t width, std::uint16_t height)
{
    // Starts from a real 8 x 8 image, so that only the claimed dimensions disagree with the data.
    auto bytes = jpeg_image(8, 8);
    // After the two marker bytes come two length bytes and one precision byte, so the height sits
    // at offsets 5 and 6 and the width at 7 and 8, high byte first. For 60000, which is 0xEA60,
    // the bytes become EA and 60.
    auto const frame = bytes.find("\xFF\xC0");
    EXPECT_NE(frame, std::string::npos);
    bytes[frame + 5] = static_cast<char>(height >> 8);
    bytes[frame + 6] = static_cast<char>(height & 0xFF);
    bytes[frame + 7] = static_cast<char>(width >> 8);
    bytes[frame + 8] = static_cast<char>(width & 0xFF);
    return bytes;
}

// Answers registry lookups from a map, synchronously: done runs before fetch_registry_info returns
// and while the mutex is held, so a callback must not start another fetch on the same provider. An
// id without an entry gets a NotFound error.
class RegistryProvider final : public provider::NyAppRegistryProvider {
public:
    void fetch_registry_info(std::string const& appid, bool, provider::ProviderDone<provider::NyAppRegistryInfo> done) override
    {
        std::lock_guard lock(mutex);
        ++requests;
        auto it = answers.find(appid);
        if (it == answers.end())
            done(std::unexpected(provider::ProviderError { "unknown", provider::ProviderErrorCode::NotFound }));
        else
            done(it->second);
    }
    std::mutex mutex;
    // Counts every fetch, including those for unknown ids, so a test can tell a cached answer from
    // a new request.
    int requests = 0;
    std::map<std::string, provider::NyAppRegistryInfo> answers;
};

// Wires the objects under test to fixture members through closures that read the member at call
// time. A test can therefore switch off the provider, advance the clock or drop the platform
// midway, and the next call sees it.
class Display : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto prepared = metadata::prepare_database(m_dir.path() / "data");
        ASSERT_TRUE(prepared);
        // The index can only be built from a prepared database, hence the optional filled here;
        // the closures below dereference it and rely on this step having succeeded.
        m_index.emplace(*prepared, AppEnv::Prod);
        m_platform = velmora::platform::Platform::create({ .data_dir = (m_dir.path() / "data").string(),
            .cache_dir = (m_dir.path() / "cache").string(), .market_name = "test" });
        nyapp::registry::RegistryDeps deps;
        // A null provider stands for a host without a registry; m_with_provider is looked at on
        // each call.
        deps.provider = [this]() -> std::shared_ptr<provider::NyAppRegistryProvider> {
            return m_with_provider ? m_provider : nullptr;
        };
        deps.index = [this] { return *m_index; };
        deps.now = [this] { return m_now; };
        deps.monotonic = [this] { return m_clock; };
        // Runs the task on the spot, so a refresh started by a query is complete by the time spawn
        // returns and the tests need no waiting.
        deps.spawn = [](velmora::base::Task task) { task(); };
        deps.icons_dir = [this] { return m_dir.path() / "cache" / "icons"; };
        // Appends instead of replacing, so tests can check both how often a change was announced
        // and for which apps.
        deps.changed = [this](std::vector<std::string> const& ids) { m_changes.insert(m_changes.end(), ids.begin(), ids.end()); };
        // Writes a line of text in place of an image, which is enough because these tests only
        // check that the file exists. A URL containing "broken" fails before a file is created.
        deps.download_icon = [this](std::string const& url, fs::path const& file) -> std::expected<void, std::string> {
            ++m_downloads;
            if (url.find("broken") != std::string::npos)
                return std::unexpected(std::string("HTTP status 404"));
            std::ofstream(file, std::ios::binary) << "image of " << url;
            return {};
        };
        m_registry = nyapp::registry::NyAppRegistry::create(std::move(deps));
        nyapp::app_display::AppDisplayDeps display;
        display.registry = m_registry;
        display.index = [this] { return *m_index; };
        display.platform = [this] { return m_platform; };
        // Makes "app.home" the home app, which gets the Home icon kind as long as it has no icon
        // of its own.
        display.home_app_id = [] { return std::optional<std::string>("app.home"); };
        display.running_app_name = [this](std::string const& id) -> std::optional<std::string> {
            if (id == "app.running")
                return std::string("Manifest Name");
            return std::nullopt;
        };
        m_display = nyapp::app_display::AppDisplay::create(std::move(display));
    }

    // Declared first and so destroyed last: the database, registry and display that use paths
    // beneath it are gone before the directory is.
    velmora::testing::TempDir m_dir;
    std::optional<metadata::MetadataIndex> m_index;
    std::shared_ptr<velmora::platform::Platform> m_platform;
    std::shared_ptr<RegistryProvider> m_provider = std::make_shared<RegistryProvider>();
    bool m_with_provider = true;
    // Feeds the registry's now callback and stays constant in these tests; the tests that need
    // time to pass move m_clock instead.
    std::int64_t m_now = 1'000'000;
    std::chrono::steady_clock::time_point m_clock = std::chrono::steady_clock::time_point(1000s);
    int m_downloads = 0;
    std::vector<std::string> m_changes;
    std::shared_ptr<nyapp::registry::NyAppRegistry> m_registry;
    std::shared_ptr<nyapp::app_display::AppDisplay> m_display;
};

// The result is a bare extension, taken from the URL path once the query and fragment are dropped.
// It is lower-cased, "jpeg" becomes "jpg", and a missing or unsupported one such as "gif" falls
// back to "png".
TEST(IconFile, ExtensionFromTheUrl)
{
    EXPECT_EQ(nyapp::registry::resolve_icon_file("https://x.test/p/Logo.JPEG?v=2"), "jpg");
    EXPECT_EQ(nyapp::registry::resolve_icon_file("https://x.test/p/icon"), "png");
    EXPECT_EQ(nyapp::registry::resolve_icon_file("https://x.test/p/a.gif"), "png");
    EXPECT_EQ(nyapp::registry::resolve_icon_file("https://x.test/p/a.svg#x"), "svg");
}

TEST_F(Display, RefreshFetchesTheNameAndIconOnceAndTheQueriesUseThem)
{
    provider::NyAppRegistryInfo info;
    info.name = "Shop";
    info.icon_url = "https://cdn.test/p/shop.webp?v=1";
    info.status = provider::NyAppStatus::Published;
    m_provider->answers["app.shop"] = info;

    // The first query already returns the registry's name, because the lookup and the icon
    // download both run inside it.
    EXPECT_EQ(m_display->display_name("app.shop"), "Shop");
    EXPECT_EQ(m_provider->requests, 1);
    EXPECT_EQ(m_downloads, 1);
    auto const icon = m_display->display_icon("app.shop");
    ASSERT_EQ(icon.kind, NyAppIcon::Kind::File);
    ASSERT_TRUE(icon.path);
    // The stored file takes its extension from the URL path, so "?v=1" plays no part.
    EXPECT_TRUE(icon.path->ends_with(".webp"));
    EXPECT_TRUE(fs::is_regular_file(*icon.path));

    // Within 2 s from memory; 10 s later skipped by the spacing (the record is fresh anyway).
    m_clock += 10s;
    EXPECT_EQ(m_display->display_name("app.shop"), "Shop");
    EXPECT_EQ(m_provider->requests, 1);

    // The same icon URL again: no second download.
    m_registry->fetch_icons("app.shop", info);
    EXPECT_EQ(m_downloads, 1);
}

// Walks the sources from weakest to strongest: nothing known, the running app's name or the home
// icon, then the record set for the app.
TEST_F(Display, NameAndIconPrecedence)
{
    // Takes the registry out of play, so its answers cannot mask the sources compared here.
    m_with_provider = false;
    EXPECT_EQ(m_display->display_name("app.running"), "Manifest Name");
    EXPECT_EQ(m_display->display_name("app.none"), std::nullopt);
    EXPECT_EQ(m_display->display_icon("app.none"), NyAppIcon {});
    EXPECT_EQ(m_display->display_icon("app.home"), (NyAppIcon { NyAppIcon::Kind::Home, std::nullopt }));

    // The app's own choice wins; a blank one hides every other name.
    ASSERT_TRUE(m_index->app_display_set("app.running", metadata::AppDisplayRecord { "Mine", std::nullopt }));
    m_display->forget("app.running"); // as a display change does after its write
    EXPECT_EQ(m_display->display_name("app.running"), "Mine");
    // A name of two spaces is present but blank: it ends the search with no name instead of
    // falling through to "Manifest Name". Only a null name lets lower sources through.
    ASSERT_TRUE(m_index->app_display_set("app.running", metadata::AppDisplayRecord { "  ", std::nullopt }));
    EXPECT_EQ(m_display->display_name("app.running"), "Mine"); // cached until forgotten
    m_display->forget("app.running");
    EXPECT_EQ(m_display->display_name("app.running"), std::nullopt);

    // The record stores just a file name, which the query joins to icon_dir. The three bytes
    // written are no image, so the query cannot depend on decoding the file. With it in place,
    // "app.home" shows a File icon instead of the Home one.
    auto const dir = *m_display->icon_dir();
    fs::create_directories(dir);
    std::ofstream(dir / "abc.png") << "png";
    ASSERT_TRUE(m_index->app_display_set("app.home", metadata::AppDisplayRecord { std::nullopt, "abc.png" }));
    m_display->forget("app.home");
    EXPECT_EQ(m_display->display_icon("app.home"), (NyAppIcon { NyAppIcon::Kind::File, (dir / "abc.png").string() }));
}

// An installed app that is not running is named by its package's manifest, below what the
// running app and the registry say; a record whose folder holds no readable manifest names
// nothing.
TEST_F(Display, AnInstalledAppThatIsNotRunningIsNamedByItsManifest)
{
    // With no registry, and no running app of this id, the manifest is the only source left.
    m_with_provider = false;
    auto const folder = m_dir.path() / "installs" / "app.installed";
    fs::create_directories(folder);
    std::ofstream(folder / "nyapp.json") << R"({"appId":"app.installed","appName":"Installed Name","version":"1.0.0",)"
                                            R"("pages":[{"name":"home","path":"index.html"}]})";
    std::ofstream(folder / "index.html") << "<p>home</p>";
    metadata::NyAppRecord record;
    record.nyappid = "app.installed";
    record.install_path = folder;
    ASSERT_TRUE(m_index->upsert(record));
    EXPECT_EQ(m_display->display_name("app.installed"), "Installed Name");

    // Reuses the record with another id and a folder that was never created, so reading the
    // manifest fails and the query yields no name rather than an error.
    record.nyappid = "app.broken";
    record.install_path = m_dir.path() / "installs" / "missing";
    ASSERT_TRUE(m_index->upsert(record));
    EXPECT_EQ(m_display->display_name("app.broken"), std::nullopt);

    ASSERT_TRUE(m_index->app_display_set("app.installed", metadata::AppDisplayRecord { "Chosen", std::nullopt }));
    // The write went straight to the index, so the name cached by the earlier query has to be
    // dropped by hand.
    m_display->forget("app.installed");
    EXPECT_EQ(m_display->display_name("app.installed"), "Chosen");
}

// The URL contains "broken", so the fake download fails. The name must survive that failure, and
// neither the stored record nor the icon directory may point to a file.
TEST_F(Display, AFailedIconDownloadKeepsTheRecordWithoutAnIcon)
{
    provider::NyAppRegistryInfo info;
    info.name = "Broken";
    info.icon_url = "https://cdn.test/broken.png";
    m_provider->answers["app.broken"] = info;
    EXPECT_EQ(m_display->display_name("app.broken"), "Broken");
    EXPECT_EQ(m_display->display_icon("app.broken"), NyAppIcon {});
    // Two levels are checked: the outer value says the read worked, the inner one that a record
    // exists.
    auto stored = m_index->registry_get("app.broken");
    ASSERT_TRUE(stored && *stored);
    EXPECT_FALSE((*stored)->icon_file);
    // The iterator throws if the directory is missing, so this loop also needs the failed download
    // to have left the directory itself in place.
    for (auto const& entry : fs::directory_iterator(m_dir.path() / "cache" / "icons"))
        ADD_FAILURE() << "left behind: " << entry.path();
}


// Needs only a temporary directory, as read_icon and store_icon work on files and bytes without a
// registry or database.
class Icons : public ::testing::Test {
protected:
    fs::path write(std::string const& name, std::string const& bytes)
    {
        auto const path = m_dir.path() / name;
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is handed to read_icon.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    velmora::testing::TempDir m_dir;
};

TEST_F(Icons, ReadIconAcceptsImagesWithinTheBoundsAndRefusesTheRest)
{
    // Puts a byte order mark, an XML declaration, a comment and a doctype ahead of the root tag;
    // recognition has to step over all of them to find "<svg".
    std::string const svg = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n<!DOCTYPE svg>\n"
                            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\"></svg>";
    // Exactly at the limit: five bytes of tag and 1,048,571 spaces make 1,048,576. The "over.svg"
    // case adds one more byte and must be refused.
    std::string at_limit = "<svg>";
    at_limit.resize(nyapp::app_display::MAX_ICON_BYTES, ' ');
    // The first half still starts with the PNG signature, so the file is recognised as a PNG and
    // then fails in decoding, not in type detection.
    std::string truncated_png = png_bytes(64, 64);
    truncated_png.resize(truncated_png.size() / 2);
    std::string const bad_png = [] {
        auto bytes = png_bytes(8, 8);
        bytes[40] = static_cast<char>(bytes[40] ^ 0x55); // inside the compressed pixels: the CRC fails
        return bytes;
    }();

    // An empty extension marks a case that must be refused. The error is matched as a prefix, so
    // the decoder's own words after "icon could not be decoded: " are left open.
    struct Case {
        std::string name;
        std::string bytes;
        std::string extension; // empty when refused
        std::string error;     // a prefix of the refusal
    };
    // The format comes from the content: "a.jpeg" yields "jpg", and "<svgx/>" is refused because
    // the tag name runs on after "svg". An image of 4097 x 1 pixels fails although its area is
    // tiny, so one long side is enough. The explicit lengths, such as 13 for the GIF, keep bytes
    // after an embedded zero in the string.
    std::vector<Case> const cases {
        { "a.png", png_bytes(3, 2), "png", "" },
        { "a.jpeg", jpeg_image(16, 9), "jpg", "" },
        { "a.webp", webp_image(5, 7), "webp", "" },
        { "a.svg", svg, "svg", "" },
        { "limit.svg", at_limit, "svg", "" },
        { "over.svg", at_limit + " ", "", "icon must be at most 1048576 bytes" },
        { "letter.svg", "<svgx/>", "", "icon must be a PNG, JPEG, WebP or SVG image" },
        { "open.svg", "<!-- never closed <svg>", "", "icon must be a PNG, JPEG, WebP or SVG image" },
        { "a.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13), "", "icon must be a PNG, JPEG, WebP or SVG image" },
        { "wide.png", png_bytes(5000, 10), "", "icon could not be decoded: " },
        { "wide.webp", webp_image(4097, 1), "", "icon could not be decoded: " },
        // A 60,000 x 60,000 header over a tiny stream: refused from the header, before a
        // pixel buffer exists.
        { "huge.jpg", jpeg_claiming(60000, 60000), "", "icon could not be decoded: image is 60000 x 60000 pixels" },
        { "cut.png", truncated_png, "", "icon could not be decoded: " },
        { "bad.png", bad_png, "", "icon could not be decoded: " },
        { "bad.jpg", std::string("\xFF\xD8\xFF\xE0 nothing else", 17), "", "icon could not be decoded: " },
    };
    for (auto const& c : cases) {
        auto read = nyapp::app_display::read_icon(write(c.name, c.bytes));
        if (c.extension.empty()) {
            // ASSERT leaves the test at the first wrong outcome, because reading error() from a
            // successful result would be invalid.
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().kind(), NyAppError::Kind::InvalidParameter) << c.name;
            EXPECT_TRUE(read.error().text().starts_with(c.error)) << c.name << ": " << read.error().text();
        } else {
            ASSERT_TRUE(read) << c.name << ": " << read.error().text();
            EXPECT_EQ(read->extension, c.extension) << c.name;
            // An accepted file comes back byte for byte; decoding serves only as a check and
            // nothing is re-encoded.
            EXPECT_EQ(read->bytes, c.bytes) << c.name;
        }
    }

    auto missing = nyapp::app_display::read_icon(m_dir.path() / "none.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "icon file not found");
    // The directory exists, so it gets its own message instead of "icon file not found".
    auto folder = nyapp::app_display::read_icon(m_dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "icon must be a file");
}

// The name has 64 characters that depend on the content, then the extension, so storing equal
// bytes twice gives one name and one file.
TEST_F(Icons, StoreIconNamesFilesByContentAndLeavesNoTemporaryFile)
{
    auto const dir = m_dir.path() / "icons";
    auto const bytes = png_bytes(2, 2);
    auto first = nyapp::app_display::store_icon(dir, bytes, "png");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 64u + 4u);
    EXPECT_TRUE(first->ends_with(".png"));
    auto again = nyapp::app_display::store_icon(dir, bytes, "png");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    // A damaged file of the right name is replaced.
    std::ofstream(dir / *first, std::ios::binary | std::ios::trunc) << "damaged";
    // Storing again must compare the content, not just see that the name exists; otherwise
    // "damaged" would remain under a name that promises other bytes.
    ASSERT_TRUE(nyapp::app_display::store_icon(dir, bytes, "png"));
    EXPECT_EQ(velmora::base::read_file(dir / *first).value(), bytes);
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // After three calls the directory holds exactly one entry, which rules out leftover temporary
    // files and duplicates.
    EXPECT_EQ(names, std::vector<std::string> { *first });
}

// Null or blank input clears the name and other input is trimmed. The limit counts characters, not
// bytes: 64 two-byte characters (128 bytes) pass while 65 single-byte ones fail.
TEST(DisplayName, InputRule)
{
    using Kind = FieldChange<std::string>::Kind;
    // When error is set, kind and value are not compared; those rows only carry Keep as filler.
    struct Case {
        std::optional<std::string> input;
        Kind kind;
        std::string value;
        std::string error;
    };
    // The refused bytes include U+007F, U+0085 (next line) and U+2029 (paragraph separator). The
    // last row holds a dash, E2 80 94, which shares its first two bytes with U+2029, E2 80 A9, so
    // a check on leading bytes alone would wrongly refuse it.
    std::vector<Case> const cases {
        { std::nullopt, Kind::Clear, "", "" },
        { "   ", Kind::Clear, "", "" },
        { "  Shop \t", Kind::Set, "Shop", "" },
        { std::string(64, 'a'), Kind::Set, std::string(64, 'a'), "" },
        // 64 characters of two bytes each.
        { [] { std::string s; for (int i = 0; i < 64; ++i) s += "\xC3\xA9"; return s; }(), Kind::Set,
            [] { std::string s; for (int i = 0; i < 64; ++i) s += "\xC3\xA9"; return s; }(), "" },
        { std::string(65, 'a'), Kind::Keep, "", "name must be 1 to 64 characters" },
        { "two\nlines", Kind::Keep, "", "name must be a single line" },
        { "bell\x7f", Kind::Keep, "", "name must be a single line" },
        { "next\xC2\x85line", Kind::Keep, "", "name must be a single line" },
        { "para\xE2\x80\xA9graph", Kind::Keep, "", "name must be a single line" },
        { "caf\xC3\xA9 \xE2\x80\x94 ok", Kind::Set, "caf\xC3\xA9 \xE2\x80\x94 ok", "" },
    };
    for (auto const& c : cases) {
        auto change = nyapp::app_display::name_change_from_input(c.input);
        if (!c.error.empty()) {
            ASSERT_FALSE(change) << c.error;
            EXPECT_EQ(change.error().text(), c.error);
            EXPECT_EQ(change.error().kind(), NyAppError::Kind::InvalidParameter);
            continue;
        }
        ASSERT_TRUE(change) << change.error().text();
        EXPECT_EQ(change->kind, c.kind);
        EXPECT_EQ(change->value, c.value);
    }
}

TEST_F(Display, PatchesShareIconFilesAndRemoveThemWithTheLastReference)
{
    // The chosen file lies outside the icon directory and is still readable after the patch, so
    // the app shows a stored copy.
    auto const image = m_dir.path() / "chosen.png";
    std::ofstream(image, std::ios::binary) << png_bytes(4, 4);
    auto const dir = *m_display->icon_dir();

    // The name and icon fields are independent; each can be set, kept or cleared.
    AppDisplayPatch patch { FieldChange<std::string>::set("Mine"), FieldChange<fs::path>::set(image) };
    ASSERT_TRUE(m_display->apply_patch("app.a", patch));
    EXPECT_EQ(m_changes, std::vector<std::string> { "app.a" });
    auto const icon = m_display->display_icon("app.a");
    ASSERT_EQ(icon.kind, NyAppIcon::Kind::File);
    EXPECT_EQ(velmora::base::read_file(*icon.path).value(), velmora::base::read_file(image).value());
    EXPECT_EQ(m_display->display_name("app.a"), "Mine");

    // The same choice again changes nothing and announces nothing.
    auto const announced = m_changes.size();
    ASSERT_TRUE(m_display->apply_patch("app.a", patch));
    EXPECT_EQ(m_changes.size(), announced);

    // A second app with the same image shares the file.
    ASSERT_TRUE(m_display->apply_patch("app.b", { FieldChange<std::string>::keep(), FieldChange<fs::path>::set(image) }));
    // Equal icons mean equal paths, since the file is named by its content and not by the app.
    EXPECT_EQ(m_display->display_icon("app.b"), icon);
    // Reads the directory anew on each call, so every count reflects the patches applied so far.
    auto const files = [&] {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        return names;
    };
    EXPECT_EQ(files().size(), 1u);

    // An interrupted earlier write leaves a ".part" file: the next change removes it.
    std::ofstream(dir / "0b5a1c7e-0000-4000-8000-000000000000.part") << "half";
    // Two files exist before this call, the shared icon and the ".part" file. Only the second may
    // go, because app.b still refers to the first.
    ASSERT_TRUE(m_display->apply_patch("app.a", { FieldChange<std::string>::keep(), FieldChange<fs::path>::clear() }));
    EXPECT_EQ(files().size(), 1u) << "app.b still shows the icon";
    EXPECT_EQ(m_display->display_icon("app.a"), NyAppIcon {});
    ASSERT_TRUE(m_display->apply_patch("app.b", { FieldChange<std::string>::keep(), FieldChange<fs::path>::clear() }));
    EXPECT_TRUE(files().empty());
    EXPECT_FALSE(m_index->app_display_get("app.b").value()) << "a record with neither field is deleted";

    // Clearing both fields deletes the record: the registry's name shows again.
    provider::NyAppRegistryInfo info;
    info.name = "Registry Name";
    m_provider->answers["app.a"] = info;
    ASSERT_TRUE(m_display->apply_patch("app.a", { FieldChange<std::string>::clear(), FieldChange<fs::path>::keep() }));
    EXPECT_FALSE(m_index->app_display_get("app.a").value());
    // Moves past the spacing between registry lookups, so a query made before the answer was added
    // cannot hold back a new request.
    m_clock += 1h;
    EXPECT_EQ(m_display->display_name("app.a"), "Registry Name");
}

// A patch is applied whole or not at all: a valid name paired with a refused icon must leave the
// earlier name in place.
TEST_F(Display, RefusedPatchesChangeNothing)
{
    ASSERT_TRUE(m_display->apply_patch("app.a", { FieldChange<std::string>::set("Kept"), FieldChange<fs::path>::keep() }));
    auto const gif = m_dir.path() / "a.gif";
    std::ofstream(gif, std::ios::binary) << "GIF89a";
    auto refused = m_display->apply_patch("app.a", { FieldChange<std::string>::set("Lost"), FieldChange<fs::path>::set(gif) });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "icon must be a PNG, JPEG, WebP or SVG image");
    EXPECT_EQ(m_display->display_name("app.a"), "Kept");

    // Without a platform there is no icon directory and no change at all.
    m_platform.reset();
    EXPECT_FALSE(m_display->icon_dir());
    auto not_ready = m_display->apply_patch("app.a", { FieldChange<std::string>::clear(), FieldChange<fs::path>::keep() });
    ASSERT_FALSE(not_ready);
    EXPECT_EQ(not_ready.error().kind(), NyAppError::Kind::Runtime);
    EXPECT_EQ(not_ready.error().text(), "runtime not ready");
}

// Three apps use two files. Removing app.a frees its PNG, while removing app.b must leave the SVG
// because app.c still shows it.
TEST_F(Display, RemovingTheChoiceKeepsIconsOtherAppsShow)
{
    auto const shared = m_dir.path() / "shared.svg";
    std::ofstream(shared) << "<svg/>";
    auto const own = m_dir.path() / "own.png";
    std::ofstream(own, std::ios::binary) << png_bytes(1, 1);
    ASSERT_TRUE(m_display->apply_patch("app.a", { FieldChange<std::string>::set("A"), FieldChange<fs::path>::set(own) }));
    ASSERT_TRUE(m_display->apply_patch("app.b", { FieldChange<std::string>::keep(), FieldChange<fs::path>::set(shared) }));
    ASSERT_TRUE(m_display->apply_patch("app.c", { FieldChange<std::string>::keep(), FieldChange<fs::path>::set(shared) }));
    // Saved before app.b's record goes, to be compared with app.c's icon at the end.
    auto const b_icon = m_display->display_icon("app.b");
    // Puts "A" into the cache. No forget follows, so the later check also proves that
    // remove_choice drops the cached name.
    EXPECT_EQ(m_display->display_name("app.a"), "A");

    ASSERT_TRUE(m_display->remove_choice("app.a"));
    ASSERT_TRUE(m_display->remove_choice("app.b"));
    EXPECT_FALSE(m_index->app_display_get("app.a").value());
    EXPECT_NE(m_display->display_name("app.a"), "A");
    std::vector<std::string> left;
    for (auto const& entry : fs::directory_iterator(*m_display->icon_dir()))
        left.push_back(entry.path().filename().string());
    // ASSERT, because left[0] is read next and must exist.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].ends_with(".svg"));
    EXPECT_EQ(m_display->display_icon("app.c"), b_icon);
}

}
