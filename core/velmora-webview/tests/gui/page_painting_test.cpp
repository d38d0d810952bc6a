// Whether the engine's pages are painted with the processor: only where the OpenGL a web
// process could use is a software rasteriser.

#include <velmora/testing/temp_dir.h>
#include <velmora/webview/gtk_backend.h>

#include <gtest/gtest.h>

#include <fstream>

using velmora::webview::gtk::opengl_is_software_only;

TEST(PagePainting, OnlyASoftwareOpenGlHasPagesPaintedWithTheProcessor)
{
    velmora::testing::TempDir root("page-painting");
    auto const none = root.path() / "missing";
    auto const display_only = root.path() / "display-only";
    auto const gpu = root.path() / "gpu";
    std::filesystem::create_directories(display_only);
    std::filesystem::create_directories(gpu);
    std::ofstream(display_only / "card0").put('\n');
    std::ofstream(gpu / "card0").put('\n');
    std::ofstream(gpu / "renderD128").put('\n');

    struct Case {
        std::filesystem::path dri;
        char const* always_software;
        bool software;
    };
    for (auto const& [dri, always_software, software] : std::initializer_list<Case> {
             { none, nullptr, true },                // no device folder: a container, a virtual machine
             { display_only, nullptr, true },        // a display device without a render node
             { gpu, nullptr, false },                // a GPU's render node
             { gpu, "1", true },                     // Mesa told to render in software
             { gpu, "Yes", true },
             { gpu, "0", false },                    // any other value leaves the GPU in use, as in Mesa
             { gpu, "false", false },
             { gpu, "", false },
         })
        EXPECT_EQ(opengl_is_software_only(dri, always_software), software)
            << dri.filename() << " LIBGL_ALWAYS_SOFTWARE=" << (always_software ? always_software : "(unset)");
}
