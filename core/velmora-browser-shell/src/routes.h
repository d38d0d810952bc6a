#pragma once

#include "route_support.h"

#include <velmora/platform/error.h>
#include <velmora/transfer/downloads_store.h>

#include <vector>

namespace velmora::browser_shell::routes {

// Each module adds the entries of its routes; the inventory registers them in its fixed order.
void register_history_routes(std::vector<nyapp::HostEntry>& table);
void register_bookmark_routes(std::vector<nyapp::HostEntry>& table);
void register_shell_routes(std::vector<nyapp::HostEntry>& table);
void register_download_routes(std::vector<nyapp::HostEntry>& table);
void register_settings_routes(std::vector<nyapp::HostEntry>& table);
void register_privacy_routes(std::vector<nyapp::HostEntry>& table);
RouteResult site_data_context(std::string const& tab_id);
RouteResult download_settings_result(std::filesystem::path const& dir);
RouteResult app_info();

// The engine's errors and the desktop's as the routes report them.
nyapp::NyAppError map_downloads_error(transfer::download::DownloadsError const& error);
nyapp::NyAppError map_platform_error(std::string_view operation, platform::PlatformError const& error);

// The route functions, for the tests.
RouteResult list_history(nyapp::HostInvocationContext const& context);
RouteResult remove_history_entry(nyapp::HostInvocationContext const& context, std::string const& id);
RouteResult clear_history(nyapp::HostInvocationContext const& context, std::optional<std::uint64_t> since_ms);
StreamRoute::Feed watch_history(nyapp::HostInvocationContext const& context);
nyapp::HostCallResult list_bookmarks(nyapp::HostInvocationContext const& context);
RouteResult export_html_bookmarks(nyapp::HostInvocationContext const& context);
RouteResult import_bookmark_file(std::filesystem::path const& dir, std::string const& path);
// The import dialog speaks Chinese for every "zh" display language ("zh", "zh-Hans", "zh_TW", ...).
bool prefers_chinese();
RouteResult list_pins(nyapp::HostInvocationContext const& context);

}
