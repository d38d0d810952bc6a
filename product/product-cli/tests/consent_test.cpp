/*
 * Checks where the answer to a consent question comes from. Without a token, confirm turns to the
 * installed prompt, and the fixture records what that prompt was asked. With a token it answers
 * from the approval its AgentConsent was opened with, asks nobody, and leaves the refused effect
 * on that object for the caller to read. The prompt stays installed between calls, so the fixture
 * resets it after each test.
 */
#include <brevon/product_cli/consent.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>
#include <vector>

namespace brevon::product_cli::consent {
namespace {

struct Prompted {
    std::vector<ConsentRequest> requests;
};

class ConsentTest : public ::testing::Test {
protected:
    // An installed prompt points back at the fixture, so it has to be removed before the fixture
    // is destroyed.
    void TearDown() override { reset_for_testing(); }

    // A prompt that records what it was asked and answers `answer`.
    void install_answer(std::expected<bool, std::string> answer)
    {
        install_prompt([this, answer](ConsentRequest const& request) {
            prompted.requests.push_back(request);
            return answer;
        });
    }

    Prompted prompted;
};

// The read case installs a prompt that would say no and still expects success, which shows that
// the prompt is not consulted. Having no prompt is not permission: a write is then declined.
TEST_F(ConsentTest, TheCallerOutsideAnAgentCallGetsThePromptsAnswer)
{
    struct Case {
        char const* what;
        Effect effect;
        std::optional<std::expected<bool, std::string>> prompt; // none: no prompt installed
        std::expected<void, std::string> expected;
        std::size_t prompts;
    };
    std::vector<Case> const cases {
        { "read runs without asking", Effect::Read, std::expected<bool, std::string>(false), {}, 0 },
        { "write allowed", Effect::Write, std::expected<bool, std::string>(true), {}, 1 },
        { "write denied", Effect::Write, std::expected<bool, std::string>(false), std::unexpected(std::string(DECLINED)), 1 },
        { "unknown is asked like a write", Effect::Unknown, std::expected<bool, std::string>(true), {}, 1 },
        { "sensitive denied", Effect::Sensitive, std::expected<bool, std::string>(false), std::unexpected(std::string(DECLINED)), 1 },
        { "no prompt declines", Effect::Write, std::nullopt, std::unexpected(std::string(DECLINED)), 0 },
        { "the prompt's error passes unchanged", Effect::Write,
            std::expected<bool, std::string>(std::unexpected(std::string("(unavailable): The consent card could not be shown: gone"))),
            std::unexpected(std::string("(unavailable): The consent card could not be shown: gone")), 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a prompt; otherwise "no prompt declines" would be answered by
        // the one left from the case before.
        prompted = {};
        reset_for_testing();
        if (c.prompt)
            install_answer(*c.prompt);
        EXPECT_EQ(confirm("notes", "save", c.effect), c.expected);
        // Fatal on a mismatch, because the checks below index the first request.
        ASSERT_EQ(prompted.requests.size(), c.prompts);
        if (c.prompts == 1) {
            EXPECT_EQ(prompted.requests[0].app_id, "notes");
            EXPECT_EQ(prompted.requests[0].function_name, "save");
            EXPECT_EQ(prompted.requests[0].effect, c.effect);
        }
    }
}

// The prompt would allow everything, so a refusal here can only come from the missing approval. A
// read passes without approval and leaves nothing in refused().
TEST_F(ConsentTest, AnAgentCallAnswersFromItsApprovalWithoutAPrompt)
{
    struct Case {
        char const* what;
        bool approved;
        Effect effect;
        bool allowed;
        std::optional<Effect> refused;
    };
    std::vector<Case> const cases {
        { "approved write runs", true, Effect::Write, true, std::nullopt },
        { "approved sensitive runs", true, Effect::Sensitive, true, std::nullopt },
        { "unapproved write needs approval", false, Effect::Write, false, Effect::Write },
        { "unapproved sensitive is reported as sensitive", false, Effect::Sensitive, false, Effect::Sensitive },
        { "unapproved unknown is refused like a write", false, Effect::Unknown, false, Effect::Unknown },
        { "unapproved read runs and refuses nothing", false, Effect::Read, true, std::nullopt },
    };
    install_answer(true);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A new consent for each case, so a refusal noted by one does not show up in the next.
        auto consent = AgentConsent::open(c.approved);
        ASSERT_TRUE(consent);
        auto const answer = confirm("notes", "save", c.effect, consent->token());
        EXPECT_EQ(answer.has_value(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(answer.error(), NEEDS_APPROVAL);
        }
        // The effect is kept as it was given: Unknown is refused like a write but still reported
        // as Unknown.
        EXPECT_EQ(consent->refused(), c.refused);
    }
    EXPECT_TRUE(prompted.requests.empty());
}

// The approval goes with the request, not with a thread: a check made on another thread than
// the call's, or after the call has handed its thread to another call, answers from the
// request's own consent.
TEST_F(ConsentTest, ACheckOnAnyThreadAnswersFromTheConsentItsRequestCarries)
{
    // The prompt would deny, so the approved write can only pass through its token.
    install_answer(false);
    auto approved = AgentConsent::open(true);
    auto refused = AgentConsent::open(false);
    ASSERT_TRUE(approved && refused);
    std::expected<void, std::string> elsewhere;
    std::expected<void, std::string> other;
    // Both consents are live and used on the same thread, so nothing tied to the thread could tell
    // them apart. Joining at once makes the results ready to read below.
    std::thread([&] {
        elsewhere = confirm("notes", "save", Effect::Write, approved->token());
        other = confirm("notes", "wipe", Effect::Sensitive, refused->token());
    }).join();
    EXPECT_TRUE(elsewhere);
    EXPECT_EQ(other, std::unexpected(std::string(NEEDS_APPROVAL)));
    EXPECT_EQ(refused->refused(), Effect::Sensitive);
    EXPECT_TRUE(prompted.requests.empty());
}

// A token names a consent only while its call lasts, and only one this process made: a forged
// or spent one is no approval, and never shows the person a card either.
TEST_F(ConsentTest, ATokenOfNoLiveConsentNeedsApprovalAndPromptsNobody)
{
    install_answer(true);
    auto consent = AgentConsent::open(true);
    ASSERT_TRUE(consent);
    auto const spent = consent->token();
    EXPECT_EQ(spent.size(), 32u);
    // The second consent lives until the end of this statement, so two live consents are seen to
    // have different tokens.
    EXPECT_NE(AgentConsent::open(true)->token(), spent);
    // Destroying the consent is what ends its token, although it was opened as approved.
    consent.reset();
    // The second token has the length of a real one, so it is refused for naming no live consent
    // and not merely for its form.
    for (std::string const& token : { spent, std::string("0123456789abcdef0123456789abcdef"), std::string("x") }) {
        SCOPED_TRACE(token);
        EXPECT_EQ(confirm("notes", "save", Effect::Write, token), std::unexpected(std::string(NEEDS_APPROVAL)));
    }
    EXPECT_TRUE(prompted.requests.empty());
    // Only a string is taken as a token; a number or a null request reads as empty text.
    EXPECT_EQ(agent_consent_token(velmora::json::Value { { "agent_consent", "abc" } }), "abc");
    EXPECT_EQ(agent_consent_token(velmora::json::Value { { "agent_consent", 1 } }), "");
    EXPECT_EQ(agent_consent_token(velmora::json::Value()), "");
}

// An undeclared effect keeps a value of its own instead of being folded into Write, so prompts and
// refusals can tell the two apart.
TEST(ConsentEffect, FollowsTheCloudEffectAndTurnsAnAbsentOneIntoUnknown)
{
    using velmora::cloud::functions::FunctionEffect;
    EXPECT_EQ(effect_from(FunctionEffect::Read), Effect::Read);
    EXPECT_EQ(effect_from(FunctionEffect::Write), Effect::Write);
    EXPECT_EQ(effect_from(FunctionEffect::Sensitive), Effect::Sensitive);
    EXPECT_EQ(effect_from(std::nullopt), Effect::Unknown);
}

}
}
