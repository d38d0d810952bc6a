#pragma once

// Development bundles: running a mini-app from files a developer is building rather than from
// its installed package.
//
// - Explicit development mode: VELMORA_NYAPP_PATH names a local build output; start-up reads
//   the mini-app's identity from it and serves the app from that directory.
// - Development server: with `devBundleBaseUrl` in the configuration, a mini-app's files are
//   fetched over HTTP into a cache under the data directory and the app is served from the
//   cached copy. Every file is checked against the manifest's size and SHA-256 before the new
//   copy is published in one rename, so a broken or interrupted download never replaces a
//   working bundle.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::app_context {
struct AppConfig;
}
namespace velmora::nyapp {
class RunningNyApps;
}
namespace velmora::platform {
class Platform;
}

namespace velmora::devtool {

inline constexpr std::string_view NYAPP_PATH_ENV = "VELMORA_NYAPP_PATH";
// How long the preparer leaves an unreachable development server alone.
inline constexpr std::chrono::seconds UNREACHABLE_BACKOFF { 30 };

// The explicit development configuration.
struct NyAppDevConfig {
    std::filesystem::path root; // the directory the mini-app's files are served from
    std::string appid;
    std::string version;
    friend bool operator==(NyAppDevConfig const&, NyAppDevConfig const&) = default;
};

// Reads VELMORA_NYAPP_PATH and installs the explicit development configuration once per
// process. Only logs (target "velmora::devtool"); never fails.
void install_nyapp_dev_config_from_env();
// The installed configuration, or null.
NyAppDevConfig const* nyapp_dev_config();
// Reads VELMORA_NYAPP_PATH's folder again, as the start did, after the start refused it: true
// when it now reads (only a new start installs it); false when it is still refused, with the
// new refusal noted and logged as the start logs it.
bool nyapp_dev_folder_now_reads();

// The configuration used when the bundle has no app.json: the host's defaults, with the given
// app as the home app, the "dev" environment and a 1024 MB cache. The product name is the
// platform's application identifier, or "Velmora Host" without one.
app_context::AppConfig build_default_host_app_config(
    platform::Platform const* platform, std::string_view appid, std::string_view version);

// When an explicit development configuration is installed, serves its app from its root.
void register_bundle_source_override();

// The outcome of one synchronisation with the development server.
struct DevBundleSync {
    enum class Kind : std::uint8_t {
        NotConfigured, // no server configured, or an empty app id: nothing was done
        NotPublished,  // the server has no manifest for the app (HTTP 404)
        Synced,        // the bundle is in `path`, now the app's package source
    };
    Kind kind = Kind::NotConfigured;
    std::filesystem::path path;

    static DevBundleSync not_configured() { return {}; }
    static DevBundleSync not_published() { return { Kind::NotPublished, {} }; }
    static DevBundleSync synced(std::filesystem::path path) { return { Kind::Synced, std::move(path) }; }
    friend bool operator==(DevBundleSync const&, DevBundleSync const&) = default;
};

namespace sync {

// Every byte but ASCII letters, digits, "-", "." and "_" as "%XX" (upper-case hex), "/" too.
std::string encode_path_component(std::string_view text);
// `base` (its query set aside, trailing "/" removed) + "/" + `path` (leading "/" removed),
// then "?" and the query when the base had a non-empty one.
std::string dev_bundle_url(std::string_view base, std::string_view path);

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
};

// The largest bodies accepted: a manifest, and one file of a bundle.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 1u << 20;
inline constexpr std::uint64_t MAX_FILE_BYTES = 256u << 20;

// One plain-HTTP GET without redirects: 3 s to connect, and a transfer that stalls for 3 s
// fails. A body longer than `max_body` fails. A "fallback" query parameter naming an IP
// address is tried when the URL's own host cannot be reached.
std::expected<HttpResponse, std::string> http_get(std::string const& url, std::uint64_t max_body);

// Brings the app's development bundle up to date from the configured server and registers it
// as the app's package source. Blocks on network and disk. Two synchronisations of the same
// app never run at once.
std::expected<DevBundleSync, std::string> sync_dev_bundle(platform::Platform const& platform, std::string_view appid);

}

// The development-bundle preparer the mini-app runtime calls before it opens an app that is
// not running. Skips apps already served from a development directory, apps the server does
// not publish and, for 30 s after a failure, the server altogether; only logs.
void prepare_dev_bundle_for_open(std::string const& appid);

// Stores prepare_dev_bundle_for_open as the runtime's preparer (first value kept).
bool install_dev_bundle_preparer();

// Start-up's home development bundle: synchronises the home app's bundle when the id is not
// blank, records a failure (30 s back-off) or a missing manifest, then registers the explicit
// development configuration's source. Only logs.
void sync_home_dev_bundle(platform::Platform const& platform, std::string_view home_app_id);

// The development restart's synchronisation. A missing manifest is an error only for the home
// app. After a sync, a running instance of the app is pointed at the new directory.
std::expected<void, std::string> sync_dev_bundle(
    std::string_view appid, std::shared_ptr<nyapp::RunningNyApps> const& running);

}
