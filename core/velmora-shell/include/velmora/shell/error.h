/*
 * Carries a failure as a kind plus at most one text and two numbers, and builds the message only
 * when to_string is called. The constructor is private, so callers go through the static
 * factories, which fill just the slots their kind uses. What a slot means therefore depends on the
 * kind, and each factory must agree with the matching case in to_string. Equality compares the
 * details too: two ActionNotFound errors with different ids are not equal.
 */
#pragma once

// The error of the shell state: its kinds, each with one fixed message.

#include <cstdint>
#include <string>

namespace velmora::json {
// A declaration is enough here because from takes a reference; its body needs the full type and
// lives in the source file.
struct Error;
}

namespace velmora::shell {

// The error of the shell state: pins, sidebar actions, window state and the runtime that
// holds them. Each kind has one fixed message.
class ShellError {
public:
    // A new kind also needs a case in to_string, or its message comes out empty.
    enum class Kind : std::uint8_t {
        EmptyActionId,
        EmptyActionField,
        DuplicateActionId,
        ActionNotFound,
        EmptyActionUpdate,
        HeaderActionLimit,
        ValueOutsideFooter,
        FooterValueLimit,
        IconNotAccessible,
        NotInitialized,
        HostOperation,
        ActionDisabled,
        StaleGeneration,
        StateChanged,
        PinsChanged,
        PinLimit,
        UnsupportedVersion,
        InvalidState,
        Io,
    };

    static ShellError empty_action_id() { return { Kind::EmptyActionId }; }
    static ShellError empty_action_field(std::string field) { return { Kind::EmptyActionField, std::move(field) }; }
    static ShellError duplicate_action_id(std::string id) { return { Kind::DuplicateActionId, std::move(id) }; }
    static ShellError action_not_found(std::string id) { return { Kind::ActionNotFound, std::move(id) }; }
    static ShellError empty_action_update(std::string id) { return { Kind::EmptyActionUpdate, std::move(id) }; }
    static ShellError header_action_limit(std::uint64_t limit) { return { Kind::HeaderActionLimit, {}, limit }; }
    static ShellError value_outside_footer(std::string id) { return { Kind::ValueOutsideFooter, std::move(id) }; }
    // `ids` already joined with ", ".
    static ShellError footer_value_limit(std::uint64_t limit, std::uint64_t count, std::string ids)
    {
        // Text comes first in the constructor, then limit before count, unlike the parameter
        // order.
        return { Kind::FooterValueLimit, std::move(ids), limit, count };
    }
    static ShellError icon_not_accessible(std::string icon) { return { Kind::IconNotAccessible, std::move(icon) }; }
    static ShellError not_initialized() { return { Kind::NotInitialized }; }
    static ShellError host_operation(std::string text) { return { Kind::HostOperation, std::move(text) }; }
    static ShellError action_disabled(std::string id) { return { Kind::ActionDisabled, std::move(id) }; }
    static ShellError stale_generation(std::uint64_t reported, std::uint64_t current)
    {
        // Both numbers have the same type, so swapping them would still compile but reverse the
        // message.
        return { Kind::StaleGeneration, {}, reported, current };
    }
    static ShellError state_changed(std::uint64_t expected, std::uint64_t found)
    {
        return { Kind::StateChanged, {}, expected, found };
    }
    static ShellError pins_changed() { return { Kind::PinsChanged }; }
    static ShellError pin_limit(std::uint64_t limit) { return { Kind::PinLimit, {}, limit }; }
    static ShellError unsupported_version(std::uint32_t version) { return { Kind::UnsupportedVersion, {}, version }; }
    static ShellError invalid_state(std::string text) { return { Kind::InvalidState, std::move(text) }; }
    static ShellError io(std::string text) { return { Kind::Io, std::move(text) }; }
    // A JSON reading or writing failure: InvalidState with the reader's text.
    static ShellError from(json::Error const& error);

    Kind kind() const { return m_kind; }
    // Empty for kinds built without a text, such as PinLimit, whose number can be read only
    // through to_string.
    std::string const& text() const { return m_text; }

    // "shell runtime is not initialized", "invalid shell state: {}", ...
    std::string to_string() const;

    friend bool operator==(ShellError const&, ShellError const&) = default;

private:
    // Not explicit, because the factories return braced lists, which an explicit constructor would
    // reject.
    ShellError(Kind kind, std::string text = {}, std::uint64_t first = 0, std::uint64_t second = 0)
        : m_kind(kind)
        , m_text(std::move(text))
        , m_first(first)
        , m_second(second)
    {
    }

    Kind m_kind;
    std::string m_text;
    // A limit, a version, or the reported or expected generation, depending on the kind; 0 when
    // unused.
    std::uint64_t m_first;
    std::uint64_t m_second;
};

}
