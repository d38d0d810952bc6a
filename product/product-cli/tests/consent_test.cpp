#include <brevon/product_cli/consent.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace brevon::product_cli::consent {
namespace {

struct Prompted {
    std::vector<ConsentRequest> requests;
};

class ConsentTest : public ::testing::Test {
protected:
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
        prompted = {};
        reset_for_testing();
        if (c.prompt)
            install_answer(*c.prompt);
        EXPECT_EQ(confirm("notes", "save", c.effect), c.expected);
        ASSERT_EQ(prompted.requests.size(), c.prompts);
        if (c.prompts == 1) {
            EXPECT_EQ(prompted.requests[0].app_id, "notes");
            EXPECT_EQ(prompted.requests[0].function_name, "save");
            EXPECT_EQ(prompted.requests[0].effect, c.effect);
        }
    }
}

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
        auto outcome = with_agent_consent(c.approved, [&] { return confirm("notes", "save", c.effect); });
        EXPECT_EQ(outcome.result.has_value(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(outcome.result.error(), NEEDS_APPROVAL);
        }
        EXPECT_EQ(outcome.refused, c.refused);
        EXPECT_EQ(agent_mode(), AgentMode::None);
    }
    EXPECT_TRUE(prompted.requests.empty());
}

TEST_F(ConsentTest, TheScopeEndsAlsoWhenItsBodyThrows)
{
    install_answer(true);
    EXPECT_THROW(with_agent_consent(false, [] { throw std::runtime_error("tool failed"); }), std::runtime_error);
    EXPECT_EQ(agent_mode(), AgentMode::None);
    EXPECT_TRUE(confirm("notes", "save", Effect::Write));
    EXPECT_EQ(prompted.requests.size(), 1u);
}

TEST_F(ConsentTest, TheAgentStateBelongsToItsThreadAlone)
{
    install_answer(false);
    auto outcome = with_agent_consent(true, [] {
        std::expected<void, std::string> elsewhere;
        std::thread([&] { elsewhere = confirm("notes", "save", Effect::Write); }).join();
        return elsewhere;
    });
    EXPECT_EQ(outcome.result, std::unexpected(std::string(DECLINED)));
    EXPECT_EQ(prompted.requests.size(), 1u);
}

TEST_F(ConsentTest, AVoidBodyReportsOnlyTheRefusedEffect)
{
    int runs = 0;
    auto outcome = with_agent_consent(false, [&] {
        ++runs;
        (void)confirm("notes", "save", Effect::Sensitive);
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(outcome.refused, Effect::Sensitive);
}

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
