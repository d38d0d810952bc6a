#pragma once

// The letters of the texts a reading finds drawn in a font the page loaded. Such a font may
// draw any shape for a letter (a dot for each letter of a sentence, the letters of other
// words), so the ink in a word's box proves nothing of what it says: the lines these texts lie
// on are cut out of the painted picture and read by the OCR engine, and a text stays drawn
// only where the letters read at its boxes are its own.

#include <velmora/browser/page.h>
#include <velmora/media/picture_words.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::browser::page {

// The most lines of such texts one reading reads: the words of the lines past them are
// counted, not given. A line is no wider than MAX_LETTER_LINE picture pixels.
inline constexpr std::size_t MAX_LETTER_LINES = 48;
inline constexpr int MAX_LETTER_LINE = 4096;

// Whether the letters read at a text's boxes are its own: the same letters and digits, but
// for about one in four (the engine's misreadings), blanks and marks aside, in any case.
bool letters_read_as(std::string_view text, std::string_view read);

class LetterProof {
public:
    // The texts of a collection that are drawn in a font the page loaded ("letters": each
    // text's first box, its count of boxes and its text), among `boxes` boxes, drawn in the
    // colours of `palette`.
    LetterProof(json::Value const& words, std::size_t boxes, std::vector<std::vector<InkColour>> const& palette);

    // Cuts out of a picture (`scale` of its pixels a CSS pixel) the lines of the boxes judged on
    // it that hold such a text and show ink ('1' in `verdicts`): `boxes[i]` is box `at[i]` of
    // the collection.
    void cut(webview::PagePicture const& picture, double scale, std::vector<InkBox> const& boxes, std::vector<std::size_t> const& at,
        std::string_view verdicts);

    // Reads the lines cut and amends the collection's verdicts: the boxes of a text whose
    // letters are not its own are not drawn ('0'), and those of a text no letters were read of
    // (past MAX_LETTER_LINES, the engine failed) are judged by no picture ('2').
    void prove(std::string& verdicts);

private:
    struct Text {
        std::size_t first = 0, count = 0;
        std::string text;
        // A box of it was not cut out to be read.
        bool unread = false;
    };
    // A box cut out to be read: where it lies in its line's picture, in that picture's pixels.
    struct Placed {
        std::size_t box = 0, line = 0;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    std::vector<Text> m_texts;
    // Per box of the collection, the text it is a box of, or -1.
    std::vector<int> m_text_of;
    std::vector<std::vector<InkColour>> const& m_palette;
    std::vector<media::picture_words::Grey> m_lines;
    std::vector<Placed> m_placed;
};

}
