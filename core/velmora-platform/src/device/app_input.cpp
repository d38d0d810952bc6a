#include <velmora/base/text/strings.h>
#include <velmora/platform/app_input.h>

#include <velmora/json/lenient.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velmora::platform {

namespace {

using nlohmann::json;

struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The fields of an action, read by name from an object or by position from an array whose
// first element is the kind.
class Fields {
public:
    explicit Fields(json const& action)
        : m_action(action)
    {
    }

    std::string kind() const
    {
        json const* value = m_action.is_array() ? (m_action.empty() ? nullptr : &m_action[0]) : find("kind");
        if (!value)
            throw ReadError("missing field `kind`");
        if (!value->is_string())
            throw ReadError("invalid type: `kind` must be a string");
        return value->get<std::string>();
    }

    // `index` counts the fields after the kind.
    json const* at(char const* name, std::size_t index) const
    {
        if (m_action.is_array())
            return index + 1 < m_action.size() ? &m_action[index + 1] : nullptr;
        return find(name);
    }

    double number(char const* name, std::size_t index) const
    {
        auto const* value = at(name, index);
        if (!value)
            throw ReadError(fmt::format("missing field `{}`", name));
        if (!value->is_number())
            throw ReadError(fmt::format("invalid type: `{}` must be a number", name));
        return value->get<double>();
    }

    std::string text(char const* name, std::size_t index) const
    {
        auto const* value = at(name, index);
        if (!value)
            throw ReadError(fmt::format("missing field `{}`", name));
        if (!value->is_string())
            throw ReadError(fmt::format("invalid type: `{}` must be a string", name));
        return value->get<std::string>();
    }

    AppMouseButton button(std::size_t index) const
    {
        auto const* value = at("button", index);
        if (!value || value->is_null())
            return AppMouseButton::Left;
        if (value->is_string()) {
            auto name = value->get<std::string>();
            if (name == "left")
                return AppMouseButton::Left;
            if (name == "right")
                return AppMouseButton::Right;
            if (name == "middle")
                return AppMouseButton::Middle;
            throw ReadError(fmt::format("unknown variant `{}`, expected one of `left`, `right`, `middle`", name));
        }
        throw ReadError("invalid type: `button` must be a string");
    }

    std::uint8_t click_count(std::size_t index) const
    {
        auto const* value = at("click_count", index);
        if (!value || value->is_null())
            return 1;
        if (!value->is_number_integer())
            throw ReadError("invalid type: `click_count` must be an integer");
        auto count = value->get<std::int64_t>();
        if (count < 0 || count > 255)
            throw ReadError(fmt::format("invalid value: {}, expected u8", count));
        return static_cast<std::uint8_t>(count);
    }

private:
    json const* find(char const* name) const
    {
        auto found = m_action.find(name);
        return found == m_action.end() ? nullptr : &*found;
    }

    json const& m_action;
};

AppMouseAction read_mouse_action(json const& action)
{
    if (!action.is_object() && !action.is_array())
        throw ReadError("invalid type: `action` must be an object or an array");
    Fields f(action);
    auto kind = f.kind();
    if (kind == "move")
        return mouse::Move { f.number("x", 0), f.number("y", 1) };
    if (kind == "down")
        return mouse::Down { f.number("x", 0), f.number("y", 1), f.button(2) };
    if (kind == "up")
        return mouse::Up { f.number("x", 0), f.number("y", 1), f.button(2) };
    if (kind == "click")
        return mouse::Click { f.number("x", 0), f.number("y", 1), f.button(2), f.click_count(3) };
    if (kind == "drag")
        return mouse::Drag { f.number("from_x", 0), f.number("from_y", 1), f.number("to_x", 2), f.number("to_y", 3),
            f.button(4) };
    if (kind == "scroll")
        return mouse::Scroll { f.number("x", 0), f.number("y", 1), f.number("dx", 2), f.number("dy", 3) };
    throw ReadError(fmt::format("unknown variant `{}`", kind));
}

AppKeyboardModifier read_modifier(json const& value)
{
    if (value.is_string()) {
        auto name = value.get<std::string>();
        if (name == "command")
            return AppKeyboardModifier::Command;
        if (name == "shift")
            return AppKeyboardModifier::Shift;
        if (name == "option")
            return AppKeyboardModifier::Option;
        if (name == "control")
            return AppKeyboardModifier::Control;
        throw ReadError(fmt::format("unknown variant `{}`, expected one of `command`, `shift`, `option`, `control`", name));
    }
    throw ReadError("invalid type: a modifier must be a string");
}

AppKeyboardAction read_keyboard_action(json const& action)
{
    if (!action.is_object() && !action.is_array())
        throw ReadError("invalid type: `action` must be an object or an array");
    Fields f(action);
    auto kind = f.kind();
    if (kind == "type")
        return keyboard::Type { f.text("text", 0) };
    if (kind == "press") {
        keyboard::Press press { f.text("key", 0), {} };
        if (auto const* modifiers = f.at("modifiers", 1); modifiers && !modifiers->is_null()) {
            if (!modifiers->is_array())
                throw ReadError("invalid type: `modifiers` must be an array");
            for (auto const& m : *modifiers)
                press.modifiers.push_back(read_modifier(m));
        }
        return press;
    }
    throw ReadError(fmt::format("unknown variant `{}`", kind));
}

template<typename Request, typename Read>
std::expected<Request, PlatformError> parse_request(std::string_view text, Read read)
{
    try {
        auto root = velmora::json::parse_lenient_or_throw<json>(text);
        if (!root.is_object())
            throw ReadError("invalid type: the request must be an object");
        Request request;
        if (auto id = root.find("window_id"); id != root.end() && !id->is_null()) {
            if (!id->is_string())
                throw ReadError("invalid type: `window_id` must be a string");
            request.window_id = id->get<std::string>();
        }
        auto action = root.find("action");
        if (action == root.end())
            throw ReadError("missing field `action`");
        request.action = read(*action);
        return request;
    } catch (std::exception const& error) {
        return std::unexpected(PlatformError::invalid_parameter(error.what()));
    }
}

std::expected<void, PlatformError> validate_point(double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::unexpected(PlatformError::invalid_parameter("mouse coordinates must be finite numbers"));
    return {};
}

}

std::expected<AppMouseRequest, PlatformError> parse_app_mouse_request(std::string_view json)
{
    return parse_request<AppMouseRequest>(json, read_mouse_action);
}

std::expected<AppKeyboardRequest, PlatformError> parse_app_keyboard_request(std::string_view json)
{
    return parse_request<AppKeyboardRequest>(json, read_keyboard_action);
}

std::string to_json(AppMouseResult const& result)
{
    nlohmann::ordered_json out { { "window_id", result.window_id }, { "action", result.action } };
    return out.dump();
}

std::string to_json(AppKeyboardResult const& result)
{
    nlohmann::ordered_json out { { "window_id", result.window_id }, { "action", result.action } };
    if (result.modifier_reliability)
        out["modifier_reliability"] = *result.modifier_reliability;
    return out.dump();
}

std::string_view action_name(AppMouseAction const& action)
{
    static constexpr std::string_view NAMES[] = { "move", "down", "up", "click", "drag", "scroll" };
    return NAMES[action.index()];
}

std::string_view action_name(AppKeyboardAction const& action)
{
    return action.index() == 0 ? "type" : "press";
}

std::expected<std::optional<std::int64_t>, PlatformError> parse_window_id(std::optional<std::string> const& id)
{
    if (!id)
        return std::optional<std::int64_t> {};
    auto fail = [&] {
        return std::unexpected(
            PlatformError::invalid_parameter(fmt::format("window id must be a numeric window number, got: {}", *id)));
    };
    std::string_view text = *id;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return fail();
    // Accumulated as a negative number so that the smallest 64-bit value fits.
    std::int64_t value = 0;
    constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9')
            return fail();
        int digit = c - '0';
        if (value < (MIN + digit) / 10)
            return fail();
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == MIN)
            return fail();
        value = -value;
    }
    return std::optional<std::int64_t> { value };
}

std::expected<void, PlatformError> validate_app_mouse(AppMouseAction const& action)
{
    return std::visit(
        [](auto const& a) -> std::expected<void, PlatformError> {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, mouse::Drag>) {
                if (auto ok = validate_point(a.from_x, a.from_y); !ok)
                    return ok;
                return validate_point(a.to_x, a.to_y);
            } else {
                if (auto ok = validate_point(a.x, a.y); !ok)
                    return ok;
                if constexpr (std::is_same_v<A, mouse::Click>) {
                    if (a.click_count == 0)
                        return std::unexpected(PlatformError::invalid_parameter("click_count must be greater than zero"));
                }
                if constexpr (std::is_same_v<A, mouse::Scroll>) {
                    if (!std::isfinite(a.dx) || !std::isfinite(a.dy))
                        return std::unexpected(PlatformError::invalid_parameter("mouse scroll deltas must be finite numbers"));
                }
                return {};
            }
        },
        action);
}

std::int32_t scroll_wheel_value(double delta)
{
    if (std::isnan(delta))
        return 0;
    double wheel = std::round(-delta); // halves away from zero
    if (wheel >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (wheel <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(wheel);
}

std::expected<NamedKey, PlatformError> find_named_key(std::string_view name)
{
    std::string const lower = base::to_ascii_lower(name);
    struct Entry {
        std::string_view names[2];
        NamedKey key;
    };
    static constexpr Entry TABLE[] = {
        { { "return", "enter" }, { 36, U'\r', "Return" } },
        { { "tab", "" }, { 48, U'\t', "Tab" } },
        { { "escape", "esc" }, { 53, U'\x1b', "Escape" } },
        { { "delete", "backspace" }, { 51, U'\x7f', "BackSpace" } },
        { { "space", "" }, { 49, U' ', "space" } },
        { { "left", "" }, { 123, U'\uF702', "Left" } },
        { { "right", "" }, { 124, U'\uF703', "Right" } },
        { { "down", "" }, { 125, U'\uF701', "Down" } },
        { { "up", "" }, { 126, U'\uF700', "Up" } },
    };
    for (auto const& entry : TABLE)
        for (auto candidate : entry.names)
            if (!candidate.empty() && candidate == lower)
                return entry.key;
    return std::unexpected(PlatformError::platform(fmt::format("unknown key name: {}", lower)));
}

std::uint32_t modifier_flags(std::vector<AppKeyboardModifier> const& modifiers)
{
    std::uint32_t flags = 0;
    for (auto m : modifiers) {
        switch (m) {
        case AppKeyboardModifier::Command:
            flags |= 0x100000;
            break;
        case AppKeyboardModifier::Shift:
            flags |= 0x20000;
            break;
        case AppKeyboardModifier::Option:
            flags |= 0x80000;
            break;
        case AppKeyboardModifier::Control:
            flags |= 0x40000;
            break;
        }
    }
    return flags;
}

}
