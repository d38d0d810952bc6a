/*
 * Judges an offered package: whether the running runtime is recent enough for it, and whether its
 * version and checksum differ from what is installed. It also reads package records from JSON.
 * Blank checksums and runtime requirements count as not given, so the comparisons work on trimmed
 * values. Runtime failures keep their own kind until they are turned into an update error for the
 * caller.
 */
#include <velmora/update/package.h>

#include <velmora/update/version.h>

#include <velmora/base/text/strings.h>
#include <velmora/json/decode.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::update {

namespace {

}

RuntimeCompatibilityError RuntimeCompatibilityError::invalid_sdk_runtime(std::string_view running)
{
    return { Kind::InvalidSdkRuntime, fmt::format("invalid SDK runtime version '{}'", running) };
}

RuntimeCompatibilityError RuntimeCompatibilityError::invalid_min_runtime(std::string_view label,
    std::string_view package_version, std::string_view min_runtime)
{
    return { Kind::InvalidMinRuntime,
        fmt::format("invalid minRuntime '{}' from update metadata for {}@{}", min_runtime, label, package_version) };
}

RuntimeCompatibilityError RuntimeCompatibilityError::runtime_too_old(std::string_view label,
    std::string_view package_version, std::string_view required, std::string_view running)
{
    return { Kind::RuntimeTooOld,
        fmt::format("{} update {} requires runtime >= {}, current SDK runtime is {}; update host app first", label,
            package_version, required, running) };
}

// Keeps the causes apart for the caller: an unreadable running version is a runtime error,
// unreadable package metadata an invalid parameter, and only a runtime that is too old asks for an
// upgrade of the host app.
UpdateError RuntimeCompatibilityError::to_update_error() const
{
    switch (m_kind) {
    case Kind::InvalidSdkRuntime:
        return UpdateError::runtime(m_message);
    case Kind::InvalidMinRuntime:
        return UpdateError::invalid_parameter(m_message);
    case Kind::RuntimeTooOld:
        break;
    }
    return UpdateError::runtime_upgrade_required(m_message);
}

// Blank text gives none, so callers need a single test for a missing checksum. Letter case is
// kept; checksum_differs() ignores it when comparing.
std::optional<std::string> normalize_checksum(std::string_view text)
{
    auto const trimmed = base::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// Compares major, then minor: running 1.4.0 satisfies a minimum of 1.4.9, while 1.3.9 fails
// against 1.4.0 with "requires runtime >= 1.4". The running version is parsed first, so when both
// are malformed the error names the SDK runtime. Neither text is trimmed here.
std::expected<void, RuntimeCompatibilityError> ensure_runtime_satisfies(std::string_view min_runtime,
    std::string_view running, std::string_view label, std::string_view package_version)
{
    auto const current = Version::parse(running);
    if (!current)
        return std::unexpected(RuntimeCompatibilityError::invalid_sdk_runtime(running));
    auto const minimum = Version::parse(min_runtime);
    if (!minimum)
        return std::unexpected(RuntimeCompatibilityError::invalid_min_runtime(label, package_version, min_runtime));
    // Patch releases of the runtime never change what packages may rely on.
    if (std::pair(current->major, current->minor) < std::pair(minimum->major, minimum->minor))
        return std::unexpected(RuntimeCompatibilityError::runtime_too_old(label, package_version,
            fmt::format("{}.{}", minimum->major, minimum->minor), current->to_string()));
    return {};
}

// Answers true only when the package announces a checksum and the installed one is unknown or
// unequal.
bool UpdatePackageInfo::checksum_differs(std::optional<std::string_view> installed_checksum) const
{
    auto const expected = normalize_checksum(sha256);
    // Without an announced checksum there is nothing to compare, so no difference is claimed.
    if (!expected)
        return false;
    auto const installed = installed_checksum ? normalize_checksum(*installed_checksum) : std::nullopt;
    // Something is announced but the installed side is unknown: treated as different, so that the
    // package is fetched rather than skipped.
    if (!installed)
        return true;
    // The same digest may be written in upper or lower case hex, so "AB12" equals "ab12".
    return !base::equals_ignoring_ascii_case(*expected, *installed);
}

// An unknown installed version never matches. When the package announces no checksum, equal
// versions are enough. Versions are compared as trimmed text, so "1.0.0" and "1.00.0" differ.
bool UpdatePackageInfo::matches_installed(std::optional<std::string_view> installed_version,
    std::optional<std::string_view> installed_checksum) const
{
    return installed_version && base::trim(*installed_version) == base::trim(version)
        && !checksum_differs(installed_checksum);
}

std::expected<void, RuntimeCompatibilityError> UpdatePackageInfo::ensure_runtime_compatible(std::string_view running,
    std::string_view label) const
{
    if (!min_runtime)
        return {};
    // Trimmed here because Version::parse() refuses surrounding blanks; " 1.4.0 " would otherwise
    // be reported as an invalid minRuntime.
    auto const minimum = base::trim(*min_runtime);
    if (minimum.empty())
        return {};
    return ensure_runtime_satisfies(minimum, running, label, version);
}

std::expected<void, json::Error> decode(json::Value const& value, UpdateAuthentication& out)
{
    json::RecordReader record(value, "struct UpdateAuthentication");
    record.required("signed", out.signed_);
    record.required("signatures", out.signatures);
    return record.finish();
}

std::expected<void, json::Error> decode(json::Value const& value, UpdatePackageInfo& out)
{
    // Read through optionals because the fields in the record are plain strings, while the JSON
    // members may be absent.
    std::optional<std::string> download_url;
    std::optional<std::string> sha256;
    json::RecordReader record(value, "struct UpdatePackageInfo");
    record.required("version", out.version);
    record.optional("downloadUrl", download_url);
    record.optional("sha256", sha256);
    record.optional("packageSize", out.package_size);
    record.optional("releaseNotes", out.release_notes);
    record.optional("minRuntime", out.min_runtime);
    record.optional("authentication", out.authentication);
    auto result = record.finish();
    // An absent member becomes an empty string, which checksum_differs() treats as no checksum.
    // Both fields are assigned even when reading failed, so use the record only if the result is a
    // success.
    out.download_url = download_url.value_or("");
    out.sha256 = sha256.value_or("");
    return result;
}

}
