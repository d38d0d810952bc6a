/*
 * Checks Blob, File and FormData as scripts see them and as native code makes and reads them, and
 * the encoding of form entries as multipart bytes. Many of the tests run one script that gathers
 * its findings in an array, then compare that array as JSON with a literal. Scripts that finish at
 * once go through eval; those that await go through eval_async, which runs the loop until the
 * promise settles. The multipart test calls the encoder directly and needs no script context.
 */
#include "script_fixture.h"

#include <velmora/script/net/blob.h>
#include <velmora/script/streams/streams.h>

#include <optional>

namespace velmora::script::testing {
namespace {

class BlobTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        ASSERT_TRUE(install_blob(*m_context));
    }

    // The settled value of an async expression as JSON, or "error: ..." text.
    json::Value eval_async(std::string_view source)
    {
        // Two layers: the optional tells whether the promise has settled, the expected inside
        // whether it gave a value or an error. Hence the double dereference at the end.
        std::optional<std::expected<json::Value, ScriptError>> result;
        m_context->evaluate_async(source, "test", [&](std::expected<json::Value, ScriptError> settled) {
            result = std::move(settled);
        });
        // A timeout comes back as text, so the comparison in the test fails with a readable
        // reason.
        if (!m_runtime->loop().run_for([&] { return result.has_value(); }, 5s))
            return json::Value("error: timed out");
        if (!*result)
            return json::Value("error: " + result->error().text());
        return **result;
    }
};

TEST_F(BlobTest, JoinsPartsOfEveryKindAsBytes)
{
    // The 17 bytes are 2 for "é", 3 for the lone surrogate turned into U+FFFD, 6 for the buffer, 2
    // for the subarray (2, 3), 1 for the view at offset 5, 2 for "in" and 1 for the digit "7", as
    // the number is turned into a string.
    EXPECT_EQ(eval_async(R"((async () => {
        const bytes = new Uint8Array([0, 1, 2, 3, 4, 5]);
        const inner = new Blob(["in"]);
        const blob = new Blob(["é", "\ud800", bytes.buffer, bytes.subarray(2, 4), new DataView(bytes.buffer, 5, 1), inner, 7]);
        bytes[0] = 99; // the blob took a copy
        return [blob.size, Array.from(new Uint8Array(await blob.arrayBuffer()))];
    })())"),
        json::Value::parse(R"([17, [195, 169, 239, 191, 189, 0, 1, 2, 3, 4, 5, 2, 3, 5, 105, 110, 55]])"));
}

TEST_F(BlobTest, NormalisesTypesAndLineEndings)
{
    // Types are put in lower case, and one with a character outside printable ASCII, here an
    // accented letter or a tab, becomes empty. With "native" endings CRLF, a lone CR and a lone LF
    // all become LF; by default the text stays as it is.
    EXPECT_EQ(eval_async(R"((async () => [
        new Blob([], { type: "Text/Plain;Charset=UTF-8" }).type,
        new Blob([], { type: "text/\u00e9" }).type,
        new Blob([], { type: "a\tb" }).type,
        await new Blob(["a\r\nb\rc\nd"], { endings: "native" }).text(),
        await new Blob(["a\r\nb"]).text(),
        new Blob([]).slice(0, 0, "IMAGE/PNG").type,
    ])())"),
        json::Value::parse(R"(["text/plain;charset=utf-8", "", "", "a\nb\nc\nd", "a\r\nb", "image/png"])"));
}

TEST_F(BlobTest, SlicesLikeTheWeb)
{
    // Negative positions count from the end, so [-3, -1] on 10 bytes is 7 to 9, "78". Positions
    // beyond the ends are clamped and NaN counts as 0. Fractions round to the nearest integer,
    // ties to even: [1.5, 3.5] is 2 to 4, "23". A slice of a slice counts from the inner start:
    // "234567" from 1 to 3 is "34".
    EXPECT_EQ(eval_async(R"((async () => {
        const blob = new Blob(["0123456789"]);
        const cases = [[], [2], [2, 5], [-3], [-3, -1], [5, 2], [0, 100], [-100, 3], [1.5, 3.5], [NaN, 4], [Infinity]];
        const out = [];
        for (const args of cases) out.push(await blob.slice(...args).text());
        out.push(await blob.slice(2, 8).slice(1, 3).text());
        return out;
    })())"),
        json::Value::parse(R"(["0123456789", "23456789", "234", "789", "78", "", "0123456789", "012", "23", "0123", "", "34"])"));
}

TEST_F(BlobTest, ReadsDecodeAndCopy)
{
    // The text loses its byte order mark (EF BB BF). C3 is not followed by a continuation byte, so
    // it becomes U+FFFD and the "(" survives; the cut-off E2 82 at the end becomes a single
    // U+FFFD. The 239 is the untouched 0xEF: writing to the first array must not reach the blob.
    EXPECT_EQ(eval_async(R"((async () => {
        const blob = new Blob([new Uint8Array([0xEF, 0xBB, 0xBF, 0x68, 0xC3, 0x28, 0xE2, 0x82])]);
        const first = await blob.bytes();
        first[0] = 0;
        const second = await blob.bytes();
        return [await blob.text(), second[0], first instanceof Uint8Array, (await blob.arrayBuffer()) instanceof ArrayBuffer];
    })())"),
        json::Value::parse(R"(["h\ufffd(\ufffd", 239, true, true])"));
}

TEST_F(BlobTest, FileCarriesNameAndDate)
{
    // The lone surrogate in the name becomes U+FFFD and the date loses its fraction. Without a
    // date the file takes the current time, checked with a minute of slack.
    EXPECT_EQ(eval(R"(
        const file = new File(["ab", new Blob(["c"])], "n\ud800.txt", { type: "TEXT/plain", lastModified: 1234.9 });
        const dated = new File([], "x");
        [file.name, file.size, file.type, file.lastModified, file instanceof Blob, Object.prototype.toString.call(file),
         Math.abs(dated.lastModified - Date.now()) < 60000, File.length, Blob.length]
    )"),
        json::Value::parse(R"(["n\ufffd.txt", 3, "text/plain", 1234, true, "[object File]", true, 2, 0])"));
}

TEST_F(BlobTest, RejectsMisuse)
{
    struct Case {
        std::string_view source;
        std::string_view name;
    };
    // Note that a string is refused as the list of parts although it can be iterated, and that a
    // file name is refused next to a value that is no blob.
    Case const cases[] = {
        { "new Blob(5)", "TypeError" },
        { "new Blob('abc')", "TypeError" },
        { "new Blob([], { endings: 'windows' })", "TypeError" },
        { "new Blob([], 7)", "TypeError" },
        { "new File([])", "TypeError" },
        { "Blob()", "TypeError" },
        { "Object.getOwnPropertyDescriptor(Blob.prototype, 'size').get.call({})", "TypeError" },
        { "new Blob([Symbol()])", "TypeError" },
        { "new FormData().append('a')", "TypeError" },
        { "new FormData().append('a', 'b', 'c')", "TypeError" },
        { "new FormData({})", "TypeError" },
        { "new FormData().forEach(5)", "TypeError" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.source);
        // Evaluated directly because the error itself is wanted, to compare its name.
        auto result = script::evaluate(ctx(), c.source);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().name, c.name);
    }
    // An async method reports a wrong receiver by rejecting its promise, not by throwing; a throw
    // would skip the handler that returns the name.
    EXPECT_EQ(eval_async("Blob.prototype.text.call({}).then(() => 'resolved', (e) => e.name)"), "TypeError");
}

TEST_F(BlobTest, FormDataKeepsEntriesInOrder)
{
    // After the appends the form holds a=1, b=2, a=3, c=4. Setting "a" keeps the place of the
    // first one, giving a=5, b=2, c=4; then d=6 goes to the end and b drops out. The callback is a
    // plain function because an arrow function would ignore the receiver passed to forEach.
    EXPECT_EQ(eval(R"(
        const form = new FormData();
        form.append("a", "1");
        form.append("b", "2");
        form.append("a", "3");
        form.append("c", { toString: () => "4" });
        form.set("a", "5");        // replaces the first "a", drops the others
        form.set("d", "6");        // appends
        form.delete("b");
        const seen = [];
        form.forEach(function (value, name, target) { seen.push(name + "=" + value, this.tag, target === form); }, { tag: "t" });
        [[...form], [...form.keys()], [...form.values()], form.get("a"), form.get("zz"), form.getAll("a"), form.has("c"), form.has("b"), seen,
         Object.prototype.toString.call(form.entries()), FormData.prototype[Symbol.iterator] === FormData.prototype.entries]
    )"),
        json::Value::parse(R"([[["a", "5"], ["c", "4"], ["d", "6"]], ["a", "c", "d"], ["5", "4", "6"], "5", null, ["5"], true, false,
            ["a=5", "t", true, "c=4", "t", true, "d=6", "t", true], "[object FormData Iterator]", true])"));
}

TEST_F(BlobTest, FormDataTurnsBlobsIntoFiles)
{
    // A plain blob becomes a File called "blob" unless a name is given. A File appended without a
    // name stays the same object, while a new name makes another File that keeps the date and
    // type.
    EXPECT_EQ(eval(R"(
        const form = new FormData();
        const file = new File(["x"], "orig.txt", { lastModified: 42, type: "text/plain" });
        form.append("blob", new Blob(["ab"], { type: "image/png" }));
        form.append("named", new Blob(["ab"]), "pic.png");
        form.append("file", file);
        form.append("renamed", file, "new.txt");
        const iterator = form.keys();
        const first = iterator.next().value;
        form.append("late", "v"); // the iterator is live
        const rest = [...iterator];
        const b = form.get("blob"), n = form.get("named"), f = form.get("file"), r = form.get("renamed");
        [b instanceof File, b.name, b.type, n.name, f === file, r === file, r.name, r.lastModified, r.type, first, rest]
    )"),
        json::Value::parse(R"([true, "blob", "image/png", "pic.png", true, false, "new.txt", 42, "text/plain", "blob",
            ["named", "file", "renamed", "late"]])"));
}

TEST_F(BlobTest, NativeCodeMakesAndReadsBlobsAndForms)
{
    // The explicit length keeps the bytes after the NUL. 0xFF is not valid UTF-8, so the data
    // would change if it passed through text on its way.
    std::string const bytes("a\0b\xff", 4);
    auto blob = make_blob(ctx(), bytes, "Application/Octet-Stream");
    ASSERT_TRUE(blob) << blob.error().text();
    auto data = blob_data(ctx(), *blob);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->bytes, bytes);
    EXPECT_EQ(data->type, "application/octet-stream");
    EXPECT_FALSE(data->file);

    auto file = make_blob(ctx(), "hi", "text/plain", FileInfo { .name = "f.txt", .last_modified_ms = 7 });
    ASSERT_TRUE(file);
    // Hung on the global object so that the script below can reach it.
    ASSERT_TRUE(set_property(ctx(), JSContextGetGlobalObject(ctx()), "nativeFile", *file));
    EXPECT_EQ(eval("[nativeFile instanceof File, nativeFile.name, nativeFile.lastModified, nativeFile.size]"),
        json::Value::parse(R"([true, "f.txt", 7, 2])"));
    // The readers must turn down values of another kind: a number is no blob, and a File is no
    // form.
    EXPECT_FALSE(blob_data(ctx(), JSValueMakeNumber(ctx(), 1)));
    EXPECT_FALSE(form_data_entries(ctx(), *file));

    auto form = make_form_data(ctx(),
        { FormDataEntry { .name = "k", .value = "v" },
            FormDataEntry { .name = "up", .blob = BlobData { .bytes = "xyz", .type = "text/csv", .file = std::nullopt } } });
    ASSERT_TRUE(form) << form.error().text();
    ASSERT_TRUE(set_property(ctx(), JSContextGetGlobalObject(ctx()), "nativeForm", *form));
    // The script adds a third entry to the form made natively; the native reader below must see it
    // too.
    EXPECT_EQ(eval("nativeForm.append('more', new File(['q'], 'q.bin')); [nativeForm.get('k'), nativeForm.get('up').name]"),
        json::Value::parse(R"(["v", "blob"])"));
    auto entries = form_data_entries(ctx(), *form);
    ASSERT_TRUE(entries);
    // Stops the test on a wrong count, before the entries are indexed.
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].value, "v");
    EXPECT_FALSE((*entries)[0].blob);
    ASSERT_TRUE((*entries)[1].blob);
    EXPECT_EQ((*entries)[1].blob->bytes, "xyz");
    EXPECT_EQ((*entries)[1].blob->type, "text/csv");
    ASSERT_TRUE((*entries)[2].blob && (*entries)[2].blob->file);
    EXPECT_EQ((*entries)[2].blob->file->name, "q.bin");
}

// Many entries make the collector run while the native side builds the FormData: every entry
// must come out as it went in, none lost to a collection and then overwritten by the strings
// made after it.
TEST_F(BlobTest, ManyNativeFormEntriesSurviveCollections)
{
    constexpr int COUNT = 20000;
    std::vector<FormDataEntry> entries;
    // The index is in both strings, so a lost or swapped entry can be told from its neighbours.
    for (int i = 0; i < COUNT; ++i)
        entries.push_back(FormDataEntry { .name = "name" + std::to_string(i), .value = "value" + std::to_string(i) });
    auto form = make_form_data(ctx(), entries);
    ASSERT_TRUE(form) << form.error().text();
    ASSERT_TRUE(set_property(ctx(), JSContextGetGlobalObject(ctx()), "nativeForm", *form));
    // The 20000 repeats COUNT, so change both together.
    EXPECT_EQ(eval(numbered_pairs_check("nativeForm")), json::Value::parse("[20000, 0]"));
}

TEST(MultipartFormData, EncodesEntriesAsFormsSendThem)
{
    // Line breaks in a name become CRLF and are then escaped as %0D%0A, and a quote becomes %22.
    // In a text value they become CRLF without escaping, while blob bytes are left alone. An empty
    // type is sent as application/octet-stream, and a blob without file info gets the file name
    // "blob".
    std::vector<FormDataEntry> const entries {
        FormDataEntry { .name = "line\nbreak\"q", .value = "a\nb\r\nc\rd" },
        FormDataEntry { .name = "file",
            .blob = BlobData { .bytes = std::string("\0\r\n", 3), .type = "", .file = FileInfo { .name = "a\"b.bin" } } },
        FormDataEntry { .name = "typed", .blob = BlobData { .bytes = "x", .type = "text/plain", .file = std::nullopt } },
    };
    auto body = encode_multipart_form_data(entries, "XYZ");
    EXPECT_EQ(body.content_type, "multipart/form-data; boundary=XYZ");
    // The blob's bytes are joined in with an explicit length, since a plain literal would end at
    // its NUL.
    EXPECT_EQ(body.bytes,
        std::string("--XYZ\r\nContent-Disposition: form-data; name=\"line%0D%0Abreak%22q\"\r\n\r\na\r\nb\r\nc\r\nd\r\n"
                    "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a%22b.bin\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n")
            + std::string("\0\r\n", 3)
            + "\r\n--XYZ\r\nContent-Disposition: form-data; name=\"typed\"; filename=\"blob\"\r\nContent-Type: text/plain\r\n\r\nx\r\n"
              "--XYZ--\r\n");

    auto const boundary = make_multipart_boundary();
    EXPECT_EQ(boundary.rfind("----VelmoraFormBoundary", 0), 0u);
    // The prefix has 23 characters, which leaves 16 that may differ between calls.
    EXPECT_EQ(boundary.size(), 39u);
    EXPECT_NE(boundary, make_multipart_boundary());
}

TEST_F(BlobTest, StreamGivesTheBytesInChunks)
{
    // The fixture installs just the blob module, so the streams have to be added here.
    ASSERT_TRUE(install_streams(*m_context));
    // The bytes repeat with period 251, a prime, so a chunk lost or repeated at a power-of-two
    // offset breaks the pattern. A value is checked against its position in the whole blob, total
    // + i. The script asks for more than one chunk, not for an exact number, which leaves the
    // chunk size free to change.
    EXPECT_EQ(eval_async(R"((async () => {
        const big = new Uint8Array(200000).map((_, i) => i % 251);
        const reader = new Blob([big]).stream().getReader();
        let total = 0, chunks = 0, ok = true;
        for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            for (let i = 0; i < value.length; i++) if (value[i] !== (total + i) % 251) ok = false;
            total += value.length;
            chunks++;
        }
        return [total, chunks > 1, ok];
    })())"),
        json::Value::parse(R"([200000, true, true])"));
}

}
}
