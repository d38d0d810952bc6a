/*
 * Turns raw navigation signals of a native web view into an ordered stream of events in which a
 * finish, failure or cancellation follows a Started with the same id. A signal changes State under
 * the normaliser's mutex and queues outputs, and drain then hands them out one at a time with that
 * mutex released. State also tracks which document generation is committed, and lets a trusted
 * load through in three steps: reserve, bind to a native key, commit. The registry at the end maps
 * a tag to its current normaliser; begin must come before submit, or the signal is dropped. Where
 * both locks are held, the registry's is taken first.
 */
#include <velmora/webview/normalizer.h>

#include <velmora/log/plain.h>
#include <velmora/webview/web_value.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <utility>
#include <map>
#include <vector>

namespace velmora::webview {

namespace {

constexpr char const* TARGET = "velmora_webview::events::normalizer";
constexpr std::size_t RING = 8;

[[noreturn]] void exhausted(char const* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Hands out the current value and moves the counter on by one. A failed exchange reloads current,
// so the loop retries with the fresh value and no two callers get the same number. At the maximum
// it aborts rather than wrap round and hand out old ids again. Relaxed order is enough, since only
// the number itself has to be unique.
std::uint64_t take_next(std::atomic<std::uint64_t>& sequence, char const* exhausted_text)
{
    auto current = sequence.load(std::memory_order_relaxed);
    while (true) {
        if (current == std::numeric_limits<std::uint64_t>::max())
            exhausted(exhausted_text);
        if (sequence.compare_exchange_weak(current, current + 1, std::memory_order_relaxed))
            return current;
    }
}

// Both counters are shared by the whole process, so ids stay distinct across web views. They start
// at 1, which leaves 0 as the unset default in TrustedLoad.
std::atomic<std::uint64_t> s_navigation_ids { 1 };
std::atomic<std::uint64_t> s_trusted_intents { 1 };

NavigationId next_navigation_id() { return take_next(s_navigation_ids, "navigation identity space exhausted"); }

// Says which sort of commit can still be accepted: one carrying attempt_key, one without a key, or
// none.
enum class Phase : unsigned char { Keyed = 0, Keyless = 1, None = 2 };

// The single slot for a trusted load. Reserved holds just an intent; Bound adds the native key,
// and id stays empty until that key's navigation has started.
struct TrustedLoad {
    enum class Kind : unsigned char { None, Reserved, Bound };
    Kind kind = Kind::None;
    TrustedLoadIntent intent = 0;
    NativeNavigationKey key = 0;
    std::optional<NavigationId> id;
};

// A reported value: not yet reported, or reported (possibly none).
struct Reported {
    bool reported = false;
    std::optional<std::string> value;
};

}

// Does no locking of its own: its methods run with the normaliser's m_mutex held, and they queue
// outputs instead of delivering them.
struct EventNormalizer::State {
    std::optional<NavigationId> active_keyless;
    // Ids started and not yet ended, oldest first; a reset cancels them in this order.
    std::vector<NavigationId> started;
    // The last RING keys that ended, kept to recognise a second terminal signal for the same key.
    std::deque<NativeNavigationKey> completed_keys;
    // Keeps the id of a finished key reachable, because a commit may arrive after its finish, when
    // the key has already left live_keys.
    std::deque<std::pair<NativeNavigationKey, NavigationId>> recent_finishes;
    std::map<NativeNavigationKey, NavigationId> live_keys;
    // Set when a navigation without a key fails. The next finish that matches no navigation is
    // then swallowed instead of being reported as a new one.
    bool late_finish_pending = false;
    std::optional<DocumentGeneration> binding;
    std::optional<NativeNavigationKey> binding_key;
    Phase phase = Phase::None;
    bool attempt_committed = false;
    bool attempt_finished = false;
    NativeNavigationKey attempt_key = 0;
    // Survives a reset, so a generation taken before it cannot match a document committed later.
    DocumentGeneration generation_counter = 0;
    // Set when one navigation without a key starts while another is still open. A commit without a
    // key could belong to either, so none is accepted until a reset.
    bool keyless_ambiguity = false;
    TrustedLoad trusted;
    std::deque<NormalizerOutput> pending;
    std::optional<std::string> last_url;
    Reported last_title;
    Reported last_favicon;
    std::optional<std::pair<bool, bool>> last_history;
    bool draining = false;

    std::string const* tag = nullptr;
    NativeWebViewId native_id = 0;

    void emit(NormalizerOutput output) { pending.push_back(std::move(output)); }

    void remove_started(NavigationId id)
    {
        started.erase(std::remove(started.begin(), started.end(), id), started.end());
        if (active_keyless == id)
            active_keyless.reset();
    }

    // Searches from the newest entry back, so if a key was recorded twice the later navigation
    // wins.
    std::optional<NavigationId> recent_finish_of(NativeNavigationKey key) const
    {
        for (auto it = recent_finishes.rbegin(); it != recent_finishes.rend(); ++it)
            if (it->first == key)
                return it->second;
        return std::nullopt;
    }

    std::optional<NavigationId> navigation_of(NativeNavigationKey key) const
    {
        if (auto it = live_keys.find(key); it != live_keys.end())
            return it->second;
        return recent_finish_of(key);
    }

    bool in_completed(NativeNavigationKey key) const
    {
        return std::find(completed_keys.begin(), completed_keys.end(), key) != completed_keys.end();
    }

    // Passes on changes only. The reported flag lets a first report of "no title" through, which
    // comparing the values alone would drop.
    void report_title(std::optional<std::string> title)
    {
        if (last_title.reported && last_title.value == title)
            return;
        last_title = { true, title };
        emit(WebViewStateChange::title(std::move(title)));
    }

    void report_favicon(std::optional<std::string> favicon)
    {
        if (last_favicon.reported && last_favicon.value == favicon)
            return;
        last_favicon = { true, favicon };
        emit(WebViewStateChange::favicon(std::move(favicon)));
    }

    void apply(NativeSignal const& signal)
    {
        switch (signal.kind) {
        case NativeSignal::Kind::Started:
            return apply_started(signal);
        case NativeSignal::Kind::Committed:
            return apply_committed(signal.key);
        case NativeSignal::Kind::Completed:
            return apply_completed(signal.key, signal.result);
        case NativeSignal::Kind::UrlChanged:
            if (last_url != signal.url) {
                last_url = signal.url;
                emit(WebViewStateChange::url(signal.url));
            }
            return;
        case NativeSignal::Kind::TitleChanged:
            return report_title(signal.title);
        case NativeSignal::Kind::HistoryChanged: {
            std::pair pair { signal.can_go_back, signal.can_go_forward };
            if (last_history != pair) {
                last_history = pair;
                emit(WebViewStateChange::history(pair.first, pair.second));
            }
            return;
        }
        case NativeSignal::Kind::Reset:
        case NativeSignal::Kind::Destroyed:
            return apply_reset();
        }
    }

    void apply_started(NativeSignal const& signal)
    {
        NavigationId id;
        if (signal.key) {
            auto const key = *signal.key;
            // A repeated start for a key still in flight is ignored, so it gets no second id.
            if (live_keys.contains(key))
                return;
            // The key is in use again, so traces of its earlier navigation go. Otherwise the new
            // terminal signal would be dropped as a duplicate, or a commit could be tied to the
            // old id.
            completed_keys.erase(std::remove(completed_keys.begin(), completed_keys.end(), key), completed_keys.end());
            std::erase_if(recent_finishes, [key](auto const& pair) { return pair.first == key; });
            id = next_navigation_id();
            live_keys[key] = id;
            started.push_back(id);
            emit(NavigationEvent::started(signal.url, id));
            // A new attempt withdraws the binding at once: from here until its commit there is no
            // current document generation.
            if (!(phase == Phase::Keyed && attempt_key == key && !attempt_finished)) {
                binding.reset();
                binding_key.reset();
                phase = Phase::Keyed;
                attempt_key = key;
                attempt_committed = false;
                attempt_finished = false;
            }
            if (trusted.kind == TrustedLoad::Kind::Bound) {
                // A load bound before its navigation started learns its id here. A start with
                // another key means that something else is loading, so the trust is dropped.
                if (trusted.key == key) {
                    if (!trusted.id)
                        trusted.id = id;
                } else {
                    trusted = {};
                }
            }
            return;
        }
        // Without keys only one navigation can be tracked, so the older one is closed as
        // superseded before the new Started goes out.
        if (active_keyless) {
            auto const old = *active_keyless;
            remove_started(old);
            VELMORA_LOG_DEBUG(TARGET, "{}: {} superseded by a newer navigation", *tag, format_navigation_id(old));
            emit(NavigationEvent::cancelled(old, CancelReason::Superseded));
        }
        id = next_navigation_id();
        active_keyless = id;
        started.push_back(id);
        emit(NavigationEvent::started(signal.url, id));
        binding.reset();
        binding_key.reset();
        // Example: A and B both start without a key and A has not ended. A is cancelled, the flag
        // goes up, and a later commit without a key changes no binding.
        keyless_ambiguity = keyless_ambiguity || phase == Phase::Keyless;
        phase = Phase::Keyless;
        attempt_committed = false;
        attempt_finished = keyless_ambiguity;
        if (trusted.kind == TrustedLoad::Kind::Bound)
            trusted = {};
    }

    void apply_committed(std::optional<NativeNavigationKey> key)
    {
        std::optional<NavigationId> navigation = key ? navigation_of(*key) : active_keyless;
        bool accepted;
        // A keyed commit must name the current attempt and be its first. It may come after the
        // finish, so attempt_finished is not tested here, unlike in the branch without a key.
        if (key)
            accepted = phase == Phase::Keyed && attempt_key == *key && !attempt_committed;
        else
            accepted = phase == Phase::Keyless && !attempt_committed && !attempt_finished && !keyless_ambiguity;
        if (accepted) {
            attempt_committed = true;
            if (!key)
                attempt_finished = false;
            if (generation_counter == std::numeric_limits<DocumentGeneration>::max())
                exhausted("document generation sequence exhausted");
            ++generation_counter;
            binding = generation_counter;
            binding_key = key;
            if (navigation) {
                emit(DocumentCommitted { generation_counter, *navigation });
                // Admission needs the bound key and the very id recorded at the start. Example:
                // intent 3 is bound to key 7, whose start gets id 12; the first commit queues
                // DocumentCommitted with generation 1 and id 12, then the admission with 1, 12 and
                // intent 3. The slot is emptied first, so an intent is admitted once.
                if (key && trusted.kind == TrustedLoad::Kind::Bound && trusted.key == *key && trusted.id == navigation) {
                    auto const intent = trusted.intent;
                    trusted = {};
                    emit(TrustedDocumentAdmitted { native_id, generation_counter, *navigation, intent });
                }
            } else {
                VELMORA_LOG_ERROR(TARGET, "{}: accepted document commit had no active navigation", *tag);
            }
        }
        // Runs for refused commits too: title and favicon fall back to none until new ones are
        // reported.
        report_title(std::nullopt);
        report_favicon(std::nullopt);
    }

    // Closes the attempt, finds the id that the signal belongs to, or makes one up, and then
    // queues the closing event. The attempt is updated before the duplicate check, so even a
    // dropped terminal can end the phase.
    void apply_completed(std::optional<NativeNavigationKey> key, NativeNavigationResult const& result)
    {
        using RK = NativeNavigationResult::Kind;
        if (key && phase == Phase::Keyed && attempt_key == *key) {
            // A finish that arrives before its commit leaves the phase Keyed, so that the late
            // commit can still be accepted. Any other ending closes the attempt.
            if (!(result.kind == RK::Finished && !attempt_committed))
                phase = Phase::None;
            attempt_committed = false;
            attempt_finished = true;
        } else if (!key && phase == Phase::Keyless) {
            phase = Phase::None;
        }
        // A trusted load that has not been admitted by the time its navigation ends is given up.
        if (key && trusted.kind == TrustedLoad::Kind::Bound && trusted.key == *key)
            trusted = {};

        std::optional<NavigationId> id;
        if (key) {
            if (in_completed(*key)) {
                VELMORA_LOG_DEBUG(TARGET, "{}: dropped duplicate terminal for native key {}", *tag, *key);
                return;
            }
            if (auto it = live_keys.find(*key); it != live_keys.end()) {
                id = it->second;
                live_keys.erase(it);
                completed_keys.push_back(*key);
                if (completed_keys.size() > RING)
                    completed_keys.pop_front();
            }
        } else if (active_keyless) {
            id = std::exchange(active_keyless, std::nullopt);
        }

        if (id) {
            remove_started(*id);
        } else {
            switch (result.kind) {
            case RK::Finished:
                if (late_finish_pending) {
                    late_finish_pending = false;
                    VELMORA_LOG_DEBUG(TARGET, "{}: consumed late finish after a failed attempt", *tag);
                    return;
                }
                // A finish with no known start gets a new id and its own Started, so listeners
                // still see a matching pair. An orphan cancellation has nothing to close and is
                // dropped.
                id = next_navigation_id();
                VELMORA_LOG_INFO(TARGET, "{}: synthesized Started for orphan success finish ({})", *tag, WebValue::logged(result.url));
                emit(NavigationEvent::started(result.url, *id));
                break;
            case RK::Failed: {
                auto url = result.error && result.error->url ? *result.error->url : std::string("about:blank");
                id = next_navigation_id();
                VELMORA_LOG_INFO(TARGET, "{}: synthesized Started for orphan failure finish ({})", *tag, WebValue::logged(url));
                emit(NavigationEvent::started(std::move(url), *id));
                break;
            }
            case RK::Cancelled:
                VELMORA_LOG_DEBUG(TARGET, "{}: dropped orphan cancellation finish", *tag);
                return;
            }
        }

        switch (result.kind) {
        case RK::Finished:
            if (key) {
                // With RING at 8, the ninth finish pushes out the oldest, and a commit for that
                // key then finds no navigation.
                recent_finishes.emplace_back(*key, *id);
                if (recent_finishes.size() > RING)
                    recent_finishes.pop_front();
            }
            late_finish_pending = false;
            emit(NavigationEvent::finished(result.url, *id));
            break;
        case RK::Failed:
            if (!key)
                late_finish_pending = true;
            emit(NavigationEvent::failed(result.error.value_or(LoadError {}), *id));
            break;
        case RK::Cancelled:
            emit(NavigationEvent::cancelled(*id, result.reason.value_or(CancelReason::CancelledByEngine)));
            break;
        }
    }

    // Forgets the document, the attempt and any trust, and cancels what was still open. The last
    // reported URL, title, favicon and history stay, so an equal value reported afterwards is not
    // sent again.
    void apply_reset()
    {
        binding.reset();
        binding_key.reset();
        phase = Phase::None;
        keyless_ambiguity = false;
        trusted = {};
        live_keys.clear();
        active_keyless.reset();
        for (auto id : std::exchange(started, {}))
            emit(NavigationEvent::cancelled(id, CancelReason::WebViewReset));
    }

    // Ties a reserved intent to a native key and returns false if the key cannot be the load that
    // was meant. It may run before the key's start, between start and commit, or after the commit;
    // in the last case admission is queued at once.
    bool bind(TrustedLoadIntent intent, NativeNavigationKey key)
    {
        bool const already_committed = binding && binding_key == key;
        if (!already_committed) {
            bool const keyed_open = phase == Phase::Keyed && !attempt_finished;
            if (phase == Phase::Keyless)
                return false;
            // While a keyed attempt is open, only that attempt's key can be bound, and only before
            // its commit.
            if (keyed_open && (attempt_key != key || attempt_committed))
                return false;
            // The key has already ended and its document is not the bound one, so no commit is
            // left to wait for.
            if (!keyed_open && !live_keys.contains(key) && in_completed(key))
                return false;
        }
        // The slot must still hold this intent as Reserved. A newer reservation, a revocation or
        // an earlier bind makes the call fail.
        if (trusted.kind != TrustedLoad::Kind::Reserved || trusted.intent != intent)
            return false;
        auto id = navigation_of(key);
        trusted = { TrustedLoad::Kind::Bound, intent, key, id };
        if (already_committed && id) {
            trusted = {};
            emit(TrustedDocumentAdmitted { native_id, *binding, *id, intent });
        }
        return true;
    }
};

EventNormalizer::EventNormalizer(std::string tag, NativeWebViewId native_id, Deliver deliver)
    : m_tag(std::move(tag))
    , m_native_id(native_id)
    , m_deliver(std::move(deliver))
    , m_state(std::make_unique<State>())
{
    // State points into m_tag for its log lines, so the tag must stay in place as long as the
    // state lives.
    m_state->tag = &m_tag;
    m_state->native_id = m_native_id;
}

// Defined here because destroying the state needs the full State type.
EventNormalizer::~EventNormalizer() = default;

void EventNormalizer::submit(NativeSignal const& signal)
{
    std::unique_lock lock(m_mutex);
    m_state->apply(signal);
    drain(lock);
}

// Delivers with the mutex released, so a receiver may call submit again. Such a nested call, or
// one from another thread, sees draining set and returns at once; the loop already running
// delivers its outputs in queue order. submit can therefore return before its own outputs have
// gone out.
void EventNormalizer::drain(std::unique_lock<std::mutex>& lock)
{
    if (m_state->draining)
        return;
    m_state->draining = true;
    while (!m_state->pending.empty()) {
        // Taken off the queue before unlocking, since others may add to the queue during delivery.
        auto output = std::move(m_state->pending.front());
        m_state->pending.pop_front();
        lock.unlock();
        if (m_deliver)
            m_deliver(*this, output);
        lock.lock();
    }
    m_state->draining = false;
}

std::optional<DocumentGeneration> EventNormalizer::document_binding() const
{
    std::lock_guard lock(m_mutex);
    return m_state->binding;
}

// Replaces whatever the slot held, so an earlier intent, reserved or bound, can no longer be
// admitted.
std::optional<TrustedLoadIntent> EventNormalizer::reserve_trusted_load()
{
    auto intent = take_next(s_trusted_intents, "trusted load intent space exhausted");
    std::lock_guard lock(m_mutex);
    m_state->trusted = { TrustedLoad::Kind::Reserved, intent, 0, std::nullopt };
    return intent;
}

bool EventNormalizer::bind_trusted_load(TrustedLoadIntent intent, NativeNavigationKey key)
{
    std::unique_lock lock(m_mutex);
    bool const bound = m_state->bind(intent, key);
    drain(lock);
    return bound;
}

// The intent is compared so that a late revocation does not wipe a newer reservation.
void EventNormalizer::revoke_trusted_load(TrustedLoadIntent intent)
{
    std::lock_guard lock(m_mutex);
    if (m_state->trusted.kind != TrustedLoad::Kind::None && m_state->trusted.intent == intent)
        m_state->trusted = {};
}

void EventNormalizer::clear_trusted_load()
{
    std::lock_guard lock(m_mutex);
    m_state->trusted = {};
}

// Runs action only if the given generation is still the bound one, and keeps the mutex throughout
// so that no signal can change the binding meanwhile. The action must not call back into this
// normaliser, whose mutex is not recursive.
bool EventNormalizer::with_committed_generation(DocumentGeneration generation, std::function<void()> const& action)
{
    std::lock_guard lock(m_mutex);
    if (m_state->binding != generation)
        return false;
    action();
    return true;
}

namespace normalizer {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<EventNormalizer>> map;
    EventNormalizer::Deliver delivery;
};

Registry& registry()
{
    // Allocated once and not freed, so it stays usable while other static objects are being
    // destroyed.
    static auto* r = new Registry();
    return *r;
}

// Outputs of a normaliser that is no longer the registered one for its tag are dropped.
void deliver_registered(EventNormalizer const& source, NormalizerOutput const& output)
{
    EventNormalizer::Deliver delivery;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.map.find(source.tag());
        // Only a different native id under the same tag stops the output. If the tag has no entry,
        // as after a removal, the output still goes through.
        if (it != r.map.end() && it->second->native_id() != source.native_id()) {
            VELMORA_LOG_DEBUG(TARGET, "Dropping queued navigation output for {}: native WebView identity changed", source.tag());
            return;
        }
        // Copied under the lock and called after it is released, so the receiver can use the
        // registry itself.
        delivery = r.delivery;
    }
    if (delivery)
        delivery(source, output);
}

}

// Looked up anew for each output, so it also takes effect for normalisers that already exist.
void set_default_delivery(EventNormalizer::Deliver deliver)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.delivery = std::move(deliver);
}

// Calling again with the same native id keeps the normaliser and its state. A new id puts a fresh
// one in its place, after clearing the old one's trusted load, since others may still hold it.
void begin(std::string const& tag, NativeWebViewId native_id)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.map.find(tag);
    if (it != r.map.end()) {
        if (it->second->native_id() == native_id)
            return;
        it->second->clear_trusted_load();
    }
    r.map[tag] = std::make_shared<EventNormalizer>(tag, native_id, deliver_registered);
}

std::shared_ptr<EventNormalizer> normalizer_for(std::string const& tag)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.map.find(tag);
    return it == r.map.end() ? nullptr : it->second;
}

// The shared pointer keeps the normaliser alive if its tag is removed during the call.
void submit(std::string const& tag, NativeWebViewId native_id, NativeSignal const& signal)
{
    auto normalizer = normalizer_for(tag);
    if (!normalizer)
        return;
    if (normalizer->native_id() != native_id) {
        VELMORA_LOG_DEBUG(TARGET, "Dropping stale navigation signal for {}: native WebView identity changed", tag);
        return;
    }
    normalizer->submit(signal);
}

std::optional<DocumentGeneration> current_document_binding(NativeWebViewId native_id)
{
    // Found under the registry lock but asked after its release, so the two locks are not held
    // together here.
    std::shared_ptr<EventNormalizer> found;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto const& [tag, normalizer] : r.map)
            if (normalizer->native_id() == native_id) {
                found = normalizer;
                break;
            }
    }
    return found ? found->document_binding() : std::nullopt;
}

// Removes the entry only if it still belongs to this native view, so a late teardown leaves a
// successor under the same tag alone. The caller receives the registry's reference.
std::shared_ptr<EventNormalizer> remove_if_native(std::string const& tag, NativeWebViewId native_id)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.map.find(tag);
    if (it == r.map.end() || it->second->native_id() != native_id)
        return nullptr;
    auto removed = std::move(it->second);
    r.map.erase(it);
    return removed;
}

std::shared_ptr<EventNormalizer> remove(std::string const& tag)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.map.find(tag);
    if (it == r.map.end())
        return nullptr;
    auto removed = std::move(it->second);
    r.map.erase(it);
    return removed;
}

void revoke_trusted_load(std::string const& tag, NativeWebViewId native_id, TrustedLoadIntent intent)
{
    auto normalizer = normalizer_for(tag);
    if (normalizer && normalizer->native_id() == native_id)
        normalizer->revoke_trusted_load(intent);
}

}

}
