#pragma once

// The parts of the development-bundle code that tests reach directly: the manifest model and
// its checks, the synchronisation over an explicit target, and the preparer's gate with its
// clock and synchroniser passed in.

#include <velmora/base/threads/set_once.h>
#include <velmora/devtool/devtool.h>
#include <velmora/json/error.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::devtool::detail {

inline constexpr std::string_view LOCAL_MANIFEST_NAME = ".velmora-dev-manifest.json";

struct DevManifestFile {
    std::string path;
    std::string hash;
    std::uint64_t size = 0;
    friend bool operator==(DevManifestFile const&, DevManifestFile const&) = default;
};

struct DevManifest {
    std::string app_id;
    std::string version;
    std::string dist_hash;
    std::vector<DevManifestFile> files;
    friend bool operator==(DevManifest const&, DevManifest const&) = default;
};

// Readers in the JSON component's style: an object by key or an array by position.
std::expected<void, json::Error> decode(json::Value const& value, DevManifestFile& out);
std::expected<void, json::Error> decode(json::Value const& value, DevManifest& out);

// The JSON reader's message on failure.
// The text of an HTTP exchange that failed after its connection was made, by the HTTP client's
// result code: the request could not be sent, or the response could not be read.
std::string exchange_failure_text(int client_code, std::string const& url, std::string const& reason);

std::expected<DevManifest, std::string> parse_dev_manifest(std::string_view text);
// Two-space indentation, keys in the model's order.
std::string write_dev_manifest(DevManifest const& manifest);
// Everything that must hold before a byte is written, with the failure's text.
std::expected<void, std::string> check_dev_manifest(DevManifest const& manifest, std::string_view requested_appid);

// An app id that can name one folder: not empty, not "." or "..", no "/", "\" or NUL.
bool is_plain_app_id(std::string_view appid);
// The cache folder's name: every character but ASCII letters, digits, "-", "." and "_" as "_".
std::string cache_dir_name(std::string_view appid);
// Whether `content` has the SHA-256 that `hash` gives (64 hex digits, optionally after
// "sha256:" or "sha256-"); none when `hash` is not in that form.
std::optional<bool> matches_hash(std::string_view hash, std::string_view content);

// What a synchronisation needs besides the app id.
struct SyncTarget {
    std::optional<std::string> base_url;
    std::filesystem::path data_dir;
};
std::expected<DevBundleSync, std::string> sync_dev_bundle_at(SyncTarget const& target, std::string_view appid);

// Remembers, for the preparer, which apps the server does not publish and until when the
// server is left alone after a failure. Each behind its own lock, held only for the access.
class DevServerGate {
public:
    using Clock = std::chrono::steady_clock;

    bool is_unpublished(std::string_view appid) const;
    void mark_unpublished(std::string_view appid);
    void forget_unpublished(std::string_view appid);
    bool is_unreachable(Clock::time_point now) const;
    void mark_unreachable(Clock::time_point now);

private:
    mutable std::mutex m_unpublished_mutex;
    std::set<std::string, std::less<>> m_unpublished;
    mutable std::mutex m_unreachable_mutex;
    std::optional<Clock::time_point> m_unreachable_until;
};
DevServerGate& dev_server_gate();

using Syncer = std::function<std::expected<DevBundleSync, std::string>(std::string const& appid)>;

enum class PrepareOutcome : std::uint8_t {
    AlreadyDevRoot,
    InvalidAppId,
    KnownUnpublished,
    BackingOff,
    NoPlatform,
    Failed,
    NotPublished,
    NotConfigured,
    Synced,
};
// The preparer with its dependencies passed in; a null `sync` stands for "no platform yet".
PrepareOutcome prepare_with(
    DevServerGate& gate, std::string const& appid, Syncer const* sync, DevServerGate::Clock::time_point now);

// The restart synchronisation with its dependencies passed in.
std::expected<void, std::string> restart_sync_with(DevServerGate& gate, std::string_view appid, Syncer const* sync,
    nyapp::RunningNyApps* running, std::optional<std::string> const& home_app_id);

// The explicit development configuration from the variable's value (none when unset); logs
// each refusal as a warning.
std::optional<NyAppDevConfig> resolve_nyapp_dev_config(std::optional<std::string> const& value);

enum class InstallOutcome : std::uint8_t { Installed, AlreadyInstalledSame, Conflicting, Raced };
InstallOutcome install_nyapp_dev_config(base::SetOnce<NyAppDevConfig>& slot, NyAppDevConfig config);

}
