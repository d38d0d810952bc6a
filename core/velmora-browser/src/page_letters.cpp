// The letters of texts drawn in a font the page loaded, read off the painted picture.

#include "page_letters.h"

#include "page_pixels.h"

#include <velmora/base/text/edit_distance.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora::browser::page {

namespace {

namespace words = media::picture_words;

// The longest text whose letters are compared: a longer one (a paragraph of a script written
// without blanks) is not read.
constexpr std::size_t MOST_LETTERS = 4096;

// The letters and digits of a text as they are compared: in decomposed form (accents apart
// from their letters, ligatures and full-width forms as their plain letters) with case folded,
// the marks that combine with a letter dropped with every blank, mark of punctuation, symbol,
// pictograph and private character an icon font draws. Letters with a stroke rather than an
// accent go as their plain ones, and the engine's look-alikes as one: the stroke of l, I, i,
// 1, | and !, the ring of o and 0.
std::u32string folded(std::string_view text)
{
    std::u32string out;
    UErrorCode status = U_ZERO_ERROR;
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    auto const* decomposed = icu::Normalizer2::getNFKDInstance(status);
    if (U_SUCCESS(status) && decomposed) {
        auto apart = decomposed->normalize(source, status);
        if (U_SUCCESS(status))
            source = std::move(apart);
    }
    source.foldCase();
    auto const put = [&](char32_t letter) {
        if (letter == U'i' || letter == U'1')
            letter = U'l';
        else if (letter == U'0')
            letter = U'o';
        out += letter;
    };
    for (int32_t at = 0; at < source.length();) {
        UChar32 const c = source.char32At(at);
        at += U16_LENGTH(c);
        switch (c) {
        case U'|':
        case U'!':
        case 0x0131: // dotless i
        case 0x0142: // l with a stroke
            put(U'l');
            continue;
        case 0x00F8: // o with a stroke
            put(U'o');
            continue;
        case 0x0111: // d with a stroke
        case 0x00F0: // eth
            put(U'd');
            continue;
        case 0x0127: // h with a stroke
            put(U'h');
            continue;
        case 0x0167: // t with a stroke
            put(U't');
            continue;
        case 0x00E6: // ae
            out += U"ae";
            continue;
        case 0x0153: // oe
            out += U"oe";
            continue;
        default:
            break;
        }
        if (u_isalnum(c))
            put(static_cast<char32_t>(c));
    }
    return out;
}

// A box to be read, in the picture's pixels.
struct Wanted {
    std::size_t local = 0, box = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double height() const { return y1 - y0; }
    double middle() const { return (y0 + y1) / 2; }
};

// The boxes on one line, left to right, and the part of the picture cut for them.
struct Line {
    std::vector<Wanted> boxes;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The boxes in rows, each box in the row whose middle lies within its own, and each row in
// lines left to right, a new one past a wide gap or MAX_LETTER_LINE.
std::vector<Line> lines_of(std::vector<Wanted> wanted, int width, int height)
{
    std::sort(wanted.begin(), wanted.end(), [](auto const& a, auto const& b) { return a.middle() < b.middle(); });
    std::vector<std::vector<Wanted>> rows;
    for (auto const& box : wanted) {
        auto row = std::find_if(rows.rbegin(), rows.rend(), [&](auto const& r) {
            auto const& first = r.front();
            return std::abs(box.middle() - first.middle()) <= first.height() * 0.35 && box.height() <= first.height() * 1.6
                && box.height() * 1.6 >= first.height();
        });
        if (row != rows.rend())
            row->push_back(box);
        else
            rows.push_back({ box });
    }
    std::vector<Line> lines;
    for (auto& row : rows) {
        std::sort(row.begin(), row.end(), [](auto const& a, auto const& b) { return a.x0 < b.x0; });
        double const h = row.front().height();
        // Room round the letters for the engine to find the line: a little of what lies beside
        // them comes with it, and is read as no box's.
        int const pad_x = static_cast<int>(std::ceil(h * 0.3)), pad_y = static_cast<int>(std::ceil(h * 0.15));
        Line* line = nullptr;
        for (auto const& box : row) {
            if (!line || box.x0 - line->x1 > 2 * h || box.x1 + pad_x - line->x0 > MAX_LETTER_LINE) {
                line = &lines.emplace_back();
                line->x0 = std::max(0, static_cast<int>(std::floor(box.x0)) - pad_x);
                line->y0 = std::max(0, static_cast<int>(std::floor(box.y0)) - pad_y);
                line->x1 = line->x0, line->y1 = line->y0;
            }
            line->boxes.push_back(box);
            line->x1 = std::max(line->x1, std::min(width, static_cast<int>(std::ceil(box.x1)) + pad_x));
            line->y0 = std::min(line->y0, std::max(0, static_cast<int>(std::floor(box.y0)) - pad_y));
            line->y1 = std::max(line->y1, std::min(height, static_cast<int>(std::ceil(box.y1)) + pad_y));
        }
    }
    return lines;
}

// A stroke colour as it stands over the ground: the way from the ground to it.
struct Way {
    double r = 0, g = 0, b = 0, length = 0;
};

// The part of the picture a line lies in, grey: each pixel as dark as it is of the glyphs'
// own colours over the line's ground (what another text or a picture drew there in other
// colours is left out), or, with no colours known, as far as it stands from the ground.
words::Grey grey_of(webview::PagePicture const& picture, Line const& line, std::vector<std::vector<InkColour>> const& palette,
    std::vector<InkBox> const& boxes)
{
    words::Grey grey { line.x1 - line.x0, line.y1 - line.y0, {} };
    if (grey.width < 2 || grey.height < 2)
        return {};
    std::array<int, 4096> counts {};
    int ground_bin = 0;
    for (int y = line.y0; y < line.y1; ++y)
        for (int x = line.x0; x < line.x1; ++x) {
            auto const bin = bin_of(pixel_at(picture, x, y));
            if (++counts[static_cast<std::size_t>(bin)] > counts[static_cast<std::size_t>(ground_bin)])
                ground_bin = bin;
        }
    long sr = 0, sg = 0, sb = 0, n = 0;
    for (int y = line.y0; y < line.y1; ++y)
        for (int x = line.x0; x < line.x1; ++x)
            if (auto const c = pixel_at(picture, x, y); bin_of(c) == ground_bin)
                sr += c.r, sg += c.g, sb += c.b, ++n;
    n = std::max(1L, n);
    Rgb const ground { static_cast<int>(sr / n), static_cast<int>(sg / n), static_cast<int>(sb / n) };
    std::vector<Way> ways;
    bool any_ink = false;
    for (auto const& box : line.boxes) {
        auto const ink = boxes[box.local].ink;
        if (ink <= 0 || static_cast<std::size_t>(ink) >= palette.size()) {
            any_ink = true;
            continue;
        }
        for (auto const& colour : palette[static_cast<std::size_t>(ink)]) {
            double const a = std::clamp(colour.alpha, 0.0, 1.0);
            Way w { (colour.r - ground.r) * a, (colour.g - ground.g) * a, (colour.b - ground.b) * a, 0 };
            w.length = w.r * w.r + w.g * w.g + w.b * w.b;
            if (w.length > 0)
                ways.push_back(w);
        }
    }
    // How far off the way to a glyph's colour a pixel of its ink may lie, in 255ths a channel.
    constexpr double OFF_THE_WAY = 56;
    grey.pixels.resize(static_cast<std::size_t>(grey.width) * static_cast<std::size_t>(grey.height), 255);
    auto* out = grey.pixels.data();
    for (int y = line.y0; y < line.y1; ++y)
        for (int x = line.x0; x < line.x1; ++x, ++out) {
            auto const c = pixel_at(picture, x, y);
            double dark = 0;
            if (any_ink || ways.empty())
                dark = std::min(1.0, distance(c, ground) / 128.0);
            double const vr = c.r - ground.r, vg = c.g - ground.g, vb = c.b - ground.b;
            for (auto const& w : ways) {
                double const t = (vr * w.r + vg * w.g + vb * w.b) / w.length;
                if (t > dark && std::max({ std::abs(vr - t * w.r), std::abs(vg - t * w.g), std::abs(vb - t * w.b) }) <= OFF_THE_WAY)
                    dark = std::min(1.0, t);
            }
            *out = static_cast<unsigned char>(std::lround(255 * (1 - dark)));
        }
    return grey;
}

}

bool letters_read_as(std::string_view text, std::string_view read)
{
    auto const wanted = folded(text), got = folded(read);
    if (wanted.size() > MOST_LETTERS)
        return false;
    return velmora::base::edit_distance(wanted, got.substr(0, 2 * MOST_LETTERS)) <= wanted.size() / 4;
}

LetterProof::LetterProof(json::Value const& words, std::size_t boxes, std::vector<std::vector<InkColour>> const& palette)
    : m_text_of(boxes, -1)
    , m_palette(palette)
{
    auto const given = words.find("letters");
    if (given == words.end() || !given->is_array())
        return;
    for (std::size_t i = 0; i + 2 < given->size(); i += 3) {
        auto const& first = (*given)[i];
        auto const& count = (*given)[i + 1];
        auto const& text = (*given)[i + 2];
        if (!first.is_number_unsigned() || !count.is_number_unsigned() || !text.is_string())
            continue;
        auto const f = first.get<std::size_t>(), c = count.get<std::size_t>();
        if (c == 0 || f >= boxes || c > boxes - f)
            continue;
        // A text of no letters (a mark of punctuation, a dash) says nothing a font could turn.
        if (folded(text.get_ref<std::string const&>()).empty())
            continue;
        for (auto b = f; b < f + c; ++b)
            m_text_of[b] = static_cast<int>(m_texts.size());
        m_texts.push_back({ f, c, text.get<std::string>(), false });
    }
}

void LetterProof::cut(webview::PagePicture const& picture, double scale, std::vector<InkBox> const& boxes, std::vector<std::size_t> const& at,
    std::string_view verdicts)
{
    if (m_texts.empty() || !picture.pixels || picture.width <= 0 || picture.height <= 0 || !(scale > 0))
        return;
    std::vector<Wanted> wanted;
    for (std::size_t i = 0; i < boxes.size() && i < at.size() && i < verdicts.size(); ++i) {
        auto const& box = boxes[i];
        if (verdicts[i] != '1' || m_text_of[at[i]] < 0)
            continue;
        Wanted w { i, at[i], std::clamp(box.x * scale, 0.0, static_cast<double>(picture.width)),
            std::clamp(box.y * scale, 0.0, static_cast<double>(picture.height)),
            std::clamp((box.x + box.width) * scale, 0.0, static_cast<double>(picture.width)),
            std::clamp((box.y + box.height) * scale, 0.0, static_cast<double>(picture.height)) };
        if (w.x1 - w.x0 < 1 || w.y1 - w.y0 < 1 || w.x1 - w.x0 > MAX_LETTER_LINE) {
            m_texts[static_cast<std::size_t>(m_text_of[at[i]])].unread = true;
            continue;
        }
        wanted.push_back(w);
    }
    for (auto const& line : lines_of(std::move(wanted), picture.width, picture.height)) {
        auto grey = m_lines.size() < MAX_LETTER_LINES ? grey_of(picture, line, m_palette, boxes) : words::Grey {};
        if (grey.pixels.empty()) {
            for (auto const& box : line.boxes)
                m_texts[static_cast<std::size_t>(m_text_of[box.box])].unread = true;
            continue;
        }
        for (auto const& box : line.boxes)
            m_placed.push_back({ box.box, m_lines.size(), box.x0 - line.x0, box.y0 - line.y0, box.x1 - line.x0, box.y1 - line.y0 });
        m_lines.push_back(std::move(grey));
    }
}

void LetterProof::prove(std::string& verdicts)
{
    if (m_texts.empty() || verdicts.size() != m_text_of.size())
        return;
    // The letters read at each box cut out, left to right.
    std::vector<std::string> read_at(m_text_of.size());
    std::vector<bool> read(m_text_of.size(), false);
    if (!m_lines.empty()) {
        auto letters = words::read_letters(std::move(m_lines));
        m_lines.clear();
        if (letters)
            for (auto const& placed : m_placed) {
                if (placed.line >= letters->size())
                    continue;
                read[placed.box] = true;
                for (auto const& letter : (*letters)[placed.line]) {
                    double const mx = letter.area.x + letter.area.width / 2, my = letter.area.y + letter.area.height / 2;
                    if (mx >= placed.x0 && mx < placed.x1 && my >= placed.y0 && my < placed.y1)
                        read_at[placed.box] += letter.text;
                }
            }
    }
    for (auto const& text : m_texts) {
        bool drawn = false, unread = text.unread;
        std::string letters;
        for (auto b = text.first; b < text.first + text.count; ++b) {
            if (verdicts[b] != '1')
                continue;
            drawn = true;
            unread = unread || !read[b];
            letters += read_at[b];
        }
        if (!drawn)
            continue;
        char const verdict = unread ? '2' : letters_read_as(text.text, letters) ? '1' : '0';
        if (verdict == '1')
            continue;
        for (auto b = text.first; b < text.first + text.count; ++b)
            if (verdicts[b] == '1')
                verdicts[b] = verdict;
    }
}

}
