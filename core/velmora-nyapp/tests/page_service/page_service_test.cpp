/*
 * Drives page logic through the bridge protocol by feeding JSON frames to a page and comparing the
 * frames that come back. Most tests use PageBed: a frame goes through the page's bridge to the
 * worker pool, and answers land in LinkedPage's recorded list, which the test polls. They need the
 * app service, then the page, then a hello before requests make sense. PageServiceInContextTest
 * instead calls the page layer directly on the test's own thread, so it can look at runtime
 * records between steps. The last test puts the real document-side script on the other end of the
 * bridge.
 */
#include <velmora/nyapp/bridge/page_bridge.h>
#include <velmora/nyapp/bridge/worker_backend.h>
#include <velmora/nyapp/page_service/page_service.h>

#include "manager/manager_doubles.h"
#include "workers/worker_fixture.h"

#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/workers/app_runtime_context.h>
#include <velmora/nyapp/workers/context_tasks.h>

#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/runtime.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <iterator>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;

namespace {

// The page instance as the page service and the bridge see it: frames posted to its view are
// recorded, and it is always ready for patches.
class LinkedPage final : public bridge::BridgePage, public PageLink {
public:
    // The backend may be null: the in-context tests call the page layer directly and send no
    // frames through this bridge, so they need the page only as something to look up by id.
    LinkedPage(std::string id, std::string path, std::shared_ptr<bridge::AppServiceBackend> backend, std::shared_ptr<NyApp> app)
        : m_id(std::move(id)), m_path(std::move(path)), m_bridge(std::move(app), std::move(backend))
    {
    }

    // BridgePage.
    std::string const& bridge_instance_id() const override { return m_id; }
    std::string const& bridge_path() const override { return m_path; }
    std::optional<std::string> bridge_nonce() const override { return std::nullopt; }
    // Document-bound messages join the same recorded list as view-bound ones, so a test finds a
    // frame without knowing which of the two routes carried it.
    std::expected<void, NyAppError> post_message_to_document(
        std::uint64_t, std::shared_ptr<bridge::DocumentOutboundGate> const&, std::string text) override
    {
        return post_message_to_view(std::move(text));
    }
    std::expected<void, NyAppError> post_message_to_view(std::string text) override
    {
        // The worker thread posts frames while the test thread reads them, so each access to the
        // list takes this lock.
        std::lock_guard lock(m_mutex);
        m_frames.push_back(std::move(text));
        return {};
    }
    bool resolve_view_call(std::string const&, std::optional<bridge::SessionWorkId>, std::expected<std::string, bridge::RpcError>) override
    {
        return false;
    }
    void cancel_view_calls(bridge::SessionWorkId, bridge::RpcError const&) override { }

    // PageLink.
    bridge::PageBridge const& page_bridge() const override { return m_bridge; }
    // The page is its own endpoint, so what the page service posts to its view ends up in the list
    // that wait_for searches.
    bridge::BridgePage& bridge_endpoint() override { return *this; }
    bool view_accepts_patches() const override { return true; }
    bool document_is_departing() const override { return false; }
    void mark_view_ready() override { m_ready = true; }
    void push_view_script(std::string) override { }
    // Hands the held lock to the caller, who keeps it for as long as it needs. It uses a mutex of
    // its own rather than the one guarding the frames: a caller that posts a frame while holding
    // this lock would otherwise deadlock in post_message_to_view.
    std::unique_lock<std::mutex> transition_lock() override { return std::unique_lock(m_transition); }

    // The document's side.
    void receive(std::string_view frame)
    {
        // Decoding and executing are separate steps on the bridge, and the decoded frame is moved
        // into the second, so it can't be executed twice. A failing ASSERT leaves only this
        // function: the test goes on and then usually fails again at its next wait.
        auto decoded = m_bridge.predecode_inbound(frame);
        ASSERT_TRUE(decoded) << decoded.error().to_string();
        ASSERT_TRUE(m_bridge.execute_decoded_incoming(*this, std::move(*decoded)));
    }
    // Returns a copy, so callers can walk the frames without holding the lock while the worker
    // appends more.
    std::vector<std::string> frames()
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    // Waits until a frame containing `text` arrived.
    std::optional<std::string> wait_for(std::string_view text)
    {
        // Stays empty when the polling gives up, so a missing frame shows as nullopt in the
        // caller's comparison. Frames are never consumed and the search starts from the first one
        // each time: the result is the earliest match since the page was made. The text must
        // therefore be specific; "id":"2" with its closing quote doesn't match the answer to "2a".
        std::optional<std::string> found;
        eventually([&] {
            for (auto const& frame : frames())
                if (frame.find(text) != std::string::npos) {
                    // Copied out because the frame belongs to the temporary list that this loop
                    // walks, which is gone once the lambda returns.
                    found = frame;
                    return true;
                }
            return false;
        });
        return found;
    }
    bool view_ready() const { return m_ready; }

private:
    std::string m_id;
    std::string m_path;
    bridge::PageBridge m_bridge;
    std::mutex m_mutex;
    std::mutex m_transition;
    // Only ever appended to, in arrival order. Document relies on this when it remembers how many
    // frames it has already delivered by index.
    std::vector<std::string> m_frames;
    // Atomic because it is set when the service marks the view ready and polled from the test
    // thread without a lock.
    std::atomic<bool> m_ready { false };
};

constexpr char const* LOGIC = R"JS(
__registerPage("pages/index", {
    data: { count: 1, items: [] },
    onTap(event) { this.setData({ count: this.data.count + event.by }); return { count: this.data.count }; },
    fail() { throw Object.assign(new Error("nope"), { code: "E_BIZ" }); },
    async later() { await null; return "done"; },
    async failLater() { await null; throw Object.assign(new Error("later nope"), { code: "E_LATE" }); },
    refusePlain() { return Promise.reject("plain no"); },
    boom() { return this.data.notes.missing.length; },
    refuseName() { throw new Error("Give the recipe a name."); },
    onPing(params) { globalThis.pinged = params; },
    async *countdown(params) { for (let i = params.from; i > 0; i--) yield i; return "liftoff"; },
    ticks(params, stream) { stream.send("a"); setTimeout(() => { stream.send("b"); stream.end({ total: 2 }); }, 1); },
    refuse(params, stream) { stream.error("E_NO", "not now"); },
    forever(params, stream) { globalThis.foreverStream = stream; globalThis.foreverStarted = true; stream.onCancel(() => { globalThis.streamCancelled = true; }); },
    busy(params) { const end = Date.now() + params.ms; while (Date.now() < end) { } return "idle"; },
    marked() { globalThis.markedCalls = (globalThis.markedCalls || 0) + 1; return "ran"; },
    odd(params) { return [NaN, Symbol("s"), 10n, () => 1][params.which]; },
    lone() { return { text: "\ud800" }; },
    oddChannel(params, channel) { channel.send(NaN).catch((e) => { globalThis.sendFailed = e.code + ":" + e.message; }); },
    feed(params, channel) {
        channel.on("data", (data) => channel.send({ echo: data, start: params.start, count: this.data.count }));
        channel.on("close", (event) => { globalThis.closedWith = event.code + "/" + event.reason; });
    },
}, JSON.stringify({ stream_handlers: ["ticks", "refuse", "forever"] }));
)JS";

// Opens a session. Sending it again on the same page starts a new one, which is how a test
// imitates a reloaded document.
constexpr char const* HELLO = R"({"v":2,"kind":"hello","nonce":"n","role":"view","protocolsSupported":[2]})";

struct PageBed {
    // The map and its mutex are declared before the worker bed because the lookup given to the
    // workers uses both. Members are destroyed in reverse order, so the bed goes first and the
    // lookup's data outlives it.
    std::map<std::string, std::shared_ptr<LinkedPage>> pages;
    std::mutex mutex;
    // The lookup answers null for an id that was not opened, and takes the lock because it can be
    // called while the test thread is adding a page in open.
    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = [this](NyApp&, std::string const& id) {
        std::lock_guard lock(mutex);
        auto found = pages.find(id);
        return found == pages.end() ? nullptr : std::static_pointer_cast<PageLink>(found->second);
    } }) } };
    CallLog log;
    // Must stay below workers, since its initializer calls into the bed.
    std::shared_ptr<NyApp> app = workers.app(LOGIC);

    std::shared_ptr<LinkedPage> open(std::string const& id)
    {
        // The page is put in both places where it can be looked up by id, the bed's map and the
        // app's own instance table, before the worker is asked to create its service. Creation
        // then can't run ahead of the registration.
        auto page = std::make_shared<LinkedPage>(id, "pages/index", bridge::make_worker_pool_backend(workers.pool), app);
        {
            std::lock_guard lock(mutex);
            pages[id] = page;
        }
        {
            // Takes the app's state lock first and the table's mutex second. The block ends before
            // the wait below, so neither lock is held while the worker does its part.
            auto guard = app->lock_state();
            std::lock_guard lock(guard.state.page_instances.mutex);
            guard.state.page_instances.value[id]
                = std::make_shared<FakePage>(log, PageInstance::Identity { id, app->appid(), "pages/index", "tag", false });
        }
        // The result has two layers: an empty optional means that no answer came, and an inner
        // error means that the service answered with a failure. The message below tells them
        // apart. EXPECT is used throughout because ASSERT can't be used in a function that returns
        // a value.
        auto [ack, created] = base::make_oneshot<CreatePageResult>();
        EXPECT_TRUE(workers.pool->create_page_svc_with_ack(app, "pages/index", id, std::move(ack)));
        EXPECT_EQ(created.wait_for(5s), base::OneShotStatus::Ready);
        auto result = created.take();
        EXPECT_TRUE(result && *result) << (!result ? std::string("no answer") : *result ? std::string() : result->error());
        return page;
    }

    // The app's service and a page whose view has said hello and taken its snapshot.
    std::shared_ptr<LinkedPage> open_with_view(std::string const& id)
    {
        EXPECT_TRUE(workers.pool->create_app_svc(app));
        auto page = open(id);
        page->receive(HELLO);
        // Waiting for the snapshot makes sure the session is up before the caller sends its first
        // request, and fixes the starting revision at 1.
        EXPECT_TRUE(page->wait_for("state.snapshot"));
        return page;
    }
};

}

TEST(PageService, TheHandshakeSendsTheSnapshotAndMarksTheViewReady)
{
    PageBed bed;
    ASSERT_TRUE(bed.workers.pool->create_app_svc(bed.app));
    auto page = bed.open("11111111-1111-4111-8111-111111111111");
    page->receive(HELLO);
    auto snapshot = page->wait_for(R"("kind":"state.snapshot")");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(*snapshot, R"({"v":2,"kind":"state.snapshot","rev":1,"state":{"count":1,"items":[]}})");
    // Polled rather than read once, because the snapshot frame and the ready mark are separate
    // calls and the frame may be seen first.
    EXPECT_TRUE(eventually([&] { return page->view_ready(); }));
}

TEST(PageService, RequestsRunTheirHandlerAndSetDataTravelsAsAPatchThatTheViewAcknowledges)
{
    PageBed bed;
    auto page = bed.open_with_view("22222222-2222-4222-8222-222222222222");

    // The page starts with count 1, so by: 2 gives 3 in both the reply and the patch. The
    // handler's return value and its setData travel as two separate frames.
    page->receive(R"({"v":2,"kind":"req","id":"1","method":"onTap","cap":"page","params":{"by":2}})");
    auto reply = page->wait_for(R"("id":"1")");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, R"({"v":2,"kind":"res","id":"1","ok":true,"result":{"count":3}})");
    auto patch = page->wait_for(R"("kind":"state.patch")");
    ASSERT_TRUE(patch);
    // The patch carries only the key that changed, not the whole state. It applies on top of
    // revision 1 and leads to revision 2, and ack: true asks the view to confirm it.
    EXPECT_EQ(*patch, R"({"v":2,"kind":"state.patch","baseRev":1,"rev":2,"ops":[{"op":"replace","path":"/count","value":3}],"ack":true})");
    page->receive(R"({"v":2,"kind":"state.ack","rev":2})");

    // These four requests are sent without waiting in between. Each answer is found by its id, so
    // the checks below don't depend on the order in which the answers arrive.
    page->receive(R"({"v":2,"kind":"req","id":"2","method":"fail","cap":"page"})");
    page->receive(R"({"v":2,"kind":"req","id":"3","method":"later","cap":"page"})");
    page->receive(R"({"v":2,"kind":"req","id":"4","method":"missing","cap":"page"})");
    page->receive(R"({"v":2,"kind":"req","id":"5","method":"state.getSnapshot","cap":"state"})");
    EXPECT_EQ(page->wait_for(R"("id":"2")"),
        R"({"v":2,"kind":"res","id":"2","ok":false,"error":{"code":"E_BIZ","message":"nope"}})");
    EXPECT_EQ(page->wait_for(R"("id":"3")"), R"({"v":2,"kind":"res","id":"3","ok":true,"result":"done"})");
    // A handler's promise that rejects answers as a throw does.
    page->receive(R"({"v":2,"kind":"req","id":"2a","method":"failLater","cap":"page"})");
    page->receive(R"({"v":2,"kind":"req","id":"2b","method":"refusePlain","cap":"page"})");
    EXPECT_EQ(page->wait_for(R"("id":"2a")"),
        R"({"v":2,"kind":"res","id":"2a","ok":false,"error":{"code":"E_LATE","message":"later nope"}})");
    // The rejected value is a plain string without a code, so the general bridge code stands in
    // for it and the text gets a prefix. The errors from fail and failLater bring their own code,
    // and their message arrives without any prefix.
    EXPECT_EQ(page->wait_for(R"("id":"2b")"), R"({"v":2,"kind":"res","id":"2b","ok":false,"error":{"code":"BRIDGE_INTERNAL_ERROR","message":"JavaScriptCore Error: plain no"}})");
    // An error the engine threw in a method keeps its message as it stands; its data says where
    // in the logic, and carries its stack.
    page->receive(R"({"v":2,"kind":"req","id":"2c","method":"boom","cap":"page"})");
    auto const boom = page->wait_for(R"("id":"2c")");
    ASSERT_TRUE(boom);
    auto const error = json::Value::parse(*boom)["error"];
    EXPECT_EQ(error["code"], "BRIDGE_INTERNAL_ERROR");
    // Only the start of the message is compared because the rest is the engine's wording. The
    // source position must not be mixed into it: that belongs in data.
    EXPECT_TRUE(error["message"].get<std::string>().starts_with("TypeError: undefined is not an object")) << *boom;
    EXPECT_EQ(error["message"].get<std::string>().find("logic.js"), std::string::npos) << *boom;
    EXPECT_EQ(error["data"]["place"], "logic.js:9:36") << *boom;
    EXPECT_NE(error["data"]["stack"].get<std::string>().find("boom@logic.js:9:36"), std::string::npos) << *boom;
    // An author's own message, thrown for the person to read, arrives as the author wrote it.
    page->receive(R"({"v":2,"kind":"req","id":"2d","method":"refuseName","cap":"page"})");
    auto const refused = page->wait_for(R"("id":"2d")");
    ASSERT_TRUE(refused);
    auto const refusal = json::Value::parse(*refused)["error"];
    // The error has no code of its own, so its name stays in front of the message, unlike "nope"
    // above. Only the file is checked in place, which leaves this method free to move within the
    // logic.
    EXPECT_EQ(refusal["message"], "Error: Give the recipe a name.") << *refused;
    EXPECT_TRUE(refusal["data"]["place"].get<std::string>().starts_with("logic.js:")) << *refused;
    EXPECT_EQ(page->wait_for(R"("id":"4")"),
        R"({"v":2,"kind":"res","id":"4","ok":false,"error":{"code":"BRIDGE_METHOD_NOT_FOUND","message":"Method not found: missing"}})");
    // With from: 2 the generator yields 2 and then 1, which become events with seq 0 and 1, and
    // its return value becomes the final result.
    page->receive(R"({"v":2,"kind":"req","id":"6","method":"countdown","cap":"page","params":{"from":2}})");
    // Numbers travel in the JSON writer's form (2 is "2.0").
    EXPECT_EQ(page->wait_for(R"("id":"6","seq":0)"), R"({"v":2,"kind":"event","id":"6","seq":0,"payload":2.0})");
    EXPECT_EQ(page->wait_for(R"("id":"6","seq":1)"), R"({"v":2,"kind":"event","id":"6","seq":1,"payload":1.0})");
    // The kind is part of the search because "id":"6" alone would find the first event instead of
    // the result.
    EXPECT_EQ(page->wait_for(R"("kind":"res","id":"6")"), R"({"v":2,"kind":"res","id":"6","ok":true,"result":"liftoff"})");
    page->receive(R"({"v":2,"kind":"req","id":"7","method":"ticks","cap":"page"})");
    // The handler returns after sending "a"; "b" and the end come later from a timer. Returning
    // therefore doesn't finish a stream request, only stream.end or stream.error does, and the
    // value given to end becomes the result.
    EXPECT_EQ(page->wait_for(R"("kind":"res","id":"7")"), R"({"v":2,"kind":"res","id":"7","ok":true,"result":{"total":2}})");
    EXPECT_EQ(page->wait_for(R"("id":"7","seq":1)"), R"({"v":2,"kind":"event","id":"7","seq":1,"payload":"b"})");
    page->receive(R"({"v":2,"kind":"req","id":"8","method":"refuse","cap":"page"})");
    EXPECT_EQ(page->wait_for(R"("id":"8")"), R"({"v":2,"kind":"res","id":"8","ok":false,"error":{"code":"E_NO","message":"not now"}})");
    // The document's cancel ends a stream that never finishes and runs its cancel handler. The
    // handler keeps its handle: an unreachable one would end the request as dropped whenever the
    // collector happens to reclaim it.
    page->receive(R"({"v":2,"kind":"req","id":"9","method":"forever","cap":"page"})");
    // The cancel must not be sent before the handler is running. A request cancelled while still
    // queued never reaches its handler, so no onCancel callback would be registered and
    // streamCancelled would never be set.
    ASSERT_TRUE(eventually([&] {
        auto value = bed.workers.eval(bed.app, "globalThis.foreverStarted === true");
        return value && *value == "true";
    }));
    page->receive(R"({"v":2,"kind":"cancel","id":"9"})");
    EXPECT_EQ(page->wait_for(R"("id":"9")"), R"({"v":2,"kind":"res","id":"9","ok":false,"error":{"code":"BRIDGE_CANCELED"}})");
    EXPECT_TRUE(eventually([&] {
        auto value = bed.workers.eval(bed.app, "globalThis.streamCancelled === true");
        return value && *value == "true";
    }));
    // Answers request 5, sent much earlier. Revision 2 with count 3 is the state after onTap, and
    // none of the handlers called since then uses setData.
    EXPECT_EQ(page->wait_for(R"("id":"5")"), R"({"v":2,"kind":"res","id":"5","ok":true,"result":{"rev":2,"state":{"count":3,"items":[]}}})");

    // The acknowledgement settles the page's flush (batches are answered in order, so the
    // earlier one was acknowledged above).
    auto flushed = bed.workers.eval(bed.app,
        R"JS(globalThis.flushed = "waiting"; __nyGetPage("22222222-2222-4222-8222-222222222222").setData({ items: [1] });
             __nyGetPage("22222222-2222-4222-8222-222222222222").flush().then(() => globalThis.flushed = "yes"); "ok")JS");
    // The eval returns as soon as the script has run, with the flush still open. Changing items
    // makes revision 3, the one acknowledged below.
    ASSERT_TRUE(flushed);
    auto second = page->wait_for(R"("rev":3)");
    ASSERT_TRUE(second);
    page->receive(R"({"v":2,"kind":"state.ack","rev":3})");
    EXPECT_TRUE(eventually([&] {
        auto value = bed.workers.eval(bed.app, "globalThis.flushed");
        // Eval hands back JSON text, so a string value is compared with its quotes included.
        return value && *value == "\"yes\"";
    }));
}

// The runtime's own batches reach the view without the check app code's `_setData` texts get,
// and app code has no way to the runtime's: a text that is no array of operations is refused.
TEST(PageService, SetDataTextsFromAppCodeAreCheckedAndTheRuntimesOwnWayIsHidden)
{
    PageBed bed;
    auto page = bed.open_with_view("33333333-3333-4333-8333-333333333333");
    // The check uses typeof because naming an undeclared global directly would throw instead of
    // giving a value to compare.
    auto const hidden = bed.workers.eval(bed.app, "typeof __nyOwnBatches");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(*hidden, "\"undefined\"");

    struct Case {
        std::string_view text, refusal;
    };
    // The first text is no complete JSON value, the second is a single operation outside an array,
    // and the third is an array whose operation lacks its path. Where no refusal text is given,
    // the case only requires that the promise did not resolve.
    Case const cases[] = {
        { R"(1]},{"op":"add","path":"/x","value":1})", "" },
        { R"({"op":"add","path":"/x","value":1})", "invalid type: map, expected a sequence" },
        { R"([{"op":"add","value":1}])", "missing field `path`" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // Dumping the text as a JSON string gives a quoted and escaped literal, so the script
        // below passes exactly these characters to _setData whatever quotes or brackets they hold.
        auto const text = json::Value(std::string(c.text)).dump();
        // The marker is set back to null for each case, so the outcome of the previous one can't
        // end this case's wait. The trailing 0 gives eval a plain value instead of the promise.
        auto started = bed.workers.eval(bed.app, "globalThis.refused = null; __nyGetPage('33333333-3333-4333-8333-333333333333')._setData("
                + text + ", () => {}).then(() => { refused = 'sent'; }, (e) => { refused = String(e.message); }); 0");
        ASSERT_TRUE(started);
        std::string refused;
        ASSERT_TRUE(eventually([&] {
            auto value = bed.workers.eval(bed.app, "refused");
            // Null means that the promise is still open. Once it has settled, the comma expression
            // stores the outcome and makes the condition true.
            return value && *value != "null" && (refused = *value, true);
        }));
        EXPECT_NE(refused, "\"sent\"");
        if (!c.refusal.empty()) {
            EXPECT_NE(refused.find(c.refusal), std::string::npos) << refused;
        }
    }
    // The runtime's own batch still goes.
    ASSERT_TRUE(bed.workers.eval(bed.app, "__nyGetPage('33333333-3333-4333-8333-333333333333').setData({ count: 9 }); __nyGetPage('33333333-3333-4333-8333-333333333333').flush(); 0"));
    // Searching by the new value finds this batch's patch, and the exact ops list then shows that
    // nothing from the refused texts came along with it.
    auto const patch = page->wait_for(R"("value":9)");
    ASSERT_TRUE(patch);
    EXPECT_NE(patch->find(R"("ops":[{"op":"replace","path":"/count","value":9}])"), std::string::npos) << *patch;
}

TEST(PageService, ValuesWithoutAFaithfulJsonFormFailTheAnswerInsteadOfBecomingNull)
{
    PageBed bed;
    ASSERT_TRUE(bed.workers.pool->create_app_svc(bed.app));
    auto page = bed.open("66666666-6666-4666-8666-666666666666");
    page->receive(HELLO);
    ASSERT_TRUE(page->wait_for("state.snapshot"));
    struct Case {
        int which;
        std::string_view message;
    };
    // The index picks an element of the array in odd: NaN, a symbol, a BigInt and a function. The
    // function is the one that gets as far as JSON.stringify, which returns undefined for it.
    for (auto const& c : { Case { 0, "Invalid number" }, Case { 1, "Unsupported JS return type" },
             Case { 2, "Unsupported JS return type" }, Case { 3, "JSON.stringify did not return a string" } }) {
        SCOPED_TRACE(c.which);
        auto id = std::to_string(10 + c.which);
        // Doubled braces are fmt's way of writing a literal brace. The ids run from 10 to 13, so
        // each case finds its own answer.
        page->receive(fmt::format(R"({{"v":2,"kind":"req","id":"{}","method":"odd","cap":"page","params":{{"which":{}}}}})", id, c.which));
        EXPECT_EQ(page->wait_for(fmt::format(R"("id":"{}")", id)),
            fmt::format(R"({{"v":2,"kind":"res","id":"{}","ok":false,"error":{{"code":"BRIDGE_INTERNAL_ERROR","message":"{}"}}}})", id, c.message));
    }
    // A string holding a lone surrogate answers with U+FFFD in its place, as UTF-8 holds it: the
    // engine's own escape for it is JSON that no reader of the core accepts.
    page->receive(R"({"v":2,"kind":"req","id":"15","method":"lone","cap":"page"})");
    EXPECT_EQ(page->wait_for(R"("id":"15")"), "{\"v\":2,\"kind\":\"res\",\"id\":\"15\",\"ok\":true,\"result\":{\"text\":\"\uFFFD\"}}");
    page->receive(R"({"v":2,"kind":"ch.open","id":"c9","topic":"oddChannel","cap":"page"})");
    ASSERT_TRUE(page->wait_for(R"("kind":"ch.ack","id":"c9")"));
    // On a channel the failure goes to the sender: the promise returned by send rejects in the
    // logic, and the handler there records its code and message.
    EXPECT_TRUE(eventually([&] {
        auto value = bed.workers.eval(bed.app, "globalThis.sendFailed");
        return value && *value == R"("E_INTERNAL:Invalid number")";
    }));
}

TEST(PageService, ARequestCancelledBeforeItsTurnIsAnsweredCancelledAndItsHandlerNeverRuns)
{
    PageBed bed;
    ASSERT_TRUE(bed.workers.pool->create_app_svc(bed.app));
    auto page = bed.open("44444444-4444-4444-8444-444444444444");
    page->receive(HELLO);
    ASSERT_TRUE(page->wait_for(R"("kind":"state.snapshot")"));
    // The logic is busy with the first request while the second is queued and then cancelled.
    page->receive(R"({"v":2,"kind":"req","id":"1","method":"busy","cap":"page","params":{"ms":300}})");
    page->receive(R"({"v":2,"kind":"req","id":"2","method":"marked","cap":"page"})");
    page->receive(R"({"v":2,"kind":"cancel","id":"2"})");
    EXPECT_EQ(page->wait_for(R"("id":"2")"), R"({"v":2,"kind":"res","id":"2","ok":false,"error":{"code":"BRIDGE_CANCELED"}})");
    EXPECT_EQ(page->wait_for(R"("id":"1")"), R"({"v":2,"kind":"res","id":"1","ok":true,"result":"idle"})");
    // A later request of the same handler runs, and is the only run.
    page->receive(R"({"v":2,"kind":"req","id":"3","method":"marked","cap":"page"})");
    EXPECT_EQ(page->wait_for(R"("id":"3")"), R"({"v":2,"kind":"res","id":"3","ok":true,"result":"ran"})");
    auto calls = bed.workers.eval(bed.app, "globalThis.markedCalls");
    ASSERT_TRUE(calls);
    // Request 3 ran the handler once. A count of 2 would mean that the cancelled request 2 had run
    // it as well, even though its answer said cancelled.
    EXPECT_EQ(*calls, "1.0"); // numbers come back in the JSON writer's form
}

TEST(PageService, ANewSessionDropsTheOldSessionsPendingAcknowledgements)
{
    PageBed bed;
    ASSERT_TRUE(bed.workers.pool->create_app_svc(bed.app));
    auto id = std::string("33333333-3333-4333-8333-333333333333");
    auto page = bed.open(id);
    page->receive(HELLO);
    ASSERT_TRUE(page->wait_for("state.snapshot"));
    // The flush stays open because this test never acknowledges the patch. Both ways of settling
    // write to outcome, so a flush that wrongly succeeds shows up as "flushed" instead of just
    // timing out.
    ASSERT_TRUE(bed.workers.eval(bed.app, fmt::format(R"JS(globalThis.outcome = "waiting";
        __nyGetPage("{0}").setData({{ count: 9 }});
        __nyGetPage("{0}").flush().then(() => globalThis.outcome = "flushed", (e) => globalThis.outcome = e.message); "ok")JS", id)));
    // Makes sure the patch has gone out under the first session before the second hello arrives;
    // otherwise there might be no pending acknowledgement to drop.
    ASSERT_TRUE(page->wait_for(R"("rev":2)"));
    page->receive(HELLO); // the document reloaded before acknowledging
    EXPECT_TRUE(eventually([&] {
        auto value = bed.workers.eval(bed.app, "globalThis.outcome");
        return value && *value == "\"Page state was discarded before the View received it\"";
    }));
}

TEST(PageService, ChannelsAcknowledgeCarryDataBothWaysAndHearTheirClose)
{
    PageBed bed;
    ASSERT_TRUE(bed.workers.pool->create_app_svc(bed.app));
    auto page = bed.open("44444444-4444-4444-8444-444444444444");
    page->receive(HELLO);
    ASSERT_TRUE(page->wait_for("state.snapshot"));

    // Opening an unknown topic is still answered with an ack, with ok set to false and an error in
    // it, so the document isn't left waiting.
    page->receive(R"({"v":2,"kind":"ch.open","id":"c1","topic":"nope","cap":"page"})");
    EXPECT_EQ(page->wait_for(R"("id":"c1")"),
        R"({"v":2,"kind":"ch.ack","id":"c1","ok":false,"error":{"code":"BRIDGE_TOPIC_NOT_FOUND","message":"Topic not found: nope"}})");

    // The params of the open reach the topic handler once, and its data callback keeps using them:
    // start is 7 in both echoes although the data frames don't carry it.
    page->receive(R"({"v":2,"kind":"ch.open","id":"c2","topic":"feed","cap":"page","params":{"start":7}})");
    EXPECT_EQ(page->wait_for(R"("kind":"ch.ack","id":"c2")"), R"({"v":2,"kind":"ch.ack","id":"c2","ok":true})");
    page->receive(R"({"v":2,"kind":"ch.data","id":"c2","payload":"a"})");
    page->receive(R"({"v":2,"kind":"ch.data","id":"c2","payload":"b"})");
    // The topic handler runs as a method of the page: `this.data` is the page's data.
    EXPECT_EQ(page->wait_for(R"("seq":0)"), R"({"v":2,"kind":"ch.data","id":"c2","seq":0,"payload":{"echo":"a","start":7,"count":1}})");
    // Messages sent by the logic are numbered per channel from 0, so the second echo has seq 1.
    // The incoming frames carry no number.
    EXPECT_EQ(page->wait_for(R"("seq":1)"), R"({"v":2,"kind":"ch.data","id":"c2","seq":1,"payload":{"echo":"b","start":7,"count":1}})");
    page->receive(R"({"v":2,"kind":"ch.close","id":"c2","code":"DONE","reason":"bye"})");
    EXPECT_TRUE(eventually([&] {
        auto value = bed.workers.eval(bed.app, "globalThis.closedWith");
        return value && *value == "\"DONE/bye\"";
    }));
}

namespace {

// The unload finishes in a timer callback and counts only then. It therefore needs further turns
// of the event loop after the page has been closed.
constexpr char const* UNLOADING_LOGIC = R"JS(
globalThis.unloads = 0;
__registerPage("pages/index", {
    data: {},
    async onUnload() { await new Promise((resolve) => setTimeout(resolve, 1)); globalThis.unloads += 1; },
});
)JS";

// The page layer in a logic context on the test's thread, bound to a real app: page services
// are created, fed lifecycle events and terminated as the worker does, and the context's
// runtime record can be inspected between the steps.
class PageServiceInContextTest : public ::testing::Test {
protected:
    // The order matters: the runtime record is installed first, then the page runtime, and the
    // logic last, since it calls __registerPage as soon as it is evaluated.
    void SetUp() override
    {
        auto id = AppBed::unique_id("app.pages");
        m_bed.write_package(m_bed.installed_dir(id), id);
        auto app = m_bed.open(id);
        ASSERT_TRUE(app) << app.error().to_string();
        m_app = *app;
        auto runtime = script::Runtime::create();
        ASSERT_TRUE(runtime);
        m_runtime = std::move(*runtime);
        auto context = m_runtime->create_context({ .name = "logic-test" });
        ASSERT_TRUE(context);
        m_context = *context;
        m_record = NyAppRuntimeCtx::install(*m_context, m_app);
        ASSERT_TRUE(m_record);
        // No lock is needed around this lookup, unlike in PageBed, because the page layer and the
        // test share one thread here.
        m_work = make_page_work({ .resolve_page = [this](NyApp&, std::string const& id) -> std::shared_ptr<PageLink> {
            auto found = m_pages.find(id);
            return found == m_pages.end() ? nullptr : found->second;
        } });
        auto installed = m_work->install_page_runtime(*m_context);
        ASSERT_TRUE(installed) << installed.error().text();
        // Called and deleted before the logic is evaluated, so the page's code never sees this
        // global.
        ASSERT_TRUE(script::evaluate(ctx(), "globalThis.__nyCaptureTimers(); delete globalThis.__nyCaptureTimers;"));
        auto logic = script::evaluate(ctx(), UNLOADING_LOGIC);
        ASSERT_TRUE(logic) << logic.error().text();
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT in SetUp stopped it early, so there may be no context
        // yet. The context is shut down and dropped before the runtime that created it.
        if (m_context)
            m_context->shutdown();
        m_context.reset();
        m_runtime.reset();
    }

    JSContextRef ctx() const { return script::global_context(*m_context); }

    json::Value eval(std::string_view source)
    {
        // A script error becomes an ordinary string value, so a failed comparison prints what went
        // wrong instead of ending the test here.
        auto value = script::evaluate(ctx(), source);
        if (!value)
            return json::Value("error: " + value.error().text());
        return *script::to_json(ctx(), *value);
    }

    // A page instance of the app, known to the page layer; with its page service unless not.
    void open(std::string const& id, bool with_service = true)
    {
        m_pages[id] = std::make_shared<LinkedPage>(id, "pages/index", nullptr, m_app);
        if (!with_service)
            return;
        std::optional<std::expected<void, script::ScriptError>> created;
        // The callback writes to a local variable by reference and the result is read right after
        // the call, so this helper relies on the answer coming before create_page_service returns.
        m_work->create_page_service(m_context, "pages/index", "", id, [&](auto result) { created = std::move(result); });
        ASSERT_TRUE(created && *created) << (created ? created->error().text() : "no answer");
    }

    // The worker's termination: out of the page services table, then terminated.
    std::shared_ptr<PageService> terminate(std::string const& id)
    {
        auto& map = *m_record->page_services();
        auto found = map.find(id);
        EXPECT_NE(found, map.end());
        // The pointer is copied before the entry is erased, since the table's own reference goes
        // away with the entry. The caller gets it back and can ask later whether the script side
        // was released.
        auto service = found->second;
        map.erase(found);
        m_work->terminate_page_service(m_context, service, [] { });
        return service;
    }

    // Runs the event loop on this thread until the context has no live tasks, and gives false if
    // that takes more than five seconds. Owed unloads make progress only while a loop like this
    // one is running.
    bool idle() { return m_runtime->loop().run_for([&] { return live_context_tasks(*m_context) == 0; }, 5s); }

    AppBed m_bed;
    std::shared_ptr<NyApp> m_app;
    std::unique_ptr<script::Runtime> m_runtime;
    std::shared_ptr<script::Context> m_context;
    std::shared_ptr<NyAppRuntimeCtx> m_record;
    std::shared_ptr<PageWork> m_work;
    // Stands for the pages that still exist. Erasing an entry makes a page gone for the page
    // layer, which is a different state from a page whose service was terminated.
    std::map<std::string, std::shared_ptr<LinkedPage>> m_pages;
};

}

TEST_F(PageServiceInContextTest, ClosedPagesThatOwedAnUnloadAreReleasedOnceItHasRun)
{
    // A long-lived context sees many pages open and close, each closed while its onUnload is
    // still under way.
    constexpr int PAGES = 40;
    std::vector<std::shared_ptr<PageService>> closed;
    for (int i = 0; i < PAGES; ++i) {
        auto id = fmt::format("page-{}", i);
        open(id);
        auto service = m_record->page_services()->at(id);
        // Queued right before the termination with no turn of the loop in between, and the handler
        // waits for a timer, so the unload is still owed when the service is retired.
        m_work->enqueue_lifecycle_event(m_context, service, PageLifecycleEvent::OnUnload, std::nullopt);
        closed.push_back(terminate(id));
        // The page itself goes away before the unload has run, so the unload can't depend on
        // finding it through the lookup.
        m_pages.erase(id);
        ASSERT_TRUE(idle());
    }
    EXPECT_EQ(eval("unloads"), json::Value(PAGES));
    // Each retired page service waits only for its unload: once that has run it is released,
    // and the next retirement forgets it.
    EXPECT_LE(m_record->retired().size(), 1u);
    // The closed list keeps all 40 services alive on purpose: their page objects must have been
    // let go by the release step and not merely by the services being destroyed.
    auto const held = std::count_if(closed.begin(), closed.end(), [](auto const& service) { return !service->script_released(); });
    EXPECT_EQ(held, 0) << "closed pages still holding their page object";
}

TEST_F(PageServiceInContextTest, APageIsCreatedFromTheDefinitionItsPathResolvedTo)
{
    // This page's path is not a name the logic registered; only "pages/index" is.
    m_pages["tab"] = std::make_shared<LinkedPage>("tab", "/tabs/t1", nullptr, m_app);
    auto create = [&](std::string const& definition) {
        std::optional<std::expected<void, script::ScriptError>> created;
        m_work->create_page_service(m_context, "/tabs/t1", definition, "tab", [&](auto result) { created = std::move(result); });
        return created;
    };
    // With no definition passed in, creation looks for the page's own path and fails with that
    // path in the message.
    auto own = create("");
    ASSERT_TRUE(own && !*own);
    EXPECT_NE(own->error().text().find("PageInstance not found: /tabs/t1"), std::string::npos) << own->error().text();
    // Uses the same id as the failed attempt, so it also shows that a failed creation leaves
    // nothing behind that blocks a second one.
    auto resolved = create("pages/index");
    ASSERT_TRUE(resolved && *resolved) << (resolved ? resolved->error().text() : "no answer");
    EXPECT_EQ(eval(R"(typeof __nyGetPage("tab").setData === "function")"), json::Value(true));
}

TEST_F(PageServiceInContextTest, GetPageAnswersThePageObjectOrSaysWhyThereIsNone)
{
    open("live");
    open("no-service", false);
    EXPECT_EQ(eval(R"(__nyGetPage("live") === __nyGetPage("live") && typeof __nyGetPage("live").setData === "function")"),
        json::Value(true));
    auto thrown = [&](std::string const& id) {
        // Turns the thrown error into an array, so name, code and message are compared at once. A
        // call that doesn't throw gives "returned", which can't equal any expected array.
        return eval(fmt::format(R"(try {{ __nyGetPage("{}"); "returned" }} catch (e) {{ [e.name, e.code, e.message] }})", id));
    };
    EXPECT_EQ(thrown("no-service"), json::Value::parse(R"(["Error", "E_NOT_FOUND", "Page service not ready: no-service"])"));
    EXPECT_EQ(thrown("unknown"), json::Value::parse(R"(["Error", "E_NOT_FOUND", "Page instance disposed: unknown"])"));
    // A page whose service was terminated while the page itself is still there, then gone.
    terminate("live");
    ASSERT_TRUE(idle());
    EXPECT_EQ(thrown("live"), json::Value::parse(R"(["Error", "E_NOT_FOUND", "Page service not ready: live"])"));
    // The same id now gives the other message: the first was for a page that is still there
    // without a service, this one for a page the lookup no longer finds.
    m_pages.erase("live");
    EXPECT_EQ(thrown("live"), json::Value::parse(R"(["Error", "E_NOT_FOUND", "Page instance disposed: live"])"));
}

// `getCurrentPages()` lists the page objects of the app's stack from the bottom up, the same
// objects `__nyGetPage` gives, and leaves out the stacked pages whose logic object is not there:
// one never created and one whose service ended.
TEST_F(PageServiceInContextTest, CurrentPagesAreTheStackedPageObjectsThatExistInStackOrder)
{
    open("bottom");
    open("no-service", false);
    open("middle");
    open("ended");
    open("top");
    // Has a live page object but is left out of the stack below, so it would show up as a fourth
    // page if the list were made from existing objects instead of the stack.
    open("unstacked");
    {
        auto guard = m_app->lock_state();
        std::lock_guard lock(guard.state.page_stack.mutex);
        // Filled inside a block so that both locks are released before the script runs, since
        // getCurrentPages reads this stack from the same thread.
        guard.state.page_stack.value = { "bottom", "no-service", "middle", "ended", "top" };
    }
    terminate("ended");
    ASSERT_TRUE(idle());
    // The script compares by identity and position. Three entries remain of the five stacked ids,
    // and the order of bottom, middle and top must survive the two gaps.
    EXPECT_EQ(eval(R"((() => {
        const pages = getCurrentPages();
        const ids = ["bottom", "middle", "top"];
        return Array.isArray(pages) && pages.length === 3 && pages.every((page, i) => page === __nyGetPage(ids[i]));
    })())"),
        json::Value(true));
    {
        auto guard = m_app->lock_state();
        std::lock_guard lock(guard.state.page_stack.mutex);
        guard.state.page_stack.value.clear();
    }
    EXPECT_EQ(eval("getCurrentPages().length"), json::Value(0));
}

// Without the app's runtime record the call throws the lookup's error, as every page global does.
TEST_F(PageServiceInContextTest, CurrentPagesThrowsWithoutTheAppsRuntimeRecord)
{
    // The record object still exists, as the fixture holds it; being inactive is enough to make
    // the call throw.
    m_record->deactivate();
    EXPECT_EQ(eval("try { getCurrentPages(); 'returned' } catch (e) { [e.code, e.message] }"),
        json::Value::parse(fmt::format(R"(["E_INTERNAL", "NyApp runtime context is inactive for {}"])", m_app->appid())));
}

namespace {

// A page document in a script context of its own on the test's thread: the bridge runtime
// posts through a stand-in for the "Velmora" message handler into the page's bridge, and the
// frames the core posts to the view are handed to `__VelmoraRecvMessage`.
class Document {
public:
    explicit Document(std::shared_ptr<LinkedPage> page) : m_page(std::move(page))
    {
        // Builds window.webkit.messageHandlers.Velmora by hand and only then evaluates the bridge
        // runtime, so the route to the page is in place when that script starts. The test using
        // this class sends no hello itself: the handshake comes from the script.
        m_runtime = std::move(*script::Runtime::create());
        m_context = std::move(*m_runtime->create_context({ .name = "document" }));
        JSContextRef ctx = script::global_context(*m_context);
        JSObjectRef global = JSContextGetGlobalObject(ctx);
        (void)script::set_property(ctx, global, "window", global);
        JSObjectRef handler = JSObjectMake(ctx, nullptr, nullptr);
        // A weak pointer keeps the script function from owning the page. A message posted after
        // the page is gone is dropped, and so is a value that can't be turned into a string.
        std::weak_ptr<LinkedPage> weak = m_page;
        (void)script::define_function(ctx, handler, "postMessage", 1,
            [weak](script::CallArgs const& args) -> std::expected<JSValueRef, script::ScriptError> {
                auto text = script::to_string(args.ctx, args.arg(0));
                if (auto page = weak.lock(); page && text)
                    page->receive(*text);
                return JSValueMakeUndefined(args.ctx);
            });
        JSObjectRef handlers = JSObjectMake(ctx, nullptr, nullptr);
        (void)script::set_property(ctx, handlers, "Velmora", handler);
        JSObjectRef webkit = JSObjectMake(ctx, nullptr, nullptr);
        (void)script::set_property(ctx, webkit, "messageHandlers", handlers);
        (void)script::set_property(ctx, global, "webkit", webkit);
        auto source = read_file(std::string(VELMORA_TEST_DATA_DIR) + "/../../../resources/bridge-runtime.js");
        auto loaded = script::evaluate(ctx, source, "ny://assets/bridge-runtime.js");
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().text());
    }
    ~Document()
    {
        // The context is shut down and released before its runtime, the same order as in the
        // fixture's TearDown.
        m_context->shutdown();
        m_context.reset();
        m_runtime.reset();
    }

    // Delivers the core's frames and runs the document's loop until `expression` is true.
    bool run_until(std::string const& expression)
    {
        // Frames arrive from the worker thread without waking this loop: poll in short turns.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto frames = m_page->frames();
            // The index lives in the object and not in this call, so across several run_until
            // calls each frame is delivered once and in order. Dumping the frame as a JSON string
            // makes it a script literal, which means the receiver gets the frame as text and
            // parses it itself.
            for (; m_delivered < frames.size(); ++m_delivered)
                evaluate("__VelmoraRecvMessage(" + nlohmann::json(frames[m_delivered]).dump() + ")");
            // An expression that throws, for instance because a global isn't set yet, evaluates to
            // a text starting with "error" and so counts as not true yet.
            if (evaluate(expression) == "true")
                return true;
            // The condition is never true, so the loop runs for the whole 2 ms. That gives the
            // document's promises and timers a turn before new frames are fetched.
            m_runtime->loop().run_for([] { return false; }, 2ms);
        }
        return false;
    }
    std::string evaluate(std::string const& source)
    {
        JSContextRef ctx = script::global_context(*m_context);
        auto value = script::evaluate(ctx, source);
        if (!value)
            return "error: " + value.error().text();
        auto json = script::to_json(ctx, *value);
        return json ? json->dump() : "error";
    }

private:
    static std::string read_file(std::string const& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::shared_ptr<LinkedPage> m_page;
    std::unique_ptr<script::Runtime> m_runtime;
    std::shared_ptr<script::Context> m_context;
    // Number of recorded frames already handed to the document, which is also the index of the
    // next one to deliver.
    std::size_t m_delivered = 0;
};

}

TEST(PageBridgeRuntime, ADocumentGetsItsDataCallsItsLogicAndFollowsPatches)
{
    PageBed bed;
    ASSERT_TRUE(bed.workers.pool->create_app_svc(bed.app));
    auto page = bed.open("55555555-5555-4555-8555-555555555555");
    Document document(page);
    // The document's revision becomes 1 when the first snapshot has been delivered and applied, so
    // data is ready to read from here on.
    ASSERT_TRUE(document.run_until("nyPage.rev === 1"));
    // The value is encoded twice: once by JSON.stringify in the script, and once more by evaluate,
    // which returns every result as JSON. Hence the escaped quotes.
    EXPECT_EQ(document.evaluate("JSON.stringify(nyPage.data)"), R"("{\"count\":1,\"items\":[]}")");

    // The listener is set before the call, so it can't miss the patch that the call causes. From
    // count 1, by: 4 gives 5, and the wait below wants it in three places: the reply, the listener
    // and revision 2.
    document.evaluate(R"JS(globalThis.answer = null; nyPage.onData((data) => { globalThis.seen = data.count; });
        nyPage.call("onTap", { by: 4 }).then((value) => { answer = value.count; }))JS");
    ASSERT_TRUE(document.run_until("answer === 5 && nyPage.rev === 2 && seen === 5"));

    // Streamed answers arrive as events before the result; errors reject with their code.
    document.evaluate(R"JS(globalThis.events = []; globalThis.final = null;
        nyPage.call("countdown", { from: 3 }, { onEvent: (value) => events.push(value) }).then((value) => { final = value; });
        nyPage.call("fail").catch((error) => { globalThis.failed = error.code; }))JS");
    // All three events must have arrived by the time the result is in, in the order yielded: 3, 2,
    // 1.
    ASSERT_TRUE(document.run_until(R"(final === "liftoff" && events.join() === "3,2,1" && failed === "E_BIZ")"));

    // A channel: acknowledged, echoed, closed.
    document.evaluate(R"JS(globalThis.echoed = null;
        nyPage.channel("feed", { start: 1 }).then((channel) => { channel.on("data", (d) => { echoed = d.echo; }); channel.send("hi"); }))JS");
    ASSERT_TRUE(document.run_until(R"(echoed === "hi")"));

    // The logic's own setData reaches the document and is acknowledged, so its flush settles.
    ASSERT_TRUE(bed.workers.eval(bed.app, R"JS(globalThis.flushed = false;
        const p = __nyGetPage("55555555-5555-4555-8555-555555555555"); p.setData({ "items[0]": "x" });
        p.flush().then(() => { flushed = true; }); 0)JS"));
    // The key "items[0]" is a path into the data: only the first element is set, and the empty
    // list becomes a list of one.
    ASSERT_TRUE(document.run_until(R"(JSON.stringify(nyPage.data.items) === '["x"]')"));
    // No acknowledgement is written by hand here. The document's loop no longer turns during this
    // wait, so the flush can settle only because the bridge runtime already sent its
    // acknowledgement while run_until was delivering the patch.
    EXPECT_TRUE(eventually([&] {
        auto value = bed.workers.eval(bed.app, "globalThis.flushed");
        return value && *value == "true";
    }));
}
