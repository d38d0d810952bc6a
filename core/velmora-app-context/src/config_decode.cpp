/*
 * Turns parsed JSON into the typed application configuration, one decode overload per record or
 * enum. The AppConfig overload is the root: it reads the top-level keys, and the JSON layer comes
 * back to the other overloads for nested values such as panels, whose items in turn hold content.
 * Record overloads follow one pattern: open a reader on the value, name the keys with their target
 * members, then return what finish() reports. Members are passed by reference before that result
 * is known, so a caller should use the output only after success. Unknown top-level keys do not
 * fail the decode but leave notes in the result.
 */
#include <velmora/base/text/strings.h>
#include "config_decode.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora::app_context {

namespace {

constexpr std::string_view BAD_COLOR = "theme colors must use opaque #RRGGBB syntax";


// Reads a color from text of exactly seven characters: '#' and six hex digits. The output is
// written only after the last digit is accepted, so a failure leaves it as it was.
json::Result decode_color(json::Value const& value, Color& out)
{
    std::string text;
    // A value that does not decode as text keeps the JSON layer's own error; BAD_COLOR is for text
    // of the wrong form.
    if (auto result = json::decode(value, text); !result)
        return result;
    // The exact length refuses the short form "#FFF" (4 characters) and a form with alpha such as
    // "#11223344" (9).
    if (text.size() != 7 || text[0] != '#')
        return std::unexpected(json::Error { std::string(BAD_COLOR), std::nullopt });
    Color color = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        int const digit = base::hex_digit_value(text[i]);
        if (digit < 0)
            return std::unexpected(json::Error { std::string(BAD_COLOR), std::nullopt });
        // Each digit moves the earlier ones up four bits, so red ends highest: "#1A2B3C" goes 0x1,
        // 0x1A, 0x1A2 and ends as 0x1A2B3C. Six digits fill 24 bits, with no alpha among them.
        color = color << 4 | static_cast<Color>(digit);
    }
    out = color;
    return {};
}

}

// The names are passed without their enumerators, so their order is the only link given here to
// the enum's values. Keep the order in step with the enum's declaration when adding or moving one;
// the same goes for the enum decoders below.
json::Result decode(json::Value const& value, AppEnv& out) { return json::decode_enum(value, out, { "dev", "prod" }); }

json::Result decode(json::Value const& value, AppearancePreference& out)
{
    return json::decode_enum(value, out, { "auto", "light", "dark" });
}

json::Result decode(json::Value const& value, UpdateChannel& out)
{
    return json::decode_enum(value, out, { "direct", "store" });
}

json::Result decode(json::Value const& value, PanelPosition& out)
{
    return json::decode_enum(value, out, { "left", "right", "top", "bottom" });
}

json::Result decode(json::Value const& value, PanelContentKind& out)
{
    return json::decode_enum(value, out, { "nyapp", "terminal" });
}

json::Result decode(json::Value const& value, JsonBox& out)
{
    // Takes the value whatever its JSON type, so this overload reports no error; its shape is left
    // for the reader of the box to check.
    out = JsonBox(value);
    return {};
}

json::Result decode(json::Value const& value, VelmoraServers& out)
{
    json::RecordReader record(value, "struct VelmoraServers");
    record.optional("dev", out.dev);
    record.optional("prod", out.prod);
    // The reads above are not tested one by one: finish() carries the outcome, and returning
    // without it would lose a failure.
    return record.finish();
}

json::Result decode(json::Value const& value, StorageConfig& out)
{
    json::RecordReader record(value, "struct StorageConfig");
    record.defaulted("tempMaxSizeMB", out.temp_max_size_mb);
    record.defaulted("cacheMaxSizeMB", out.cache_max_size_mb);
    record.defaulted("dataMaxSizeMB", out.data_max_size_mb);
    record.defaulted("appStorageMaxSizeMB", out.app_storage_max_size_mb);
    return record.finish();
}

json::Result decode(json::Value const& value, SplashConfig& out)
{
    json::RecordReader record(value, "struct SplashConfig");
    record.optional("minDuration", out.min_duration);
    return record.finish();
}

json::Result decode(json::Value const& value, AppLinkHostsByEnv& out)
{
    json::RecordReader record(value, "struct AppLinkHostsByEnv");
    record.optional("dev", out.dev);
    record.optional("prod", out.prod);
    return record.finish();
}

json::Result decode(json::Value const& value, AppLinksConfig& out)
{
    // The record reader also takes the array form [hosts, hostsByEnv], defaults filling a
    // short array.
    json::RecordReader record(value, "struct AppLinksConfig");
    record.defaulted("hosts", out.hosts);
    record.defaulted("hostsByEnv", out.hosts_by_env);
    return record.finish();
}

json::Result decode(json::Value const& value, ThemeStyle& out)
{
    // Closed, unlike the open AppConfig record: a misspelt color name is refused instead of being
    // silently left without effect.
    json::RecordReader record(value, "struct ThemeStyle", json::Closed::Yes);
    // decode_color is passed by name so that the member is read as #RRGGBB text, not by whatever
    // decoding its own type would select.
    record.optional("pageBackgroundColor", out.page_background_color, decode_color);
    record.optional("windowBackgroundColor", out.window_background_color, decode_color);
    record.optional("surfaceBackgroundColor", out.surface_background_color, decode_color);
    record.optional("foregroundColor", out.foreground_color, decode_color);
    record.optional("mutedForegroundColor", out.muted_foreground_color, decode_color);
    record.optional("accentColor", out.accent_color, decode_color);
    record.optional("separatorColor", out.separator_color, decode_color);
    record.optional("selectionBackgroundColor", out.selection_background_color, decode_color);
    return record.finish();
}

json::Result decode(json::Value const& value, ThemeConfig& out)
{
    json::RecordReader record(value, "struct ThemeConfig", json::Closed::Yes);
    record.optional("light", out.light);
    record.optional("dark", out.dark);
    record.optional("defaultAppearance", out.default_appearance);
    return record.finish();
}

json::Result decode(json::Value const& value, MediaCaptureConfig& out)
{
    json::RecordReader record(value, "struct MediaCaptureConfig", json::Closed::Yes);
    record.defaulted("visual", out.visual);
    record.defaulted("systemAudio", out.system_audio);
    record.defaulted("microphone", out.microphone);
    return record.finish();
}

json::Result decode(json::Value const& value, CapabilitiesConfig& out)
{
    json::RecordReader record(value, "struct CapabilitiesConfig", json::Closed::Yes);
    record.defaulted("notifications", out.notifications);
    record.defaulted("browser", out.browser);
    record.defaulted("terminal", out.terminal);
    record.defaulted("proxy", out.proxy);
    record.defaulted("autostart", out.autostart);
    record.defaulted("appUse", out.app_use);
    record.defaulted("computerUse", out.computer_use);
    record.defaulted("browserUse", out.browser_use);
    record.defaulted("mediaCapture", out.media_capture);
    return record.finish();
}

json::Result decode(json::Value const& value, BrowserChromeConfig& out)
{
    json::RecordReader record(value, "struct BrowserChromeConfig");
    record.defaulted("bookmarks", out.bookmarks);
    return record.finish();
}

json::Result decode(json::Value const& value, PanelContent& out)
{
    json::RecordReader record(value, "struct PanelContent");
    record.defaulted("kind", out.kind);
    record.defaulted("appId", out.app_id);
    record.optional("path", out.path);
    record.optional("page", out.page);
    record.optional("query", out.query);
    return record.finish();
}

json::Result decode(json::Value const& value, PanelItem& out)
{
    json::RecordReader record(value, "struct PanelItem");
    record.required("id", out.id);
    record.required("label", out.label);
    record.required("icon", out.icon);
    // The one member of an item that may be left out; an item without id, label, icon or content
    // is refused.
    record.defaulted("position", out.position);
    record.required("content", out.content);
    return record.finish();
}

json::Result decode(json::Value const& value, PanelsConfig& out)
{
    json::RecordReader record(value, "struct PanelsConfig");
    record.defaulted("items", out.items);
    return record.finish();
}

json::Result decode(json::Value const& value, AppConfig& out)
{
    json::RecordReader record(value, "struct AppConfig");
    // The file is an open record: a key it does not know is ignored, and named for the author,
    // with the key meant when the name is near one.
    std::vector<std::string_view> known;
    // Records each key in the same expression that reads it, so the list of known keys cannot
    // drift from the reads. A key read without this wrapper would work, yet be noted as unknown
    // and ignored. The views stay valid because the names are string literals.
    auto const field = [&known](std::string_view name) {
        known.push_back(name);
        return name;
    };
    record.required(field("productName"), out.product_name);
    record.defaulted(field("productNames"), out.product_names, decode_sorted_map<std::string>);
    record.required(field("productVersion"), out.product_version);
    record.optional(field("velmoraId"), out.velmora_id);
    record.optional(field("velmoraServer"), out.velmora_server);
    record.defaulted(field("velmoraServers"), out.velmora_servers);
    record.defaulted(field("env"), out.env);
    record.defaulted(field("homeAppId"), out.home_app_id);
    record.defaulted(field("homeAppVersion"), out.home_app_version);
    // A key of the same name exists inside "storage". Both are read into separate members, and no
    // precedence between them is settled here.
    record.defaulted(field("cacheMaxSizeMB"), out.cache_max_size_mb);
    record.optional(field("storage"), out.storage);
    record.optional(field("splash"), out.splash);
    record.optional(field("devWsUrl"), out.dev_ws_url);
    record.optional(field("devBundleBaseUrl"), out.dev_bundle_base_url);
    record.optional(field("appLinks"), out.app_links);
    record.optional(field("theme"), out.theme);
    record.optional(field("settingsDestination"), out.settings_destination);
    record.optional(field("capabilities"), out.capabilities);
    record.defaulted(field("browser"), out.browser);
    record.optional(field("panels"), out.panels);
    record.defaulted(field("updateTrustedPublicKeys"), out.update_trusted_public_keys);
    record.optional(field("updateChannel"), out.update_channel);
    // The map's values go through the UpdateChannel decoder, so a name other than "direct" or
    // "store" fails the decode.
    record.defaulted(field("updateChannels"), out.update_channels, decode_sorted_map<UpdateChannel>);
    record.optional(field("updateCheckIntervalSecs"), out.update_check_interval_secs);
    record.defaulted(field("storeListingIds"), out.store_listing_ids, decode_sorted_map<std::string>);
    // Kept rather than returned at once, since the notes below are made only for a configuration
    // that decoded.
    auto finished = record.finish();
    // Cleared even on failure, so an output object used again does not carry notes from an earlier
    // decode.
    out.ignored_keys.clear();
    // Only an object has keys to compare; a value in array form gets no notes. Just the top level
    // is walked, so an unknown key inside "splash", for example, is not noted here.
    if (finished && value.is_object())
        for (auto const& [key, member] : value.items()) {
            // The comparison is exact, case included: "Theme" does not match "theme" and gets a
            // note.
            if (std::ranges::find(known, std::string_view(key)) != known.end())
                continue;
            auto note = fmt::format("unknown key `{}` is ignored", key);
            // The suggestion is added only when a near name is found. If "productName" is found
            // for "homeAppIdd"'s like, the note names both the key written and the key meant.
            if (auto const meant = base::nearest_name(key, known))
                note += fmt::format("; did you mean `{}`?", *meant);
            out.ignored_keys.push_back(std::move(note));
        }
    // Notes do not alter the result: a configuration with unknown keys still succeeds.
    return finished;
}

}
