#pragma once

// The diagnostic snapshot of the surfaces one running mini-app has opened: one record per
// entry of its surface registry, with the registry's numeric codes turned into fixed texts,
// sorted by surface id.

#include <velmora/nyapp/app/nyapp_state.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::nyapp {

struct NyAppRuntimeSurfaceInfo {
    std::string appid;
    std::string surface_id;
    std::string target;
    std::optional<std::string> owner_page_instance_id;
    std::optional<std::string> page_instance_id;
    std::string content_kind; // "page", "url"
    std::string kind;         // "window", "overlay"
    std::string role;         // "main", "aside", "float"
    bool url_callback = false;
    bool ephemeral_web_data = false;

    friend bool operator==(NyAppRuntimeSurfaceInfo const&, NyAppRuntimeSurfaceInfo const&) = default;
};

// The records of a registry snapshot (the caller holds the app's state lock and the registry's
// lock while it passes the registry), sorted by the bytes of the surface id.
std::vector<NyAppRuntimeSurfaceInfo> runtime_surface_info(
    std::string const& app_id, std::map<std::string, SurfaceRecord> const& registry);

// The ids of the surfaces that show the page instance, in record order.
std::vector<std::string> surface_ids_for_page(
    std::vector<NyAppRuntimeSurfaceInfo> const& records, std::string const& page_instance_id);

}
