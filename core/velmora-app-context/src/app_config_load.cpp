/*
 * Builds the application configuration from app.json and adds side panels derived from the
 * optional ui.json. load_app_config fetches both texts and logs failures; read_app_config does the
 * work on text alone, in a fixed order: parse, normalise the theme, validate, merge derived
 * panels. The two sources are treated differently: the first broken rule in app.json refuses the
 * whole configuration, while an unusable part of ui.json is passed over and the rest is kept.
 */
#include <velmora/app_context/app_config.h>

#include "config_decode.h"
#include "semver.h"

#include <velmora/base/text/strings.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <span>

namespace velmora::app_context {

namespace {

constexpr std::string_view LOG_TARGET = "velmora::bootstrap";

// Empty styles and the "auto" appearance say nothing; a theme that says nothing is no theme.
void normalise_theme(AppConfig& config)
{
    if (!config.theme)
        return;
    auto& theme = *config.theme;
    if (theme.light && theme.light->is_empty())
        theme.light.reset();
    if (theme.dark && theme.dark->is_empty())
        theme.dark.reset();
    if (theme.default_appearance == AppearancePreference::Auto)
        theme.default_appearance.reset();
    // Runs after the resets above, because they can empty the theme: one with an empty light style
    // and the "auto" appearance loses both members there and is dropped here.
    if (!theme.light && !theme.dark && !theme.default_appearance)
        config.theme.reset();
}

// The rules one panel must meet beside the panels accepted before it.
std::optional<std::string> check_panel(PanelItem const& item, std::span<PanelItem const> earlier)
{
    bool const is_nyapp = item.content.kind == PanelContentKind::Nyapp;
    if (item.id.empty())
        return std::string("panels.items[].id cannot be empty");
    if (item.label.empty())
        return fmt::format("panel '{}' label cannot be empty", item.id);
    if (is_nyapp && item.content.app_id.empty())
        return fmt::format("panel '{}' content.appId cannot be empty", item.id);
    // Looks only at earlier panels, so each pair is compared once and the error is reported for
    // the later panel of a clash.
    auto const same = [&](auto predicate) { return std::any_of(earlier.begin(), earlier.end(), predicate); };
    if (same([&](PanelItem const& other) { return other.id == item.id; }))
        return fmt::format("duplicate panel id '{}'", item.id);
    if (same([&](PanelItem const& other) { return other.position == item.position; }))
        return fmt::format("only one panel is supported at position '{}'", as_str(item.position));
    // Terminal panels are left out on both sides, since their app id is not required and two empty
    // ones would otherwise clash.
    if (is_nyapp && same([&](PanelItem const& other) {
            return other.content.kind == PanelContentKind::Nyapp && other.content.app_id == item.content.app_id;
        }))
        return fmt::format("panel appId '{}' must be unique", item.content.app_id);
    return std::nullopt;
}

// Returns the first broken rule, so the order of the checks decides which message the author of
// the file sees.
std::optional<std::string> validate(AppConfig const& config)
{
    if (config.product_name.empty())
        return std::string("productName is mandatory and cannot be empty");
    if (config.product_version.empty())
        return std::string("productVersion is mandatory and cannot be empty");
    if (!is_semantic_version(config.product_version))
        return std::string("productVersion must be a semantic version (major.minor.patch)");
    // Comparing the two emptiness tests catches exactly the case where one is set without the
    // other.
    if (config.home_app_id.empty() != config.home_app_version.empty())
        return std::string("homeAppId and homeAppVersion must either both be set or both be omitted");
    if (!config.home_app_version.empty() && !is_semantic_version(config.home_app_version))
        return std::string("homeAppVersion must be a semantic version (major.minor.patch)");
    if (config.settings_destination)
        if (auto error = validate_settings_destination(*config.settings_destination))
            return error;
    if (config.panels) {
        auto const& items = config.panels->items;
        // Passes the i panels before this one: none for the first, two for the third.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (auto error = check_panel(items[i], std::span(items.data(), i)))
                return error;
    }
    return std::nullopt;
}

// Appends the derived panels whose id is not among the panels already there: an app.json panel
// with the same id takes the surface over. Derived panels are not validated as configured
// ones are: what the declared user interface lays out is its own, and is kept as declared.
void merge_panels(AppConfig& config, std::vector<PanelItem> derived)
{
    // Leaves an absent panel list absent instead of turning it into an empty one.
    if (derived.empty())
        return;
    if (!config.panels)
        config.panels.emplace();
    auto& items = config.panels->items;
    for (auto& item : derived) {
        // The list grows during the loop, so a second derived panel with an id already added is
        // dropped too. Only ids are compared; two panels may end up at the same position.
        if (std::any_of(items.begin(), items.end(), [&](PanelItem const& other) { return other.id == item.id; }))
            continue;
        items.push_back(std::move(item));
    }
}

// The trimmed text of `object[key]` when it is a string, else empty text.
std::string trimmed_member(json::Value const& object, char const* key)
{
    if (!object.is_object())
        return {};
    auto const found = object.find(key);
    if (found == object.end() || !found->is_string())
        return {};
    return std::string(base::trim(found->get_ref<std::string const&>()));
}

// Names match exactly in lower case; any other text gives nothing, and the caller then drops the
// surface.
std::optional<PanelPosition> position_from_edge(std::string_view edge)
{
    static constexpr std::pair<std::string_view, PanelPosition> edges[] = {
        { "left", PanelPosition::Left },
        { "right", PanelPosition::Right },
        { "top", PanelPosition::Top },
        { "bottom", PanelPosition::Bottom },
    };
    for (auto const& [name, position] : edges)
        if (name == edge)
            return position;
    return std::nullopt;
}

// Makes a panel from one surface, or nothing when the surface is not an "aside", lacks an id, or
// has content or an edge that is not supported. `activators` maps a surface id to the activator
// that opens it and supplies label and icon.
std::optional<PanelItem> derive_panel(json::Value const& surface, std::map<std::string, json::Value const*> const& activators)
{
    if (!surface.is_object())
        return std::nullopt;
    PanelItem item;
    item.id = trimmed_member(surface, "id");
    if (item.id.empty())
        return std::nullopt;
    auto const role = surface.find("role");
    if (role == surface.end() || !role->is_string() || role->get_ref<std::string const&>() != "aside")
        return std::nullopt;
    auto const content = surface.find("content");
    if (content == surface.end())
        return std::nullopt;

    auto const kind = trimmed_member(*content, "kind");
    // For content that is not an object, end() stands for "no name". Its kind is then empty as
    // well, so it is refused below and the later lookups run on an object.
    auto const name = content->is_object() ? content->find("name") : content->end();
    if (kind == "native" && name != content->end() && name->is_string() && name->get_ref<std::string const&>() == "terminal")
        item.content.kind = PanelContentKind::Terminal;
    else if (kind == "nyapp")
        item.content.kind = PanelContentKind::Nyapp;
    else
        return std::nullopt;

    // Required for a Nyapp panel only; a terminal panel keeps one if given, and it can then serve
    // as the label.
    item.content.app_id = trimmed_member(*content, "appId");
    if (item.content.kind == PanelContentKind::Nyapp && item.content.app_id.empty())
        return std::nullopt;

    json::Value const* activator = nullptr;
    if (auto const found = activators.find(item.id); found != activators.end())
        activator = found->second;
    auto label = activator ? trimmed_member(*activator, "label") : std::string();
    // Falls back from the activator's label to the app id and then to the surface id, so the label
    // is never empty. A surface "tools" with app id "notes" and no activator is labelled "notes";
    // a terminal surface "tools" without an app id is labelled "tools".
    item.label = !label.empty() ? std::move(label) : !item.content.app_id.empty() ? item.content.app_id : item.id;
    if (activator && activator->is_object())
        if (auto const icon = activator->find("icon"); icon != activator->end() && icon->is_string())
            item.icon = icon->get_ref<std::string const&>();

    auto const position = position_from_edge(trimmed_member(surface, "edge"));
    if (!position)
        return std::nullopt;
    item.position = *position;

    // Blank text leaves the path unset, and the page below follows the same rule.
    if (auto path = trimmed_member(*content, "path"); !path.empty())
        item.content.path = std::move(path);
    if (auto page = trimmed_member(*content, "page"); !page.empty())
        item.content.page = std::move(page);
    // Null counts as no query, as it does for configured panels.
    if (auto const query = content->find("query"); query != content->end() && !query->is_null())
        item.content.query = JsonBox(*query);
    return item;
}

}

std::vector<PanelItem> panels_from_ui_json(std::string_view ui_json)
{
    // Text that does not parse, or whose root is not an object, gives no panels and no error.
    auto parsed = json::parse(ui_json);
    if (!parsed || !parsed->is_object())
        return {};
    auto const& root = *parsed;
    auto const surfaces = root.find("surfaces");
    if (surfaces == root.end() || !surfaces->is_array())
        return {};

    // The pointers refer into `parsed`, so the map must not outlive this call; the panels made
    // from it hold copies.
    std::map<std::string, json::Value const*> activators;
    if (auto const list = root.find("activators"); list != root.end() && list->is_array()) {
        for (auto const& activator : *list) {
            auto const action = activator.is_object() ? activator.find("action") : activator.end();
            if (action == activator.end())
                continue;
            // When several activators name the same surface, the last one in the file wins.
            if (auto surface = trimmed_member(*action, "surface"); !surface.empty())
                activators[std::move(surface)] = &activator;
        }
    }

    std::vector<PanelItem> items;
    // Unusable surfaces are skipped one by one, and the remaining panels keep the order of the
    // file.
    for (auto const& surface : *surfaces)
        if (auto item = derive_panel(surface, activators))
            items.push_back(std::move(*item));
    return items;
}

std::expected<AppConfig, AppContextError> read_app_config(std::string_view app_json, std::optional<std::string_view> ui_json)
{
    // The settings destination's query is a map, where a repeated key keeps its last value;
    // every record of the file refuses a repeated key.
    json::ParseOptions const options { .keep_last_at = { "settingsDestination", "query" } };
    auto config = json::parse_as<AppConfig>(app_json, options);
    // The author looks for the member the file got wrong: its path leads the reader's words.
    if (!config)
        return std::unexpected(
            AppContextError::invalid_json(fmt::format("Failed to parse app.json: {}", config.error().located_text())));
    // Comes before the configuration is returned, so callers comparing configurations see a theme
    // that says nothing as no theme.
    normalise_theme(*config);
    if (auto error = validate(*config))
        return std::unexpected(AppContextError::invalid_config(std::move(*error)));
    // Merging after validation keeps the rules for configured panels, such as one per position,
    // from refusing a configuration because of a derived panel.
    if (ui_json)
        merge_panels(*config, panels_from_ui_json(*ui_json));
    // The parse result carries a different error type from the return type, so the value is moved
    // out explicitly rather than the result returned whole.
    return std::move(*config);
}

std::optional<AppConfig> load_app_config(AssetReader const& read_asset)
{
    auto app_json = read_asset("app.json");
    // Turns bad bytes into a read failure, so that the branch below logs both cases and the parser
    // is given only valid UTF-8.
    if (app_json && !base::is_valid_utf8(*app_json))
        app_json = std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (!app_json) {
        VELMORA_LOG_ERROR(LOG_TARGET, "Failed to read app.json: {}", app_json.error());
        return std::nullopt;
    }
    // This asset is optional: when it cannot be read, loading goes on without derived panels and
    // nothing is logged.
    auto ui_json = read_asset("ui.json");
    std::optional<std::string_view> ui_text;
    // The view borrows the text in `ui_json`, which must stay alive until read_app_config returns.
    if (ui_json)
        ui_text = *ui_json;
    auto config = read_app_config(*app_json, ui_text);
    if (!config) {
        VELMORA_LOG_ERROR(LOG_TARGET, "Failed to load app configuration: {}", config.error().text());
        return std::nullopt;
    }
    // Ignored keys do not fail the load; they are reported as warnings once the configuration has
    // been accepted.
    for (auto const& note : config->ignored_keys)
        VELMORA_LOG_WARN(LOG_TARGET, "app.json: {}", note);
    return std::move(*config);
}

}
