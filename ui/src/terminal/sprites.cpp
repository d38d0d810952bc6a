#include <velmora/ui/terminal/glyph_atlas.h>

#include <cairo.h>

#include <array>
#include <cmath>
#include <string_view>

namespace velmora::ui::terminal {

namespace {

// The arms of U+2500 to U+257F as their character names give them: up, right, down, left, each
// 0 none, 1 light, 2 heavy, 3 double; empty for the dashes, arcs and diagonals.
constexpr std::array<std::string_view, 128> ARMS {
    "0101", "0202", "1010", "2020", "", "", "", "", "", "", "", "", // 2500-250B
    "0110", "0210", "0120", "0220", "0011", "0012", "0021", "0022", // 250C-2513
    "1100", "1200", "2100", "2200", "1001", "1002", "2001", "2002", // 2514-251B
    "1110", "1210", "2110", "1120", "2120", "2210", "1220", "2220", // 251C-2523
    "1011", "1012", "2011", "1021", "2021", "2012", "1022", "2022", // 2524-252B
    "0111", "0112", "0211", "0212", "0121", "0122", "0221", "0222", // 252C-2533
    "1101", "1102", "1201", "1202", "2101", "2102", "2201", "2202", // 2534-253B
    "1111", "1112", "1211", "1212", "2111", "1121", "2121", "2112", // 253C-2543
    "2211", "1122", "1221", "2212", "1222", "2122", "2221", "2222", // 2544-254B
    "", "", "", "", // 254C-254F
    "0303", "3030", "0310", "0130", "0330", "0013", "0031", "0033", // 2550-2557
    "1300", "3100", "3300", "1003", "3001", "3003", "1310", "3130", // 2558-255F
    "3330", "1013", "3031", "3033", "0313", "0131", "0333", "1303", // 2560-2567
    "3101", "3303", "1313", "3131", "3333", // 2568-256C
    "", "", "", "", "", "", "", // 256D-2573
    "0001", "1000", "0100", "0010", "0002", "2000", "0200", "0020", // 2574-257B
    "0201", "1020", "0102", "2010", // 257C-257F
};

struct Painter {
    cairo_t* cr;
    double w, h, scale;
    double snap(double v) const { return std::round(v * scale) / scale; }
    // Rectangles are given with y upward from the cell's bottom edge.
    void fill(double x, double y, double width, double height) const
    {
        cairo_rectangle(cr, x, h - y - height, width, height);
        cairo_fill(cr);
    }
    void fill_snapped(double x, double y, double width, double height) const { fill(snap(x), snap(y), snap(width), snap(height)); }
};

void draw_arms(Painter const& p, std::string_view arms, double light)
{
    double const cx = p.snap(p.w / 2), cy = p.snap(p.h / 2);
    auto stroke = [&](char weight, auto paint) {
        if (weight == '0')
            return;
        double const t = weight == '2' ? 2 * light : light;
        if (weight == '3') {
            paint(-light, t);
            paint(light, t);
        } else {
            paint(0.0, t);
        }
    };
    // Left, right, down, up.
    stroke(arms[3], [&](double o, double t) { p.fill(0, p.snap(o + cy - t / 2), cx, t); });
    stroke(arms[1], [&](double o, double t) { p.fill(cx, p.snap(o + cy - t / 2), p.w - cx, t); });
    stroke(arms[2], [&](double o, double t) { p.fill(p.snap(o + cx - t / 2), 0, t, cy); });
    stroke(arms[0], [&](double o, double t) { p.fill(p.snap(o + cx - t / 2), cy, t, p.h - cy); });
}

bool draw_special(Painter const& p, char32_t c, double light)
{
    struct Dashes {
        char32_t light_code;
        int count;
        bool vertical;
    };
    static constexpr Dashes dashes[] = { { 0x254C, 2, false }, { 0x2504, 3, false }, { 0x2508, 4, false }, { 0x254E, 2, true },
        { 0x2506, 3, true }, { 0x250A, 4, true } };
    for (auto const& d : dashes) {
        if (c != d.light_code && c != d.light_code + 1)
            continue;
        double const t = c == d.light_code ? light : 2 * light;
        double const segment = (d.vertical ? p.h : p.w) / (2 * d.count - 1);
        for (int i = 0; i < d.count; ++i) {
            if (d.vertical)
                p.fill(p.snap(p.w / 2 - t / 2), p.snap(2 * i * segment), t, p.snap(segment));
            else
                p.fill(p.snap(2 * i * segment), p.snap(p.h / 2 - t / 2), p.snap(segment), t);
        }
        return true;
    }
    auto* cr = p.cr;
    // Paths below are built with y upward and flipped at the end.
    cairo_save(cr);
    cairo_translate(cr, 0, p.h);
    cairo_scale(cr, 1, -1);
    cairo_set_line_width(cr, light);
    bool painted = true;
    double const cx = p.snap(p.w / 2), cy = p.snap(p.h / 2);
    if (c >= 0x256D && c <= 0x2570) {
        double const r = std::min(p.w, p.h) / 2;
        bool const from_right = c == 0x256D || c == 0x2570;
        bool const towards_bottom = c == 0x256D || c == 0x256E;
        double const sx = from_right ? p.w : 0, ey = towards_bottom ? 0 : p.h;
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_move_to(cr, sx, cy);
        // The arc meets the horizontal line and the vertical one at the distance r from the centre.
        double const hx = from_right ? cx + r : cx - r;
        double const vy = towards_bottom ? cy - r : cy + r;
        cairo_line_to(cr, hx, cy);
        cairo_curve_to(cr, cx + (hx - cx) * 0.448, cy, cx, cy + (vy - cy) * 0.448, cx, vy);
        cairo_line_to(cr, cx, ey);
        cairo_stroke(cr);
    } else if (c >= 0x2571 && c <= 0x2573) {
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        if (c != 0x2572) {
            cairo_move_to(cr, 0, 0);
            cairo_line_to(cr, p.w, p.h);
        }
        if (c != 0x2571) {
            cairo_move_to(cr, 0, p.h);
            cairo_line_to(cr, p.w, 0);
        }
        cairo_stroke(cr);
    } else {
        painted = false;
    }
    cairo_restore(cr);
    return painted;
}

bool draw_block(Painter const& p, char32_t c)
{
    double const w = p.w, h = p.h;
    auto quadrants = [&](bool ul, bool ur, bool ll, bool lr) {
        if (ul)
            p.fill_snapped(0, h / 2, w / 2, h / 2);
        if (ur)
            p.fill_snapped(w / 2, h / 2, w / 2, h / 2);
        if (ll)
            p.fill_snapped(0, 0, w / 2, h / 2);
        if (lr)
            p.fill_snapped(w / 2, 0, w / 2, h / 2);
    };
    if (c == 0x2580)
        p.fill_snapped(0, h / 2, w, h / 2);
    else if (c >= 0x2581 && c <= 0x2588)
        p.fill_snapped(0, 0, w, double(c - 0x2580) * h / 8);
    else if (c >= 0x2589 && c <= 0x258F)
        p.fill_snapped(0, 0, double(0x2590 - c) * w / 8, h);
    else if (c == 0x2590)
        p.fill_snapped(w / 2, 0, w / 2, h);
    else if (c >= 0x2591 && c <= 0x2593) {
        cairo_set_source_rgba(p.cr, 1, 1, 1, 0.25 * double(c - 0x2590));
        p.fill(0, 0, w, h);
        cairo_set_source_rgba(p.cr, 1, 1, 1, 1);
    } else if (c == 0x2594)
        p.fill_snapped(0, 7 * h / 8, w, h / 8);
    else if (c == 0x2595)
        p.fill_snapped(7 * w / 8, 0, w / 8, h);
    else {
        // U+2596 to U+259F: quadrants, upper-left, upper-right, lower-left, lower-right.
        static constexpr std::array<std::array<bool, 4>, 10> quads { { { false, false, true, false }, { false, false, false, true },
            { true, false, false, false }, { true, false, true, true }, { true, false, false, true }, { true, true, true, false },
            { true, true, false, true }, { false, true, false, false }, { false, true, true, false }, { false, true, true, true } } };
        if (c < 0x2596 || c > 0x259F)
            return false;
        auto const& q = quads[c - 0x2596];
        quadrants(q[0], q[1], q[2], q[3]);
    }
    return true;
}

void draw_powerline(Painter const& p, char32_t c, double light)
{
    auto* cr = p.cr;
    bool const right_pointing = c == 0xE0B0 || c == 0xE0B1;
    double const tip = right_pointing ? p.w : 0, base = right_pointing ? 0 : p.w;
    cairo_move_to(cr, base, 0);
    cairo_line_to(cr, tip, p.h / 2);
    cairo_line_to(cr, base, p.h);
    if (c == 0xE0B0 || c == 0xE0B2) {
        cairo_close_path(cr);
        cairo_fill(cr);
    } else {
        cairo_set_line_width(cr, light);
        cairo_stroke(cr);
    }
}

}

bool draw_sprite(cairo_t* cr, char32_t scalar, double width, double height, double scale)
{
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    Painter const p { cr, width, height, scale };
    double const light = std::max(1 / scale, p.snap(height / 12));
    if (scalar >= 0x2500 && scalar <= 0x257F) {
        if (auto arms = ARMS[scalar - 0x2500]; !arms.empty()) {
            draw_arms(p, arms, light);
            return true;
        }
        return draw_special(p, scalar, light);
    }
    if (scalar >= 0x2580 && scalar <= 0x259F)
        return draw_block(p, scalar);
    if (scalar >= 0xE0B0 && scalar <= 0xE0B3) {
        draw_powerline(p, scalar, light);
        return true;
    }
    return false;
}

}
