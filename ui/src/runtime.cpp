/*
 * Starts the core through the functions of a CoreStart and keeps the resulting RuntimeInfo, so
 * that later starts are refused. The order is directories, init, then capabilities, since init
 * needs the paths. A failure on the way is returned as a RuntimeError and leaves nothing recorded,
 * so the start can be tried again. The rest gives the information and the error a JSON form that
 * can be read back, and works out the identifier and locale handed to the core.
 */
#include <velmora/base/text/strings.h>
#include <velmora/ui/runtime.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/data_dirs.h>
#include <velmora/bridge/init.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <cstdlib>

namespace velmora::ui {

namespace {

// Follows whether Runtime holds its information, and can be read from another thread without
// touching that object.
std::atomic<bool> g_initialized_unsafe { false };

// Escapes quote, backslash, newline, return and tab and passes other characters through. Here it
// serves the readable form of an error; the JSON forms leave escaping to the library.
std::string quoted(std::string const& text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

}

std::string RuntimeInfo::to_json() const
{
    // The ordered type keeps keys in the order they are added. A missing app id leaves its key
    // out, and from_json reads a missing key and a null alike.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (nyapp_id)
        json["nyAppId"] = *nyapp_id;
    json["capabilities"] = capabilities.raw();
    json["dataPath"] = data_path;
    json["cachesPath"] = caches_path;
    return json.dump();
}

std::expected<RuntimeInfo, std::string> RuntimeInfo::from_json(std::string_view text)
{
    auto json = velmora::json::parse_lenient<nlohmann::json>(text);
    if (json.is_discarded() || !json.is_object())
        return std::unexpected("runtime information is not a JSON object");
    RuntimeInfo info;
    if (auto it = json.find("nyAppId"); it != json.end() && !it->is_null()) {
        if (!it->is_string())
            return std::unexpected("type mismatch for key \"nyAppId\"");
        info.nyapp_id = it->get<std::string>();
    }
    auto caps = json.find("capabilities");
    if (caps == json.end())
        return std::unexpected("missing key \"capabilities\"");
    // Negative and fractional numbers fail the first test. The range is checked in 64 bits before
    // narrowing, since 4294967296 cut to 32 bits would pass as 0.
    if (!caps->is_number_unsigned() || caps->get<std::uint64_t>() > UINT32_MAX)
        return std::unexpected("type mismatch for key \"capabilities\"");
    info.capabilities = Capabilities(caps->get<std::uint32_t>());
    // Pairs each key with the member it fills, so both paths get the same checks; the first one
    // that fails ends the read.
    for (auto [key, field] : { std::pair { "dataPath", &info.data_path }, { "cachesPath", &info.caches_path } }) {
        auto it = json.find(key);
        if (it == json.end())
            return std::unexpected(std::string("missing key \"") + key + "\"");
        if (!it->is_string())
            return std::unexpected(std::string("type mismatch for key \"") + key + "\"");
        *field = it->get<std::string>();
    }
    return info;
}

std::string RuntimeError::to_string() const
{
    if (m_kind == Kind::AlreadyInitialized)
        return "alreadyInitialized";
    return "initializationFailed(message: " + quoted(m_message) + ")";
}

// The single key names the case and its value is an object, empty for alreadyInitialized, as in
// {"initializationFailed":{"message":"x"}}. from_json depends on this shape.
std::string RuntimeError::to_json() const
{
    nlohmann::json json;
    if (m_kind == Kind::AlreadyInitialized)
        json["alreadyInitialized"] = nlohmann::json::object();
    else
        json["initializationFailed"] = { { "message", m_message } };
    return json.dump();
}

std::expected<RuntimeError, std::string> RuntimeError::from_json(std::string_view text)
{
    auto json = velmora::json::parse_lenient<nlohmann::json>(text);
    if (json.is_discarded() || !json.is_object())
        return std::unexpected("type mismatch: expected an object");
    auto already = json.find("alreadyInitialized");
    auto failed = json.find("initializationFailed");
    // Equal answers mean that both keys are there or neither is, and both are refused. Other keys
    // are not looked at.
    if ((already != json.end()) == (failed != json.end()))
        return std::unexpected("Invalid number of keys found, expected one.");
    if (already != json.end()) {
        if (!already->is_object())
            return std::unexpected("type mismatch for key \"alreadyInitialized\"");
        return already_initialized();
    }
    if (!failed->is_object())
        return std::unexpected("type mismatch for key \"initializationFailed\"");
    auto message = failed->find("message");
    if (message == failed->end())
        return std::unexpected("missing key \"message\"");
    if (!message->is_string())
        return std::unexpected("type mismatch for key \"message\"");
    return initialization_failed(message->get<std::string>());
}

// A non-empty bundle id is returned as it is, without trimming. Otherwise the process name is
// trimmed and lower-cased behind the prefix, so " My App " ends in "my app" with its inner space
// kept.
std::string resolve_bundle_identifier(std::optional<std::string> const& bundle_id, std::string_view process_name)
{
    if (bundle_id && !bundle_id->empty())
        return *bundle_id;
    // isspace is undefined for negative values, which bytes outside ASCII can be where char is
    // signed; the cast prevents that.
    auto is_blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!process_name.empty() && is_blank(process_name.front()))
        process_name.remove_prefix(1);
    while (!process_name.empty() && is_blank(process_name.back()))
        process_name.remove_suffix(1);
    if (process_name.empty())
        return "com.velmora.app";
    return "com.velmora." + base::to_ascii_lower(process_name);
}

std::string_view bundle_identifier()
{
    return "app.brevon";
}

// The first variable that is set and not empty decides, so LC_ALL outranks LANG.
std::string system_locale()
{
    for (char const* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        char const* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string locale(value);
        // Cuts the encoding and modifier: "de_DE.UTF-8" gives "de_DE". With neither present the
        // position is npos and the whole text stays.
        locale = locale.substr(0, locale.find_first_of(".@"));
        // Ends the search instead of trying the next variable: LC_ALL=C with LANG=fr_FR gives
        // "en". "C.UTF-8" ends here too, as it has already been cut to "C".
        if (locale.empty() || locale == "C" || locale == "POSIX")
            break;
        return locale;
    }
    return "en";
}

// Only bundles the functions; nothing starts until Runtime::initialize calls them. Their init
// answers with the home app id, where an empty string means none.
CoreStart core_start()
{
    CoreStart core;
    core.init = [](std::string const& data, std::string const& cache,
                    std::string const& locale) -> std::expected<std::string, std::string> {
        auto started = bridge::velmora_init(data, cache, locale, std::string(bundle_identifier()));
        // A failed start shows these words to the person: an internal error's label says
        // nothing to them, the words themselves do.
        if (!started)
            return std::unexpected(started.error().kind() == error::Error::Kind::Internal ? started.error().text()
                                                                                         : started.error().to_string());
        // The Home mini-app the core started with, as its configuration names it.
        return app_context::home_app_id().value_or("");
    };
    core.capabilities = [] { return bridge::get_app_capabilities(); };
    core.directories = []() -> std::expected<std::pair<std::string, std::string>, std::string> {
        // Uses the same identifier as init, so the directories and the core agree on the app's
        // name.
        auto dirs = app_context::ensure_data_dirs(bundle_identifier());
        if (!dirs)
            return std::unexpected(dirs.error().message());
        return std::pair { dirs->data.string(), dirs->cache.string() };
    };
    core.locale = [] { return system_locale(); };
    return core;
}

Runtime& Runtime::shared()
{
    static Runtime runtime;
    return runtime;
}

bool Runtime::is_initialized_unsafe()
{
    return g_initialized_unsafe.load();
}

// Forgets the record so that initialize can run again. It makes no call to the core, which is not
// stopped by this.
void Runtime::reset_for_tests()
{
    m_info.reset();
    g_initialized_unsafe = false;
}

std::expected<RuntimeInfo, RuntimeError> Runtime::initialize(CoreStart const& core)
{
    // Checked before anything else, so a second call creates no directories and doesn't reach the
    // core.
    if (m_info)
        return std::unexpected(RuntimeError::already_initialized());
    auto dirs = core.directories();
    if (!dirs)
        return std::unexpected(RuntimeError::initialization_failed("Failed to create directory config: " + dirs.error()));
    auto home = core.init(dirs->first, dirs->second, core.locale());
    if (!home)
        return std::unexpected(RuntimeError::initialization_failed(home.error()));

    RuntimeInfo info;
    // An empty id becomes a missing one, which to_json then leaves out.
    if (!home->empty())
        info.nyapp_id = *home;
    // Asked for only after init has succeeded.
    info.capabilities = Capabilities(core.capabilities());
    info.data_path = dirs->first;
    info.caches_path = dirs->second;
    // Set only when every step has succeeded; the flag follows, so it isn't raised ahead of the
    // information.
    m_info = info;
    g_initialized_unsafe = true;
    VELMORA_LOG_INFO("NyAppRuntime", "NyAppRuntime initialized — nyapp: {} capabilities={} browser={}",
        info.nyapp_id.value_or("none"), info.capabilities.raw(),
        info.capabilities.contains(Capabilities::BROWSER) ? "true" : "false");
    return info;
}

}
