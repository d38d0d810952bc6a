#pragma once

// The description of one downloadable package as an update service returns it, with the
// checksum and runtime-compatibility tests the update drivers run on it.

#include <velmora/update/error.h>

#include <velmora/json/error.h>
#include <velmora/json/value.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::update {

// The framework's SDK runtime version of this build. Every runtime test passes it as the
// running runtime.
inline constexpr std::string_view SDK_RUNTIME_VERSION = "0.30.0";

// Signatures over a signed manifest. JSON {"signed": text, "signatures": [text, ...]}, both
// members required.
struct UpdateAuthentication {
    std::string signed_; // "signed", renamed from the keyword: the signed manifest text
    std::vector<std::string> signatures;
    bool operator==(UpdateAuthentication const&) const = default;
};

// Why a package's minimum runtime is not met.
class RuntimeCompatibilityError {
public:
    enum class Kind : std::uint8_t { InvalidSdkRuntime, InvalidMinRuntime, RuntimeTooOld };

    // "invalid SDK runtime version '{running}'"
    static RuntimeCompatibilityError invalid_sdk_runtime(std::string_view running);
    // "invalid minRuntime '{min_runtime}' from update metadata for {label}@{package_version}"
    static RuntimeCompatibilityError invalid_min_runtime(std::string_view label, std::string_view package_version,
        std::string_view min_runtime);
    // "{label} update {package_version} requires runtime >= {required}, current SDK runtime is
    // {running}; update host app first", `required` being "major.minor".
    static RuntimeCompatibilityError runtime_too_old(std::string_view label, std::string_view package_version,
        std::string_view required, std::string_view running);

    Kind kind() const { return m_kind; }
    std::string const& to_string() const { return m_message; }

    // The update component's error for it: an unusable running runtime is a runtime error, an
    // unusable minimum an invalid parameter, a too old runtime a required upgrade.
    UpdateError to_update_error() const;

    bool operator==(RuntimeCompatibilityError const&) const = default;

private:
    RuntimeCompatibilityError(Kind kind, std::string message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    std::string m_message;
};

// The checksum text with Unicode white space removed at both ends; nothing when that leaves
// nothing.
std::optional<std::string> normalize_checksum(std::string_view text);

// Whether a runtime `running` can run a package needing `min_runtime`. Both must be full
// "major.minor.patch" versions; only major and minor are compared, the patch plays no part.
// `label` names the kind of package in messages ("host app").
std::expected<void, RuntimeCompatibilityError> ensure_runtime_satisfies(std::string_view min_runtime,
    std::string_view running, std::string_view label, std::string_view package_version);

struct UpdatePackageInfo {
    std::string version;                             // "version", text form of a Version
    std::string download_url;                        // "downloadUrl"; empty for a store-only offer
    std::string sha256;                              // "sha256"; hexadecimal, may be empty
    std::optional<std::uint64_t> package_size;       // "packageSize", in bytes
    std::optional<std::vector<std::string>> release_notes; // "releaseNotes"
    std::optional<std::string> min_runtime;          // "minRuntime", text form of a Version
    std::optional<UpdateAuthentication> authentication; // "authentication"

    // True when files installed with `installed_checksum` are not this package's. A package
    // without a checksum never differs; a missing installed checksum always does. Compared
    // after normalising, ignoring the case of ASCII letters only.
    bool checksum_differs(std::optional<std::string_view> installed_checksum) const;

    // True when this package is what is installed: the version texts are equal once trimmed
    // (textually: 1.2.3 is not 1.2.03) and the checksum does not differ.
    bool matches_installed(std::optional<std::string_view> installed_version,
        std::optional<std::string_view> installed_checksum) const;

    // Compatible when there is no minimum runtime (absent or blank); else the trimmed minimum
    // is tested with ensure_runtime_satisfies against this package's version.
    std::expected<void, RuntimeCompatibilityError> ensure_runtime_compatible(std::string_view running,
        std::string_view label) const;

    bool operator==(UpdatePackageInfo const&) const = default;
};

// An update service's answer: only "version" is required; a null member reads as absent
// (an empty text for "downloadUrl" and "sha256"); members not listed are ignored.
std::expected<void, json::Error> decode(json::Value const& value, UpdatePackageInfo& out);
std::expected<void, json::Error> decode(json::Value const& value, UpdateAuthentication& out);

}
