/*
 * Lets a test run the lifecycle manager over fakes instead of real workers, pages, surfaces and
 * stores. ManagerBed hands the manager fakes that write requests to one shared CallLog, so the
 * order of calls across layers can be checked, and that answer from flags and values the test
 * sets. Work given to ManualClock waits until the test calls advance(); held worker terminations
 * and page acknowledgements wait until the test releases them. The fakes keep a plain reference to
 * the log, so the log must outlive them. Two guards put a manager or a platform into its
 * process-wide slot for the length of a scope.
 */
#pragma once

// Recording doubles of the services the lifecycle manager drives, a clock the test moves by
// hand, and a bed that builds a manager over them with packages in a temporary directory.

#include <velmora/testing/nyapp_app_bed.h>

#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/package/authority.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmora::nyapp::testing {

// Time stands still until the test advances it; due tasks run on the advancing thread.
class ManualClock final : public LifecycleClock {
public:
    TimePoint now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    // Even a task without delay is only queued: it runs in the next advance(), never inside
    // post(), so the poster finishes its own step first.
    void post(Task task) override { post_after(std::chrono::nanoseconds(0), std::move(task)); }

    void post_after(std::chrono::nanoseconds delay, Task task, std::optional<TimerCancelReceiver> cancel = std::nullopt) override
    {
        std::lock_guard lock(m_mutex);
        // The due time counts from the clock's own time at this moment. The sequence number grows
        // with each entry and keeps tasks of equal due time in the order they were posted.
        m_entries.push_back({ m_now + delay, m_sequence++, std::move(task),
            cancel ? std::make_shared<TimerCancelReceiver>(std::move(*cancel)) : nullptr });
    }

    // Runs everything due up to now + `by`, in due order, including tasks those tasks post.
    void advance(std::chrono::nanoseconds by = std::chrono::nanoseconds(0))
    {
        // Fixed once at the start, so tasks that post further tasks cannot push the end out. From
        // time 0, advance(10 ms) runs a task due at 4 ms; if that one posts another with a 5 ms
        // delay, it is due at 9 ms and runs too, while a delay of 7 ms makes 11 ms and stays
        // queued.
        TimePoint target;
        {
            std::lock_guard lock(m_mutex);
            target = m_now + by;
        }
        for (;;) {
            Entry entry;
            {
                std::lock_guard lock(m_mutex);
                // Earliest due time first, then lowest sequence: of two tasks due at 5 ms with
                // sequences 0 and 1, 0 runs first.
                auto next = std::min_element(m_entries.begin(), m_entries.end(), [](auto const& a, auto const& b) {
                    return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
                });
                if (next == m_entries.end() || next->due > target) {
                    // With nothing left to run, time still moves the whole way, so now() answers
                    // the target even when no timer was due.
                    m_now = target;
                    return;
                }
                entry = std::move(*next);
                m_entries.erase(next);
                // The task sees its own due time as now(), which makes delays it posts count from
                // there. The max keeps time from running backwards when an entry was due before
                // the present, as after a negative delay.
                m_now = std::max(m_now, entry.due);
            }
            // Looked at only when the entry comes up, so a task that ran earlier in the same
            // advance() can still cancel this one.
            if (entry.cancel && entry.cancel->status() != base::OneShotStatus::Pending)
                continue;
            // Run with the mutex released: the task may call now(), post() or post_after(), which
            // take the same non-recursive mutex and would otherwise deadlock.
            entry.task();
        }
    }

    // Timers still waiting and not cancelled.
    std::size_t pending() const
    {
        std::lock_guard lock(m_mutex);
        // A cancelled entry stays in the list until advance() reaches its due time, so the list's
        // size would count too many. Entries without a cancel receiver, those of post() among
        // them, count until they run.
        return std::count_if(m_entries.begin(), m_entries.end(),
            [](auto const& e) { return !e.cancel || e.cancel->status() == base::OneShotStatus::Pending; });
    }

private:
    struct Entry {
        TimePoint due;
        std::uint64_t sequence = 0;
        Task task;
        // Null when the timer was posted without a way to cancel it.
        std::shared_ptr<TimerCancelReceiver> cancel;
    };
    mutable std::mutex m_mutex;
    TimePoint m_now {};
    std::uint64_t m_sequence = 0;
    std::vector<Entry> m_entries;
};

// Records what the manager asks of each layer, as "call app-id" lines.
class CallLog {
public:
    // Takes the lock itself, so threads may share the log; the order of lines is the order in
    // which the calls got the lock.
    void add(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        // A copy made under the lock, so the caller can walk it while other threads go on adding.
        return m_calls;
    }
    // Compares whole lines: "create_app_svc demo.0" finds that app's calls, while "create_app_svc"
    // alone finds none.
    std::size_t count(std::string const& call) const
    {
        std::lock_guard lock(m_mutex);
        return std::count(m_calls.begin(), m_calls.end(), call);
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// One object plays both worker interfaces, so requests through either reach the same log and the
// same held answers.
class FakeWorkers final : public NyAppWorkers, public LogicWorkerServices {
public:
    explicit FakeWorkers(CallLog& log)
        : m_log(log)
    {
    }

    // Answers with an empty string before it returns and leaves no line in the log.
    void eval_app_service(std::shared_ptr<NyApp>, std::string, EvalDone done) override { done(std::string()); }

    std::expected<void, NyAppError> create_app_svc(std::shared_ptr<NyApp> const& app) override
    {
        // Logged before the failure flag is read, so a refused attempt counts as a call too.
        m_log.add("create_app_svc " + app->appid());
        if (fail_create)
            return std::unexpected(NyAppError::runtime("No available workers for new mini-app"));
        return {};
    }

    std::expected<std::shared_ptr<WorkerTermination>, NyAppError> terminate_app_svc(std::shared_ptr<NyApp> const& app) override
    {
        m_log.add("terminate_app_svc " + app->appid());
        // Read at each call: clearing the flag lets later terminations complete at once, but those
        // already held still wait for acknowledge_all() or drop_all().
        if (!hold_terminations)
            return WorkerTermination::completed();
        auto [termination, completer] = WorkerTermination::pending();
        std::lock_guard lock(m_mutex);
        // Keeping the completer is what keeps the returned termination pending; the manager waits
        // on the other half.
        m_completers.push_back(std::move(completer));
        return termination;
    }

    bool publish_app_event(std::string const& app_id, std::string const& event_name, std::optional<json::Value>) override
    {
        m_log.add("publish_app_event " + app_id + " " + event_name);
        return true;
    }

    std::expected<void, NyAppError> create_page_svc_with_ack(std::shared_ptr<NyApp> const& app, std::string path,
        std::optional<std::string> instance_id, base::OneShotSender<CreatePageResult> ack) override
    {
        // A missing instance id is written as "-", so the line has the same number of words either
        // way.
        m_log.add("create_page_svc " + app->appid() + " " + path + " " + instance_id.value_or("-"));
        if (fail_page_svc)
            return std::unexpected(NyAppError::runtime("worker queue closed"));
        std::lock_guard lock(m_mutex);
        // Success here means only that the request was taken. The page service's own result comes
        // through `ack`, which stays open until answer_pages(). On the failure path above, `ack`
        // is destroyed unsent instead.
        m_page_acks.push_back(std::move(ack));
        return {};
    }
    std::expected<void, NyAppError> terminate_page_svc(
        std::shared_ptr<NyApp> const& app, std::string path, std::optional<std::string> instance_id) override
    {
        m_log.add("terminate_page_svc " + app->appid() + " " + path + " " + instance_id.value_or("-"));
        return {};
    }
    std::expected<void, NyAppError> begin_cold_restart(std::shared_ptr<NyApp> const& app) override
    {
        m_log.add("begin_cold_restart " + app->appid());
        if (fail_cold_restart)
            return std::unexpected(NyAppError::runtime("No active worker mapping for app " + app->appid()));
        return {};
    }

    // Answers every page service request that waits, in order; `drop` closes them unanswered.
    std::size_t answer_pages(CreatePageResult answer = {}, bool drop = false)
    {
        std::vector<base::OneShotSender<CreatePageResult>> acks;
        {
            std::lock_guard lock(m_mutex);
            // Taken out under the lock and answered outside it. A request that arrives while the
            // answers go out lands in the emptied list and waits for the next call.
            acks.swap(m_page_acks);
        }
        for (auto& ack : acks) {
            if (!drop)
                ack.send(answer);
        }
        // The number of requests taken, dropped ones included. Unsent acks are destroyed as this
        // returns, which is how `drop` closes them.
        return acks.size();
    }

    // Drops every held termination unanswered, as a worker that went away.
    void drop_all()
    {
        // Declared before the lock so that it is destroyed after it: the completers die with the
        // mutex already released, and whatever their end sets off can call back into this object.
        std::vector<WorkerTermination::Completer> completers;
        std::lock_guard lock(m_mutex);
        completers.swap(m_completers);
    }

    // Acknowledges every held termination.
    void acknowledge_all()
    {
        std::vector<WorkerTermination::Completer> completers;
        {
            std::lock_guard lock(m_mutex);
            completers.swap(m_completers);
        }
        // Completed outside the lock, because a completion may lead the manager to ask for another
        // termination, which needs the same mutex.
        for (auto& completer : completers)
            completer.complete({});
    }

    std::atomic<bool> fail_create { false };
    std::atomic<bool> hold_terminations { false };
    std::atomic<bool> fail_page_svc { false };
    std::atomic<bool> fail_cold_restart { false };

private:
    CallLog& m_log;
    std::mutex m_mutex;
    std::vector<WorkerTermination::Completer> m_completers;
    std::vector<base::OneShotSender<CreatePageResult>> m_page_acks;
};

// A page instance that records what the manager asks of it.
class FakePage final : public PageInstance {
public:
    // The `webview` argument hides the member of the same name; the initializer still sets the
    // member from the argument. Headless pages pass false.
    FakePage(CallLog& log, Identity identity, bool webview = true)
        : PageInstance(std::move(identity))
        , webview(webview)
        , m_log(log)
    {
    }

    static std::shared_ptr<FakePage> make(CallLog& log, NyApp const& app, std::string const& path, std::string const& id,
        bool isolated = false)
    {
        // The last identity string joins app, path, instance and session: app "demo.0", path
        // "home", id "p1" in session 3 give "demo.0:home#p1#3".
        return std::make_shared<FakePage>(log,
            Identity { id, app.appid(), path, app.appid() + ":" + path + "#" + id + "#" + std::to_string(app.session().id()),
                isolated });
    }

    void cancel_bridge_work(std::string_view reason) override { add("cancel_bridge_work " + std::string(reason)); }
    void reset_for_service_restart() override { add("reset_for_service_restart"); }
    // Sets a flag and logs nothing; load_html() clears it again.
    void mark_document_departing() override { departing = true; }
    bool document_is_departing() const override { return departing; }
    bool has_webview() const override { return webview; }
    std::expected<void, NyAppError> load_document(std::string_view html) override
    {
        add("load_document " + std::to_string(html.size()));
        return {};
    }
    std::expected<void, NyAppError> load_html() override
    {
        add("load_html");
        // A load ends the departure of the previous document, and does so before the failure flag
        // is read, so a refused load clears it as well.
        departing = false;
        if (fail_load)
            return std::unexpected(NyAppError::runtime("load refused"));
        return {};
    }
    void finish_webview_setup(std::expected<void, std::string> outcome) override
    {
        add(outcome ? "setup ok" : "setup failed " + outcome.error());
    }
    bool is_pull_down_refresh_enabled() const override { return pull_down_refresh; }
    std::optional<NavigationBarState> navigation_bar_state() const override { return navbar; }
    std::optional<PageOrientationOverride> orientation_override() const override { return orientation; }
    void apply_page_config(PageConfig const& config) override
    {
        // Kept so that navigation_bar_state() afterwards answers what the last applied
        // configuration asked for.
        navbar = config.create_navbar_state();
        add("apply_page_config");
    }
    std::expected<bool, NyAppError> load_finished() const override { return loaded.load(); }
    bool webview_ready() const override { return ready; }
    bool webview_discarded() const override { return discarded; }
    void ensure_live_webview() override { add("ensure_live_webview"); }
    void on_webview_ready(PageWebViewCallback callback) override
    {
        std::lock_guard lock(m_mutex);
        // The callback is stored and not called, even when `ready` is already true; the test takes
        // it from `waiting` and runs it when it wants the web view to be there.
        waiting.push_back(std::move(callback));
    }

    // This page's calls alone, without the instance id: "load_html" here is "load_html p1" in the
    // shared log.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    std::atomic<bool> departing { false };
    std::atomic<bool> webview;
    std::atomic<bool> fail_load { false };
    std::atomic<bool> loaded { false };
    bool pull_down_refresh = false;
    bool ready = false;
    bool discarded = false;
    std::optional<NavigationBarState> navbar;
    std::optional<PageOrientationOverride> orientation;
    std::vector<PageWebViewCallback> waiting;
    // What the page keeps alive: a real page's bridge holds its app.
    std::shared_ptr<NyApp> holds;

private:
    void add(std::string call)
    {
        // Written to the shared log before this page's mutex is taken, so the two locks are never
        // held together.
        m_log.add(call + " " + instance_id());
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    CallLog& m_log;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Hands out page ids and logs requests, but keeps no table of the pages it made.
class FakePages final : public PageServices {
public:
    explicit FakePages(CallLog& log)
        : m_log(log)
    {
    }

    std::expected<OpenedPage, NyAppError> get_or_create_page(
        std::shared_ptr<NyApp> const& app, std::string const& path, std::string const&) override
    {
        m_log.add("get_or_create_page " + app->appid() + " " + path);
        if (fail_create)
            return std::unexpected(NyAppError::runtime("page creation failed"));
        std::lock_guard lock(m_mutex);
        // Each success makes a new id, even for a path opened before: two calls for "home" on a
        // fresh object give page-1 and page-2. The counter is shared with headless pages, so a
        // headless page built next is headless-3. A failed creation uses up no number.
        auto id = "page-" + std::to_string(++m_next);
        return OpenedPage { id, app->appid() + ":" + path + "#" + id + "#" + std::to_string(app->session().id()), true };
    }
    std::expected<void, NyAppError> dispose_page_instance(
        std::shared_ptr<NyApp> const& app, std::string const& instance_id, PageCloseReason) override
    {
        m_log.add("dispose_page_instance " + app->appid() + " " + instance_id);
        return {};
    }
    std::optional<std::string> peek_current_page_path(NyApp const&) const override
    {
        std::lock_guard lock(m_mutex);
        // The same path for whatever app asks, as last set by set_current_path().
        return current_path;
    }
    void set_current_path(std::optional<std::string> path)
    {
        std::lock_guard lock(m_mutex);
        current_path = std::move(path);
    }
    std::expected<void, NyAppError> appservice_notify(
        std::shared_ptr<NyApp> const& app, AppServiceEvent event, std::optional<std::string> args) override
    {
        m_log.add(std::string(to_string(event)) + " " + app->appid() + " " + args.value_or(""));
        if (fail_notify)
            return std::unexpected(NyAppError::runtime("notify failed"));
        return {};
    }
    std::expected<std::shared_ptr<PageInstance>, NyAppError> build_headless_page(
        std::shared_ptr<NyApp> const& app, std::string const& path) override
    {
        m_log.add("build_headless_page " + app->appid() + " " + path);
        std::lock_guard lock(m_mutex);
        auto id = "headless-" + std::to_string(++m_next);
        // The page has no web view, and its last identity string leaves out the instance id:
        // "demo.0:home#3" in session 3.
        return std::make_shared<FakePage>(m_log,
            PageInstance::Identity { id, app->appid(), path, app->appid() + ":" + path + "#" + std::to_string(app->session().id()) },
            false);
    }
    std::expected<void, NyAppError> notify_page_instance(
        std::shared_ptr<NyApp> const& app, std::string const& instance_id, PageInstanceNotification notification) override
    {
        // The kind is logged as its number in the enum, so reordering the enumerators changes the
        // expected lines.
        m_log.add("notify_page_instance " + app->appid() + " " + instance_id + " "
            + std::to_string(static_cast<int>(notification.kind)));
        return {};
    }
    std::optional<std::string> setup_failure(NyApp&, OpenedPage const& page, std::chrono::milliseconds) override
    {
        m_log.add("setup_failure " + page.instance_id);
        std::lock_guard lock(m_mutex);
        // Answers at once and ignores the time limit, so a test of a failed set-up does not wait.
        return failed_setup;
    }
    void cancel_all_page_bridge_work(NyApp& app) override { m_log.add("cancel_bridge " + app.appid()); }
    std::move_only_function<void()> detach_page_views(NyApp& app) override
    {
        m_log.add("detach_views " + app.appid());
        // Detaching and destroying are two log lines, so a test can see what happened between
        // them. The id is copied, since the app may be gone when the callable runs, but this
        // object must still be there.
        return [this, id = app.appid()] { m_log.add("destroy_views " + id); };
    }
    // The failure the set-up of each page tells, or none.
    void set_failed_setup(std::optional<std::string> failure)
    {
        std::lock_guard lock(m_mutex);
        failed_setup = std::move(failure);
    }

    std::atomic<bool> fail_create { false };
    std::atomic<bool> fail_notify { false };

private:
    CallLog& m_log;
    mutable std::mutex m_mutex;
    int m_next = 0;
    std::optional<std::string> current_path;
    std::optional<std::string> failed_setup;
};

// Logs surface requests without carrying them out: what it answers changes only through the
// setters.
class FakeSurfaces final : public SurfaceServices {
public:
    explicit FakeSurfaces(CallLog& log)
        : m_log(log)
    {
    }
    // Counted in `adoptions` and not logged, so a test of call order need not expect these lines.
    void adopt_host_appearance(NyApp&) override { ++adoptions; }
    bool has_primary_main_surface(std::string const&) const override { return false; }
    // The two levels stay distinct: set_active_main(std::nullopt) leaves the outer one empty,
    // while an empty optional string gives a filled outer one that holds no app id.
    std::optional<std::optional<std::string>> primary_active_main_app() const override
    {
        std::lock_guard lock(m_mutex);
        return active_main;
    }
    // Only logged; it does not change what primary_active_main_app() answers.
    void set_active_main_in_graph(NyApp& app) override { m_log.add("set_active_main " + app.appid()); }
    void close_app_surfaces(NyApp& app) override { m_log.add("close_app_surfaces " + app.appid()); }
    void close_owned_surfaces(std::string const& app_id) override { m_log.add("close_owned_surfaces " + app_id); }
    void close_ended_main(std::string const& app_id, std::optional<std::string> const& next_app_id) override
    {
        m_log.add("close_ended_main " + app_id + " " + next_app_id.value_or("-"));
    }
    void set_shell_surface_visible(std::shared_ptr<NyApp> const&, std::string const& key, bool, std::optional<std::string>,
        std::move_only_function<void(std::expected<void, NyAppError>)> done) override
    {
        m_log.add("set_shell_surface_visible " + key);
        std::expected<void, NyAppError> result;
        {
            std::lock_guard lock(m_mutex);
            // Copied under the lock and delivered after it, so `done` may call back into this
            // object. `done` runs before this function returns, so the caller must be ready for an
            // immediate answer.
            result = shell_result;
        }
        done(std::move(result));
    }
    void register_host_aside(std::shared_ptr<NyApp> const& host, std::string const& app_id, std::optional<std::string> edge) override
    {
        m_log.add("register_host_aside " + host->appid() + " " + app_id + " " + edge.value_or("-"));
    }
    void publish_page_chrome(std::shared_ptr<NyApp> const& app) override { m_log.add("publish_page_chrome " + app->appid()); }
    HostAppearance host_appearance() const override
    {
        std::lock_guard lock(m_mutex);
        return host;
    }
    void notify_appearance_observers(HostAppearance const& appearance, std::uint64_t revision) override
    {
        m_log.add("appearance_changed dark=" + std::to_string(appearance.dark) + " revision=" + std::to_string(revision));
    }
    void refresh_appearance(std::shared_ptr<NyApp> const& app) override { m_log.add("refresh_appearance " + app->appid()); }
    void republish_page_scheme(std::shared_ptr<NyApp> const& app, PageInstance const& page) override
    {
        m_log.add("republish_page_scheme " + app->appid() + " " + page.instance_id());
    }
    // The closes of a page's surfaces, kept apart from the call log.
    void close_surfaces_opened_by(NyApp&, std::string const& page_instance_id, std::string_view reason) override
    {
        std::lock_guard lock(m_mutex);
        page_surface_closes.push_back("opened_by " + page_instance_id + " " + std::string(reason));
    }
    void close_surfaces_hosting(NyApp&, std::string const& page_instance_id, std::string_view reason) override
    {
        std::lock_guard lock(m_mutex);
        page_surface_closes.push_back("hosting " + page_instance_id + " " + std::string(reason));
    }
    std::vector<std::string> take_page_surface_closes()
    {
        std::lock_guard lock(m_mutex);
        // Hands over the list and leaves it empty, so each call tells only the closes since the
        // one before.
        return std::exchange(page_surface_closes, {});
    }
    void set_host(HostAppearance value)
    {
        std::lock_guard lock(m_mutex);
        host = value;
    }
    void set_shell_surface_result(std::expected<void, NyAppError> result)
    {
        std::lock_guard lock(m_mutex);
        shell_result = std::move(result);
    }

    void set_active_main(std::optional<std::optional<std::string>> value)
    {
        std::lock_guard lock(m_mutex);
        active_main = std::move(value);
    }

    std::atomic<int> adoptions { 0 };

private:
    CallLog& m_log;
    mutable std::mutex m_mutex;
    std::optional<std::optional<std::string>> active_main;
    HostAppearance host;
    // Default-constructed, this is success, so shell requests succeed until a test sets an error.
    std::expected<void, NyAppError> shell_result;
    std::vector<std::string> page_surface_closes;
};

// Holds the ids of apps with a waiting update in `pending`, which the test fills and a call to
// apply uses up.
class FakeStore final : public StoreServices {
public:
    explicit FakeStore(CallLog& log)
        : m_log(log)
    {
    }
    bool has_downloaded_update(std::string const& app_id, update::Channel) override
    {
        std::lock_guard lock(m_mutex);
        return pending.contains(app_id);
    }
    std::expected<void, NyAppError> apply_downloaded_update(
        std::shared_ptr<platform::Platform> const&, std::string const& app_id, update::Channel) override
    {
        m_log.add("apply_downloaded_update " + app_id);
        std::lock_guard lock(m_mutex);
        // Removed before the failure flag is read, so an update that fails to apply is not
        // reported as waiting afterwards.
        pending.erase(app_id);
        if (fail_apply)
            return std::unexpected(NyAppError::io("update archive unreadable"));
        return {};
    }
    void prepare_nyapp_open(std::string const&, update::Channel,
        std::move_only_function<void(std::expected<void, NyAppError>)> done) override
    {
        // The preparation succeeds at once, inside the call, and leaves no log line.
        done({});
    }
    void notify_open_blocked(NyAppError const&) override { }

    // Public because tests touch `pending` directly; take it when the manager may be reading the
    // set from another thread.
    std::mutex m_mutex;
    std::set<std::string> pending;
    bool fail_apply = false;

private:
    CallLog& m_log;
};

// A manager over the doubles; apps are written as packages on request.
class ManagerBed {
public:
    // With an override, the manager runs on that clock, and advancing the bed's own `clock` moves
    // nothing in it.
    explicit ManagerBed(std::shared_ptr<LifecycleClock> clock_override = nullptr)
    {
        NyAppsOptions options;
        options.runtime = app.platform;
        options.workers = workers;
        // `workers` goes in twice, once as the app workers above and once as the logic worker
        // services, so both routes share one fake.
        options.services = { workers, pages, surfaces, store, clock_override ? clock_override : clock };
        options.store_access = app.store();
        // Asked afresh each time, so a set_home() after construction takes effect at the manager's
        // next question.
        options.home_app_id = [this]() -> std::optional<std::string> {
            std::lock_guard lock(m_home_mutex);
            return home;
        };
        // Made in the constructor body, once every member the callbacks read exists. value()
        // throws if the manager cannot be created, so a broken set-up ends the test here.
        manager = NyApps::create(std::move(options)).value();
    }

    // A fresh app id with a package (no logic entry unless `logic`).
    std::string package(std::string_view stem, bool logic = false)
    {
        auto id = AppBed::unique_id(stem);
        // Written where the store's fingermark for this id points: the id "demo.0" goes to the
        // folder "fp-demo.0". `app.record` stays as the test left it.
        app.write_package(app.installed_dir(id), id, logic ? R"(, "logic": true)" : R"(, "logic": false)");
        return id;
    }

    void set_home(std::optional<std::string> id)
    {
        std::lock_guard lock(m_home_mutex);
        home = std::move(id);
    }

    // The platform's hide requests for the app.
    std::size_t hides(std::string const& app_id) const
    {
        auto calls = app.ui->calls();
        // The name is compared first, so at(0) is reached only for hide requests and cannot throw
        // on another call without arguments.
        return std::count_if(calls.begin(), calls.end(),
            [&](auto const& call) { return call.name == "close_nyapp" && call.args.at(0) == app_id; });
    }
    std::size_t shows(std::string const& app_id) const
    {
        auto calls = app.ui->calls();
        return std::count_if(calls.begin(), calls.end(),
            [&](auto const& call) { return call.name == "open_nyapp" && call.args.at(0) == app_id; });
    }

    AppBed app;
    // Declared before the fakes, which are constructed with a reference to it.
    CallLog log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeWorkers> workers = std::make_shared<FakeWorkers>(log);
    std::shared_ptr<FakePages> pages = std::make_shared<FakePages>(log);
    std::shared_ptr<FakeSurfaces> surfaces = std::make_shared<FakeSurfaces>(log);
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>(log);
    std::shared_ptr<NyApps> manager;

private:
    std::mutex m_home_mutex;
    std::optional<std::string> home;
};

// Puts a manager in the process's registry for as long as it lives and empties the registry
// afterwards, so that the next test of the process starts without one.
class RegisteredManager {
public:
    explicit RegisteredManager(std::shared_ptr<NyAppsManager> manager)
    {
        // Empties the slot first, so that the install does not meet a manager left by an earlier
        // test.
        runtime_registry::clear_nyapps_manager();
        installed = runtime_registry::install_nyapps_manager(std::move(manager));
    }
    // Clears whatever is registered and does not restore an earlier manager: with two of these
    // nested, the end of the inner one leaves the registry empty for the rest of the outer scope.
    ~RegisteredManager() { runtime_registry::clear_nyapps_manager(); }
    RegisteredManager(RegisteredManager const&) = delete;
    RegisteredManager& operator=(RegisteredManager const&) = delete;

    // What the registry answered to the install, for the test to check before relying on it.
    bool installed = false;
};

// Registers a platform as the process's for as long as it lives and empties the slot
// afterwards, so that a later test does not reach a platform whose folders are gone.
class RegisteredPlatform {
public:
    explicit RegisteredPlatform(std::shared_ptr<platform::Platform> platform)
    {
        clear_platform();
        installed = register_platform(std::move(platform));
    }
    // Declare the guard after the bed that owns the platform: it is then destroyed first and
    // empties the slot while the folders still exist.
    ~RegisteredPlatform() { clear_platform(); }
    RegisteredPlatform(RegisteredPlatform const&) = delete;
    RegisteredPlatform& operator=(RegisteredPlatform const&) = delete;

    bool installed = false;
};

}
