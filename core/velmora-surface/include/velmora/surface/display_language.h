#pragma once

// The display language of the host: the language the host and its mini-apps show, chosen by
// the user (a language tag) or following the system ("auto"), and pinned for a development
// session by an override. One process-wide service keeps it, numbers every change with a
// revision and delivers each change once, in order, to every receiver.

#include <velmora/app_context/language_tag.h>
#include <velmora/base/threads/channel.h>
#include <velmora/json/value.h>
#include <velmora/surface/error.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::surface {

using app_context::decode;
using app_context::DisplayLanguagePreference;
using app_context::LanguageTag;
using app_context::to_json;

// Which input decided the effective language.
enum class EffectiveSource : std::uint8_t { System, Preference, SessionOverride };
std::string_view as_str(EffectiveSource source); // "system", "preference", "sessionOverride"

struct DisplayLanguageState {
    LanguageTag language; // the effective language
    DisplayLanguagePreference preference;
    std::uint64_t revision = 0;
    EffectiveSource source = EffectiveSource::System;
};

// An effective language with the revision at which it became current.
struct DisplayLanguageEffectiveUpdate {
    LanguageTag effective;
    std::uint64_t revision = 0;
};

// {"preference", "effective", "effectiveSource"}.
json::Value to_json(DisplayLanguageState const& state);

// "var f = window.__velmoraApplyDisplayLanguage; if (f) f({tag}, {revision});"
std::string view_display_language_script(std::uint64_t revision, LanguageTag const& tag);

// The process-wide display language service. Implementations keep the current state and
// its revision under one lock with a list of listeners, each called with every new state.
class DisplayLanguageService {
public:
    using Listener = std::function<void(DisplayLanguageState const&)>;

    virtual ~DisplayLanguageService() = default;

    // Sets the effective language from the saved preference or, without one, from the
    // system locale.
    virtual std::expected<void, SurfaceError> initialize_display_language(
        std::optional<DisplayLanguagePreference> preference, std::string_view system_locale)
        = 0;
    // The effective language; always answers.
    virtual LanguageTag display_language() const = 0;
    virtual DisplayLanguageState display_language_state() const = 0;
    // Saves the preference ("auto" as no language), applies it and tells mini-apps, views,
    // the host and the listeners. Runtime "SDK has not been initialized" without a platform;
    // Runtime with the settings error's text when the settings file fails.
    virtual std::expected<void, SurfaceError> set_display_language_preference(
        DisplayLanguagePreference preference)
        = 0;
    // Appends a listener and returns the state current at that moment, both under the
    // service's lock, so that no change falls between the two.
    virtual DisplayLanguageState add_listener(Listener listener) = 0;
};

// What a change of the display language reaches beyond the service's own listeners: the
// running mini-apps, their page documents and the host's chrome. Each member may be empty
// (that receiver is not there yet).
struct DisplayLanguageReceivers {
    // Whether the core runs with a platform (preferences may only be saved then).
    std::function<bool()> has_platform;
    // Saves `displayLanguage` in the host settings (none for "auto"); the error's text.
    std::function<std::expected<void, std::string>(std::optional<std::string> const&)> save_preference;
    // Publishes an app event to every running mini-app.
    std::function<void(std::string const& event, json::Value const& payload)> publish_to_apps;
    // Runs a script in every web view.
    std::function<void(std::string const& script)> run_in_web_views;
    // Re-localises the apps' tab items and redraws their chrome.
    std::function<void()> refresh_host_chrome;
};

// A session override: to the system language (none) or to a tag.
struct SessionOverride {
    std::optional<LanguageTag> language;
};

class LiveDisplayLanguageService final : public DisplayLanguageService {
public:
    using EffectiveObserver = std::function<void(LanguageTag const&)>;

    LiveDisplayLanguageService();

    // Installed once, before the first change that should reach them.
    void set_receivers(DisplayLanguageReceivers receivers);

    std::expected<void, SurfaceError> initialize_display_language(
        std::optional<DisplayLanguagePreference> preference, std::string_view system_locale) override;
    // The full form: the saved preference as text (none: "auto"), the locale, and an override
    // to install; answers the override's owner token.
    std::expected<std::optional<std::uint64_t>, SurfaceError> initialize(std::optional<std::string> const& saved,
        std::string_view system_locale, std::optional<SessionOverride> session_override);
    LanguageTag display_language() const override;
    DisplayLanguageState display_language_state() const override;
    std::expected<void, SurfaceError> set_display_language_preference(DisplayLanguagePreference preference) override;
    DisplayLanguageState add_listener(Listener listener) override;
    // Unbounded channels of every later state, and of every later effective language; a
    // dropped receiver is forgotten at the next delivery.
    base::Receiver<DisplayLanguageState> subscribe_states();
    base::Receiver<DisplayLanguageEffectiveUpdate> subscribe_effective();

    // Returns the owner token (1 for the first override of the process).
    std::uint64_t install_session_override(SessionOverride session_override);
    void clear_session_override();
    // A new system locale; an unusable one is logged and ignored.
    void set_system_locale(std::string_view locale);
    // The revision of the last change of the effective language.
    std::uint64_t effective_revision() const;

private:
    struct Transition {
        DisplayLanguageState state;
        std::vector<std::shared_ptr<Listener const>> listeners;
        std::vector<std::shared_ptr<EffectiveObserver const>> effective_observers;
        bool effective_changed = false;
    };

    DisplayLanguageState resolve_locked() const;
    // Queues the change since `before`; true when the caller must now deliver.
    bool enqueue_locked(DisplayLanguageState const& before);
    void dispatch(bool deliver);

    mutable std::mutex m_mutex;
    DisplayLanguageReceivers m_receivers;
    LanguageTag m_system;
    DisplayLanguagePreference m_preference;
    std::optional<SessionOverride> m_override;
    std::uint64_t m_override_owner = 0;
    DisplayLanguageState m_state;
    std::uint64_t m_revision = 0;
    std::uint64_t m_effective_revision = 0;
    std::deque<Transition> m_queue;
    bool m_dispatching = false;
    std::vector<std::shared_ptr<Listener const>> m_listeners;
    std::vector<std::shared_ptr<EffectiveObserver const>> m_effective_observers;
    std::vector<std::shared_ptr<base::Sender<DisplayLanguageState>>> m_state_channels;
    std::vector<std::shared_ptr<base::Sender<DisplayLanguageEffectiveUpdate>>> m_effective_channels;
};

// The process-wide service, created on first use.
std::shared_ptr<LiveDisplayLanguageService> display_language_service();
// The effective language tag as text.
std::string display_language();

}
