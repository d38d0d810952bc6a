/*
 * Decides whether a function call may go ahead, given its effect. Reads pass at once; other
 * effects are settled either by an agent consent found by its token or by the installed prompt. An
 * opened consent is entered in a process-wide map of weak pointers and removes itself on
 * destruction, so a token works only while something still holds the shared pointer. A refused
 * agent call is noted on its consent, where the holder can read it back.
 */
#include <brevon/product_cli/consent.h>

#include <velmora/base/ids/random.h>
#include <velmora/base/try.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

#include <mutex>
#include <unordered_map>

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

// The consents of the agent tool calls under way, by token; an entry goes with its consent.
struct AgentConsents {
    std::mutex lock;
    std::unordered_map<std::string, std::weak_ptr<AgentConsent>> live;
};

AgentConsents& agent_consents()
{
    static auto* instance = new AgentConsents;
    return *instance;
}

std::shared_ptr<AgentConsent> live_consent(std::string_view token)
{
    auto& consents = agent_consents();
    std::lock_guard guard(consents.lock);
    auto found = consents.live.find(std::string(token));
    return found == consents.live.end() ? nullptr : found->second.lock();
}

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

std::expected<void, std::string> confirm(std::string_view app_id, std::string_view function_name, Effect effect,
    std::string_view agent_consent)
{
    if (effect == Effect::Read)
        return {};
    if (!agent_consent.empty()) {
        auto consent = live_consent(agent_consent);
        // A token whose consent has ended, or that was never issued, is refused here and does not
        // fall through to the prompt.
        if (!consent)
            return std::unexpected(std::string(NEEDS_APPROVAL));
        {
            // The effect is recorded before the approval check, even for an approved consent,
            // where refused() hides it. A later call overwrites an earlier one: Write, then
            // Sensitive, leaves Sensitive.
            std::lock_guard guard(consent->m_lock);
            consent->m_refused = effect;
        }
        if (consent->m_approved)
            return {};
        return std::unexpected(std::string(NEEDS_APPROVAL));
    }
    ConsentPrompt prompt;
    {
        // The prompt is copied out and called with the lock released, so a slow prompt does not
        // block install_prompt.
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

std::shared_ptr<AgentConsent> AgentConsent::open(bool approved)
{
    std::array<unsigned char, 16> bytes {};
    if (!velmora::base::random_bytes(bytes))
        return nullptr;
    // Two hex digits per byte give 32 characters; a byte of 10 becomes "0a".
    std::string token;
    for (auto byte : bytes)
        token += fmt::format("{:02x}", byte);
    auto consent = std::shared_ptr<AgentConsent>(new AgentConsent(token, approved));
    auto& consents = agent_consents();
    // Declared after consent, so if the insert throws, this lock is released before ~AgentConsent
    // takes it again; the mutex is not recursive.
    std::lock_guard guard(consents.lock);
    consents.live[std::move(token)] = consent;
    return consent;
}

AgentConsent::AgentConsent(std::string token, bool approved)
    : m_token(std::move(token))
    , m_approved(approved)
{
}

AgentConsent::~AgentConsent()
{
    auto& consents = agent_consents();
    std::lock_guard guard(consents.lock);
    // The last owner is gone by now, so this object's own entry is already expired. The check
    // spares an entry under the same token that belongs to a live consent.
    if (auto found = consents.live.find(m_token); found != consents.live.end() && found->second.expired())
        consents.live.erase(found);
}

std::optional<Effect> AgentConsent::refused() const
{
    std::lock_guard guard(m_lock);
    return m_approved ? std::nullopt : m_refused;
}

// The view points into params and is valid only while that value lives unchanged. A missing or
// non-string token gives an empty view, which confirm treats as a call without an agent.
std::string_view agent_consent_token(velmora::json::Value const& params)
{
    if (!params.is_object())
        return {};
    auto found = params.find(std::string(AGENT_CONSENT_KEY));
    return found != params.end() && found->is_string() ? std::string_view(found->get_ref<std::string const&>()) : std::string_view();
}

void reset_for_testing() { install_prompt({}); }

}
