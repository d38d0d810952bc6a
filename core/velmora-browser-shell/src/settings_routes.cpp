/*
 * Answers the application's version details and the three download folder routes: read, choose and
 * reset. The settings store in the data directory is the state the folder routes share. Choosing
 * and resetting both write through store_download_dir and then build their answer with
 * download_settings_result, so a caller gets the same object from all three. Choosing a folder is
 * the one asynchronous route, since its answer waits for a dialog.
 */
#include "routes.h"

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/browser_shell/routes.h>
#include <velmora/platform/desktop_services.h>
#include <velmora/platform/file_service.h>
#include <velmora/service/host_calls.h>
#include <velmora/settings/settings.h>
#include <velmora/transfer/download_manager.h>

#include <fmt/format.h>

namespace velmora::browser_shell::routes {

namespace {

using nyapp::NyAppError;

constexpr std::string_view SDK_VERSION = "0.30.0";

#ifndef VELMORA_GIT_SHA
// Used when the build defines no value of its own; getInfo then reports this text as gitSha.
#define VELMORA_GIT_SHA "0000000"
#endif

// Changes only the download folder and writes the other loaded settings back as they were. A value
// of nullopt clears the choice, after which download_settings_result reports usesDefaultDir as
// true.
std::expected<void, NyAppError> store_download_dir(std::filesystem::path const& dir, std::optional<std::string> value)
{
    // Held from load to save: another writer taking the same lock between the two would otherwise
    // have its change overwritten by this older copy.
    std::lock_guard lock(settings::store_lock());
    auto current = settings::load(dir);
    if (!current)
        return std::unexpected(NyAppError::runtime(fmt::format("settings error: {}", current.error().to_string())));
    current->download_dir = std::move(value);
    if (auto saved = settings::save(dir, *current); !saved)
        return std::unexpected(NyAppError::runtime(fmt::format("settings error: {}", saved.error().to_string())));
    return {};
}

}

// Combines two lookups: the stored setting only decides usesDefaultDir and whether reading failed,
// while the path shown comes from download_root. With nothing stored, downloadDir still carries a
// path and usesDefaultDir is true.
RouteResult download_settings_result(std::filesystem::path const& dir)
{
    auto configured = settings::get_download_dir(dir);
    if (!configured)
        return std::unexpected(NyAppError::runtime(configured.error().to_string()));
    json::Value value = json::Value::object();
    value["downloadDir"] = base::utf8_lossy(transfer::download::download_root(dir).string());
    value["usesDefaultDir"] = !configured->has_value();
    value["canChooseDirectory"] = true;
    return value;
}

RouteResult app_info()
{
    json::Value value = json::Value::object();
    bool const configured = app_context::app_config() != nullptr;
    // The null check has to come first, because value_or evaluates its argument, and so
    // dereferences the config, even when product_name() has a value. Without a config both the
    // name and the version are empty strings.
    value["productName"] = configured ? app_context::product_name().value_or(app_context::app_config()->product_name) : "";
    value["version"] = configured ? app_context::product_version().value_or("") : "";
    value["sdkVersion"] = SDK_VERSION;
    std::string webui_version;
    // A missing asset, a manifest that does not parse and a manifest without a version all leave
    // webuiVersion empty; none of them fails the call.
    if (auto text = read_browser_asset_text(std::string(BROWSER_MANIFEST_ASSET_PATH))) {
        if (auto manifest = parse_browser_webui_manifest(*text); manifest && manifest->version)
            webui_version = *manifest->version;
    }
    value["webuiVersion"] = webui_version;
    value["gitSha"] = VELMORA_GIT_SHA;
    return value;
}

namespace {

// Opens the folder dialog and stores what was picked. Every path through the two nested callbacks
// completes the call once: early failures before the dialog opens, everything else from the
// dialog's own callback.
class ChooseDirectoryRoute final : public nyapp::HostHandler {
public:
    nyapp::HostOperation call(nyapp::HostInvocationContext context, std::optional<std::string>, nyapp::CancelSignal cancel) const override
    {
        // The cancel signal is handed to await_or_cancel; the steps inside do not look at it
        // themselves.
        return nyapp::await_or_cancel(std::move(cancel), [context = std::move(context)](nyapp::HostCompletion done) mutable {
            auto dir = data_dir(context);
            if (!dir)
                return done(std::unexpected(dir.error()));
            auto files = platform::desktop_services().files;
            if (!files)
                return done(std::unexpected(NyAppError::unsupported_operation("file dialogs are not available")));
            platform::PickDirectoryRequest request;
            request.title = "Choose Download Folder";
            // The dialog is asked to start in the folder downloads currently go to, whether chosen
            // or default.
            request.directory = base::utf8_lossy(transfer::download::download_root(*dir).string());
            service::file::pick_directory(*files, std::move(request),
                [dir = *dir, done = std::move(done)](std::expected<platform::FileDialogResult, platform::PlatformError> picked) mutable {
                    if (!picked)
                        return done(std::unexpected(NyAppError::from(std::move(picked).error())));
                    // Dismissing the dialog is not an error: nothing is stored and the caller gets
                    // the current settings, in the same form as after a choice.
                    if (picked->cancelled || picked->paths.empty())
                        return done(nyapp::serialize_result(download_settings_result(dir)));
                    auto chosen = base::utf8_lossy(picked->paths.front());
                    if (chosen.empty())
                        return done(std::unexpected(NyAppError::runtime("invalid parameter: download directory cannot be empty")));
                    if (auto stored = store_download_dir(dir, std::move(chosen)); !stored)
                        return done(std::unexpected(stored.error()));
                    // Built from the store again after the save, so the answer shows what was
                    // stored and not merely what was picked.
                    done(nyapp::serialize_result(download_settings_result(dir)));
                });
        });
    }
};

}

void register_settings_routes(std::vector<nyapp::HostEntry>& table)
{
    using Context = nyapp::HostInvocationContext;
    table.push_back(call_entry("app", "getInfo", std::make_shared<PlainRoute>([](Context const&) { return app_info(); })));
    table.push_back(call_entry("downloads", "getSettings", std::make_shared<PlainRoute>([](Context const& context) -> RouteResult {
        auto dir = VELMORA_TRY(data_dir(context));
        return download_settings_result(dir);
    })));
    table.push_back(call_entry("downloads", "chooseDirectory", std::make_shared<ChooseDirectoryRoute>()));
    table.push_back(call_entry("downloads", "resetDirectory", std::make_shared<PlainRoute>([](Context const& context) -> RouteResult {
        auto dir = VELMORA_TRY(data_dir(context));
        // If the store fails, the macro returns its error here and the settings are not reported
        // as reset.
        VELMORA_TRY_VOID(store_download_dir(dir, std::nullopt));
        return download_settings_result(dir);
    })));
}

}
