#pragma once

// The running core as the user interface sees it: its capabilities, its information and its error.

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ui {

// The optional features the running core offers, over its raw bits; bits without a member are
// kept as they are, so a set holding only such bits is empty of members yet not the empty set.
class Capabilities {
public:
    static constexpr std::uint32_t BROWSER = 1;
    static constexpr std::uint32_t NOTIFICATIONS = 2;
    static constexpr std::uint32_t TERMINAL = 4;
    static constexpr std::uint32_t PROXY = 8;

    constexpr Capabilities() = default;
    constexpr explicit Capabilities(std::uint32_t raw)
        : m_raw(raw)
    {
    }
    // The union of the members named.
    constexpr Capabilities(std::initializer_list<std::uint32_t> members)
    {
        for (auto member : members)
            m_raw |= member;
    }
    constexpr std::uint32_t raw() const { return m_raw; }
    constexpr bool contains(std::uint32_t bits) const { return (m_raw & bits) == bits; }
    constexpr bool empty() const { return m_raw == 0; }
    constexpr bool operator==(Capabilities const&) const = default;

    constexpr Capabilities operator|(Capabilities other) const { return Capabilities(m_raw | other.m_raw); }
    constexpr Capabilities operator&(Capabilities other) const { return Capabilities(m_raw & other.m_raw); }
    constexpr Capabilities operator^(Capabilities other) const { return Capabilities(m_raw ^ other.m_raw); }
    constexpr Capabilities operator-(Capabilities other) const { return Capabilities(m_raw & ~other.m_raw); }
    constexpr void insert(Capabilities other) { m_raw |= other.m_raw; }
    constexpr void remove(Capabilities other) { m_raw &= ~other.m_raw; }
    constexpr bool contains(Capabilities other) const { return (m_raw & other.m_raw) == other.m_raw; }
    constexpr bool is_subset_of(Capabilities other) const { return other.contains(*this); }
    constexpr bool is_superset_of(Capabilities other) const { return contains(other); }
    constexpr bool is_disjoint_with(Capabilities other) const { return (m_raw & other.m_raw) == 0; }

private:
    std::uint32_t m_raw = 0;
};

// What the core reported when the runtime started; never changed afterwards.
struct RuntimeInfo {
    std::optional<std::string> nyapp_id; // the home mini-app; none when the core named none
    Capabilities capabilities;
    std::string data_path;
    std::string caches_path;
    bool operator==(RuntimeInfo const&) const = default;

    // {"nyAppId"?, "capabilities", "dataPath", "cachesPath"}; "nyAppId" left out when none.
    std::string to_json() const;
    // Unknown keys are ignored; a missing required key or a value of another type fails.
    static std::expected<RuntimeInfo, std::string> from_json(std::string_view text);
};

// Why the runtime could not be started.
class RuntimeError {
public:
    enum class Kind { AlreadyInitialized, InitializationFailed };

    static RuntimeError already_initialized() { return RuntimeError(Kind::AlreadyInitialized, {}); }
    static RuntimeError initialization_failed(std::string message)
    {
        return RuntimeError(Kind::InitializationFailed, std::move(message));
    }

    Kind kind() const { return m_kind; }
    std::string const& message() const { return m_message; }
    bool operator==(RuntimeError const&) const = default;

    // "alreadyInitialized", or initializationFailed(message: "...") with the message quoted.
    std::string to_string() const;
    // {"alreadyInitialized":{}} or {"initializationFailed":{"message":...}}.
    std::string to_json() const;
    // Reads the form to_json writes: exactly one key naming a case (others are ignored), whose
    // value is an object; "initializationFailed" needs its string "message".
    static std::expected<RuntimeError, std::string> from_json(std::string_view text);

private:
    RuntimeError(Kind kind, std::string message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    std::string m_message;
};

// The directory name of the application: the bundle identifier when there is one, else
// "com.velmora." and the trimmed, lower-cased process name, else "com.velmora.app".
std::string resolve_bundle_identifier(std::optional<std::string> const& bundle_id, std::string_view process_name);

// The bundle identifier of this application ("app.brevon").
std::string_view bundle_identifier();

// The core as the runtime starts it; tests pass doubles.
struct CoreStart {
    // Starts the core with the data directory, the caches directory and the locale; answers the
    // home mini-app id (empty when none) or the core's error text.
    std::function<std::expected<std::string, std::string>(std::string const&, std::string const&, std::string const&)>
        init;
    std::function<std::uint32_t()> capabilities;
    // Creates and answers the data and caches directories, or the failure text.
    std::function<std::expected<std::pair<std::string, std::string>, std::string>()> directories;
    std::function<std::string()> locale;
};

// The real core: velmora_init, get_app_capabilities, the XDG directories by bundle identifier.
CoreStart core_start();

// The process-wide runtime: starts the core once and keeps what it reported.
class Runtime {
public:
    static Runtime& shared();

    std::expected<RuntimeInfo, RuntimeError> initialize(CoreStart const& core);
    std::expected<RuntimeInfo, RuntimeError> initialize() { return initialize(core_start()); }

    std::optional<RuntimeInfo> const& info() const { return m_info; }
    bool is_initialized() const { return m_info.has_value(); }
    // Set once initialisation succeeded; safe to read from any thread.
    static bool is_initialized_unsafe();

    // Tests only: forgets the stored information.
    void reset_for_tests();

private:
    std::optional<RuntimeInfo> m_info;
};

// The current system locale as an identifier with an underscore ("en_US"); "en" when the
// environment names none or only the portable locale.
std::string system_locale();

}

template <>
struct std::hash<velmora::ui::Capabilities> {
    std::size_t operator()(velmora::ui::Capabilities set) const noexcept { return std::hash<std::uint32_t> {}(set.raw()); }
};
