/*
 * Answers a request for the capsule buttons' rectangle with JSON text taken from a replaceable
 * provider; whenever there is no usable rectangle the text is "null".
 */
#include <velmora/ui/nyapp/chrome/capsule.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace velmora::ui::nyapp {

namespace {

// A function-local static is built on first use, so the provider can be set during static
// initialization too.
NyAppCapsuleButtons::Provider& provider()
{
    static NyAppCapsuleButtons::Provider slot;
    return slot;
}

}

void NyAppCapsuleButtons::set_capsule_rect_provider(Provider next) { provider() = std::move(next); }

std::string NyAppCapsuleButtons::capsule_rect_text(std::string const& app_id)
{
    auto const& current = provider();
    if (!current)
        return "null";
    auto rect = current(app_id);
    if (!rect)
        return "null";
    nlohmann::json json = nlohmann::json::object();
    for (auto const& [key, value] : *rect) {
        // JSON has no form for a number that is not finite: such a map cannot be sent.
        if (!std::isfinite(value))
            return "null";
        json[key] = value;
    }
    return json.dump();
}

void NyAppCapsuleButtons::answer_capsule_rect(NyAppCorePort& core, std::string const& app_id, std::uint64_t callback_id)
{
    // The flag is true even when the text is "null", so only the text tells that there was no
    // rectangle.
    core.on_callback(callback_id, true, capsule_rect_text(app_id));
}

}
