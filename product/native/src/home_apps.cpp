/*
 * Gives the Home page's script four members: the installed apps with names and icons, the app
 * directory, and the progress and cancelling of a package download. The two lists are worked out
 * in a host task and settle their promise later, while the download members answer before they
 * return. Access is checked twice: the installer skips sessions other than the Control app, and
 * each call passes require_home before any work starts. Refused access rejects the promise,
 * whereas a bad argument or a promise that cannot be created is returned as an error.
 */
#include <brevon/native/home_apps.h>
#include <brevon/native/brevon_members.h>

#include <velmora/app_context/access.h>
#include <velmora/base/text/base64.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/install/app_display.h>
#include <velmora/nyapp/install/install.h>
#include <velmora/nyapp/install/store_services.h>
#include <velmora/script/engine/engine.h>
#include <velmora/transfer/package_download.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

namespace brevon::native {

namespace {

using velmora::json::Value;
using velmora::script::ScriptError;

// Icons larger than this are left out: Home draws them at 48 pixels.
constexpr std::uintmax_t MAX_ICON_BYTES = 256 * 1024;

// The app's display icon as an address the Home page can show (a page reads no file outside
// its own package), when it has one of a picture type Home can draw.
std::optional<std::string> icon_address(std::string const& app_id)
{
    auto const file = velmora::nyapp::app_display::display_icon(app_id).file();
    if (!file)
        return std::nullopt;
    auto const path = std::filesystem::path(*file);
    static std::map<std::string, std::string_view> const types { { ".png", "image/png" }, { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" }, { ".webp", "image/webp" }, { ".gif", "image/gif" }, { ".svg", "image/svg+xml" } };
    // The extension decides the type, in lower case, so "logo.PNG" is found as ".png". The file's
    // content is not looked at.
    auto const type = types.find(velmora::base::to_ascii_lower(path.extension().string()));
    std::error_code error;
    // The overload with an error code reports a missing file through error instead of throwing,
    // and the check below turns that into no icon.
    auto const size = std::filesystem::file_size(path, error);
    // An unknown type has to be ruled out here, because type is dereferenced further down. A file
    // of exactly 262144 bytes still passes.
    if (type == types.end() || error || size == 0 || size > MAX_ICON_BYTES)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    // A file that could not be opened has failbit set without eofbit, so it ends here instead of
    // becoming an address with no data.
    if (!in.good() && !in.eof())
        return std::nullopt;
    return "data:" + std::string(type->second) + ";base64,"
        + velmora::base::base64_encode(bytes, velmora::base::Base64Alphabet::standard, true);
}

std::expected<Value, ScriptError> installed_now()
{
    // Without store services there is nothing installed to report, so the page gets an empty list
    // and not an error.
    auto store = velmora::nyapp::installed_store_services();
    if (!store)
        return Value::array();
    auto index = store->environment()->index();
    if (!index)
        return std::unexpected(ScriptError::with_code("E_ERROR", index.error().to_string()));
    auto paths = index->installed_paths();
    if (!paths)
        return std::unexpected(ScriptError::with_code("E_ERROR", paths.error().to_string()));
    Value list = Value::array();
    for (auto& entry : installed_apps(*paths, velmora::app_context::home_app_id())) {
        // The name the sidebar and the directory show too: the app's own choice, then the
        // registry's, before its manifest's.
        if (auto name = velmora::nyapp::app_display::display_name(entry.app_id); name && !velmora::base::is_blank(*name))
            entry.name = std::move(*name);
        // The conversion comes after the renaming above, so that the JSON carries the final name.
        // Without a usable display name the entry keeps the one installed_apps chose.
        auto item = product_cli::app::to_json(entry);
        // An app without a usable icon has no "icon" key at all, rather than a null or empty one.
        if (auto icon = icon_address(entry.app_id))
            item["icon"] = std::move(*icon);
        list.push_back(std::move(item));
    }
    return list;
}

std::expected<Value, ScriptError> directory_now()
{
    // The answer has two layers: the outer one is empty when no handler serves the command, the
    // inner one holds the value or the failure. Both layers are tested before the double
    // dereference below, and each has its own error text.
    auto listed = product_cli::app::handle_command("brevon.apps.list", {});
    if (!listed || !*listed)
        return std::unexpected(ScriptError::with_code("E_ERROR",
            listed ? velmora::control_runtime::failure_text(listed->error()) : std::string("brevon.apps.list is not served")));
    return **listed;
}

// A promise settled with `work`'s answer from a host task, so the logic thread never waits on
// the store or the registry.
std::expected<JSValueRef, ScriptError> settled_later(velmora::script::CallArgs const& call, char const* member,
    std::expected<Value, ScriptError> (*work)())
{
    // If no promise can be created the error goes straight back to the caller; from here on
    // refusals settle the promise instead.
    auto made = VELMORA_TRY(velmora::script::Deferred::create(call.ctx));
    auto& [promise, deferred] = made;
    if (!call.context) {
        deferred.reject(control_app_only(member));
        return promise;
    }
    if (auto allowed = require_home(*call.context, member); !allowed) {
        deferred.reject(allowed.error());
        return promise;
    }
    // Shared ownership keeps the deferred alive after this function has returned, until the host
    // task has settled it.
    auto pending = std::make_shared<velmora::script::Deferred>(std::move(deferred));
    // The task captures the deferred and a plain function pointer, and nothing of call, whose
    // arguments belong to the running script call. Work added here must not reach back into call.
    velmora::base::spawn_host_task([pending, work] {
        auto answer = work();
        if (answer)
            pending->resolve_json(std::move(*answer));
        else
            pending->reject(std::move(answer).error());
    });
    return promise;
}

// The app id a package download member is asked about.
std::expected<std::string, ScriptError> app_id_argument(velmora::script::CallArgs const& call)
{
    // The value is not converted: a number such as 42 is refused with a type error instead of
    // becoming "42".
    if (!JSValueIsString(call.ctx, call.arg(0)))
        return std::unexpected(ScriptError::type_error("appId must be a string"));
    return velmora::script::to_string(call.ctx, call.arg(0));
}

// A promise settled at once with `answer`, for the Control app only.
std::expected<JSValueRef, ScriptError> settled_now(velmora::script::CallArgs const& call, char const* member,
    std::function<Value(std::string const&)> const& answer)
{
    // The argument is read before the promise exists, so a wrong type is returned as an error even
    // to a caller that would be refused below.
    auto app_id = VELMORA_TRY(app_id_argument(call));
    auto made = VELMORA_TRY(velmora::script::Deferred::create(call.ctx));
    auto& [promise, deferred] = made;
    if (!call.context) {
        deferred.reject(control_app_only(member));
        return promise;
    }
    if (auto allowed = require_home(*call.context, member); !allowed) {
        deferred.reject(allowed.error());
        return promise;
    }
    // answer runs on the calling thread, so a function passed here has to be quick; slow work
    // belongs in settled_later.
    deferred.resolve_json(answer(app_id));
    return promise;
}

Value package_download_now(std::string const& app_id)
{
    // No state gives null, which lets the page tell "no such download" from one that has received
    // 0 bytes so far.
    auto state = velmora::transfer::package_download::package_download_state(app_id);
    if (!state)
        return Value(nullptr);
    Value answer = Value::object();
    answer["received"] = state->received;
    answer["silentMs"] = state->silent.count();
    return answer;
}

Value cancel_package_download_now(std::string const& app_id)
{
    return Value(velmora::transfer::package_download::cancel_labelled_package_download(app_id));
}

}

std::vector<product_cli::app::AppEntry> installed_apps(std::set<std::filesystem::path> const& install_paths,
    std::optional<std::string> const& home_app_id)
{
    std::map<std::string, product_cli::app::AppEntry> by_id;
    for (auto const& path : install_paths) {
        auto manifest = velmora::nyapp::validate_installed_nyapp_manifest(path);
        // Folders without a valid manifest are skipped, so one broken install does not spoil the
        // list. An empty home_app_id equals no app id, and then nothing is left out as Home.
        if (!manifest || manifest->app_id == home_app_id)
            continue;
        // An app whose manifest has an empty name is listed under its id.
        auto name = manifest->app_name.empty() ? manifest->app_id : manifest->app_name;
        // try_emplace keeps the first entry for an id, and the set yields paths in sorted order.
        // With "notes-beta" and "notes-release" both holding the app "notes", the manifest in
        // "notes-beta" gives the name.
        by_id.try_emplace(manifest->app_id, product_cli::app::AppEntry { manifest->app_id, std::move(name), std::nullopt });
    }
    std::vector<product_cli::app::AppEntry> entries;
    // The map is walked in key order, so the result is sorted by app id and not by name. Moving
    // out of the entries is fine because the map ends with this function.
    for (auto& [id, entry] : by_id)
        entries.push_back(std::move(entry));
    return entries;
}

BrevonMemberInstaller home_apps_member()
{
    return [](velmora::script::Context& context, JSObjectRef brevon,
               std::shared_ptr<velmora::nyapp::NyApp> const& app) -> std::expected<void, ScriptError> {
        // Other sessions get success with nothing defined, so their scripts do not see these
        // members and their start is not held up.
        if (!app || app->session_class() != velmora::nyapp::NyAppSessionClass::ControlApp)
            return {};
        JSContextRef ctx = velmora::script::global_context(context);
        // The full dotted name finds the declaration in BREVON_MEMBERS; the short name given to
        // settled_later goes to the access checks. The two must be kept in step when a member is
        // renamed.
        auto installed = velmora::logic::define_member(ctx, brevon,
            velmora::logic::extension_member(BREVON_MEMBERS, "ny.brevon.installedApps"),
            [](velmora::script::CallArgs const& call) { return settled_later(call, "installedApps", &installed_now); });
        // A failure ends the installation here, leaving the members after it undefined.
        VELMORA_TRY_VOID(installed);
        auto listed = velmora::logic::define_member(ctx, brevon, velmora::logic::extension_member(BREVON_MEMBERS, "ny.brevon.listApps"),
            [](velmora::script::CallArgs const& call) { return settled_later(call, "listApps", &directory_now); });
        VELMORA_TRY_VOID(listed);
        auto progress = velmora::logic::define_member(ctx, brevon,
            velmora::logic::extension_member(BREVON_MEMBERS, "ny.brevon.packageDownload"),
            [](velmora::script::CallArgs const& call) { return settled_now(call, "packageDownload", &package_download_now); });
        VELMORA_TRY_VOID(progress);
        auto cancel = velmora::logic::define_member(ctx, brevon,
            velmora::logic::extension_member(BREVON_MEMBERS, "ny.brevon.cancelPackageDownload"),
            [](velmora::script::CallArgs const& call) { return settled_now(call, "cancelPackageDownload", &cancel_package_download_now); });
        VELMORA_TRY_VOID(cancel);
        return {};
    };
}

}
