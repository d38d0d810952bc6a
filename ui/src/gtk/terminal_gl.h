#pragma once

// The terminal renderer's GPU path: the frame's quads drawn as instances of one rectangle with
// OpenGL 3.3 core (through libepoxy) in the current context of a GtkGLArea, sampling the glyph
// atlas as a texture. The image path (rasterize_quads) draws the same quads on the CPU.

#include <velmora/ui/terminal/frame_builder.h>

#include <cstdint>
#include <string>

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
    // Clears to the background and draws the quads, background group first, into a target of
    // the view's size in device pixels.
    void draw(terminal::FrameQuads const& quads, terminal::Colour background, float view_width, float view_height, float scale);
    // Frees the objects while their context is current.
    void release();

private:
    unsigned m_program = 0, m_vao = 0, m_buffer = 0, m_texture = 0;
    int m_view_location = -1;
    std::uint64_t m_atlas_generation = ~0ull;
};

}
