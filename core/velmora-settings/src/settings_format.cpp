/*
 * Converts between JSON text and Settings: reading parses the text, then decodes the value into
 * the fields, and a failure at either stage comes back as text that load treats as damage.
 */
#include <velmora/settings/settings.h>

#include <velmora/json/decode.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

namespace velmora::settings {

namespace {
json::Result decode(json::Value const& value, Settings& out)
{
    // Both an object by key and an array by position; "webuiLanguage" is an older name of
    // "displayLanguage", never written back.
    json::RecordReader record(value, "struct Settings");
    // Call order is array position: ["/dl",null,"light"] sets download_dir and host_appearance, so
    // reordering these calls would misread array files.
    record.optional("downloadDir", out.download_dir);
    // An object holding both names is an error; neither takes precedence.
    record.optional({ "displayLanguage", "webuiLanguage" }, out.display_language);
    record.optional("hostAppearance", out.host_appearance);
    return record.finish();
}
}

std::expected<Settings, std::string> parse_settings(std::string_view text)
{
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(value.error().text());
    Settings settings;
    if (auto decoded = decode(*value, settings); !decoded)
        return std::unexpected(decoded.error().text());
    return settings;
}

std::string serialize_settings(Settings const& settings)
{
    // Starting from an empty object makes settings with nothing chosen come out as {}, not null;
    // keys are written in the order assigned below.
    json::Value object = json::Value::object();
    if (settings.download_dir)
        object["downloadDir"] = *settings.download_dir;
    if (settings.display_language)
        object["displayLanguage"] = *settings.display_language;
    if (settings.host_appearance)
        object["hostAppearance"] = *settings.host_appearance;
    return json::write_pretty(object);
}

}
