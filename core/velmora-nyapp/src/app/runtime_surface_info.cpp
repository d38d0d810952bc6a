/*
 * Produces a readable, sorted list of an app's surfaces from the numeric records in its registry.
 * The method copies the registry under its locks and passes the copy to the free function, which
 * translates codes to text and sorts. surface_ids_for_page then filters such a list.
 */
#include <velmora/nyapp/app/runtime_surface_info.h>

#include <velmora/nyapp/app/nyapp.h>

#include <algorithm>
#include <string_view>

namespace velmora::nyapp {

namespace {

// The registry only ever holds these codes; anything else is shown as unknown rather than
// mistaken for a valid one.
std::string text_of(std::uint32_t code, std::initializer_list<std::string_view> texts)
{
    // With the texts "page" and "url", code 1 gives "url" and code 2 gives "unknown". The order of
    // the texts at the call is therefore the meaning of the codes.
    return code < texts.size() ? std::string(*(texts.begin() + code)) : std::string("unknown");
}

}

std::vector<NyAppRuntimeSurfaceInfo> NyApp::runtime_surface_info()
{
    std::map<std::string, SurfaceRecord> registry;
    {
        // The app state lock is taken before the surfaces mutex, which lives inside that state.
        auto guard = lock_state();
        std::lock_guard surfaces(guard.state.surfaces.mutex);
        registry = guard.state.surfaces.value;
    }
    // Built and sorted after both locks are released.
    return nyapp::runtime_surface_info(appid(), registry);
}

std::vector<NyAppRuntimeSurfaceInfo> runtime_surface_info(
    std::string const& app_id, std::map<std::string, SurfaceRecord> const& registry)
{
    std::vector<NyAppRuntimeSurfaceInfo> records;
    records.reserve(registry.size());
    for (auto const& [id, record] : registry) {
        records.push_back({
            .appid = app_id,
            .surface_id = id,
            .target = record.target,
            .owner_page_instance_id = record.owner_page_instance_id,
            .page_instance_id = record.page_instance_id,
            .content_kind = text_of(record.content_kind, { "page", "url" }),
            .kind = text_of(record.kind, { "window", "overlay" }),
            .role = text_of(record.role, { "main", "aside", "float" }),
            .url_callback = record.url_callback,
            .ephemeral_web_data = record.ephemeral_web_data,
        });
    }
    // Byte order of the UTF-8 ids: std::string compares as unsigned bytes through char_traits.
    std::stable_sort(records.begin(), records.end(),
        [](auto const& a, auto const& b) { return a.surface_id < b.surface_id; });
    return records;
}

std::vector<std::string> surface_ids_for_page(
    std::vector<NyAppRuntimeSurfaceInfo> const& records, std::string const& page_instance_id)
{
    std::vector<std::string> ids;
    for (auto const& record : records) {
        // A surface without a page instance id matches no page, not even an empty id. The ids keep
        // the order of the records.
        if (record.page_instance_id && *record.page_instance_id == page_instance_id)
            ids.push_back(record.surface_id);
    }
    return ids;
}

}
