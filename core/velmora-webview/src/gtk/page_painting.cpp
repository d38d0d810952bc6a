// How the engine's web processes paint their pages: through OpenGL (the engine's default) or
// with the processor. Where the only OpenGL is a software rasteriser, painting through it runs
// the GPU painter's shader programs through that rasteriser's compiler before the first frame:
// measured on a machine without a GPU, Home's first frame took about 700 ms from its data being
// in the document to the frame on screen, against about 310 ms painted with the processor, with
// scrolling no slower and each web process about 25 MB smaller. Where a GPU can be reached the
// engine keeps its default.

#include <velmora/base/text/strings.h>
#include <velmora/webview/gtk_backend.h>

#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace velmora::webview::gtk {

namespace {

// Mesa's reading of a boolean variable: one of its true words; anything else, or nothing, is false.
bool mesa_true(char const* value)
{
    if (!value)
        return false;
    auto const word = base::to_ascii_lower(value);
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

// A value of the switch already in the environment is the user's and is kept.
bool chooses_processor_painting()
{
    return !std::getenv(PROCESSOR_PAINTING) && opengl_is_software_only("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
}

void choose_page_painting()
{
    if (chooses_processor_painting())
        ::setenv(PROCESSOR_PAINTING, "1", 0);
}

}
