// How the engine's web processes paint their pages: through OpenGL (the engine's default) or
// with the processor. Where the only OpenGL is a software rasteriser, painting through it runs
// the GPU painter's shader programs through that rasteriser's compiler before the first frame:
// measured on a machine without a GPU, Home's first frame took about 700 ms from its data being
// in the document to the frame on screen, against about 310 ms painted with the processor, with
// scrolling no slower and each web process about 25 MB smaller. Where a GPU can be reached the
// engine keeps its default.

#include <velmora/webview/gtk_backend.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>
#include <unistd.h>

namespace velmora::webview::gtk {

namespace {

// The engine's own switch; a value already in the environment is the user's and is kept.
constexpr char const* PROCESSOR_PAINTING = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Mesa's reading of a boolean variable: one of its true words; anything else, or nothing, is false.
bool mesa_true(char const* value)
{
    if (!value)
        return false;
    std::string word(value);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return word == "1" || word == "true" || word == "y" || word == "yes";
}

}

bool opengl_is_software_only(std::filesystem::path const& dri, char const* always_software)
{
    if (mesa_true(always_software))
        return true;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0)
            return false;
    return true;
}

void choose_page_painting()
{
    if (std::getenv(PROCESSOR_PAINTING))
        return;
    if (opengl_is_software_only("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE")))
        ::setenv(PROCESSOR_PAINTING, "1", 0);
}

}
