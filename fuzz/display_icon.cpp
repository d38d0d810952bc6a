// An image an app chooses as its display icon: any bytes, read as the icon file. Whatever they
// hold, the reader answers bytes unchanged with one of the four extensions or an
// InvalidParameter refusal, and a raster image it accepts decoded within the bounds. The
// decoders also run on the bytes directly with small bounds, which hostile headers must not
// get past.

#include "fuzz_support.h"
#include "store/icon_image.h"

#include <velmora/nyapp/install/app_display.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace velmora;

namespace {

fs::path const& icon_file()
{
    static fs::path const path = [] {
        auto dir = fs::temp_directory_path() / ("velmora-fuzz-icon-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(fs::temp_directory_path() / ("velmora-fuzz-icon-" + std::to_string(::getpid())), ignored);
        });
        return dir / "icon";
    }();
    return path;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    {
        std::ofstream(icon_file(), std::ios::binary | std::ios::trunc) << bytes;
    }
    auto read = nyapp::app_display::read_icon(icon_file());
    if (read) {
        FUZZ_CHECK(read->bytes == bytes, "the icon bytes changed");
        FUZZ_CHECK(read->extension == "png" || read->extension == "jpg" || read->extension == "webp"
                || read->extension == "svg",
            read->extension);
    } else {
        FUZZ_CHECK(read.error().kind() == nyapp::NyAppError::Kind::InvalidParameter, read.error().text());
    }

    nyapp::icon_image::DecodeLimits const small { 64, 64, 64 * 64 * 8 };
    if (auto format = nyapp::icon_image::sniff(bytes)) {
        if (auto decoded = nyapp::icon_image::decode(*format, bytes, small))
            FUZZ_CHECK(decoded->width <= small.max_width && decoded->height <= small.max_height,
                std::to_string(decoded->width) + " x " + std::to_string(decoded->height));
    }
    return 0;
}
