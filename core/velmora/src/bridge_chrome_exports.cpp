#include <velmora/bridge/chrome_exports.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/page_instance.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/package/page_config.h>

#include <nlohmann/json.hpp>

namespace velmora::bridge {

namespace {

constexpr std::string_view FALLBACK_MORE_ACTIONS = R"({"generation":0,"items":[]})";

std::uint32_t argb(std::uint32_t rgba) { return (rgba >> 8) | (rgba << 24); }

std::uint32_t rgba(nyapp::PageChromeColor const& color)
{
    return (std::uint32_t(color.red) << 24) | (std::uint32_t(color.green) << 16) | (std::uint32_t(color.blue) << 8)
        | color.alpha;
}

std::optional<std::uint32_t> rgba(std::optional<app_context::Color> color)
{
    if (!color)
        return std::nullopt;
    return ((*color & 0xFFFFFFu) << 8) | 0xFFu;
}

std::uint32_t pick(std::optional<nyapp::PageChromeColor> const& page, std::optional<app_context::Color> theme,
    std::uint32_t fallback)
{
    if (page)
        return rgba(*page);
    return rgba(theme).value_or(fallback);
}

app_context::ThemeStyle const* theme_style(bool dark)
{
    auto const* config = app_context::app_config();
    if (!config || !config->theme)
        return nullptr;
    auto const& style = dark ? config->theme->dark : config->theme->light;
    return style ? &*style : nullptr;
}

std::string_view page_path_of(std::string_view path) { return path.substr(0, path.find_first_of("?#")); }

}

std::string text_style_of(std::uint32_t foreground_rgba)
{
    auto sum = ((foreground_rgba >> 24) & 0xFF) + ((foreground_rgba >> 16) & 0xFF) + ((foreground_rgba >> 8) & 0xFF);
    return sum < 384 ? "black" : "white";
}

NavigationBarState navigation_bar_state_of(nyapp::NavigationBarState const& page, bool dark,
    app_context::ThemeStyle const* theme, std::string title, bool refresh_enabled)
{
    auto style = page.effective_style();
    auto themed = [&](auto member) { return theme ? theme->*member : std::optional<app_context::Color>(); };
    using T = app_context::ThemeStyle;
    auto background = pick(style.background_color, themed(&T::surface_background_color), dark ? 0x1C1C1EFF : 0xFFFFFFFF);
    auto foreground = pick(style.foreground_color, themed(&T::foreground_color), dark ? 0xFFFFFFFF : 0x000000FF);
    auto divider = pick(style.divider_color, themed(&T::separator_color), dark ? 0x38383AFF : 0xE5E5EAFF);
    auto capsule = [&](std::optional<app_context::Color> color, std::uint32_t dark_default, std::uint32_t light_default) {
        return argb(rgba(color).value_or(dark ? dark_default : light_default));
    };
    return {
        .background_color = argb(background),
        .foreground_color = argb(foreground),
        .divider_color = argb(divider),
        .text_style = text_style_of(foreground),
        .title_text = std::move(title),
        .show_navbar = page.show_navbar,
        .show_back_button = page.show_back_button,
        .show_home_button = page.home_button_visible(),
        .show_refresh_button = refresh_enabled,
        .capsule_background_color = capsule(themed(&T::surface_background_color), 0x1C1C1EFF, 0xFFFFFFFF),
        .capsule_foreground_color = capsule(themed(&T::foreground_color), 0xFFFFFFFF, 0x000000FF),
        .capsule_divider_color = capsule(themed(&T::separator_color), 0x545458FF, 0xD1D1D6FF),
        .capsule_interaction_color = capsule(themed(&T::selection_background_color), 0x3A3A3CFF, 0xE5E5EAFF),
    };
}

NavigationBarState get_navigation_bar_state(std::string_view app_id, std::string_view path)
{
    auto manager = nyapp::registry_manager();
    auto app = manager ? manager->live(app_id) : nullptr;
    if (!app)
        return {};
    auto page_path = page_path_of(path);
    auto page = nyapp::NyApps::get_page(*app, page_path);
    auto state = page ? page->navigation_bar_state() : std::nullopt;
    if (!state)
        return {};
    bool dark = app->lock_state().state.resolved_appearance == nyapp::ResolvedAppearance::Dark;
    return navigation_bar_state_of(*state, dark, theme_style(dark), state->title(get_display_language()),
        nyapp::NyApps::is_pull_down_refresh_enabled(*app, page_path));
}

bool is_pull_down_refresh_enabled(std::string_view app_id, std::string_view path)
{
    auto manager = nyapp::registry_manager();
    auto app = manager ? manager->live(app_id) : nullptr;
    return app && nyapp::NyApps::is_pull_down_refresh_enabled(*app, path);
}

std::string get_nyapp_more_actions(std::string_view app_id)
{
    auto manager = nyapp::registry_manager();
    auto app = manager ? manager->live(app_id) : nullptr;
    if (!app)
        return std::string(FALLBACK_MORE_ACTIONS);
    nyapp::NyAppMoreActions actions = app->lock_state().state.more_actions;
    json::Value items = json::Value::array();
    for (auto const& item : actions.items)
        items.push_back({ { "label", item.label }, { "iconPath", item.icon_path } });
    try {
        return json::Value { { "generation", actions.generation }, { "items", std::move(items) } }.dump();
    } catch (nlohmann::json::exception const&) {
        // Text that is not UTF-8 cannot be written; the menu is then shown empty.
        return std::string(FALLBACK_MORE_ACTIONS);
    }
}

}
