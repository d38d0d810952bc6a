// ny.previewMedia over a recording user interface: the argument checks, the request the viewer
// gets, and the handle's life as the viewer answers on its three callback ids (or an abort
// signal ends it).

#include "fs_fixture.h"

#include <velmora/messaging/callback_registry.h>

namespace velmora::logic::testing {
namespace {

using platform::testing::RecordingUi;
using messaging::CallbackResult;

class MediaPreviewApi : public MiniAppFilesTest {
protected:
    void SetUp() override
    {
        MiniAppFilesTest::SetUp();
        // The content is a single x and no real media, so a kind seen in the results has to come
        // from the name or from the type option. The upper-case .MOV shows that the extension's
        // case does not matter.
        for (auto name : { "a.png", "b.jpg", "c.MOV" })
            std::ofstream(userdata() / name) << "x";
    }

    // A cast to a reference throws std::bad_cast if the platform holds another user interface, so
    // a wrong setup ends the test instead of passing on a null pointer.
    RecordingUi& ui() { return dynamic_cast<RecordingUi&>(m_platform->ui()); }

    // The request the viewer got last, and its three callback ids.
    struct Sent {
        platform::PreviewMediaRequest request;
        std::uint64_t result = 0, presented = 0, change = 0;
    };
    // preview_media has to be the latest call in the record, so a test fetches its ids before an
    // abort adds cancel_preview_media.
    Sent sent()
    {
        auto call = ui().last_call();
        auto request = ui().last_preview();
        EXPECT_TRUE(call && call->name == "preview_media" && request);
        // EXPECT_TRUE reports but does not return, so the condition is tested again: going on
        // would dereference an empty request. The caller then gets zero ids.
        if (!call || call->name != "preview_media" || !request)
            return {};
        return { *request, request->callback_id, request->presented_callback_id, request->change_callback_id };
    }

    // What ny.previewMedia threw for the argument: its detail, or "no throw".
    std::string thrown(std::string_view argument)
    {
        // The argument is pasted in as script source: 5 stays a number, and a string brings its
        // own quotes. Doubled braces are fmt's escape for single ones. An error without
        // data.detail answers with its message instead.
        auto out = eval(fmt::format(
            "(() => {{ try {{ ny.previewMedia({}); return 'no throw'; }} catch (e) {{ return e.data?.detail ?? e.message; }} }})()",
            argument));
        return out.is_string() ? out.get<std::string>() : out.dump();
    }
};

TEST_F(MediaPreviewApi, BadArgumentsThrowBeforeAnythingIsSent)
{
    struct Case {
        char const* argument;
        char const* detail;
    };
    Case const cases[] = {
        { "'   '", "previewMedia item path cannot be empty" },
        { "5", "previewMedia expects a string path or an options object" },
        { "null", "previewMedia expects a string path or an options object" },
        { "{ path: 'ny://userdata/a.png', signal: 3 }", "previewMedia signal must be an AbortSignal" },
        { "{ path: 'ny://userdata/a.png', signal: {} }", "previewMedia signal must be an AbortSignal" },
        { "{ sources: 'ny://userdata/a.png' }", "previewMedia sources must be an array" },
        { "{ sources: { 0: { path: 'ny://userdata/a.png' } } }", "previewMedia sources must be an array" },
        { "{ sources: ['ny://userdata/a.png'] }", "previewMedia sources[0] must be an object" },
        { "{ sources: [], path: 'ny://userdata/a.png' }", "previewMedia requires at least one item" },
        { "{ sources: [{ path: 'ny://nowhere/x' }, { path: 7 }] }", "previewMedia sources[1].path must be a string" },
        { "{ sources: [{ path: 'ny://userdata/a.png', rotate: 90.5 }] }", "previewMedia sources[0].rotate must be an integer" },
        { "{ path: 'ny://userdata/a.png', rotate: -90 }", "previewMedia rotate must be an integer" },
        { "{ path: 'ny://userdata/a.png', rotate: 45 }", "previewMedia invalid rotate: 45" },
        { "{ path: 'ny://userdata/a.png', objectFit: 'scale' }", "previewMedia invalid objectFit: scale" },
        { "{ path: 'ny://userdata/a.png', durationMs: -1 }", "previewMedia durationMs must be a finite non-negative number" },
        { "{ sources: [{ path: 'ny://userdata/a.png', durationMs: Infinity }] }",
            "previewMedia durationMs must be a finite non-negative number" },
        { "{ path: 'ny://userdata/a.png', type: 'audio' }", "previewMedia invalid type: audio" },
        { "{ path: 'ny://userdata/a.png', advance: 'auto' }", "previewMedia invalid advance: auto" },
        { "{ path: 'ny://userdata/a.png', showIndexIndicator: 1 }", "previewMedia showIndexIndicator must be a boolean" },
        { "{ sources: [{ path: 'ny://userdata/a.png' }], startIndex: 1.5 }", "previewMedia startIndex must be a finite integer" },
        { "{ sources: [{ path: 'ny://userdata/a.png' }], startIndex: '1' }", "previewMedia startIndex must be a number" },
        { "{ path: {} }", "previewMedia path must be a string" },
        { "{ path: '[object Object]' }", "previewMedia item path must be a string path, got [object Object]" },
        { "{ path: 'https:///x.png' }", "previewMedia item path must be an http(s) URL with a host" },
        { "{}", "previewMedia item requires path" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(thrown(c.argument), c.detail) << c.argument;
    // The empty() test comes first because last_call() has nothing to point at when no call was
    // recorded.
    EXPECT_TRUE(ui().calls().empty() || ui().last_call()->name != "preview_media");
}

TEST_F(MediaPreviewApi, TheRequestCarriesTheItemsAsParsed)
{
    // Words are trimmed and lower-cased (' VIDEO ' becomes video). startIndex 7 is clamped to 2,
    // the last of three items, for the handle's current index, and the source there leaves out the
    // durationMs given as -0.
    EXPECT_EQ(eval(R"((() => {
        const h = ny.previewMedia({ sources: [{ path: 'ny://userdata/a.png', objectFit: ' Cover ', durationMs: 2.5 },
            { path: 'ny://userdata/c.MOV', rotate: 270 }, { path: 'ny://userdata/b.jpg', type: ' VIDEO ', durationMs: -0 }],
            startIndex: 7, advance: ' NEXT ' });
        return [h.current.index, h.current.source];
    })())"),
        json::Value::parse(R"([2, {"path": "ny://userdata/b.jpg", "type": "video"}])"));
    using platform::ObjectFit;
    using platform::PreviewMediaType;
    auto const request = sent().request;
    // The viewer gets the index as the script gave it; the clamping to 2 above concerns the handle
    // alone. The same holds for -4 below, which the handle shows as 0.
    EXPECT_EQ(request.start_index, 7);
    EXPECT_EQ(request.advance, "next");
    EXPECT_EQ(request.show_index_indicator, true);
    // This has to be an ASSERT, since the lines below index into the vector.
    ASSERT_EQ(request.sources.size(), 3u);
    // The path arrives resolved to the file on disk, and 2.5 ms arrives as the whole number 3.
    // Fields not named here are expected at their defaults.
    EXPECT_EQ(request.sources[0],
        (platform::PreviewMediaItem {
            .path = (userdata() / "a.png").string(), .object_fit = ObjectFit::Cover, .duration_ms = 3 }));
    EXPECT_EQ(request.sources[1].media_type, PreviewMediaType::Video) << ".MOV is a video";
    EXPECT_EQ(request.sources[1].rotate, 270);
    EXPECT_EQ(request.sources[2].media_type, PreviewMediaType::Video);
    // -0 passes the non-negative check but is sent as no duration at all, not as 0.
    EXPECT_EQ(request.sources[2].duration_ms, std::nullopt);

    // The handle gives the path back exactly as written, spaces included, although the call
    // accepts it as a valid path.
    EXPECT_EQ(eval("ny.previewMedia('  ny://userdata/a.png ').current.source.path"), "  ny://userdata/a.png ");
    EXPECT_EQ(sent().request.advance, "manual");
    // The indicator was left out in both calls: the three sources above gave true, the single path
    // gives false.
    EXPECT_EQ(sent().request.show_index_indicator, false);
    EXPECT_EQ(eval("ny.previewMedia({ sources: [{ path: 'ny://userdata/a.png' }], startIndex: -4 }).current.index"), 0);
    EXPECT_EQ(sent().request.start_index, -4);

    // With this flag off the recording user interface reports failure, and the script sees it as
    // an exception from the call itself, not as a rejected promise. The expected text names Linux,
    // so it holds for that platform.
    ui().flags["preview_media"] = false;
    EXPECT_EQ(thrown("'ny://userdata/a.png'"), "Failed to preview media on Linux platform");
}

TEST_F(MediaPreviewApi, TheHandleFollowsTheViewerUntilItCloses)
{
    // The three listeners test the dispatch: the first throws, the second removes itself while
    // being called, and the third must still be reached after both. The handle is kept on
    // globalThis because later scripts use it.
    ASSERT_EQ(eval(R"((() => {
        globalThis.h = ny.previewMedia({ sources: [{ path: 'ny://userdata/a.png' }, { path: 'ny://userdata/b.jpg' },
            { path: 'ny://userdata/c.MOV' }], startIndex: 1 });
        globalThis.seen = [];
        h.onChange(() => { throw new Error('first listener fails'); });
        const off = h.onChange((c) => { seen.push(['second', c.index, c === h.current]); off(); });
        h.onChange((c) => seen.push(['third', c.index]));
        return true;
    })())"),
        true);
    auto const ids = sent();
    messaging::invoke_callback(ids.presented, CallbackResult::success("{}"));
    // The preview starts at index 1, so the first answer changes nothing. 0 notifies the second
    // and third listeners, and its repeat nobody. "[2]" is the array form of the same payload and
    // reaches the third listener alone. -1 and 3 lie outside the three items, 1.0 is not taken as
    // an integer and "oops" is no JSON, so all four leave the index at 2.
    for (auto text : { R"({"index":1})", R"({"index":0})", R"({"index":0})", "[2]", R"({"index":-1})", R"({"index":3})",
             R"({"index":1.0})", "oops" })
        messaging::invoke_callback(ids.change, CallbackResult::success(text));
    // lastIndex 9 is clamped to 2, which is why completed reports c.MOV.
    messaging::invoke_callback(ids.result, CallbackResult::success(R"({"reason":"dismissed","lastIndex":9})"));
    EXPECT_EQ(run("return [await h.presented, await h.completed, seen, h.current.index];"), json::Value::parse(R"([
        {"status": "presented"},
        {"reason": "dismissed", "index": 2, "source": {"path": "ny://userdata/c.MOV", "type": "video"}},
        [["second", 0, true], ["third", 0], ["third", 2]],
        2])"));
    // The viewer's ids are gone once the preview ended.
    EXPECT_FALSE(messaging::invoke_callback(ids.change, CallbackResult::success(R"({"index":1})")));
    EXPECT_FALSE(messaging::invoke_callback(ids.presented, CallbackResult::success("{}")));
}

TEST_F(MediaPreviewApi, AnEndWithoutPresentationTellsWhy)
{
    struct Case {
        std::vector<std::pair<char const*, CallbackResult>> answers; // "presented" or "result"
        json::Value expected;
    };
    // The first answer is the array form, reason then last index, with -3 clamped to 0; with no
    // presentation before it, its reason also becomes the notPresented reason. In the other rows
    // completed rejects, and presented still resolves, with "failed". A blank reason and an absent
    // one give different details.
    Case const cases[] = {
        { { { "result", CallbackResult::success(R"(["closed", -3])") } },
            json::Value::parse(R"([{"status": "notPresented", "reason": "closed"}, {"reason": "closed", "index": 0,
                "source": {"path": "ny://userdata/a.png", "type": "image"}}])") },
        { { { "presented", CallbackResult::failure(1000) }, { "result", CallbackResult::failure(2001) } },
            json::Value::parse(R"([{"status": "notPresented", "reason": "failed"}, "error"])") },
        { { { "result", CallbackResult::success(R"({"reason":"  ","lastIndex":0})") } },
            json::Value::parse(R"([{"status": "notPresented", "reason": "failed"},
                "previewMedia payload reason must be a non-empty string"])") },
        { { { "result", CallbackResult::success(R"({"lastIndex":0})") } },
            json::Value::parse(R"([{"status": "notPresented", "reason": "failed"}, "invalid payload"])") },
    };
    for (auto const& c : cases) {
        ASSERT_EQ(eval("globalThis.h = ny.previewMedia('ny://userdata/a.png'); true"), true);
        auto const ids = sent();
        // The string_view makes this a comparison of text; two char const* would compare
        // addresses.
        for (auto const& [which, answer] : c.answers)
            messaging::invoke_callback(std::string_view(which) == "result" ? ids.result : ids.presented, answer);
        // Both outcomes of completed are turned into a value, so a rejection does not end the
        // script. For a bad payload just the start of the detail is compared.
        auto out = run(R"(
            const done = await h.completed.then((v) => v, (e) => e.data?.bizCode === 2001 ? 'error'
                : e.data?.detail?.startsWith('previewMedia invalid payload: ') ? 'invalid payload' : e.data?.detail);
            return [await h.presented, done];
        )");
        EXPECT_EQ(out, c.expected) << c.expected.dump();
    }
}

TEST_F(MediaPreviewApi, AnAbortCancelsTheViewer)
{
    // abort() walks a copy of the set because a listener may remove itself while it runs. removed
    // notes the type of each removal, which shows whether the preview let go of the signal.
    ASSERT_EQ(eval(R"((() => {
        // A signal as the web's AbortSignal behaves for this purpose.
        const listeners = new Set();
        globalThis.removed = [];
        globalThis.signal = { aborted: false, addEventListener: (type, f) => listeners.add(f),
            removeEventListener: (type, f) => { removed.push(type); listeners.delete(f); } };
        globalThis.abort = () => { signal.aborted = true; for (const f of [...listeners]) f(); };
        globalThis.h = ny.previewMedia({ path: 'ny://userdata/a.png', signal });
        return true;
    })())"),
        true);
    auto const ids = sent();
    messaging::invoke_callback(ids.presented, CallbackResult::success("{}"));
    // Presentation is awaited before the abort, so it stays "presented" while completed rejects.
    // The second abort() finds no listener left, so removed holds a single "abort".
    auto const out = run(R"(
        const presented = await h.presented;
        abort();
        const failure = await h.completed.then(() => 'resolved', (e) => [e.code, e.name, e.message]);
        abort();
        return [presented.status, failure, removed];
    )");
    EXPECT_EQ(out, json::Value::parse(R"(["presented", ["E_ABORT", "AbortError", "previewMedia aborted"], ["abort"]])"));
    // The preview to cancel is named by its result id, written as a decimal string.
    EXPECT_EQ(ui().last_call(), (RecordingUi::Call { "cancel_preview_media", { std::to_string(ids.result) } }));
    // The abort has dropped the result id as well, so a late answer from the viewer finds no
    // callback.
    EXPECT_FALSE(messaging::invoke_callback(ids.result, CallbackResult::success(R"({"reason":"x","lastIndex":0})")));

    // Already aborted: nothing reaches the viewer.
    auto const before = ui().calls().size();
    // This signal has no addEventListener, so aborted has to be looked at before a listener is
    // added. The handle is still complete: startIndex 5 of two items is clamped to 1, and both
    // promises settle.
    EXPECT_EQ(run(R"(
        const p = ny.previewMedia({ sources: [{ path: 'ny://userdata/a.png' }, { path: 'ny://userdata/b.jpg' }], startIndex: 5,
            signal: { aborted: true } });
        const failure = await p.completed.then(() => 'resolved', (e) => e.code);
        return [p.current.index, await p.presented, failure, '__nyChangePump' in p];
    )"),
        json::Value::parse(R"([1, {"status": "notPresented", "reason": "canceled"}, "E_ABORT", false])"));
    EXPECT_EQ(ui().calls().size(), before);
}

}
}
