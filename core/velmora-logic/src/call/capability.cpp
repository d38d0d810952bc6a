/*
 * Works out which named features a script context may use and stores the answer with the context.
 * The JSON catalogue is parsed and checked once; each feature has a predicate on the host and may
 * require other features. For a context, resolve_snapshot evaluates the catalogue against that
 * context's host facts and installs the enabled keys as a FeatureSnapshot. Later questions through
 * `exposes` read that snapshot and do not evaluate the host facts again.
 */
#include <velmora/logic/call/capability.h>

#include <velmora/base/threads/kept_past_exit.h>
#include <velmora/base/try.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/update_policy.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/json/decode.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace velmora::logic::capability {

namespace {

// A feature is on when its predicate and all it requires are true. The predicate of
// surface.window.fullChrome is always true, yet on a phone the feature is off because
// surface.window is. Each name under "requires" must be a key of this list, or the whole catalogue
// is refused.
constexpr std::string_view CATALOGUE_TEXT = R"([
  {"key":"app.autostart","predicate":"Autostart"},
  {"key":"app.notification","predicate":"Notifications"},
  {"key":"app.banner","predicate":"Banner"},
  {"key":"app.browser","predicate":"Browser"},
  {"key":"app.proxy","predicate":"Proxy"},
  {"key":"app.selfUpdate","predicate":"SelfUpdate"},
  {"key":"app.appUse","predicate":"AppUse"},
  {"key":"app.computerUse","predicate":"ComputerUse"},
  {"key":"app.browserUse","predicate":"BrowserUse"},
  {"key":"app.mediaCapture","predicate":"MediaCapture"},
  {"key":"terminal","predicate":"Terminal"},
  {"key":"surface.tab","requires":["app.browser"],"predicate":"Always"},
  {"key":"surface.window","predicate":"Window"},
  {"key":"surface.window.fullChrome","requires":["surface.window"],"predicate":"FullChrome"},
  {"key":"fs","predicate":"Always"}
]
)";

using EntryMap = std::map<std::string, FeatureEntry const*, std::less<>>;
using Resolved = std::map<std::string, bool, std::less<>>;

// The facts a resolution reads, each fetched at most once.
class FactReader {
public:
    explicit FactReader(HostFacts const* facts)
        : m_facts(facts)
    {
    }

    // Null when the resolution only validates requirements (every predicate counts as true).
    bool validating() const { return m_facts == nullptr; }
    // The test for validation comes first because there are no facts to dereference in that mode.
    bool holds(Predicate predicate) { return validating() || evaluate(predicate, *m_facts); }

private:
    HostFacts const* m_facts;
};

// Resolves one feature depth-first. `resolved` holds finished answers shared by the whole run,
// while `visiting` holds the keys on the current path, which is how a cycle is noticed.
std::expected<bool, std::string> visit(std::string const& key, EntryMap const& entries, std::set<std::string>& visiting,
    Resolved& resolved, FactReader& facts)
{
    // Has to precede the cycle test: a feature required by two others is found here the second
    // time and is not taken for a cycle.
    if (auto found = resolved.find(key); found != resolved.end())
        return found->second;
    auto entry = entries.find(key);
    if (entry == entries.end())
        return std::unexpected(fmt::format("missing feature {}", key));
    // If a requires b and b requires a, the walk enters a, then b, then meets a again while it is
    // still on the path, and fails with "cyclic feature dependency at a".
    if (!visiting.insert(key).second)
        return std::unexpected(fmt::format("cyclic feature dependency at {}", key));
    bool value = facts.holds(entry->second->predicate);
    // Requirements are walked even when the feature's own predicate is false, so that a broken
    // requirement is reported whatever the host facts are.
    for (auto const& required : entry->second->required) {
        auto result = visit(required, entries, visiting, resolved, facts);
        if (!result)
            return result;
        value = value && *result;
    }
    visiting.erase(key);
    resolved.emplace(key, value);
    return value;
}

std::expected<EntryMap, std::string> index_entries(std::vector<FeatureEntry> const& entries)
{
    EntryMap map;
    for (auto const& entry : entries) {
        // The map stores addresses of the vector's elements, so the vector must outlive the map
        // and must not grow while it is in use.
        if (!map.emplace(entry.key, &entry).second)
            return std::unexpected(fmt::format("duplicate feature {}", entry.key));
    }
    return map;
}

std::expected<Resolved, std::string> resolve_all(EntryMap const& entries, FactReader facts)
{
    Resolved resolved;
    for (auto const& [key, entry] : entries) {
        // A fresh set for each root is enough, as the first error ends the whole resolution and
        // finished keys are answered from `resolved`.
        std::set<std::string> visiting;
        VELMORA_TRY_VOID(visit(key, entries, visiting, resolved, facts));
    }
    return resolved;
}

}

json::Result decode(json::Value const& value, Predicate& out)
{
    return json::decode_enum(value, out,
        { "Always", "Terminal", "Autostart", "Notifications", "Banner", "Browser", "Proxy", "SelfUpdate", "AppUse",
            "ComputerUse", "BrowserUse", "MediaCapture", "Window", "FullChrome" });
}

json::Result decode(json::Value const& value, FeatureEntry& out)
{
    json::RecordReader record(value, "struct FeatureEntry");
    record.required("key", out.key);
    // May be left out of the JSON, as most rows of the catalogue do.
    record.defaulted("requires", out.required);
    record.required("predicate", out.predicate);
    return record.finish();
}

std::string_view feature_catalogue_text() { return CATALOGUE_TEXT; }

Catalogue build_catalogue(std::string_view text)
{
    auto entries = json::parse_as<std::vector<FeatureEntry>>(text);
    if (!entries)
        return std::unexpected(entries.error().text());
    auto map = VELMORA_TRY(index_entries(*entries));
    // Runs without facts and drops the values: what matters is that a missing or cyclic
    // requirement shows up here, whatever host the code runs on.
    VELMORA_TRY_VOID(resolve_all(map, FactReader(nullptr)));
    return std::move(*entries);
}

Catalogue const& registry()
{
    // Kept past the exit: a logic worker reads it as it sets an app up, and a quit that came then
    // left the worker running into the exit's destruction of statics (the exit's wait for the
    // workers had been registered before the catalogue was first made, so it went first).
    static base::KeptPastExit<Catalogue const> const catalogue(build_catalogue(CATALOGUE_TEXT));
    // May hold an error instead of entries. A failed build is kept too and not tried again, so
    // users must test it first, as resolve_snapshot does.
    return *catalogue;
}

bool evaluate(Predicate predicate, HostFacts const& facts)
{
    // Each host callback may be unset and the configuration may be null. Such gaps count as "not
    // available" for the tests on `caps`, so a feature is not switched on by missing information.
    auto const* config = facts.app_config ? facts.app_config() : nullptr;
    auto const* caps = config && config->capabilities ? &*config->capabilities : nullptr;
    auto const browser = [&] {
        return caps && caps->browser && facts.host_build && facts.host_build().browser_shell;
    };
    switch (predicate) {
    case Predicate::Always:
    case Predicate::Banner:
    case Predicate::FullChrome:
        return true;
    case Predicate::Terminal:
        // No host fact is asked, so the catalogue's terminal feature resolves to false on each
        // host.
        return false;
    case Predicate::Autostart:
        return caps && caps->autostart && facts.autostart_is_supported && facts.autostart_is_supported();
    case Predicate::Notifications:
        return caps && caps->notifications;
    case Predicate::Browser:
        return browser();
    case Predicate::Proxy:
        return caps && caps->proxy && caps->browser && facts.host_build && facts.host_build().proxy;
    case Predicate::SelfUpdate: {
        bool const from_store = facts.installed_from_store && facts.installed_from_store();
        return app_context::update::self_update_allowed(config, from_store);
    }
    case Predicate::AppUse:
        // Computer use brings app use with it, but not the other way round: with just app_use set,
        // this is true and ComputerUse stays false.
        return caps && (caps->app_use || caps->computer_use);
    case Predicate::ComputerUse:
        return caps && caps->computer_use;
    case Predicate::BrowserUse:
        // browser() has to stand first, since it is true just when `caps` is not null.
        return browser() && caps->browser_use;
    case Predicate::MediaCapture:
        return caps
            && (caps->media_capture.visual || caps->media_capture.system_audio || caps->media_capture.microphone);
    case Predicate::Window: {
        // Here an unknown kind counts in favour: an unset callback or an empty answer allows
        // windows, and just "phone" and "tablet" rule them out.
        auto const kind = facts.device_kind ? facts.device_kind() : std::nullopt;
        return !kind || (*kind != "phone" && *kind != "tablet");
    }
    }
    return false;
}

std::expected<std::set<std::string, std::less<>>, std::string> resolve_features(
    std::vector<FeatureEntry> const& entries, HostFacts const& facts)
{
    auto map = VELMORA_TRY(index_entries(entries));
    auto resolved = VELMORA_TRY(resolve_all(map, FactReader(&facts)));
    std::set<std::string, std::less<>> features;
    for (auto const& [key, value] : resolved) {
        // Disabled features are left out, so a key that is off and a key that does not exist look
        // the same to whoever asks the set.
        if (value)
            features.insert(key);
    }
    return features;
}

FeatureSnapshot::FeatureSnapshot(std::string id, Features features, std::function<void(std::string const&)> forget)
    : m_id(std::move(id))
    , m_features(std::move(features))
    , m_forget(std::move(forget))
{
}

void FeatureSnapshot::release()
{
    // The callback is taken out before it runs, so a second release does nothing, and an empty
    // callback is skipped.
    if (auto forget = std::exchange(m_forget, nullptr))
        forget(m_id);
}

std::expected<void, script::ScriptError> resolve_snapshot(script::Context& context, Catalogue const& catalogue)
{
    // Just the failure matters here; it returns before `info` is dereferenced below.
    VELMORA_TRY_VOID(current_app(context));
    auto const* info = logic_app(context);
    if (!catalogue)
        return std::unexpected(i18n::js_internal_error(catalogue.error()));
    auto features = resolve_features(*catalogue, info->host_facts);
    if (!features)
        return std::unexpected(i18n::js_internal_error(features.error()));

    // The kernel's generator, not the TLS library's: that one seeds a generator of its own on
    // the first use in every thread, a cost each logic worker's first context paid.
    auto id = base::random_uuid_v4();
    // Must happen before the features are moved into the snapshot, which would leave nothing to
    // copy.
    if (info->record_features)
        info->record_features(id, std::vector<std::string>(features->begin(), features->end()));
    auto snapshot = std::make_shared<FeatureSnapshot>(std::move(id), std::move(*features), info->forget_features);
    // When the context is closing or does not take the snapshot, release calls the forget callback
    // for the id recorded above. The function still reports success, and the context simply
    // exposes nothing new.
    if (context.is_shutting_down() || !context.set_service(snapshot))
        snapshot->release();
    return {};
}

bool exposes(script::Context const& context, std::string_view key)
{
    if (context.is_shutting_down())
        return false;
    auto snapshot = context.service<FeatureSnapshot>();
    // Without a snapshot each key reads as not exposed, so resolve_snapshot has to run before
    // features are asked for.
    return snapshot && snapshot->contains(key);
}

bool is_control_app(script::Context const& context)
{
    auto const* info = logic_app(context);
    // A context without a logic app record is treated as not being the Control app.
    return info && info->session_class == nyapp::NyAppSessionClass::ControlApp;
}


}
