#include <brevon/product_cli/consent.h>

#include <velmora/base/try.h>

#include <mutex>

namespace brevon::product_cli::consent {

namespace {

struct PromptSlot {
    std::mutex lock;
    ConsentPrompt prompt;
};

PromptSlot& prompt_slot()
{
    static auto* instance = new PromptSlot;
    return *instance;
}

struct AgentState {
    AgentMode mode = AgentMode::None;
    std::optional<Effect> refused;
};

thread_local AgentState agent_state;

}

Effect effect_from(std::optional<velmora::cloud::functions::FunctionEffect> effect)
{
    using velmora::cloud::functions::FunctionEffect;
    if (!effect)
        return Effect::Unknown;
    switch (*effect) {
    case FunctionEffect::Read:
        return Effect::Read;
    case FunctionEffect::Write:
        return Effect::Write;
    case FunctionEffect::Sensitive:
        return Effect::Sensitive;
    }
    return Effect::Unknown;
}

std::string_view to_string(Effect effect)
{
    switch (effect) {
    case Effect::Read:
        return "read";
    case Effect::Write:
        return "write";
    case Effect::Sensitive:
        return "sensitive";
    case Effect::Unknown:
        break;
    }
    return "unknown";
}

void install_prompt(ConsentPrompt prompt)
{
    std::lock_guard guard(prompt_slot().lock);
    prompt_slot().prompt = std::move(prompt);
}

std::expected<void, std::string> confirm(std::string_view app_id, std::string_view function_name, Effect effect)
{
    if (effect == Effect::Read)
        return {};
    switch (agent_state.mode) {
    case AgentMode::Approved:
        agent_state.refused = effect;
        return {};
    case AgentMode::NotApproved:
        agent_state.refused = effect;
        return std::unexpected(std::string(NEEDS_APPROVAL));
    case AgentMode::None:
        break;
    }
    ConsentPrompt prompt;
    {
        std::lock_guard guard(prompt_slot().lock);
        prompt = prompt_slot().prompt;
    }
    if (!prompt)
        return std::unexpected(std::string(DECLINED));
    auto answer = prompt(ConsentRequest { std::string(app_id), std::string(function_name), effect });
    VELMORA_TRY_VOID(answer);
    if (!*answer)
        return std::unexpected(std::string(DECLINED));
    return {};
}

AgentConsentReset::AgentConsentReset(AgentMode mode)
    : m_mode(mode)
{
    agent_state = AgentState { mode, std::nullopt };
}

AgentConsentReset::~AgentConsentReset() { agent_state = AgentState {}; }

std::optional<Effect> AgentConsentReset::refused() const
{
    return m_mode == AgentMode::NotApproved ? agent_state.refused : std::nullopt;
}

AgentMode agent_mode() { return agent_state.mode; }

void reset_for_testing() { install_prompt({}); }

}
