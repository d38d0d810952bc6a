#include "devtool_internal.h"

#include <velmora/app_context/app_config.h>
#include <velmora/base/text/strings.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/dev_session.h>
#include <velmora/nyapp/package/manifest.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace velmora::devtool {

namespace fs = std::filesystem;

namespace {

constexpr char const* TARGET = "velmora::devtool";
constexpr char const* DEFAULT_PRODUCT_NAME = "Velmora Host";
constexpr char const* DEFAULT_PRODUCT_VERSION = "0.30.0";
constexpr std::uint64_t DEFAULT_DEV_CACHE_MAX_SIZE_MB = 1024;

// The app's identity from its manifest, read and checked by the rules the app starts by: a
// manifest that breaks one is refused here, naming the key and the rule, so that the
// application starts with Home rather than ending when the app's set-up meets it.
struct NyAppManifest {
    std::string app_id;
    std::string version;
};

std::expected<NyAppManifest, std::string> read_nyapp_manifest(fs::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(fmt::format("failed to read {}: {}", file.string(),
            std::error_code(errno ? errno : ENOENT, std::generic_category()).message()));
    std::string text { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(fmt::format("invalid {}: {}", file.string(), value.error().text()));
    auto manifest = nyapp::NyAppConfig::from_value(*value);
    if (!manifest)
        return std::unexpected(fmt::format("invalid {}: {}", file.string(), manifest.error().text()));
    if (base::is_blank(manifest->app_id))
        return std::unexpected(fmt::format("\"appId\" must not be empty in {}", file.string()));
    // A page whose file is not in the folder is refused with the rest.
    if (auto missing = manifest->missing_page_file(file.parent_path()))
        return std::unexpected(fmt::format("invalid {}: {}", file.string(), *missing));
    return NyAppManifest { std::move(manifest->app_id), std::move(manifest->version) };
}

base::SetOnce<NyAppDevConfig>& dev_config_slot()
{
    static base::SetOnce<NyAppDevConfig> slot;
    return slot;
}

}

namespace detail {

std::optional<NyAppDevConfig> resolve_nyapp_dev_config(std::optional<std::string> const& value)
{
    // 1. The variable.
    if (!value)
        return std::nullopt;
    auto const given = std::string(base::trim(*value));
    if (given.empty()) {
        VELMORA_LOG_WARN(TARGET, "{} is set but empty; ignoring", NYAPP_PATH_ENV);
        return std::nullopt;
    }

    // 2-3. The root: the build output's "dist" folder when it holds the manifest.
    fs::path root = given;
    std::error_code error;
    if (fs::exists(root / "dist" / "nyapp.json", error))
        root = root / "dist";
    if (!fs::exists(root, error)) {
        VELMORA_LOG_WARN(TARGET, "{} path does not exist: {}", NYAPP_PATH_ENV, root.string());
        nyapp::note_refused_dev_folder({ given, fmt::format("{} path does not exist: {}", NYAPP_PATH_ENV, root.string()) });
        return std::nullopt;
    }
    if (!fs::exists(root / "logic.js", error))
        VELMORA_LOG_WARN(TARGET, "{} logic.js not found in {} (continuing; build output may be incomplete)",
            NYAPP_PATH_ENV, root.string());

    // 4. The app's identity.
    auto manifest = read_nyapp_manifest(root / "nyapp.json");
    if (!manifest) {
        VELMORA_LOG_WARN(TARGET, "Failed to initialize nyapp dev config from {}={}: {}", NYAPP_PATH_ENV, given,
            manifest.error());
        nyapp::note_refused_dev_folder({ given, manifest.error() });
        return std::nullopt;
    }
    return NyAppDevConfig { root, std::string(base::trim(manifest->app_id)), std::string(base::trim(manifest->version)) };
}

InstallOutcome install_nyapp_dev_config(base::SetOnce<NyAppDevConfig>& slot, NyAppDevConfig config)
{
    if (auto const* installed = slot.get()) {
        if (*installed == config)
            return InstallOutcome::AlreadyInstalledSame;
        VELMORA_LOG_WARN(TARGET, "Nyapp dev config already set for appid={}, refusing conflicting appid={}",
            installed->appid, config.appid);
        return InstallOutcome::Conflicting;
    }
    auto const appid = config.appid;
    auto const version = config.version;
    auto const root = config.root.string();
    if (!slot.set(std::move(config))) {
        VELMORA_LOG_WARN(TARGET, "Nyapp dev config already set");
        return InstallOutcome::Raced;
    }
    VELMORA_LOG_INFO(TARGET, "Installed explicit nyapp dev config: appid={}, version={}, root={}", appid, version, root);
    return InstallOutcome::Installed;
}

}

namespace {

std::optional<std::string> nyapp_path_value()
{
    if (auto const* raw = std::getenv(std::string(NYAPP_PATH_ENV).c_str()); raw && base::is_valid_utf8(raw))
        return raw;
    return std::nullopt;
}

}

void install_nyapp_dev_config_from_env()
{
    if (auto config = detail::resolve_nyapp_dev_config(nyapp_path_value()))
        detail::install_nyapp_dev_config(dev_config_slot(), std::move(*config));
}

bool nyapp_dev_folder_now_reads()
{
    auto config = detail::resolve_nyapp_dev_config(nyapp_path_value());
    if (config)
        VELMORA_LOG_INFO(TARGET, "{} folder now reads: appid={}, root={}", NYAPP_PATH_ENV, config->appid, config->root.string());
    return config.has_value();
}

NyAppDevConfig const* nyapp_dev_config() { return dev_config_slot().get(); }

app_context::AppConfig build_default_host_app_config(
    platform::Platform const* platform, std::string_view appid, std::string_view version)
{
    app_context::AppConfig config;
    config.product_name = DEFAULT_PRODUCT_NAME;
    if (platform)
        if (auto identifier = platform->get_app_identifier(); identifier && !base::is_blank(*identifier))
            config.product_name = std::move(*identifier);
    config.product_version = DEFAULT_PRODUCT_VERSION;
    config.home_app_id = appid;
    config.home_app_version = version;
    config.env = app_context::AppEnv::Dev;
    config.cache_max_size_mb = DEFAULT_DEV_CACHE_MAX_SIZE_MB;
    return config;
}

void register_bundle_source_override()
{
    if (auto const* config = nyapp_dev_config())
        nyapp::register_nyapp_bundle_source(config->appid, nyapp::NyAppBundleSource::dev_root(config->root));
}

}
