/*
 * Builds the records from which the user interface draws an app's navigation bar, tab bar and
 * extra menu. The exports that take an app id check their text, look up the live app and answer
 * with an empty record, none or false when it is missing. What they read under the app's state
 * lock is copied out first, and the record is built from the copy. Colours are worked out as RGBA
 * and turned into ARGB last. One atomic override holds the simulated host class: it decides which
 * tab items are counted, and a change of it loads the live pages again.
 */
#include <velmora/bridge/chrome_exports.h>

#include "bridge_guard.h"

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/host/observe.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/page_instance.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/package/host_class.h>
#include <velmora/nyapp/package/page_config.h>
#include <velmora/nyapp/package/tab_bar.h>

#include <atomic>


namespace velmora::bridge {

namespace {

// Moves alpha from the lowest byte to the highest: 0x1C1C1EFF becomes 0xFF1C1C1E. Applying it
// twice would scramble the channels, so it belongs only where a record is filled.
std::uint32_t argb(std::uint32_t rgba) { return (rgba >> 8) | (rgba << 24); }

// The casts come before the shifts so that a red of 128 or more is not shifted into the sign bit
// of an int.
std::uint32_t rgba(nyapp::PageChromeColor const& color)
{
    return (std::uint32_t(color.red) << 24) | (std::uint32_t(color.green) << 16) | (std::uint32_t(color.blue) << 8)
        | color.alpha;
}

// A theme colour keeps only its low 24 bits and is always made opaque: 0x80123456 gives
// 0x123456FF. An absent colour stays absent, so the caller can still fall back.
std::optional<std::uint32_t> rgba(std::optional<app_context::Color> color)
{
    if (!color)
        return std::nullopt;
    return ((*color & 0xFFFFFFu) << 8) | 0xFFu;
}

// The page's colour wins over the theme's, and the theme's over the fallback. Only the page's
// colour brings its own alpha; the fallback must already be RGBA.
std::uint32_t pick(std::optional<nyapp::PageChromeColor> const& page, std::optional<app_context::Color> theme,
    std::uint32_t fallback)
{
    if (page)
        return rgba(*page);
    return rgba(theme).value_or(fallback);
}

// Null when there is no configuration, no theme or no style for this scheme; callers then use
// their defaults. The pointer leads into the configuration and owns nothing.
app_context::ThemeStyle const* theme_style(bool dark)
{
    auto const* config = app_context::app_config();
    if (!config || !config->theme)
        return nullptr;
    auto const& style = dark ? config->theme->dark : config->theme->light;
    return style ? &*style : nullptr;
}

// Cuts the query and fragment: "pages/a?x=1#y" gives "pages/a". With neither present,
// find_first_of gives npos and the whole path stays. The result is a view into the caller's text.
std::string_view page_path_of(std::string_view path) { return path.substr(0, path.find_first_of("?#")); }

}

// Sums red, green and blue, ignoring alpha, and splits at 384, which is three times 128. Black
// sums to 0 and gives "black"; white sums to 765 and gives "white". The argument must be RGBA,
// since ARGB would count alpha as a channel.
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
    // The capsule takes the theme's colour or a default and never the page's, so a page that
    // recolours its bar leaves the capsule as it was.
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

// An unknown app, a page that is not found and a page without a navigation bar state all give the
// same empty record.
NavigationBarState get_navigation_bar_state(std::string_view app_id, std::string_view path)
{
    VELMORA_BRIDGE_TEXT(app_id, path);
    auto manager = nyapp::registry_manager();
    auto app = manager ? manager->live(app_id) : nullptr;
    if (!app)
        return {};
    auto page_path = page_path_of(path);
    auto page = nyapp::NyApps::get_page(*app, page_path);
    auto state = page ? page->navigation_bar_state() : std::nullopt;
    if (!state)
        return {};
    // The lock is held by a temporary and ends with this statement, so the calls below run without
    // it.
    bool dark = app->lock_state().state.resolved_appearance == nyapp::ResolvedAppearance::Dark;
    return navigation_bar_state_of(*state, dark, theme_style(dark), state->title(get_display_language()),
        nyapp::NyApps::is_pull_down_refresh_enabled(*app, page_path));
}

bool is_pull_down_refresh_enabled(std::string_view app_id, std::string_view path)
{
    VELMORA_BRIDGE_TEXT(app_id, path);
    auto manager = nyapp::registry_manager();
    auto app = manager ? manager->live(app_id) : nullptr;
    return app && nyapp::NyApps::is_pull_down_refresh_enabled(*app, path);
}

MoreActions get_nyapp_more_actions(std::string_view app_id)
{
    VELMORA_BRIDGE_TEXT(app_id);
    auto manager = nyapp::registry_manager();
    auto app = manager ? manager->live(app_id) : nullptr;
    if (!app)
        return {};
    // A copy taken under the lock, which is released at the end of the statement. The loop can
    // then move the strings out without emptying the app's own list.
    nyapp::NyAppMoreActions actions = app->lock_state().state.more_actions;
    MoreActions menu { .generation = actions.generation, .items = {} };
    for (auto& item : actions.items) {
        // A menu entry with text that is not UTF-8 cannot be drawn; the menu is then shown empty.
        if (base::first_invalid_utf8({ item.label, item.icon_path }))
            return {};
        menu.items.push_back({ std::move(item.label), std::move(item.icon_path) });
    }
    return menu;
}

namespace {

// 0 none, 1 mobile, 2 desktop.
std::atomic<std::uint8_t> s_host_class_override { 0 };

// Codes 0 and 2 both count as desktop, so having no override behaves like an explicit desktop one.
bool effective_mobile(std::uint8_t override_code) { return override_code == 1; }

// Loads the documents of the live apps again. The pages are gathered under both locks and reloaded
// after these are released; the shared pointers keep each page alive in between.
void reserve_live_pages()
{
    auto manager = nyapp::registry_manager();
    if (!manager)
        return;
    for (auto const& app : manager->live_apps()) {
        std::vector<std::shared_ptr<nyapp::PageInstance>> pages;
        {
            auto guard = app->lock_state();
            std::lock_guard instances(guard.state.page_instances.mutex);
            for (auto const& [id, page] : guard.state.page_instances.value)
                pages.push_back(page);
        }
        for (auto const& page : pages) {
            // A page without a web view has nothing to reload, and one whose document is already
            // leaving is let go.
            if (!page->has_webview() || page->document_is_departing())
                continue;
            // The old document's pending work is cancelled before the new one is loaded. A failed
            // load is logged and the remaining pages still get their turn.
            page->cancel_bridge_work("Page unloaded");
            if (auto served = page->load_html(); !served)
                VELMORA_LOG_WARN("velmora::apple", "failed to re-serve page after a host class change: {}",
                    served.error().to_string());
        }
    }
}

// Gives positions in the full item list, in order: if the second of three items is hidden on this
// host, the result is 0 and 2.
std::vector<std::size_t> shown_items(nyapp::TabBar const& bar, nyapp::HostClass host_class)
{
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < bar.items.size(); ++i)
        if (bar.items[i].shows_on(host_class))
            shown.push_back(i);
    return shown;
}

std::shared_ptr<nyapp::NyApp> running_app(std::string_view app_id)
{
    auto manager = nyapp::registry_manager();
    return manager ? manager->live(app_id) : nullptr;
}

}

nyapp::HostClass simulated_host_class()
{
    return effective_mobile(s_host_class_override.load()) ? nyapp::HostClass::Mobile : nyapp::HostClass::Desktop;
}

void set_simulated_host_class(bool mobile)
{
    // The new value is stored before any page reloads, so code that asks for the host class during
    // the reload sees it. Going from no override to desktop reloads nothing, because the effective
    // class is the same.
    auto previous = s_host_class_override.exchange(mobile ? 1 : 2);
    if (effective_mobile(previous) != mobile)
        reserve_live_pages();
}

TabBar tab_bar_of(nyapp::TabBar const& bar, bool dark, app_context::ThemeStyle const* theme,
    nyapp::HostClass host_class, bool pad, bool host_dark)
{
    auto themed = [&](auto member) { return theme ? theme->*member : std::optional<app_context::Color>(); };
    using T = app_context::ThemeStyle;
    auto color = pick(bar.style.foreground_color, themed(&T::muted_foreground_color), dark ? 0xAEAEB2FF : 0x666666FF);
    // The default selected caption is a blue that reads at 4.5:1 on the default bar, small
    // as the caption is, in either scheme.
    auto selected
        = pick(bar.style.selected_foreground_color, themed(&T::accent_color), dark ? 0x0A84FFFF : 0x0958D9FF);
    // Any presentation other than Standard gets 0 for background and border, which is fully
    // transparent in ARGB.
    bool opaque = bar.presentation == nyapp::TabBarPresentation::Standard;
    auto background = pick(bar.style.background_color, themed(&T::surface_background_color), dark ? 0x1C1C1EFF : 0xFFFFFFFF);
    auto border = pick(bar.style.divider_color, themed(&T::separator_color), dark ? 0x38383AFF : 0xF0F0F0FF);
    auto count = static_cast<std::int32_t>(shown_items(bar, host_class).size());
    // Up to the limit all items fit and the overflow start is -1. Beyond it the last place is
    // given up: 7 items with a limit of 5 start overflowing at 4.
    std::int32_t limit = pad ? 10 : 5;
    // Marks the colours the bar sets itself, not those from theme or defaults: foreground and
    // divider together give 1 + 8 = 9. A dark host leaves the mask at 0.
    std::uint32_t mask = 0;
    if (!host_dark) {
        mask |= bar.style.foreground_color ? 1u : 0u;
        mask |= bar.style.selected_foreground_color ? 2u : 0u;
        mask |= bar.style.divider_color ? 8u : 0u;
    }
    return {
        .color = argb(color),
        .selected_color = argb(selected),
        .background_color = opaque ? argb(background) : 0,
        .border_style = opaque ? argb(border) : 0,
        .position = 0,
        .presentation = static_cast<std::int32_t>(bar.presentation),
        .dimension = 64,
        .items_count = count,
        .is_visible = bar.shown(),
        .is_api_hidden = bar.visibility == nyapp::TabBarVisibilityPreference::Hidden,
        .selected_index = bar.selected_index,
        .overflow_start_index = count > limit ? limit - 1 : -1,
        .styled_mask = mask,
    };
}

// The index asked for counts only shown items, while the index in the answer is the position in
// the full list, the numbering selected_index uses. With positions 0 and 2 shown, asking for 1
// answers with item 2.
std::optional<TabBarItem> tab_bar_item_of(
    nyapp::TabBar const& bar, std::int32_t index, nyapp::HostClass host_class, std::string_view language)
{
    auto shown = shown_items(bar, host_class);
    if (index < 0 || static_cast<std::size_t>(index) >= shown.size())
        return std::nullopt;
    auto position = shown[static_cast<std::size_t>(index)];
    // A copy, because localize_for rewrites the item's texts and the bar is const.
    auto item = bar.items[position];
    item.localize_for(language);
    return TabBarItem {
        .index = static_cast<std::int32_t>(position),
        .page_path = item.page_path,
        .text = item.text.value_or(""),
        .icon_path = item.icon_path.value_or(""),
        .selected = static_cast<std::int32_t>(position) == bar.selected_index,
        .badge = item.badge.value_or(""),
        .has_red_dot = item.red_dot,
    };
}

std::optional<TabBar> get_tab_bar(std::string_view app_id)
{
    VELMORA_BRIDGE_TEXT(app_id);
    auto app = running_app(app_id);
    if (!app)
        return std::nullopt;
    std::optional<nyapp::TabBar> bar;
    bool dark = false;
    {
        // Bar and appearance are read under one lock, so they belong to the same moment.
        auto guard = app->lock_state();
        bar = guard.state.tab_bar;
        dark = guard.state.resolved_appearance == nyapp::ResolvedAppearance::Dark;
    }
    if (!bar)
        return std::nullopt;
    // A host appearance that is not known counts as light.
    return tab_bar_of(*bar, dark, theme_style(dark), simulated_host_class(), pad(), app::APPEARANCE().get().value_or(false));
}

// The bar is read afresh on each call, so an index that was within an earlier items_count can give
// none if the bar has changed since.
std::optional<TabBarItem> get_tab_bar_item(std::string_view app_id, std::int32_t index)
{
    VELMORA_BRIDGE_TEXT(app_id);
    if (index < 0)
        return std::nullopt;
    auto app = running_app(app_id);
    if (!app)
        return std::nullopt;
    auto bar = app->lock_state().state.tab_bar;
    if (!bar)
        return std::nullopt;
    return tab_bar_item_of(*bar, index, simulated_host_class(), get_display_language());
}

}
