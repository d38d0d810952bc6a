#pragma once

// The terminal renderer's GPU path: the frame's quads drawn as instances of one rectangle with
// OpenGL 3.3 core (through libepoxy) in the current context of a GtkGLArea, sampling the glyph
// atlas as a texture. The image path (rasterize_quads) draws the same quads on the CPU.

#include <velmora/ui/terminal/canvas.h>
#include <velmora/ui/terminal/frame_builder.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace velmora::ui::gtk {

class TerminalGlRenderer {
public:
    TerminalGlRenderer() = default;
    ~TerminalGlRenderer();
    TerminalGlRenderer(TerminalGlRenderer const&) = delete;
    TerminalGlRenderer& operator=(TerminalGlRenderer const&) = delete;

    // Compiles the program and makes the buffers in the current context; the reason when the
    // context cannot take them.
    bool init(std::string& error);
    // Uploads the atlas when its contents changed since the last upload (by `generation`).
    void upload_atlas(cairo_surface_t* atlas, std::uint64_t generation);
    // Replaces the inline images' textures with those of these pictures, when `generation`
    // differs from the last one uploaded.
    void upload_images(std::map<std::uint32_t, terminal::ImageSurface> const& images, std::uint64_t generation);
    // Clears to the background and draws the quads, background group first, into a target of
    // the view's size in device pixels; images with a negative z go under the text, the rest
    // over everything.
    void draw(terminal::FrameQuads const& quads, terminal::Colour background, float view_width, float view_height, float scale,
        std::vector<terminal::RenderImagePlacement> const& images = {});
    // Frees the objects while their context is current.
    void release();

private:
    struct ImageTexture {
        unsigned texture = 0;
        int width = 0, height = 0;
    };
    void draw_batch(std::vector<terminal::Quad> const& quads, unsigned texture);
    void drop_images();

    std::map<std::uint32_t, ImageTexture> m_images;
    std::uint64_t m_images_generation = ~0ull;
    unsigned m_program = 0, m_vao = 0, m_buffer = 0, m_texture = 0;
    int m_view_location = -1;
    std::uint64_t m_atlas_generation = ~0ull;
};

}
