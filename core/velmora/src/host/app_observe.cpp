/*
 * Carries host changes (appearance, display language, foreground) to observers, and resolves where
 * the host keeps its state. A publish or apply goes into a process-wide Observable, and callback
 * work runs as jobs on the Delivery behind it, whose single thread starts with the first enqueue
 * and takes jobs in the order they were queued. Waiters are woken directly by the changing thread,
 * not through that queue. Separately, set_data_dir fills a slot that data_dir, state_dir and
 * state_file depend on, so those three return an error until it has been called.
 */
#include <velmora/host/observe.h>

#include <velmora/host/display_language.h>

#include <velmora/app_context/paths.h>
#include <velmora/surface/display_language.h>
#include <velmora/base/threads/set_once.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <velmora/log/plain.h>

#include <thread>

namespace velmora::app {

namespace {
constexpr std::string_view TARGET = "velmora::app::observe";

// The Starter used when none is passed in; it turns the plain false of a failed thread start into
// an error text that enqueue can log.
std::expected<void, std::string> start_detached(std::string const& name, std::function<void()> body)
{
    if (!base::Thread::detached({ .name = name }, std::move(body)))
        return std::unexpected(std::string("the thread could not be started"));
    return {};
}
}

// State held jointly by the Delivery and its thread. The thread's closure owns a shared_ptr to it,
// so the queue and mutex outlive the Delivery while jobs remain. The mutex guards queue, started
// and closed.
struct Delivery::Shared {
    std::string name;
    Starter starter;
    std::mutex mutex;
    std::condition_variable jobs_cv;
    std::deque<Job> queue;
    bool started = false;
    bool closed = false;

    // The delivery thread's loop: runs until the Delivery is gone and its queue is drained,
    // which for the process-wide deliveries is never.
    static void run(std::shared_ptr<Shared> self)
    {
        for (;;) {
            Job job;
            {
                std::unique_lock guard(self->mutex);
                self->jobs_cv.wait(guard, [&] { return !self->queue.empty() || self->closed; });
                // An empty queue here means the wait ended because of closed. Testing the queue
                // and not closed lets jobs queued before the close still run.
                if (self->queue.empty())
                    return;
                job = std::move(self->queue.front());
                self->queue.pop_front();
            }
            // Jobs contain their callbacks' failures; this only keeps the thread alive for
            // a job that does not.
            try {
                // Runs with the mutex released, so a job may itself enqueue more work, and a slow
                // job does not block those who enqueue.
                job();
            } catch (...) {
                observe::report_callback_failure(std::current_exception());
            }
        }
    }
};

Delivery::Delivery(std::string name)
    : Delivery(std::move(name), start_detached)
{
}

Delivery::Delivery(std::string name, Starter starter)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->name = std::move(name);
    m_shared->starter = std::move(starter);
}

// Does not join the thread: it sets closed and returns, and the thread finishes the remaining jobs
// on its own share of the state.
Delivery::~Delivery()
{
    std::lock_guard guard(m_shared->mutex);
    m_shared->closed = true;
    m_shared->jobs_cv.notify_all();
}

std::string const& Delivery::name() const { return m_shared->name; }

// Queues the job first and then makes sure a thread exists. If the start fails, the job stays
// queued and started stays false, so the next enqueue tries again and a later success runs both
// jobs in order.
void Delivery::enqueue(Job job)
{
    std::lock_guard guard(m_shared->mutex);
    m_shared->queue.push_back(std::move(job));
    if (m_shared->started) {
        m_shared->jobs_cv.notify_one();
        return;
    }
    // Called with the mutex held, so two callers cannot start two threads. A Starter must
    // therefore not run the body on the calling thread, since run takes the same mutex.
    auto started = m_shared->starter(m_shared->name, [shared = m_shared] { Shared::run(shared); });
    if (started)
        m_shared->started = true;
    else
        VELMORA_LOG_ERROR(TARGET, "failed to start {}: {}", m_shared->name, started.error());
}

namespace observe {

void Wakers::wake_all()
{
    for (auto& waiter : waiters)
        waiter->wake();
    waiters.clear();
}

void report_callback_failure(std::exception_ptr)
{
    VELMORA_LOG_ERROR(TARGET, "a velmora::app watch callback panicked");
}

void BlockingWaiter::wake()
{
    std::lock_guard guard(m_mutex);
    m_woken = true;
    m_woken_cv.notify_all();
}

// Returns true if a wake arrived by the deadline, including one that came before the call, because
// m_woken remembers it. Clearing the flag uses that wake up: three wakes before one wait count as
// one, and the next wait blocks again.
bool BlockingWaiter::wait_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock guard(m_mutex);
    bool woken = m_woken_cv.wait_until(guard, deadline, [&] { return m_woken; });
    m_woken = false;
    return woken;
}

}

// The process-wide deliveries and observables are never destroyed: their threads run until
// the process ends and must not meet a destroyed queue during exit.
Delivery& APPEARANCE_DELIVERY()
{
    static Delivery& delivery = *new Delivery("velmora-app-appearance");
    return delivery;
}

Delivery& LANGUAGE_DELIVERY()
{
    static Delivery& delivery = *new Delivery("velmora-app-language");
    return delivery;
}

Delivery& FOREGROUND_DELIVERY()
{
    static Delivery& delivery = *new Delivery("velmora-app-foreground");
    return delivery;
}

Observable<bool>& APPEARANCE()
{
    static auto& observable = *new Observable<bool>(APPEARANCE_DELIVERY());
    return observable;
}

Observable<AppearancePreference>& APPEARANCE_PREFERENCE()
{
    // Shares the delivery of APPEARANCE, so callbacks of both run on one thread, in the order they
    // were queued.
    static auto& observable = *new Observable<AppearancePreference>(APPEARANCE_DELIVERY());
    return observable;
}

Observable<LanguageTag>& DISPLAY_LANGUAGE()
{
    static auto& observable = *new Observable<LanguageTag>(LANGUAGE_DELIVERY());
    return observable;
}

Observable<DisplayLanguagePreference>& DISPLAY_LANGUAGE_PREFERENCE()
{
    static auto& observable = *new Observable<DisplayLanguagePreference>(LANGUAGE_DELIVERY());
    return observable;
}

Observable<bool>& FOREGROUND()
{
    static auto& observable = *new Observable<bool>(FOREGROUND_DELIVERY(), true);
    return observable;
}

// Both observables get the same revision, the effective value first and the preference second.
void publish_appearance(AppearanceUpdate const& update)
{
    APPEARANCE().publish(update.revision, update.dark);
    APPEARANCE_PREFERENCE().publish(update.revision, update.preference);
}

void publish_display_language(DisplayLanguageUpdate const& update)
{
    DISPLAY_LANGUAGE().publish(update.revision, update.language);
    DISPLAY_LANGUAGE_PREFERENCE().publish(update.revision, update.preference);
}

void reset_published_preferences()
{
    APPEARANCE().reset();
    APPEARANCE_PREFERENCE().reset();
    DISPLAY_LANGUAGE().reset();
    DISPLAY_LANGUAGE_PREFERENCE().reset();
}

// Applies the new state and queues the hand-back under one lock. The token is queued only when
// both it and a callable hand_back are present.
void on_host_foreground_changed(bool foreground, std::optional<std::uint64_t> grace_token, GraceHandBack hand_back)
{
    auto& observable = FOREGROUND();
    observe::Wakers wakers;
    {
        auto guard = observable.lock();
        wakers = observable.apply(guard, foreground);
        // Queued under the same lock as the change's callbacks, so the token goes back after
        // every one of them has run.
        if (grace_token && hand_back)
            observable.delivery().enqueue(
                [token = *grace_token, hand_back = std::move(hand_back)] { hand_back(token); });
    }
    // Wakers were collected under the lock but are called after its release, so a woken thread
    // does not run into a lock still held here.
    wakers.wake_all();
}

namespace {
base::SetOnce<std::filesystem::path>& app_data_dir()
{
    static base::SetOnce<std::filesystem::path> slot;
    return slot;
}
}

// Returns what the set-once slot answers, so a caller can tell whether its directory was the one
// taken.
bool set_data_dir(std::filesystem::path dir) { return app_data_dir().set(std::move(dir)); }

std::expected<std::filesystem::path, error::Error> data_dir()
{
    if (auto const* dir = app_data_dir().get())
        return *dir;
    return std::unexpected(error::Error::internal("app data directory is not initialized"));
}

std::expected<std::filesystem::path, error::Error> state_dir()
{
    auto dir = data_dir();
    if (!dir)
        return dir;
    return app_context::app_state_dir(*dir);
}

// Checks the name part by part before joining it. "logs/a.json" passes; "/a.json" fails for its
// root, and "logs/../a.json" fails for its ".." part even though it would resolve inside. "a..b"
// passes, since ".." must be a whole part.
std::expected<std::filesystem::path, error::Error> state_file_in(std::filesystem::path const& data_dir, std::string_view name)
{
    if (base::is_blank(name))
        return std::unexpected(error::Error::invalid_request("state file name is empty"));
    std::filesystem::path relative(name);
    bool inside = !relative.has_root_path();
    for (auto const& part : relative)
        if (part == "..")
            inside = false;
    if (!inside)
        return std::unexpected(
            error::Error::invalid_request("state file name must be relative and stay inside the state directory"));
    return app_context::app_state_file(data_dir, name);
}

std::expected<std::filesystem::path, error::Error> state_file(std::string_view name)
{
    auto dir = data_dir();
    if (!dir)
        return dir;
    return state_file_in(*dir, name);
}

std::string display_language() { return surface::display_language(); }

// Compares in lower case and wants a separator after the language: "zh-Hans" and "ZH_cn" match,
// while "zha" does not.
bool is_chinese(std::string_view tag)
{
    auto const lower = base::to_ascii_lower(tag);
    return lower == "zh" || lower.starts_with("zh-") || lower.starts_with("zh_");
}

}
