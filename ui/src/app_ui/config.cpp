/*
 * Loads app.json and ui.json from a resource directory and turns them into typed configuration,
 * then answers questions about the result, such as whether a surface belongs on this platform or
 * which path its content opens. Text is parsed into a JSON tree, and the decode functions walk it
 * through ObjectReader, which carries the path of the current object for its messages. Inside the
 * decoders a bad value throws DecodeFailure; decoded() catches it at the edge, so the public
 * functions report errors as std::expected values. The text tables are shared by decoding and by
 * the conversions to and from strings.
 */
#include <velmora/base/text/strings.h>
#include <velmora/ui/app_ui/config.h>

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace velmora::ui::app_ui {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// A failure carries the decoder's description up to the caller that names the file.
struct DecodeFailure {
    std::string description;
};

std::string_view type_name(Json const& value)
{
    return value.is_null() ? "null" : value.type_name();
}

// At the top level the path is empty and the key stands alone, so messages read "productName"
// there and "theme.light.accentColor" further down.
std::string joined(std::string_view path, std::string_view key)
{
    return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

// Reads the members of one JSON object by the declaration's rules: a missing or null optional
// member is absent, a missing or null required one fails, and another JSON type fails.
class ObjectReader {
public:
    ObjectReader(Json const& value, std::string path)
        : m_value(value)
        , m_path(std::move(path))
    {
        // Checking the type here lets the lookups below assume an object. A top-level array is
        // reported as "document: expected an object, found array".
        if (!value.is_object())
            throw DecodeFailure { fmt::format("{}: expected an object, found {}", where(), type_name(value)) };
    }

    // Every typed getter goes through this lookup, so absence and null are treated alike
    // throughout. With required set the result is never null, which is why callers dereference it
    // directly. The pointer refers into the parsed document and must not outlive it.
    Json const* member(std::string_view key, bool required) const
    {
        auto found = m_value.find(key);
        if (found == m_value.end() || found->is_null()) {
            if (required)
                throw DecodeFailure { fmt::format("{}: required key is missing", joined(m_path, key)) };
            return nullptr;
        }
        return &*found;
    }

    // The dereference cannot meet an empty optional, because a required lookup either throws or
    // yields a value. An empty string counts as present.
    std::string string(std::string_view key) const { return *optional_string(key, true); }
    std::optional<std::string> optional_string(std::string_view key, bool required = false) const
    {
        auto const* value = member(key, required);
        if (!value)
            return std::nullopt;
        expect(*value, value->is_string(), key, "a string");
        return value->get<std::string>();
    }
    std::optional<bool> optional_bool(std::string_view key) const
    {
        auto const* value = member(key, false);
        if (!value)
            return std::nullopt;
        expect(*value, value->is_boolean(), key, "a boolean");
        return value->get<bool>();
    }
    std::optional<double> optional_number(std::string_view key) const
    {
        auto const* value = member(key, false);
        if (!value)
            return std::nullopt;
        expect(*value, value->is_number(), key, "a number");
        return value->get<double>();
    }
    std::optional<std::int64_t> optional_integer(std::string_view key) const
    {
        auto const* value = member(key, false);
        if (!value)
            return std::nullopt;
        expect(*value, value->is_number_integer(), key, "an integer");
        // The parser stores non-negative integers as unsigned, so 9223372036854775808 passes the
        // integer test but would turn negative when converted to a signed 64-bit value. It is
        // refused here. A number written as 1.0 is floating point and already fails the test
        // above.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            throw DecodeFailure { fmt::format("{}: integer out of range", joined(m_path, key)) };
        return value->get<std::int64_t>();
    }
    std::optional<JsonObject> optional_json_object(std::string_view key) const
    {
        auto const* value = member(key, false);
        if (!value)
            return std::nullopt;
        expect(*value, value->is_object(), key, "an object");
        // Each member is written out as JSON text and parsed again into the project's own value
        // type, so nested values of any kind are kept and the result does not depend on the
        // nlohmann tree.
        JsonObject object;
        for (auto const& [name, item] : value->items())
            object.emplace(name, *NyAppJSONValue::parse(item.dump()));
        return object;
    }
    std::optional<std::vector<std::string>> optional_strings(std::string_view key) const
    {
        auto const* value = member(key, false);
        if (!value)
            return std::nullopt;
        expect(*value, value->is_array(), key, "an array");
        std::vector<std::string> items;
        // The index goes into the message, so a number in second place under platforms is reported
        // as "platforms[1]: expected a string, found number", with the surface's own path in
        // front.
        for (std::size_t i = 0; i < value->size(); ++i) {
            auto const& item = (*value)[i];
            if (!item.is_string())
                throw DecodeFailure {
                    fmt::format("{}[{}]: expected a string, found {}", joined(m_path, key), i, type_name(item)) };
            items.push_back(item.get<std::string>());
        }
        return items;
    }
    // The position of the matching text becomes the enumerator's value, so "float" in ROLE_TEXTS
    // yields value 2. The comparison is exact, including case. An absent optional key gives
    // nullopt, while an unknown text throws even when the key is optional.
    template<class Enum, std::size_t N>
    std::optional<Enum> optional_enum(std::string_view key, std::array<std::string_view, N> const& texts,
        bool required = false) const
    {
        auto text = optional_string(key, required);
        if (!text)
            return std::nullopt;
        for (std::size_t i = 0; i < N; ++i)
            if (texts[i] == *text)
                return static_cast<Enum>(i);
        throw DecodeFailure { fmt::format("{}: \"{}\" is not one of the allowed values", joined(m_path, key), *text) };
    }
    template<class Enum, std::size_t N>
    Enum required_enum(std::string_view key, std::array<std::string_view, N> const& texts) const
    {
        // As in string(), passing true for required means that the optional is filled whenever
        // this line gets a result back.
        return *optional_enum<Enum>(key, texts, true);
    }

    std::string child_path(std::string_view key) const { return joined(m_path, key); }

private:
    void expect(Json const& value, bool ok, std::string_view key, std::string_view wanted) const
    {
        if (!ok)
            throw DecodeFailure { fmt::format("{}: expected {}, found {}", joined(m_path, key), wanted, type_name(value)) };
    }
    std::string where() const { return m_path.empty() ? std::string("document") : m_path; }

    // Held by reference, so the JSON value must outlive the reader. The decoders meet this by
    // building readers on the stack while the document is alive.
    Json const& m_value;
    std::string m_path;
};

// The order of these tables is part of their meaning: decoding casts an index to the enumerator,
// and to_string indexes with the enumerator. A text added or moved here needs the same change in
// the matching enum, or values will be silently mistaken for one another.
constexpr std::array<std::string_view, 3> ROLE_TEXTS { "main", "aside", "float" };
constexpr std::array<std::string_view, 4> EDGE_TEXTS { "left", "right", "top", "bottom" };
constexpr std::array<std::string_view, 1> ANCHOR_TEXTS { "activator" };
constexpr std::array<std::string_view, 4> CONTENT_KIND_TEXTS { "nyapp", "page", "url", "native" };
constexpr std::array<std::string_view, 2> NATIVE_NAME_TEXTS { "terminal", "browser" };
constexpr std::array<std::string_view, 5> ACTIVATOR_KIND_TEXTS {
    "menuBarItem", "sidebarItem", "toolbarItem", "titlebarItem", "appActivation" };
constexpr std::array<std::string_view, 2> ACTION_KIND_TEXTS { "toggleSurface", "openSurface" };
constexpr std::array<std::string_view, 3> DESTINATION_KIND_TEXTS { "controlAppPage", "browserControlPage", "nativeAction" };

// A parse failure arrives as a discarded value, not an exception, and is turned into the same
// failure type the decoders throw.
Json parse_document(std::string_view text)
{
    auto json = velmora::json::parse_lenient<Json>(text);
    if (json.is_discarded())
        throw DecodeFailure { "the text is not valid JSON" };
    return json;
}

// Colours are kept as raw text here; whether a string is a usable colour is not checked at this
// stage, so a malformed one does not fail the load.
NyAppGeneratedThemeStyle decode_theme_style(Json const& value, std::string path)
{
    ObjectReader read(value, std::move(path));
    return {
        .window_background_color = read.optional_string("windowBackgroundColor"),
        .surface_background_color = read.optional_string("surfaceBackgroundColor"),
        .foreground_color = read.optional_string("foregroundColor"),
        .muted_foreground_color = read.optional_string("mutedForegroundColor"),
        .accent_color = read.optional_string("accentColor"),
        .separator_color = read.optional_string("separatorColor"),
        .selection_background_color = read.optional_string("selectionBackgroundColor"),
    };
}

NyAppGeneratedSettingsDestination decode_destination(Json const& value, std::string path)
{
    ObjectReader read(value, std::move(path));
    // The enum type is plain int, so the cases are positions in DESTINATION_KIND_TEXTS: 0 is
    // controlAppPage, 1 is browserControlPage, and the default is nativeAction. Reordering that
    // table or adding to it means changing this switch too.
    switch (read.required_enum<int>("kind", DESTINATION_KIND_TEXTS)) {
    case 0: {
        auto app_id = read.string("appId");
        auto page = read.string("page");
        return ControlAppPage { std::move(app_id), std::move(page), read.optional_json_object("query") };
    }
    case 1: {
        auto route = read.string("route");
        return BrowserControlPage { std::move(route), read.optional_json_object("query") };
    }
    default:
        return NativeAction { read.string("actionId") };
    }
}

// Only productName is required. Keys that are not read here are ignored, and a null section counts
// as absent, yet a section that is present with the wrong type fails the whole document.
NyAppGeneratedAppConfig decode_app(Json const& value)
{
    ObjectReader read(value, "");
    NyAppGeneratedAppConfig config;
    config.product_name = read.string("productName");
    config.product_version = read.optional_string("productVersion");
    config.velmora_id = read.optional_string("velmoraId");
    config.velmora_server = read.optional_string("velmoraServer");
    config.home_app_id = read.optional_string("homeAppId");
    config.home_app_version = read.optional_string("homeAppVersion");
    config.cache_max_size_mb = read.optional_integer("cacheMaxSizeMB");
    if (auto const* capabilities = read.member("capabilities", false))
        config.capabilities
            = NyAppGeneratedCapabilitiesConfig { ObjectReader(*capabilities, "capabilities").optional_bool("terminal") };
    // The light and dark styles are independent, so a theme may carry one, both or neither; an
    // empty theme object still sets config.theme.
    if (auto const* theme = read.member("theme", false)) {
        ObjectReader theme_reader(*theme, "theme");
        NyAppGeneratedThemeConfig decoded;
        if (auto const* light = theme_reader.member("light", false))
            decoded.light = decode_theme_style(*light, "theme.light");
        if (auto const* dark = theme_reader.member("dark", false))
            decoded.dark = decode_theme_style(*dark, "theme.dark");
        config.theme = decoded;
    }
    if (auto const* destination = read.member("settingsDestination", false))
        config.settings_destination = decode_destination(*destination, "settingsDestination");
    return config;
}

// Only kind is required at this stage. Which other members a kind needs is not enforced here:
// nyapp content without an appId decodes, and resolved_nyapp_path refuses it later if it has to
// resolve a page.
NyAppUIConfig::Content decode_content(Json const& value, std::string path)
{
    ObjectReader read(value, std::move(path));
    NyAppUIConfig::Content content;
    content.kind = read.required_enum<NyAppUIConfig::Content::Kind>("kind", CONTENT_KIND_TEXTS);
    content.app_id = read.optional_string("appId");
    content.page = read.optional_string("page");
    content.query = read.optional_json_object("query");
    content.path = read.optional_string("path");
    content.url = read.optional_string("url");
    content.name = read.optional_enum<NyAppUIConfig::Content::NativeName>("name", NATIVE_NAME_TEXTS);
    content.instance_key = read.optional_string("instanceKey");
    return content;
}

// The path passed in grows with each nested reader. A text given as the width of the second
// surface is therefore reported as "surfaces[1].size.width: expected a number, found string".
NyAppUIConfig::Surface decode_surface(Json const& value, std::string path)
{
    ObjectReader read(value, path);
    NyAppUIConfig::Surface surface;
    surface.id = read.string("id");
    surface.role = read.required_enum<NyAppUIConfig::Role>("role", ROLE_TEXTS);
    surface.edge = read.optional_enum<NyAppUIConfig::Edge>("edge", EDGE_TEXTS);
    surface.attach_to = read.optional_string("attachTo");
    if (auto const* size = read.member("size", false)) {
        ObjectReader size_reader(*size, read.child_path("size"));
        surface.size = NyAppUIConfig::Size { size_reader.optional_number("width"), size_reader.optional_number("height") };
    }
    surface.anchor = read.optional_enum<NyAppUIConfig::Anchor>("anchor", ANCHOR_TEXTS);
    surface.resizable = read.optional_bool("resizable");
    surface.show_traffic_lights = read.optional_bool("showTrafficLights");
    surface.content = decode_content(*read.member("content", true), read.child_path("content"));
    surface.platforms = read.optional_strings("platforms");
    return surface;
}

NyAppUIConfig::Activator decode_activator(Json const& value, std::string path)
{
    ObjectReader read(value, path);
    NyAppUIConfig::Activator activator;
    activator.id = read.string("id");
    activator.kind = read.required_enum<NyAppUIConfig::Activator::Kind>("kind", ACTIVATOR_KIND_TEXTS);
    activator.host_surface = read.optional_string("hostSurface");
    activator.label = read.optional_string("label");
    activator.icon = read.optional_string("icon");
    // The action is a required object read in place, so its errors carry a path such as
    // "activators[0].action.surface".
    ObjectReader action(*read.member("action", true), read.child_path("action"));
    activator.action.kind = action.required_enum<NyAppUIConfig::Action::Kind>("kind", ACTION_KIND_TEXTS);
    activator.action.surface = action.string("surface");
    return activator;
}

// A missing or null array fails, but an empty one is accepted and decodes to an empty list. The
// reference points into the document behind the reader.
Json const& array_member(ObjectReader const& read, std::string_view key)
{
    auto const& value = *read.member(key, true);
    if (!value.is_array())
        throw DecodeFailure { fmt::format("{}: expected an array, found {}", read.child_path(key), type_name(value)) };
    return value;
}

NyAppUIConfig decode_ui(Json const& value)
{
    ObjectReader read(value, "");
    NyAppUIConfig config;
    ObjectReader launch(*read.member("launch", true), "launch");
    config.launch.initial_surface = launch.string("initialSurface");
    config.launch.open_on_launch = launch.optional_bool("openOnLaunch");
    config.launch.hide_dock_icon = launch.optional_bool("hideDockIcon");
    auto const& surfaces = array_member(read, "surfaces");
    for (std::size_t i = 0; i < surfaces.size(); ++i)
        config.surfaces.push_back(decode_surface(surfaces[i], fmt::format("surfaces[{}]", i)));
    auto const& activators = array_member(read, "activators");
    for (std::size_t i = 0; i < activators.size(); ++i)
        config.activators.push_back(decode_activator(activators[i], fmt::format("activators[{}]", i)));
    return config;
}

// Turns the throwing decoders into a function that returns an error. The Json() in the return type
// is never evaluated and serves only to name the decoder's result. The parsed document is a
// temporary that lasts until the decoder returns, which is enough because strings are copied out
// of it.
template<class Decode>
auto decoded(std::string_view text, Decode decode) -> std::expected<decltype(decode(Json())), std::string>
{
    try {
        return decode(parse_document(text));
    } catch (DecodeFailure const& failure) {
        return std::unexpected(failure.description);
    }
}

// The link itself is examined, not its target, so a dangling symbolic link counts as present and
// fails later when it is read. Any other error while looking, such as a denied permission, counts
// as absent.
bool entry_exists(fs::path const& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::expected<std::string, NyAppUIError> read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    if (in)
        content << in.rdbuf();
    std::error_code error;
    // Opening a directory for reading can succeed on Linux, so the state of the stream is not
    // enough and directories are tested for separately. An empty file is no error and yields an
    // empty string.
    if (!in || in.bad() || fs::is_directory(path, error))
        return std::unexpected(NyAppUIError { fmt::format("cannot read {}: {}", path.string(),
            fs::is_directory(path, error) ? "it is a directory" : std::strerror(errno)) });
    return content.str();
}

}

bool NyAppUIConfig::Surface::available_here() const
{
    // No list and an empty list both mean every platform; otherwise one name has to match,
    // ignoring ASCII case.
    if (!platforms || platforms->empty())
        return true;
    return std::ranges::any_of(*platforms, [](std::string const& name) {
        return base::equals_ignoring_ascii_case(name, PLATFORM_NAME);
    });
}

// These index the tables without a bounds check, so the value must be a declared enumerator.
std::string_view to_string(NyAppUIConfig::Role role) { return ROLE_TEXTS[static_cast<std::size_t>(role)]; }
std::string_view to_string(NyAppUIConfig::Edge edge) { return EDGE_TEXTS[static_cast<std::size_t>(edge)]; }
std::string_view to_string(NyAppUIConfig::Activator::Kind kind) { return ACTIVATOR_KIND_TEXTS[static_cast<std::size_t>(kind)]; }

// Unlike optional_enum, an unknown text gives nullopt here and not a failure; the match is still
// exact, so "Left" is not recognised.
std::optional<NyAppUIConfig::Edge> edge_from_string(std::string_view text)
{
    for (std::size_t i = 0; i < EDGE_TEXTS.size(); ++i)
        if (EDGE_TEXTS[i] == text)
            return static_cast<NyAppUIConfig::Edge>(i);
    return std::nullopt;
}

std::optional<NyAppUIConfig::Role> role_from_string(std::string_view text)
{
    for (std::size_t i = 0; i < ROLE_TEXTS.size(); ++i)
        if (ROLE_TEXTS[i] == text)
            return static_cast<NyAppUIConfig::Role>(i);
    return std::nullopt;
}

std::expected<NyAppGeneratedAppConfig, std::string> decode_app_config(std::string_view json_text)
{
    return decoded(json_text, decode_app);
}

std::expected<NyAppUIConfig, std::string> decode_ui_config(std::string_view json_text)
{
    return decoded(json_text, decode_ui);
}

// Both files are checked for presence before either is read, so a missing ui.json is reported even
// if app.json is malformed. An empty directory path is refused first, since joining it would look
// for app.json in the working directory.
std::expected<NyAppGeneratedBundleConfig, NyAppUIError> load_from_bundle(fs::path const& resources)
{
    if (resources.empty() || !entry_exists(resources / "app.json"))
        return std::unexpected(NyAppUIError { "Missing required bundle resource: app.json" });
    auto const app_url = resources / "app.json";
    // Only "ui.json" declares the interface here; a file named after another platform is not ours.
    auto const ui_url = resources / "ui.json";
    if (!entry_exists(ui_url))
        return std::unexpected(NyAppUIError { "Missing required bundle resource: ui.json" });
    auto app_text = VELMORA_TRY(read_file(app_url));
    auto ui_text = VELMORA_TRY(read_file(ui_url));
    // Only decoding failures carry INVALID_PREFIX; the messages for missing or unreadable files go
    // out without it.
    auto failed = [](std::string const& description) {
        return std::unexpected(NyAppUIError {
            fmt::format("{}failed to decode generated bundle config: {}", INVALID_PREFIX, description) });
    };
    auto app = decode_app_config(app_text);
    if (!app)
        return failed(app.error());
    auto ui = decode_ui_config(ui_text);
    if (!ui)
        return failed(ui.error());
    return NyAppGeneratedBundleConfig { std::move(*app), std::move(*ui), app_url, ui_url };
}

// The base is a file, so its directory is where the search starts. Dropping the root from the path
// matters because joining an absolute path would discard the base: with /app/ui.json,
// "/icons/a.svg" becomes /app/icons/a.svg. Links are followed here, so a dangling one gives
// nullopt, as does a directory.
std::optional<fs::path> resolve_relative_resource(std::string_view path, fs::path const& base_url)
{
    if (path.empty())
        return std::nullopt;
    auto candidate = base_url.parent_path() / fs::path(path).relative_path();
    std::error_code error;
    auto status = fs::status(candidate, error);
    if (error || !fs::exists(status) || fs::is_directory(status))
        return std::nullopt;
    return candidate;
}

// Content of another kind gives an empty string as a success, not an error. Without a page or
// query the literal path is used, or an empty string if there is none. Once either is present the
// resolver decides and the literal path is ignored.
std::expected<std::string, NyAppUIError> resolved_nyapp_path(
    NyAppUIConfig::Content const& content, PageTargetResolver const& resolve)
{
    if (content.kind != NyAppUIConfig::Content::Kind::NyApp)
        return std::string();
    if (!content.page && !content.query)
        return content.path.value_or(std::string());
    if (!content.app_id || content.app_id->empty())
        return std::unexpected(NyAppUIError { fmt::format("{}nyapp content has no appId", INVALID_PREFIX) });
    // Query values are passed on as JSON text, not as bare strings, and in the order in which the
    // map yields them.
    bridge::PageQuery query;
    if (content.query)
        for (auto const& [key, value] : *content.query)
            query.emplace_back(key, bridge::JsonText { value.text() });
    // An absent page reaches the resolver as an empty string, while the error message shows it as
    // "<initial>".
    auto resolved = resolve(*content.app_id, content.page.value_or(std::string()), query);
    if (!resolved)
        return std::unexpected(NyAppUIError { fmt::format("{}cannot resolve page {} for {}: {}", INVALID_PREFIX,
            content.page.value_or("<initial>"), *content.app_id, resolved.error()) });
    return *resolved;
}

}
