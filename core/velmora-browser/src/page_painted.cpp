// The agent's readings judged on the page as the engine painted it: the page script gives the
// boxes of every word, the engine paints the whole document into a picture of its own (nothing
// the person sees changes), and each box is judged on its pixels there.

#include "page_letters.h"
#include "page_pixels.h"

#include <velmora/browser/page.h>

#include <velmora/webview/async_wait.h>
#include <velmora/webview/webview.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

namespace velmora::browser::page {

namespace {

// A pixel is ink when it differs from the box's ground by this much of 255 in some channel:
// below it, a text stands no more apart from its ground than a faint tint.
constexpr int INK_CONTRAST = 24;
// A box whose ink is fewer pixels than this shows no text.
constexpr int INK_PIXELS = 3;
// A word's box whose ink is less than this share of the pixels looked at shows no letters: the
// strokes of a glyph fill a tenth of its box or more, a period's a twentieth, and a font whose
// glyphs are specks leaves far less.
constexpr double INK_SHARE = 1.0 / 20;
// How far around a box its surroundings are looked at, in picture pixels.
constexpr int RING = 3;
// A box larger than this is looked at on a grid of about this many pixels.
constexpr long LOOKED_AT = 1L << 16;
// How far along the way from the ground to a glyph's colour a pixel of its ink lies (its faint
// anti-aliased edges nearer the ground, a blurred shadow's core past it), and how far off that
// way, in 255ths a channel.
constexpr double STROKE_FROM = 0.3, STROKE_TO = 1.4;
constexpr double STROKE_OFF = 56;

// Counts of colours, kept between boxes: only the colours a box met are set back, since a box
// meets few of them.
struct Counts {
    std::array<int, 4096> of {};
    std::vector<int> met;
    int& operator[](int bin)
    {
        auto& count = of[static_cast<std::size_t>(bin)];
        if (count == 0)
            met.push_back(bin);
        return count;
    }
    int at(int bin) const { return of[static_cast<std::size_t>(bin)]; }
    void clear()
    {
        for (int bin : met)
            of[static_cast<std::size_t>(bin)] = 0;
        met.clear();
    }
};

// A colour the box's own glyphs are drawn in, as it stands over the box's ground: the way from
// the ground to it, and its length squared.
struct Stroke {
    double r = 0, g = 0, b = 0, length = 0;
};

// Whether a pixel is ink of one of the strokes: it lies on the way from the ground towards the
// stroke's colour (anti-aliasing draws a glyph's edges part of the way), and stands out from the
// ground by INK_CONTRAST.
bool of_strokes(Rgb c, Rgb ground, std::vector<Stroke> const& strokes)
{
    double const vr = c.r - ground.r, vg = c.g - ground.g, vb = c.b - ground.b;
    if (std::max({ std::abs(vr), std::abs(vg), std::abs(vb) }) < INK_CONTRAST)
        return false;
    for (auto const& s : strokes) {
        double const t = (vr * s.r + vg * s.g + vb * s.b) / s.length;
        if (t < STROKE_FROM || t > STROKE_TO)
            continue;
        if (std::max({ std::abs(vr - t * s.r), std::abs(vg - t * s.g), std::abs(vb - t * s.b) }) <= STROKE_OFF)
            return true;
    }
    return false;
}

bool inked(webview::PagePicture const& picture, double scale, InkBox const& box, std::span<InkColour const> colours, Counts& ring,
    Counts& own)
{
    if (!(box.width > 0) || !(box.height > 0) || !std::isfinite(box.x) || !std::isfinite(box.y))
        return false;
    auto const clamp_x = [&](double v) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(picture.width))); };
    auto const clamp_y = [&](double v) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(picture.height))); };
    int const x0 = clamp_x(std::floor(box.x * scale)), x1 = clamp_x(std::ceil((box.x + box.width) * scale));
    int const y0 = clamp_y(std::floor(box.y * scale)), y1 = clamp_y(std::ceil((box.y + box.height) * scale));
    if (x1 <= x0 || y1 <= y0)
        return false;
    long const area = static_cast<long>(x1 - x0) * (y1 - y0);
    int const step = area > LOOKED_AT ? static_cast<int>(std::ceil(std::sqrt(static_cast<double>(area) / LOOKED_AT))) : 1;
    int const rx0 = std::max(0, x0 - RING), rx1 = std::min(picture.width, x1 + RING);
    int const ry0 = std::max(0, y0 - RING), ry1 = std::min(picture.height, y1 + RING);
    // Each pixel of the ring around the box, once.
    auto const around = [&](auto&& each) {
        for (int y = ry0; y < ry1; ++y) {
            bool const inside_rows = y >= y0 && y < y1;
            for (int x = rx0; x < rx1; ++x) {
                if (inside_rows && x == x0) {
                    x = x1 - 1;
                    continue;
                }
                each(pixel_at(picture, x, y));
            }
        }
    };
    auto const within = [&](auto&& each) {
        for (int y = y0; y < y1; y += step)
            for (int x = x0; x < x1; x += step)
                each(pixel_at(picture, x, y));
    };

    own.clear();
    int ground_bin = 0;
    within([&](Rgb c) {
        auto const bin = bin_of(c);
        if (++own[bin] > own.at(ground_bin))
            ground_bin = bin;
    });
    // The ground's own colour: the mean of its pixels.
    long sr = 0, sg = 0, sb = 0, n = 0;
    within([&](Rgb c) {
        if (bin_of(c) != ground_bin)
            return;
        sr += c.r, sg += c.g, sb += c.b, ++n;
    });
    Rgb const ground { static_cast<int>(sr / std::max(1L, n)), static_cast<int>(sg / std::max(1L, n)), static_cast<int>(sb / std::max(1L, n)) };

    std::vector<Stroke> strokes;
    std::vector<Stroke> const* ink_colours = nullptr;
    if (!colours.empty()) {
        // Only ink of the box's own colours is its glyphs: what another text, a picture or a
        // pattern drew there is not, and a colour its ground takes cannot show at all.
        for (auto const& colour : colours) {
            double const a = std::clamp(colour.alpha, 0.0, 1.0);
            Stroke s { (colour.r - ground.r) * a, (colour.g - ground.g) * a, (colour.b - ground.b) * a, 0 };
            s.length = s.r * s.r + s.g * s.g + s.b * s.b;
            if (std::max({ std::abs(s.r), std::abs(s.g), std::abs(s.b) }) >= INK_CONTRAST)
                strokes.push_back(s);
        }
        if (strokes.empty())
            return false;
        ink_colours = &strokes;
    }

    ring.clear();
    int ring_total = 0;
    around([&](Rgb c) {
        ++ring[bin_of(c)];
        ++ring_total;
    });
    auto const rare_around = [&](int bin) { return ring_total == 0 || ring.at(bin) * 8 <= ring_total; };
    // A box on a ground of its own (a highlight, a button's face) shows whatever differs from
    // that ground; one on the ground around it shows only what is not found around it too, so
    // a pattern laid over it and beyond is no text.
    bool const own_ground = rare_around(ground_bin);
    long const looked = static_cast<long>((x1 - x0 + step - 1) / step) * ((y1 - y0 + step - 1) / step);
    int const needed = box.word ? std::max(INK_PIXELS, static_cast<int>(std::ceil(static_cast<double>(looked) * INK_SHARE))) : INK_PIXELS;
    int ink = 0;
    for (int y = y0; y < y1; y += step)
        for (int x = x0; x < x1; x += step) {
            auto const c = pixel_at(picture, x, y);
            if (ink_colours ? !of_strokes(c, ground, *ink_colours) : distance(c, ground) < INK_CONTRAST)
                continue;
            if (!own_ground && !rare_around(bin_of(c)))
                continue;
            if (++ink >= needed)
                return true;
        }
    return false;
}

// The pixels of the whole-document pictures readings hold at once, within PICTURE_PIXELS_AT_ONCE:
// several readings of long pages at once take turns rather than each holding a picture.
class PictureRoom {
public:
    static PictureRoom& shared()
    {
        static auto* room = new PictureRoom;
        return *room;
    }
    bool take(double pixels)
    {
        std::unique_lock lock(m_mutex);
        // No longer than the quit: a worker waiting here holds the exit up.
        if (!m_freed.wait_for(lock, base::host_shutdown_token(), PICTURE_ROOM_WAIT, [&] { return m_held + pixels <= PICTURE_PIXELS_AT_ONCE; }))
            return false;
        m_held += pixels;
        return true;
    }
    void give_back(double pixels)
    {
        {
            std::lock_guard lock(m_mutex);
            m_held -= pixels;
        }
        m_freed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_freed;
    double m_held = 0;
};

// The words the page script collects for a reading, over as many evaluations as a long page
// needs on a loaded machine. One that the page keeps changing under fails as a collection that
// failed in the page script does: the reading then judges none of its words.
Result<json::Value> collect_words(std::string const& tab_id, json::Value const& collect)
{
    auto words = page_call(tab_id, "painted_words", collect);
    auto const since = std::chrono::steady_clock::now();
    for (int restarts = 0; words && words->value("more", false);) {
        auto const token = words->value("token", std::string());
        if (std::chrono::steady_clock::now() - since > COLLECTION_BOUND)
            return std::unexpected(action_error(
                "failed", "the page's words were still being collected when the collection's time was up"));
        auto again = collect;
        again["resume"] = token;
        words = page_call(tab_id, "painted_words", std::move(again));
        if (words && words->value("token", std::string()) != token && ++restarts > COLLECTION_RESTARTS)
            return std::unexpected(action_error("failed", "the page kept changing while its words were collected"));
    }
    return words;
}

double number(json::Value const& object, char const* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->get<double>() : 0;
}

}

std::string inked_boxes(webview::PagePicture const& picture, double scale, std::vector<InkBox> const& boxes,
    std::vector<std::vector<InkColour>> const& palette)
{
    std::string verdicts(boxes.size(), '0');
    if (!picture.pixels || picture.width <= 0 || picture.height <= 0 || !(scale > 0))
        return verdicts;
    Counts ring, own;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        auto const ink = boxes[i].ink;
        std::span<InkColour const> colours;
        if (ink > 0 && static_cast<std::size_t>(ink) < palette.size())
            colours = palette[static_cast<std::size_t>(ink)];
        if (inked(picture, scale, boxes[i], colours, ring, own))
            verdicts[i] = '1';
    }
    return verdicts;
}

namespace {

// The colours of each box's own glyphs, as the page script listed them.
std::vector<std::vector<InkColour>> palette_of(json::Value const& words)
{
    std::vector<std::vector<InkColour>> palette;
    if (auto const given = words.find("palette"); given != words.end() && given->is_array())
        for (auto const& entry : *given) {
            auto& colours = palette.emplace_back();
            if (entry.is_array())
                for (auto const& c : entry)
                    if (c.is_array() && c.size() == 4 && std::all_of(c.begin(), c.end(), [](auto const& v) { return v.is_number(); }))
                        colours.push_back({ c[0].get<int>(), c[1].get<int>(), c[2].get<int>(), c[3].get<double>() });
        }
    return palette;
}

struct SplitBoxes {
    std::vector<InkBox> in_view, in_document;
    std::vector<bool> seen_in_view;
    // Which box of the collection each box of the two is.
    std::vector<std::size_t> view_at, document_at;
};

struct ViewRect {
    double x, y, width, height;
};

// What lies within the window now, or is held in it, is judged on what the view shows (its
// boxes placed in the view); the rest of the document on the picture of the whole of it.
SplitBoxes split_boxes(json::Value const& boxes, json::Value const& inks, std::string const& kinds, std::string const& held, ViewRect view)
{
    SplitBoxes split;
    split.seen_in_view.reserve(held.size());
    for (std::size_t i = 0; i + 3 < boxes.size(); i += 4) {
        auto const at = [&](std::size_t k) { return boxes[i + k].is_number() ? boxes[i + k].get<double>() : 0.0; };
        auto const& ink = inks[i / 4];
        InkBox box { at(0), at(1), at(2), at(3), ink.is_number_integer() ? ink.get<int>() : 0, kinds[i / 4] == '1' };
        bool const in = held[i / 4] == '1'
            || (box.x >= view.x && box.y >= view.y && box.x + box.width <= view.x + view.width && box.y + box.height <= view.y + view.height);
        split.seen_in_view.push_back(in);
        (in ? split.view_at : split.document_at).push_back(i / 4);
        if (in)
            split.in_view.push_back({ box.x - view.x, box.y - view.y, box.width, box.height, box.ink, box.word });
        else
            split.in_document.push_back(box);
    }
    return split;
}

}

Result<json::Value> painted_call(std::string const& tab_id, std::string const& op, json::Value args)
{
    if (args.is_null())
        args = json::Value::object();
    // A reading whose words no picture can judge still reads the page's title, address and
    // structure, and counts every word it meets, saying why: no word is given unjudged.
    auto const unjudged_read = [&](std::string why) {
        args["painted"] = json::Value { { "failed", std::move(why) } };
        return page_call(tab_id, op, args);
    };
    // The words of the part the reading reads, when it names one.
    json::Value collect = json::Value::object();
    // Past what one picture holds, what lies out of view is counted, not measured.
    collect["bound"] = MAX_PICTURE_PIXELS;
    for (auto key : { "root", "target" })
        if (auto found = args.find(key); found != args.end() && found->is_object() && !collect.contains("root"))
            collect["root"] = *found;
    // A reading an approval is bound to quotes the words drawn beside its element (a box's
    // label, the text on its line) as well as in it.
    auto const flag = [&](char const* key) { auto found = args.find(key); return found != args.end() && *found == true; };
    if (collect.contains("root") && flag("bind")) {
        collect["beside"] = true;
        collect["control"] = flag("control");
    }
    auto words = collect_words(tab_id, collect);
    // A page that does not answer (busy, gone) is not asked again: the reading fails as it
    // would have. A collection that failed in the page script, or that the page kept from
    // finishing, leaves every word of the reading unjudged.
    if (!words && !(words.error().kind() == BrowserAutomationError::Kind::Action && words.error().action_kind() != "not_found"))
        return std::unexpected(std::move(words).error());
    if (!words)
        return unjudged_read(words.error().detail());
    auto const width = number(*words, "width"), height = number(*words, "height");
    auto const token = words->value("token", std::string());
    auto const found = words->find("boxes");
    if (token.empty() || found == words->end() || !found->is_array() || found->size() % 4 != 0 || !(width > 0) || !(height > 0))
        return unjudged_read("the page's words came back malformed");
    auto const held = words->value("held", std::string());
    if (held.size() != found->size() / 4)
        return unjudged_read("the page's words came back malformed");
    auto const palette = palette_of(*words);
    auto const inks = words->find("inks");
    if (inks == words->end() || !inks->is_array() || inks->size() != held.size())
        return unjudged_read("the page's words came back malformed");
    // Which boxes are a word's glyphs.
    auto const kinds = words->value("kinds", std::string());
    if (kinds.size() != held.size())
        return unjudged_read("the page's words came back malformed");
    // What lies within the window now is judged on what the view shows, as is what is held in
    // the window; the rest of the document on the picture of the whole of it.
    auto const sx = number(*words, "scroll_x"), sy = number(*words, "scroll_y");
    auto const vw = number(*words, "view_width"), vh = number(*words, "view_height");
    auto const [in_view, in_document, seen_in_view, view_at, document_at] = split_boxes(*found, *inks, kinds, held, { sx, sy, vw, vh });
    LetterProof letters(*words, held.size(), palette);
    auto view = automation::browser_tab_webview(tab_id);
    if (!view || !*view)
        return unjudged_read("the page could not be painted");
    // Each picture the engine paints, or none when it does not come within `bound`.
    // The lines of the texts drawn in a font the page loaded are cut out of each picture as it
    // is judged, and read once both are let go.
    auto const judge = [&](bool whole, double css_width, std::vector<InkBox> const& boxes, std::vector<std::size_t> const& at,
                           std::chrono::milliseconds bound) -> std::optional<std::string> {
        auto pending = (*view)->take_page_picture(whole);
        if (webview::wait_for_main_thread(pending, bound) != base::OneShotStatus::Ready)
            return std::nullopt;
        auto picture = pending.take();
        if (!picture || !*picture || !(css_width > 0))
            return std::nullopt;
        auto const scale = (*picture)->width / css_width;
        auto verdicts = inked_boxes(**picture, scale, boxes, palette);
        letters.cut(**picture, scale, boxes, at, verdicts);
        return verdicts;
    };
    // A word no picture judged is not given as the page's text ('2', see "painted_words"): a
    // document past what one picture holds, or too costly to paint, is judged on the view's
    // picture alone, and a picture that does not come judges nothing.
    auto const unjudged = [](std::size_t count) { return std::string(count, '2'); };
    // What a picture costs is counted in CSS pixels: a screen scaled up paints more pixels for
    // each, and reads all the same as a plain one.
    auto const pixels = width * height;
    auto const view_pixels = std::max(1.0, vw * vh);
    // The device's pixels to a CSS pixel along each side: a screen scaled by two paints four
    // pixels for each, and its view's picture takes about four times as long. What the view's
    // picture says a pixel costs is taken back to a CSS pixel of a plain screen, and the whole
    // picture is waited for as much longer, so that the same page reads the same at any scale.
    auto const device_scale = std::clamp(number(*words, "device_pixel_ratio"), 1.0, 4.0);
    auto const device_share = device_scale * device_scale;
    // The engine paints no picture longer than MAX_PICTURE_SIDE of its pixels on a side: one
    // that would be is not asked for.
    bool const whole_fits = pixels <= MAX_PICTURE_PIXELS && width * device_scale <= MAX_PICTURE_SIDE
        && height * device_scale <= MAX_PICTURE_SIDE;
    // A document much larger than the view has the view painted first, even with nothing to
    // judge there, to learn what its pixels cost: the whole of it at that cost a pixel is
    // painted only within PAINT_BUDGET.
    bool const costly = !in_document.empty() && whole_fits && pixels > PAINT_TRIAL_VIEWS * view_pixels;
    std::optional<std::string> judged_in_view = in_view.empty() && !costly ? std::optional(std::string()) : std::nullopt;
    std::chrono::steady_clock::duration view_paint {};
    if (!judged_in_view) {
        auto const started = std::chrono::steady_clock::now();
        judged_in_view
            = judge(false, vw, in_view, view_at, std::chrono::duration_cast<std::chrono::milliseconds>(webview::SNAPSHOT_TIMEOUT));
        view_paint = std::chrono::steady_clock::now() - started;
    }
    std::optional<std::string> judged_in_document;
    if (!judged_in_view) {
        judged_in_view = unjudged(in_view.size());
        judged_in_document = unjudged(in_document.size());
    } else if (in_document.empty()) {
        judged_in_document = std::string();
    } else if (!whole_fits || (costly && view_paint * (pixels / view_pixels / device_share) > PAINT_BUDGET) || !PictureRoom::shared().take(pixels)) {
        judged_in_document = unjudged(in_document.size());
    } else {
        auto const wait = std::min<std::chrono::milliseconds>(std::chrono::duration_cast<std::chrono::milliseconds>(WHOLE_PICTURE_WAIT * device_share),
            std::chrono::duration_cast<std::chrono::milliseconds>(webview::FULL_PAGE_TIMEOUT));
        judged_in_document = judge(true, width, in_document, document_at, wait);
        PictureRoom::shared().give_back(pixels);
        if (!judged_in_document)
            judged_in_document = unjudged(in_document.size());
    }
    std::string verdicts;
    verdicts.reserve(held.size());
    std::size_t next_view = 0, next_document = 0;
    for (bool in : seen_in_view)
        verdicts += in ? (*judged_in_view)[next_view++] : (*judged_in_document)[next_document++];
    letters.prove(verdicts);
    args["painted"] = json::Value { { "token", token }, { "drawn", std::move(verdicts) } };
    return page_call(tab_id, op, std::move(args));
}

}
