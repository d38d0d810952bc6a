#pragma once

// The facts read from a package's compiled manifest.

#include <airkan/error.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace airkan::apk {

// Facts from a package's compiled manifest.
struct ApkManifest {
    std::string package;
    std::optional<std::uint64_t> version_code;
    std::optional<std::string> version_name;
    std::optional<std::uint32_t> min_sdk;
    std::optional<std::uint32_t> target_sdk;
    std::optional<std::string> label;
    std::vector<std::string> permissions;
    std::vector<std::string> activities;
    std::optional<std::string> launcher_activity;

    // Walks the chunks of compiled XML once; fails only on a too short or foreign document.
    static error::Result<ApkManifest> parse(std::span<std::uint8_t const> data);
};

struct Apk {
    std::optional<ApkManifest> manifest;
    std::filesystem::path path;
    std::string file_name;
    std::vector<std::string> abis;
    std::uint64_t size = 0;

    static error::Result<Apk> open(std::filesystem::path const& path);
};

inline constexpr std::size_t MAX_MANIFEST = 8 * 1024 * 1024;

}
