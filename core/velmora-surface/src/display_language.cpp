/*
 * Works out which display language is in force and announces changes to it. A session override
 * beats the saved preference, which beats the system locale. The setters change one of these
 * inputs under m_mutex, then enqueue_locked resolves the new state and queues a transition if it
 * differs. With the lock released, dispatch hands queued transitions to channels, running apps,
 * listeners and web views. One thread at a time drains the queue, so receivers get revisions in
 * rising order.
 */
#include <velmora/surface/display_language.h>

#include <velmora/base/try.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

namespace velmora::surface {

namespace {

constexpr std::string_view TARGET = "velmora::display_language";
constexpr std::string_view FALLBACK = "en-US";

// The text parsed here is a constant, so a failure is nothing a caller could handle, and the
// process ends instead.
LanguageTag fallback_tag()
{
    auto tag = LanguageTag::parse(FALLBACK);
    if (!tag) {
        VELMORA_LOG_ERROR(TARGET, "fallback language is valid");
        std::abort();
    }
    return *tag;
}

// One counter for the whole process, so two service instances do not hand out the same override
// owner id. The first id is 1.
std::atomic<std::uint64_t>& override_owners()
{
    static std::atomic<std::uint64_t> next { 1 };
    return next;
}

// Sends to every channel and forgets, under `mutex`, those whose receiver is gone.
template<class T>
void send_all(std::mutex& mutex, std::vector<std::shared_ptr<base::Sender<T>>>& channels, T const& value)
{
    // Sending happens on a copy and without the lock, so the caller must not hold `mutex`, which
    // is not recursive.
    std::vector<std::shared_ptr<base::Sender<T>>> copy;
    {
        std::lock_guard lock(mutex);
        copy = channels;
    }
    // The raw pointers stay unique while `copy` keeps the senders alive. Matching by pointer also
    // leaves alone a channel that was added while the sends were running.
    std::vector<base::Sender<T>*> closed;
    for (auto const& channel : copy)
        if (channel->try_send(value) == base::SendStatus::Closed)
            closed.push_back(channel.get());
    if (closed.empty())
        return;
    std::lock_guard lock(mutex);
    std::erase_if(channels, [&](auto const& channel) { return std::ranges::find(closed, channel.get()) != closed.end(); });
}

// Leaves out the revision on purpose: enqueue_locked asks whether the content changed, and a
// revision is assigned only after that.
bool same(DisplayLanguageState const& a, DisplayLanguageState const& b)
{
    return a.language == b.language && a.preference == b.preference && a.source == b.source;
}

}

std::string_view as_str(EffectiveSource source)
{
    switch (source) {
    case EffectiveSource::System:
        return "system";
    case EffectiveSource::Preference:
        return "preference";
    case EffectiveSource::SessionOverride:
        return "sessionOverride";
    }
    return "system";
}

// The revision is not part of this object; dispatch writes it next to the state in the event
// payload.
json::Value to_json(DisplayLanguageState const& state)
{
    json::Value object = json::Value::object();
    object["preference"] = state.preference.as_str();
    object["effective"] = state.language.as_str();
    object["effectiveSource"] = as_str(state.source);
    return object;
}

// dump() quotes and escapes the tag, so tag en-US at revision 3 gives a call f("en-US", 3). The
// test on f makes the script do nothing in a page that has not defined the function.
std::string view_display_language_script(std::uint64_t revision, LanguageTag const& tag)
{
    return fmt::format("var f = window.__velmoraApplyDisplayLanguage; if (f) f({}, {});",
        json::Value(tag.as_str()).dump(), revision);
}

LiveDisplayLanguageService::LiveDisplayLanguageService()
    : m_system(fallback_tag())
    , m_state { fallback_tag(), DisplayLanguagePreference::automatic(), 0, EffectiveSource::System }
{
}

// dispatch copies the receivers afresh for each transition, so a new set also serves transitions
// that were queued before it was installed.
void LiveDisplayLanguageService::set_receivers(DisplayLanguageReceivers receivers)
{
    std::lock_guard lock(m_mutex);
    m_receivers = std::move(receivers);
}

// Caller holds m_mutex. The result carries the current revision; enqueue_locked replaces it if the
// state turns out to be new.
DisplayLanguageState LiveDisplayLanguageService::resolve_locked() const
{
    DisplayLanguageState state { m_system, m_preference, m_revision, EffectiveSource::System };
    if (m_override) {
        // An override without a language still wins and pins the system language. With preference
        // ja and system en-US it yields en-US with source SessionOverride, not ja.
        state.language = m_override->language.value_or(m_system);
        state.source = EffectiveSource::SessionOverride;
    } else if (auto const& tag = m_preference.language()) {
        state.language = *tag;
        state.source = EffectiveSource::Preference;
    }
    return state;
}

// Caller holds m_mutex, has already changed an input, and passes the state from before the change.
// The result must go to dispatch once the lock is released: true means this caller has become the
// one that drains the queue, so dropping it would leave m_dispatching set with nobody delivering.
bool LiveDisplayLanguageService::enqueue_locked(DisplayLanguageState const& before)
{
    auto next = resolve_locked();
    if (same(next, before))
        return false;
    // Wrapping to 0 would break the rising order of revisions, so the process stops instead.
    if (m_revision == std::numeric_limits<std::uint64_t>::max()) {
        VELMORA_LOG_ERROR(TARGET, "display-language revision exhausted");
        std::abort();
    }
    ++m_revision;
    // A change of source alone is still a transition. Going from automatic to an explicit en-US on
    // an en-US system raises m_revision but leaves m_effective_revision, and the effective
    // observers are not called.
    bool const effective_changed = !(next.language == before.language);
    if (effective_changed)
        m_effective_revision = m_revision;
    next.revision = m_revision;
    m_state = next;
    // The transition keeps the listeners registered at this moment. One added later is not called
    // for it, because add_listener already returned a state that includes it.
    m_queue.push_back(Transition { next, m_listeners,
        effective_changed ? m_effective_observers : std::vector<std::shared_ptr<EffectiveObserver const>> {},
        effective_changed });
    // Another call is draining the queue and will pick this transition up, so the caller may
    // return before its own change has been delivered.
    if (m_dispatching)
        return false;
    m_dispatching = true;
    return true;
}

// Must be called without m_mutex. A callback that changes the language from in here only queues a
// transition, which this loop delivers after the current one is finished.
void LiveDisplayLanguageService::dispatch(bool deliver)
{
    if (!deliver)
        return;
    for (;;) {
        std::optional<Transition> next;
        DisplayLanguageReceivers receivers;
        {
            std::lock_guard lock(m_mutex);
            // The empty check and the clearing of the flag share one lock. Otherwise a transition
            // queued between them would find the flag still set and stay undelivered.
            if (m_queue.empty()) {
                m_dispatching = false;
                return;
            }
            next.emplace(std::move(m_queue.front()));
            m_queue.pop_front();
            receivers = m_receivers;
        }
        auto const& transition = *next;
        auto const& state = transition.state;
        // Channels, unlike listeners, are read at delivery time, so a fresh subscriber can receive
        // a transition queued before it subscribed.
        send_all(m_mutex, m_state_channels, state);
        if (receivers.publish_to_apps) {
            json::Value payload = json::Value::object();
            payload["revision"] = state.revision;
            payload["state"] = to_json(state);
            receivers.publish_to_apps("DisplayLanguageStateChange", payload);
        }
        for (auto const& listener : transition.listeners)
            (*listener)(state);
        if (transition.effective_changed) {
            send_all(m_mutex, m_effective_channels, DisplayLanguageEffectiveUpdate { state.language, state.revision });
            if (receivers.run_in_web_views)
                receivers.run_in_web_views(view_display_language_script(state.revision, state.language));
            if (receivers.publish_to_apps) {
                json::Value payload = json::Value::object();
                payload["revision"] = state.revision;
                payload["effective"] = state.language.as_str();
                receivers.publish_to_apps("DisplayLanguageChange", payload);
            }
            if (receivers.refresh_host_chrome)
                receivers.refresh_host_chrome();
            for (auto const& observer : transition.effective_observers)
                (*observer)(state.language);
        }
    }
}

// A saved value that does not parse is an error and leaves the service untouched, while an
// unusable system locale only logs a warning and falls back. Returns the owner id if an override
// was passed in, otherwise an empty optional.
std::expected<std::optional<std::uint64_t>, SurfaceError> LiveDisplayLanguageService::initialize(
    std::optional<std::string> const& saved, std::string_view system_locale, std::optional<SessionOverride> session_override)
{
    auto preference = DisplayLanguagePreference::from_str(saved.value_or("auto"));
    if (!preference)
        return std::unexpected(SurfaceError::invalid_parameter(preference.error()));
    auto system = LanguageTag::from_system(system_locale);
    if (!system)
        VELMORA_LOG_WARN(TARGET, "Unusable system locale '{}': {}; following {}", system_locale, system.error(), FALLBACK);
    bool deliver = false;
    {
        std::lock_guard lock(m_mutex);
        auto const before = m_state;
        m_preference = std::move(*preference);
        m_system = system ? std::move(*system) : fallback_tag();
        // Dropped first and installed again below as a separate change, so one call can produce
        // two transitions.
        m_override.reset();
        deliver = enqueue_locked(before);
    }
    dispatch(deliver);
    if (session_override)
        return std::optional<std::uint64_t>(install_session_override(std::move(*session_override)));
    return std::optional<std::uint64_t> {};
}

// Passes the preference through its text form so both entry points share one path. An installed
// session override is removed by this call.
std::expected<void, SurfaceError> LiveDisplayLanguageService::initialize_display_language(
    std::optional<DisplayLanguagePreference> preference, std::string_view system_locale)
{
    auto done = initialize(preference ? std::optional(preference->as_str()) : std::nullopt, system_locale, std::nullopt);
    VELMORA_TRY_VOID(done);
    return {};
}

// m_state is updated when a change is queued, so this can be ahead of what listeners have been
// told so far.
LanguageTag LiveDisplayLanguageService::display_language() const
{
    std::lock_guard lock(m_mutex);
    return m_state.language;
}

DisplayLanguageState LiveDisplayLanguageService::display_language_state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::uint64_t LiveDisplayLanguageService::effective_revision() const
{
    std::lock_guard lock(m_mutex);
    return m_effective_revision;
}

std::expected<void, SurfaceError> LiveDisplayLanguageService::set_display_language_preference(
    DisplayLanguagePreference preference)
{
    bool deliver = false;
    {
        std::unique_lock lock(m_mutex);
        // Both receivers here run with m_mutex held, so they must not call back into this service.
        if (!m_receivers.has_platform || !m_receivers.has_platform())
            return std::unexpected(SurfaceError::runtime("SDK has not been initialized"));
        // Saving comes before the change in memory, so a failed save leaves the current language
        // and preference as they were. A preference that names no language is saved as an empty
        // optional.
        if (m_receivers.save_preference) {
            auto saved = m_receivers.save_preference(
                preference.language() ? std::optional(preference.language()->as_str()) : std::nullopt);
            if (!saved)
                return std::unexpected(SurfaceError::runtime(saved.error()));
        }
        auto const before = m_state;
        m_preference = std::move(preference);
        deliver = enqueue_locked(before);
    }
    dispatch(deliver);
    auto state = display_language_state();
    if (state.source == EffectiveSource::SessionOverride)
        VELMORA_LOG_WARN(TARGET,
            "Display language preference saved as '{}', but a dev session override pins the effective language to '{}'; "
            "end the dev session to see it apply",
            state.preference.as_str(), state.language.as_str());
    return {};
}

// Registration and the returned state share one lock, so the listener neither misses a change nor
// hears again of one the state already contains.
DisplayLanguageState LiveDisplayLanguageService::add_listener(Listener listener)
{
    std::lock_guard lock(m_mutex);
    m_listeners.push_back(std::make_shared<Listener const>(std::move(listener)));
    return m_state;
}

base::Receiver<DisplayLanguageState> LiveDisplayLanguageService::subscribe_states()
{
    auto [sender, receiver] = base::make_channel<DisplayLanguageState>();
    std::lock_guard lock(m_mutex);
    m_state_channels.push_back(std::make_shared<base::Sender<DisplayLanguageState>>(std::move(sender)));
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(receiver);
}

base::Receiver<DisplayLanguageEffectiveUpdate> LiveDisplayLanguageService::subscribe_effective()
{
    auto [sender, receiver] = base::make_channel<DisplayLanguageEffectiveUpdate>();
    std::lock_guard lock(m_mutex);
    m_effective_channels.push_back(std::make_shared<base::Sender<DisplayLanguageEffectiveUpdate>>(std::move(sender)));
    return std::move(receiver);
}

// Replaces an override that is already installed. The returned id is newly drawn for this one.
std::uint64_t LiveDisplayLanguageService::install_session_override(SessionOverride session_override)
{
    std::uint64_t const owner = override_owners().fetch_add(1);
    bool deliver = false;
    {
        std::lock_guard lock(m_mutex);
        auto const before = m_state;
        m_override = std::move(session_override);
        m_override_owner = owner;
        deliver = enqueue_locked(before);
    }
    dispatch(deliver);
    return owner;
}

// With no override installed the resolved state stays the same, and nothing is queued.
void LiveDisplayLanguageService::clear_session_override()
{
    bool deliver = false;
    {
        std::lock_guard lock(m_mutex);
        auto const before = m_state;
        m_override.reset();
        deliver = enqueue_locked(before);
    }
    dispatch(deliver);
}

void LiveDisplayLanguageService::set_system_locale(std::string_view locale)
{
    auto tag = LanguageTag::from_system(locale);
    // Unlike initialize, a bad locale here keeps the system language already known.
    if (!tag) {
        VELMORA_LOG_WARN(TARGET, "Ignoring invalid Apple host locale '{}': {}", locale, tag.error());
        return;
    }
    bool deliver = false;
    {
        std::lock_guard lock(m_mutex);
        auto const before = m_state;
        // Stored even while an override or preference hides it. No transition follows then, but
        // the value counts once those are gone.
        m_system = std::move(*tag);
        deliver = enqueue_locked(before);
    }
    dispatch(deliver);
}

std::shared_ptr<LiveDisplayLanguageService> display_language_service()
{
    static auto const service = std::make_shared<LiveDisplayLanguageService>();
    return service;
}

std::string display_language() { return display_language_service()->display_language().as_str(); }

}
