#include <velmora/platform/platform.h>

#include <velmora/platform/ui_callbacks.h>

#include "forwarding.h"

#include <fmt/format.h>

namespace velmora::platform {

using detail::check;
using detail::hold;

std::string to_diagnostic(SurfaceContent const& content)
{
    if (auto const* page = std::get_if<PageContent>(&content))
        return fmt::format(R"(Page {{ webtag: "{}" }})", page->webtag);
    return fmt::format(R"(Url {{ url: "{}" }})", std::get<UrlContent>(content).url);
}

char const* to_name(SurfaceKind kind) { return kind == SurfaceKind::Overlay ? "Overlay" : "Window"; }

char const* to_text(ManagedSurfaceRole role)
{
    switch (role) {
    case ManagedSurfaceRole::Main:
        return "main";
    case ManagedSurfaceRole::Aside:
        return "aside";
    case ManagedSurfaceRole::Float:
        return "float";
    case ManagedSurfaceRole::Unspecified:
        break;
    }
    return "";
}

Result Platform::update_navbar_ui(std::string const& appid) const
{
    return check(ui().update_navbar_ui(appid), fmt::format("Failed to update NavigationBar UI for appId: {}", appid));
}

void Platform::update_tabbar_ui_async(std::string const& appid, Done<void> done) const
{
    native_call_ui(
        [ui = hold(m_ui), appid](std::uint64_t id) -> Result {
            ui->update_tabbar_ui_async(appid, id);
            return {};
        },
        std::move(done));
}

void Platform::measure_page_chrome_capsule(std::string const& appid, Done<std::optional<std::string>> done,
    std::optional<std::chrono::milliseconds> deadline) const
{
    native_call(
        [ui = hold(m_ui), appid](std::uint64_t id) -> Result {
            ui->get_capsule_rect(appid, id);
            return {};
        },
        [done = std::move(done)](std::expected<std::string, PlatformError> answer) mutable {
            if (!answer)
                return done(std::unexpected(std::move(answer).error()));
            if (*answer == "null")
                return done(std::optional<std::string> {});
            done(std::optional<std::string>(std::move(*answer)));
        },
        deadline);
}

void Platform::apply_page_chrome_revision(std::string const& appid, Done<void> done) const
{
    if (auto navbar = update_navbar_ui(appid); !navbar)
        return done(std::unexpected(std::move(navbar).error()));
    update_tabbar_ui_async(appid, std::move(done));
}

Result Platform::apply_nyapp_appearance(std::string const& appid, bool dark) const
{
    return check(ui().apply_appearance(appid, dark), fmt::format("Failed to apply appearance for appId: {}", appid));
}

Result Platform::present_surface(SurfaceRequest const& r) const
{
    auto const* page = std::get_if<PageContent>(&r.content);
    auto const* url = std::get_if<UrlContent>(&r.content);
    PresentSurfaceArgs args {
        .id = r.id,
        .appid = r.appid,
        .owner_session_id = r.owner_session_id,
        .content = page ? 0 : 1,
        .webtag = page ? page->webtag : std::string(),
        .url = url ? url->url : std::string(),
        .kind = static_cast<std::int32_t>(r.kind),
        .width = r.width,
        .height = r.height,
        .width_ratio = r.width_ratio,
        .height_ratio = r.height_ratio,
        .position = r.position,
        .role = r.role,
        .close_button = r.close_button,
        .dismiss_on_outside = !r.keep_on_outside_click,
        .modal = r.modal,
        .ephemeral_web_data = r.ephemeral_web_data,
        .url_callback = r.url_callback,
        .browser_tab_id = r.browser_tab_id.value_or(""),
        .chrome = r.chrome,
    };
    return check(ui().present_surface(args),
        fmt::format("Failed to present surface: id={}, appid={}, content={}, kind={}", r.id, r.appid,
            to_diagnostic(r.content), to_name(r.kind)));
}

Result Platform::show_surface(std::string const& appid, std::string const& id) const
{
    return check(ui().show_surface(id, appid), fmt::format("Failed to show surface: id={}, appid={}", id, appid));
}

Result Platform::hide_surface(std::string const& appid, std::string const& id) const
{
    return check(ui().hide_surface(id, appid), fmt::format("Failed to hide surface: id={}, appid={}", id, appid));
}

Result Platform::ensure_managed_surface_provider(std::string const& id, ManagedSurfaceProvider const& provider,
    ManagedSurfaceRole role, std::optional<std::string> const& edge) const
{
    bool done;
    if (auto const* native = std::get_if<NativeSurfaceProvider>(&provider))
        done = ui().open_managed_native_surface(
            id, native->capability, native->instance_key.value_or(""), to_text(role), edge.value_or(""));
    else
        done = ui().set_managed_surface_visible(id, true, to_text(role), edge.value_or(""));
    if (done)
        return {};
    return std::unexpected(
        PlatformError::asset_not_found(fmt::format("cannot ensure managed surface provider: id={}", id)));
}

Result Platform::destroy_managed_surface_provider(std::string const& id, ManagedSurfaceRole role) const
{
    if (ui().destroy_managed_surface(id, to_text(role)))
        return {};
    return std::unexpected(
        PlatformError::asset_not_found(fmt::format("cannot destroy managed surface provider: id={}", id)));
}

Result Platform::start_pull_down_refresh(std::string const& appid, std::string const& webtag) const
{
    return check(ui().start_pull_down_refresh(appid, webtag), "Failed to start pull down refresh");
}

Result Platform::stop_pull_down_refresh(std::string const& appid, std::string const& webtag) const
{
    return check(ui().stop_pull_down_refresh(appid, webtag), "Failed to stop pull down refresh");
}

}
