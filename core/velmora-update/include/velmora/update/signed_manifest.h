#pragma once

// Signed update manifests: before a package found by an update check is downloaded, its
// description is checked against a small JSON manifest signed with Ed25519 by the publisher,
// which states what the package is and the SHA-256 of its archive. The trusted public keys
// come from the application configuration. Verification is pure: it reads the configuration
// and the running service environment, and touches nothing.

#include <velmora/update/error.h>
#include <velmora/update/package.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::update {

// What the caller expects the manifest to say, compared byte for byte.
struct UpdateVerifyTarget {
    std::string kind;      // "nyapp", "nyplugin" or "app"
    std::string target_id; // the mini-app or plugin id; the configured host id for "app"
    std::string channel;   // "release" or "draft"; empty for "app"
    std::string platform;  // "any" for mini-apps and plugins
    std::optional<std::string> version; // the exact version asked for, if any
};

// The two facts that decide whether a signature is required.
struct SignatureEnvironment {
    bool production_build = true;   // configured env "prod", or no configuration loaded
    bool production_service = true; // the running service environment is prod
};

// The facts of this process now.
SignatureEnvironment current_signature_environment();

// Dev builds require nothing; a production build on the prod service requires a signature for
// every kind; on the dev service for every kind but "nyapp" and "nyplugin".
bool package_requires_signature(bool production_build, bool production_service, std::string_view kind);

// The configured `updateTrustedPublicKeys`, or none while no configuration is loaded.
std::vector<std::string> embedded_update_public_keys();

// Strict URL-safe base64 without padding, surrounding white space ignored:
// "invalid base64url: {}" on any fault.
std::expected<std::vector<unsigned char>, UpdateError> decode_base64url(std::string_view text);

// decode_base64url, then exactly `length` bytes or "{label} must be {length} bytes".
std::expected<std::vector<unsigned char>, UpdateError> decode_fixed(std::string_view text, std::size_t length,
    std::string_view label);

// Checks the package's authentication against the target and the trusted keys and answers the
// package with the signed version and checksum in place of the announced ones. Every refusal
// is an invalid parameter; a refused package must not be downloaded or applied.
std::expected<UpdatePackageInfo, UpdateError> verify_checked_update(UpdatePackageInfo package,
    UpdateVerifyTarget const& target, std::vector<std::string> const& trusted_keys);

// The same under explicit environment facts.
std::expected<UpdatePackageInfo, UpdateError> verify_checked_update(UpdatePackageInfo package,
    UpdateVerifyTarget const& target, std::vector<std::string> const& trusted_keys, SignatureEnvironment environment);

}
