#pragma once

// Consent for cloud function calls. A function that only reads always runs; any other call
// needs the user's yes, asked either through the consent prompt (a card the product installs)
// or, for an agent's tool call, from the approval the tool catalogue sends with the request.

#include <velmora/cloud/functions.h>
#include <velmora/json/value.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

class AgentConsent;

// Succeeds when the call may go ahead; otherwise DECLINED, NEEDS_APPROVAL or the prompt's
// own error message. With an agent consent token the answer comes from that consent and no
// prompt shows; a token that names no live consent needs approval. Without one the prompt
// runs on the calling thread, which it blocks until answered.
std::expected<void, std::string> confirm(std::string_view app_id, std::string_view function_name, Effect effect,
    std::string_view agent_consent = {});

// The consent of one agent tool call, carried with its request: the request names it by its
// token (the member AGENT_CONSENT_KEY of its params), and a consent check anywhere, on any
// thread and at any time while the call lasts, answers from it instead of prompting. A token is
// unguessable and lives only as long as its call, so a request from outside the process cannot
// borrow an agent's approval.
class AgentConsent {
public:
    // A consent approved or not, registered under a fresh token until the last owner drops it;
    // null when the system gives no random bytes for a token.
    static std::shared_ptr<AgentConsent> open(bool approved);
    ~AgentConsent();
    AgentConsent(AgentConsent const&) = delete;
    AgentConsent& operator=(AgentConsent const&) = delete;

    std::string const& token() const { return m_token; }
    bool approved() const { return m_approved; }
    // The effect a consent check refused under this consent; only counts when not approved.
    std::optional<Effect> refused() const;

private:
    AgentConsent(std::string token, bool approved);
    friend std::expected<void, std::string> confirm(std::string_view, std::string_view, Effect, std::string_view);

    std::string m_token;
    bool m_approved = false;
    mutable std::mutex m_lock;
    std::optional<Effect> m_refused;
};

inline constexpr std::string_view AGENT_CONSENT_KEY = "agent_consent";

// The token a request's params carry; empty when they carry none.
std::string_view agent_consent_token(velmora::json::Value const& params);

// Forgets the prompt, for tests.
void reset_for_testing();

}
