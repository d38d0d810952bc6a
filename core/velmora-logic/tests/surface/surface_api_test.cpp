// The script surface API without a host: its errors, the close and visibility registries the
// host reports through, message ports, the handles' life, the option guards of the openers and
// the keyed handle registry.

#include "logic_fixture.h"
#include "surface/surface_internal.h"
#include "surface/surface_request.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/logic/ny/ny_api.h>
#include <velmora/logic/surface/surface.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/surface/model.h>

#include <thread>

// The engine's full collection, which runs now and finishes before it returns.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);

namespace velmora::logic::testing {
namespace {

using nyapp::NyAppError;
using surface_api::SurfaceErrorCode;

// The context has no live app behind it. A call that passes its argument checks therefore stops at
// the app lookup with "NyApp runtime context not set in JSContext", and the tables below use that
// message as proof that the arguments were accepted.
class SurfaceScript : public LogicScriptTest {
protected:
    void SetUp() override
    {
        LogicScriptTest::SetUp();
        ASSERT_TRUE(install_ny_api(*m_context, app_info(nyapp::NyAppSessionClass::Standard)));
        // Handles hand their host work to the host executor.
        base::start_early_tasks();
    }

    // Two handles of one surface joined as a page surface's opener and page side, as globals
    // `opener` and `pageSide`.
    // A message channel whose two ports are the globals `a` and `b`.
    void make_channel()
    {
        // The two ports deliver to each other. Making a new channel overwrites the globals of the
        // last one, so a test that loops has to keep its own references to the older ports.
        auto channel = ports::pair(ctx());
        ASSERT_TRUE(channel);
        auto global = JSContextGetGlobalObject(ctx());
        ASSERT_TRUE(script::set_property(ctx(), global, "a", channel->first));
        ASSERT_TRUE(script::set_property(ctx(), global, "b", channel->second));
    }
    void make_page_surface(std::string const& id)
    {
        auto ports = ports::pair(ctx());
        ASSERT_TRUE(ports);
        // Each handle takes one end of the same port pair, which is how a message posted on the
        // opener arrives at the page side and the other way round.
        auto opener = surface_api::make_handle(ctx(), id, ports->first, true);
        auto page = surface_api::make_handle(ctx(), id, ports->second, true);
        ASSERT_TRUE(opener && page);
        // Both sides carry the same surface id and differ in the side name given here.
        ASSERT_TRUE(surface_api::attach_surface_methods(ctx(), *opener, nullptr, id, "opener"));
        ASSERT_TRUE(surface_api::attach_surface_methods(ctx(), *page, nullptr, id, "page"));
        // Joining links the handles apart from their message ports. ports::peer_of, used further
        // down to close the page side, finds it from the opener through this link.
        ASSERT_TRUE(ports::join_peers(ctx(), *opener, *page));
        auto global = JSContextGetGlobalObject(ctx());
        ASSERT_TRUE(script::set_property(ctx(), global, "opener", *opener));
        ASSERT_TRUE(script::set_property(ctx(), global, "pageSide", *page));
    }

    // A full collection, once the weak references made in this turn may let go.
    void collect()
    {
        // Creating a WeakRef or calling deref() keeps the target alive until the current job ends,
        // so a collection in the same turn could not free it. The predicate never holds; the zero
        // limit is what ends this run.
        m_runtime->loop().run_for([] { return false; }, 0ms);
        JSSynchronousGarbageCollectForDebugging(ctx());
    }

    // [code, data.code, message] of the promise's rejection, once it settles.
    json::Value rejection(std::string_view call)
    {
        // `call` is pasted in as an expression and must yield a promise: if it throws at once, no
        // handler is attached and `settled` stays undefined. Clearing `settled` first keeps an
        // earlier call's result from being taken for this one's. A promise that resolves gives the
        // string 'resolved', which matches none of the expected triples.
        eval(fmt::format("globalThis.settled = undefined; {}.then(() => settled = 'resolved', "
                         "e => settled = [e.code, e.data ? e.data.code : null, e.message]);",
            call));
        // Returning a plain string makes the caller's comparison fail with a readable value when
        // the promise does not settle in time.
        if (!run_until_true("settled !== undefined"))
            return "never settled";
        return eval("settled");
    }
};

TEST(SurfaceErrors, EachCodeHasItsReasonAndKindAndCarriesOnlyTheReasonAsData)
{
    struct Case {
        SurfaceErrorCode code;
        std::string_view reason, kind;
    };
    // Scripts see two levels: `code` is the broad kind and `data.code` the exact reason.
    // UnsupportedPlacement, for instance, gives E_NOT_SUPPORTED with the data {"code":
    // "unsupported_placement"}.
    Case const cases[] = {
        { SurfaceErrorCode::UnsupportedPlacement, "unsupported_placement", "E_NOT_SUPPORTED" },
        { SurfaceErrorCode::Denied, "denied", "E_PERMISSION_DENIED" },
        { SurfaceErrorCode::NotDeclared, "not_declared", "E_NOT_FOUND" },
        { SurfaceErrorCode::InvalidArg, "invalid_arg", "E_INVALID_ARG" },
        { SurfaceErrorCode::AlreadyOpenOtherRole, "already_open_other_role", "E_SURFACE_CONFLICT" },
        { SurfaceErrorCode::RoleLocked, "role_locked", "E_SURFACE_ROLE_LOCKED" },
        { SurfaceErrorCode::Closed, "closed", "E_SURFACE_CLOSED" },
        { SurfaceErrorCode::CapabilityMissing, "capability_missing", "E_CAPABILITY_MISSING" },
        { SurfaceErrorCode::Failed, "failed", "E_INTERNAL" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.reason);
        auto error = surface_api::surface_error(c.code, "detail text");
        EXPECT_EQ(error.code, std::string(c.kind));
        EXPECT_EQ(error.message, "detail text");
        ASSERT_TRUE(error.data);
        // Compares the whole object, so an extra member in the data would fail here as well.
        EXPECT_EQ(*error.data, json::Value({ { "code", c.reason } }));
    }
    // The closed error has a fixed message. The handle tests below expect this same code and text
    // from a closed handle's postMessage() and show().
    auto closed = surface_api::closed_surface_error();
    EXPECT_EQ(closed.code, "E_SURFACE_CLOSED");
    EXPECT_EQ(closed.message, "surface handle is closed");
}

TEST(SurfaceErrors, LifecycleFailuresKeepTheBareDetailOfTheKindsTheyNameAndWrapTheRest)
{
    struct Case {
        NyAppError error;
        std::string_view kind, message;
    };
    // Kinds that scripts can act on keep their detail as it is. ResourceExhausted is reported as
    // E_INVALID_ARG, also with the bare detail. The last two kinds turn into E_INTERNAL.
    Case const cases[] = {
        { NyAppError::resource_not_found("page x"), "E_NOT_FOUND", "page x" },
        { NyAppError::invalid_parameter("unknown surface: s"), "E_INVALID_ARG", "unknown surface: s" },
        { NyAppError::unsupported_operation("a main surface cannot be hidden"), "E_NOT_SUPPORTED",
            "a main surface cannot be hidden" },
        { NyAppError(NyAppError::Kind::SurfaceConflict, "open as aside"), "E_SURFACE_CONFLICT", "open as aside" },
        { NyAppError(NyAppError::Kind::SurfaceRoleLocked, "the stable root main surface cannot be closed"),
            "E_SURFACE_ROLE_LOCKED", "the stable root main surface cannot be closed" },
        { NyAppError(NyAppError::Kind::ResourceExhausted, "this nyapp already has 8 surfaces open; close one first"),
            "E_INVALID_ARG", "this nyapp already has 8 surfaces open; close one first" },
        { NyAppError::io("disk"), "E_INTERNAL", "surface hide failed: I/O error: disk" },
        { NyAppError::runtime("no host"), "E_INTERNAL", "surface hide failed: Runtime error: no host" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        // The operation name shows up only in wrapped messages, in front of the error's own
        // prefixed text: io("disk") becomes "surface hide failed: I/O error: disk".
        auto error = surface_api::surface_lifecycle_error("hide", c.error);
        EXPECT_EQ(error.code, std::string(c.kind));
        EXPECT_EQ(error.message, c.message);
    }
}

TEST(SurfaceErrors, AnOpenTheHostRefusesKeepsTheKindItsReasonNames)
{
    struct Case {
        NyAppError error;
        std::string_view kind, reason, message;
    };
    // The first and last errors also appear in the lifecycle table. ResourceExhausted reads the
    // same in both, but the runtime error has no "surface ... failed:" wrapper here and keeps just
    // its own prefix, "Runtime error: no host".
    Case const cases[] = {
        { NyAppError(NyAppError::Kind::ResourceExhausted, "this nyapp already has 8 surfaces open; close one first"),
            "E_INVALID_ARG", "invalid_arg", "this nyapp already has 8 surfaces open; close one first" },
        { NyAppError::unsupported_operation("no such placement"), "E_NOT_SUPPORTED", "unsupported_placement", "no such placement" },
        { NyAppError::runtime("no host"), "E_INTERNAL", "failed", "Runtime error: no host" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        auto error = surface_api::surface_open_refusal(c.error);
        EXPECT_EQ(error.code, std::string(c.kind));
        EXPECT_EQ(error.message, c.message);
        ASSERT_TRUE(error.data);
        // A refused open also has to carry a reason in its data, which the lifecycle test above
        // does not look at.
        EXPECT_EQ((*error.data)["code"], std::string(c.reason));
    }
}

TEST(SurfaceNotifications, CloseReasonsAreTrimmedAndMatchedExactly)
{
    struct Case {
        std::optional<std::string_view> reason;
        std::string_view normalized;
    };
    // Trimming comes first and the match is case-sensitive: " user " gives "user" while "User"
    // gives "unknown". "surface_failed" is the one input that is renamed, to "failed". A missing
    // or blank reason counts as unknown.
    Case const cases[] = {
        { std::nullopt, "unknown" },
        { "  ", "unknown" },
        { " user ", "user" },
        { "User", "unknown" },
        { "programmatic", "programmatic" },
        { "owner_closed", "owner_closed" },
        { "app_closed", "app_closed" },
        { "reclaimed", "reclaimed" },
        { "surface_failed", "failed" },
        { "failed", "failed" },
        { "gone away", "unknown" },
    };
    auto& logs = CapturingLogger::installed();
    // Empties the shared logger, so that the lines taken after the loop come from these cases
    // only.
    logs.take();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.reason.value_or("(none)"));
        EXPECT_EQ(surface_api::normalize_close_reason("s1", c.reason), c.normalized);
    }
    auto const lines = logs.take();
    // The log quotes the reason as it was passed, not the "unknown" it was turned into, together
    // with the surface id.
    EXPECT_NE(std::ranges::find(lines, "velmora_logic::surface: unknown surface close reason: surface_id=s1, reason=User"),
        lines.end());
}

TEST(SurfaceNotifications, ACloseWakesEveryRegistrationOnceAndFollowsARekeyedSurface)
{
    // The registry is not owned by the test, while the callbacks hold a reference to this local.
    // Each of them has to be gone before the test returns: b is unregistered, and a and c are used
    // up by the close.
    std::vector<std::string> woken;
    surface_api::register_closed_sender("req-1", [&](std::string reason) { woken.push_back("a:" + reason); });
    auto const second = surface_api::register_closed_sender("req-1", [&](std::string reason) { woken.push_back("b:" + reason); });
    surface_api::register_closed_sender("host-1", [&](std::string reason) { woken.push_back("c:" + reason); });
    surface_api::unregister_closed_sender("req-1", second);
    // By now req-1 holds a, since b was taken out by its token, and host-1 holds c. The move puts
    // a behind c, which is why c is woken first.
    surface_api::rekey_closed_senders("req-1", "host-1");

    // Nothing is left under the old id after the move, so a close reported for it wakes nobody and
    // returns false.
    EXPECT_FALSE(surface_api::notify_surface_closed("req-1", std::string("user")));
    // The id is trimmed before the lookup and the reason is normalized before the callbacks see
    // it, so both receive "failed".
    EXPECT_TRUE(surface_api::notify_surface_closed(" host-1 ", std::string("surface_failed")));
    EXPECT_EQ(woken, (std::vector<std::string> { "c:failed", "a:failed" }));
    // The first close used up the registrations, so a second report finds none and `woken` stays
    // as it was.
    EXPECT_FALSE(surface_api::notify_surface_closed("host-1", std::string("user")));
    EXPECT_FALSE(surface_api::notify_surface_closed("  ", std::nullopt));
}

TEST(SurfaceNotifications, VisibilityReportsDeliverOnlyChanges)
{
    std::vector<bool> seen;
    // The second argument is the starting state. The surface begins as visible, so the first
    // report of true is no change and is not delivered.
    surface_api::register_visibility("vis-1", true, [&](bool visible) { seen.push_back(visible); });
    EXPECT_FALSE(surface_api::notify_surface_visibility("vis-1", true));
    // A change the handle made itself is not echoed by the host's later report.
    surface_api::record_visibility("vis-1", false);
    EXPECT_FALSE(surface_api::notify_surface_visibility("vis-1", false));
    // The arguments are the main surface that was active and the one that takes over. vis-1 was
    // last recorded as hidden, so taking over delivers true; in the next call it is the one
    // replaced, by nothing, and gets false.
    EXPECT_TRUE(surface_api::notify_active_main_changed(std::string("other"), std::string("vis-1")));
    EXPECT_TRUE(surface_api::notify_active_main_changed(std::string("vis-1"), std::nullopt));
    EXPECT_EQ(seen, (std::vector<bool> { true, false }));
    // A closed surface forgets its visibility registrations.
    surface_api::notify_surface_closed("vis-1", std::string("user"));
    EXPECT_FALSE(surface_api::notify_surface_visibility("vis-1", true));
}

TEST_F(SurfaceScript, PortsDeliverTheSameValueToTheOtherEndOnly)
{
    auto ports = ports::pair(ctx());
    ASSERT_TRUE(ports);
    auto global = JSContextGetGlobalObject(ctx());
    ASSERT_TRUE(script::set_property(ctx(), global, "a", ports->first));
    ASSERT_TRUE(script::set_property(ctx(), global, "b", ports->second));
    // Messages are not queued: "lost" is posted before b listens and is gone. An object crosses
    // uncopied, so the listener's m.n = 2 shows in sent.n. Inside a listener `this` is the
    // receiving port, which is how "back" gets to a. A detached postMessage still knows its port,
    // and calling off() a second time does nothing.
    EXPECT_EQ(eval(R"((() => {
        const log = [];
        a.postMessage("lost");
        a.onMessage((m) => log.push("a got " + m));
        const off = b.onMessage(function (m) { log.push("b got " + (m.n ?? m)); if (m.n) m.n = 2; if (m === "echo") this.postMessage("back"); });
        const sent = { n: 1 };
        a.postMessage(sent);
        a.postMessage("echo");
        const detached = a.postMessage;
        detached("detached");
        off(); off();
        a.postMessage("after");
        return [log, sent.n];
    })())"),
        json::Value::parse(R"([["b got 1", "b got echo", "a got back", "b got detached"], 2])"));
    // Delivery happens inside postMessage, so a listener's exception comes out of the sender's
    // call, and the listeners after it are not run.
    EXPECT_EQ(eval(R"((() => {
        b.onMessage(() => { throw new Error("first"); });
        let second = false;
        b.onMessage(() => { second = true; });
        try { a.postMessage(1); return "no throw"; } catch (e) { return [e.message, second]; }
    })())"),
        json::Value::parse(R"(["first", false])"));
    // The class is not a global, but scripts can still get at its constructor through a port's
    // prototype, so the constructor itself has to refuse.
    EXPECT_EQ(eval("(() => { try { new (Object.getPrototypeOf(a).constructor)(); } catch (e) { return [e.code, e.message]; } })()"),
        json::Value::parse(R"(["E_ILLEGAL_CONSTRUCTOR", "MessagePort cannot be directly constructed"])"));
}

TEST_F(SurfaceScript, AHandleTalksToItsPeerMirrorsVisibilityAndClosesOnce)
{
    make_page_surface("surface-a");
    // The ping and its answer both finish inside postMessage, so the log is complete when the
    // script returns. `log` is local to the script; what the show and hide listeners add to it
    // later is not looked at here.
    EXPECT_EQ(eval(R"((() => {
        const log = [];
        pageSide.onMessage((m) => pageSide.postMessage("pong:" + m));
        opener.onMessage((m) => log.push(m));
        opener.postMessage("ping");
        opener.onShow(function (e) { log.push("opener show " + e.source + " " + this.visible); });
        pageSide.onHide((e) => log.push("page hide " + e.source));
        opener.onHide((e) => log.push("opener hide " + e.source));
        return log;
    })())"),
        json::Value::parse(R"(["pong:ping"])"));

    // Both sides are marked by hand, and both must read as hidden afterwards. The test that runs
    // after a collection marks the opener alone and sees the page side's listener fire.
    ASSERT_TRUE(surface_api::mark_visible(ctx(), JSValueToObject(ctx(), *script::get_property(ctx(), JSContextGetGlobalObject(ctx()), "pageSide"), nullptr), false, "page"));
    ASSERT_TRUE(surface_api::mark_visible(ctx(), JSValueToObject(ctx(), *script::get_property(ctx(), JSContextGetGlobalObject(ctx()), "opener"), nullptr), false, "page"));
    EXPECT_EQ(eval("[opener.visible, pageSide.visible]"), json::Value::parse("[false, false]"));

    // The listener records `alive` and `visible` as well as the reason, to show that the handle's
    // state has already changed when its close listeners run.
    eval("globalThis.closes = []; opener.onClose(function (e) { closes.push([e.reason, this.alive, this.visible]); });");
    auto opener = JSValueToObject(ctx(), *script::get_property(ctx(), JSContextGetGlobalObject(ctx()), "opener"), nullptr);
    ASSERT_TRUE(surface_api::emit_close(ctx(), opener, "programmatic"));
    EXPECT_EQ(eval("closes"), json::Value::parse(R"([["programmatic", false, false]])"));
    // postMessage on a closed handle throws at the call, whereas show() below returns a promise
    // that rejects. The error is the same in both.
    EXPECT_EQ(eval("(() => { try { opener.postMessage(1); } catch (e) { return [e.code, e.data.code, e.message]; } })()"),
        json::Value::parse(R"(["E_SURFACE_CLOSED", "closed", "surface handle is closed"])"));
    EXPECT_EQ(rejection("opener.show()"), json::Value::parse(R"(["E_SURFACE_CLOSED", "closed", "surface handle is closed"])"));
    // The class's own postMessage still delivers through the port of a closed handle.
    EXPECT_EQ(eval("(() => { let got; pageSide.onMessage((m) => got = m); "
                   "Object.getPrototypeOf(opener).postMessage.call(opener, 'late'); return got; })()"),
        "late");
    EXPECT_EQ(eval("(() => { try { new (Object.getPrototypeOf(opener).constructor)(); } catch (e) { return [e.code, e.message]; } })()"),
        json::Value::parse(R"(["E_ILLEGAL_CONSTRUCTOR", "Surface cannot be directly constructed"])"));
}

// Closed page surfaces and message channels whose handles, ports and listeners reach one
// another (a listener closing over its handle, an unsubscribe kept by the handle) are collected
// once scripts drop them: every round of opening and closing page surfaces used to keep them for
// the life of the context. Only weak references to them stay.
TEST_F(SurfaceScript, ClosedHandlesAndPortsThatScriptsDroppedAreCollected)
{
    constexpr int ROUNDS = 40;
    eval("globalThis.made = []; globalThis.refs = [];");
    for (int round = 0; round < ROUNDS; ++round) {
        make_page_surface(fmt::format("surface-gc-{}", round));
        make_channel();
        auto global = JSContextGetGlobalObject(ctx());
        // Builds reference cycles on purpose: each listener closes over `own`, which holds the
        // very handles and ports the listeners are attached to, along with two of the unsubscribe
        // functions. A strong reference from the native side to any part would keep the whole
        // round alive.
        eval(R"((() => {
            const own = { opener, pageSide, a, b };
            opener.onMessage((m) => own.opener.postMessage("echo " + m));
            own.off = pageSide.onMessage((m) => own.pageSide.visible);
            opener.onClose(() => own.opener.alive);
            a.onMessage(function () { return [this, own.b]; });
            own.unsubscribe = b.onMessage(() => own.a);
            opener.postMessage("ping");
            made.push(own);
        })())");
        auto opener = JSValueToObject(ctx(), *script::get_property(ctx(), global, "opener"), nullptr);
        // The opener alone is closed. The page side gets no close of its own and has to become
        // collectable together with it.
        ASSERT_TRUE(surface_api::emit_close(ctx(), opener, "programmatic"));
    }
    // Nothing of the rounds is left but their weak references.
    EXPECT_EQ(eval(R"((() => {
        for (const own of made)
            for (const name of ["opener", "pageSide", "a", "b", "off", "unsubscribe"])
                refs.push(new WeakRef(own[name]));
        made = []; opener = pageSide = a = b = undefined;
        return refs.length;
    })())"),
        ROUNDS * 6);
    collect();
    // The collector may keep a few objects alive through stale stack words; the rest must go.
    auto const left = eval("refs.filter((ref) => ref.deref() !== undefined).length");
    ASSERT_TRUE(left.is_number());
    // The bound is 40 * 6 / 10 = 24 of the 240 references. That is below the 40 references of any
    // single name, so leaking just one kind of object in every round already fails, while a few
    // stray survivors do not.
    EXPECT_LT(left.get<int>(), ROUNDS * 6 / 10);
}

// What scripts still hold keeps working after a collection: a handle's detached method reaches
// its peer's listener through the handle's port, a closed handle's port still delivers, and a
// port's detached method still reaches the other end that only the port holds.
TEST_F(SurfaceScript, HandlesAndPortsScriptsStillHoldWorkAfterACollection)
{
    make_page_surface("surface-held");
    make_channel();
    auto global = JSContextGetGlobalObject(ctx());
    // After this script the page side, a and b have no global of their own. What scripts keep is
    // the opener and three detached methods: `post` of the opener, `send` of port a and `pageHide`
    // of the page side.
    eval(R"((() => {
        globalThis.got = [];
        pageSide.onMessage((m) => got.push("page " + m));
        pageSide.onShow(function (e) { got.push("page show " + e.source + " " + this.visible); });
        opener.onHide((e) => got.push("opener hide " + e.source));
        b.onMessage((m) => got.push("b " + m));
        globalThis.post = opener.postMessage;
        globalThis.send = a.postMessage;
        globalThis.pageHide = pageSide.hide;
        pageSide = a = b = undefined;
    })())");
    collect();
    EXPECT_EQ(eval(R"((() => { post("one"); send("two"); return got; })())"), json::Value::parse(R"(["page one", "b two"])"));

    auto opener = JSValueToObject(ctx(), *script::get_property(ctx(), global, "opener"), nullptr);
    // The opener listens only for hide and the page side only for show. Hiding therefore logs
    // "opener hide page" and showing logs "page show page true", although just the opener is
    // marked. The source in the event is the last argument passed here.
    ASSERT_TRUE(surface_api::mark_visible(ctx(), opener, false, "page"));
    ASSERT_TRUE(surface_api::mark_visible(ctx(), opener, true, "page"));
    EXPECT_EQ(eval("got"), json::Value::parse(R"(["page one", "b two", "opener hide page", "page show page true"])"));
    // The host's close reaches both sides, the page side through the opener's peer.
    eval("globalThis.closes = []; opener.onClose((e) => closes.push(e.reason));");
    ASSERT_TRUE(surface_api::emit_close(ctx(), opener, "user"));
    // The listener on the opener must hear one close, although the two sides are closed one after
    // the other with the same reason.
    ASSERT_TRUE(surface_api::emit_close(ctx(), ports::peer_of(ctx(), opener), "user"));
    collect();
    // Two ways of posting differ once the handle is closed: the prototype's method still uses the
    // port and reaches the page side's listener, while the handle's own method, kept in `post`,
    // throws.
    EXPECT_EQ(eval(R"((() => {
        got = [];
        Object.getPrototypeOf(opener).postMessage.call(opener, "late");
        try { post("closed"); } catch (e) { got.push(e.code); }
        return got;
    })())"),
        json::Value::parse(R"(["page late", "E_SURFACE_CLOSED"])"));
    EXPECT_EQ(eval("closes"), json::Value::parse(R"(["user"])"));
    // The page side was reachable only through its detached hide() and the opener, yet its own
    // closed state is still what that method reports.
    EXPECT_EQ(rejection("pageHide()"), json::Value::parse(R"(["E_SURFACE_CLOSED", "closed", "surface handle is closed"])"));
}

TEST_F(SurfaceScript, OpenPageRefusesOptionsBeforeAnythingIsOpened)
{
    struct Case {
        std::string_view call;
        json::Value outcome;
    };
    // Of several unknown options the first is named: 'bogus', not 'other'. The key limit counts
    // bytes: 'é' takes two in UTF-8, so 64 of them and an 'x' make 129, one too many, though that
    // is only 65 characters. `chrome` and `position` exclude each other for a single placement,
    // but the last case may pass both because `as` lists a window and a float.
    Case const cases[] = {
        { "ny.surface.openPage('panel', { path: 'pages/a' })",
            { "E_INVALID_ARG", "invalid_arg", "path is not supported; pass the configured page name in page" } },
        { "ny.surface.openPage('panel', { edge: 'left' })",
            { "E_INVALID_ARG", "invalid_arg", "edge is not supported for page surfaces; use position with as: 'float'" } },
        { "ny.surface.openPage('panel', { appId: 'x' })",
            { "E_INVALID_ARG", "invalid_arg", "composing another nyapp is a shell operation; use ny.shell.openApp" } },
        { "ny.surface.openPage('panel', { bogus: 1, other: 2 })",
            { "E_INVALID_ARG", "invalid_arg",
                "ny.surface.openPage has no option 'bogus'; it accepts 'as', 'chrome', 'position', 'size', 'interaction', 'query', 'key'" } },
        { "ny.surface.openPage('panel', { as: [] })", { "E_INVALID_ARG", "invalid_arg", "as must name at least one placement" } },
        { "ny.surface.openPage('panel', { as: 'Float' })",
            { "E_INVALID_ARG", "invalid_arg", "as must be one of 'float' | 'window'; got Float" } },
        { "ny.surface.openPage('panel', { as: [null, 'float'] })",
            { "E_INVALID_ARG", "invalid_arg", "as must be one of 'float' | 'window'; got null" } },
        // This host offers windows; a position belongs to floats only.
        { "ny.surface.openPage('panel', { as: 'window', position: 'top' })",
            { "E_INVALID_ARG", "invalid_arg", "position applies to as: 'float' only" } },
        { "ny.surface.openPage('panel', { chrome: 'full' })",
            { "E_INVALID_ARG", "invalid_arg", "chrome applies to as: 'window' only" } },
        { "ny.surface.openPage('panel', { chrome: 'wide' })",
            { "E_INVALID_ARG", "invalid_arg", "chrome must be 'system' or 'full'; got wide" } },
        { "ny.surface.openPage('panel', { key: '   ' })", { "E_INVALID_ARG", "invalid_arg", "key must be 1 to 128 UTF-8 bytes" } },
        { "ny.surface.openPage('panel', { key: 'é'.repeat(64) + 'x' })",
            { "E_INVALID_ARG", "invalid_arg", "key must be 1 to 128 UTF-8 bytes" } },
        // Options that pass reach the page lookup, which needs the calling app.
        { "ny.surface.openPage('panel', { as: ['window', 'float'], key: ' k ', chrome: 'full', position: 'top' })",
            { "E_INTERNAL", nullptr, "NyApp runtime context not set in JSContext" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.call);
        // Compares code, reason and message together. A null reason marks the one case that got
        // past the options.
        EXPECT_EQ(rejection(c.call), c.outcome);
    }
}

TEST_F(SurfaceScript, OpenOptionsBecomeTheHostRequest)
{
    // Reduces both failures, a source that does not evaluate and options that are refused, to
    // their text. The parentheses put around the source make its braces an object literal; without
    // them they would be read as a block.
    auto read = [&](std::string_view source) -> std::expected<surface_api::OpenRequest, std::string> {
        auto value = script::evaluate(ctx(), fmt::format("({})", source));
        if (!value)
            return std::unexpected(value.error().text());
        auto read = surface_api::read_open_options(ctx(), JSValueToObject(ctx(), *value, nullptr));
        if (!read)
            return std::unexpected(read.error().message);
        return *read;
    };
    struct Case {
        std::string_view options;
        std::string_view refusal;
    };
    Case const refusals[] = {
        { "{ path: ' ', kind: 'overlay' }", "path must be a non-empty local page path" },
        { "{ path: 'HTTPS://x', kind: 'overlay' }", "path must be a non-empty local page path" },
        { "{ path: 'p', kind: 'overlay', query: [1] }", "query must be an object" },
        { "{ path: 'p', kind: 'overlay', position: 'middle' }", "unsupported position: middle" },
        { "{ path: 'p', kind: 'overlay', size: 5 }", "size must be an object" },
        { "{ path: 'p', kind: 'overlay', size: { width: 0, height: -1 } }", "size.width must be positive" },
        { "{ path: 'p', kind: 'overlay', size: { width: NaN } }", "size.width must be positive" },
        { "{ path: 'p', kind: 'window', size: { height: '50%' } }", "size.height percentage is only supported for overlay surfaces" },
        { "{ path: 'p', kind: 'overlay', size: { width: '0%' } }", "size.width percentage must be > 0% and <= 100%" },
        { "{ path: 'p', kind: 'overlay', size: { width: '150%' } }", "size.width percentage must be > 0% and <= 100%" },
        { "{ path: 'p', kind: 'overlay', size: { width: 'abc%' } }", "size.width percentage is invalid" },
        { "{ path: 'p', kind: 'overlay', size: { width: '50' } }", "size.width string must be a percentage" },
        { "{ path: 'p', kind: 'overlay', size: { width: true } }", "size.width must be a positive number or percentage" },
        { "{ path: 'p', kind: 'overlay', interaction: 1 }", "interaction must be an object" },
        { "{ path: 'p', kind: 'overlay', interaction: { closeButton: 'yes' } }", "interaction.closeButton must be a boolean" },
        { "{ path: 'p', kind: 'overlay', interaction: { dismiss: 'TapOutside' } }", "unsupported interaction.dismiss: TapOutside" },
        { "{ path: 'p', kind: 'window', chrome: 'wide' }", "chrome must be 'system' or 'full'; got wide" },
    };
    for (auto const& c : refusals) {
        SCOPED_TRACE(c.options);
        auto request = read(c.options);
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), c.refusal);
    }

    // Path, kind and position are given with extra blanks, and kind and position with a capital
    // letter too, all of which is accepted. A null height counts as not given.
    auto overlay = read("{ path: ' pages/p ', kind: ' Overlay ', position: ' Bottom ', role: 'aside', "
                        "size: { width: ' 25 %', height: null }, interaction: {}, query: { b: 1, a: 'x', c: null, d: { e: true } } }");
    ASSERT_TRUE(overlay) << overlay.error();
    auto const& o = overlay->request;
    EXPECT_EQ(std::get<::velmora::surface::PageTargetPath>(o.target).path, "pages/p");
    EXPECT_EQ(o.kind, ::velmora::surface::PageSurfaceKind::Overlay);
    EXPECT_EQ(o.position, ::velmora::surface::SurfacePosition::Bottom);
    EXPECT_EQ(o.role, ::velmora::surface::SurfaceRole::Aside);
    // A percentage becomes a fraction and a plain number stays a length: ' 25 %' is stored as 0.25
    // in width_ratio, while the window's 800 below goes into width.
    EXPECT_EQ(o.width_ratio, 0.25);
    EXPECT_FALSE(o.height || o.height_ratio);
    ASSERT_TRUE(o.float_options);
    // An empty interaction object still produces float options, with a default that depends on the
    // kind: TapOutside for an overlay, Manual for the window further down.
    EXPECT_EQ(o.float_options->dismiss, ::velmora::surface::FloatDismiss::TapOutside);
    // The query is flattened to a JSON object of strings with its keys in order. The number 1
    // becomes "1", the null entry is dropped, and the nested object is stored as its own JSON
    // text.
    EXPECT_EQ(o.query, R"({"a":"x","b":"1","d":"{\"e\":true}"})");

    auto window = read("{ path: 'pages/p', kind: 'window', position: 'nowhere', size: { width: 800 }, interaction: {}, chrome: 'full' }");
    ASSERT_TRUE(window) << window.error();
    EXPECT_EQ(window->request.kind, ::velmora::surface::PageSurfaceKind::Window);
    // A window ignores `position`: 'nowhere' is not refused, as 'middle' was for an overlay, and
    // the request says Center.
    EXPECT_EQ(window->request.position, ::velmora::surface::SurfacePosition::Center);
    EXPECT_EQ(window->request.width, 800);
    EXPECT_EQ(window->request.float_options->dismiss, ::velmora::surface::FloatDismiss::Manual);
    EXPECT_TRUE(window->full_chrome);
}

TEST_F(SurfaceScript, KeyedHandlesAreFoundWhileAliveAndTheRegistryStaysHidden)
{
    make_page_surface("surface-k");
    auto opener = JSValueToObject(ctx(), *script::get_property(ctx(), JSContextGetGlobalObject(ctx()), "opener"), nullptr);
    // Only the opener is finished, yet the page side reads the same kind and key afterwards. The
    // key also enters the opener in the registry that getByKey searches.
    ASSERT_TRUE(surface_api::finish_handle(ctx(), opener, "page", "float", "k", std::nullopt));
    EXPECT_EQ(eval("[opener.kind, opener.realized, opener.key, pageSide.kind, pageSide.key]"),
        json::Value::parse(R"(["page", "float", "k", "page", "k"])"));
    EXPECT_EQ(eval("ny.surface.getByKey('k') === opener"), true);
    // The lookup takes the key as written, so ' k ' does not find the handle stored under 'k'.
    EXPECT_EQ(eval("ny.surface.getByKey(' k ')"), nullptr);
    EXPECT_EQ(eval("Object.keys(ny.surface).includes('__nySurfaces')"), false);
    // Scripts can name the hidden registry but not replace it: after this assignment the lookup
    // must still return the same opener.
    eval("ny.surface.__nySurfaces = {};");
    EXPECT_EQ(eval("ny.surface.getByKey('k') === opener"), true);

    ASSERT_TRUE(surface_api::emit_close(ctx(), opener, "user"));
    EXPECT_EQ(eval("ny.surface.getByKey('k')"), nullptr);
    // Closing removes the entry itself, so the registry does not gather keys of handles that are
    // gone.
    EXPECT_EQ(eval("Object.keys(ny.surface.__nySurfaces)"), json::Value::array());
}

// A URL case: the target an accepted URL becomes, or the refusal's message and reason.
struct UrlCase {
    std::string_view url;
    std::string_view target_or_message;
    std::string_view code = "";
};

// `check` returns either the target or an error with a message and data. A case without a code
// expects the target; the others expect the refusal, with `code` as the only member of its data. A
// failed ASSERT leaves this helper, so the remaining cases of that table are not run.
template<class Check>
void expect_url_cases(std::span<UrlCase const> cases, Check check)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto target = check(c.url);
        if (c.code.empty()) {
            ASSERT_TRUE(target) << target.error().message;
            EXPECT_EQ(*target, c.target_or_message);
            // What follows reads target.error(), which is valid only for a refusal.
            continue;
        }
        ASSERT_FALSE(target);
        EXPECT_EQ(target.error().message, c.target_or_message);
        EXPECT_EQ(*target.error().data, json::Value({ { "code", c.code } }));
    }
}

TEST(SurfaceUrlRule, WebAddressesNeedHttpsOnATrustedHostAndFilesAnAuthorizedPath)
{
    // Collects every path the rule asks about. The accepted target alone would not show whether
    // the path was decoded before the question.
    std::vector<std::string> asked;
    surface_api::UrlPolicy const policy {
        .domain_allowed = [](std::string_view host) { return host == "example.com"; },
        .path_accessible = [&](std::string_view path) {
            asked.emplace_back(path);
            return path.starts_with("/data/app/");
        },
    };
    // An accepted URL comes back as written, apart from blanks around it. The host is compared in
    // a cleaned form: "example.com." passes a policy that knows only "example.com", yet the target
    // keeps its dot. A file URL may have no authority or localhost in either case. Percent codes
    // must decode to valid UTF-8, which %ff and %c3%28 do not.
    UrlCase const cases[] = {
        { "  https://example.com/a?b=1#c \n", "https://example.com/a?b=1#c" },
        { "HTTPS://example.com./x", "HTTPS://example.com./x" },
        { "   ", "url must be non-empty", "invalid_arg" },
        { "https://user@example.com/", "url must be an absolute https or file URL", "invalid_arg" },
        { "https:example.com", "url must be an absolute https or file URL", "invalid_arg" },
        { "http://127.0.0.1/", "url must use https or an authorized file URL", "invalid_arg" },
        { "https://evil.test/", "domain 'evil.test' is not allowed by nyapp security policy", "denied" },
        { "file:///data/app/a%20b", "file:///data/app/a%20b" },
        { "file://localhost/data/app/x", "file://localhost/data/app/x" },
        { "FILE://LOCALHOST/data/app/x", "FILE://LOCALHOST/data/app/x" },
        { "file:/data/app/x", "file URL must use file://", "invalid_arg" },
        { "file://localhost", "file URL must contain an absolute path", "invalid_arg" },
        { "file://server/data/app/x", "remote file URL authorities are not allowed", "denied" },
        { "file:///data/app/x?y", "file URL query and fragment components are not supported", "invalid_arg" },
        { "file:///data/app/%ff", "file URL contains invalid percent encoding", "invalid_arg" },
        { "file:///data/app/%c3%28", "file URL contains invalid percent encoding", "invalid_arg" },
        // A "%" without two hexadecimal digits after it is the character itself.
        { "file:///data/app/100%.txt", "file:///data/app/100%.txt" },
        { "file:///data/app/%4", "file:///data/app/%4" },
        { "file:///data/app/50%off%zz", "file:///data/app/50%off%zz" },
        { "file:///etc/passwd", "file URL is outside this nyapp's host-authorized paths", "denied" },
    };
    expect_url_cases(cases, [&](std::string_view url) { return surface_api::validate_url_target(url, policy); });
    EXPECT_NE(std::ranges::find(asked, "/data/app/a b"), asked.end()) << "the path is decoded before it is asked about";
    EXPECT_NE(std::ranges::find(asked, "/data/app/100%.txt"), asked.end()) << "a lone % stays in the path asked about";
}

TEST(SurfaceUrlRule, TheDesktopGetsTrustedHttpsMailAndTelephoneAddressesOnly)
{
    // The policy grants every path, and file URLs are refused all the same, so for the desktop it
    // is the scheme that decides.
    surface_api::UrlPolicy const policy {
        .domain_allowed = [](std::string_view host) { return host == "example.com"; },
        .path_accessible = [](std::string_view) { return true; },
    };
    // Schemes match in either case, and "TEL:+123" is passed on as written. The domain policy
    // covers https only: the mail address is at example.org, which the policy does not list. http
    // is refused even for the listed host. "1abc:x" has no scheme, because a scheme must start
    // with a letter.
    UrlCase const cases[] = {
        { " https://example.com/x ", "https://example.com/x" },
        { "mailto:someone@example.org", "mailto:someone@example.org" },
        { "TEL:+123", "TEL:+123" },
        { "", "openExternal requires a url", "invalid_arg" },
        { "example.com", "openExternal requires an absolute URL", "invalid_arg" },
        { "1abc:x", "openExternal requires an absolute URL", "invalid_arg" },
        { "ftp://example.com/", "URL scheme 'ftp' is not allowed for external hand-off", "denied" },
        { "http://example.com/", "URL scheme 'http' is not allowed for external hand-off", "denied" },
        { "file:///tmp/a", "URL scheme 'file' is not allowed for external hand-off", "denied" },
        { "https://evil.test/", "domain 'evil.test' is not allowed by nyapp security policy", "denied" },
    };
    expect_url_cases(cases, [&](std::string_view url) { return surface_api::external_target(url, policy); });
}

TEST_F(SurfaceScript, OpenUrlAndAppNavigationCheckTheirArgumentsFirst)
{
    struct Case {
        std::string_view call;
        json::Value outcome;
    };
    // The options are checked before the calling app is looked up, so the unknown option is
    // reported although the context has no app.
    Case const cases[] = {
        { "ny.surface.openUrl('https://example.com', { appId: 'x' })",
            { "E_INVALID_ARG", "invalid_arg", "composing another nyapp is a shell operation; use ny.shell.openApp" } },
        { "ny.surface.openUrl('https://example.com', { as: 'tab', bogus: 1 })",
            { "E_INVALID_ARG", "invalid_arg", "ny.surface.openUrl has no option 'bogus'; it accepts 'as', 'edge', 'size', 'key'" } },
        // Past the options, the calling app is needed.
        { "ny.surface.openUrl('https://example.com', { as: ['float', 'tab'] })",
            { "E_INTERNAL", nullptr, "NyApp runtime context not set in JSContext" } },
        { "ny.navigateToApp({ appId: 'other' })", { "E_INTERNAL", nullptr, "NyApp runtime context not set in JSContext" } },
        { "ny.navigateBackApp(1, 2)", { "E_INTERNAL", nullptr, "NyApp runtime context not set in JSContext" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(rejection(c.call), c.outcome);
    }
    // A wrongly shaped argument throws at the call itself. A missing app, in the table above,
    // rejects the returned promise instead, so the two kinds of failure reach a script by
    // different routes.
    EXPECT_EQ(eval("(() => { try { ny.navigateToApp({ page: 'x' }); } catch (e) { return [e.code, e.message]; } })()"),
        json::Value::parse(R"(["E_MISSING_PROPERTY", "Required field 'appid' is missing"])"));
    EXPECT_EQ(eval("(() => { try { ny.navigateToApp({ appId: 'a', query: 5 }); } catch (e) { return [e.code, e.message]; } })()"),
        json::Value::parse(R"(["E_INVALID_ARG", "Failed to convert field 'query': Not JS Object"])"));
    // openExternal throws at the call when the app is missing, unlike the navigation calls, which
    // reject.
    EXPECT_EQ(eval("(() => { try { ny.openExternal('mailto:a@b.c'); } catch (e) { return [e.code, e.message]; } })()"),
        json::Value::parse(R"(["E_INTERNAL", "NyApp runtime context not set in JSContext"])"));
}

// The owner of the handles below: the context's own app, which runs without a live NyApp here.
surface_api::HandleOwner test_owner() { return { "com.example.guest", 7, nullptr }; }

TEST_F(SurfaceScript, AMiniAppHandleOfAnAppThatIsNotPlacedClosesWithAppClosed)
{
    auto global = JSContextGetGlobalObject(ctx());
    auto first = surface_api::nyapp_surface_handle(ctx(), test_owner(), "com.example.other", "com.example.other");
    ASSERT_TRUE(first);
    // Gives the handle a kind and a key. The key can be read on the handle, but the next check
    // shows that ny.surface.getByKey does not find an app handle by it.
    ASSERT_TRUE(surface_api::finish_handle(ctx(), *first, "app", std::nullopt, "k", std::nullopt));
    ASSERT_TRUE(script::set_property(ctx(), global, "first", *first));
    EXPECT_EQ(eval("globalThis.log = []; first.onClose((e) => log.push('first ' + e.reason));"
                   "[first.kind, first.realized, first.visible, first.alive, first.key, ny.surface.getByKey('k') === undefined]"),
        json::Value::parse(R"(["app", "main", true, true, "k", true])"));

    // Asking again while the app is still not placed closes the earlier handle.
    auto second = surface_api::nyapp_surface_handle(ctx(), test_owner(), "com.example.other", "com.example.other");
    ASSERT_TRUE(second);
    ASSERT_TRUE(script::set_property(ctx(), global, "second", *second));
    // The second request made a new handle and closed the first, whose listener heard
    // "app_closed". Nothing had to be reported by the host for that.
    EXPECT_EQ(eval("[second !== first, first.alive, log]"), json::Value::parse(R"([true, false, ["first app_closed"]])"));
    // `second` was not passed to finish_handle, so it has no `kind` or `key` of its own. An app
    // handle has no message methods in this list either.
    EXPECT_EQ(eval("second.onClose((e) => log.push('second ' + e.reason)); Object.keys(second)"),
        json::Value::parse(R"(["realized", "visible", "alive", "show", "hide", "close", "onShow", "onHide", "onClose"])"));
    // show() finds that the app is not placed. Besides rejecting, it closes the handle, which is
    // why the next check sees a second "app_closed" in the log.
    EXPECT_EQ(rejection("second.show()"), json::Value::parse(R"(["E_SURFACE_CLOSED", "closed", "surface handle is closed"])"));
    EXPECT_EQ(eval("[second.alive, second.realized, log]"),
        json::Value::parse(R"([false, "main", ["first app_closed", "second app_closed"]])"));
    // Closing a handle that is already closed resolves and tells the listeners nothing, so the log
    // keeps its two entries. The trailing 0 gives eval a plain value to return in place of the
    // promise.
    EXPECT_EQ(eval("globalThis.closed = undefined; second.close().then(() => closed = true); 0"), 0);
    EXPECT_TRUE(run_until_true("closed === true"));
    EXPECT_EQ(eval("log.length"), 2);
}

TEST_F(SurfaceScript, HostReportsReachAttachedHandlesOnTheirWorker)
{
    auto handle = surface_api::managed_surface_handle(ctx(), test_owner(), "decl-host", std::nullopt);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(script::set_property(ctx(), JSContextGetGlobalObject(ctx()), "managed", *handle));
    eval("globalThis.log = []; managed.onHide((e) => log.push('hide ' + e.source)); "
         "managed.onShow((e) => log.push('show ' + e.source)); managed.onClose((e) => log.push('close ' + e.reason));");

    // Reports may come from any thread; the handle changes only once its worker runs them.
    std::thread([] {
        // Of the five reports three arrive. The first hides the surface, the second repeats it and
        // is dropped, the third shows it again, the fourth closes it with its reason trimmed, and
        // the fifth comes too late to find a registration.
        surface_api::notify_surface_visibility("decl-host", false);
        surface_api::notify_surface_visibility("decl-host", false);
        surface_api::notify_surface_visibility("decl-host", true);
        surface_api::notify_surface_closed("decl-host", std::string(" user "));
        surface_api::notify_surface_visibility("decl-host", false);
    }).join();
    // The thread has been joined, so the reports are all made by now, but the log fills only while
    // this wait runs the context's loop.
    EXPECT_TRUE(run_until_true("log.length === 3"));
    EXPECT_EQ(eval("[log, managed.alive, managed.visible]"),
        json::Value::parse(R"([["hide shell", "show shell", "close user"], false, false])"));

    // A closed handle leaves the cache: the next acquisition is a new, open handle.
    auto again = surface_api::managed_surface_handle(ctx(), test_owner(), "decl-host", std::nullopt);
    ASSERT_TRUE(again);
    ASSERT_TRUE(script::set_property(ctx(), JSContextGetGlobalObject(ctx()), "again", *again));
    // `managed` is still held by the script here, so a cached closed handle would be returned as
    // the same object and fail the first comparison.
    EXPECT_EQ(eval("[again !== managed, again.alive]"), json::Value::parse("[true, true]"));
}

// A handle's registrations end with its context, on the context's thread: a report that comes
// afterwards, from any thread, finds nothing of it, and no script value is let go there.
TEST_F(SurfaceScript, AHandlesRegistrationsEndWithItsContext)
{
    auto other = new_context();
    ASSERT_TRUE(other);
    ASSERT_TRUE(install_ny_api(*other, app_info(nyapp::NyAppSessionClass::Standard)));
    // The handle is a value of the other context and is used for nothing but the check below,
    // since it must not be touched once that context is gone.
    auto handle = surface_api::managed_surface_handle(script::global_context(*other), test_owner(), "decl-gone", std::nullopt);
    ASSERT_TRUE(handle);
    other->shutdown();
    other.reset();
    // Both start as true, so a false afterwards can only be what the calls on the other thread
    // returned.
    bool visibility = true;
    bool closed = true;
    std::thread([&] {
        visibility = surface_api::notify_surface_visibility("decl-gone", false);
        closed = surface_api::notify_surface_closed("decl-gone", std::string("user"));
    }).join();
    EXPECT_FALSE(visibility);
    EXPECT_FALSE(closed);
}

TEST_F(SurfaceScript, AManagedHandleIsReusedWhileOpenAndReadsItsRoleFromTheWindow)
{
    auto global = JSContextGetGlobalObject(ctx());
    auto first = surface_api::managed_surface_handle(ctx(), test_owner(), "decl-m", std::nullopt);
    // The id alone picks the cached handle. The Float role asked for here does not change it:
    // `first.realized` still reads "aside", which is what a handle gets when no role is given and
    // the window has no such surface.
    auto same = surface_api::managed_surface_handle(ctx(), test_owner(), "decl-m", ::velmora::surface::SurfaceRole::Float);
    // Ids are not trimmed for the cache, so " decl-m" is a different surface and gets a new handle
    // with the role it asked for.
    auto blank = surface_api::managed_surface_handle(ctx(), test_owner(), " decl-m", ::velmora::surface::SurfaceRole::Float);
    ASSERT_TRUE(first && same && blank);
    ASSERT_TRUE(script::set_property(ctx(), global, "first", *first));
    ASSERT_TRUE(script::set_property(ctx(), global, "same", *same));
    ASSERT_TRUE(script::set_property(ctx(), global, "blank", *blank));
    EXPECT_EQ(eval("[first === same, blank !== first, first.realized, blank.realized, first.visible]"),
        json::Value::parse(R"([true, true, "aside", "float", true])"));
    // The window has no such surface: closing it is refused and the handle stays open.
    EXPECT_EQ(rejection("first.close()"), json::Value::parse(R"(["E_INVALID_ARG", "invalid_arg", "unknown surface: decl-m"])"));
    EXPECT_EQ(eval("first.alive"), true);
}

TEST_F(SurfaceScript, DeclaredSurfaceOverridesBelongToTheShellAndAreCheckedInOrder)
{
    struct Case {
        surface_api::DeclaredSurfaceSpec spec;
        bool shell;
        std::string_view message;
    };
    // `shell` tells whether the call has the shell's rights. Without them a key or a placement is
    // refused as reserved, even when the value itself is valid. The first key is 129 bytes, one
    // above the limit, and 'Main' shows that placements are matched case-sensitively.
    Case const cases[] = {
        { { .surface = "s", .key = std::string(129, 'k') }, true, "key must contain 1 to 128 UTF-8 bytes" },
        { { .surface = "s", .key = "  " }, true, "key must contain 1 to 128 UTF-8 bytes" },
        { { .surface = "s", .edge = "middle" }, true, "edge must be left, right, top, or bottom; got middle" },
        { { .surface = "  " }, false, "surface must be non-empty" },
        { { .surface = "s", .as = "Main" }, true, "as must be main, aside, or float; got Main" },
        { { .surface = "s", .key = "k" }, false, "declared-surface overrides are reserved; use ny.shell.openDeclared" },
        { { .surface = "s", .as = "aside" }, false, "declared-surface overrides are reserved; use ny.shell.openDeclared" },
        { { .surface = "s", .as = "float", .edge = "left" }, true, "edge is only valid for an aside surface" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        // Stays empty if the callback is never called, which fails the comparison. No loop runs
        // between the call and the check, so a refusal has to be delivered before
        // open_declared_surface_spec returns.
        std::optional<std::string> message;
        surface_api::open_declared_surface_spec(ctx(), test_owner(), c.spec, c.shell,
            [&](JSContextRef, surface_api::Result<surface_api::DeclaredHandle> opened) {
                message = opened ? "opened" : opened.error().message;
            });
        EXPECT_EQ(message, std::string(c.message));
    }
}

TEST_F(SurfaceScript, OpenDeclaredAndBringToFrontConvertTheirArgumentsAtTheCall)
{
    struct Case {
        std::string_view call;
        json::Value thrown;
    };
    // These arguments cannot be converted at all, so the error is thrown at the call and no
    // promise is made. The two rejections after the loop concern options that did convert and were
    // refused later.
    Case const throws[] = {
        { "ny.surface.openDeclared('s', null)", { "E_TYPE", "Not JS Object" } },
        { "ny.surface.bringToFront('home')", { "E_TYPE", "Not JS Object" } },
        { "ny.surface.bringToFront({ query: 5 })", { "E_INVALID_ARG", "Failed to convert field 'query': Not JS Object" } },
    };
    for (auto const& c : throws) {
        SCOPED_TRACE(c.call);
        // The doubled braces are fmt's escape for single ones. The text 'no throw' makes a call
        // that returns normally stand out in the failure message.
        EXPECT_EQ(eval(fmt::format("(() => {{ try {{ {}; return 'no throw'; }} catch (e) {{ return [e.code, e.message]; }} }})()", c.call)),
            c.thrown);
    }
    EXPECT_EQ(rejection("ny.surface.openDeclared('s', { key: 'k' })"),
        json::Value::parse(R"(["E_INVALID_ARG", "invalid_arg", "ny.surface.openDeclared takes no options; use ny.shell.openDeclared to set key, as, or edge"])"));
    // An empty options object counts as no options, so this call gets as far as the app lookup.
    EXPECT_EQ(rejection("ny.surface.openDeclared('s', {})"),
        json::Value::parse(R"(["E_INTERNAL", null, "NyApp runtime context not set in JSContext"])"));
}

TEST_F(SurfaceScript, AnOwnedTabHandleClosesOnceOnItsOwnTabsCloseReport)
{
    auto global = JSContextGetGlobalObject(ctx());
    // The first tab has the key "t" and the second has none. Both belong to the same context, so
    // each close report reaches the handles of both and has to be matched by its id.
    auto first = surface_api::owned_browser_tab_handle(ctx(), *m_context, "tab-1", "t", "tab");
    auto other = surface_api::owned_browser_tab_handle(ctx(), *m_context, "tab-2", std::nullopt, "tab");
    ASSERT_TRUE(first && other);
    ASSERT_TRUE(script::set_property(ctx(), global, "tab", *first));
    ASSERT_TRUE(script::set_property(ctx(), global, "other", *other));
    // `twice` is added two times and only one unsubscribe function is kept, yet after off() no
    // registration of it is left. The first listener throws, and "last" must still be called,
    // unlike with port messages, where an exception stops the listeners after it.
    EXPECT_EQ(eval(R"((() => {
        globalThis.log = [];
        const twice = (e) => log.push("twice " + e.reason);
        tab.onClose(() => { throw new Error("listener"); });
        const off = tab.onClose(twice);
        tab.onClose(twice);
        tab.onClose((e) => log.push("last " + e.reason));
        off(); off();
        other.onClose((e) => log.push("other " + e.reason));
        return [tab.kind, tab.scope, tab.realized, tab.key, ny.surface.getByKey("t") === tab, other.alive];
    })())"),
        json::Value::parse(R"(["tab", "tab", "tab", "t", true, true])"));

    // Sends the close event the way the app bus does, with the payload as JSON text, and waits
    // until the emission has reported back, so the checks after it see the listeners' effects.
    auto deliver = [&](std::string payload) {
        bool done = false;
        nyapp::emit_to_handlers(m_context, nyapp::AppBusScope::app(), "__velmoraBrowserTabClosed", payload,
            [&](std::expected<void, script::ScriptError>) { done = true; });
        ASSERT_TRUE(m_runtime->loop().run_for([&] { return done; }, 5s));
    };
    // A report without a reason counts as "user". The second report names another reason but finds
    // the handle closed, so the log still holds the single entry "last user".
    deliver(R"({"id": "tab-1"})");
    deliver(R"({"id": "tab-1", "reason": "programmatic"})");
    // The other tab stays alive because neither report carried its id, and the closed tab can no
    // longer be found by its key.
    EXPECT_EQ(eval("[log, tab.alive, tab.visible, other.alive, ny.surface.getByKey('t')]"),
        json::Value::parse(R"([["last user"], false, false, true, null])"));
    // Closing and activating act for the calling app, which a context without one lacks.
    EXPECT_EQ(eval("(() => { try { tab.activate(); return 'no throw'; } catch (e) { return [e.code, e.message]; } })()"),
        json::Value::parse(R"(["E_INTERNAL", "NyApp runtime context not set in JSContext"])"));
}

// The Control app's shell openers read their arguments in order before anything is opened; here
// the context has no live app, so a call that passes every check stops at the app lookup.
class ShellOpeners : public LogicScriptTest {
protected:
    void SetUp() override
    {
        LogicScriptTest::SetUp();
        ASSERT_TRUE(install_ny_api(*m_context, app_info(nyapp::NyAppSessionClass::ControlApp)));
        base::start_early_tasks();
    }

    // [code, data.code, message] of what the call threw or rejected with, or ["returned",
    // whether the value was undefined].
    json::Value outcome(std::string_view call)
    {
        eval(fmt::format("globalThis.settled = undefined; (async () => {{ try {{ const v = await ({}); "
                         "settled = ['returned', v === undefined]; }} catch (e) {{ settled = [e.code, e.data ? e.data.code ?? null : null, e.message]; }} }})();",
            call));
        if (!run_until_true("settled !== undefined"))
            return "never settled";
        // A call that resolves gives a pair, not a triple, so it cannot be mistaken for an error.
        return eval("settled");
    }
};

TEST_F(ShellOpeners, ArgumentsAreCheckedInOrderBeforeTheCallingAppIsNeeded)
{
    struct Case {
        std::string_view call;
        json::Value outcome;
    };
    auto invalid = [](std::string_view message) { return json::Value { "E_INVALID_ARG", "invalid_arg", message }; };
    // Expected wherever every argument was accepted. Its reason is null because this error comes
    // from the app lookup, not from a surface check.
    json::Value const no_app { "E_INTERNAL", nullptr, "NyApp runtime context not set in JSContext" };
    // Text arguments are trimmed but keep their case: ' aside ' passes and 'Aside' does not, '
    // beta ' is reported as beta, and a blank channel counts as none. ' left ' is a valid edge and
    // still refused, because the app would not open as an aside. The two getters return undefined
    // for a blank or unknown name. 65 times 'é' is 130 bytes, over the key limit of 128. '
    // Downloads ' is an unknown page, while 'downloads' is known and stops at the missing browser
    // capability.
    Case const cases[] = {
        { "ny.shell.openApp(5)", invalid("ny.shell.openApp appId must be a string") },
        { "ny.shell.openApp('a', 5)", invalid("ny.shell.openApp options must be an object") },
        { "ny.shell.openApp('a', { as: 'main', path: 'p' })", invalid("path is not supported; pass the configured page name in page") },
        { "ny.shell.openApp('a', { foo: 1 })",
            invalid("ny.shell.openApp has no option 'foo'; it accepts 'as', 'edge', 'page', 'query', 'channel', 'targetVersion'") },
        { "ny.shell.openApp('  ')", invalid("appId must be non-empty") },
        { "ny.shell.openApp('a', { edge: 'middle' })", invalid("edge must be left, right, top, or bottom; got middle") },
        { "ny.shell.openApp('a', { as: 'Aside' })", invalid("an app surface supports as: 'main' | 'aside'; got Aside") },
        { "ny.shell.openApp('a', { edge: ' left ' })", invalid("edge is only valid when the app opens as an aside") },
        { "ny.shell.openApp('a', { query: 5 })", invalid("query must be an object") },
        { "ny.shell.openApp('a', { page: 3 })", invalid("page must be a string") },
        { "ny.shell.openApp('a', { channel: ' beta ' })", invalid("invalid channel: beta") },
        { "ny.shell.openApp(' a ', null)", no_app },
        { "ny.shell.openApp('a', { as: ' aside ', edge: 'top', channel: '  ', query: { q: 1 } })", no_app },
        { "ny.shell.getApp(5)", invalid("ny.shell.getApp appId must be a string") },
        { "ny.shell.getApp('   ')", { "returned", true } },
        { "ny.shell.getApp('not.running')", { "returned", true } },
        { "ny.shell.openDeclared(1)", invalid("ny.shell.openDeclared id must be a string") },
        { "ny.shell.openDeclared('s', 'x')", invalid("ny.shell.openDeclared options must be an object") },
        { "ny.shell.openDeclared('s', { size: 1 })", invalid("ny.shell.openDeclared has no option 'size'; it accepts 'key', 'as', 'edge'") },
        { "ny.shell.openDeclared('s', { key: '  ' })", invalid("key must be 1 to 128 UTF-8 bytes") },
        { "ny.shell.openDeclared('s', { key: 'k', as: 'aside', edge: 'left' })", no_app },
        { "ny.shell.getDeclared(5)", invalid("ny.shell.getDeclared id must be a string") },
        { "ny.shell.getDeclared('s', 5)", invalid("ny.shell.getDeclared key must be a string") },
        { "ny.shell.getDeclared('s', 'é'.repeat(65))", invalid("key must be 1 to 128 UTF-8 bytes") },
        { "ny.shell.getDeclared('  ', null)", { "returned", true } },
        { "ny.shell.getDeclared('not-declared')", { "returned", true } },
        { "ny.shell.openBuiltin(7)", invalid("ny.shell.openBuiltin page must be a string") },
        { "ny.shell.openBuiltin(' Downloads ')", { "E_NOT_FOUND", "not_declared", "unknown builtin page: Downloads" } },
        { "ny.shell.openBuiltin(' downloads ')",
            { "E_NOT_SUPPORTED", "unsupported_placement", "built-in browser pages require capabilities.browser" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(outcome(c.call), c.outcome);
    }
}

}
}
