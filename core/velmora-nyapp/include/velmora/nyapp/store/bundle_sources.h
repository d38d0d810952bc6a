#pragma once

// Where a mini-app's package files come from when that is not the store: a development
// directory, the application's own resources, or nowhere (a synthetic app). One process-wide
// table, filled again at every launch by start-up and the development tools; an app without
// an entry is served from its store install.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {
class Platform;
}

namespace velmora::nyapp {

class RunningNyApps;

class NyAppBundleSource {
public:
    enum class Kind : std::uint8_t {
        Installed,     // the store's install directory
        DevRoot,       // a development bundle directory on disk
        BuiltinAssets, // the application's resources, below the folder named after the app id
        Synthetic,     // no package content at all
    };

    static NyAppBundleSource installed() { return NyAppBundleSource(Kind::Installed, {}); }
    static NyAppBundleSource dev_root(std::filesystem::path root) { return { Kind::DevRoot, std::move(root) }; }
    static NyAppBundleSource builtin_assets() { return NyAppBundleSource(Kind::BuiltinAssets, {}); }
    static NyAppBundleSource synthetic() { return NyAppBundleSource(Kind::Synthetic, {}); }

    Kind kind() const { return m_kind; }
    // The development directory; null for every other kind.
    std::filesystem::path const* dev_root() const { return m_kind == Kind::DevRoot ? &m_root : nullptr; }

    friend bool operator==(NyAppBundleSource const&, NyAppBundleSource const&) = default;

private:
    NyAppBundleSource(Kind kind, std::filesystem::path root)
        : m_kind(kind)
        , m_root(std::move(root))
    {
    }

    Kind m_kind;
    std::filesystem::path m_root;
};

// Inserts or replaces the app's entry. App ids compare exactly.
void register_nyapp_bundle_source(std::string appid, NyAppBundleSource source);

// A copy of the app's entry, or nothing.
std::optional<NyAppBundleSource> nyapp_bundle_source_for(std::string_view appid);

// Drops the app's entry when, and only when, it is BuiltinAssets: once a downloaded release
// is installed, the store's copy serves the app. Answers whether an entry was dropped.
bool remove_builtin_asset_bundle(std::string_view appid);

// True only when the app's entry is a development directory.
bool is_dev_bundle_appid(std::string_view appid);

// Serves the app from the application's resources, unless a development directory is
// registered for it: a developer's bundle always wins over the shipped one.
void register_builtin_asset_bundle(std::string appid);

// Whether the application's resources hold "{appid}/nyapp.json" (trailing "/" of the id
// ignored). Only opens the asset; false on any platform error and without a platform.
bool bundled_nyapp_asset_available(std::string_view appid);
bool bundled_nyapp_asset_available(platform::Platform const* platform, std::string_view appid);

// The development-bundle preparer: synchronises an app's development bundle and registers it
// as the app's source. A set-once slot: the first preparer is kept, and the call answers
// whether this one was stored.
using DevBundlePreparer = std::function<void(std::string const& appid)>;
bool set_dev_bundle_preparer(DevBundlePreparer preparer);

// Called before an app is opened: when no instance of it is live and a preparer is set, runs
// the preparer on the calling thread (it blocks on network and disk). A live instance keeps
// the package files it started with. No table lock is held during the call, so the preparer
// may register a source.
void prepare_dev_bundle_source(std::string const& appid, RunningNyApps const& running);

}
