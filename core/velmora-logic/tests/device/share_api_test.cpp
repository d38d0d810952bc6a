// ny.share over a recording user interface: the options it refuses and why, the files that may
// reach the chooser, the request the chooser gets, its answers, and the page link.

#include "fs_fixture.h"

#include "device/device_members.h"

#include <velmora/messaging/callback_registry.h>

namespace velmora::logic::testing {
namespace {

using platform::testing::RecordingUi;

// The page's path becomes one percent-encoded value, so its slashes turn into %2F, while its own
// query is cut off at the question mark and appended as further parameters. For "pages/a b?x=1"
// this gives path=pages%2Fa%20b followed by &x=1, with the space as %20 and not a plus sign.
TEST(SharePageLink, CarriesTheAppTheRouteAndThePagesOwnQuery)
{
    struct Case {
        char const* path;
        bool draft;
        char const* link;
    };
    // Leading slashes do not reach the link: "//pages/index/index" yields the same path value as
    // "pages/index/index". The channel parameter appears for a draft and is absent otherwise.
    Case const cases[] = {
        { "pages/index/index", false, "https://go.example/nyapp/open?appId=com.example.files&path=pages%2Findex%2Findex" },
        { "//pages/index/index", true,
            "https://go.example/nyapp/open?appId=com.example.files&path=pages%2Findex%2Findex&channel=draft" },
        { "pages/a b?x=1&y=%E4%BD%A0", false,
            "https://go.example/nyapp/open?appId=com.example.files&path=pages%2Fa%20b&x=1&y=%E4%BD%A0" },
    };
    for (auto const& c : cases) {
        auto link = share::share_page_link("go.example", "com.example.files", c.path, c.draft);
        ASSERT_TRUE(link) << c.path << ": " << link.error().message;
        EXPECT_EQ(*link, c.link);
    }
    struct Refused {
        char const* path;
        char const* detail;
    };
    // Reserved names are compared after percent-decoding and without regard to case: %61ppId
    // decodes to appId and is caught although it is the second key. A key without a value, as in
    // "p?channel", counts too, even though this link is no draft. %FF decodes to a byte that is
    // not UTF-8, which gets a refusal of its own.
    for (auto const& c : { Refused { "p?appid=1", "share page query key is reserved: appid" },
             Refused { "p?x=1&%61ppId=2", "share page query key is reserved: appId" },
             Refused { "p?channel", "share page query key is reserved: channel" },
             Refused { "p?%FF=1", "share page query has invalid encoding" } }) {
        auto link = share::share_page_link("go.example", "com.example.files", c.path, false);
        ASSERT_FALSE(link) << c.path;
        // The error's data is optional, so its presence is asserted before the detail is read
        // through it.
        ASSERT_TRUE(link.error().data) << c.path;
        EXPECT_EQ(link.error().data->value("detail", ""), c.detail) << c.path;
    }
}

// Plays the chooser's part: each share request that reaches the recording interface is answered at
// once from m_answer, so a test sets m_answer before it runs the script.
class Share : public MiniAppFilesTest {
protected:
    void SetUp() override
    {
        MiniAppFilesTest::SetUp();
        // The hook reads m_answer when a request arrives, not when it is installed, which lets one
        // test go through several answers. Callback ids of other functions are left alone.
        ui().on_callback_id = [this](std::string const& name, std::uint64_t id) {
            if (name != "share")
                return;
            // Three forms are understood. "drop" removes the callback without calling it,
            // "code:1002" fails with the number after the five-character prefix, and other text is
            // handed over as a success payload unparsed, so malformed JSON can be sent too.
            if (m_answer == "drop")
                messaging::remove_callback(id);
            else if (m_answer.starts_with("code:"))
                messaging::invoke_callback(id, messaging::CallbackResult::failure(std::stoul(m_answer.substr(5))));
            else
                messaging::invoke_callback(id, messaging::CallbackResult::success(m_answer));
        };
    }
    RecordingUi& ui() { return dynamic_cast<RecordingUi&>(m_platform->ui()); }
    // Walks the whole record and keeps the latest match, so it is empty when no share was
    // requested. The result is a copy and does not change with later calls.
    std::optional<RecordingUi::Call> last_share()
    {
        std::optional<RecordingUi::Call> out;
        for (auto const& call : ui().calls())
            if (call.name == "share")
                out = call;
        return out;
    }

    std::string m_answer = R"({"completed":true})";
};

TEST_F(Share, RefusedOptionsNeverReachTheChooser)
{
    // The folder and the note exist beforehand, so a refusal that names them is about the options
    // or the kind of file, not about something absent.
    std::filesystem::create_directories(userdata() / "folder");
    std::ofstream(userdata() / "note.txt") << "hello";
    struct Case {
        char const* options;
        char const* detail;
    };
    // Some entries also fix which check comes first: files together with both page and text
    // reports the page conflict, not the text one. A title of blanks is trimmed to nothing and
    // counts as not given.
    Case const cases[] = {
        { "null", "share options must be an object" },
        { "5", "share options must be an object" },
        { "'text'", "share options must be an object" },
        { "{ title: '   ' }", "share requires title, text, page, or files" },
        { "{ query: { a: 1 } }", "share page query must be nested under page.query" },
        { "{ title: 5 }", "share title must be a string" },
        { "{ text: {} }", "share text must be a string" },
        { "{ page: 'yes' }", "share page must be true or an object" },
        { "{ page: { path: 'pages/a' } }", "share page only supports the current page; use page.query for query parameters" },
        { "{ page: { query: 3 } }", "share page.query must be an object" },
        { "{ files: 'ny://userdata/note.txt' }", "share files must be an array" },
        { "{ files: [5] }", "share files[0] must be a string" },
        { "{ files: ['ny://userdata/note.txt'], text: 'x' }", "share files does not support text; share text separately" },
        { "{ files: ['ny://userdata/note.txt'], page: true, text: 'x' }", "share page and files cannot be used together" },
        { "{ files: ['  '] }", "share file path is required" },
        { "{ files: ['file:///etc/passwd'] }", "share file path must be returned by ny.pickFile/ny.pickMedia" },
        { "{ files: ['/etc/passwd'] }", "share file path must be returned by ny.pickFile/ny.pickMedia" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(run(fmt::format("return await ny.share({});", c.options)), failure("E_INVALID_ARG", 1002, c.detail)) << c.options;
    auto const folder = run("return await ny.share({ files: ['ny://userdata/folder'] });");
    EXPECT_EQ(folder, failure("E_INVALID_ARG", 1002, fmt::format("share file path is not a file: {}", (userdata() / "folder").string())));
    // A missing file is an invalid argument here, code 1002, unlike the file API, whose reads
    // report 1003 for it.
    auto const missing = run("return await ny.share({ files: ['ny://userdata/none.txt'] });");
    ASSERT_TRUE(missing.contains("error")) << missing.dump();
    EXPECT_EQ(missing["error"][1], 1002);
    // The options themselves are valid; the request fails with 1005 because the fixture has no
    // current page to link to.
    auto const page = run("return await ny.share({ page: true });");
    ASSERT_TRUE(page.contains("error")) << page.dump();
    EXPECT_EQ(page["error"][1], 1005) << "no current page";
    // The record covers the whole test, so this one check speaks for every call above it.
    EXPECT_FALSE(last_share()) << "nothing refused was handed on";
}

TEST_F(Share, TheChooserGetsTrimmedTextsAndResolvedFiles)
{
    std::ofstream(userdata() / "note.txt") << "hello";
    // The doubled backslash reaches the script as an escape, so the text ends in a real newline,
    // which is trimmed like the blanks around the title. A false page counts as no page.
    EXPECT_EQ(run("return await ny.share({ title: '  Hi ', text: 'there\\n', page: false });"),
        json::Value::parse(R"({"outcome":"completed"})"));
    auto call = last_share();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->args, (std::vector<std::string> { "Hi", "there", "", "" }));

    // An empty files array counts as no files, so the rule that forbids text beside files does not
    // apply.
    EXPECT_EQ(run("return await ny.share({ text: 'only', files: [] });"), json::Value::parse(R"({"outcome":"completed"})"));
    EXPECT_EQ(last_share()->args, (std::vector<std::string> { "", "only", "", "" }));

    // A title may go with files. The blank before the reference is trimmed before it is resolved
    // to a path in userdata.
    run("await ny.share({ title: 'kept', files: [' ny://userdata/note.txt '] });");
    call = last_share();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->args.at(0), "kept");
    EXPECT_EQ(call->args.at(3), (userdata() / "note.txt").string());
}

TEST_F(Share, TheChoosersAnswersSettleThePromise)
{
    struct Case {
        std::string answer;
        json::Value expected;
    };
    // A payload without a boolean completed gives "unknown" and not a rejection, for null as well
    // as for a missing field. A dropped callback must still settle the promise, here with 1006, or
    // the script would wait on it.
    Case const cases[] = {
        { R"({"completed":false})", json::Value::parse(R"({"outcome":"dismissed"})") },
        { R"({})", json::Value::parse(R"({"outcome":"unknown"})") },
        { R"({"completed":null,"other":1})", json::Value::parse(R"({"outcome":"unknown"})") },
        { "code:1000", failure("E_INTERNAL", 1000, "business error") },
        { "code:1002", failure("E_INVALID_ARG", 1002, "business error") },
        { "drop", failure("E_INTERNAL", 1006, "callback dropped") },
    };
    for (auto const& c : cases) {
        m_answer = c.answer;
        EXPECT_EQ(run("return await ny.share({ text: 'x' });"), c.expected) << c.answer;
    }
    // A lone bracket is not valid JSON. The end of the message comes from the parser, so the fixed
    // beginning is all that is compared.
    m_answer = "[";
    auto const invalid = run("return await ny.share({ text: 'x' });");
    ASSERT_TRUE(invalid.contains("error")) << invalid.dump();
    EXPECT_EQ(invalid["error"][1], 1005);
    EXPECT_TRUE(invalid["error"][2].get<std::string>().starts_with("share returned invalid payload: ")) << invalid.dump();

    // The interface now reports that it could not present the chooser. m_answer still holds the
    // malformed payload, so the expected message also shows that this failure is told apart from a
    // bad answer.
    ui().flags["share"] = false;
    EXPECT_EQ(run("return await ny.share({ text: 'x' });"), failure("E_INTERNAL", 1005, "Failed to present share sheet"));
}

}
}
