/*
 * Exercises the live display language service through a fixture that replaces its outputs with
 * recorders. A change enters by initialize, a new preference, a system locale or a session
 * override, and comes out as app events, listener calls, a web view script and a chrome refresh,
 * logged in one list so that their order can be compared. Successful saves go to a separate list.
 * The last test reads the same changes from subscribed channels instead. Initialize must succeed
 * before a preference can be set.
 */
#include <velmora/surface/display_language.h>

#include <velmora/json/text.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velmora::surface {
namespace {

// Both helpers unwrap with value(), which throws on a failed parse, so give them only text known
// to be valid.
LanguageTag tag(std::string_view text) { return LanguageTag::parse(text).value(); }
DisplayLanguagePreference prefer(std::string_view text) { return DisplayLanguagePreference::from_str(text).value(); }

class LiveDisplayLanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The receivers capture the fixture and share m_events, which makes the order between
        // different outputs testable and not just the order within one.
        m_service.set_receivers({
            .has_platform = [] { return true; },
            .save_preference =
                [this](std::optional<std::string> const& value) -> std::expected<void, std::string> {
                // The refusal comes before the push, so a refused save leaves no entry in m_saved.
                if (m_refuse_save)
                    return std::unexpected(std::string("disk full"));
                m_saved.push_back(value.value_or("<none>"));
                return {};
            },
            .publish_to_apps =
                [this](std::string const& event, json::Value const& payload) {
                    m_events.push_back(event + " " + json::write_compact(payload));
                },
            .run_in_web_views = [this](std::string const& script) { m_events.push_back("script " + script); },
            .refresh_host_chrome = [this] { m_events.push_back("chrome"); },
        });
        // Registered before initialize so that the listener also sees the change that initialize
        // itself may deliver.
        m_service.add_listener([this](DisplayLanguageState const& state) {
            m_events.push_back(fmt::format("listener {} {}", state.revision, state.language.as_str()));
        });
    }

    LiveDisplayLanguageService m_service;
    bool m_refuse_save = false;
    std::vector<std::string> m_saved;
    std::vector<std::string> m_events;
};

TEST_F(LiveDisplayLanguageTest, StartsFromTheSystemLocaleAndDeliversEachChangeOnceInOrder)
{
    // With no stored preference the system locale decides: fr_FR.UTF-8 loses its codeset and
    // becomes the tag fr-FR. This differs from the starting en-US, so initialize already delivers
    // revision 1.
    ASSERT_TRUE(m_service.initialize(std::nullopt, "fr_FR.UTF-8", std::nullopt));
    EXPECT_EQ(m_service.display_language_state().source, EffectiveSource::System);
    // The tag is put in canonical case before it is saved, so de-de is stored and delivered as
    // de-DE.
    ASSERT_TRUE(m_service.set_display_language_preference(prefer("de-de")));
    EXPECT_EQ(m_saved, std::vector<std::string> { "de-DE" });
    // A change of the effective language gives five entries under one revision: state event,
    // listener, script, effective event, chrome. All five for revision 1 must come before the
    // first for revision 2.
    EXPECT_EQ(m_events,
        (std::vector<std::string> {
            R"(DisplayLanguageStateChange {"revision":1,"state":{"preference":"auto","effective":"fr-FR","effectiveSource":"system"}})",
            "listener 1 fr-FR",
            R"(script var f = window.__velmoraApplyDisplayLanguage; if (f) f("fr-FR", 1);)",
            R"(DisplayLanguageChange {"revision":1,"effective":"fr-FR"})",
            "chrome",
            R"(DisplayLanguageStateChange {"revision":2,"state":{"preference":"de-DE","effective":"de-DE","effectiveSource":"preference"}})",
            "listener 2 de-DE",
            R"(script var f = window.__velmoraApplyDisplayLanguage; if (f) f("de-DE", 2);)",
            R"(DisplayLanguageChange {"revision":2,"effective":"de-DE"})",
            "chrome",
        }));

    // The same preference again is saved but delivers nothing.
    m_events.clear();
    ASSERT_TRUE(m_service.set_display_language_preference(prefer("de-DE")));
    EXPECT_TRUE(m_events.empty());
    EXPECT_EQ(m_service.display_language_state().revision, 2u);
}

TEST_F(LiveDisplayLanguageTest, PreferenceEqualToTheSystemChangesOnlyTheState)
{
    ASSERT_TRUE(m_service.initialize(std::nullopt, "en_US", std::nullopt));
    m_events.clear();
    ASSERT_TRUE(m_service.set_display_language_preference(prefer("en-US")));
    // Just the state event and the listener fire. The source moves from system to preference, but
    // the language stays en-US, so web views and chrome have nothing to redraw.
    EXPECT_EQ(m_events.size(), 2u);
    EXPECT_TRUE(m_events[0].starts_with("DisplayLanguageStateChange")) << m_events[0];
    EXPECT_EQ(m_service.effective_revision(), 0u);
    // While the preference is a tag, the system locale changes nothing visible.
    m_events.clear();
    m_service.set_system_locale("ja_JP");
    EXPECT_TRUE(m_events.empty());
    m_service.set_system_locale("not a locale!");
    EXPECT_EQ(m_service.display_language().as_str(), "en-US");
}

TEST_F(LiveDisplayLanguageTest, ASessionOverridePinsTheEffectiveLanguage)
{
    ASSERT_TRUE(m_service.initialize(std::optional<std::string>("fr-FR"), "en_US", std::nullopt));
    // Installing an equal override again still yields a new number, one higher than the last.
    auto first = m_service.install_session_override({ tag("ja-JP") });
    auto second = m_service.install_session_override({ tag("ja-JP") });
    EXPECT_EQ(second, first + 1);
    auto state = m_service.display_language_state();
    // The override replaces the language and its source, while the reported preference keeps the
    // stored fr-FR.
    EXPECT_EQ(state.language.as_str(), "ja-JP");
    EXPECT_EQ(state.preference.as_str(), "fr-FR");
    EXPECT_EQ(state.source, EffectiveSource::SessionOverride);
    // A preference set under an override is accepted but hidden: ja-JP stays in effect until the
    // override is cleared, and then it shows.
    ASSERT_TRUE(m_service.set_display_language_preference(prefer("it")));
    EXPECT_EQ(m_service.display_language().as_str(), "ja-JP");
    m_service.clear_session_override();
    EXPECT_EQ(m_service.display_language().as_str(), "it");
}

TEST_F(LiveDisplayLanguageTest, FailuresChangeNothing)
{
    // A stored preference that does not parse makes initialize fail with the parser's reason, and
    // the same service can still be initialized afterwards.
    EXPECT_EQ(m_service.initialize(std::optional<std::string>("klingon!"), "en_US", std::nullopt).error().to_string(),
        "Invalid parameter: invalid BCP-47 language tag 'klingon!': the langtag contains a char not allowed");
    ASSERT_TRUE(m_service.initialize(std::nullopt, "", std::nullopt));
    EXPECT_EQ(m_service.display_language().as_str(), "en-US");
    m_refuse_save = true;
    // The save has to succeed before the preference is adopted. Here it fails, so the state stays
    // on auto and the receiver's text comes back inside a Runtime error.
    auto refused = m_service.set_display_language_preference(prefer("fr"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Runtime error: disk full");
    EXPECT_TRUE(m_service.display_language_state().preference.is_auto());

    LiveDisplayLanguageService headless;
    EXPECT_EQ(headless.set_display_language_preference(prefer("fr")).error().to_string(),
        "Runtime error: SDK has not been initialized");
}

TEST_F(LiveDisplayLanguageTest, AListenerMayChangeThePreferenceWithoutDeadlock)
{
    ASSERT_TRUE(m_service.initialize(std::nullopt, "en_US", std::nullopt));
    bool once = false;
    // This listener calls back into the service in the middle of a delivery. A service that held a
    // non-recursive lock while calling listeners would hang here.
    m_service.add_listener([&](DisplayLanguageState const& state) {
        if (!once && state.language.as_str() == "fr") {
            once = true;
            ASSERT_TRUE(m_service.set_display_language_preference(prefer("es")));
        }
    });
    m_events.clear();
    ASSERT_TRUE(m_service.set_display_language_preference(prefer("fr")));
    std::vector<std::string> listened;
    for (auto const& e : m_events)
        if (e.starts_with("listener"))
            listened.push_back(e);
    // The fixture's listener was added first and logs fr before the nested call sets es. Both
    // changes must arrive, in revision order.
    EXPECT_EQ(listened, (std::vector<std::string> { "listener 1 fr", "listener 2 es" }));
}

}
}

namespace velmora::surface {
namespace {

TEST(LiveDisplayLanguageChannels, CarryLaterChangesAndForgetDroppedReceivers)
{
    LiveDisplayLanguageService service;
    // Only has_platform is set; the preference changes below must succeed without a save or
    // publish receiver.
    service.set_receivers({ .has_platform = [] { return true; } });
    auto states = service.subscribe_states();
    auto effective = service.subscribe_effective();
    {
        // This receiver dies before anything is sent, and its closed channel must not disturb the
        // two that remain.
        auto dropped = service.subscribe_states();
    }
    // Initializing to en-US changes nothing, so the first state received below is the preference
    // change with revision 1.
    ASSERT_TRUE(service.initialize(std::nullopt, "en_US", std::nullopt));
    ASSERT_TRUE(service.set_display_language_preference(DisplayLanguagePreference::from_str("en-US").value()));
    ASSERT_TRUE(service.set_display_language_preference(DisplayLanguagePreference::from_str("fr").value()));
    auto first = states.try_recv();
    ASSERT_EQ(first.status, base::RecvStatus::Received);
    EXPECT_EQ(first.value->revision, 1u);
    EXPECT_EQ(first.value->source, EffectiveSource::Preference);
    EXPECT_EQ(states.try_recv().value->language.as_str(), "fr");
    auto changed = effective.try_recv();
    ASSERT_EQ(changed.status, base::RecvStatus::Received);
    EXPECT_EQ(changed.value->effective.as_str(), "fr");
    // This is the first effective change, yet it carries 2: the number is the state's revision,
    // and the en-US preference already used 1.
    EXPECT_EQ(changed.value->revision, 2u);
    EXPECT_EQ(effective.try_recv().status, base::RecvStatus::Empty);
}

}
}
