#include <velmora/nyapp/manager/runtime_info.h>

#include <velmora/base/text/strings.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/app/routes.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora::nyapp {

namespace {

// Paths as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(std::filesystem::path const& path)
{
    return base::utf8_lossy(path.string());
}

json::Value optional_text(std::optional<std::string> const& text)
{
    return text ? json::Value(*text) : json::Value(nullptr);
}

NyAppRuntimeTabBarInfo tab_bar_info(TabBar const& bar)
{
    NyAppRuntimeTabBarInfo info;
    info.presentation = bar.presentation == TabBarPresentation::Immersive ? "immersive" : "standard";
    switch (bar.visibility) {
    case TabBarVisibilityPreference::Auto:
        info.visibility = "auto";
        info.effective_visible = bar.route_visible;
        break;
    case TabBarVisibilityPreference::Visible:
        info.visibility = "visible";
        info.effective_visible = true;
        break;
    case TabBarVisibilityPreference::Hidden:
        info.visibility = "hidden";
        info.effective_visible = false;
        break;
    }
    info.route_visible = bar.route_visible;
    info.selected_index = bar.selected_index;
    for (std::size_t i = 0; i < bar.items.size(); ++i) {
        auto const& item = bar.items[i];
        info.items.push_back({ i, item.text, item.icon_path, item.badge, item.red_dot });
    }
    return info;
}

}

std::string_view status_text(NyApp const& app)
{
    switch (app.session().status()) {
    case NyAppSessionStatus::Opening:
        return "opening";
    case NyAppSessionStatus::Opened:
        return "opened";
    case NyAppSessionStatus::Closing:
        return "closing";
    case NyAppSessionStatus::Restarting:
        return "restarting";
    case NyAppSessionStatus::Closed:
        break;
    }
    return "closed";
}

NyAppRuntimeInfo runtime_info(NyApp& app, NyApps const* manager)
{
    NyAppRuntimeInfo info;
    auto const config = app.config_snapshot();
    info.appid = app.appid();
    info.app_name = config.app_name;
    info.version = config.version;
    info.release_type = app.channel() == Channel::Draft ? "draft" : "release";
    info.session_id = app.session().id();
    info.status = std::string(status_text(app));
    info.is_home = app.is_home();
    info.initial_route = config.get_initial_route();
    for (auto const& page : config.pages)
        info.page_entries.push_back({ page.name, page.path });
    {
        auto guard = app.lock_state();
        if (guard.state.tab_bar && guard.state.tab_bar->has_item_count_in_range())
            info.tab_bar = tab_bar_info(*guard.state.tab_bar);
        std::lock_guard stack(guard.state.page_stack.mutex);
        info.page_stack.assign(guard.state.page_stack.value.begin(), guard.state.page_stack.value.end());
    }
    // The stack holds instance ids; the snapshot reports the paths of those pages, looked up
    // once the stack's lock is released (the instances' lock comes first).
    for (auto& entry : info.page_stack)
        if (auto page = NyApps::get_page_by_instance_id_str(app, entry))
            entry = page->path();
    if (manager) {
        info.current_page = manager->services().pages->peek_current_page_path(app);
        if (info.current_page)
            info.navigation_bar = navigation_bar_info(get_navbar_state(app, *info.current_page));
        auto const stack = manager->app_stack();
        info.in_stack = std::find(stack.begin(), stack.end(), app.appid()) != stack.end();
    }
    info.nyapp_dir = path_text(app.nyapp_dir());
    info.data_dir = path_text(app.user_data_dir());
    info.cache_dir = path_text(app.user_cache_dir());
    info.logic_features = app.logic_features();
    return info;
}

json::Value NyAppRuntimeInfo::to_json() const
{
    json::Value value = json::Value::object();
    value["appid"] = appid;
    value["app_name"] = app_name;
    value["version"] = version;
    value["release_type"] = release_type;
    value["session_id"] = session_id;
    value["status"] = status;
    value["in_stack"] = in_stack;
    value["is_home"] = is_home;
    value["current_page"] = optional_text(current_page);
    value["initial_route"] = initial_route;
    value["pages_count"] = page_entries.size();
    value["page_entries"] = json::Value::array();
    for (auto const& page : page_entries)
        value["page_entries"].push_back({ { "name", page.name }, { "path", page.path } });
    value["page_stack"] = page_stack;
    if (tab_bar) {
        json::Value bar = json::Value::object();
        bar["presentation"] = tab_bar->presentation;
        bar["visibility"] = tab_bar->visibility;
        bar["route_visible"] = tab_bar->route_visible;
        bar["effective_visible"] = tab_bar->effective_visible;
        bar["selected_index"] = tab_bar->selected_index;
        bar["items"] = json::Value::array();
        for (auto const& item : tab_bar->items) {
            json::Value entry = json::Value::object();
            entry["index"] = item.index;
            entry["text"] = optional_text(item.text);
            entry["icon_path"] = optional_text(item.icon_path);
            entry["badge"] = optional_text(item.badge);
            entry["red_dot"] = item.red_dot;
            bar["items"].push_back(std::move(entry));
        }
        value["tab_bar"] = std::move(bar);
    } else {
        value["tab_bar"] = nullptr;
    }
    if (navigation_bar) {
        json::Value style = json::Value::object();
        style["background_color"] = optional_text(navigation_bar->runtime_style.background_color);
        style["foreground_color"] = optional_text(navigation_bar->runtime_style.foreground_color);
        style["divider_color"] = optional_text(navigation_bar->runtime_style.divider_color);
        json::Value bar = json::Value::object();
        bar["title"] = navigation_bar->title;
        bar["home_button"] = navigation_bar->home_button;
        bar["home_button_visible"] = navigation_bar->home_button_visible;
        bar["runtime_style"] = std::move(style);
        value["navigation_bar"] = std::move(bar);
    } else {
        value["navigation_bar"] = nullptr;
    }
    value["nyapp_dir"] = nyapp_dir;
    value["data_dir"] = data_dir;
    value["cache_dir"] = cache_dir;
    json::Value features = json::Value::object();
    for (auto const& [key, list] : logic_features)
        features[key] = list;
    value["logic_features"] = std::move(features);
    return value;
}


namespace {

std::optional<std::string> colour_text(std::optional<PageChromeColor> const& colour)
{
    return colour ? std::optional<std::string>(colour->to_string()) : std::nullopt;
}

}

NavigationBarState get_navbar_state(NyApp& app, std::string_view path)
{
    // 1. The configured page the path names once its query and fragment are cut off.
    auto bare = path.substr(0, path.find('?'));
    bare = bare.substr(0, bare.find('#'));
    auto const configured = find_page_path(app.config_snapshot(), bare);
    std::string const fallback = configured ? *configured : std::string(path);
    // 2-3.
    auto page = NyApps::get_page(app, path);
    if (!page)
        page = NyApps::get_page(app, fallback);
    if (page) {
        if (auto state = page->navigation_bar_state())
            return *state;
    }
    return PageConfig {}.create_navbar_state();
}

NyAppRuntimeNavigationBarInfo navigation_bar_info(NavigationBarState const& state)
{
    auto const& language = nyapp_host_hooks().display_language;
    NyAppRuntimeNavigationBarInfo info;
    info.title = state.title(language ? language() : std::string());
    info.home_button = state.home_button == VisibilityPreference::Auto ? "auto" : "hidden";
    info.home_button_visible = state.home_button == VisibilityPreference::Auto && state.show_home_button;
    info.runtime_style = { colour_text(state.runtime_style.background_color),
        colour_text(state.runtime_style.foreground_color), colour_text(state.runtime_style.divider_color) };
    return info;
}

NyAppMoreActions more_actions(NyApp& app)
{
    return app.lock_state().state.more_actions;
}

bool activate_more_action(NyApp& app, LogicWorkerServices& logic, std::uint64_t generation, std::uint64_t index)
{
    std::size_t count = 0;
    {
        auto guard = app.lock_state();
        if (guard.state.more_actions.generation != generation)
            return false;
        count = guard.state.more_actions.items.size();
    }
    if (index >= count)
        return false;
    return logic.publish_app_event(app.appid(), fmt::format("ny.moreActions:{}:{}", generation, index), std::nullopt);
}

AppOrientation get_app_orientation(NyApp& app)
{
    return app.lock_state().state.orientation.value_or(AppOrientation {});
}

AppOrientation get_page_orientation(NyApp& app, std::string_view path)
{
    auto orientation = get_app_orientation(app);
    if (auto page = NyApps::get_page(app, path)) {
        if (auto override = page->orientation_override()) {
            if (override->mode)
                orientation.mode = *override->mode;
            if (override->rotation)
                orientation.rotation = *override->rotation;
        }
    }
    if (orientation.rotation != 180 || orientation.mode == PageOrientation::Auto)
        orientation.rotation = 0;
    return orientation;
}

}
