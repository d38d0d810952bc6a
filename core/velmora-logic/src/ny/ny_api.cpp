#include <velmora/logic/ny/ny_api.h>
#include <velmora/logic/ny/ny_members.h>

#include "device/device_members.h"
#include "fs/fs_members.h"
#include "host/host_members.h"
#include "media/image_api.h"
#include "media/media_pick.h"
#include "media/media_preview.h"
#include "media/scan_api.h"
#include "ny_bindings.h"
#include "ports/message_port.h"
#include "shell/shell_members.h"
#include "surface/surface_internal.h"
#include "transfer/transfer_members.h"
#include "ui/page_chrome_api.h"
#include "ui/ui_members.h"
#include "video/video_members.h"

#include <velmora/logic/call/capability.h>
#include <velmora/logic/call/namespaces.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/app_context/app_config.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/workers/app_runtime_context.h>
#include <velmora/script/engine/context.h>

#include <fmt/format.h>

#include <array>
#include <span>

namespace velmora::logic {

namespace {

using detail::Binding;
using detail::Shape;
using authorization::LogicRoute;
using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

constexpr auto F = Shape::Function;
constexpr auto A = Shape::Async;
constexpr auto S = Shape::Subscription;
constexpr auto T = Shape::Task;

// ---- The members, step by step, in installation order.

constexpr Binding HOST_BASE[] = { { "ny.host.getBaseInfo", 0, F, std::nullopt, host::get_base_info } };
constexpr Binding HOST_DISPLAY_LANGUAGE[] = {
    { "ny.host.displayLanguage.get", 0, F, std::nullopt, host::display_language_get },
    { "ny.host.displayLanguage.watch", 1, S, std::nullopt, host::display_language_watch },
};
constexpr Binding HOST_APPEARANCE[] = {
    { "ny.host.appearance.get", 0, F, std::nullopt, host::appearance_get },
    { "ny.host.appearance.watch", 1, S, std::nullopt, host::appearance_watch },
};
constexpr Binding HOST_PRIVILEGED[] = {
    { "ny.host.exit", 0, F, LogicRoute::HostExit, host::exit },
    { "ny.host.setBadge", 1, A, LogicRoute::HostSetBadge, host::set_badge },
};
constexpr Binding CONTROL_DISPLAY_LANGUAGE[] = {
    { "ny.host.control.displayLanguage.getPreference", 0, F, LogicRoute::HostControlDisplayLanguageGetPreference, host::display_language_get_preference },
    { "ny.host.control.displayLanguage.setPreference", 1, A, LogicRoute::HostControlDisplayLanguageSetPreference, host::display_language_set_preference },
    { "ny.host.control.displayLanguage.watchPreference", 1, S, LogicRoute::HostControlDisplayLanguageWatchPreference, host::display_language_watch_preference },
};
constexpr Binding CONTROL_APPEARANCE[] = {
    { "ny.host.control.appearance.getPreference", 0, F, LogicRoute::HostControlAppearanceGetPreference, host::appearance_get_preference },
    { "ny.host.control.appearance.setPreference", 1, A, LogicRoute::HostControlAppearanceSetPreference, host::appearance_set_preference },
    { "ny.host.control.appearance.watchPreference", 1, S, LogicRoute::HostControlAppearanceWatchPreference, host::appearance_watch_preference },
};
constexpr Binding CONTROL_DEV_FOLDER[] = {
    { "ny.host.control.devFolder.refused", 0, F, std::nullopt, host::refused_dev_folder },
};
constexpr Binding HOST_AUTOSTART[] = {
    { "ny.host.autostart.isEnabled", 0, A, LogicRoute::HostAutostartIsEnabled, host::autostart_is_enabled },
    { "ny.host.autostart.setEnabled", 1, A, LogicRoute::HostAutostartSetEnabled, host::autostart_set_enabled },
};
constexpr Binding HOST_BANNER[] = {
    { "ny.host.banner.show", 1, A, LogicRoute::HostBannerShow, host::banner_show },
    { "ny.host.banner.dismiss", 1, A, LogicRoute::HostBannerDismiss, host::banner_dismiss },
};
constexpr Binding HOST_NOTIFICATION[] = {
    { "ny.host.notification.getPermission", 0, A, LogicRoute::HostNotificationGetPermission, host::notification_get_permission },
    { "ny.host.notification.requestPermission", 0, A, LogicRoute::HostNotificationRequestPermission, host::notification_request_permission },
    { "ny.host.notification.show", 1, A, LogicRoute::HostNotificationShow, host::notification_show },
    { "ny.host.notification.cancel", 1, A, LogicRoute::HostNotificationCancel, host::notification_cancel },
    { "ny.host.notification.cancelAll", 0, A, LogicRoute::HostNotificationCancelAll, host::notification_cancel_all },
};
constexpr Binding HOST_CACHE[] = {
    { "ny.host.cache.size", 0, A, LogicRoute::HostCacheSize, host::cache_size },
    { "ny.host.cache.clear", 0, A, LogicRoute::HostCacheClear, host::cache_clear },
};
constexpr Binding HOST_UPDATE[] = {
    { "ny.host.screenshot", 0, A, LogicRoute::HostScreenshot, host::screenshot },
    { "ny.host.checkUpdate", 0, A, LogicRoute::HostCheckUpdate, host::check_update },
    // Claiming the update flow is part of checking for updates, and guarded as such.
    { "ny.host.claimCustomUpdate", 0, F, LogicRoute::HostCheckUpdate, host::claim_custom_update },
};
constexpr Binding HOST_SERVICE_ENV[] = {
    { "ny.host.getServiceEnv", 0, F, LogicRoute::HostGetServiceEnv, host::get_service_env },
    { "ny.host.toggleServiceEnv", 0, F, LogicRoute::HostToggleServiceEnv, host::toggle_service_env },
};
constexpr Binding APP_INFO[] = { { "ny.getAppInfo", 0, F, std::nullopt, host::get_app_info } };
constexpr Binding DEVICE[] = {
    { "ny.getDeviceInfo", 0, F, std::nullopt, device::get_device_info },
    { "ny.getScreenInfo", 0, F, std::nullopt, device::get_screen_info },
    { "ny.vibrateShort", 0, F, std::nullopt, device::vibrate },
    { "ny.vibrateLong", 0, F, std::nullopt, device::vibrate },
    { "ny.makePhoneCall", 1, F, std::nullopt, device::make_phone_call },
    { "ny.getNetworkInfo", 0, A, std::nullopt, device::get_network_info },
    { "ny.onNetworkChange", 1, S, std::nullopt, device::on_network_change },
    { "ny.startWifi", 0, A, std::nullopt, wifi::start_wifi },
    { "ny.stopWifi", 0, A, std::nullopt, wifi::stop_wifi },
    { "ny.connectWifi", 1, A, std::nullopt, wifi::connect_wifi },
    { "ny.getWifiList", 0, A, std::nullopt, wifi::get_wifi_list },
    { "ny.getConnectedWifi", 0, A, std::nullopt, wifi::get_connected_wifi },
    { "ny.onWifiConnected", 1, S, std::nullopt, wifi::on_wifi_connected },
};
constexpr Binding CLIPBOARD[] = {
    { "ny.clipboard.writeText", 1, A, std::nullopt, clipboard::write_text },
    { "ny.clipboard.readText", 0, A, std::nullopt, clipboard::read_text },
    { "ny.clipboard.write", 1, A, std::nullopt, clipboard::write },
    { "ny.clipboard.read", 0, A, std::nullopt, clipboard::read },
    { "ny.clipboard.clear", 0, A, std::nullopt, clipboard::clear },
    { "ny.clipboard.types", 0, A, std::nullopt, clipboard::types },
};
constexpr Binding DEVICE_TAIL[] = {
    { "ny.setDeviceOrientation", 1, F, std::nullopt, device::set_device_orientation },
    { "ny.onDeviceOrientationChange", 1, S, std::nullopt, device::on_device_orientation_change },
    { "ny.getLocation", 0, A, std::nullopt, location::get_location },
};
constexpr Binding APP_NAVIGATION[] = {
    { "ny.navigateToApp", 1, A, std::nullopt, ui::navigate_to_app },
    { "ny.navigateBackApp", 0, A, std::nullopt, ui::navigate_back_app },
};
constexpr Binding UPDATE_MANAGER_METHODS[] = {
    { "JSUpdateManager.prototype.applyUpdate", 0, F, std::nullopt, update_manager::apply_update },
    { "JSUpdateManager.prototype.onUpdateReady", 1, F, std::nullopt, update_manager::on_update_ready },
    { "JSUpdateManager.prototype.onUpdateFailed", 1, F, std::nullopt, update_manager::on_update_failed },
};
constexpr Binding UPDATE_MANAGER[] = { { "ny.getUpdateManager", 0, F, std::nullopt, update_manager::get_update_manager } };
constexpr Binding MESSAGE_PORT_METHODS[] = {
    { "JSMessagePort.prototype.postMessage", 1, F, std::nullopt, ports::port_post_message },
    { "JSMessagePort.prototype.onMessage", 1, F, std::nullopt, ports::port_on_message },
};
constexpr Binding SURFACE_METHODS[] = {
    { "JSSurface.prototype.close", 0, A, std::nullopt, surface_api::surface_prototype_close },
    { "JSSurface.prototype.postMessage", 1, F, std::nullopt, surface_api::surface_prototype_post_message },
    { "JSSurface.prototype.onMessage", 1, F, std::nullopt, surface_api::surface_prototype_on_message },
    { "JSSurface.prototype.onClose", 1, F, std::nullopt, surface_api::surface_prototype_on_close },
};
constexpr Binding OPEN_EXTERNAL[] = { { "ny.openExternal", 1, F, std::nullopt, surface_api::open_external } };
constexpr Binding SURFACE[] = {
    { "ny.surface.openPage", 1, A, std::nullopt, surface_api::open_page },
    { "ny.surface.openUrl", 1, A, std::nullopt, surface_api::open_url },
    { "ny.surface.openDeclared", 1, A, std::nullopt, surface_api::open_declared },
    { "ny.surface.getByKey", 1, F, std::nullopt, surface_api::get_by_key },
    { "ny.surface.watchContext", 1, S, std::nullopt, surface_api::watch_context },
    { "ny.surface.bringToFront", 0, A, LogicRoute::SurfaceBringToFront, surface_api::bring_to_front },
};
constexpr Binding SHELL[] = {
    { "ny.shell.openApp", 1, A, LogicRoute::ShellOpenApp, surface_api::shell_open_app },
    { "ny.shell.getApp", 1, F, LogicRoute::ShellGetApp, surface_api::shell_get_app },
    { "ny.shell.getDeclared", 1, F, LogicRoute::ShellGetDeclared, surface_api::shell_get_declared },
    { "ny.shell.openBuiltin", 1, A, LogicRoute::ShellOpenBuiltin, surface_api::shell_open_builtin },
    { "ny.shell.openDeclared", 1, A, LogicRoute::ShellOpenDeclared, surface_api::shell_open_declared },
};
constexpr Binding KEYS[] = {
    { "ny.onKeyDown", 1, S, std::nullopt, device::on_key_down },
    { "ny.onKeyUp", 1, S, std::nullopt, device::on_key_up },
};
constexpr Binding PAGE_UI[] = {
    { "ny.showToast", 1, A, std::nullopt, ui::show_toast },
    { "ny.hideToast", 0, A, std::nullopt, ui::hide_toast },
    { "ny.alert", 1, A, std::nullopt, ui::alert },
    { "ny.confirm", 1, A, std::nullopt, ui::confirm },
    { "ny.showModal", 1, A, std::nullopt, ui::show_modal },
    { "ny.showActionSheet", 1, A, std::nullopt, ui::show_action_sheet },
};
constexpr Binding NAVIGATION_BAR[] = { { "ny.navigationBar.update", 1, A, std::nullopt, detail::navigation_bar_update } };
constexpr Binding TAB_BAR[] = { { "ny.tabBar.update", 1, A, std::nullopt, detail::tab_bar_update } };
constexpr Binding PAGE_NAVIGATION[] = {
    { "ny.navigateTo", 1, A, std::nullopt, ui::navigate_to },
    { "ny.navigateBack", 0, A, std::nullopt, ui::navigate_back },
    { "ny.redirectTo", 1, A, std::nullopt, ui::redirect_to },
    { "ny.switchTab", 1, A, std::nullopt, ui::switch_tab },
    { "ny.reLaunch", 1, A, std::nullopt, ui::re_launch },
    { "ny.startPullDownRefresh", 0, F, std::nullopt, detail::start_pull_down_refresh },
    { "ny.stopPullDownRefresh", 0, F, std::nullopt, detail::stop_pull_down_refresh },
};
constexpr Binding MORE_ACTIONS[] = { { "ny.setMoreActions", 1, F, std::nullopt, ui::set_more_actions } };
constexpr Binding SHELL_DISPLAY[] = { { "ny.shell.setAppDisplay", 1, A, LogicRoute::ShellSetAppDisplay, host::set_app_display } };
constexpr Binding SIDEBAR_ACTIONS[] = {
    { "ny.shell.sidebarActions.replace", 1, A, LogicRoute::ShellSidebarActionsReplace, host::sidebar_actions_replace },
    { "ny.shell.sidebarActions.update", 2, A, LogicRoute::ShellSidebarActionsUpdate, host::sidebar_actions_update },
    { "ny.shell.sidebarActions.remove", 1, A, LogicRoute::ShellSidebarActionsRemove, host::sidebar_actions_remove },
};
constexpr Binding TRAY[] = {
    { "ny.tray.setIcon", 1, F, LogicRoute::TraySetIcon, host::tray_set_icon },
    { "ny.tray.setTitle", 1, F, LogicRoute::TraySetTitle, host::tray_set_title },
    { "ny.tray.setMenu", 1, F, LogicRoute::TraySetMenu, host::tray_set_menu },
    { "ny.tray.onClick", 1, S, LogicRoute::TrayOnClick, host::tray_on_click },
    { "ny.tray.show", 0, F, LogicRoute::TrayShow, host::tray_show },
    { "ny.tray.hide", 0, F, LogicRoute::TrayHide, host::tray_hide },
};
constexpr Binding SYSTEM[] = {
    { "ny.getSystemSetting", 0, F, std::nullopt, device::get_system_setting },
    { "ny.share", 1, A, std::nullopt, share::share },
};
constexpr Binding MEDIA[] = {
    { "ny.previewMedia", 1, F, std::nullopt, media::preview_media },
    { "ny.saveImageToPhotosAlbum", 1, A, std::nullopt, media::save_image_to_photos_album },
    { "ny.saveVideoToPhotosAlbum", 1, A, std::nullopt, media::save_video_to_photos_album },
    { "ny.getImageInfo", 1, A, std::nullopt, media::get_image_info },
    { "ny.compressImage", 1, A, std::nullopt, media::compress_image },
    { "ny.getVideoInfo", 1, A, std::nullopt, video::get_video_info },
    { "ny.extractVideoThumbnail", 1, A, std::nullopt, video::extract_video_thumbnail },
    { "ny.compressVideo", 1, T, std::nullopt, video::compress_video },
    { "ny.pickMedia", 0, A, std::nullopt, media::pick_media },
    { "ny.scanCode", 0, A, std::nullopt, media::scan_code },
};
constexpr Binding VIDEO_CONTEXT_METHODS[] = {
    { "JSVideoContext.prototype.play", 0, F, std::nullopt, video::video_play },
    { "JSVideoContext.prototype.pause", 0, F, std::nullopt, video::video_pause },
    { "JSVideoContext.prototype.stop", 0, F, std::nullopt, video::video_stop },
    { "JSVideoContext.prototype.seek", 1, F, std::nullopt, video::video_seek },
    { "JSVideoContext.prototype.requestFullScreen", 0, F, std::nullopt, video::video_request_full_screen },
    { "JSVideoContext.prototype.exitFullScreen", 0, F, std::nullopt, video::video_exit_full_screen },
    { "JSVideoContext.prototype.setStreamSource", 1, F, std::nullopt, video::video_set_stream_source },
};
constexpr Binding VIDEO_CONTEXT[] = { { "ny.createVideoContext", 1, F, std::nullopt, video::create_video_context } };
constexpr Binding FILE_METHODS[] = {
    { "NyFile.prototype.text", 0, A, std::nullopt, fs::file_text },
    { "NyFile.prototype.json", 0, A, std::nullopt, fs::file_json },
    { "NyFile.prototype.base64", 0, A, std::nullopt, fs::file_base64 },
    { "NyFile.prototype.bytes", 0, A, std::nullopt, fs::file_bytes },
    { "NyFile.prototype.arrayBuffer", 0, A, std::nullopt, fs::file_array_buffer },
    { "NyFile.prototype.exists", 0, A, std::nullopt, fs::file_exists },
    { "NyFile.prototype.stat", 0, A, std::nullopt, fs::file_stat },
};
constexpr Binding FILE_PATH_GETTER { "NyFile.prototype.path", 0, F, std::nullopt, fs::file_path };
constexpr Binding FILES[] = {
    { "ny.openFile", 1, A, std::nullopt, fs::open_file_member },
    { "ny.pickFile", 0, A, std::nullopt, fs::pick_file },
    { "ny.pickFiles", 0, A, std::nullopt, fs::pick_files },
    { "ny.pickDirectory", 0, A, std::nullopt, fs::pick_directory },
};
constexpr Binding FS[] = {
    { "ny.fs.file", 1, F, std::nullopt, fs::fs_file },
    { "ny.fs.exists", 1, A, std::nullopt, fs::fs_exists },
    { "ny.fs.stat", 1, A, std::nullopt, fs::fs_stat },
    { "ny.fs.readDir", 1, A, std::nullopt, fs::fs_read_dir },
    { "ny.fs.mkdir", 1, A, std::nullopt, fs::fs_mkdir },
    { "ny.fs.write", 2, A, std::nullopt, fs::fs_write },
    { "ny.fs.copy", 2, A, std::nullopt, fs::fs_copy },
    { "ny.fs.rename", 2, A, std::nullopt, fs::fs_rename },
    { "ny.fs.remove", 1, A, std::nullopt, fs::fs_remove },
};
constexpr Binding TRANSFER[] = {
    { "ny.downloadFile", 1, T, std::nullopt, transfer_api::download_file },
    { "ny.uploadFile", 1, T, std::nullopt, transfer_api::upload_file },
    { "ny.getStorage", 0, F, std::nullopt, fs::get_storage },
};

// Every table above, in installation order: what the reference of the API is made from.
constexpr std::span<Binding const> MEMBER_TABLES[] = { HOST_BASE, HOST_DISPLAY_LANGUAGE, HOST_APPEARANCE, HOST_PRIVILEGED,
    CONTROL_DISPLAY_LANGUAGE, CONTROL_APPEARANCE, CONTROL_DEV_FOLDER, HOST_AUTOSTART, HOST_BANNER, HOST_NOTIFICATION, HOST_CACHE, HOST_UPDATE,
    HOST_SERVICE_ENV, APP_INFO, DEVICE, CLIPBOARD, DEVICE_TAIL, APP_NAVIGATION, UPDATE_MANAGER_METHODS, UPDATE_MANAGER,
    MESSAGE_PORT_METHODS, SURFACE_METHODS, OPEN_EXTERNAL, SURFACE, SHELL, KEYS, PAGE_UI, NAVIGATION_BAR, TAB_BAR,
    PAGE_NAVIGATION, MORE_ACTIONS, SHELL_DISPLAY, SIDEBAR_ACTIONS, TRAY, SYSTEM, MEDIA, VIDEO_CONTEXT_METHODS, VIDEO_CONTEXT,
    FILE_METHODS, std::span<Binding const>(&FILE_PATH_GETTER, 1), FILES, FS, TRANSFER };

// ---- Helpers.

JSObjectRef global(JSContextRef ctx) { return JSContextGetGlobalObject(ctx); }

Result<void> assign(JSContextRef ctx, JSObjectRef target, std::string_view name, JSValueRef value)
{
    return script::set_property(ctx, target, name, value);
}

// A namespace built as a new object: filled first, then assigned, replacing what was there.
Result<JSObjectRef> fresh_namespace(JSContextRef ctx, std::span<Binding const> bindings)
{
    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(detail::define_bindings(ctx, object, bindings));
    return object;
}

Result<void> assign_fresh(JSContextRef ctx, JSObjectRef target, std::string_view name, std::span<Binding const> bindings)
{
    auto object = VELMORA_TRY(fresh_namespace(ctx, bindings));
    return assign(ctx, target, name, object);
}

// A namespace reached by the accessor rule, assigned once more, then filled.
template<typename Accessor>
Result<JSObjectRef> accessed_namespace(JSContextRef ctx, Accessor accessor, JSObjectRef parent, std::string_view name)
{
    auto object = VELMORA_TRY(accessor(ctx));
    VELMORA_TRY_VOID(assign(ctx, parent, name, object));
    return object;
}

Result<void> define_on_ny(JSContextRef ctx, std::span<Binding const> bindings)
{
    auto ny = VELMORA_TRY(ny_object(ctx));
    return detail::define_bindings(ctx, ny, bindings);
}

Result<JSObjectRef> object_member(JSContextRef ctx, JSObjectRef parent, std::string_view name)
{
    auto value = VELMORA_TRY(script::get_property(ctx, parent, name));
    if (!JSValueIsObject(ctx, value))
        return std::unexpected(ScriptError::type_error(fmt::format("{} is not an object", name)));
    return JSValueToObject(ctx, value, nullptr);
}

struct ClassShape {
    std::string_view name;
    std::span<Binding const> methods;
    bool global_constructor = false;
    Binding const* path_getter = nullptr;
    // What `new` on the class does when a script may not make instances itself.
    std::expected<void, ScriptError> (*refuse_construction)() = nullptr;
};

Result<void> define_getter(JSContextRef ctx, JSObjectRef target, Binding const& getter)
{
    auto object_ctor = VELMORA_TRY(object_member(ctx, global(ctx), "Object"));
    auto define = VELMORA_TRY(script::get_property(ctx, object_ctor, "defineProperty"));
    JSObjectRef descriptor = JSObjectMake(ctx, nullptr, nullptr);
    JSObjectRef get = script::make_function(ctx, "get path", 0, getter.make ? getter.make() : detail::pending_binding(getter));
    VELMORA_TRY_VOID(assign(ctx, descriptor, "get", get));
    VELMORA_TRY_VOID(assign(ctx, descriptor, "configurable", JSValueMakeBoolean(ctx, true)));
    std::array<JSValueRef, 3> args { target, script::make_string(ctx, getter.name()), descriptor };
    VELMORA_TRY(script::call_function(ctx, define, object_ctor, args));
    return {};
}

Result<void> register_class(script::Context& context, ClassShape const& shape)
{
    JSContextRef ctx = script::global_context(context);
    if (!script::context_of(ctx))
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "No Class registry!"));
    if (script::find_class(ctx, shape.name))
        return {};
    // The constructor does nothing a script may call yet: instances come from the bindings
    // that hand them out.
    script::ClassOptions options { .name = std::string(shape.name), .expose = false };
    if (auto refuse = shape.refuse_construction)
        options.construct = [refuse](script::CallArgs const&) -> std::expected<std::unique_ptr<script::NativeObject>, ScriptError> {
            return std::unexpected(refuse().error());
        };
    auto handle = VELMORA_TRY(script::define_class(ctx, std::move(options)));
    // Class methods are not enumerable, as on any script class.
    VELMORA_TRY_VOID(detail::define_bindings(ctx, handle.prototype, shape.methods, script::PropertyFlags::Hidden));
    if (shape.path_getter)
        VELMORA_TRY_VOID(define_getter(ctx, handle.prototype, *shape.path_getter));
    if (shape.global_constructor)
        VELMORA_TRY_VOID(assign(ctx, global(ctx), shape.name, handle.constructor));
    return {};
}

Result<JSValueRef> supports(script::CallArgs const& call)
{
    if (!JSValueIsString(call.ctx, call.arg(0))) {
        auto error = ScriptError::type_error("ny.supports requires a feature string");
        error.code = std::string(i18n::E_INVALID_ARG);
        return std::unexpected(std::move(error));
    }
    auto key = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
    return JSValueMakeBoolean(call.ctx, call.context && capability::exposes(*call.context, key));
}

std::string_view build_environment(script::Context const& context)
{
    auto const* info = logic_app(context);
    auto const* config = info && info->host_facts.app_config ? info->host_facts.app_config() : nullptr;
    return config && config->env == app_context::AppEnv::Dev ? "dev" : "prod";
}

// ---- The steps.

Result<void> install_feature_snapshot(script::Context& context, capability::Catalogue const& catalogue)
{
    if (context.service<capability::FeatureSnapshot>())
        return {};
    VELMORA_TRY_VOID(capability::resolve_snapshot(context, catalogue));
    JSContextRef ctx = script::global_context(context);
    auto ny = VELMORA_TRY(ny_object(ctx));
    VELMORA_TRY(script::define_function(ctx, ny, "supports", 1, supports));
    return {};
}

Result<void> install_env(JSContextRef ctx)
{
    auto env = VELMORA_TRY(env_namespace(ctx));
    VELMORA_TRY_VOID(assign(ctx, env, "USER_DATA_PATH", script::make_string(ctx, USER_DATA_PATH)));
    VELMORA_TRY_VOID(assign(ctx, env, "USER_CACHE_PATH", script::make_string(ctx, USER_CACHE_PATH)));
    auto again = VELMORA_TRY(env_namespace(ctx));
    auto ny = VELMORA_TRY(ny_object(ctx));
    return assign(ctx, ny, "env", again);
}

Result<void> install_host(script::Context& context)
{
    JSContextRef ctx = script::global_context(context);
    auto ny = VELMORA_TRY(ny_object(ctx));
    auto host = VELMORA_TRY(accessed_namespace(ctx, app_namespace, ny, "host"));
    VELMORA_TRY_VOID(assign(ctx, host, "env", script::make_string(ctx, build_environment(context))));
    VELMORA_TRY_VOID(detail::define_bindings(ctx, host, HOST_BASE));
    VELMORA_TRY_VOID(assign_fresh(ctx, host, "displayLanguage", HOST_DISPLAY_LANGUAGE));
    VELMORA_TRY_VOID(assign_fresh(ctx, host, "appearance", HOST_APPEARANCE));

    host = VELMORA_TRY(app_namespace(ctx));
    VELMORA_TRY_VOID(detail::define_bindings(ctx, host, HOST_PRIVILEGED));

    if (capability::is_control_app(context)) {
        JSObjectRef control = JSObjectMake(ctx, nullptr, nullptr);
        VELMORA_TRY_VOID(assign_fresh(ctx, control, "displayLanguage", CONTROL_DISPLAY_LANGUAGE));
        VELMORA_TRY_VOID(assign_fresh(ctx, control, "appearance", CONTROL_APPEARANCE));
        VELMORA_TRY_VOID(assign_fresh(ctx, control, "devFolder", CONTROL_DEV_FOLDER));
        VELMORA_TRY_VOID(assign(ctx, host, "control", control));
    }
    if (capability::exposes(context, "app.autostart"))
        VELMORA_TRY_VOID(assign_fresh(ctx, host, "autostart", HOST_AUTOSTART));
    if (capability::exposes(context, "app.banner"))
        VELMORA_TRY_VOID(assign_fresh(ctx, host, "banner", HOST_BANNER));
    if (capability::exposes(context, "app.notification"))
        VELMORA_TRY_VOID(assign_fresh(ctx, host, "notification", HOST_NOTIFICATION));
    if (capability::is_control_app(context))
        VELMORA_TRY_VOID(assign_fresh(ctx, host, "cache", HOST_CACHE));

    // Read plainly, without the accessor: `ny.host` must still be the object set up above.
    ny = VELMORA_TRY(ny_object(ctx));
    host = VELMORA_TRY(object_member(ctx, ny, "host"));
    VELMORA_TRY_VOID(detail::define_bindings(ctx, host, HOST_UPDATE));

    host = VELMORA_TRY(app_namespace(ctx));
    return detail::define_bindings(ctx, host, HOST_SERVICE_ENV);
}

Result<void> install_device(JSContextRef ctx)
{
    VELMORA_TRY_VOID(define_on_ny(ctx, APP_INFO));
    VELMORA_TRY_VOID(define_on_ny(ctx, DEVICE));
    auto ny = VELMORA_TRY(ny_object(ctx));
    auto clipboard = VELMORA_TRY(accessed_namespace(ctx, clipboard_namespace, ny, "clipboard"));
    VELMORA_TRY_VOID(detail::define_bindings(ctx, clipboard, CLIPBOARD));
    VELMORA_TRY_VOID(define_on_ny(ctx, DEVICE_TAIL));
    return define_on_ny(ctx, APP_NAVIGATION);
}

Result<void> install_surfaces_and_shell(script::Context& context)
{
    JSContextRef ctx = script::global_context(context);
    VELMORA_TRY_VOID(register_class(
        context, { "JSUpdateManager", UPDATE_MANAGER_METHODS, true, nullptr, update_manager::illegal_constructor }));
    // A subscription that fails here is tried again by the first ny.getUpdateManager.
    (void)update_manager::install(context);
    VELMORA_TRY_VOID(define_on_ny(ctx, UPDATE_MANAGER));
    VELMORA_TRY_VOID(register_class(
        context, { "JSMessagePort", MESSAGE_PORT_METHODS, false, nullptr, ports::illegal_port_constructor }));
    VELMORA_TRY_VOID(register_class(
        context, { "JSSurface", SURFACE_METHODS, false, nullptr, surface_api::illegal_surface_constructor }));

    VELMORA_TRY_VOID(define_on_ny(ctx, OPEN_EXTERNAL));
    auto ny = VELMORA_TRY(ny_object(ctx));
    auto surface = VELMORA_TRY(accessed_namespace(ctx, surface_namespace, ny, "surface"));
    VELMORA_TRY_VOID(detail::define_bindings(ctx, surface, SURFACE));

    ny = VELMORA_TRY(ny_object(ctx));
    auto shell = VELMORA_TRY(accessed_namespace(ctx, shell_namespace, ny, "shell"));
    VELMORA_TRY_VOID(detail::define_bindings(ctx, shell, SHELL));
    return define_on_ny(ctx, KEYS);
}

Result<void> install_page_ui(JSContextRef ctx)
{
    VELMORA_TRY_VOID(define_on_ny(ctx, PAGE_UI));
    auto ny = VELMORA_TRY(ny_object(ctx));
    auto navigation_bar = VELMORA_TRY(accessed_namespace(ctx, navbar_namespace, ny, "navigationBar"));
    VELMORA_TRY_VOID(detail::define_bindings(ctx, navigation_bar, NAVIGATION_BAR));
    auto tab_bar = VELMORA_TRY(accessed_namespace(ctx, tabbar_namespace, ny, "tabBar"));
    VELMORA_TRY_VOID(detail::define_bindings(ctx, tab_bar, TAB_BAR));
    VELMORA_TRY_VOID(define_on_ny(ctx, PAGE_NAVIGATION));
    // Every context has its handler registry from the start, so its shutdown always runs.
    if (auto* context = script::context_of(ctx))
        ui::install_more_actions_registry(*context);
    return define_on_ny(ctx, MORE_ACTIONS);
}

Result<void> install_shell_tray(JSContextRef ctx)
{
    auto ny = VELMORA_TRY(ny_object(ctx));
    auto shell = VELMORA_TRY(accessed_namespace(ctx, shell_namespace, ny, "shell"));
    VELMORA_TRY_VOID(detail::define_bindings(ctx, shell, SHELL_DISPLAY));
    auto sidebar_actions = VELMORA_TRY(sidebar_actions_namespace(ctx));
    VELMORA_TRY_VOID(assign(ctx, shell, "sidebarActions", sidebar_actions));
    VELMORA_TRY_VOID(detail::define_bindings(ctx, sidebar_actions, SIDEBAR_ACTIONS));
    ny = VELMORA_TRY(ny_object(ctx));
    auto tray = VELMORA_TRY(accessed_namespace(ctx, tray_namespace, ny, "tray"));
    return detail::define_bindings(ctx, tray, TRAY);
}

Result<void> install_media_and_files(script::Context& context)
{
    JSContextRef ctx = script::global_context(context);
    VELMORA_TRY_VOID(define_on_ny(ctx, SYSTEM));
    VELMORA_TRY_VOID(define_on_ny(ctx, MEDIA));
    VELMORA_TRY_VOID(register_class(context, { "JSVideoContext", VIDEO_CONTEXT_METHODS, true, nullptr, video::illegal_video_context_constructor }));
    VELMORA_TRY_VOID(define_on_ny(ctx, VIDEO_CONTEXT));
    VELMORA_TRY_VOID(register_class(context, { "NyFile", FILE_METHODS, false, &FILE_PATH_GETTER, fs::illegal_nyfile_constructor }));
    VELMORA_TRY_VOID(define_on_ny(ctx, FILES));
    auto ny = VELMORA_TRY(ny_object(ctx));
    auto fs = VELMORA_TRY(accessed_namespace(ctx, fs_namespace, ny, "fs"));
    VELMORA_TRY_VOID(detail::define_bindings(ctx, fs, FS));
    return define_on_ny(ctx, TRANSFER);
}

}

std::vector<NyMemberFact> ny_member_table()
{
    std::vector<NyMemberFact> facts;
    for (auto const& table : MEMBER_TABLES)
        for (auto const& binding : table) {
            auto answer = NyMemberFact::Answer::Value;
            switch (binding.shape) {
            case Shape::Function: break;
            case Shape::Async: answer = NyMemberFact::Answer::Promise; break;
            case Shape::Subscription: answer = NyMemberFact::Answer::Subscription; break;
            case Shape::Task: answer = NyMemberFact::Answer::Task; break;
            }
            facts.push_back({ binding.path, binding.length, answer, binding.route });
        }
    return facts;
}

std::expected<void, ScriptError> NyLogicRuntime::init(script::Context& context, capability::Catalogue const& catalogue)
{
    JSContextRef ctx = script::global_context(context);
    VELMORA_TRY_VOID(install_feature_snapshot(context, catalogue));
    VELMORA_TRY(ny_object(ctx));
    VELMORA_TRY_VOID(install_env(ctx));
    VELMORA_TRY_VOID(install_host(context));
    VELMORA_TRY_VOID(install_device(ctx));
    VELMORA_TRY_VOID(install_surfaces_and_shell(context));
    VELMORA_TRY_VOID(install_page_ui(ctx));
    VELMORA_TRY_VOID(install_shell_tray(ctx));
    return install_media_and_files(context);
}

std::expected<void, ScriptError> NyLogicRuntime::init(script::Context& context, std::shared_ptr<nyapp::NyApp> const& app)
{
    if (!app)
        return std::unexpected(ScriptError::context_closed());
    // Bindings find their app through the worker's runtime context of this logic context.
    auto lookup = [](script::Context& context) { return nyapp::current_nyapp(context); };
    return install_ny_api(context, logic_app_info(app, lookup));
}

std::expected<void, ScriptError> install_ny_api(script::Context& context, LogicAppInfo info)
{
    if (!bind_logic_app(context, std::move(info)))
        return std::unexpected(ScriptError::context_closed());
    return NyLogicRuntime::init(context);
}

}
