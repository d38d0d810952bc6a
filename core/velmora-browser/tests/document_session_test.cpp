/*
 * Takes documents of native views through reservation, binding to a navigation, admission,
 * activation and revocation, and checks what each step refuses. The registry is keyed by view id
 * and holds the document's material, which other holders share and which revocation disables for
 * all of them. BrowserDocumentSessions puts a lock around the registry and gives out leases that
 * let work run while its document is active. The last test checks the origin of inbound messages
 * apart from any registry.
 */
#include <velmora/browser/document_sessions.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velmora::browser {
namespace {

using StateKind = DocumentSessionState::Kind;

// Each call makes a new authority, so two with equal session and secret still differ as pointers.
// The tests rely on this to tell which document was handed back.
DocumentMaterial material(std::string session = "sid", std::string secret = "secret")
{
    return std::make_shared<DocumentAuthority>(
        std::make_shared<nyapp::ControlDocumentAuthority const>(std::move(session), std::move(secret)));
}

InternalPageTarget start_page() { return { InternalPageTarget::Kind::StartPage, "/pages/newtab/index.html" }; }

TEST(DocumentSessions, GeneratesFreshBindings)
{
    auto a = DocumentAuthority::generate();
    auto b = DocumentAuthority::generate();
    ASSERT_TRUE(a && b);
    auto binding = (*a)->control()->v3_inbound_binding();
    EXPECT_FALSE((*a)->accepts("x", "y"));
    EXPECT_NE((*a)->control(), (*b)->control());
    (void)binding;
}

TEST(DocumentSessions, FollowAReservedDocumentToActive)
{
    DocumentSessionRegistry registry;
    auto authority = material();
    // The view had no document before, so nothing is handed back. The last three arguments must
    // return in admit, where 42, the intent, comes ahead of 5 and 9.
    EXPECT_FALSE(registry.reserve(1, start_page(), authority, 5, 9, 42));
    EXPECT_TRUE(registry.bind_started(1, 100).first);
    // Binding the same navigation twice is harmless repetition, unlike binding a different one,
    // which revokes the document.
    EXPECT_TRUE(registry.bind_started(1, 100).first);

    registry.admit(1, 7, 100, 43, 5, 9); // another intent
    // Intent 43 does not match the reserved 42, and the mismatch leaves the state as it was.
    EXPECT_EQ(registry.state(1)->kind, StateKind::Reserved);
    registry.admit(1, 7, 100, 42, 5, 9);
    EXPECT_EQ(registry.state(1)->kind, StateKind::Admitted);
    EXPECT_EQ(registry.state(1)->document_generation, 7u);

    EXPECT_FALSE(registry.activate(1, "sid", "wrong"));
    // A wrong secret does not use up the admission: the right one still activates the document
    // afterwards.
    EXPECT_EQ(registry.state(1)->kind, StateKind::Admitted);
    EXPECT_TRUE(registry.activate(1, "sid", "secret"));
    EXPECT_EQ(registry.state(1)->kind, StateKind::Active);
    EXPECT_EQ(registry.state(1)->activation, 2u);
    EXPECT_TRUE(registry.activate(1, "sid", "secret"));

    // An unrelated navigation's failure leaves it alone; its own navigation's failure does not.
    EXPECT_FALSE(registry.revoke_navigation_if_matches(1, 101));
    EXPECT_EQ(registry.state(1)->kind, StateKind::Active);
    // The revoked material is handed back to the caller, and the shared authority itself is
    // revoked, so it registers no further work.
    EXPECT_EQ(registry.revoke_navigation_if_matches(1, 100), authority);
    EXPECT_EQ(registry.state(1)->kind, StateKind::Revoked);
    EXPECT_TRUE(authority->revoked());
    EXPECT_FALSE(authority->register_execution());
}

TEST(DocumentSessions, RevokeWhatAnotherNavigationReplaces)
{
    DocumentSessionRegistry registry;
    // Nothing was reserved for view 3. The start is refused and the view is left as revoked, with
    // no material to return.
    auto [bound, nothing] = registry.bind_started(3, 1);
    EXPECT_FALSE(bound);
    EXPECT_FALSE(nothing);
    EXPECT_EQ(registry.state(3)->kind, StateKind::Revoked);

    auto first = material();
    registry.reserve(3, start_page(), first, 1, 1, 1);
    registry.bind_started(3, 10);
    // Navigation 11 takes the place of 10, to which the document was bound, so the document is
    // revoked and returned.
    auto [rebound, revoked] = registry.bind_started(3, 11);
    EXPECT_FALSE(rebound);
    EXPECT_EQ(revoked, first);

    auto old = material();
    registry.reserve(4, start_page(), old, 1, 1, 1);
    auto replaced = registry.reserve(4, start_page(), material(), 1, 2, 2);
    EXPECT_EQ(replaced, old);
    EXPECT_TRUE(old->revoked());

    // The intent differs, 3 against the reserved 2, so the document stays. All three values match
    // in the next call.
    EXPECT_FALSE(registry.revoke_if_matches(4, 1, 2, 3));
    EXPECT_TRUE(registry.revoke_if_matches(4, 1, 2, 2));
    EXPECT_EQ(registry.destroy_native_view(4), nullptr); // revoked states carry no material
    EXPECT_FALSE(registry.state(4));
}

TEST(DocumentSessions, TheLeaseRefusesOnceItsDocumentIsGone)
{
    auto sessions = std::make_shared<BrowserDocumentSessions>(nyapp::NativeControlPlaneAuthority({}));
    std::shared_ptr<PendingDocumentLease> lease;
    {
        auto held = sessions->lock();
        auto& registry = sessions->registry(held);
        registry.reserve(8, start_page(), material(), 1, 1, 1);
        registry.bind_started(8, 5);
        registry.admit(8, 2, 5, 1, 1, 1);
        ASSERT_TRUE(registry.activate(8, "sid", "secret"));
        // The lease is made from the active state while the lock is held, then used after the
        // block has released it, because running through a lease takes that lock itself.
        lease = sessions->lease_for(8, *registry.state(8));
    }
    int ran = 0;
    EXPECT_TRUE(lease->run_if_active([&] { ++ran; }));
    {
        auto held = sessions->lock();
        sessions->registry(held).destroy_native_view(8);
        // The same view gets a new document under equal numbers and secrets, but it is merely
        // reserved. The old lease must not run work on its account.
        sessions->registry(held).reserve(8, start_page(), material(), 1, 1, 1);
    }
    EXPECT_FALSE(lease->run_if_active([&] { ++ran; }));
    // A refused lease does not call the function, so the count stays at 1.
    EXPECT_EQ(ran, 1);
}

// A document replaced while work of it runs: the work's cancellation tells the document through
// its lease, which takes the registry lock, so the work must end after that lock is let go, not
// under it. Reserving the view again for a new document used to hang here.
TEST(DocumentSessions, WorkOfAReplacedDocumentEndsAfterTheRegistryLockIsReleased)
{
    auto sessions = std::make_shared<BrowserDocumentSessions>(nyapp::NativeControlPlaneAuthority({}));
    auto authority = material();
    std::shared_ptr<PendingDocumentLease> lease;
    {
        auto held = sessions->lock();
        auto& registry = sessions->registry(held);
        registry.reserve(8, start_page(), authority, 1, 1, 1);
        registry.bind_started(8, 5);
        registry.admit(8, 2, 5, 1, 1, 1);
        ASSERT_TRUE(registry.activate(8, "sid", "secret"));
        lease = sessions->lease_for(8, *registry.state(8));
    }
    auto gate = authority->register_execution();
    ASSERT_TRUE(gate);
    // The permit belongs to work registered with the document's authority, so revoking that
    // authority reaches it.
    auto permit = gate->issue_permit();
    // Written by the callback and read from two threads, hence atomic. It is held by shared
    // pointer because the detached thread may outlive the test.
    struct Seen {
        std::atomic<bool> told = false;
        std::atomic<bool> ended_under_lock = false;
        std::atomic<bool> ended = false;
    };
    auto seen = std::make_shared<Seen>();
    // The callback asks for the registry lock through the lease, so it could not finish if it were
    // called by a thread that already holds that lock.
    permit->on_revoked([seen, lease] {
        seen->told = lease->run_if_active([] { });
        seen->ended = true;
    });

    // On a thread of its own, holding only shared state, so that a hang fails the test instead
    // of hanging it.
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread([sessions, authority, seen, done = std::move(done)]() mutable {
        {
            auto held = sessions->lock();
            sessions->registry(held).reserve(8, start_page(), material(), 1, 2, 2);
            // Sampled before the block ends: true here would mean that the work ended with the
            // lock still held.
            seen->ended_under_lock = seen->ended.load();
            // Refused at once, while the lock is still held.
            EXPECT_TRUE(authority->revoked());
        }
        // Signalled after the lock's scope is left. The test expects the work to have ended by
        // then, with the lease refusing it because its document was replaced.
        done.set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(seen->ended_under_lock);
    EXPECT_TRUE(seen->ended);
    EXPECT_FALSE(seen->told);
    EXPECT_FALSE(permit->is_valid());
}

TEST(DocumentSessions, ValidateWhereAMessageCameFrom)
{
    struct Case {
        InboundContext context;
        std::optional<InboundRejection> result;
    };
    // The rows are compared with view 1 and generation 7. Starting from the accepted { 1, 0, 0, 7
    // }, they change the view, the generation, the frame and the transport. A message without a
    // generation is rejected as stale, not let through.
    for (auto const& [context, result] : std::initializer_list<Case> {
             { { 1, 0, 0, 7 }, std::nullopt },
             { { 1, 0, 4, 7 }, std::nullopt },
             { { 2, 0, 0, 7 }, InboundRejection::WrongNativeView },
             { { 1, 0, 0, 6 }, InboundRejection::StaleGeneration },
             { { 1, 0, 0, std::nullopt }, InboundRejection::StaleGeneration },
             { { 1, 1, 0, 7 }, InboundRejection::ChildFrame },
             { { 1, 2, 1, 7 }, InboundRejection::UnprovenFrame },
             { { 1, 0, 2, 7 }, InboundRejection::Android2122UnprovenTransport },
             { { 1, 0, 5, 7 }, InboundRejection::UnsupportedTransport },
         })
        EXPECT_EQ(validate_context(context, 1, 7), result);
}

}
}
