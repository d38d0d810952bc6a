/*
 * Reads a page's JSON settings into a typed PageConfig and keeps the navigation bar state that
 * later patches change. from_json maps the page path to a settings file, reads it through the host
 * and hands the parsed value to from_value, which refuses removed keys, tidies the orientation,
 * decodes the nested records and then checks the colors. from_config seeds a bar state from that
 * result. apply_navigation_bar_patch leaves the configured values alone and writes beside them,
 * and title and effective_style lay the runtime values over the configured ones on each read.
 */
#include <velmora/nyapp/package/page_config.h>

#include "decode_helpers.h"

#include <velmora/base/text/strings.h>
#include <velmora/json/text.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/package/package_host.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::nyapp {

namespace {

constexpr std::string_view INDEX_CONFIG = "pages/index/index.json";

json::Result decode_navigation_style(json::Value const& value, NavigationStyle& out)
{
    return json::decode_enum(value, out, { "default", "custom" });
}

// from_value trims and lowers the word first, or erases the key, so on that path one of these
// three exact spellings arrives here.
json::Result decode_orientation(json::Value const& value, PageOrientation& out)
{
    return json::decode_enum(value, out, { "portrait", "landscape", "auto" });
}

// Opaque background and foreground: the page's own content shows through neither.
std::optional<std::string_view> translucent_key(NavigationBarStyle const& style)
{
    if (style.background_color && !style.background_color->is_opaque())
        return "backgroundColor";
    if (style.foreground_color && !style.foreground_color->is_opaque())
        return "foregroundColor";
    // An unset color passes, and the divider is not looked at, so a translucent divider is
    // accepted.
    return std::nullopt;
}

}

json::Result decode(json::Value const& value, NavigationBarStyle& out)
{
    json::RecordReader record(value, "struct NavigationBarStyle", json::Closed::Yes);
    record.optional("backgroundColor", out.background_color);
    record.optional("foregroundColor", out.foreground_color);
    record.optional("dividerColor", out.divider_color);
    return record.finish();
}

json::Result decode(json::Value const& value, NavigationBarConfig& out)
{
    json::RecordReader record(value, "struct NavigationBarConfig", json::Closed::Yes);
    record.defaulted("title", out.title);
    record.defaulted("style", out.style);
    return record.finish();
}

json::Result decode(json::Value const& value, PageConfig& out)
{
    json::RecordReader record(value, "struct PageConfig", json::Closed::Yes);
    record.defaulted("navigationStyle", out.navigation_style, decode_navigation_style);
    record.defaulted("navigationBar", out.navigation_bar);
    record.defaulted("enablePullDownRefresh", out.enable_pull_down_refresh);
    record.optional("pageOrientation", out.page_orientation, decode_orientation);
    return record.finish();
}

NavigationBarState NavigationBarState::from_config(NavigationStyle style, NavigationBarConfig config)
{
    NavigationBarState state;
    state.config = std::move(config);
    state.navigation_style = style;
    // Visibility is worked out once, from the style. Patches change the title, home button and
    // colors but not this flag.
    state.show_navbar = style == NavigationStyle::Default;
    return state;
}

std::string NavigationBarState::title(std::string_view display_language) const
{
    // Presence decides, not content: an empty runtime title still hides the configured one. It is
    // returned as it stands, whatever the language; only the configured title is resolved by
    // language.
    if (runtime_title)
        return *runtime_title;
    return config.title.resolve(display_language);
}

NavigationBarStyle NavigationBarState::effective_style() const
{
    // Each color falls back on its own. With only a runtime background set, the foreground and
    // divider still come from the configuration, and a color set in neither place stays empty.
    auto pick = [](auto const& runtime, auto const& configured) { return runtime ? runtime : configured; };
    return {
        pick(runtime_style.background_color, config.style.background_color),
        pick(runtime_style.foreground_color, config.style.foreground_color),
        pick(runtime_style.divider_color, config.style.divider_color),
    };
}

// Gives the path of the settings file beside a page: "/pages/a.html" becomes "pages/a.json". A
// blank path has none, and a path made only of slashes means the index page.
std::optional<std::string> page_config_file(std::string_view page_path)
{
    if (base::is_blank(page_path))
        return std::nullopt;
    if (page_path == "/")
        return std::string(INDEX_CONFIG);
    auto const first = page_path.find_first_not_of('/');
    if (first == std::string_view::npos)
        return std::string(INDEX_CONFIG);
    auto path = page_path.substr(first);
    auto const dot = path.rfind('.');
    auto const slash = path.rfind('/');
    // A dot counts as the start of an extension only after the last slash. "pages/v1.2/home"
    // therefore keeps its dot and becomes "pages/v1.2/home.json" instead of being cut to
    // "pages/v1.json".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        path = path.substr(0, dot);
    return std::string(path) + ".json";
}

std::expected<PageConfig, NyAppError> PageConfig::from_json(PackageHost const& host, std::string_view page_path)
{
    auto const file = page_config_file(page_path);
    if (!file)
        return PageConfig {};
    auto value = read_json(host, *file);
    if (!value) {
        // Only a missing file falls back to the defaults. Text that does not parse, or a read that
        // fails in another way, goes to the caller as an error.
        if (value.error().kind() == NyAppError::Kind::ResourceNotFound)
            return PageConfig {}; // a page needs no configuration file
        return std::unexpected(std::move(value).error());
    }
    return from_value(std::move(*value), *file);
}

// Takes a value of its own because it rewrites or erases pageOrientation in place before decoding.
std::expected<PageConfig, NyAppError> PageConfig::from_value(json::Value value, std::string_view config_file)
{
    // The file parsed: what it breaks is a rule of its content, said as one ("Invalid parameter:
    // pages/a.json: ..."), never as JSON that does not parse.
    auto invalid = [config_file](std::string text) {
        // Messages built below already begin with the file name, while those from decode begin
        // with a key. This test keeps the name from appearing twice.
        if (text.starts_with(config_file))
            return std::unexpected(NyAppError::invalid_parameter(std::move(text)));
        return std::unexpected(NyAppError::invalid_parameter(fmt::format("{}: {}", config_file, text)));
    };

    // A value that is not an object skips the key checks and goes straight to decode.
    if (value.is_object()) {
        // Looked up before decode, so that an old key is answered with the name of its replacement
        // rather than with the decoder's general message.
        static constexpr std::pair<std::string_view, std::string_view> REMOVED[] = {
            { "navigationBarTitleText", "navigationBar.title" },
            { "navigationBarBackgroundColor", "navigationBar.style.backgroundColor" },
            { "navigationBarTextStyle", "navigationBar.style.foregroundColor" },
        };
        for (auto const& [key, replacement] : REMOVED)
            if (value.contains(key))
                return invalid(fmt::format("{}.{}: removed; use {}", config_file, key, replacement));
        if (value.contains("backgroundColor"))
            return invalid(fmt::format("{}.backgroundColor: removed; page background is host-owned", config_file));

        // An orientation the host cannot honour is dropped with a warning rather than failing
        // the whole page; a known word in other letter case or with blanks is read as that word.
        if (auto orientation = value.find("pageOrientation"); orientation != value.end()) {
            // Stays empty for a value that is not a string, which then takes the warning branch. "
            // Landscape " becomes "landscape" and is written back.
            std::string word;
            if (orientation->is_string())
                word = base::to_ascii_lower(base::trim(orientation->get_ref<std::string const&>()));
            if (word == "auto" || word == "portrait" || word == "landscape") {
                *orientation = word;
            } else {
                // The message has to be built before the erase, which ends the life of the
                // iterator it reads from.
                log::new_log_message(log::LogTag::Native,
                    fmt::format("Ignoring invalid pageOrientation for {}: {}", config_file, json::write_compact(*orientation)))
                    .with_level(log::LogLevel::Warn);
                value.erase("pageOrientation");
            }
        }
    }

    PageConfig config;
    // The reader's words after the key that broke them ("navigationBar.title: invalid type: ...").
    if (auto read = decode(value, config); !read)
        return invalid(read.error().located_text());
    // Runs after decode because it needs typed colors. apply_navigation_bar_patch repeats the rule
    // for runtime colors, so a change to one belongs in both.
    if (auto key = translucent_key(config.navigation_bar.style))
        return invalid(fmt::format("{}.navigationBar.style.{}: expected opaque #RRGGBB", config_file, *key));
    return config;
}

// Each field has two levels that apply_navigation_bar_patch tells apart: no outer value leaves the
// runtime color alone, an outer value with nothing inside clears it, and a color inside replaces
// it.
json::Result decode(json::Value const& value, NavigationBarStylePatch& out)
{
    json::RecordReader record(value, "struct NavigationBarStylePatch", json::Closed::Yes);
    record.defaulted("backgroundColor", out.background_color, detail::decode_patch<PageChromeColor>);
    record.defaulted("foregroundColor", out.foreground_color, detail::decode_patch<PageChromeColor>);
    record.defaulted("dividerColor", out.divider_color, detail::decode_patch<PageChromeColor>);
    return record.finish();
}

json::Result decode(json::Value const& value, NavigationBarPatch& out)
{
    json::RecordReader record(value, "struct NavigationBarPatch", json::Closed::Yes);
    record.defaulted("title", out.title, detail::decode_patch<std::string>);
    record.defaulted("homeButton", out.home_button, detail::decode_present<VisibilityPreference>);
    record.defaulted("style", out.style, detail::decode_patch<NavigationBarStylePatch>);
    return record.finish();
}

std::expected<void, NyAppError> apply_navigation_bar_patch(NavigationBarState& state, NavigationBarPatch const& patch)
{
    // Every check comes before the first write, so a refused patch leaves the whole state as it
    // was, its title included.
    if (patch.style && *patch.style) {
        auto const& style = **patch.style;
        std::pair<std::string_view, Patch<PageChromeColor> const*> const opaque[] = {
            { "backgroundColor", &style.background_color },
            { "foregroundColor", &style.foreground_color },
        };
        // The three steps ask whether the key was given, whether it carries a color, and whether
        // that color is opaque. Clearing a color therefore passes.
        for (auto const& [key, color] : opaque)
            if (*color && **color && !(**color)->is_opaque())
                return std::unexpected(NyAppError::invalid_parameter(fmt::format("navigationBar.style.{}: expected opaque #RRGGBB", key)));
    }

    if (patch.title)
        state.runtime_title = *patch.title;
    if (patch.home_button)
        state.home_button = *patch.home_button;
    if (patch.style) {
        // A style given without content drops all three runtime colors at once, and
        // effective_style falls back to the configured ones. Otherwise each color is changed
        // separately.
        if (!*patch.style) {
            state.runtime_style = {};
        } else {
            auto apply = [](Patch<PageChromeColor> const& change, std::optional<PageChromeColor>& target) {
                if (change)
                    target = *change;
            };
            apply((*patch.style)->background_color, state.runtime_style.background_color);
            apply((*patch.style)->foreground_color, state.runtime_style.foreground_color);
            apply((*patch.style)->divider_color, state.runtime_style.divider_color);
        }
    }
    return {};
}

}
