#pragma once

// Optional host features: a fixed catalogue of named features, each a predicate over host
// facts (configuration, build, platform, simulated device) plus the features it requires.
// Each logic context resolves the catalogue once, when the `ny` API is installed, and keeps
// the set of features that came out true as its FeatureSnapshot; `exposes` answers from it.
// Features never depend on which mini-app asks; privileges that do are authorization's.

#include <velmora/logic/call/logic_app.h>
#include <velmora/script/engine/context.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::logic::capability {

// In this order; the names in parse messages follow it.
enum class Predicate : std::uint8_t {
    Always,
    Terminal,
    Autostart,
    Notifications,
    Banner,
    Browser,
    Proxy,
    SelfUpdate,
    AppUse,
    ComputerUse,
    BrowserUse,
    MediaCapture,
    Window,
    FullChrome,
};

struct FeatureEntry {
    std::string key;
    std::vector<std::string> required; // the catalogue's "requires"
    Predicate predicate = Predicate::Always;
};

// The catalogue's entries in catalogue order, or the text of the fault that made it unusable.
using Catalogue = std::expected<std::vector<FeatureEntry>, std::string>;

// The built-in catalogue as JSON text.
std::string_view feature_catalogue_text();
// Reads and validates a catalogue text: a strict JSON array of {key, requires?, predicate};
// a key given twice is "duplicate feature {}", a requirement without a row "missing feature {}",
// a requirement loop "cyclic feature dependency at {}".
Catalogue build_catalogue(std::string_view text);
// The built-in catalogue, built once per process on first use.
Catalogue const& registry();

bool evaluate(Predicate predicate, HostFacts const& facts);
// Every key whose predicate and requirements all hold, each predicate read at most once.
// Errors are the texts above.
std::expected<std::set<std::string, std::less<>>, std::string> resolve_features(
    std::vector<FeatureEntry> const& entries, HostFacts const& facts);

// The features a context resolved to, with the id under which they are kept in the app's
// feature record; the record entry goes when the context shuts down.
class FeatureSnapshot final : public script::ContextService {
public:
    using Features = std::set<std::string, std::less<>>;

    FeatureSnapshot(std::string id, Features features, std::function<void(std::string const&)> forget);

    std::string const& id() const { return m_id; }
    Features const& features() const { return m_features; }
    bool contains(std::string_view key) const { return m_features.contains(key); }

    void on_context_shutdown(script::Context&) override { release(); }
    // Removes the record entry; runs once.
    void release();

private:
    std::string m_id;
    Features m_features;
    std::function<void(std::string const&)> m_forget;
};

// Resolves the catalogue for the context's app, records the result in the app's feature
// record and attaches the snapshot to the context (or, when the context is already shutting
// down, drops it and its record entry at once). Fails with the current-app lookup's error,
// or with an internal error (business code 1005) carrying the catalogue's fault.
std::expected<void, script::ScriptError> resolve_snapshot(script::Context& context, Catalogue const& catalogue);

// True when the context's snapshot lists the feature; false without a snapshot, and once the
// context is shutting down.
bool exposes(script::Context const& context, std::string_view key);
// True when the context serves the Control app (the instance made as the home app).
bool is_control_app(script::Context const& context);

}
