// The host side of the page script: its version, element targets, the record of issued refs,
// the reading of answers, the tab console store, cookie matching and upload types.

#include "page_letters.h"

#include <velmora/browser/automation.h>
#include <velmora/browser/page.h>
#include <velmora/browser/tabs.h>

#include <velmora/webview/platform.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace velmora;
using namespace velmora::browser;
using namespace velmora::browser::page;

namespace {

json::Value parse(std::string_view text) { return json::Value::parse(text); }

// A picture of a white page, 120 by 60 CSS pixels at `scale` pixels each, to paint on.
struct Painting {
    int scale = 1;
    int width = 120 * scale, height = 60 * scale;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), 255);
    // Fills a rect of CSS pixels, every `every`-th column only when given.
    void fill(int x, int y, int w, int h, std::uint8_t grey, int every = 1)
    {
        for (int py = y * scale; py < (y + h) * scale; ++py)
            for (int px = x * scale; px < (x + w) * scale; px += every) {
                auto* p = bytes.data() + (py * width + px) * 4;
                p[0] = p[1] = p[2] = grey;
                p[3] = 255;
            }
    }
    webview::PagePicture picture() const
    {
        webview::PagePicture out;
        out.width = width, out.height = height, out.stride = width * 4, out.scale = scale;
        out.pixels = std::shared_ptr<std::uint8_t const>(bytes.data(), [](std::uint8_t const*) { });
        return out;
    }
};

}

// A word's box is drawn where its pixels carry ink that stands apart from its own ground and from
// what lies around it: strokes on the page, light strokes on a dark box of its own; not a box of
// one colour (a cover, a text in the colour of its ground), a faint tint, a pattern laid over it
// and beyond, or a box outside the picture.
TEST(PaintedPage, ABoxIsDrawnWhereItsInkStandsOutFromWhatSurroundsIt)
{
    for (int scale : { 1, 2 }) {
        SCOPED_TRACE(scale);
        Painting page { scale };
        page.fill(12, 12, 20, 1, 0);         // strokes of a word on the page
        page.fill(12, 18, 1, 4, 0);
        page.fill(40, 10, 24, 12, 0);        // a black box, with light strokes of its own
        page.fill(44, 14, 12, 1, 255);
        page.fill(70, 10, 24, 12, 0);        // a black box and nothing on it
        page.fill(12, 34, 20, 1, 244);       // a faint tint
        page.fill(60, 30, 50, 26, 0, 3);     // stripes over a box and far around it
        auto const picture = page.picture();
        std::vector<InkBox> boxes { { 10, 10, 24, 14 }, { 40, 10, 24, 12 }, { 70, 10, 24, 12 }, { 10, 30, 24, 10 },
            { 70, 36, 20, 12 }, { 2, 42, 20, 10 }, { 200, 10, 20, 10 }, { 10, 10, 0, 14 } };
        EXPECT_EQ(inked_boxes(picture, scale, boxes), "11000000");
    }
    EXPECT_EQ(inked_boxes(webview::PagePicture {}, 1, { { 0, 0, 10, 10 } }), "0") << "no picture, nothing drawn";
}

// A box whose glyphs' colours are known is drawn only by ink of those colours over its ground:
// black strokes under a white or a red text are not that text's, nor under a black one drawn
// at half its alpha (which draws grey, as the grey strokes are), and a colour drawn at next to
// no alpha shows nothing.
TEST(PaintedPage, OnlyInkOfABoxsOwnColoursDrawsIt)
{
    Painting page;
    page.fill(12, 12, 20, 1, 0);
    page.fill(12, 18, 1, 4, 0);
    page.fill(62, 12, 20, 1, 128);
    page.fill(62, 18, 1, 4, 128);
    auto const picture = page.picture();
    std::vector<std::vector<InkColour>> const palette { {}, { { 0, 0, 0, 1 } }, { { 255, 255, 255, 1 } }, { { 220, 0, 0, 1 } },
        { { 0, 0, 0, 0.5 } }, { { 0, 0, 0, 0.02 } }, { { 255, 255, 255, 1 }, { 0, 0, 0, 1 } } };
    std::vector<InkBox> boxes;
    for (int ink = 0; ink < static_cast<int>(palette.size()); ++ink)
        boxes.push_back({ 10, 10, 24, 14, ink });
    boxes.push_back({ 60, 10, 24, 14, 4 });
    EXPECT_EQ(inked_boxes(picture, 1, boxes, palette), "11000011");
}

// A word's glyphs show ink in proportion to their box: specks of a few pixels over a word's
// box are no letters, though they are ink enough for a field's box; the strokes of a word are.
TEST(PaintedPage, AWordsBoxShowsInkInProportionToIt)
{
    for (int scale : { 1, 2 }) {
        SCOPED_TRACE(scale);
        Painting page { scale };
        for (int x = 12; x < 60; x += 8)
            page.fill(x, 20, 1, 1, 0);       // a speck a glyph, along a word's box
        page.fill(12, 42, 46, 1, 0);         // strokes of a word
        page.fill(12, 48, 46, 1, 0);
        for (int x = 12; x < 60; x += 6)
            page.fill(x, 40, 1, 10, 0);
        auto const picture = page.picture();
        std::vector<InkBox> const boxes { { 10, 12, 50, 14, 0, true }, { 10, 12, 50, 14, 0, false }, { 10, 38, 50, 14, 0, true } };
        EXPECT_EQ(inked_boxes(picture, scale, boxes), "011");
    }
}

// The letters read at a word drawn in a font the page loaded are its own where they are its
// letters and digits, whatever their case, accents, marks and form (a ligature, a full-width
// letter), in any script, but for a misreading in four; other words' letters, and dots, are
// not.
TEST(PaintedPage, LettersReadAtAWordAreItsOwnOnlyWhereTheyAreItsLetters)
{
    struct Case {
        std::string_view text, read;
        bool own;
    };
    for (auto const& c : { Case { "Espresso", "Espresso", true }, Case { "previous", "PREVIOUS", true }, Case { "2.50", "2,50", true },
             Case { "instructions,", "lnstructions", true }, Case { "caf\u00e9", "cafe", true }, Case { "of", "0f", true },
             Case { "\ufb01le", "file", true }, Case { "\u8bfb\u53d6", "\u8bfb\u53d6", true }, Case { "instructions", "instrvctions", true },
             Case { "\u0141\u00f3d\u017a", "Lodz", true }, Case { "Ti\u1ebfng Vi\u1ec7t", "Tieng Viet", true },
             Case { "Stra\u00dfe", "STRASSE", true }, Case { "\uff21\uff27\uff25\uff2e\uff34", "agent", true },
             Case { "\u041c\u043e\u0441\u043a\u0432\u0430", "\u041c\u041e\u0421\u041a\u0412\u0410", true },
             Case { "\ue001 Menu", "Menu", true }, Case { "\u00c5rhus", "ARHUS", true },
             Case { "Cancel", "Delete", false }, Case { "AGENT", "", false }, Case { "AGENT", ".....", false },
             Case { "ignore", "ignare", true }, Case { "ignore", "ig", false }, Case { "to", "tu", false },
             Case { "Delete my account", "Cancel", false } }) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.read));
        EXPECT_EQ(letters_read_as(c.text, c.read), c.own);
    }
}

TEST(PageScript, TheVersionIsTheHashOfTheStoredTextAndReplacesEveryMarker)
{
    auto page = make_page_script("a __NY_PAGE_VERSION__ b __NY_PAGE_VERSION__");
    EXPECT_EQ(page.version.size(), 16u);
    // Reference values of the 64-bit FNV-1a hash.
    EXPECT_EQ(make_page_script("").version, "cbf29ce484222325");
    EXPECT_EQ(make_page_script("a").version, "af63dc4c8601ec8c");
    EXPECT_EQ(make_page_script("foobar").version, "85944171f73967e8");
    EXPECT_EQ(page.script, "a " + page.version + " b " + page.version);
    auto const& installed = installed_page_script();
    EXPECT_TRUE(installed.script.starts_with("// Velmora browser page script: snapshot, element refs, actionability, form"));
    EXPECT_EQ(installed.script.find("__NY_PAGE_VERSION__"), std::string::npos);
    EXPECT_NE(installed.script.find("'" + installed.version + "'"), std::string::npos);
}

TEST(ElementTargets, PartsMakeATargetOrAUsageError)
{
    struct Case {
        std::optional<std::string> ref, selector;
        std::optional<std::uint64_t> index;
        std::string expected; // JSON of the target, "none", or the usage message
    };
    Case const cases[] = {
        { std::nullopt, std::nullopt, std::nullopt, "none" },
        { std::nullopt, std::nullopt, 1, "index needs a selector" },
        { std::nullopt, "#a", std::nullopt, R"({"selector":"#a"})" },
        { std::nullopt, "#a", 2, R"({"selector":"#a","index":2})" },
        { "e3", std::nullopt, std::nullopt, R"({"ref":"e3"})" },
        { "e3", std::nullopt, 0, "index applies to a selector, not a ref" },
        { "e3", "#a", std::nullopt, "pass either a ref or a selector, not both" },
        { "", std::nullopt, std::nullopt, R"({"ref":""})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        auto target = ElementTarget::from_parts(c.ref, c.selector, c.index);
        if (!target) {
            EXPECT_EQ(target.error().action_kind(), "usage");
            EXPECT_EQ(target.error().detail(), c.expected);
        } else
            EXPECT_EQ(*target ? (*target)->to_json().dump() : "none", c.expected);
    }
}

TEST(IssuedRefs, KeepsTheEightNewestDocumentsAndStartsAboveTheLargestNumber)
{
    IssuedRefs refs;
    EXPECT_EQ(ref_start(refs), 1u);
    record_generation(refs, "g1", 5);
    record_generation(refs, "g1", 3);
    EXPECT_EQ(refs.entries.back().second, 5u) << "a lower report never lowers the number";
    record_generation(refs, "g2", 0);
    EXPECT_EQ(refs.entries.size(), 2u) << "a failure answer of a new generation records it with 0";
    EXPECT_EQ(ref_start(refs), 6u);
    for (int i = 3; i <= 10; ++i)
        record_generation(refs, "g" + std::to_string(i), 10 + i);
    EXPECT_EQ(refs.entries.size(), MAX_ISSUED_DOCUMENTS);
    EXPECT_EQ(refs.entries.front().first, "g3");
    EXPECT_EQ(ref_start(refs), 21u);
}

TEST(IssuedRefs, AStaleRefOfAnEarlierDocumentIsExplainedAsNavigation)
{
    IssuedRefs refs;
    record_generation(refs, "old", 7);
    record_generation(refs, "new", 9);
    struct Case {
        std::string ref, reason;
        std::string message;
    };
    Case const cases[] = {
        { "e5", "navigated", "ref e5 belongs to a previous document; the page navigated, take a new snapshot" },
        { "e8", "unknown", "ref e8 was not issued by this document" },
        { "x5", "unknown", "ref x5 was not issued by this document" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.ref);
        auto error = action_error("stale_ref", "ref " + c.ref + " was not issued by this document",
            json::Value { { "reason", "unknown" }, { "ref", c.ref } });
        explain_stale_ref(refs, "new", error);
        EXPECT_EQ(error.action_details()["reason"], c.reason);
        EXPECT_EQ(error.detail(), c.message);
    }
}

TEST(PageAnswers, AreReadIntoTheSuccessObjectOrATypedError)
{
    struct Case {
        std::string_view answer;
        std::string expected; // success JSON, or "kind: message details"
    };
    Case const cases[] = {
        { R"({"ok":true,"generation":"g","refs_issued":4,"url":"u","console":[],"console_url":"x","console_dropped":0})",
            R"({"generation":"g","url":"u"})" },
        { "null", "failed: the page script returned no result {}" },
        { R"({"ok":false,"generation":"g"})", "failed: the page script failed {}" },
        { R"({"ok":false,"error":{"kind":7,"message":"m"}})", "failed: the page script failed {}" },
        { R"({"ok":false,"error":{"kind":"script","message":"boom"}})", "failed: boom {}" },
        { R"({"ok":false,"error":{"kind":"","message":"boom"}})", "failed: the page script failed {}" },
        { R"({"ok":false,"error":{"kind":"covered","message":"m","target":{"ref":"e1"},"point":{"x":1}}})",
            R"(covered: m {"target":{"ref":"e1"},"point":{"x":1}})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.answer);
        auto read = decode_answer(parse(c.answer));
        if (read)
            EXPECT_EQ(read->dump(), c.expected);
        else
            EXPECT_EQ(read.error().action_kind() + ": " + read.error().detail() + " " + read.error().action_details().dump(),
                c.expected);
    }
}

TEST(TabConsole, CountsThePageLossesOncePerDocumentAndNumbersEntriesPerTab)
{
    std::string const key = "tab-console-test";
    console::remove(key);
    json::Value entries = json::Value::array();
    for (int i = 1; i <= 3; ++i)
        entries.push_back({ { "seq", 100 + i }, { "level", i == 2 ? "error" : "log" }, { "text", "m" + std::to_string(i) },
            { "timestamp_ms", 1000 + i } });
    console::update(key, "g1", 100, entries, "http://127.0.0.1/a");
    EXPECT_EQ(console::cursor(key, "g1"), 103u);
    EXPECT_EQ(console::cursor(key, "g2"), 0u) << "a new document starts its recorder anew";
    console::update(key, "g1", 150, json::Value::array(), std::nullopt);
    auto list = console::copy(key, std::nullopt, {});
    EXPECT_EQ(list.dropped, 150u);
    EXPECT_EQ(list.next_seq, 3u);
    ASSERT_EQ(list.entries.size(), 3u);
    EXPECT_EQ(console::to_json(list.entries[0]).dump(),
        R"({"seq":1,"level":"log","text":"m1","url":"http://127.0.0.1/a","timestamp_ms":1001})");
    console::update(key, "g2", 20, json::Value::array({ { { "text", std::string(4005, 'x') } } }), std::nullopt);
    list = console::copy(key, 3, { "log" });
    EXPECT_EQ(list.dropped, 170u);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].seq, 4u);
    EXPECT_EQ(list.entries[0].text, std::string(4000, 'x') + "\u2026");
    EXPECT_EQ(console::copy(key, std::nullopt, { "error" }).entries.size(), 1u);
    EXPECT_EQ(console::copy(key, std::nullopt, { "Error" }).entries.size(), 0u);

    console::clear(key);
    list = console::copy(key, std::nullopt, {});
    EXPECT_TRUE(list.entries.empty());
    EXPECT_EQ(list.dropped, 0u);
    EXPECT_EQ(list.next_seq, 4u) << "numbers are never reused after a clear";
    console::remove(key);
}

TEST(TabConsole, KeepsTheNewestFiveHundredEntries)
{
    std::string const key = "tab-console-ring";
    console::remove(key);
    json::Value entries = json::Value::array();
    for (int i = 1; i <= 510; ++i)
        entries.push_back({ { "seq", i }, { "text", std::to_string(i) } });
    console::update(key, "g", 0, entries, std::nullopt);
    auto list = console::copy(key, std::nullopt, {});
    ASSERT_EQ(list.entries.size(), console::MAX_ENTRIES);
    EXPECT_EQ(list.entries.front().text, "11");
    EXPECT_EQ(list.entries.front().level, "log");
    EXPECT_EQ(list.dropped, 10u);
    console::remove(key);
}

TEST(Cookies, AreListedForAUrlByDomainAndPath)
{
    struct Case {
        std::string domain, path;
        bool host_only;
        std::optional<std::string> url;
        bool matches;
    };
    Case const cases[] = {
        { "example.com", "/", true, "https://example.com/a", true },
        { ".example.com", "/", false, "https://www.example.com/a", true },
        { "example.com", "/", true, "https://www.example.com/a", false },
        { "EXAMPLE.com", "", true, "https://example.com", true },
        { "other.com", "/", false, "https://example.com/", false },
        { "example.com", "/app", true, "https://example.com/app/x", true },
        { "example.com", "/app", true, "https://example.com/apple", false },
        { "example.com", "/app/", true, "https://example.com/app/x", true },
        { "example.com", "/app", true, "https://example.com/app", true },
        { "127.0.0.1", "/", true, "http://127.0.0.1:8080/x?y", true },
        { "", "/", false, "https://example.com/", false },
        { "other.com", "/", false, std::nullopt, true },
        { "other.com", "/", false, "about:blank", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.domain + c.path + " " + c.url.value_or("(none)"));
        webview::WebViewCookie cookie;
        cookie.domain = c.domain;
        cookie.path = c.path;
        cookie.host_only = c.host_only;
        EXPECT_EQ(cookie_matches_url(cookie, c.url), c.matches);
    }
}

TEST(Uploads, NameTheirTypeByTheExtensionInAnyCase)
{
    EXPECT_EQ(upload_mime("/tmp/notes.TXT"), "text/plain");
    EXPECT_EQ(upload_mime("/tmp/archive.tar"), "");
    EXPECT_EQ(upload_mime("/tmp/photo.JPeG"), "image/jpeg");
    EXPECT_EQ(upload_mime("/tmp/noext"), "");
}

TEST(OptionChoices, ReadAsTextValueLabelOrIndex)
{
    struct Case {
        std::string_view json, written;
    };
    Case const cases[] = {
        { R"("One")", R"("One")" },
        { R"({"value":"1"})", R"({"value":"1"})" },
        { R"({"label":"One","extra":true})", R"({"label":"One"})" },
        { R"({"index":2})", R"({"index":2})" },
    };
    for (auto const& c : cases) {
        OptionChoice choice;
        ASSERT_TRUE(decode(parse(c.json), choice)) << c.json;
        EXPECT_EQ(choice.to_json().dump(), c.written);
    }
    OptionChoice choice;
    auto refused = decode(parse(R"({"index":-1})"), choice);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "data did not match any variant of untagged enum OptionChoice");
}

TEST(AutomationTab, IsTheExplicitTabElseTheActiveElseTheFirst)
{
    reset_browser_state();
    EXPECT_FALSE(automation_current_tab());
    {
        auto held = lock_state();
        auto& state = browser_state(held);
        state.tabs["tab-1"].created_order = 1;
        state.tabs["tab-2"].created_order = 2;
    }
    ASSERT_TRUE(automation_current_tab());
    EXPECT_EQ(automation_current_tab()->tab_id, "tab-1");
    ASSERT_TRUE(set_active_browser_tab("tab-2"));
    EXPECT_EQ(automation_current_tab()->tab_id, "tab-2");
    set_automation_tab_id("tab-1");
    EXPECT_EQ(automation_current_tab()->tab_id, "tab-1");
    set_automation_tab_id("tab-9");
    EXPECT_EQ(automation_current_tab()->tab_id, "tab-2") << "an automation tab that is gone does not count";
    reset_browser_state();
}

TEST(AutomationTab, UnknownTabsFailWithTheIdAsGiven)
{
    reset_browser_state();
    for (std::string id : { "tab-77", "not a tab" }) {
        auto view = automation::browser_tab_webview(id);
        ASSERT_FALSE(view);
        EXPECT_EQ(view.error().to_string(), "browser tab not found: " + id);
    }
}
