#pragma once

// Strict readers of the configuration records, found by the JSON layer through
// argument-dependent lookup.

#include <velmora/app_context/app_config.h>
#include <velmora/json/decode.h>

#include <map>
#include <string>

namespace velmora::app_context {

json::Result decode(json::Value const& value, AppEnv& out);
json::Result decode(json::Value const& value, AppearancePreference& out);
json::Result decode(json::Value const& value, UpdateChannel& out);
json::Result decode(json::Value const& value, PanelPosition& out);
json::Result decode(json::Value const& value, PanelContentKind& out);
json::Result decode(json::Value const& value, JsonBox& out);
json::Result decode(json::Value const& value, VelmoraServers& out);
json::Result decode(json::Value const& value, StorageConfig& out);
json::Result decode(json::Value const& value, SplashConfig& out);
json::Result decode(json::Value const& value, AppLinkHostsByEnv& out);
json::Result decode(json::Value const& value, AppLinksConfig& out);
json::Result decode(json::Value const& value, ThemeStyle& out);
json::Result decode(json::Value const& value, ThemeConfig& out);
json::Result decode(json::Value const& value, MediaCaptureConfig& out);
json::Result decode(json::Value const& value, CapabilitiesConfig& out);
json::Result decode(json::Value const& value, BrowserChromeConfig& out);
json::Result decode(json::Value const& value, PanelContent& out);
json::Result decode(json::Value const& value, PanelItem& out);
json::Result decode(json::Value const& value, PanelsConfig& out);
json::Result decode(json::Value const& value, AppConfig& out);

// A JSON object of text keys, held sorted by key. Passed explicitly to the record reader:
// argument-dependent lookup does not find it for standard containers.
template<class T>
json::Result decode_sorted_map(json::Value const& value, std::map<std::string, T>& out)
{
    json::OrderedMap<T> map;
    auto result = json::decode(value, map);
    out.clear();
    for (auto& [key, item] : map.entries)
        out.insert_or_assign(std::move(key), std::move(item));
    return result;
}

}
