/*
 * Runs window snapshots and code scanning against real windows and files and checks the results
 * down to the error text. A mapped GTK window is captured to a PNG, a QR code written by the
 * qrencode command is scanned back, and inputs that have to be refused (plain text, a blank
 * picture, a FIFO, a huge PNG) are scanned for their messages. The fixture starts a window manager
 * and makes a scratch directory before each test, and removes the directory after it. The two
 * inputs that could block or use up memory are scanned through child-process helpers, so that the
 * test program itself is not held up by them.
 */
#include <velmora/ui/gtk/desktop/window_ops.h>

#include <velmora/testing/bounded_child.h>
#include <velmora/testing/main_loop.h>
#include <velmora/testing/window_manager.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace velmora::ui {
namespace {

using velmora::testing::pump_until;

namespace fs = std::filesystem;

class WindowOps : public ::testing::Test {
protected:
    // GTK has to be initialised before a widget is made. The checking form answers false when no
    // display can be opened, which fails the suite here, where gtk_init would end the process.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
    void SetUp() override
    {
        // The windows open under a window manager, as on a person's desktop.
        auto started = velmora::testing::WindowManager::start();
        ASSERT_TRUE(started) << started.error();
        m_manager = std::move(*started);
        // The process id keeps test programs running at the same time apart. Tests of one process
        // share the name, which works because TearDown removes the directory before the next SetUp
        // makes it again.
        m_dir = fs::temp_directory_path() / ("velmora-ui-gui-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::unique_ptr<velmora::testing::WindowManager> m_manager;
    fs::path m_dir;
};

// Width and height from a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> png_size(fs::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    // The first 24 bytes are enough: 8 of signature, 4 of chunk length, the type IHDR at 12, the
    // width at 16 and the height at 20.
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    static unsigned char const signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    // A file shorter than 24 bytes sets the stream's fail bit, so it gives 0x0 just as a file of
    // another format does, a size that no mapped window has.
    if (!in || std::memcmp(head, signature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return { 0, 0 };
    // PNG numbers are big-endian: 00 00 01 40 gives 1 * 256 + 64 = 320. The first byte is widened
    // to unsigned before its shift by 24, as a byte of 0x80 or more would reach the sign bit of an
    // int.
    auto be = [&](int at) {
        return (std::uint32_t(head[at]) << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
    };
    return { be(16), be(20) };
}

TEST_F(WindowOps, AWindowOpensAndItsScreenshotIsAPngOfItsSize)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "velmora snapshot probe");
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("hello"));
    gtk_widget_show_all(window);
    // Mapped alone is not enough: GTK reports a width of 1 for a widget that has not been given
    // its size yet.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_allocated_width(window) > 1; },
        std::chrono::seconds(10)));
    // The size is read back and not taken as 320x200, since the window manager has the last word
    // on it.
    int width = gtk_widget_get_allocated_width(window);
    int height = gtk_widget_get_allocated_height(window);

    auto file = m_dir / "shot.png";
    auto shot = snapshot_window_png("velmora snapshot probe", file);
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(png_size(file), (std::pair<std::uint32_t, std::uint32_t>(width, height)));
    GError* error = nullptr;
    // The header could be right above damaged image data, so the whole file is decoded as well.
    GdkPixbuf* decoded = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(decoded, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(decoded), width);
    g_object_unref(decoded);

    EXPECT_FALSE(snapshot_window_png("no such window", m_dir / "none.png"));
    gtk_widget_destroy(window);
}

TEST_F(WindowOps, AQrCodeImageDecodesToItsText)
{
    auto file = m_dir / "code.png";
    std::string text = "brevon \"scan\" \\ test";
    // Single quotes keep the shell from touching the double quotes and the backslash, so qrencode
    // receives exactly the characters in `text`.
    std::string command = "qrencode -o '" + file.string() + "' -s 6 -m 4 'brevon \"scan\" \\ test'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    // An empty list of types accepts a code of whatever type; naming the right type below has to
    // give the same pair of text and format.
    auto any = scan_code_image(file, {}, "app.test");
    ASSERT_TRUE(any) << any.error();
    EXPECT_EQ(any->first, text);
    EXPECT_EQ(any->second, "QR_CODE");
    EXPECT_EQ(scan_code_image(file, { "qrCode" }, "app.test"), any);

    // The image does hold a code, only not of these types, and that has an error of its own,
    // unlike a picture without a code.
    auto wrong = scan_code_image(file, { "barCode", "pdf417" }, "app.test");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "No code matching requested scan types found in image");
}

TEST_F(WindowOps, ScanFailuresSayWhy)
{
    auto fake = m_dir / "fake.png";
    std::ofstream(fake) << "not an image";
    auto unreadable = scan_code_image(fake, {}, "app.test");
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("Failed to scan image: RuntimeException - couldn't read " + fake.string() + ": "))
        << unreadable.error();

    // A blank picture holds no code.
    auto blank = m_dir / "blank.png";
    GdkPixbuf* white = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64);
    gdk_pixbuf_fill(white, 0xffffffff);
    ASSERT_TRUE(gdk_pixbuf_save(white, blank.c_str(), "png", nullptr, nullptr));
    g_object_unref(white);
    auto none = scan_code_image(blank, {}, "app.test");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Failed to scan image: NotFoundException");
}

// A FIFO named as the image fails at once, as a file that is no regular one: opened as a stream,
// it held the scanning thread until a writer came, which none does.
TEST_F(WindowOps, AFifoNamedAsTheImageFailsAtOnce)
{
    auto const fifo = m_dir / "code.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An open that blocks cannot be given up from within its own thread, so the scan runs in a
    // child with a limit of ten seconds and its outcome comes back as text.
    auto const outcome = velmora::testing::run_in_child([&]() -> std::string {
        auto scanned = scan_code_image(fifo, {}, "app.test");
        return scanned ? "scanned " + scanned->first : scanned.error();
    }, std::chrono::seconds(10));
    EXPECT_EQ(outcome, "Failed to scan image: RuntimeException - couldn't read " + fifo.string() + ": not a regular file");
}

// A real PNG of `side` x `side` black and white pixels, all white: a few hundred kilobytes,
// as the rows compress to almost nothing, that decode whole to gigabytes.
void write_large_png(fs::path const& file, std::uint32_t side)
{
    auto const be32 = [](std::uint32_t v) { return std::string { char(v >> 24), char(v >> 16), char(v >> 8), char(v) }; };
    // A PNG chunk's length counts the body alone, while its checksum covers the type and the body.
    auto const chunk = [&](std::string const& type, std::string const& body) {
        auto const typed = type + body;
        auto const crc = crc32(0, reinterpret_cast<Bytef const*>(typed.data()), uInt(typed.size()));
        return be32(std::uint32_t(body.size())) + typed + be32(std::uint32_t(crc));
    };
    // One bit a pixel, grey: a row is its filter byte and side / 8 bytes.
    std::string const header = be32(side) + be32(side) + std::string("\x01\x00\x00\x00\x00", 5);
    // Each set bit is a white pixel. For a side of 20000 the row takes 1 + 2500 = 2501 bytes, and
    // the same row serves for the whole picture.
    std::string row(1 + (side + 7) / 8, '\xff');
    // Filter type 0 means the row's bytes stand as they are.
    row[0] = 0;
    z_stream stream {};
    ASSERT_EQ(deflateInit(&stream, 9), Z_OK);
    std::string compressed;
    std::string out(1 << 16, '\0');
    // One pass more than there are rows: the last, with y equal to side, brings no input and only
    // finishes the stream.
    for (std::uint32_t y = 0; y <= side; ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = y < side ? uInt(row.size()) : 0;
        int const flush = y < side ? Z_NO_FLUSH : Z_FINISH;
        // A completely filled output buffer may mean that more is waiting, so deflate is called
        // again until it leaves room.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, flush);
            compressed.append(out.data(), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    std::ofstream(file, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", header)
                                          << chunk("IDAT", compressed) << chunk("IEND", "");
}

// A small file whose picture decodes whole to gigabytes is refused from its header: in a child
// that may grow by 256 MiB only, the scan answers that the picture is too large.
TEST_F(WindowOps, APictureDeclaringMoreThanADecodeMayCostIsRefusedBeforeItIsDecoded)
{
    auto const file = m_dir / "huge.png";
    write_large_png(file, 20000);
    // The file stays under 1 MiB, so its size on disk cannot be what gets it refused. Its 20000 x
    // 20000 pixels are 400 million, about 1.2 GB at three bytes each, far beyond the 256 MiB
    // allowed below.
    ASSERT_LT(fs::file_size(file), std::uintmax_t(1) << 20);
    auto const outcome = velmora::testing::run_with_address_space(std::size_t(256) << 20, [&]() -> std::string {
        auto scanned = scan_code_image(file, {}, "app.test");
        return scanned ? "scanned " + scanned->first : scanned.error();
    });
    EXPECT_EQ(outcome, "Failed to scan image: RuntimeException - " + file.string() + " is too large to decode");
}

}
}
