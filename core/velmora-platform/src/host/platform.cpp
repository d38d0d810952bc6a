#include <velmora/platform/platform.h>

#include <velmora/platform/desktop_services.h>
#include <velmora/platform/ui_callbacks.h>

#include "forwarding.h"

#include <fmt/format.h>

namespace velmora::platform {

using detail::check;
using detail::hold;

char const* to_name(NyAppOpenMode mode) { return mode == NyAppOpenMode::Panel ? "Panel" : "Normal"; }

char const* to_name(AnimationType type)
{
    switch (type) {
    case AnimationType::Forward:
        return "Forward";
    case AnimationType::Backward:
        return "Backward";
    case AnimationType::None:
        break;
    }
    return "None";
}

char const* to_name(OpenUrlTarget target)
{
    switch (target) {
    case OpenUrlTarget::SelfTarget:
        return "SelfTarget";
    case OpenUrlTarget::NewBrowserTab:
        return "NewBrowserTab";
    case OpenUrlTarget::AsideBrowser:
        return "AsideBrowser";
    case OpenUrlTarget::External:
        break;
    }
    return "External";
}

std::string to_diagnostic(ShowNyApp const& r)
{
    return fmt::format(R"(ShowNyApp {{ appid: "{}", title: "{}", webtag: "{}", session_id: {}, open_mode: {}, panel_id: "{}" }})",
        r.appid, r.title, r.webtag, r.session_id, to_name(r.open_mode), r.panel_id);
}

std::expected<void, PlatformError> Platform::check_options(PlatformOptions const& options)
{
    for (auto const& [what, dir] : { std::pair { "data", &options.data_dir }, std::pair { "cache", &options.cache_dir } })
        if (!std::filesystem::path(*dir).is_absolute())
            return std::unexpected(PlatformError::invalid_parameter(fmt::format("the {} directory is not an absolute path: '{}'", what, *dir)));
    return {};
}

std::shared_ptr<Platform> Platform::create(PlatformOptions options)
{
    return std::shared_ptr<Platform>(new Platform(std::move(options)));
}

Platform::Platform(PlatformOptions options)
    : m_data_dir(std::move(options.data_dir))
    , m_cache_dir(std::move(options.cache_dir))
    , m_locale(std::move(options.locale))
    , m_app_identifier(std::move(options.app_identifier))
    , m_device_sources(std::move(options.device_sources))
    , m_assets(options.bundle_dirs.empty() ? std::vector { default_bundle_dir() } : std::move(options.bundle_dirs))
    , m_ui(std::move(options.ui))
{
    m_market_name = options.market_name ? std::move(*options.market_name) : read_market_name(m_device_sources);
}

UiCallbacks& Platform::ui() const { return m_ui ? *m_ui : ui_callbacks(); }

std::expected<std::string, PlatformError> Platform::read_asset(std::string_view path) const
{
    return m_assets.read_asset(path);
}

Result Platform::show_nyapp(ShowNyApp const& r) const
{
    return check(ui().open_nyapp(r.appid, r.webtag, r.session_id, static_cast<std::int32_t>(r.open_mode), r.panel_id),
        fmt::format("Failed to show nyapp: {}", to_diagnostic(r)));
}

Result Platform::hide_nyapp(std::string const& appid, std::uint64_t session_id) const
{
    return check(ui().close_nyapp(appid, session_id),
        fmt::format("Failed to hide nyapp: appid={}, session_id={}", appid, session_id));
}

Result Platform::navigate(std::string const& appid, std::string const& webtag, AnimationType animation) const
{
    return check(ui().navigate(appid, webtag, static_cast<std::int32_t>(animation)),
        fmt::format("Failed to navigate: appid={}, webtag={}, animation_type={}", appid, webtag, to_name(animation)));
}

std::expected<OpenUrlResult, PlatformError> Platform::open_url(OpenUrlRequest const& r) const
{
    auto& ui = this->ui();
    if (!ui.open_url(r.owner_appid, r.owner_session_id, r.url, static_cast<std::int32_t>(r.target)))
        return std::unexpected(PlatformError::platform(
            fmt::format("Failed to open URL: owner_appid={}, owner_session_id={}, url={}, target={}", r.owner_appid,
                r.owner_session_id, r.url, to_name(r.target))));
    auto tab_id = ui.take_opened_url_tab_id();
    if (tab_id.empty())
        return OpenUrlResult {};
    return OpenUrlResult { std::move(tab_id) };
}

Result Platform::activate_browser_tab(std::string const& tab_id) const
{
    return check(ui().activate_browser_tab(tab_id), fmt::format("Failed to activate browser tab: {}", tab_id));
}

void Platform::request_nyapp_main_activation(std::string const& appid) const
{
    ui().request_nyapp_main_activation(appid);
}

Result Platform::set_tray_visible(bool visible) const
{
    return check(ui().set_tray_visible(visible), "Failed to set tray visibility");
}

Result Platform::set_tray_click_intercept(bool intercept) const
{
    return check(ui().set_tray_click_intercept(intercept), "Failed to set tray click intercept");
}

Result Platform::set_tray_icon(std::string const& icon) const
{
    return check(ui().set_tray_icon(icon), "Failed to set tray icon");
}

Result Platform::set_tray_menu(std::vector<TrayMenuItem> const& items) const
{
    return check(ui().set_tray_menu(items), "Failed to set tray menu");
}

Result Platform::set_tray_title(std::string const& text) const
{
    return check(ui().set_tray_title(text), "Failed to set tray title");
}

Result Platform::set_autostart_enabled(bool enabled) const
{
    auto& ui = this->ui();
    if (!ui.autostart_is_supported())
        return std::unexpected(PlatformError::platform("autostart requires a desktop session with login items"));
    return check(ui.autostart_set_enabled(enabled), "Failed to update login item registration");
}

std::expected<std::string, PlatformError> Platform::notification_permission() const
{
    auto& ui = this->ui();
    auto word = ui.notification_permission();
    if (!word.empty())
        return word;
    auto last_error = ui.notification_last_error();
    return std::unexpected(
        PlatformError::platform(last_error.empty() ? std::string("notification request failed") : last_error));
}

Result Platform::notification_cancel(std::string const& id) const
{
    auto& ui = this->ui();
    if (ui.notification_cancel(id))
        return {};
    return std::unexpected(PlatformError::platform(ui.notification_last_error()));
}

std::expected<std::string, PlatformError> Platform::get_app_identifier() const
{
    if (m_app_identifier.empty())
        return std::unexpected(PlatformError::platform("Failed to get bundle identifier"));
    return m_app_identifier;
}

Result Platform::exit() const { return check(ui().exit_app(), "Failed to exit app"); }

DeviceInfo Platform::device_info() const { return read_device_info(m_market_name, m_device_sources); }

ScreenInfo Platform::screen_info() const
{
    auto screens = desktop_services().screens;
    return screens ? screens->main_screen().value_or(ScreenInfo {}) : ScreenInfo {};
}

bool Platform::location_services_enabled() const { return location_service_available(); }

Result Platform::make_phone_call(std::string const&) const
{
    return std::unexpected(PlatformError::not_supported("makePhoneCall is not supported on Linux"));
}

Result Platform::vibrate() const
{
    return std::unexpected(PlatformError::not_supported("Vibration not available on Linux"));
}

}
