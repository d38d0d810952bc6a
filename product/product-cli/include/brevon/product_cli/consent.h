#pragma once

// Consent for cloud function calls. A function that only reads always runs; any other call
// needs the user's yes, asked either through the consent prompt (a card the product installs)
// or, for an agent's tool call, from the approval the tool catalogue recorded on this thread
// with with_agent_consent.

#include <velmora/cloud/functions.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace brevon::product_cli::consent {

// The cloud functions' effect, plus unknown for a function that declares none or is missing
// from the manifest; unknown needs consent like a write.
enum class Effect : std::uint8_t { Read, Write, Sensitive, Unknown };
Effect effect_from(std::optional<velmora::cloud::functions::FunctionEffect> effect);
std::string_view to_string(Effect effect); // "read", "write", "sensitive", "unknown"

inline constexpr std::string_view DECLINED = "(permission): The user declined this function call.";
inline constexpr std::string_view NEEDS_APPROVAL = "(permission): This function call needs the user's approval.";

// What the prompt is asked about; uploads are asked for under the name "upload".
struct ConsentRequest {
    std::string app_id;
    std::string function_name;
    Effect effect = Effect::Unknown;
};

// The prompt's answer: allowed or not, or an error message returned to the caller unchanged.
using ConsentPrompt = std::function<std::expected<bool, std::string>(ConsentRequest const&)>;

// The one process-wide prompt; an empty function removes it. The slot's lock is held only to
// read or replace it, never while the prompt runs.
void install_prompt(ConsentPrompt prompt);

// Succeeds when the call may go ahead; otherwise DECLINED, NEEDS_APPROVAL or the prompt's
// own error message. Runs the prompt on the calling thread, which it blocks until answered.
std::expected<void, std::string> confirm(std::string_view app_id, std::string_view function_name, Effect effect);

// The thread's agent consent state, set only by with_agent_consent.
enum class AgentMode : std::uint8_t { None, NotApproved, Approved };

// Returns the mode to None when dropped, also while unwinding.
class AgentConsentReset {
public:
    explicit AgentConsentReset(AgentMode mode);
    ~AgentConsentReset();
    AgentConsentReset(AgentConsentReset const&) = delete;
    AgentConsentReset& operator=(AgentConsentReset const&) = delete;
    // The effect a consent check refused during the scope; only counts when not approved.
    std::optional<Effect> refused() const;

private:
    AgentMode m_mode;
};

template <typename Result>
struct AgentConsentOutcome {
    Result result;
    std::optional<Effect> refused;
};

template <>
struct AgentConsentOutcome<void> {
    std::optional<Effect> refused;
};

// Runs `body` as one agent tool call: consent checks on this thread answer from `approved`
// and show no prompt. Gives the body's result and, when not approved, the effect of a call
// that needed approval, so the caller can ask the user and run the call again.
template <typename Body>
auto with_agent_consent(bool approved, Body&& body) -> AgentConsentOutcome<std::invoke_result_t<Body&>>
{
    using Result = std::invoke_result_t<Body&>;
    AgentConsentReset reset(approved ? AgentMode::Approved : AgentMode::NotApproved);
    if constexpr (std::is_void_v<Result>) {
        body();
        return { reset.refused() };
    } else {
        Result result = body();
        return { std::move(result), reset.refused() };
    }
}

// The thread's current mode, for tests and diagnostics.
AgentMode agent_mode();

// Forgets the prompt, for tests.
void reset_for_testing();

}
