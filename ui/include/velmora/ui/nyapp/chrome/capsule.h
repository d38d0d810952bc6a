#pragma once

// Answers the core's question for the rectangle of a mini-app's capsule (its more/close button
// group). The geometry comes from a provider an embedding runner host may install; without one,
// or when it has no answer, the core hears "null". Every request gets exactly one answer.

#include <velmora/ui/nyapp/core/core_port.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace velmora::ui::nyapp {

class NyAppCapsuleButtons {
public:
    using Rect = std::map<std::string, double>;
    using Provider = std::function<std::optional<Rect>(std::string const& app_id)>;

    // Replaces any earlier provider.
    static void set_capsule_rect_provider(Provider provider);
    // Main thread: asks the provider and answers through the core's callback registry.
    static void answer_capsule_rect(NyAppCorePort& core, std::string const& app_id, std::uint64_t callback_id);
    // The answer text for an app: the provider's map as a JSON object, or "null".
    static std::string capsule_rect_text(std::string const& app_id);
};

}
