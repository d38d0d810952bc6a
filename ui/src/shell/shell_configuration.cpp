/*
 * Converts the shell configuration between structs and JSON, and supplies its standard values, its
 * hashes and the registry of native sidebar providers. Small readers each return a value or a
 * message, and the first failure ends the whole read, so a caller never receives a half-filled
 * configuration. The writers use ordered JSON, so keys come out in the order the code lists them.
 * A native sidebar does not survive a round trip: its handle is left out and it reads back as
 * hidden.
 */
#include <velmora/ui/shell/shell_configuration.h>

#include <velmora/base/try.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/json/lenient.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>

namespace velmora::ui::shell {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Either the value or a message that names the record and key at fault.
template<typename T>
using Read = std::expected<T, std::string>;

std::string missing(std::string_view record, std::string_view key, std::string_view type)
{
    return std::string(record) + "'s \"" + std::string(key) + "\" is missing or not " + std::string(type);
}

// The type test arrives as a pointer to one of the JSON class's own checks, such as is_number, so
// one lookup serves numbers, booleans, text and arrays. An explicit null fails that test and is
// reported like a missing key. The returned pointer refers into the given document, so it must not
// outlive it.
Read<Json const*> member(Json const& json, std::string_view record, std::string_view key, bool (Json::*is)() const noexcept,
    std::string_view type)
{
    if (!json.is_object())
        return std::unexpected(std::string(record) + " is not an object");
    auto found = json.find(key);
    if (found == json.end() || !((*found).*is)())
        return std::unexpected(missing(record, key, type));
    return &*found;
}

Read<double> number(Json const& json, std::string_view record, std::string_view key)
{
    // Integers and fractions both pass, so 10 and 10.0 read as the same value.
    auto found = VELMORA_TRY(member(json, record, key, &Json::is_number, "a number"));
    return found->get<double>();
}

Read<bool> boolean(Json const& json, std::string_view record, std::string_view key)
{
    auto found = VELMORA_TRY(member(json, record, key, &Json::is_boolean, "a boolean"));
    return found->get<bool>();
}

Read<std::string> text(Json const& json, std::string_view record, std::string_view key)
{
    auto found = VELMORA_TRY(member(json, record, key, &Json::is_string, "text"));
    return found->get<std::string>();
}

// Missing or null is absent; any other type than text fails.
Read<std::optional<std::string>> optional_text(Json const& json, std::string_view record, std::string_view key)
{
    // There is no object check here: callers first read a required key from the same record, which
    // has already failed if it is not an object.
    auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return std::optional<std::string>();
    if (!found->is_string())
        return std::unexpected(missing(record, key, "text"));
    return std::optional(found->get<std::string>());
}

Read<Json const*> array(Json const& json, std::string_view record, std::string_view key)
{
    return member(json, record, key, &Json::is_array, "an array");
}

// A whole number is written as one, as configuration files carry it.
Ordered number_json(double value)
{
    // 148.0 is written as 148, while 0.95 stays a fraction. The bound keeps the cast inside the
    // 64-bit range and within the whole numbers a double holds exactly; infinity fails it and NaN
    // fails the first test, so neither reaches the cast.
    if (value == std::trunc(value) && std::abs(value) < 1e15)
        return static_cast<std::int64_t>(value);
    return value;
}

Read<NyAppSidebarTab> tab_of(Json const& json)
{
    constexpr std::string_view record = "the sidebar tab";
    NyAppSidebarTab tab;
    // Each pair ties a key to the field it fills. The order decides which error is reported: a tab
    // lacking both "id" and "path" complains about "id".
    for (auto [key, field] : { std::pair { "id", &tab.id }, std::pair { "label", &tab.label } }) {
        auto value = VELMORA_TRY(text(json, record, key));
        *field = std::move(value);
    }
    auto icon = VELMORA_TRY(optional_text(json, record, "icon"));
    tab.icon = std::move(icon);
    for (auto [key, field] : { std::pair { "appId", &tab.app_id }, std::pair { "path", &tab.path } }) {
        auto value = VELMORA_TRY(text(json, record, key));
        *field = std::move(value);
    }
    return tab;
}

Read<NyAppSidebarSection> section_of(Json const& json)
{
    constexpr std::string_view record = "the sidebar section";
    NyAppSidebarSection section;
    auto id = VELMORA_TRY(text(json, record, "id"));
    section.id = id;
    auto label = VELMORA_TRY(optional_text(json, record, "label"));
    section.label = label;
    // The key is required even for a section without tabs, which carries an empty array.
    auto tabs = VELMORA_TRY(array(json, record, "tabs"));
    for (auto const& item : *tabs) {
        // One bad tab fails its section, and through it the whole tree, instead of being skipped.
        auto tab = VELMORA_TRY(tab_of(item));
        section.tabs.push_back(std::move(tab));
    }
    auto collapsed = VELMORA_TRY(boolean(json, record, "isCollapsed"));
    section.is_collapsed = collapsed;
    return section;
}

Read<NyAppSidebarTree> tree_of(Json const& json)
{
    constexpr std::string_view record = "the sidebar tree";
    NyAppSidebarTree tree;
    auto sections = VELMORA_TRY(array(json, record, "sections"));
    for (auto const& item : *sections) {
        auto section = VELMORA_TRY(section_of(item));
        tree.sections.push_back(std::move(section));
    }
    // The current width is optional, so missing or null leaves it unset. A value of another type
    // is still an error and is not treated as absent.
    if (auto width = json.find("width"); width != json.end() && !width->is_null()) {
        if (!width->is_number())
            return std::unexpected(missing(record, "width", "a number"));
        tree.width = width->get<double>();
    }
    auto min = number(json, record, "minWidth");
    // The second read runs only if the first succeeded; otherwise the first error is carried along
    // in max. One check therefore covers both, and the dereferences below it always find a value.
    auto max = min ? number(json, record, "maxWidth") : min;
    VELMORA_TRY_VOID(max);
    tree.min_width = *min;
    tree.max_width = *max;
    return tree;
}

Read<NyAppSidebarMode> sidebar_of(Json const& json)
{
    auto type = VELMORA_TRY(text(json, "the sidebar mode", "type"));
    if (type == "declarative") {
        auto tree = json.find("tree");
        // A missing tree gets its own message; a tree of the wrong type is rejected inside
        // tree_of.
        if (tree == json.end())
            return std::unexpected("the declared sidebar has no \"tree\"");
        auto read = VELMORA_TRY(tree_of(*tree));
        return NyAppSidebarMode { NyAppSidebarMode::Declarative { std::move(read) } };
    }
    // Every type other than "declarative" ends here, including "__platformNative" and unknown
    // names, so an unfamiliar sidebar type does not fail the configuration.
    return NyAppSidebarMode { NyAppSidebarMode::Hidden {} };
}

Read<NyAppChromeStyle> chrome_of(Json const& json)
{
    constexpr std::string_view record = "the chrome style";
    auto radius = VELMORA_TRY(number(json, record, "cornerRadius"));
    auto shadow = VELMORA_TRY(boolean(json, record, "hasShadow"));
    auto padding = VELMORA_TRY(number(json, record, "contentPadding"));
    return NyAppChromeStyle { radius, shadow, padding };
}

Read<NyAppColor> colour_of(Json const& json)
{
    NyAppColor colour;
    // All four components are required, alpha too. Their range is not checked, so a value above 1
    // passes through unchanged.
    for (auto [key, field] : { std::pair { "r", &colour.r }, std::pair { "g", &colour.g }, std::pair { "b", &colour.b },
             std::pair { "a", &colour.a } }) {
        auto value = VELMORA_TRY(number(json, "the colour", key));
        *field = value;
    }
    return colour;
}

Read<NyAppFloatingPanelLayout> layout_of(Json const& json)
{
    constexpr std::string_view record = "the floating panel layout";
    auto width = number(json, record, "width");
    // Chained like the widths in tree_of: a bad width skips the height and is the error that gets
    // reported.
    auto height = width ? number(json, record, "height") : width;
    VELMORA_TRY_VOID(height);
    auto floats = VELMORA_TRY(boolean(json, record, "floatsAboveMain"));
    return NyAppFloatingPanelLayout { *width, *height, floats };
}

Ordered tab_json(NyAppSidebarTab const& tab)
{
    Ordered json { { "id", tab.id }, { "label", tab.label } };
    // An unset icon is left out and not written as null; the reader takes both as absent.
    if (tab.icon)
        json["icon"] = *tab.icon;
    json["appId"] = tab.app_id;
    json["path"] = tab.path;
    return json;
}

Ordered section_json(NyAppSidebarSection const& section)
{
    Ordered json { { "id", section.id } };
    if (section.label)
        json["label"] = *section.label;
    // Starts as an explicit array so that a section without tabs writes []. A default value would
    // be written as null, which the array reader rejects.
    Ordered tabs = Ordered::array();
    for (auto const& tab : section.tabs)
        tabs.push_back(tab_json(tab));
    json["tabs"] = std::move(tabs);
    json["isCollapsed"] = section.is_collapsed;
    return json;
}

Ordered tree_json(NyAppSidebarTree const& tree)
{
    // An explicit array for the same reason as the tabs: a tree without sections must still read
    // back.
    Ordered sections = Ordered::array();
    for (auto const& section : tree.sections)
        sections.push_back(section_json(section));
    Ordered json { { "sections", std::move(sections) } };
    if (tree.width)
        json["width"] = number_json(*tree.width);
    json["minWidth"] = number_json(tree.min_width);
    json["maxWidth"] = number_json(tree.max_width);
    return json;
}

Ordered sidebar_json(NyAppSidebarMode const& mode)
{
    // Only the declared form carries a payload; the other two are told apart by their type alone.
    if (auto const* declared = std::get_if<NyAppSidebarMode::Declarative>(&mode.value))
        return Ordered { { "type", "declarative" }, { "tree", tree_json(declared->tree) } };
    // A provider lives only in this process: its handle is not written.
    if (std::holds_alternative<NyAppSidebarMode::PlatformNative>(mode.value))
        return Ordered { { "type", "__platformNative" } };
    return Ordered { { "type", "hidden" } };
}

Ordered chrome_json(NyAppChromeStyle const& style)
{
    return Ordered { { "cornerRadius", number_json(style.corner_radius) }, { "hasShadow", style.has_shadow },
        { "contentPadding", number_json(style.content_padding) } };
}

Ordered colour_json(NyAppColor const& colour)
{
    return Ordered { { "r", number_json(colour.r) }, { "g", number_json(colour.g) }, { "b", number_json(colour.b) },
        { "a", number_json(colour.a) } };
}

Ordered layout_json(NyAppFloatingPanelLayout const& layout)
{
    return Ordered { { "width", number_json(layout.width) }, { "height", number_json(layout.height) },
        { "floatsAboveMain", layout.floats_above_main } };
}

// Folds a value into the running seed. The shifts of the old seed make the order of calls count,
// so each hash must mix its fields in one fixed order.
void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// Both zeros hash as one, as they compare equal.
std::size_t hash_double(double value) { return std::hash<double> {}(value == 0 ? 0.0 : value); }

template<typename Parse>
auto parsed(std::string_view json, Parse parse)
{
    return parse(velmora::json::parse_lenient<Json>(json));
}

}

// The values follow the field order: corner radius, shadow, content padding.
NyAppChromeStyle const NyAppChromeStyle::DEFAULT { 10, true, 0 };
NyAppChromeStyle const NyAppChromeStyle::FLAT { 0, false, 0 };
// Components are red, green, blue and alpha, with 1 as full strength.
NyAppColor const NyAppColor::WHITE { 1, 1, 1, 1 };
NyAppColor const NyAppColor::BLACK { 0, 0, 0, 1 };
NyAppColor const NyAppColor::CLEAR { 0, 0, 0, 0 };
NyAppColor const NyAppColor::SIDEBAR_BACKGROUND { 0.95, 0.95, 0.95, 1 };
NyAppColor const NyAppColor::TOOLBAR_BACKGROUND { 1, 1, 1, 1 };
// Width, height, and whether the panel floats above the main window.
NyAppFloatingPanelLayout const NyAppFloatingPanelLayout::DEFAULT { 360, 600, true };

// Each call draws a fresh random id, so registering one provider twice gives two handles that both
// resolve to it. The registry shares ownership, which keeps the provider alive while its entry
// exists.
NyAppSidebarHandle NyAppSidebarHandle::register_provider(std::shared_ptr<NyAppSidebarProviding> provider)
{
    NyAppSidebarHandle handle { base::random_uuid_v4() };
    NyAppSidebarRegistry::shared().m_providers[handle.id] = std::move(provider);
    return handle;
}

NyAppSidebarRegistry& NyAppSidebarRegistry::shared()
{
    static NyAppSidebarRegistry registry;
    return registry;
}

// An unknown handle gives null and not an error, so the caller has to test the result.
std::shared_ptr<NyAppSidebarProviding> NyAppSidebarRegistry::resolve(NyAppSidebarHandle const& handle) const
{
    auto found = m_providers.find(handle.id);
    return found == m_providers.end() ? nullptr : found->second;
}

// Only the sidebar varies; everything else comes from the shared defaults.
NyAppShellConfiguration NyAppShellConfiguration::standard(NyAppSidebarMode sidebar)
{
    return {
        .sidebar = std::move(sidebar),
        .toolbar = { nyapp::NyAppToolbarMode::Declarative { nyapp::NyAppToolbarSpec::DEFAULT } },
        .chrome = NyAppChromeStyle::DEFAULT,
        .traffic_light_placement = nyapp::NyAppTrafficLightPlacement::Sidebar,
        .panel_layout = NyAppFloatingPanelLayout::DEFAULT,
        .sidebar_background = NyAppColor::SIDEBAR_BACKGROUND,
        .toolbar_background = NyAppColor::TOOLBAR_BACKGROUND,
    };
}

NyAppShellConfiguration NyAppShellConfiguration::for_declared_user_interface()
{
    // A declared tree that has no sections yet, which is not the same as a hidden sidebar. The
    // width is unset, with bounds of 148 and 400.
    return standard({ NyAppSidebarMode::Declarative { NyAppSidebarTree { {}, std::nullopt, 148, 400 } } });
}

std::size_t hash_value(NyAppSidebarTab const& tab)
{
    std::hash<std::string> text;
    std::size_t seed = text(tab.id);
    combine(seed, text(tab.label));
    // A fixed number stands in for an absent icon, so every tab mixes in the same number of
    // values.
    combine(seed, tab.icon ? text(*tab.icon) : 0x51ed);
    combine(seed, text(tab.app_id));
    combine(seed, text(tab.path));
    return seed;
}

std::size_t hash_value(NyAppSidebarSection const& section)
{
    std::hash<std::string> text;
    std::size_t seed = text(section.id);
    combine(seed, section.label ? text(*section.label) : 0x51ed);
    for (auto const& tab : section.tabs)
        combine(seed, hash_value(tab));
    // The count goes in after the tabs, so the length of the list counts as well as its contents.
    combine(seed, section.tabs.size());
    combine(seed, section.is_collapsed);
    return seed;
}

std::size_t hash_value(NyAppSidebarTree const& tree)
{
    // Starting from the section count lets even an empty tree give a defined hash.
    std::size_t seed = tree.sections.size();
    for (auto const& section : tree.sections)
        combine(seed, hash_value(section));
    // The optional width follows the same scheme as the optional texts: a fixed number when unset.
    combine(seed, tree.width ? hash_double(*tree.width) : 0x51ed);
    combine(seed, hash_double(tree.min_width));
    combine(seed, hash_double(tree.max_width));
    return seed;
}

std::size_t hash_value(NyAppChromeStyle const& style)
{
    std::size_t seed = hash_double(style.corner_radius);
    combine(seed, style.has_shadow);
    combine(seed, hash_double(style.content_padding));
    return seed;
}

std::size_t hash_value(NyAppColor const& colour)
{
    std::size_t seed = hash_double(colour.r);
    combine(seed, hash_double(colour.g));
    combine(seed, hash_double(colour.b));
    combine(seed, hash_double(colour.a));
    return seed;
}

std::size_t hash_value(NyAppFloatingPanelLayout const& layout)
{
    std::size_t seed = hash_double(layout.width);
    combine(seed, hash_double(layout.height));
    combine(seed, layout.floats_above_main);
    return seed;
}

// Gives an app without a sidebar of its own a single Home entry. The configuration comes back
// unchanged unless the sidebar is hidden, the browser capability bit is set and a non-empty home
// app id is given. A declared sidebar is therefore never replaced, even if it has no sections.
NyAppShellConfiguration apply_home_sidebar_rule(
    NyAppShellConfiguration configuration, std::uint64_t capabilities, std::optional<std::string> const& home_app_id)
{
    if (!configuration.sidebar.is_hidden() || !(capabilities & BROWSER_CAPABILITY) || !home_app_id || home_app_id->empty())
        return configuration;
    // One expanded section without a label, holding one tab that opens "/" in the home app. Its
    // width bounds match those of for_declared_user_interface.
    NyAppSidebarSection home { "home", std::nullopt, { { "home", "Home", "house", *home_app_id, "/" } }, false };
    configuration.sidebar = { NyAppSidebarMode::Declarative { NyAppSidebarTree { { home }, std::nullopt, 148, 400 } } };
    return configuration;
}

std::string to_json(NyAppSidebarTree const& tree) { return tree_json(tree).dump(); }
std::string to_json(NyAppSidebarMode const& mode) { return sidebar_json(mode).dump(); }
std::string to_json(NyAppChromeStyle const& style) { return chrome_json(style).dump(); }
std::string to_json(NyAppColor const& colour) { return colour_json(colour).dump(); }
std::string to_json(NyAppFloatingPanelLayout const& layout) { return layout_json(layout).dump(); }

// Writes the same seven keys that shell_configuration_from_json requires, so a key added on one
// side needs its partner on the other.
std::string to_json(NyAppShellConfiguration const& configuration)
{
    // The toolbar's own writer returns text, so that text is parsed back to nest as an object and
    // not as a quoted string. Parsing into the ordered type keeps its key order.
    return Ordered {
        { "sidebar", sidebar_json(configuration.sidebar) },
        { "toolbar", velmora::json::parse_lenient_or_throw<Ordered>(nyapp::to_json(configuration.toolbar)) },
        { "chrome", chrome_json(configuration.chrome) },
        { "trafficLightPlacement", std::string(nyapp::raw_value(configuration.traffic_light_placement)) },
        { "panelLayout", layout_json(configuration.panel_layout) },
        { "sidebarBackground", colour_json(configuration.sidebar_background) },
        { "toolbarBackground", colour_json(configuration.toolbar_background) },
    }.dump();
}

std::expected<NyAppShellConfiguration, std::string> shell_configuration_from_json(std::string_view text)
{
    auto json = velmora::json::parse_lenient<Json>(text);
    // Anything but an object stops here, before a key is looked up.
    if (!json.is_object())
        return std::unexpected("the shell configuration is not an object");
    NyAppShellConfiguration configuration;
    std::string error;
    // Reads the keys in order; the first one that fails decides the error.
    auto read = [&](char const* key, auto parse, auto& field) {
        // Once an error is set, the remaining calls do nothing: a bad "chrome" leaves
        // "panelLayout" unread and its own message in place.
        if (!error.empty())
            return;
        auto found = json.find(key);
        // Every top-level key is required, and null counts as missing; no default is filled in.
        if (found == json.end() || found->is_null()) {
            error = std::string("the shell configuration has no \"") + key + "\"";
            return;
        }
        auto value = parse(*found);
        if (!value) {
            error = value.error();
            return;
        }
        field = std::move(*value);
    };
    read("sidebar", sidebar_of, configuration.sidebar);
    // The toolbar reader takes text, so the parsed part is written out again for it. The traffic
    // light placement below is handled the same way.
    read("toolbar", [](Json const& value) { return nyapp::toolbar_mode_from_json(value.dump()); }, configuration.toolbar);
    read("chrome", chrome_of, configuration.chrome);
    read("trafficLightPlacement", [](Json const& value) { return nyapp::traffic_light_placement_from_json(value.dump()); },
        configuration.traffic_light_placement);
    read("panelLayout", layout_of, configuration.panel_layout);
    read("sidebarBackground", colour_of, configuration.sidebar_background);
    read("toolbarBackground", colour_of, configuration.toolbar_background);
    // Fields read before the failure are dropped together with the local configuration.
    if (!error.empty())
        return std::unexpected(error);
    return configuration;
}

}
