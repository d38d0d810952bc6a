/*
 * Draws a terminal frame with OpenGL as instanced quads, sampling one shared atlas texture for
 * glyphs and a texture of its own for each inline image. init makes the program, vertex array,
 * buffer and atlas texture; the two upload methods refresh textures when a generation number
 * changes; draw then clears the target and issues the batches in back-to-front order. All of this
 * needs the same context to be current, release included. The destructor frees no GL object, so
 * release has to run while that context still exists.
 */
#include "terminal_gl.h"

#include <velmora/ui/terminal/glyph_atlas.h>

#include <cairo.h>
#include <epoxy/gl.h>

#include <vector>

namespace velmora::ui::gtk {

namespace {

// One instance per quad: its rectangle, colour, atlas rectangle and mode; the corner comes from
// the vertex index of a four-vertex strip.
constexpr char const* VERTEX = R"(#version 330 core
layout(location = 0) in vec4 rect;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec4 uv;
layout(location = 3) in vec4 mode;
uniform vec2 view;
out vec4 v_colour;
out vec2 v_uv;
flat out vec4 v_mode;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    vec2 point = rect.xy + corner * rect.zw;
    gl_Position = vec4(point.x / view.x * 2.0 - 1.0, 1.0 - point.y / view.y * 2.0, 0.0, 1.0);
    v_colour = colour;
    v_uv = mix(uv.xy, uv.zw, corner);
    v_mode = mode;
}
)";

// Colours leave premultiplied: the atlas is, and the blend adds onto what lies below.
constexpr char const* FRAGMENT = R"(#version 330 core
in vec4 v_colour;
in vec2 v_uv;
flat in vec4 v_mode;
uniform sampler2D atlas;
out vec4 result;
void main() {
    if (v_mode.x < 0.5) {
        result = vec4(v_colour.rgb * v_colour.a, v_colour.a);
    } else if (v_mode.x < 1.5) {
        float coverage = pow(texture(atlas, v_uv).a, v_mode.y) * v_colour.a;
        result = vec4(v_colour.rgb * coverage, coverage);
    } else {
        result = texture(atlas, v_uv) * v_colour.a;
    }
}
)";

// Returns the shader's name, or 0 with the driver's log in error; GL does not use 0 for a shader,
// so callers can test for it. The log is cut at 1023 characters, and error is left alone on
// success.
unsigned compile(GLenum kind, char const* source, std::string& error)
{
    unsigned shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        error = log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}

TerminalGlRenderer::~TerminalGlRenderer() = default;

bool TerminalGlRenderer::init(std::string& error)
{
    // epoxy reports the version as ten times the major number plus the minor one, so 3.3 is 33.
    // The shaders and the per-instance divisor need that version.
    if (epoxy_gl_version() < 33) {
        error = "OpenGL 3.3 is not available";
        return false;
    }
    unsigned vertex = compile(GL_VERTEX_SHADER, VERTEX, error);
    // The fragment shader is not tried after a failed vertex shader, so error keeps the first
    // reason.
    unsigned fragment = vertex ? compile(GL_FRAGMENT_SHADER, FRAGMENT, error) : 0;
    if (!vertex || !fragment)
        return false;
    m_program = glCreateProgram();
    glAttachShader(m_program, vertex);
    glAttachShader(m_program, fragment);
    glLinkProgram(m_program);
    // Deleting an attached shader only marks it: it goes with the program, and release has no
    // shaders to track.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
    if (!linked) {
        error = "the terminal's shaders do not link";
        return false;
    }
    m_view_location = glGetUniformLocation(m_program, "view");
    glGenVertexArrays(1, &m_vao);
    glGenBuffers(1, &m_buffer);
    glBindVertexArray(m_vao);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    GLsizei const stride = sizeof(terminal::Quad);
    // The attribute layout below takes a quad to be sixteen tightly packed floats. A field added
    // to Quad stops the build here instead of shifting the attributes.
    static_assert(sizeof(terminal::Quad) == 16 * sizeof(float));
    for (unsigned i = 0; i < 4; ++i) {
        glEnableVertexAttribArray(i);
        // The four vec4 inputs start at bytes 0, 16, 32 and 48 of each 64-byte quad. The vertex
        // array remembers this layout together with the buffer bound above.
        glVertexAttribPointer(i, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(std::uintptr_t(i * 4 * sizeof(float))));
        // A divisor of 1 advances the attribute once per quad, so the four corners of a strip
        // share its values.
        glVertexAttribDivisor(i, 1);
    }
    glBindVertexArray(0);
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // The default minifying filter expects mipmaps; without this line the texture would be
    // incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Storage only, without pixels: upload_atlas fills it later with a sub-image of the same size.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, terminal::ATLAS_SIZE, terminal::ATLAS_SIZE, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    return glGetError() == GL_NO_ERROR || (error = "the terminal's buffers could not be made", false);
}

// A null atlas returns before the generation is recorded, so a later call with a real one still
// uploads.
void TerminalGlRenderer::upload_atlas(cairo_surface_t* atlas, std::uint64_t generation)
{
    if (!atlas || generation == m_atlas_generation)
        return;
    m_atlas_generation = generation;
    cairo_surface_flush(atlas);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // Cairo may pad its rows, so GL is told the row length in pixels: a stride of 4096 bytes is
    // 1024 pixels of four bytes. It goes back to 0 afterwards because the setting affects later
    // uploads in this context.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, cairo_image_surface_get_stride(atlas) / 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, terminal::ATLAS_SIZE, terminal::ATLAS_SIZE, GL_BGRA, GL_UNSIGNED_BYTE,
        cairo_image_surface_get_data(atlas));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void TerminalGlRenderer::upload_images(std::map<std::uint32_t, terminal::ImageSurface> const& images, std::uint64_t generation)
{
    if (generation == m_images_generation)
        return;
    m_images_generation = generation;
    // The whole set is replaced, so an image missing from the new map loses its texture here.
    drop_images();
    for (auto const& [id, surface] : images) {
        auto* image = surface.get();
        cairo_surface_flush(image);
        ImageTexture made { 0, cairo_image_surface_get_width(image), cairo_image_surface_get_height(image) };
        glGenTextures(1, &made.texture);
        glBindTexture(GL_TEXTURE_2D, made.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, cairo_image_surface_get_stride(image) / 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, made.width, made.height, 0, GL_BGRA, GL_UNSIGNED_BYTE, cairo_image_surface_get_data(image));
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // A picture the context cannot take is left out.
        if (glGetError() != GL_NO_ERROR) {
            // The failed texture is freed and gets no entry in m_images; draw then skips its
            // placements.
            glDeleteTextures(1, &made.texture);
            continue;
        }
        m_images[id] = made;
    }
}

void TerminalGlRenderer::drop_images()
{
    for (auto& [id, image] : m_images)
        glDeleteTextures(1, &image.texture);
    m_images.clear();
}

void TerminalGlRenderer::draw_batch(std::vector<terminal::Quad> const& quads, unsigned texture)
{
    if (quads.empty())
        return;
    glBindTexture(GL_TEXTURE_2D, texture);
    // Replaces the buffer's whole contents, so each batch must be drawn before the next one is
    // loaded.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(quads.size() * sizeof(terminal::Quad)), quads.data(), GL_STREAM_DRAW);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(quads.size()));
}

void TerminalGlRenderer::draw(terminal::FrameQuads const& quads, terminal::Colour background, float view_width, float view_height, float scale,
    std::vector<terminal::RenderImagePlacement> const& images)
{
    glViewport(0, 0, GLsizei(view_width * scale), GLsizei(view_height * scale));
    // The clear colour is premultiplied like the shader's output: red at half alpha becomes 0.5,
    // 0, 0, 0.5.
    glClearColor(background[0] * background[3], background[1] * background[3], background[2] * background[3], background[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    if (quads.background.empty() && quads.foreground.empty() && images.empty())
        return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(m_program);
    glUniform2f(m_view_location, view_width, view_height);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(m_vao);
    // The array buffer binding is not part of the vertex array's state, so it is bound again for
    // draw_batch to fill.
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    // An image is one quad sampling its own texture as a colour glyph samples the atlas.
    auto image_quads = [&](bool below_text) {
        for (auto const& placement : images) {
            auto found = m_images.find(placement.imageID);
            if ((placement.zIndex < 0) != below_text || found == m_images.end() || found->second.width <= 0 || found->second.height <= 0)
                continue;
            float const w = float(found->second.width), h = float(found->second.height);
            // The source rectangle becomes a fraction of the texture: in a picture 200 pixels
            // wide, a source from 50 with width 100 runs from 0.25 to 0.75. Mode 2 picks the
            // shader branch that takes the texture's own colours, and white at full alpha leaves
            // them unchanged.
            terminal::Quad quad { float(placement.x), float(placement.y), float(placement.width), float(placement.height), { 1, 1, 1, 1 },
                { float(placement.sourceX) / w, float(placement.sourceY) / h, float(placement.sourceX + placement.sourceWidth) / w,
                    float(placement.sourceY + placement.sourceHeight) / h },
                { 2, 1, 0, 0 } };
            draw_batch({ quad }, found->second.texture);
        }
    };
    draw_batch(quads.background, m_texture);
    image_quads(true);
    draw_batch(quads.foreground, m_texture);
    image_quads(false);
    glBindVertexArray(0);
}

// Also clears up after an init that failed halfway, since names that were not made are 0 and
// skipped. Resetting both generations makes the next uploads run again after a new init.
void TerminalGlRenderer::release()
{
    drop_images();
    m_images_generation = ~0ull;
    if (m_texture)
        glDeleteTextures(1, &m_texture);
    if (m_buffer)
        glDeleteBuffers(1, &m_buffer);
    if (m_vao)
        glDeleteVertexArrays(1, &m_vao);
    if (m_program)
        glDeleteProgram(m_program);
    m_program = m_vao = m_buffer = m_texture = 0;
    m_atlas_generation = ~0ull;
}

}
