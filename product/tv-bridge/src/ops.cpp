#include "ops.h"

#include <airkan/client.h>
#include <pelidu/apps.h>
#include <pelidu/device.h>

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brevon::tv_bridge {

namespace {

bool keeps_package_rule(std::string const& package) { return pelidu::types::is_package_name(package); }

velmora::json::Value optional_text(std::optional<std::string> const& text)
{
    return text ? velmora::json::Value(*text) : velmora::json::Value(nullptr);
}

}

Result<std::string> adb_pkg(std::string const& package)
{
    if (!keeps_package_rule(package))
        return std::unexpected(from_adb(pelidu::error::Error(pelidu::error::ErrorKind::InvalidArg,
            fmt::format("invalid package name '{}'", package))));
    return package;
}

Result<std::string> kan_pkg(std::string const& package)
{
    if (!keeps_package_rule(package))
        return std::unexpected(from_kan(airkan::error::Error(airkan::error::ErrorKind::InvalidArg,
            fmt::format("invalid package name '{}'", package))));
    return package;
}

Result<velmora::json::Value> key(Target const& target, Result<std::vector<std::string>> const& names)
{
    VELMORA_TRY_VOID(names);
    std::vector<airkan::client::Key> keys;
    for (auto const& name : *names) {
        auto parsed = airkan::client::parse_key(name);
        if (!parsed)
            return std::unexpected(from_kan(parsed.error()));
        keys.push_back(*parsed);
    }
    if (keys.empty())
        return nullptr;
    if (auto const* tv = target.kan()) {
        if (auto pressed = tv->press_seq(keys); !pressed)
            return std::unexpected(from_kan(pressed.error()));
        return nullptr;
    }
    std::vector<pelidu::device::DeviceKey> device_keys;
    for (auto k : keys)
        device_keys.push_back(*pelidu::device::parse_key(airkan::client::key_as_str(k)));
    if (auto pressed = target.adb()->press_seq(device_keys); !pressed)
        return std::unexpected(from_adb(pressed.error()));
    return nullptr;
}

Result<velmora::json::Value> apps(Target const& target)
{
    auto list = velmora::json::Value::array();
    if (auto const* tv = target.kan()) {
        auto found = airkan::apps::list(*tv);
        if (!found)
            return std::unexpected(from_kan(found.error()));
        for (auto const& app : *found) {
            velmora::json::Value entry = velmora::json::Value::object();
            entry["packageName"] = app.package_name;
            entry["name"] = app.name;
            entry["system"] = app.system ? velmora::json::Value(*app.system) : velmora::json::Value(nullptr);
            list.push_back(std::move(entry));
        }
        return list;
    }
    auto found = target.adb()->apps(false);
    if (!found)
        return std::unexpected(from_adb(found.error()));
    for (auto const& app : *found) {
        velmora::json::Value entry = velmora::json::Value::object();
        entry["packageName"] = app.package;
        entry["name"] = optional_text(app.label);
        entry["system"] = app.system;
        list.push_back(std::move(entry));
    }
    return list;
}

Result<velmora::json::Value> current_app(Target const& target)
{
    velmora::json::Value result = velmora::json::Value::object();
    if (auto const* tv = target.kan()) {
        auto top = tv->foreground();
        if (!top)
            return std::unexpected(from_kan(top.error()));
        result["packageName"] = nullptr;
        result["activity"] = top->activity_name;
        result["name"] = top->app_name;
        return result;
    }
    auto focus = target.adb()->foreground();
    if (!focus)
        return std::unexpected(from_adb(focus.error()));
    if (!*focus)
        return nullptr;
    result["packageName"] = (*focus)->package;
    result["activity"] = optional_text((*focus)->activity);
    result["name"] = nullptr;
    return result;
}

Result<velmora::json::Value> launch(Target const& target, Result<std::string> const& package, std::optional<std::string> const& activity)
{
    VELMORA_TRY_VOID(package);
    auto checked = VELMORA_TRY(target.is_adb() ? adb_pkg(*package) : kan_pkg(*package));
    if (activity && !pelidu::device::valid_activity_name(*activity))
        return err("E_TV_INVALID_ARG", fmt::format("invalid activity name '{}'", *activity));
    if (auto const* tv = target.kan()) {
        auto started = activity ? tv->launch_activity(checked, *activity) : tv->launch(checked);
        if (!started)
            return std::unexpected(from_kan(started.error()));
        return nullptr;
    }
    auto const& device = *target.adb();
    auto started = activity ? device.launch_activity(checked, *activity) : device.launch(checked);
    if (!started)
        return std::unexpected(from_adb(started.error()));
    return nullptr;
}

Result<velmora::json::Value> stop_app(Target const& target, Result<std::string> const& package)
{
    // Only the debug bridge can stop an app; that comes before anything the script passed.
    if (!target.is_adb())
        return err("E_TV_UNSUPPORTED", "stopApp is not available on this device");
    VELMORA_TRY_VOID(package);
    auto checked = VELMORA_TRY(adb_pkg(*package));
    if (auto stopped = target.adb()->force_stop(checked); !stopped)
        return std::unexpected(from_adb(stopped.error()));
    return nullptr;
}

Result<velmora::json::Value> uninstall(Target const& target, Result<std::string> const& package)
{
    VELMORA_TRY_VOID(package);
    if (auto const* tv = target.kan()) {
        auto checked = VELMORA_TRY(kan_pkg(*package));
        if (auto removed = airkan::apps::uninstall(*tv, checked); !removed)
            return std::unexpected(from_kan(removed.error()));
        return nullptr;
    }
    auto checked = VELMORA_TRY(adb_pkg(*package));
    if (auto removed = target.adb()->uninstall(checked); !removed)
        return std::unexpected(from_adb(removed.error()));
    return nullptr;
}

Result<ShotOptions> parse_shot_options(std::string_view json_text)
{
    ShotOptions options;
    auto parsed = velmora::json::parse_lenient<nlohmann::json>(json_text);
    if (!parsed.is_object())
        return err("E_TV_INVALID_ARG", "invalid type: expected an options object");
    auto read = [&](char const* name, std::uint64_t most, std::uint32_t& into) -> Result<bool> {
        auto it = parsed.find(name);
        if (it == parsed.end() || it->is_null())
            return false;
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > most)
            return err("E_TV_INVALID_ARG", fmt::format("{}: invalid value {}, expected an integer from 0 to {}", name, it->dump(), most));
        into = std::uint32_t(it->get<std::uint64_t>());
        return true;
    };
    auto width = VELMORA_TRY(read("maxWidth", 0xFFFFFFFFu, options.width));
    auto quality = VELMORA_TRY(read("quality", 255, options.quality));
    if (width)
        options.width = std::clamp<std::uint32_t>(options.width, 64, 3840);
    if (quality)
        options.quality = std::clamp<std::uint32_t>(options.quality, 1, 100);
    return options;
}

Result<std::vector<std::uint8_t>> screenshot(Target const& target, ShotOptions options)
{
    if (auto const* tv = target.kan()) {
        auto picture = tv->screenshot();
        if (!picture)
            return std::unexpected(from_kan(picture.error()));
        return std::move(*picture);
    }
    auto picture = target.adb()->screenshot(options.width, options.quality);
    if (!picture)
        return std::unexpected(from_adb(picture.error()));
    return std::move(*picture);
}

}
