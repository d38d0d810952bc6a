/*
 * Checks whether the host application has a newer release, and carries the events of one apply
 * from its sender to its reader. A check asks the host for an offer, then either cuts it down to
 * version and notes for store delivery or verifies its signature, and compares versions last. The
 * two halves from make_app_update_apply share one channel, whose mutex guards the queue, the flags
 * and the waiting callback. Callbacks are taken out under that lock but run after it is released,
 * so they may call back into either half.
 */
#include <velmora/update/host_app.h>

#include <velmora/app_context/access.h>
#include <velmora/base/text/strings.h>
#include <velmora/update/version.h>

#include <deque>
#include <mutex>

namespace velmora::update {

// The channel finishes on exactly these outcomes, so adding one here also cuts off whatever is
// sent after it.
bool AppUpdateEvent::is_terminal() const
{
    return std::holds_alternative<InstallRequested>(value) || std::holds_alternative<StoreOpened>(value)
        || std::holds_alternative<Failed>(value);
}

namespace detail {

// One apply's events. A reader that falls 32 events behind loses the oldest, so a slow reader
// never holds the download back. After an ending event the reader is finished: it hears nothing
// more, whatever else comes.
struct AppUpdateChannel {
    std::mutex mutex;
    std::deque<AppUpdateEvent> events;
    // Set by close(). Events still queued are delivered first; only then does the reader hear the
    // end.
    bool sender_gone = false;
    // Once set, send() answers false, which tells the sender that nobody listens any more.
    bool reader_gone = false;
    bool finished = false;
    // Stored by next() only when nothing is queued and the apply is still open, and removed before
    // it is called, so it runs at most once.
    AppUpdateApply::NextDone waiter;

    // Under the lock: queues an event the reader would not skip.
    void queue(AppUpdateEvent event)
    {
        if (finished || skipped(event))
            return;
        if (events.size() == APP_UPDATE_EVENT_CAPACITY)
            events.pop_front();
        events.push_back(std::move(event));
    }
    // Under the lock: the next event for the reader, if one is queued; an ending one finishes it.
    std::optional<AppUpdateEvent> take()
    {
        if (finished || events.empty())
            return std::nullopt;
        auto event = std::move(events.front());
        events.pop_front();
        finish_on(event);
        return event;
    }
    // Clearing the queue drops whatever was sent behind the ending event: with Failed and one more
    // event queued, take() returns Failed and the other is never seen.
    void finish_on(AppUpdateEvent const& event)
    {
        if (event.is_terminal()) {
            finished = true;
            events.clear();
        }
    }
    // An offer is never part of an apply.
    static bool skipped(AppUpdateEvent const& event)
    {
        return std::holds_alternative<AppUpdateEvent::CandidateAvailable>(event.value);
    }
};

}

base::Broadcast<AppUpdateEvent>& app_update_events()
{
    // Never destroyed: a reporter may send while the process's static objects go.
    static auto* events = new base::Broadcast<AppUpdateEvent>(APP_UPDATE_EVENT_CAPACITY);
    return *events;
}

AppUpdateEventSender::AppUpdateEventSender(std::shared_ptr<detail::AppUpdateChannel> channel)
    : m_channel(std::move(channel))
{
}

// Closes the old channel before taking the new one, so a reader still waiting on the old one hears
// the end instead of waiting forever.
AppUpdateEventSender& AppUpdateEventSender::operator=(AppUpdateEventSender&& other) noexcept
{
    if (this != &other) {
        close();
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

AppUpdateEventSender::~AppUpdateEventSender() { close(); }

// False means that this sender is closed or the reader is gone. True does not promise delivery: an
// offer, or an event after the ending one, is dropped silently.
bool AppUpdateEventSender::send(AppUpdateEvent event)
{
    if (!m_channel)
        return false;
    AppUpdateApply::NextDone waiter;
    {
        std::lock_guard lock(m_channel->mutex);
        if (m_channel->reader_gone)
            return false;
        // With no waiter the event is queued. A skipped event also goes this way, so that it does
        // not use up the waiter, which stays in place for the next real event.
        if (!m_channel->waiter || m_channel->finished || detail::AppUpdateChannel::skipped(event)) {
            m_channel->queue(std::move(event));
            return true;
        }
        // The event bypasses take() here, so the channel has to be finished by hand, while the
        // lock is still held.
        m_channel->finish_on(event);
        waiter = std::move(m_channel->waiter);
        // Cleared explicitly because the next send() and close() test the waiter for null to
        // decide whether someone is waiting.
        m_channel->waiter = nullptr;
    }
    // The waiter only exists while the queue is empty, so handing it this event keeps order.
    waiter(std::move(event));
    return true;
}

void AppUpdateEventSender::close()
{
    if (!m_channel)
        return;
    // Moving the pointer out leaves m_channel null, so a second close() or the destructor after it
    // does nothing, and the local copy keeps the mutex alive until the end.
    auto channel = std::move(m_channel);
    AppUpdateApply::NextDone waiter;
    {
        std::lock_guard lock(channel->mutex);
        channel->sender_gone = true;
        waiter = std::move(channel->waiter);
        channel->waiter = nullptr;
    }
    // A waiter implies an empty queue, so the end can be reported at once without overtaking an
    // event.
    if (waiter)
        waiter(std::nullopt);
}

AppUpdateApply::AppUpdateApply(std::shared_ptr<detail::AppUpdateChannel> channel)
    : m_channel(std::move(channel))
{
}

AppUpdateApply& AppUpdateApply::operator=(AppUpdateApply&& other) noexcept
{
    if (this != &other) {
        if (m_channel) {
            std::lock_guard lock(m_channel->mutex);
            m_channel->reader_gone = true;
        }
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

AppUpdateApply::~AppUpdateApply()
{
    if (!m_channel)
        return;
    // Declared outside the locked block so that the callback, with whatever it captured, is
    // destroyed after the mutex is released. It is dropped without being called.
    NextDone dropped;
    {
        std::lock_guard lock(m_channel->mutex);
        m_channel->reader_gone = true;
        m_channel->events.clear();
        dropped = std::move(m_channel->waiter);
        m_channel->waiter = nullptr;
    }
}

// The two levels of optional differ: an empty outer one means nothing has come yet, while an outer
// one holding an empty Next means the apply has ended and nothing more will come.
std::optional<AppUpdateApply::Next> AppUpdateApply::try_next()
{
    std::lock_guard lock(m_channel->mutex);
    if (auto event = m_channel->take())
        return Next(std::move(*event));
    if (m_channel->sender_gone || m_channel->finished)
        return Next(std::nullopt);
    return std::nullopt;
}

// Calls done at once on this thread when an event is queued or the apply has ended; otherwise
// send() or close() calls it later on the sender's thread. The channel holds a single waiter, so
// ask again only after done has run.
void AppUpdateApply::next(NextDone done)
{
    std::optional<Next> ready;
    {
        std::lock_guard lock(m_channel->mutex);
        if (auto event = m_channel->take()) {
            ready = Next(std::move(*event));
        } else if (m_channel->sender_gone || m_channel->finished) {
            ready = Next(std::nullopt);
        } else {
            m_channel->waiter = std::move(done);
            return;
        }
    }
    // Called after the lock is released, since done may well ask for the next event and take the
    // same mutex.
    done(std::move(*ready));
}

std::pair<AppUpdateEventSender, AppUpdateApply> make_app_update_apply()
{
    auto channel = std::make_shared<detail::AppUpdateChannel>();
    return { AppUpdateEventSender(channel), AppUpdateApply(channel) };
}

namespace {

// Both versions trimmed and parsed; none when either does not parse.
std::optional<bool> candidate_is_greater(std::string_view candidate, std::string_view current)
{
    auto const next = Version::parse(base::trim(candidate));
    auto const running = Version::parse(base::trim(current));
    if (!next || !running)
        return std::nullopt;
    return *next > *running;
}

std::string configured_target_id()
{
    auto id = app_context::velmora_id();
    return id ? *id : std::string();
}

class LibraryChecker final : public HostAppUpdateChecker {
public:
    void check_app_update_for(AppUpdateHost& host, AppUpdateCheckDone done) override
    {
        check_app_update(host, std::move(done));
    }
};

}

// Numbers are compared, not text, so "1.10.0" is newer than "1.9.3". If either version does not
// parse, the candidate counts as newer.
bool app_update_candidate_is_newer(std::string_view candidate, std::string_view current)
{
    return candidate_is_greater(candidate, current).value_or(true);
}

// Differs from the check above only when a version does not parse: the candidate then does not
// count as newer, and no store update is offered.
bool store_update_candidate_is_newer(std::string_view candidate, std::string_view current)
{
    return candidate_is_greater(candidate, current).value_or(false);
}

void check_app_update(AppUpdateHost& host, AppUpdateCheckDone done)
{
    check_app_update_for(host, configured_target_id(), embedded_update_public_keys(), std::move(done));
}

void check_app_update_for(AppUpdateHost& host, std::string target_id, std::vector<std::string> trusted_keys,
    AppUpdateCheckDone done)
{
    check_app_update_for(
        host, std::move(target_id), std::move(trusted_keys), current_signature_environment(), std::move(done));
}

void check_app_update_for(AppUpdateHost& host, std::string target_id, std::vector<std::string> trusted_keys,
    SignatureEnvironment environment, AppUpdateCheckDone done)
{
    // Read once before the request and carried into the callback, so the key check below and the
    // handling of the answer follow the same path.
    bool const store_only = host.store_update_only();
    // A production build only installs signed packages: without a key nothing could pass, so
    // the provider is not asked at all.
    if (!store_only && trusted_keys.empty()
        && package_requires_signature(environment.production_build, environment.production_service, "app")) {
        done(std::nullopt);
        return;
    }
    auto current = host.current_app_version();
    if (!current) {
        done(std::unexpected(std::move(current).error()));
        return;
    }
    // Copied because the callback may run after this function has returned; everything it needs is
    // captured by value, and the host is not captured.
    auto const running = *current;
    host.check_app_update(running,
        [store_only, running, target_id = std::move(target_id), trusted_keys = std::move(trusted_keys), environment,
            done = std::move(done)](std::expected<std::optional<UpdatePackageInfo>, UpdateError> answer) mutable {
            // An error or the lack of an offer is passed on unchanged.
            if (!answer || !*answer) {
                done(std::move(answer));
                return;
            }
            auto& offer = **answer;
            if (store_only) {
                // The store delivers the package: only what the user is shown is kept.
                UpdatePackageInfo candidate;
                candidate.version = offer.version;
                candidate.release_notes = offer.release_notes;
                if (!store_update_candidate_is_newer(candidate.version, running)) {
                    done(std::nullopt);
                    return;
                }
                done(std::optional(std::move(candidate)));
                return;
            }
            // Verification comes before the version comparison because it replaces the announced
            // version and checksum with the signed ones, so the test below judges the signed
            // version. No exact version is demanded, as the check asks for whatever is newest.
            auto verified = verify_checked_update(std::move(offer),
                UpdateVerifyTarget { "app", std::move(target_id), "", "macos", std::nullopt }, trusted_keys,
                environment);
            if (!verified) {
                done(std::unexpected(std::move(verified).error()));
                return;
            }
            if (!app_update_candidate_is_newer(verified->version, running)) {
                done(std::nullopt);
                return;
            }
            done(std::optional(std::move(*verified)));
        });
}

std::shared_ptr<HostAppUpdateChecker> host_app_update_checker()
{
    static auto const checker = std::make_shared<LibraryChecker>();
    return checker;
}

}
