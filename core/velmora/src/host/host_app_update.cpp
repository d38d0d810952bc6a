/*
 * Checks for a new version of the host app and carries the answer through to an installation or a
 * store prompt. Callers that arrive during a check join it: check starts run_flow, the checker's
 * answer goes to on_checked, and finish_check answers the joiners. Automatic attempts use the same
 * path; network changes start them until one succeeds, while the poll loop goes on until an
 * installation is handed off or a custom update flow is claimed. The updater must be owned by a
 * shared_ptr, which create provides, because waiting work refers back to it through weak pointers.
 */
#include <velmora/host/host_app_update.h>

#include <velmora/app_context/update_policy.h>
#include <velmora/base/files/atomic_file.h>
#include <velmora/base/threads/set_once.h>
#include <velmora/host/observe.h>
#include <velmora/host/runtime.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/platform/platform.h>
#include <velmora/platform/update_install.h>
#include <velmora/service/host_app_update.h>
#include <velmora/update/host_app.h>

#include <asio/steady_timer.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <type_traits>

namespace velmora::update::host_app {

namespace {

using std::chrono::nanoseconds;

// The longest single timer wait; longer delays are waited in pieces, so that a deadline far
// in the future never overflows the clock's arithmetic.
constexpr nanoseconds MAX_TIMER_WAIT = std::chrono::hours(24);

// Logs answered checks; auto_attempt logs the failures itself.
void log_outcome(Outcome const& outcome)
{
    switch (outcome.kind) {
    case Outcome::Kind::UpToDate:
        VELMORA_LOG_INFO(LOG_TARGET, "[velmora] host app auto update: up to date");
        break;
    case Outcome::Kind::HandedOff:
        VELMORA_LOG_INFO(
            LOG_TARGET, "[velmora] host app auto update: installation handed off for version {}", outcome.text);
        break;
    case Outcome::Kind::Deferred:
        VELMORA_LOG_INFO(LOG_TARGET, "[velmora] host app auto update: deferred {}", outcome.text);
        break;
    }
}

// Calls the completion exactly once: when the flow drops it without an answer (a seam that
// loses its callback), the waiting callers are told instead of waiting for ever.
class Completion {
public:
    explicit Completion(CheckDone done)
        : m_done(std::make_shared<CheckDone>(std::move(done)))
    {
    }
    Completion(Completion&&) noexcept = default;
    Completion& operator=(Completion&&) noexcept = default;
    ~Completion()
    {
        // After complete has run m_done is null, so this speaks up only for a completion that was
        // never answered.
        if (m_done && *m_done)
            complete(std::unexpected(error::Error::internal("host app update check coordinator dropped")));
    }

    void complete(CheckResult result)
    {
        if (!m_done || !*m_done)
            return;
        // The function is taken out before it is called, so a callback that leads back here finds
        // nothing left to call.
        auto done = std::exchange(*m_done, nullptr);
        m_done.reset();
        done(std::move(result));
    }

private:
    // Held by pointer so that a move leaves null behind: the moved-from object's destructor then
    // stays silent and the last holder alone reports a drop.
    std::shared_ptr<CheckDone> m_done;
};

std::uint64_t wall_clock_unix_secs()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    auto const secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge number when
    // cast to unsigned.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Runs the task on the host executor after the delay. A delay of 60 hours is waited as 24, 24 and
// 12 hours, with 36, 12 and 0 hours left over after each step is cut off.
void schedule_on_executor(nanoseconds delay, base::Task task)
{
    auto executor = base::host_executor();
    auto const step = std::min(delay, MAX_TIMER_WAIT);
    auto const rest = delay - step;
    auto timer = std::make_shared<asio::steady_timer>(executor->context(), step);
    // The handler's own captures are const; behind a pointer the task can still be moved on to the
    // next piece of the wait.
    auto shared_task = std::make_shared<base::Task>(std::move(task));
    // The handler holds the timer, since destroying it at the end of this function would cancel
    // the wait. On an error, such as a cancelled wait, the task is dropped without running.
    timer->async_wait([timer, shared_task, rest](std::error_code const& error) {
        if (error)
            return;
        if (rest > nanoseconds::zero()) {
            schedule_on_executor(rest, std::move(*shared_task));
            return;
        }
        (*shared_task)();
    });
}

}

// Reads a record in either of two forms, {"version":"2.1.0","promptedAtUnixSecs":1000} or
// ["2.1.0",1000]. Anything else gives no record, which announce_store treats as no earlier prompt.
std::optional<StorePromptRecord> parse_store_prompt_record(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        return std::nullopt;
    auto const& value = *parsed;
    // These point into the parsed value, which has to outlive them.
    json::Value const* version = nullptr;
    json::Value const* prompted = nullptr;
    if (value.is_object()) {
        auto v = value.find("version");
        auto p = value.find("promptedAtUnixSecs");
        if (v == value.end() || p == value.end())
            return std::nullopt;
        version = &*v;
        prompted = &*p;
    } else if (value.is_array() && value.size() == 2) {
        version = &value[0];
        prompted = &value[1];
    } else {
        return std::nullopt;
    }
    // A negative or fractional time is refused here, as is a number written as a string.
    if (!version->is_string() || !prompted->is_number_unsigned())
        return std::nullopt;
    return StorePromptRecord { version->get<std::string>(), prompted->get<std::uint64_t>() };
}

// Writes the object form; its key names must match those the parser looks up.
std::string write_store_prompt_record(StorePromptRecord const& record)
{
    json::Value value = json::Value::object();
    value["version"] = record.version;
    value["promptedAtUnixSecs"] = record.prompted_at_unix_secs;
    return json::write_compact(value);
}

struct HostAppUpdater::Inflight {
    // Callers that came while the check ran. The caller that started it is not listed; run_flow's
    // callback holds that one.
    std::vector<CheckDone> joiners;
};

HostAppUpdater::HostAppUpdater(UpdaterDeps deps)
    : m_deps(std::move(deps))
{
}

std::shared_ptr<HostAppUpdater> HostAppUpdater::create(UpdaterDeps deps)
{
    return std::shared_ptr<HostAppUpdater>(new HostAppUpdater(std::move(deps)));
}

void HostAppUpdater::install_auto_trigger()
{
    // The exchange lets one call through per updater, so the listener and the poll loop are set up
    // once.
    if (m_auto_fired.exchange(true))
        return;
    std::weak_ptr<HostAppUpdater> weak = weak_from_this();
    // The registry keeps this handler until it is removed, so a strong reference here would keep
    // the updater alive as long.
    auto id = m_deps.callbacks->register_callback_handler([weak](messaging::CallbackResult result) {
        auto const* success = result.if_success();
        if (!success)
            return;
        if (auto self = weak.lock())
            self->on_network_change(success->text);
    });
    // The id is stored before the listener is added, so that an attempt started by an early event
    // already finds it when it comes to unregister.
    m_listener_id.store(id);
    m_deps.add_network_change_listener(id);

    // Without an interval there is no polling, and network changes alone start attempts.
    if (auto interval = m_deps.check_interval()) {
        auto self = shared_from_this();
        m_deps.spawn([self, interval = *interval] { self->poll_loop(interval); });
    }
}

void HostAppUpdater::on_network_change(std::string_view payload)
{
    auto parsed = json::parse(payload);
    if (!parsed || !parsed->is_object())
        return;
    auto connected = parsed->find("isConnected");
    // A missing isConnected, one that is not a boolean, or false is ignored; connecting is what
    // starts an attempt.
    if (connected == parsed->end() || !connected->is_boolean() || !connected->get<bool>())
        return;
    // m_auto_triggered is set by the first attempt that gets an answer, so a failed one leaves
    // later network changes free to try again.
    if (m_auto_triggered.load() || m_deps.custom_host_update->load())
        return;
    auto self = shared_from_this();
    m_deps.spawn([self] { self->auto_attempt(); });
}

void HostAppUpdater::poll_loop(nanoseconds interval)
{
    // A shorter interval is raised to the minimum before the delay is worked out.
    interval = std::max<nanoseconds>(interval, MIN_CHECK_INTERVAL);
    auto self = shared_from_this();
    // One turn of the loop: wait, attempt, then call poll_loop again when the attempt finishes.
    // The timer's callback holds the updater strongly, so it stays alive through the wait.
    m_deps.schedule_after(m_deps.next_check_delay(interval), [self, interval] {
        // An "up to date" or deferred answer does not end the loop, nor does a failure: a newer
        // version may still appear. These flags are read after the wait, so a claim made meanwhile
        // counts.
        if (self->m_auto_handed_off.load() || self->m_deps.custom_host_update->load())
            return;
        // The continuation waits inside the check, which the updater's own checker holds: it
        // refers to the updater weakly, or the two would keep each other alive.
        std::weak_ptr<HostAppUpdater> weak = self;
        self->auto_attempt([weak, interval] {
            if (auto updater = weak.lock())
                updater->poll_loop(interval);
        });
    });
}

void HostAppUpdater::auto_attempt(std::move_only_function<void()> finished)
{
    // One automatic attempt runs at a time. A second one still calls finished at once, because the
    // poll loop continues through that callback and would otherwise stop for good.
    if (m_auto_running.exchange(true)) {
        if (finished)
            finished();
        return;
    }
    std::weak_ptr<HostAppUpdater> weak = weak_from_this();
    check([weak, finished = std::move(finished)](CheckResult result) mutable {
        auto self = weak.lock();
        if (!self)
            return;
        // Cleared before finished runs, so that an attempt started from there is not turned away
        // as a duplicate.
        self->m_auto_running.store(false);
        if (!result) {
            VELMORA_LOG_WARN(
                LOG_TARGET, "[velmora] host app auto update failed (will retry): {}", result.error().to_string());
        } else {
            log_outcome(*result);
            if (result->kind == Outcome::Kind::HandedOff)
                self->m_auto_handed_off.store(true);
            // Any answer counts as success, "up to date" and deferred included, and ends the
            // attempts made on network changes.
            self->m_auto_triggered.store(true);
            // Swapping in 0, which stands for no listener, makes sure the id is unregistered once
            // even if two attempts were to end close together.
            if (auto id = self->m_listener_id.exchange(0); id != 0) {
                self->m_deps.remove_network_change_listener(id);
                self->m_deps.callbacks->remove_callback(id);
            }
        }
        if (finished)
            finished();
    });
}

// Starts a check or joins the running one. The callback may run before this returns, as when
// run_flow answers at once.
void HostAppUpdater::check(CheckDone done)
{
    std::shared_ptr<Inflight> inflight;
    {
        std::lock_guard lock(m_inflight_mutex);
        if (m_inflight) {
            m_inflight->joiners.push_back(std::move(done));
            return;
        }
        inflight = std::make_shared<Inflight>();
        // Published under the same lock as the test above, so two callers cannot both start a
        // check.
        m_inflight = inflight;
    }
    // A running check waits in the checker and the service, which the updater holds: what
    // waits there refers to the updater weakly, so that an updater let go while a check never
    // answers is freed (its waiting callers then hear that the check was dropped).
    std::weak_ptr<HostAppUpdater> weak = weak_from_this();
    run_flow([weak, inflight, done = std::move(done)](CheckResult result) mutable {
        // The running check is forgotten before the starter's callback is called, so a check
        // requested from that callback starts afresh instead of joining a finished one. The
        // temporary from lock keeps the updater alive for the length of the call.
        finish_check(weak.lock().get(), inflight, result);
        done(std::move(result));
    });
}

void HostAppUpdater::finish_check(HostAppUpdater* self, std::shared_ptr<Inflight> const& inflight, CheckResult result)
{
    // NB: the joiners are taken and the running check is forgotten in one lock section, so a
    // caller arriving now either joins (and is answered here) or starts a fresh check; none
    // can subscribe to a check that has already answered. Without the updater nobody can join.
    std::vector<CheckDone> joiners;
    if (self) {
        std::lock_guard lock(self->m_inflight_mutex);
        joiners.swap(inflight->joiners);
        if (self->m_inflight == inflight)
            self->m_inflight.reset();
    } else {
        joiners.swap(inflight->joiners);
    }
    // Joiners are called with the mutex released, so one of them may call check again without
    // deadlock. They get an error of kind Internal carrying the first error's text: "I/O error:
    // disk full" prints as "internal error: I/O error: disk full". The starter gets the original
    // error.
    for (auto& joiner : joiners) {
        if (result)
            joiner(*result);
        else
            joiner(std::unexpected(error::Error::internal(result.error().to_string())));
    }
}

void HostAppUpdater::emit(Progress const& progress)
{
    std::shared_ptr<ProgressListener const> listener;
    {
        std::lock_guard lock(m_progress_mutex);
        // The pointer is copied under the lock and called outside it, so a listener may replace
        // itself. One replaced at this moment can still receive this event.
        listener = m_progress;
    }
    if (listener && *listener)
        (*listener)(progress);
}

void HostAppUpdater::set_progress_listener(std::shared_ptr<ProgressListener const> listener)
{
    std::lock_guard lock(m_progress_mutex);
    m_progress = std::move(listener);
}

// The check flow, after the coordinator let it run.
struct FlowSteps {
    std::weak_ptr<HostAppUpdater> updater;
    // Resolved once in run_flow and used for the whole installation, so the flow stays on one
    // platform.
    std::shared_ptr<platform::Platform> platform;

    // Takes the checker's answer, which has three forms: an error, a success without a package,
    // meaning up to date, and a package to act on. Each path completes done or hands it on.
    void on_checked(std::expected<std::optional<UpdatePackageInfo>, UpdateError> checked, Completion done)
    {
        // An updater that went away drops the completion, which tells its callers so.
        auto self = updater.lock();
        if (!self)
            return;
        if (!checked) {
            done.complete(std::unexpected(error::Error::internal(checked.error().to_string())));
            return;
        }
        if (!*checked) {
            done.complete(Outcome::up_to_date());
            return;
        }
        // Refers into checked and is valid only until this function returns; whatever outlives the
        // call has to copy from it.
        auto const& package = **checked;
        auto& service = *self->m_deps.service;
        // Decides both how the package is validated and which route it takes, so it is asked once
        // and the two cannot disagree.
        bool const direct = service.self_update_supported();
        if (auto valid = service.validate_host_update_package(package, direct); !valid) {
            done.complete(std::unexpected(error::Error::internal(valid.error().to_string())));
            return;
        }
        // run_flow looked at this flag already, but the custom flow may have been claimed while
        // the checker was working. An update was found by now, so the answer is deferred with its
        // version, not "up to date".
        if (self->m_deps.custom_host_update->load()) {
            VELMORA_LOG_INFO(LOG_TARGET, "[velmora] host app auto update: skipped after check (Control owns the flow)");
            done.complete(Outcome::deferred(package.version));
            return;
        }
        if (direct)
            apply(*self, package, std::move(done));
        else
            announce_store(*self, package, std::move(done));
    }

    void apply(HostAppUpdater& self, UpdatePackageInfo const& package, Completion done);

    // The store route: prompts the user unless the same version was prompted a short while ago.
    // The outcome is deferred whether or not the prompt was shown.
    static void announce_store(HostAppUpdater& self, UpdatePackageInfo const& package, Completion done)
    {
        auto const& deps = self.m_deps;
        auto const now = deps.unix_now_secs();
        auto const path = deps.store_prompt_path();
        // Without a path the prompt is neither looked up nor remembered, so each check may prompt
        // again.
        if (path) {
            if (auto text = base::read_file(*path)) {
                auto record = parse_store_prompt_record(*text);
                // A record of another version does not count, so a newer version prompts at once,
                // even within the snooze time of the older one.
                if (record && record->version == package.version) {
                    // A clock set back counts as age 0: prompted at 5000 with now at 4000 gives 0,
                    // where the unsigned subtraction would wrap to a huge age and end the snooze.
                    auto const age = now > record->prompted_at_unix_secs ? now - record->prompted_at_unix_secs : 0;
                    if (age < STORE_PROMPT_SNOOZE_SECS) {
                        VELMORA_LOG_INFO(
                            LOG_TARGET, "[velmora] host app update {} available; store prompt snoozed", package.version);
                        done.complete(Outcome::deferred(package.version));
                        return;
                    }
                }
            }
        }

        auto const info = deps.service->store_update_info(package);
        // Set before the notification, so the pending update is already in place while that runs;
        // it is withdrawn below if no prompt was shown.
        deps.set_pending_store_update(info);
        bool const shown = deps.notify_app_update_ready(info);
        if (shown) {
            // The memory of the prompt only spares the user a repeat; failing to keep it is
            // not worth failing the check for.
            if (path && base::create_private_directories(path->parent_path())) {
                (void)base::write_file_atomically(
                    *path, write_store_prompt_record({ package.version, now }));
            }
        } else {
            // No record is written on this path either, so the next check tries the prompt again.
            deps.set_pending_store_update(std::nullopt);
        }
        VELMORA_LOG_INFO(LOG_TARGET, "[velmora] host app update {} available; store channel (prompt shown: {})",
            package.version, shown);
        done.complete(Outcome::deferred(package.version));
    }
};

// Reads the events of one direct installation.
struct ApplyReader {
    // The steps hold the updater weakly: an installation goes on without it and still answers
    // through done, but reports no more progress.
    FlowSteps steps;
    AppUpdateApply handle;
    std::string version;
    Completion done;
};

namespace {

// Whether the event ended the update.
bool handle_event(ApplyReader& reader, AppUpdateApply::Next next)
{
    auto updater = reader.steps.updater.lock();
    auto emit = [&](Progress progress) {
        if (updater)
            updater->emit(progress);
    };
    // An empty event means the stream has ended. Reaching it before a terminal event is a failure,
    // since nobody could tell whether an installation was requested.
    if (!next) {
        reader.done.complete(std::unexpected(error::Error::internal(
            fmt::format("host app update for {} ended without a terminal event", reader.version))));
        return true;
    }
    return std::visit(
        [&](auto const& event) -> bool {
            using E = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<E, AppUpdateEvent::CandidateAvailable>) {
                return false;
            } else if constexpr (std::is_same_v<E, AppUpdateEvent::DownloadStarted>) {
                emit({ Progress::DownloadStarted { event.version } });
                return false;
            } else if constexpr (std::is_same_v<E, AppUpdateEvent::DownloadProgress>) {
                emit({ Progress::Downloading { event.version, event.received, event.total, event.percent } });
                return false;
            } else if constexpr (std::is_same_v<E, AppUpdateEvent::Downloaded>) {
                emit({ Progress::Downloaded { event.version } });
                return false;
            } else if constexpr (std::is_same_v<E, AppUpdateEvent::InstallRequested>) {
                // Progress goes out before the completion, so listeners hear of the installation
                // before the callers get their answer. handed_off is also the outcome that ends
                // the poll loop.
                emit({ Progress::Installing { event.version } });
                reader.done.complete(Outcome::handed_off(event.version));
                return true;
            } else if constexpr (std::is_same_v<E, AppUpdateEvent::StoreOpened>) {
                reader.done.complete(Outcome::deferred(event.text));
                return true;
            } else {
                // Takes every event type not named above and reads its stage and message. A new
                // event type without those members fails to compile here instead of being passed
                // over.
                reader.done.complete(std::unexpected(error::Error::internal(
                    fmt::format("host app update failed at {}: {}", event.stage, event.message))));
                return true;
            }
        },
        next->value);
}

// Reads events until a terminal one or the end of the stream; waits without blocking.
void pump(std::shared_ptr<ApplyReader> const& reader)
{
    // Events that are ready are handled in this loop, not by recursion, so a long run of progress
    // events does not deepen the stack.
    while (true) {
        auto next = reader->handle.try_next();
        // There are two levels of empty: no value here means nothing is ready yet, while a value
        // that is itself empty is the end of the stream, which handle_event deals with.
        if (!next) {
            // The callback's copy of the reader keeps the handle and the completion alive while
            // waiting. It takes one event, then pump resumes unless that event was terminal.
            reader->handle.next([reader](AppUpdateApply::Next event) {
                if (!handle_event(*reader, std::move(event)))
                    pump(reader);
            });
            return;
        }
        if (handle_event(*reader, std::move(*next)))
            return;
    }
}

}

void FlowSteps::apply(HostAppUpdater& self, UpdatePackageInfo const& package, Completion done)
{
    auto handle = self.m_deps.service->apply(platform, package);
    // The reader gets its own copies of the steps and the version, because the package and these
    // steps belong to the checker's answer and may be gone while events still arrive.
    pump(std::make_shared<ApplyReader>(ApplyReader { *this, std::move(handle), package.version, std::move(done) }));
}

void HostAppUpdater::run_flow(CheckDone done_callback)
{
    // Wrapped first, so that each way out below, a dropped callback included, gives the callers an
    // answer.
    Completion done(std::move(done_callback));
    // Answers "up to date" without asking the checker. auto_attempt takes that as a success, so it
    // also unregisters the network listener.
    if (m_deps.custom_host_update->load()) {
        VELMORA_LOG_INFO(LOG_TARGET, "[velmora] host app auto update: skipped (Control claimed the custom update flow)");
        done.complete(Outcome::up_to_date());
        return;
    }
    // Sent before the platform and the service are looked at, so a listener may see Checking with
    // no further progress when the check fails; the error goes to the callers alone.
    emit({ Progress::Checking {} });

    auto platform = m_deps.platform();
    if (!platform) {
        done.complete(std::unexpected(platform.error()));
        return;
    }
    // Either may be null in the dependencies, which is reported as an error here, before the first
    // use.
    if (!m_deps.service || !m_deps.checker) {
        done.complete(std::unexpected(error::Error::internal("host app update service is not linked")));
        return;
    }
    FlowSteps steps { weak_from_this(), std::move(*platform) };
    auto service = m_deps.service;
    m_deps.checker->check_app_update_for(*service,
        [steps = std::move(steps), done = std::move(done)](
            std::expected<std::optional<UpdatePackageInfo>, UpdateError> checked) mutable {
            steps.on_checked(std::move(checked), std::move(done));
        });
}

// Wires the updater to the real executor, registry, user interface and state file. A null handle
// is allowed: the platform and its user interface are then looked up at each use, so they need not
// exist yet when this is called.
UpdaterDeps production_deps(std::shared_ptr<platform::Platform> handle,
    std::shared_ptr<service::HostAppUpdateService> service, std::shared_ptr<update::HostAppUpdateChecker> checker)
{
    UpdaterDeps deps;
    deps.service = std::move(service);
    deps.checker = std::move(checker);
    deps.platform = [handle]() -> std::expected<std::shared_ptr<platform::Platform>, error::Error> {
        if (handle)
            return handle;
        return runtime::platform();
    };
    deps.spawn = [](base::Task task) { base::host_executor()->spawn(std::move(task)); };
    deps.schedule_after = schedule_on_executor;
    // A plain pointer, as is custom_host_update below: the dependencies do not own these, so both
    // must outlive the updater.
    deps.callbacks = &messaging::get_callback_registry();
    auto ui = [handle]() -> platform::UiCallbacks& { return handle ? handle->ui() : platform::ui_callbacks(); };
    deps.add_network_change_listener = [ui](std::uint64_t id) { ui().add_network_change_listener(id); };
    deps.remove_network_change_listener = [ui](std::uint64_t id) { ui().remove_network_change_listener(id); };
    deps.notify_app_update_ready = [ui](platform::UpdateReadyInfo const& update) { return ui().notify_app_update_ready(update); };
    deps.set_pending_store_update = [](std::optional<platform::UpdateReadyInfo> update) {
        platform::set_pending_store_update(std::move(update));
    };
    deps.store_prompt_path = []() -> std::optional<std::filesystem::path> {
        auto path = app::state_file(STORE_PROMPT_FILE);
        if (!path)
            return std::nullopt;
        return *path;
    };
    deps.unix_now_secs = wall_clock_unix_secs;
    deps.check_interval = [] { return app_context::update::check_interval(); };
    deps.next_check_delay = [](nanoseconds interval) { return app_context::update::next_check_delay(interval); };
    deps.custom_host_update = &service::CUSTOM_HOST_UPDATE();
    return deps;
}

namespace {
base::SetOnce<std::shared_ptr<HostAppUpdater>>& updater_slot()
{
    static base::SetOnce<std::shared_ptr<HostAppUpdater>> slot;
    return slot;
}
}

void install_auto_trigger(std::shared_ptr<platform::Platform> platform,
    std::shared_ptr<service::HostAppUpdateService> service, std::shared_ptr<update::HostAppUpdateChecker> checker)
{
    // Spares building an updater when one is installed already; the set below is what decides
    // between callers that get past this together.
    if (updater_slot().has_value())
        return;
    auto created = HostAppUpdater::create(production_deps(std::move(platform), std::move(service), std::move(checker)));
    // Only an updater the slot accepted goes on to register a listener and poll; a refused one is
    // released without having started anything.
    if (!updater_slot().set(created))
        return;
    created->install_auto_trigger();
}

void check(CheckDone done)
{
    // Before install_auto_trigger has filled the slot the caller gets an error through its
    // callback, during this call.
    auto const* installed = updater_slot().get();
    if (!installed) {
        done(std::unexpected(error::Error::internal("host app update is not initialized")));
        return;
    }
    (*installed)->check(std::move(done));
}

// Null until an updater is installed, so callers must test the result.
std::shared_ptr<HostAppUpdater> updater()
{
    auto const* installed = updater_slot().get();
    return installed ? *installed : nullptr;
}

}
