/*
 * Converts toolbar modes, toolbar specs and traffic light placements to and from JSON text, and
 * keeps the providers behind toolbar handles. Reading is strict about the fields it needs and
 * reports the first problem as an error text. A provider cannot be carried in JSON:
 * register_provider() files it in the process-wide registry under a random id, and resolve() finds
 * it again by the handle.
 */
#include <velmora/ui/nyapp/chrome/toolbar_configuration.h>

#include <velmora/base/try.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/json/lenient.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

namespace velmora::ui::nyapp {

namespace {

// Written for a provider's toolbar; never read back as one.
constexpr char const* NATIVE_PROVIDER_TYPE = "nativeProvider";

// One table serves both directions, so the text written for a placement is the text accepted for
// it.
constexpr std::pair<NyAppTrafficLightPlacement, std::string_view> PLACEMENTS[] = {
    { NyAppTrafficLightPlacement::Sidebar, "sidebar" },
    { NyAppTrafficLightPlacement::Toolbar, "toolbar" },
    { NyAppTrafficLightPlacement::System, "system" },
};

// Each field is required and must have the right type; the first failure ends the read. Extra keys
// are ignored.
std::expected<NyAppToolbarSpec, std::string> spec_of(nlohmann::json const& json)
{
    if (!json.is_object())
        return std::unexpected("the toolbar spec is not an object");
    NyAppToolbarSpec spec;
    auto height = json.find("height");
    if (height == json.end() || !height->is_number())
        return std::unexpected("the toolbar spec's \"height\" is missing or not a number");
    spec.height = height->get<double>();
    // Pairs each key with the address of its field, so that the four flags share one check and one
    // error text.
    for (auto [key, field] : { std::pair { "showBackButton", &spec.show_back_button },
             std::pair { "showHomeButton", &spec.show_home_button }, std::pair { "showTitle", &spec.show_title },
             std::pair { "showCapsule", &spec.show_capsule } }) {
        auto found = json.find(key);
        if (found == json.end() || !found->is_boolean())
            return std::unexpected(std::string("the toolbar spec's \"") + key + "\" is missing or not a boolean");
        *field = found->get<bool>();
    }
    return spec;
}

}

// The values are positional: height, back button, home button, title, capsule. MINIMAL thus keeps
// the back button and the title, and drops the home button and the capsule.
NyAppToolbarSpec const NyAppToolbarSpec::DEFAULT { 38, true, true, true, true };
NyAppToolbarSpec const NyAppToolbarSpec::MINIMAL { 38, true, false, true, false };

NyAppToolbarHandle NyAppToolbarHandle::register_provider(std::shared_ptr<NyAppToolbarProviding> provider)
{
    NyAppToolbarHandle handle { base::random_uuid_v4() };
    // The registry holds a shared pointer, so the provider lives at least as long as its entry,
    // even if the caller lets go of it.
    NyAppToolbarRegistry::shared().m_providers[handle.id] = std::move(provider);
    return handle;
}

NyAppToolbarRegistry& NyAppToolbarRegistry::shared()
{
    static NyAppToolbarRegistry registry;
    return registry;
}

// Gives null for a handle whose id is not registered.
std::shared_ptr<NyAppToolbarProviding> NyAppToolbarRegistry::resolve(NyAppToolbarHandle const& handle) const
{
    auto found = m_providers.find(handle.id);
    return found == m_providers.end() ? nullptr : found->second;
}

// The match is exact and case-sensitive; "Sidebar" gives nullopt.
std::optional<NyAppTrafficLightPlacement> traffic_light_placement_from_raw(std::string_view raw)
{
    for (auto const& [placement, text] : PLACEMENTS)
        if (text == raw)
            return placement;
    return std::nullopt;
}

std::string_view raw_value(NyAppTrafficLightPlacement placement)
{
    for (auto const& [known, text] : PLACEMENTS)
        if (known == placement)
            return text;
    // Reached only for an enum value that is not in the table.
    return "sidebar";
}

std::string to_json(NyAppToolbarSpec const& spec)
{
    // In the order of the fields: height, then the four flags.
    // A whole height is written as a whole number, as configuration files carry it.
    nlohmann::ordered_json height = spec.height;
    // 38.0 is written as 38, while 38.5 stays a fraction. The bound keeps the cast within the
    // range of int64; an infinite height fails it, and NaN already fails the first comparison, so
    // neither is cast.
    if (spec.height == std::trunc(spec.height) && std::abs(spec.height) < 1e15)
        height = static_cast<std::int64_t>(spec.height);
    // ordered_json keeps the keys in the order given here, where nlohmann::json would sort them.
    return nlohmann::ordered_json {
        { "height", height },
        { "showBackButton", spec.show_back_button },
        { "showHomeButton", spec.show_home_button },
        { "showTitle", spec.show_title },
        { "showCapsule", spec.show_capsule },
    }.dump();
}

std::string to_json(NyAppToolbarMode const& mode)
{
    // Joined as text so that "type" comes first and the spec keeps its own key order.
    if (auto const* declared = std::get_if<NyAppToolbarMode::Declarative>(&mode.value))
        return "{\"type\":\"declarative\",\"spec\":" + to_json(declared->spec) + "}";
    if (std::holds_alternative<NyAppToolbarMode::NativeProvider>(mode.value))
        return nlohmann::json { { "type", NATIVE_PROVIDER_TYPE } }.dump();
    return "{\"type\":\"hidden\"}";
}

std::string to_json(NyAppTrafficLightPlacement placement) { return nlohmann::json(raw_value(placement)).dump(); }

std::expected<NyAppToolbarMode, std::string> toolbar_mode_from_json(std::string_view json)
{
    auto parsed = velmora::json::parse_lenient<nlohmann::json>(json);
    // find() is used only on an object; the test below checks that again before it looks at the
    // iterator.
    auto type = parsed.is_object() ? parsed.find("type") : parsed.end();
    if (!parsed.is_object() || type == parsed.end() || !type->is_string())
        return std::unexpected("the toolbar mode's \"type\" is missing or not text");
    if (*type == "declarative") {
        auto spec = parsed.find("spec");
        if (spec == parsed.end())
            return std::unexpected("the declared toolbar has no \"spec\"");
        auto read = VELMORA_TRY(spec_of(*spec));
        return NyAppToolbarMode { NyAppToolbarMode::Declarative { read } };
    }
    // Any type other than "declarative" reads as hidden. That includes "nativeProvider", since the
    // text does not say which provider was meant, so such a mode does not survive a round trip.
    return NyAppToolbarMode { NyAppToolbarMode::Hidden {} };
}

std::expected<NyAppTrafficLightPlacement, std::string> traffic_light_placement_from_json(std::string_view json)
{
    auto parsed = velmora::json::parse_lenient<nlohmann::json>(json);
    // The value must be a JSON string, quotes included, as to_json() writes it.
    auto placement = parsed.is_string() ? traffic_light_placement_from_raw(parsed.get<std::string>()) : std::nullopt;
    if (!placement)
        return std::unexpected("not a traffic light placement: " + std::string(json));
    return *placement;
}

}
