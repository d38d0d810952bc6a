/*
 * Registers the browser shell's routes with the host, hooks the shell into the browser and
 * transfer modules, and reads and checks the web UI manifest. Handlers collected by route_entries
 * are put in the order of route_table and registered once per process; register_runtime installs
 * its callbacks once as well. Manifest text goes through the JSON reader, which calls the decode
 * overloads, and then through checks on the app id and the protocol version. The Services class
 * offers the same free functions behind the BrowserShellServices interface and holds no state of
 * its own.
 */
#include <velmora/browser_shell/routes.h>

#include "routes.h"

#include <velmora/base/text/strings.h>
#include <velmora/browser/downloads.h>
#include <velmora/browser/hooks.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/tabs.h>
#include <velmora/browser_shell/history.h>
#include <velmora/json/decode.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/package/page_definition.h>
#include <velmora/platform/platform.h>
#include <velmora/transfer/browser_downloads.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace velmora::browser_shell {

// The readers of the manifest's records, found by the JSON reader through the records' namespace.
std::expected<void, json::Error> decode(json::Value const& value, BrowserWebuiPage& out)
{
    // The single reads are not checked one by one; whatever went wrong with the record is taken
    // from the result of finish(), so that call has to stay last.
    json::RecordReader record(value, "struct BrowserWebUiPage");
    record.required("name", out.name);
    record.required("path", out.path);
    return record.finish();
}

std::expected<void, json::Error> decode(json::Value const& value, BrowserWebuiManifest& out)
{
    json::RecordReader record(value, "struct BrowserWebUiManifest");
    // Decoding compares neither the app id nor the protocol version with the expected values. That
    // is left to parse_browser_webui_manifest, once the whole record has been read.
    record.required("appId", out.app_id);
    record.optional("version", out.version);
    record.required("controlProtocolVersion", out.control_protocol_version);
    record.defaulted("pages", out.pages);
    return record.finish();
}

namespace {

constexpr std::string_view INVENTORY_LOG_TARGET = "velmora_browser_shell";

using P = nyapp::HostRoutePolicy;

class Services final : public BrowserShellServices {
public:
    // The browser_shell:: prefix in these overrides is needed: without it the name would find the
    // member function itself, and the call would recurse.
    void register_route_inventory() override { browser_shell::register_route_inventory(); }
    void register_runtime() override { browser_shell::register_runtime(); }
    std::expected<std::string, BrowserShellError> read_browser_asset_text(std::string const& path) override
    {
        return browser_shell::read_browser_asset_text(path);
    }
    std::expected<BrowserWebuiManifest, BrowserShellError> parse_browser_webui_manifest(std::string const& text) override
    {
        return browser_shell::parse_browser_webui_manifest(text);
    }
};

}

// A route needs both a row here and a handler, because route_entries leaves out whatever lacks
// either. The row order is the order of registration. The name is written as namespace, dot,
// method; the last column is true for the three ".watch" rows and false for the others.
std::vector<RouteRow> const& route_table()
{
    // Built on the first call and kept for the rest of the program, so callers may hold on to the
    // returned reference.
    static std::vector<RouteRow> const table {
        { "downloads.list", P::BrowserControlOnly, false },
        { "downloads.clearCompleted", P::BrowserControlOnly, false },
        { "downloads.remove", P::BrowserControlOnly, false },
        { "downloads.cancel", P::BrowserControlOnly, false },
        { "downloads.pause", P::BrowserControlOnly, false },
        { "downloads.retry", P::BrowserControlOnly, false },
        { "downloads.resume", P::BrowserControlOnly, false },
        { "downloads.open", P::BrowserControlOnly, false },
        { "downloads.reveal", P::BrowserControlOnly, false },
        { "downloads.watch", P::BrowserControlOnly, true },
        { "bookmarks.list", P::BrowserControlOnly, false },
        { "bookmarks.add", P::BrowserControlOnly, false },
        { "bookmarks.remove", P::BrowserControlOnly, false },
        { "bookmarks.toggle", P::BrowserControlOnly, false },
        { "bookmarks.getStatus", P::BrowserControlOnly, false },
        { "bookmarks.rename", P::BrowserControlOnly, false },
        { "bookmarks.move", P::BrowserControlOnly, false },
        { "bookmarks.reorder", P::BrowserControlOnly, false },
        { "bookmarks.setPinned", P::BrowserControlOnly, false },
        { "bookmarks.createGroup", P::BrowserControlOnly, false },
        { "bookmarks.renameGroup", P::BrowserControlOnly, false },
        { "bookmarks.deleteGroup", P::BrowserControlOnly, false },
        { "bookmarks.reorderGroups", P::BrowserControlOnly, false },
        { "bookmarks.importHtml", P::BrowserControlOnly, false },
        { "bookmarks.exportHtml", P::BrowserControlOnly, false },
        { "bookmarks.watch", P::BrowserControlOnly, true },
        { "tabs.recentlyClosed", P::BrowserControlOnly, false },
        { "tabs.reopen", P::BrowserControlOnly, false },
        { "shell.pins", P::ControlAppOrBrowserOnly, false },
        { "shell.reorderPins", P::ControlAppOrBrowserOnly, false },
        { "history.list", P::BrowserControlOnly, false },
        { "history.remove", P::BrowserControlOnly, false },
        { "history.clear", P::BrowserControlOnly, false },
        { "history.watch", P::BrowserControlOnly, true },
        { "privacy.getUsage", P::BrowserControlOnly, false },
        { "privacy.clearCache", P::BrowserControlOnly, false },
        { "privacy.clearAllSiteData", P::BrowserControlOnly, false },
        { "privacy.clearBrowsingData", P::BrowserControlOnly, false },
        { "privacy.clearSiteData", P::BrowserControlOnly, false },
        { "privacy.getSiteDataContext", P::BrowserControlOnly, false },
        { "app.getInfo", P::BrowserControlOnly, false },
        { "downloads.getSettings", P::BrowserControlOnly, false },
        { "downloads.chooseDirectory", P::BrowserControlOnly, false },
        { "downloads.resetDirectory", P::BrowserControlOnly, false },
    };
    return table;
}

std::vector<nyapp::HostEntry> route_entries()
{
    // The register functions append to one list in module order; that order is lost in the map
    // below and replaced by the table's.
    std::vector<nyapp::HostEntry> built;
    routes::register_download_routes(built);
    routes::register_bookmark_routes(built);
    routes::register_shell_routes(built);
    routes::register_history_routes(built);
    routes::register_settings_routes(built);
    routes::register_privacy_routes(built);
    std::map<std::string, nyapp::HostEntry> by_name;
    for (auto& entry : built) {
        // The key must equal a full_name in the table: ns "downloads" and method "list" give
        // "downloads.list". It is built in a statement of its own because the next one moves the
        // entry away. If two handlers share a name, emplace keeps the first and ignores the
        // second.
        auto name = entry.ns + "." + entry.method;
        by_name.emplace(std::move(name), std::move(entry));
    }
    std::vector<nyapp::HostEntry> ordered;
    for (auto const& row : route_table()) {
        // Each match is moved out of the map, so a name may stand in the table only once; a second
        // row with it would pick up an entry already moved from.
        auto found = by_name.find(std::string(row.full_name));
        // A row without a handler is passed over here, and the shorter result is how
        // register_route_inventory notices it.
        if (found == by_name.end())
            continue;
        ordered.push_back(std::move(found->second));
    }
    return ordered;
}

void register_route_inventory()
{
    // Repeated and concurrent calls register the routes a single time; a caller that arrives
    // during the first run waits until it is finished.
    static std::once_flag once;
    std::call_once(once, [] {
        auto entries = route_entries();
        // Each row yields at most one entry, so the count can fall short of the table but not
        // exceed it. With 44 rows and one handler missing, the log says "43 of 44", and the 43 are
        // still registered.
        if (entries.size() < route_table().size())
            VELMORA_LOG_WARN(INVENTORY_LOG_TARGET, "browser shell routes registered: {} of {}", entries.size(), route_table().size());
        for (auto& entry : entries)
            nyapp::register_host_entry(std::move(entry));
    });
}

void register_runtime()
{
    static std::once_flag once;
    // None of these callbacks captures anything, so they depend on no object's lifetime and can be
    // called long after this function has returned.
    std::call_once(once, [] {
        nyapp::page::definition::register_resolver([](nyapp::NyApp const& app, std::string_view path) {
            return browser::browser_logic_page_path_for_tab_path(app, path);
        });
        transfer::download::install_browser_tab_path_resolver(
            [](std::string const& tab_id) -> std::optional<std::string> { return browser::browser_tab_path_for_id(tab_id); });
        transfer::download::install_browser_retry_handler(
            [](std::string const& task_id) { return browser::retry_browser_owned_download(task_id); });
        browser::install_navigation_finished_handler(
            [](std::string const& url, std::string const& title) { history::record_visit(url, title); });
        browser::install_title_changed_handler(
            [](std::string const& url, std::string const& title) { history::update_title(url, title); });
    });
}

std::expected<std::string, BrowserShellError> read_browser_asset_text(std::string const& path)
{
    // Fails when no platform has been set up yet, so assets can be read only after the host
    // runtime is initialised.
    auto platform = nyapp::get_platform();
    if (!platform)
        return std::unexpected(BrowserShellError::runtime("browser asset loading requires an initialized host runtime"));
    auto text = platform->read_asset(path);
    if (!text)
        return std::unexpected(BrowserShellError::resource_not_found(fmt::format("browser asset {} ({})", path, text.error().to_string())));
    // A file with invalid UTF-8 is refused as a whole; no bytes are replaced or dropped, so a
    // returned string is valid text.
    if (!base::is_valid_utf8(*text))
        return std::unexpected(BrowserShellError::io(fmt::format("failed to read {}: stream did not contain valid UTF-8", path)));
    return std::move(*text);
}

std::expected<BrowserWebuiManifest, BrowserShellError> parse_browser_webui_manifest(std::string const& text)
{
    // The text comes from the caller, yet the error messages name BROWSER_MANIFEST_ASSET_PATH, so
    // this is meant for the content of that asset. Syntax and fields are checked first, then the
    // app id, then the protocol version, and the first failure is the one reported.
    auto parsed = json::parse_as<BrowserWebuiManifest>(text);
    if (!parsed)
        return std::unexpected(BrowserShellError::invalid_json_file(
            fmt::format("{}: {}", BROWSER_MANIFEST_ASSET_PATH, parsed.error().text())));
    if (parsed->app_id != BROWSER_WEBUI_APP_ID)
        return std::unexpected(BrowserShellError::invalid_json_file(fmt::format(
            "{}: appId must be {}, got {}", BROWSER_MANIFEST_ASSET_PATH, BROWSER_WEBUI_APP_ID, parsed->app_id)));
    // The version must match exactly: a higher number is refused just like a lower one.
    if (parsed->control_protocol_version != BROWSER_CONTROL_PROTOCOL_VERSION)
        return std::unexpected(BrowserShellError::invalid_json_file(fmt::format("{}: controlProtocolVersion must be {}, got {}",
            BROWSER_MANIFEST_ASSET_PATH, BROWSER_CONTROL_PROTOCOL_VERSION, parsed->control_protocol_version)));
    return std::move(*parsed);
}

// Each call makes a new object, but all of them work on the same process-wide once flags, so a
// second instance does not register anything again.
std::shared_ptr<BrowserShellServices> make_browser_shell_services()
{
    return std::make_shared<Services>();
}

}
