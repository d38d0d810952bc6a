#include "script_fixture.h"

#include <velmora/script/engine/modules.h>

namespace velmora::script::testing {
namespace {

class TextStreamsTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        auto installed = install_standard_modules(*m_context);
        ASSERT_TRUE(installed) << installed.error().text();
    }

    json::Value eval_async(std::string_view source)
    {
        std::optional<std::expected<json::Value, ScriptError>> result;
        m_context->evaluate_async(source, "test", [&](std::expected<json::Value, ScriptError> settled) {
            result = std::move(settled);
        });
        if (!m_runtime->loop().run_for([&] { return result.has_value(); }, 5s))
            return json::Value("error: timed out");
        if (!*result)
            return json::Value("error: " + result->error().text());
        return **result;
    }
};

// Writes the chunks into the transform and collects what comes out, or the error's name.
constexpr char const* PIPE = R"JS(
globalThis.through = async (transform, chunks) => {
    const writer = transform.writable.getWriter();
    for (const chunk of chunks) writer.write(chunk).catch(() => {});
    writer.close().catch(() => {});
    const out = [];
    const reader = transform.readable.getReader();
    try {
        for (;;) {
            const { value, done } = await reader.read();
            if (done) return out;
            out.push(typeof value === "string" ? value : Array.from(value));
        }
    } catch (e) {
        return e.constructor.name;
    }
};
)JS";

TEST_F(TextStreamsTest, DecoderStreamKeepsCharactersSplitAcrossChunks)
{
    ASSERT_TRUE(m_context->evaluate(PIPE));
    EXPECT_EQ(eval_async(R"((async () => [
        await through(new TextDecoderStream(), [new Uint8Array([0x61, 0xE2, 0x82]), new Uint8Array([0xAC]), new Uint8Array([0xE2])]),
        await through(new TextDecoderStream("utf-8", { fatal: true }), [new Uint8Array([0xE2])]),
        await through(new TextDecoderStream(), ["text"]),
        await through(new TextDecoderStream("utf-16le"), [new Uint8Array([0x41, 0x00, 0x42])]),
        [new TextDecoderStream("latin1").encoding, new TextDecoderStream("utf-8", { fatal: true }).fatal],
    ])())"),
        json::Value::parse(R"([["a", "€", "\uFFFD"], "TypeError", "TypeError", ["A", "\uFFFD"], ["windows-1252", true]])"));
}

TEST_F(TextStreamsTest, EncoderStreamJoinsSurrogatePairsAcrossChunks)
{
    ASSERT_TRUE(m_context->evaluate(PIPE));
    EXPECT_EQ(eval_async(R"((async () => [
        await through(new TextEncoderStream(), ["a", "\uD83D", "", "\uDE00"]),
        await through(new TextEncoderStream(), ["\uD83D"]),
        await through(new TextEncoderStream(), ["\uD83D", "b"]),
        await through(new TextEncoderStream(), [{ toString() { throw new RangeError("no"); } }]),
        new TextEncoderStream().encoding,
    ])())"),
        json::Value::parse(R"([[[97], [240, 159, 152, 128]], [[239, 191, 189]], [[239, 191, 189, 98]], "RangeError", "utf-8"])"));
}

TEST_F(TextStreamsTest, StreamsAreBrandCheckedWebInterfaces)
{
    EXPECT_EQ(eval(R"(
        const getter = Object.getOwnPropertyDescriptor(TextDecoderStream.prototype, "readable");
        let thrown = "none";
        try { getter.get.call({}); } catch (e) { thrown = e.constructor.name; }
        [getter.enumerable, thrown, Object.prototype.toString.call(new TextEncoderStream()),
         new TextEncoderStream().readable instanceof ReadableStream]
    )"),
        json::Value::parse(R"([true, "TypeError", "[object TextEncoderStream]", true])"));
}

}
}
