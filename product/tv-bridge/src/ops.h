#pragma once

// The bodies of the device methods that settle a promise: each takes its own copy of the
// device's target, runs on the host executor's blocking pool and yields JSON or bytes.

#include "bridge.h"

namespace brevon::tv_bridge {

// The package name rule of both roads: shorter than 256 bytes, dot-separated identifiers.
Result<std::string> adb_pkg(std::string const& package);
Result<std::string> kan_pkg(std::string const& package);

Result<velmora::json::Value> key(Target const& target, Result<std::vector<std::string>> const& names);
Result<velmora::json::Value> apps(Target const& target);
Result<velmora::json::Value> current_app(Target const& target);
Result<velmora::json::Value> launch(Target const& target, Result<std::string> const& package, std::optional<std::string> const& activity);
Result<velmora::json::Value> stop_app(Target const& target, Result<std::string> const& package);
Result<velmora::json::Value> uninstall(Target const& target, Result<std::string> const& package);

struct ShotOptions {
    std::uint32_t width = 720;
    std::uint32_t quality = 70;
};
// The options object as JSON text, its values brought into range.
Result<ShotOptions> parse_shot_options(std::string_view json_text);
Result<std::vector<std::uint8_t>> screenshot(Target const& target, ShotOptions options);

}
