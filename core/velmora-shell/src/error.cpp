/*
 * Turns the stored kind and details into a one-line message, and folds JSON failures into
 * InvalidState. Each case reads only the slots that the factory of its kind filled.
 */
#include <velmora/shell/error.h>

#include <velmora/json/error.h>

#include <fmt/format.h>

namespace velmora::shell {

// Only the text of the JSON error is kept, so callers can't tell it from other InvalidState errors
// by kind; to_string later puts "invalid shell state: " before it.
ShellError ShellError::from(json::Error const& error) { return invalid_state(error.text()); }

std::string ShellError::to_string() const
{
    // There is no default label, so compilers that check enum switches can warn about a kind left
    // out.
    switch (m_kind) {
    case Kind::EmptyActionId:
        return "shell sidebar action id must not be empty";
    case Kind::EmptyActionField:
        return fmt::format("shell sidebar action field '{}' must not be empty", m_text);
    case Kind::DuplicateActionId:
        return fmt::format("duplicate shell sidebar action id '{}'", m_text);
    case Kind::ActionNotFound:
        return fmt::format("shell sidebar action '{}' was not found", m_text);
    case Kind::EmptyActionUpdate:
        return fmt::format("shell sidebar action update for '{}' is empty", m_text);
    case Kind::HeaderActionLimit:
        return fmt::format("shell sidebar action header accepts at most {} items", m_first);
    case Kind::ValueOutsideFooter:
        return fmt::format("\"value\" is footer-only; move action \"{}\" to placement: \"footer\"", m_text);
    case Kind::FooterValueLimit:
        // The text holds the joined ids and goes last: limit 2, count 3 and "a, b, c" end in "got
        // 3 (a, b, c)".
        return fmt::format("at most {} footer actions may carry a value; got {} ({})", m_first, m_second, m_text);
    case Kind::IconNotAccessible:
        return fmt::format("shell sidebar action icon '{}' must be an nyapp-accessible local resource path", m_text);
    case Kind::NotInitialized:
        return "shell runtime is not initialized";
    case Kind::HostOperation:
        return fmt::format("shell host operation failed: {}", m_text);
    case Kind::ActionDisabled:
        return fmt::format("shell sidebar action '{}' is disabled", m_text);
    case Kind::StaleGeneration:
        // The reported generation is first: stale_generation(3, 5) names 3 as stale and 5 as
        // current.
        return fmt::format("stale shell sidebar action generation {}; current generation is {}", m_first, m_second);
    case Kind::StateChanged:
        return fmt::format("shell state changed concurrently (expected generation {}, found {})", m_first, m_second);
    case Kind::PinsChanged:
        return "shell Pins changed concurrently";
    case Kind::PinLimit:
        return fmt::format("shell Pin limit reached ({})", m_first);
    case Kind::UnsupportedVersion:
        return fmt::format("unsupported shell state version {}", m_first);
    case Kind::InvalidState:
        return fmt::format("invalid shell state: {}", m_text);
    case Kind::Io:
        return fmt::format("shell state I/O failed: {}", m_text);
    }
    // Reached only if the kind matches no case; the result is then an empty string.
    return {};
}

}
