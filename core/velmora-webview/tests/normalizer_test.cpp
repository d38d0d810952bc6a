#include <velmora/webview/normalizer.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace velmora::webview;

namespace {

// A normaliser whose outputs are recorded, with navigation ids made relative to the first one.
struct Harness {
    std::vector<NormalizerOutput> outputs;
    EventNormalizer normalizer { "app:/pages/index#1", 7, [this](EventNormalizer const&, NormalizerOutput const& o) {
                                    outputs.push_back(o);
                                } };

    std::vector<NormalizerOutput> take() { return std::exchange(outputs, {}); }
    void submit(NativeSignal const& s) { normalizer.submit(s); }
};

NavigationEvent const& event_of(NormalizerOutput const& output) { return std::get<NavigationEvent>(output); }

}

TEST(Normalizer, KeyedNavigationStartsCommitsAndFinishesOnce)
{
    Harness h;
    h.submit(NativeSignal::started(1, "ny://a"));
    h.submit(NativeSignal::committed(1));
    h.submit(NativeSignal::completed(1, NativeNavigationResult::finished("ny://a")));
    auto out = h.take();
    ASSERT_EQ(out.size(), 5u);
    auto id = event_of(out[0]).id;
    EXPECT_EQ(out[0], NormalizerOutput(NavigationEvent::started("ny://a", id)));
    EXPECT_EQ(out[1], NormalizerOutput(DocumentCommitted { 1, id }));
    EXPECT_EQ(out[2], NormalizerOutput(WebViewStateChange::title(std::nullopt)));
    EXPECT_EQ(out[3], NormalizerOutput(WebViewStateChange::favicon(std::nullopt)));
    EXPECT_EQ(out[4], NormalizerOutput(NavigationEvent::finished("ny://a", id)));
    EXPECT_EQ(h.normalizer.document_binding(), 1u);

    // A second terminal of the same key is dropped.
    h.submit(NativeSignal::completed(1, NativeNavigationResult::finished("ny://a")));
    EXPECT_TRUE(h.take().empty());
}

TEST(Normalizer, OrphanFinishSynthesisesAStartAndALateFinishAfterAKeylessFailureIsSwallowed)
{
    Harness h;
    h.submit(NativeSignal::completed(std::nullopt, NativeNavigationResult::finished("ny://x")));
    auto out = h.take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(event_of(out[0]).kind, NavigationEvent::Kind::Started);
    EXPECT_EQ(event_of(out[1]), NavigationEvent::finished("ny://x", event_of(out[0]).id));

    h.submit(NativeSignal::started(std::nullopt, "ny://y"));
    h.submit(NativeSignal::completed(std::nullopt, NativeNavigationResult::failed({ "boom", std::nullopt, LoadErrorKind::Network })));
    out = h.take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(event_of(out[1]).kind, NavigationEvent::Kind::Failed);
    h.submit(NativeSignal::completed(std::nullopt, NativeNavigationResult::finished("ny://y")));
    EXPECT_TRUE(h.take().empty());
    // Only once.
    h.submit(NativeSignal::completed(std::nullopt, NativeNavigationResult::finished("ny://y")));
    EXPECT_EQ(h.take().size(), 2u);
}

TEST(Normalizer, OrphanFailureStartsAtTheFailingUrlAndOrphanCancellationIsDropped)
{
    Harness h;
    h.submit(NativeSignal::completed(5, NativeNavigationResult::failed({ "x", std::string("https://f/"), LoadErrorKind::Dns })));
    auto out = h.take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(event_of(out[0]).url, "https://f/");
    h.submit(NativeSignal::completed(6, NativeNavigationResult::cancelled()));
    EXPECT_TRUE(h.take().empty());
}

TEST(Normalizer, TwoKeyedNavigationsEndInAnyOrderWithTheirOwnIds)
{
    Harness h;
    h.submit(NativeSignal::started(1, "a"));
    h.submit(NativeSignal::started(2, "b"));
    h.submit(NativeSignal::completed(2, NativeNavigationResult::cancelled()));
    h.submit(NativeSignal::completed(1, NativeNavigationResult::finished("a")));
    auto out = h.take();
    ASSERT_EQ(out.size(), 4u);
    auto a = event_of(out[0]).id, b = event_of(out[1]).id;
    EXPECT_NE(a, b);
    EXPECT_EQ(event_of(out[2]), NavigationEvent::cancelled(b, CancelReason::CancelledByEngine));
    EXPECT_EQ(event_of(out[3]), NavigationEvent::finished("a", a));
}

TEST(Normalizer, KeylessStartSupersedesTheActiveOneAndAmbiguityRefusesTheCommit)
{
    Harness h;
    h.submit(NativeSignal::started(std::nullopt, "a"));
    h.submit(NativeSignal::started(std::nullopt, "b"));
    h.submit(NativeSignal::committed(std::nullopt));
    auto out = h.take();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(event_of(out[1]), NavigationEvent::cancelled(event_of(out[0]).id, CancelReason::Superseded));
    EXPECT_EQ(event_of(out[2]).url, "b");
    EXPECT_TRUE(std::holds_alternative<WebViewStateChange>(out[3]));
    EXPECT_EQ(h.normalizer.document_binding(), std::nullopt);
}

TEST(Normalizer, ResetCancelsEveryStartedNavigationOldestFirst)
{
    Harness h;
    h.submit(NativeSignal::started(1, "a"));
    h.submit(NativeSignal::started(2, "b"));
    h.submit(NativeSignal::started(std::nullopt, "c"));
    auto started = h.take();
    h.submit(NativeSignal::reset());
    auto out = h.take();
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(event_of(out[i]), NavigationEvent::cancelled(event_of(started[i]).id, CancelReason::WebViewReset));
    EXPECT_EQ(h.normalizer.document_binding(), std::nullopt);
}

TEST(Normalizer, CommitWithoutAttemptOnlyReportsTitleAndFaviconOnce)
{
    Harness h;
    h.submit(NativeSignal::committed(3));
    EXPECT_EQ(h.take().size(), 2u);
    h.submit(NativeSignal::committed(3));
    EXPECT_TRUE(h.take().empty());
    EXPECT_EQ(h.normalizer.document_binding(), std::nullopt);
}

TEST(Normalizer, StateChangesAreCoalesced)
{
    Harness h;
    struct Case {
        NativeSignal signal;
        bool reported;
    };
    Case cases[] = {
        { NativeSignal::url_changed("a"), true },
        { NativeSignal::url_changed("a"), false },
        { NativeSignal::title_changed(std::nullopt), true },
        { NativeSignal::title_changed(std::string("")), false }, // empty title is none
        { NativeSignal::title_changed(std::string("T")), true },
        { NativeSignal::title_changed(std::string("T")), false },
        { NativeSignal::history_changed(true, false), true },
        { NativeSignal::history_changed(true, false), false },
        { NativeSignal::history_changed(false, false), true },
    };
    int row = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(row++);
        h.submit(c.signal);
        EXPECT_EQ(h.take().size(), c.reported ? 1u : 0u);
    }
}

TEST(Normalizer, TrustedLoadBoundToItsKeyIsAdmittedAtCommit)
{
    Harness h;
    auto intent = *h.normalizer.reserve_trusted_load();
    EXPECT_TRUE(h.normalizer.bind_trusted_load(intent, 9));
    h.submit(NativeSignal::started(9, "ny://nyapp/app/index"));
    h.submit(NativeSignal::committed(9));
    auto out = h.take();
    ASSERT_GE(out.size(), 3u);
    auto id = event_of(out[0]).id;
    EXPECT_EQ(out[1], NormalizerOutput(DocumentCommitted { 1, id }));
    EXPECT_EQ(out[2], NormalizerOutput(TrustedDocumentAdmitted { 7, 1, id, intent }));
}

TEST(Normalizer, TrustedLoadIsDroppedByAnotherStartAndRefusedForAStaleKey)
{
    Harness h;
    auto intent = *h.normalizer.reserve_trusted_load();
    EXPECT_TRUE(h.normalizer.bind_trusted_load(intent, 9));
    h.submit(NativeSignal::started(10, "other"));
    h.submit(NativeSignal::started(9, "mine"));
    h.submit(NativeSignal::committed(9));
    for (auto const& o : h.take())
        EXPECT_FALSE(std::holds_alternative<TrustedDocumentAdmitted>(o));

    // A key whose navigation already ended cannot be bound.
    h.submit(NativeSignal::completed(9, NativeNavigationResult::finished("mine")));
    h.submit(NativeSignal::completed(10, NativeNavigationResult::cancelled()));
    auto second = *h.normalizer.reserve_trusted_load();
    EXPECT_FALSE(h.normalizer.bind_trusted_load(second, 10));
    // Wrong intent.
    EXPECT_FALSE(h.normalizer.bind_trusted_load(second + 1000, 11));
}

TEST(Normalizer, BindingAfterTheCommitAdmitsAtOnce)
{
    Harness h;
    auto intent = *h.normalizer.reserve_trusted_load();
    h.submit(NativeSignal::started(4, "a"));
    h.submit(NativeSignal::committed(4));
    auto id = event_of(h.take()[0]).id;
    EXPECT_TRUE(h.normalizer.bind_trusted_load(intent, 4));
    auto out = h.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], NormalizerOutput(TrustedDocumentAdmitted { 7, 1, id, intent }));
}

TEST(Normalizer, ADelegateSubmittingDuringDeliveryIsNotNested)
{
    std::vector<std::string> seen;
    std::shared_ptr<EventNormalizer> n;
    n = std::make_shared<EventNormalizer>("t:x", 1, [&](EventNormalizer const&, NormalizerOutput const& o) {
        if (auto e = std::get_if<NavigationEvent>(&o)) {
            seen.push_back(e->url.empty() ? "end" : e->url);
            if (e->url == "a")
                n->submit(NativeSignal::completed(1, NativeNavigationResult::finished("")));
            seen.push_back("after " + e->url);
        }
    });
    n->submit(NativeSignal::started(1, "a"));
    EXPECT_EQ(seen, (std::vector<std::string> { "a", "after a", "end", "after " }));
}

TEST(NormalizerRegistry, SignalsOfAReplacedNativeWebViewAreDropped)
{
    normalizer::begin("reg:a", 1);
    auto first = normalizer::normalizer_for("reg:a");
    normalizer::begin("reg:a", 1);
    EXPECT_EQ(normalizer::normalizer_for("reg:a"), first);
    normalizer::begin("reg:a", 2);
    auto second = normalizer::normalizer_for("reg:a");
    EXPECT_NE(second, first);
    normalizer::submit("reg:a", 1, NativeSignal::started(1, "a"));
    normalizer::submit("reg:a", 1, NativeSignal::committed(1));
    EXPECT_EQ(second->document_binding(), std::nullopt);
    normalizer::submit("reg:a", 2, NativeSignal::started(1, "a"));
    normalizer::submit("reg:a", 2, NativeSignal::committed(1));
    EXPECT_EQ(normalizer::current_document_binding(2), 1u);
    EXPECT_EQ(normalizer::remove_if_native("reg:a", 1), nullptr);
    EXPECT_EQ(normalizer::remove_if_native("reg:a", 2), second);
}

TEST(NavigationProgressTest, TracksTheWatchedNavigation)
{
    NavigationProgress p;
    p.apply(NavigationEvent::started("a", 3));
    p.apply(NavigationEvent::finished("b", 4));
    EXPECT_FALSE(p.finished);
    p.apply(NavigationEvent::cancelled(3, CancelReason::Superseded));
    EXPECT_TRUE(p.finished);
}
