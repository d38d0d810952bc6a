#include "script_fixture.h"

#include <velmora/script/text/text_encoding.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace velmora::script::testing {
namespace {

class TextEncodingTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        auto installed = install_text_encoding(*m_context);
        ASSERT_TRUE(installed) << installed.error().text();
    }
};

TEST_F(TextEncodingTest, ResolvesEveryLabelOfTheSharedEncodingTable)
{
    std::ifstream file(testdata_dir() / "whatwg/encoding/encodings.json", std::ios::binary);
    if (!file)
        GTEST_SKIP() << "test data not found under " << testdata_dir();
    std::ostringstream text;
    text << file.rdbuf();
    ASSERT_TRUE(set_property(ctx(), JSContextGetGlobalObject(ctx()), "__data", make_string(ctx(), text.str())));
    auto result = eval(R"((() => {
        const failures = [];
        let passed = 0, total = 0;
        for (const group of JSON.parse(__data)) {
            for (const { name, labels } of group.encodings) {
                for (const label of labels) {
                    total++;
                    const problems = [];
                    // Labels match with ASCII white space around them and in any ASCII case.
                    for (const variant of [label, " \t" + label.toUpperCase() + "\n\f\r"]) {
                        let got;
                        try { got = new TextDecoder(variant).encoding; } catch (e) { got = e.constructor.name; }
                        const want = name === "replacement" ? "RangeError" : name;
                        if (got !== want) problems.push(JSON.stringify(variant) + " gave " + got);
                    }
                    // Every encoding decodes plain ASCII as itself (UTF-16 aside).
                    if (name !== "replacement" && !name.startsWith("utf-16")) {
                        const decoded = new TextDecoder(label).decode(new Uint8Array([0x41, 0x7A, 0x30, 0x20]));
                        if (decoded !== "Az0 ") problems.push("decoded ASCII as " + JSON.stringify(decoded));
                    }
                    if (problems.length) failures.push(label + ": " + problems.join("; "));
                    else passed++;
                }
            }
        }
        return { passed, total, failures };
    })())");
    ASSERT_TRUE(result.is_object()) << result.dump();
    std::cout << "[ data ] whatwg/encoding/encodings.json: " << result["passed"].get<int>() << " of "
              << result["total"].get<int>() << " labels passed\n";
    EXPECT_EQ(result["failures"], json::Value::array()) << result["failures"].dump(1);
    EXPECT_EQ(eval("[' utf-8x', 'replacement', 'utf-7'].map((l) => { try { new TextDecoder(l); return 'ok'; } catch (e) { return e.constructor.name; } })"),
        json::Value::parse(R"(["RangeError", "RangeError", "RangeError"])"));
}

TEST_F(TextEncodingTest, EncodesScalarValuesAsUtf8)
{
    EXPECT_EQ(eval(R"(
        const e = new TextEncoder();
        [e.encoding, Array.from(e.encode("a\u00E9\u20AC\uD83D\uDE00")), Array.from(e.encode("\uD800x\uDC00")),
         e.encode().length, e.encode() instanceof Uint8Array, Array.from(e.encode(12))]
    )"),
        json::Value::parse(R"(["utf-8", [97, 195, 169, 226, 130, 172, 240, 159, 152, 128],
                               [239, 191, 189, 120, 239, 191, 189], 0, true, [49, 50]])"));
}

TEST_F(TextEncodingTest, EncodeIntoFillsAViewWithoutSplittingACharacter)
{
    EXPECT_EQ(eval(R"(
        const e = new TextEncoder();
        const buffer = new Uint8Array(8).fill(0xFF);
        // A view that starts at offset 2 and holds 5 bytes: "a", "é" and "€" need 6.
        const view = buffer.subarray(2, 7);
        const r = e.encodeInto("a\u00E9\u20AC", view);
        const s = e.encodeInto("\uD83D\uDE00\uD800", new Uint8Array(7));
        let error = null;
        try { e.encodeInto("x", new Uint16Array(2)); } catch (err) { error = err.constructor.name; }
        [r.read, r.written, Array.from(buffer), s.read, s.written, error]
    )"),
        json::Value::parse(R"([2, 3, [255, 255, 97, 195, 169, 255, 255, 255], 3, 7, "TypeError"])"));
}

TEST_F(TextEncodingTest, DecodesUtf8WithOneReplacementPerInvalidSubpart)
{
    struct Case {
        std::string_view bytes, text;
    };
    for (auto const& c : {
             Case { "[0x61, 0xC3, 0xA9]", "aé" },
             Case { "[0xC0, 0x80]", "\uFFFD\uFFFD" },                   // overlong lead
             Case { "[0xE0, 0x80, 0x80]", "\uFFFD\uFFFD\uFFFD" },       // below the range of E0
             Case { "[0xED, 0xA0, 0x80]", "\uFFFD\uFFFD\uFFFD" },       // a surrogate
             Case { "[0xF0, 0x9F, 0x98]", "\uFFFD" },                   // truncated at the end
             Case { "[0xF0, 0x9F, 0x41]", "\uFFFDA" },                  // broken by ASCII, kept
             Case { "[0xF4, 0x90, 0x80, 0x80]", "\uFFFD\uFFFD\uFFFD\uFFFD" }, // beyond U+10FFFF
             Case { "[0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 0x62]", "\uFEFFb" }, // only the first BOM goes
         }) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(eval("new TextDecoder().decode(new Uint8Array(" + std::string(c.bytes) + "))"), json::Value(c.text));
        EXPECT_EQ(eval("try { new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(" + std::string(c.bytes)
                      + ")) === " + json::Value(c.text).dump() + " } catch (e) { e.constructor.name }"),
            std::string(c.text).find("\uFFFD") == std::string::npos ? json::Value(true) : json::Value("TypeError"));
    }
}

TEST_F(TextEncodingTest, StreamingKeepsSequencesSplitAcrossChunks)
{
    EXPECT_EQ(eval(R"(
        const bytes = new TextEncoder().encode("\uFEFF\u00E9\uD83D\uDE00!");
        const out = [];
        for (const [label, data] of [["utf-8", bytes],
                                     ["utf-16le", new Uint8Array([0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE, 0x41, 0x00])],
                                     ["utf-16be", new Uint8Array([0xD8, 0x3D, 0xDE, 0x00, 0x00])]]) {
            const d = new TextDecoder(label);
            let text = "";
            for (let i = 0; i < data.length; i++) text += d.decode(data.subarray(i, i + 1), { stream: true });
            text += d.decode();
            out.push(text);
        }
        const d = new TextDecoder();
        out.push(d.decode(new Uint8Array([0xE2, 0x82]), { stream: true }) + "|" + d.decode(new Uint8Array([0x41])));
        // A new stream starts after a call without stream: the BOM is dropped again.
        const again = new TextDecoder();
        out.push(again.decode(new Uint8Array([0xEF, 0xBB, 0xBF, 0x41])) + again.decode(new Uint8Array([0xEF, 0xBB, 0xBF, 0x42])));
        const keep = new TextDecoder("utf-8", { ignoreBOM: true });
        out.push(keep.decode(new Uint8Array([0xEF, 0xBB, 0xBF, 0x41])) === "\uFEFFA", keep.ignoreBOM, keep.fatal);
        out
    )"),
        json::Value::parse(R"(["\u00E9\uD83D\uDE00!", "\uD83D\uDE00A", "\uD83D\uDE00\uFFFD", "|\uFFFDA", "AB", true, true, false])"));
}

TEST_F(TextEncodingTest, AcceptsEveryBufferSource)
{
    EXPECT_EQ(eval(R"(
        const bytes = new Uint8Array([0x78, 0x68, 0x69, 0x79]);
        const d = new TextDecoder();
        const out = [d.decode(bytes.buffer), d.decode(bytes.subarray(1, 3)), d.decode(new DataView(bytes.buffer, 2, 2)),
                     d.decode(new Uint16Array([0x6968])), d.decode(), d.decode(undefined, { stream: true })];
        for (const bad of ["text", [104, 105], {}]) {
            try { d.decode(bad); out.push("no error"); } catch (e) { out.push(e.constructor.name); }
        }
        out
    )"),
        json::Value::parse(R"(["xhiy", "hi", "iy", "hi", "", "", "TypeError", "TypeError", "TypeError"])"));
}

TEST_F(TextEncodingTest, DecodesLegacyEncodingsAsTheWebDoes)
{
    struct Case {
        std::string_view label, bytes, text;
    };
    for (auto const& c : {
             Case { "latin1", "[0x80, 0x81, 0xE9, 0x9D]", "\u20AC\u0081\u00E9\u009D" }, // labels of windows-1252
             Case { "windows-1250", "[0x81, 0x8A]", "\u0081\u0160" },
             Case { "koi8-u", "[0xAE, 0xBE, 0xC1]", "\u045E\u040E\u0430" },
             Case { "iso-8859-2", "[0xA1, 0xB1]", "\u0104\u0105" },
             Case { "iso-8859-16", "[0xA4, 0xAA, 0xFE]", "\u20AC\u0218\u021B" },
             Case { "ibm866", "[0x1A, 0x7F, 0x80]", "\u001A\u007F\u0410" }, // ASCII below 0x80
             Case { "windows-1255", "[0xCA]", "\u05BA" },
             Case { "windows-874", "[0xA1, 0xDB]", "\u0E01\uFFFD" },
             Case { "x-user-defined", "[0x41, 0x80, 0xFF]", "A\uF780\uF7FF" },
             Case { "shift_jis", "[0x82, 0xA0, 0x93, 0xFA, 0x5C]", "\u3042\u65E5\\" },
             Case { "euc-jp", "[0xA4, 0xA2, 0xC6, 0xFC]", "\u3042\u65E5" },
             Case { "iso-2022-jp", "[0x1B, 0x24, 0x42, 0x24, 0x22, 0x1B, 0x28, 0x42, 0x61]", "\u3042a" },
             Case { "gbk", "[0xC4, 0xE3, 0xBA, 0xC3]", "\u4F60\u597D" },
             Case { "gb18030", "[0x81, 0x30, 0x81, 0x30]", "\u0080" },
             Case { "big5", "[0xA4, 0xA4, 0xA4, 0xE5]", "\u4E2D\u6587" },
             Case { "euc-kr", "[0xC7, 0xD1, 0xB1, 0xDB]", "\uD55C\uAE00" },
         }) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(eval("new TextDecoder('" + std::string(c.label) + "').decode(new Uint8Array(" + std::string(c.bytes)
                      + "))"),
            json::Value(c.text));
    }
    // Bytes that map to nothing are a replacement, or an error when fatal.
    EXPECT_EQ(eval(R"(
        const out = [new TextDecoder("iso-8859-3").decode(new Uint8Array([0xA5, 0x41])),
                     new TextDecoder("shift_jis").decode(new Uint8Array([0x82]))];
        for (const [label, bytes] of [["iso-8859-3", [0xA5]], ["shift_jis", [0x82]], ["utf-16le", [0x00]],
                ["windows-1253", [0xAA]]]) {
            try { new TextDecoder(label, { fatal: true }).decode(new Uint8Array(bytes)); out.push("no error"); }
            catch (e) { out.push(e.constructor.name); }
        }
        out
    )"),
        json::Value::parse(R"(["\uFFFDA", "\uFFFD", "TypeError", "TypeError", "TypeError", "TypeError"])"));
}

TEST_F(TextEncodingTest, Base64FollowsTheForgivingRules)
{
    EXPECT_EQ(eval(R"(
        const out = [btoa(""), btoa("f"), btoa("fo"), btoa("foo"), btoa("\u00FF\u0000"), btoa(12),
                     atob(" Zm9v YmE="), atob("Zm9vYg"), atob("Zm9vYg=="), atob("/+8="), atob(""), atob("\tYQ\n")];
        for (const attempt of [() => atob("Zm9vYg="), () => atob("Zm9vY"), () => atob("Zm9v*"), () => atob("YQ==="),
                               () => atob("\u0100"), () => btoa("\u0100"), () => btoa("\uD83D\uDE00")]) {
            try { attempt(); out.push("no error"); } catch (e) { out.push(e instanceof DOMException ? e.name + ":" + e.code : String(e)); }
        }
        try { atob(); } catch (e) { out.push(e.constructor.name); }
        out
    )"),
        json::Value::parse(R"(["", "Zg==", "Zm8=", "Zm9v", "/wA=", "MTI=",
                               "fooba", "foob", "foob", "\u00FF\u00EF", "", "a",
                               "InvalidCharacterError:5", "InvalidCharacterError:5", "InvalidCharacterError:5",
                               "InvalidCharacterError:5", "InvalidCharacterError:5", "InvalidCharacterError:5",
                               "InvalidCharacterError:5", "TypeError"])"));
}

TEST_F(TextEncodingTest, BehavesAsAWebInterface)
{
    EXPECT_EQ(eval(R"(
        const out = [];
        for (const attempt of [() => TextDecoder(), () => Object.getOwnPropertyDescriptor(TextDecoder.prototype, "encoding").get.call({}),
                               () => TextEncoder.prototype.encode.call({}, "x"), () => new TextDecoder("utf-8", 5),
                               () => new TextEncoder().encodeInto("x")]) {
            try { attempt(); out.push("no error"); } catch (e) { out.push(e.constructor.name); }
        }
        out.push(Object.prototype.toString.call(new TextDecoder()), Object.prototype.toString.call(new TextEncoder()),
                 Object.getOwnPropertyDescriptor(TextDecoder.prototype, "decode").enumerable, TextDecoder.length,
                 Object.keys(globalThis).includes("atob"), Object.keys(globalThis).includes("TextEncoder"));
        out
    )"),
        json::Value::parse(R"(["TypeError", "TypeError", "TypeError", "TypeError", "TypeError",
                               "[object TextDecoder]", "[object TextEncoder]", true, 0, true, false])"));
}

}
}
