// Building and rasterising a full 200 x 60 frame of mixed text on the terminal's image path,
// against drawing the same text with plain Cairo show_glyphs (glyph ids worked out beforehand)
// into an image of the same size, in the same run, the two timed in alternate rounds. Printed:
// the median of each and their ratio, for the full frame and for grids of a hundredth, a tenth
// and ten times its cells, which show what a frame costs beside what each cell does.
// `terminal_frame_bench profile [frames]` draws only full frames on the image path, and
// `terminal_frame_bench profile-floor [frames]` only their floor, for a profiler.

#include "bench_measure.h"

#include <velmora/ui/terminal/frame_builder.h>
#include <velmora/ui/terminal/glyph_atlas.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace velmora::ui::terminal;

namespace {

constexpr int ROUNDS = 30;

struct Grid {
    int cols, rows;
};
// A hundredth, a tenth, once and ten times the cells of the full frame.
constexpr Grid GRIDS[] = { { 20, 6 }, { 63, 19 }, { 200, 60 }, { 632, 190 } };
constexpr Grid FULL = GRIDS[2];

struct Frame {
    TerminalGpuFrame frame;
    std::vector<std::string> lines;
};

// Letters, digits and punctuation with a few colours and bold runs, as a listing would show.
Frame mixed_text(int cols, int rows)
{
    std::string const sample = "drwxr-xr-x 2 user staff 4096 Dec 19 12:00 src/main.cpp -> build/out.o [ok] (3/7) ";
    Frame out;
    std::string text;
    for (int row = 0; row < rows; ++row) {
        std::string line;
        for (int col = 0; col < cols; ++col) {
            char const c = sample[std::size_t(row * 7 + col) % sample.size()];
            TerminalFrameCell cell;
            cell.textOffset = std::uint32_t(text.size());
            cell.textLen = c == ' ' ? 0 : 1;
            cell.fg = (col / 16) % 3 == 0 ? 0x80c080ff : (col / 16) % 3 == 1 ? 0xc0a060ff : 0;
            cell.attrs = (col / 32) % 2;
            text += c;
            line += c;
            out.frame.cells.push_back(cell);
        }
        out.lines.push_back(line);
    }
    out.frame.cols = cols;
    out.frame.rows = rows;
    out.frame.text.assign(text.begin(), text.end());
    out.frame.defaultForeground = 0xd0d0d0ff;
    out.frame.defaultBackground = 0x202020ff;
    return out;
}

double elapsed_ms(auto& body)
{
    auto const start = velmora::bench::Clock::now();
    body();
    return std::chrono::duration<double, std::milli>(velmora::bench::Clock::now() - start).count();
}

double median(std::vector<double> times)
{
    std::ranges::sort(times);
    return times[times.size() / 2];
}

// The medians of `first` and `second` timed in alternate rounds, so a change in the machine's
// load during the run weighs on both sides alike.
template<typename First, typename Second>
std::pair<double, double> alternate_median_ms(First first, Second second)
{
    std::vector<double> first_times, second_times;
    for (int round = 0; round < ROUNDS; ++round) {
        first_times.push_back(elapsed_ms(first));
        second_times.push_back(elapsed_ms(second));
    }
    return { median(std::move(first_times)), median(std::move(second_times)) };
}

template<typename Body>
double median_ms(Body body)
{
    std::vector<double> times;
    for (int round = 0; round < ROUNDS; ++round)
        times.push_back(elapsed_ms(body));
    return median(std::move(times));
}

// What a run of the benchmark does with a grid.
enum class Side { both, frame, floor };

// One grid timed both ways, printed as a line of the table; or one side drawn `frames` times.
void compare(TerminalGlyphs& glyphs, Grid grid, bool full, Side side = Side::both, int frames = 0)
{
    auto const metrics = glyphs.metrics();
    auto const source = mixed_text(grid.cols, grid.rows);
    RenderContext context;
    context.cell_width = metrics.width;
    context.cell_height = metrics.height;
    context.baseline = metrics.baseline;
    context.view_width = metrics.width * float(grid.cols);
    context.view_height = metrics.height * float(grid.rows);
    context.draw_cursor = false;
    auto const background = colour_of(source.frame.defaultBackground);

    auto project = [&] {
        auto quads = build_frame_quads(source.frame, context, &glyphs);
        cairo_surface_destroy(rasterize_quads(quads, background, context.view_width, context.view_height, 1, glyphs.atlas_surface()));
    };
    project(); // fills the atlas once, as the first frame of a pane does

    // The floor: the same rows as glyph arrays, shown with the toy font interface.
    int const width = int(context.view_width), height = int(context.view_height);
    cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* probe_cr = cairo_create(probe);
    cairo_select_font_face(probe_cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(probe_cr, 13);
    cairo_scaled_font_t* font = cairo_scaled_font_reference(cairo_get_scaled_font(probe_cr));
    std::vector<std::vector<cairo_glyph_t>> rows;
    for (int row = 0; row < grid.rows; ++row) {
        cairo_glyph_t* list = nullptr;
        int count = 0;
        cairo_scaled_font_text_to_glyphs(font, 0, (row + 1) * metrics.height - metrics.baseline, source.lines[std::size_t(row)].c_str(), -1,
            &list, &count, nullptr, nullptr, nullptr);
        rows.emplace_back(list, list + count);
        cairo_glyph_free(list);
    }
    auto floor = [&] {
        cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(target);
        cairo_set_source_rgba(cr, background[0], background[1], background[2], 1);
        cairo_paint(cr);
        cairo_set_scaled_font(cr, font);
        cairo_set_source_rgba(cr, 0.82, 0.82, 0.82, 1);
        for (auto const& row : rows)
            cairo_show_glyphs(cr, row.data(), int(row.size()));
        cairo_destroy(cr);
        cairo_surface_destroy(target);
    };
    floor();

    if (side != Side::both) {
        for (int frame = 0; frame < frames; ++frame)
            side == Side::frame ? project() : floor();
    } else {
        auto const [floor_ms, project_ms] = alternate_median_ms(floor, project);
        double const build_ms = median_ms([&] { (void)build_frame_quads(source.frame, context, &glyphs); });
        auto const ratio = project_ms / floor_ms;
        std::printf("terminal frame %dx%d: build+rasterise %.3f ms (building %.3f ms), cairo show_glyphs %.3f ms, ratio ", grid.cols,
            grid.rows, project_ms, build_ms, floor_ms);
        if (full)
            std::printf("%s\n", velmora::bench::judged(ratio, velmora::bench::at_most(1.15)).c_str());
        else
            std::printf("%.2fx\n", ratio);
    }
    cairo_scaled_font_destroy(font);
    cairo_destroy(probe_cr);
    cairo_surface_destroy(probe);
}

}

int main(int argc, char** argv)
{
    auto glyphs = TerminalGlyphs::create("DejaVu Sans Mono", 13, 1);
    if (!glyphs) {
        std::fprintf(stderr, "terminal_frame_bench: no font matches DejaVu Sans Mono\n");
        return 1;
    }
    if (argc > 1 && (std::string(argv[1]) == "profile" || std::string(argv[1]) == "profile-floor")) {
        compare(*glyphs, FULL, true, std::string(argv[1]) == "profile" ? Side::frame : Side::floor,
            argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000);
        return 0;
    }
    for (auto const grid : GRIDS)
        compare(*glyphs, grid, grid.cols == FULL.cols && grid.rows == FULL.rows);
    return 0;
}
