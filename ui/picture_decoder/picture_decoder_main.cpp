// The picture decoder's own process: a picture that may draw for minutes (a vector picture with
// blur filters, nested uses) cannot be stopped inside the application, but this process can be
// killed at its budget. It reads the picture's bytes on its standard input, decodes them as the
// arguments say, and writes the pixels on its standard output:
//
//     velmora-picture-decoder PARENT CPU_SECONDS fit WIDTH HEIGHT MOST_SIDE PHOTO MOST_BYTES
//     velmora-picture-decoder PARENT CPU_SECONDS whole MOST_BYTES
//
// The answer is four native 32-bit words (width, height, channels, 0) and then the rows, packed,
// of 8-bit samples; nothing and exit status 1 when the bytes hold no picture within the bounds.
// The process holds itself to a memory and a CPU bound of its own, and ends with the thread
// that started it.

#include "gtk/common/pictures/picture_decode.h"
#include "gtk/common/pictures/picture_limits.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// What one decode may take: a picture of the largest decoded side, its loader's buffers and a
// vector picture's drawing surfaces fit with room to spare. Held on the memory written to, not
// on the address space: each thread of the vector picture's renderer reserves an arena and a
// stack of address space it never fills.
constexpr rlim_t MOST_MEMORY = rlim_t { 1 } << 30;
constexpr rlim_t MOST_ADDRESS_SPACE = rlim_t { 16 } << 30;

void limit(int resource, rlim_t most)
{
    rlimit bound { most, most };
    ::setrlimit(resource, &bound);
}

bool number(char const* text, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0;
}

bool write_all(void const* data, std::size_t size)
{
    auto const* at = static_cast<char const*>(data);
    while (size > 0) {
        auto const wrote = ::write(STDOUT_FILENO, at, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        at += wrote;
        size -= std::size_t(wrote);
    }
    return true;
}

}

int main(int argc, char** argv)
{
    using namespace velmora::ui;
    if (argc < 5)
        return 2;
    long long parent = 0, cpu = 0;
    if (!number(argv[1], parent) || !number(argv[2], cpu))
        return 2;
    // Gone with the thread that waits for it, even when that thread could not kill it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != pid_t(parent))
        return 2;
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitiser's build maps terabytes of shadow memory, which no such bound lets it have.
    limit(RLIMIT_DATA, MOST_MEMORY);
    limit(RLIMIT_AS, MOST_ADDRESS_SPACE);
#endif
    limit(RLIMIT_CPU, rlim_t(cpu));
    limit(RLIMIT_FSIZE, 0);
    limit(RLIMIT_CORE, 0);

    std::string_view const mode = argv[3];
    gtk::PictureFit fit { 0, 0 };
    long long most_bytes = 0;
    if (mode == "fit" && argc == 9) {
        long long width = 0, height = 0, most_side = 0, photo = 0;
        if (!number(argv[4], width) || !number(argv[5], height) || !number(argv[6], most_side) || !number(argv[7], photo)
            || !number(argv[8], most_bytes) || width > gtk::MAX_WEB_PICTURE_SIDE * 4 || height > gtk::MAX_WEB_PICTURE_SIDE * 4)
            return 2;
        fit = { int(width), int(height), int(most_side), std::size_t(most_bytes), photo != 0 };
    } else if (mode == "whole" && argc == 5) {
        if (!number(argv[4], most_bytes))
            return 2;
    } else {
        return 2;
    }

    std::string bytes;
    char buffer[65536];
    for (;;) {
        auto const got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return 1;
        if (got == 0)
            break;
        if (bytes.size() + std::size_t(got) > std::size_t(most_bytes))
            return 1;
        bytes.append(buffer, std::size_t(got));
    }

    auto const picture = mode == "fit" ? gtk::decode_fitted(bytes, fit)
                                       : gtk::GObjectPtr<GdkPixbuf>::adopt(nyapp::gtk::decode_picture(bytes));
    if (!picture || gdk_pixbuf_get_bits_per_sample(picture.get()) != 8 || gdk_pixbuf_get_colorspace(picture.get()) != GDK_COLORSPACE_RGB)
        return 1;
    int const width = gdk_pixbuf_get_width(picture.get());
    int const height = gdk_pixbuf_get_height(picture.get());
    int const channels = gdk_pixbuf_get_n_channels(picture.get());
    if (channels != 3 && channels != 4)
        return 1;
    std::uint32_t const head[4] = { std::uint32_t(width), std::uint32_t(height), std::uint32_t(channels), 0 };
    if (!write_all(head, sizeof head))
        return 1;
    auto const* pixels = gdk_pixbuf_read_pixels(picture.get());
    int const stride = gdk_pixbuf_get_rowstride(picture.get());
    for (int row = 0; row < height; ++row)
        if (!write_all(pixels + std::size_t(row) * std::size_t(stride), std::size_t(width) * std::size_t(channels)))
            return 1;
    return 0;
}
