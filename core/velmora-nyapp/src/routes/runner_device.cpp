/*
 * Reads and changes the device through one installed controller, and writes device states and
 * entries as JSON. A change runs as a chain of steps on the host executor, one change at a time:
 * it looks up the current and the wanted device, then either only reconfigures or, when the move
 * crosses between desktop and the other groups, stops the open apps, sets the device and brings
 * the apps back. A change's controller calls run on the blocking pool and their results return to
 * a worker. However a change ends, it goes through one function that answers the caller and lets
 * the next change in.
 */
#include <velmora/nyapp/routes/runner_device.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/workers/device_change.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace velmora::nyapp {

namespace {

// Filled once by the runner host; emptied only by tests, which each bring a controller.
struct ControllerSlot {
    std::mutex mutex;
    std::shared_ptr<DeviceController> controller;
};

ControllerSlot& controller_slot()
{
    static ControllerSlot slot;
    return slot;
}

// The one device change at a time: later changes wait in order behind the running one.
class ChangeLock {
public:
    // Runs `start` on the calling thread when no change is under way, otherwise queues it. The
    // call is made after m_mutex is let go, because `start` can fail at once and reach release()
    // on the same thread, which takes that mutex again.
    void acquire(base::Task start)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_busy) {
                m_waiting.push_back(std::move(start));
                return;
            }
            m_busy = true;
        }
        start();
    }
    // With a change waiting, m_busy stays true and the turn passes straight on. If A runs while B
    // and C wait, A's release starts B, and a D that arrives in between still goes behind C. The
    // next change is spawned, not called, so it does not run inside the end of the previous one.
    void release()
    {
        base::Task next;
        {
            std::lock_guard lock(m_mutex);
            if (m_waiting.empty()) {
                m_busy = false;
                return;
            }
            next = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        base::host_executor()->spawn(std::move(next));
    }

private:
    std::mutex m_mutex;
    bool m_busy = false;
    std::deque<base::Task> m_waiting;
};

ChangeLock& device_change_lock()
{
    static ChangeLock lock;
    return lock;
}

// Splits the groups into two host classes: "desktop" and everything else.
bool is_desktop(std::string_view group) { return group == "desktop"; }

std::string joined(std::vector<std::string> const& texts) { return fmt::format("{}", fmt::join(texts, "; ")); }

// Runs `job` on the blocking pool and hands its result, or the description of its failure, to
// `then` back on a worker.
template<class T>
void on_blocking(std::move_only_function<T()> job, std::move_only_function<void(std::expected<T, std::string>)> then)
{
    // When T is itself an expected, `then` gets two layers: the outer error means the job threw,
    // the inner one is a failure the job returned. Callers have to look at both.
    base::host_executor()->spawn_blocking([job = std::move(job), then = std::move(then)]() mutable {
        std::expected<T, std::string> result = std::unexpected(std::string("task failed"));
        try {
            result = job();
        } catch (std::exception const& e) {
            result = std::unexpected(std::string(e.what()));
        } catch (...) {
            result = std::unexpected(std::string("task failed with an unknown exception"));
        }
        base::host_executor()->spawn(
            [then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); });
    });
}

using Outcome = std::expected<void, NyAppError>;

// Runs the step on every app at once; `then` gets the failures as "{app id}: {error}", in the
// apps' order.
void for_all_apps(std::vector<std::shared_ptr<NyApp>> const& apps,
    std::function<void(std::shared_ptr<NyApp> const&, LifecycleDone)> const& step,
    std::move_only_function<void(std::vector<std::string>)> then)
{
    // Shared by the completions, which may arrive on different threads. Each app has its own slot
    // in `failures`, so the texts come out in the apps' order whatever the order of completion.
    struct Join {
        std::mutex mutex;
        std::vector<std::optional<std::string>> failures;
        std::size_t left = 0;
        std::move_only_function<void(std::vector<std::string>)> then;
    };
    auto join = std::make_shared<Join>();
    join->failures.resize(apps.size());
    // Set in full before the first step starts, since a step may complete at once. Counting up
    // along the way could reach zero too early and call `then` while other apps are still to come.
    join->left = apps.size();
    join->then = std::move(then);
    auto finish = [join] {
        std::vector<std::string> texts;
        for (auto& failure : join->failures)
            if (failure)
                texts.push_back(std::move(*failure));
        join->then(std::move(texts));
    };
    // Without apps no completion would ever arrive, so `then` is called here with an empty list.
    if (apps.empty())
        return finish();
    for (std::size_t i = 0; i < apps.size(); ++i)
        step(apps[i], [join, finish, i, app_id = apps[i]->appid()](Outcome outcome) mutable {
            bool last = false;
            {
                std::lock_guard lock(join->mutex);
                if (!outcome)
                    join->failures[i] = fmt::format("{}: {}", app_id, outcome.error().to_string());
                // Only the completion that brings the count to zero goes on: with three apps the
                // count runs 2, 1, 0 and the third one finishes. Each step must therefore complete
                // exactly once. The finish itself runs outside the lock, so `then` may take its
                // time.
                last = --join->left == 0;
            }
            if (last)
                finish();
        });
}

using Requested = std::tuple<std::optional<std::string>, std::optional<bool>, std::optional<DeviceAppearance>>;

void apply_device(Requested requested, std::move_only_function<void(std::expected<DeviceState, std::string>)> then)
{
    on_blocking<std::expected<DeviceState, std::string>>(
        [requested = std::move(requested)]() -> std::expected<DeviceState, std::string> {
            auto controller = VELMORA_TRY(device_controller());
            return controller->set(std::get<0>(requested), std::get<1>(requested), std::get<2>(requested));
        },
        [then = std::move(then)](auto result) mutable {
            // Only a job that threw gets the prefix. A failure the controller returned is inside
            // *result and is passed on in its own words.
            if (!result)
                return then(std::unexpected("device controller failed: " + result.error()));
            then(std::move(*result));
        });
}

// One change, from taking the change lock to releasing it.
class DeviceChange final : public std::enable_shared_from_this<DeviceChange> {
public:
    DeviceChange(Requested requested, DeviceSetDone done, std::function<std::shared_ptr<NyApps>()> manager)
        : m_requested(std::move(requested))
        , m_done(std::move(done))
        , m_manager(std::move(manager))
    {
    }

    // shared_from_this() needs the change to be owned by a shared_ptr, as device_set makes it. The
    // captured `self` keeps it alive while it waits in the lock's queue.
    void start()
    {
        device_change_lock().acquire([self = shared_from_this()] { self->step([&] { self->look_up(); }); });
    }

private:
    struct Target {
        DeviceState current;
        std::string group;
    };

    // 2. The current state and the group of the device asked for.
    void look_up()
    {
        auto self = shared_from_this();
        // The job gets its own copy of the id, so the blocking thread does not touch the change's
        // fields.
        on_blocking<std::expected<Target, std::string>>(
            [id = std::get<0>(m_requested)]() -> std::expected<Target, std::string> {
                auto current = VELMORA_TRY(device_get());
                // Without an id the target group is the current one, so a request for landscape or
                // appearance alone never stops the apps.
                if (!id)
                    return Target { current, current.group };
                auto catalogue = VELMORA_TRY(device_list());
                for (auto const& entry : catalogue)
                    if (entry.id == *id)
                        return Target { current, entry.group };
                return std::unexpected("unknown device id: " + *id);
            },
            [self](auto found) {
                self->step([&] {
                    // The first test is for a job that threw, the second for a lookup that failed,
                    // such as an unknown id.
                    if (!found)
                        return self->finish(std::unexpected(found.error()));
                    if (!*found)
                        return self->finish(std::unexpected(found->error()));
                    self->decide(std::move(**found));
                });
            });
    }

    // 3. Within one host class the device is only reconfigured.
    void decide(Target target)
    {
        auto self = shared_from_this();
        // If neither or both of the groups are "desktop", the apps keep running. From a group
        // "phone" to "desktop" the two sides differ and the longer path below is taken.
        if (is_desktop(target.current.group) == is_desktop(target.group))
            return apply_device(m_requested, [self](auto applied) { self->step([&] { self->finish(std::move(applied)); }); });
        // Kept for the rollback in apply(), as the controller no longer reports the old state once
        // the device has changed.
        m_previous = std::move(target.current);
        // 4-6. Across classes: no logic starts while every open app's logic stops.
        m_pause = std::make_unique<LogicCreationPause>();
        auto manager = m_manager ? m_manager() : std::dynamic_pointer_cast<NyApps>(runtime_registry::get_nyapps_manager());
        // Manager and apps are stored so that resume() addresses the same apps that were stopped
        // here, even if others have opened or closed since. If no manager is found, m_apps stays
        // empty and the lambdas never follow the null pointer.
        m_manager_now = manager;
        if (manager)
            m_apps = manager->live_apps();
        for_all_apps(
            m_apps, [manager](auto const& app, LifecycleDone done) { manager->quiesce_for_device_change(app, std::move(done)); },
            [self](std::vector<std::string> failures) {
                self->step([&] {
                    if (!failures.empty()) {
                        // 7. The device stays as it was.
                        self->m_texts = std::move(failures);
                        // One app that fails to stop calls off the change. The others may have
                        // stopped already, so all of them go through resume(); the empty optional
                        // says that no new device was tried.
                        return self->resume(std::nullopt);
                    }
                    self->apply();
                });
            });
    }

    // 8-9. The new device, or back to the old one.
    void apply()
    {
        auto self = shared_from_this();
        apply_device(m_requested, [self](std::expected<DeviceState, std::string> applied) {
            self->step([&] {
                if (applied)
                    return self->resume(std::move(applied));
                // The rollback names all three values, where the request may have left some out,
                // so the old state is asked for in full.
                Requested previous { self->m_previous.id, self->m_previous.landscape, self->m_previous.appearance };
                apply_device(std::move(previous), [self, applied = std::move(applied)](auto rolled_back) mutable {
                    self->step([&] {
                        if (!rolled_back)
                            self->m_texts.push_back("device rollback failed: " + rolled_back.error());
                        // The answer stays the first failure, in `applied`; a failed rollback only
                        // adds its text.
                        self->resume(std::move(applied));
                    });
                });
            });
        });
    }

    // 10-11. Logic may start again; every app comes back.
    void resume(std::optional<std::expected<DeviceState, std::string>> applied)
    {
        // Let go before the apps are resumed, because they need their logic created again.
        m_pause.reset();
        auto self = shared_from_this();
        auto manager = m_manager_now;
        for_all_apps(
            m_apps, [manager](auto const& app, LifecycleDone done) { manager->resume_after_device_change(app, std::move(done)); },
            [self, applied = std::move(applied)](std::vector<std::string> failures) mutable {
                self->step([&] {
                    auto& texts = self->m_texts;
                    // The texts end up in the order of events: the failure to apply, then a failed
                    // rollback, then the apps that did not come back, for example "no such mode;
                    // device rollback failed: busy; app1: timeout".
                    texts.insert(texts.end(), failures.begin(), failures.end());
                    if (applied && !*applied)
                        texts.insert(texts.begin(), applied->error());
                    // An app that fails to come back turns the answer into an error even when the
                    // new device was applied. The test of `applied` also guards the dereference
                    // below.
                    if (!texts.empty() || !applied)
                        return self->finish(std::unexpected(joined(texts)));
                    self->finish(std::move(**applied));
                });
            });
    }

    // Runs one step of the change. A step that throws ends the change there with that failure:
    // the caller is answered, logic may be created again and the next change may start.
    template<class Step>
    void step(Step&& run)
    {
        // A callback that arrives after the change has ended does nothing. The try block covers
        // only what `run` does before it returns, which is why each asynchronous callback enters
        // step() again.
        if (m_finished.load())
            return;
        std::string failure;
        try {
            run();
            return;
        } catch (std::exception const& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        finish(std::unexpected(fmt::format("device transition failed: {}", failure)));
    }

    // 12. Once, whichever step ends the change.
    void finish(std::expected<DeviceState, std::string> result)
    {
        // The exchange lets one caller through even if two steps end at the same moment on
        // different threads.
        if (m_finished.exchange(true))
            return;
        m_pause.reset();
        // Released by a destructor, so the next change may start even if `done` throws, and not
        // before `done` has returned.
        struct Release {
            ~Release() { device_change_lock().release(); }
        } release;
        if (auto done = std::exchange(m_done, nullptr))
            done(std::move(result));
    }

    Requested m_requested;
    DeviceSetDone m_done;
    std::function<std::shared_ptr<NyApps>()> m_manager;
    std::shared_ptr<NyApps> m_manager_now;
    DeviceState m_previous;
    std::unique_ptr<LogicCreationPause> m_pause;
    std::vector<std::shared_ptr<NyApp>> m_apps;
    std::vector<std::string> m_texts;
    std::atomic<bool> m_finished { false };
};

}

std::string_view as_str(DeviceAppearance appearance)
{
    // System and any value outside the enumeration leave the switch and give "system".
    switch (appearance) {
    case DeviceAppearance::Light: return "light";
    case DeviceAppearance::Dark: return "dark";
    case DeviceAppearance::System: break;
    }
    return "system";
}

std::string to_json(DeviceEntry const& entry)
{
    // ordered_json keeps the keys in the order they are set here, where the plain json type would
    // sort them by name.
    nlohmann::ordered_json out;
    out["id"] = entry.id;
    out["name"] = entry.name;
    out["group"] = entry.group;
    out["width"] = entry.width;
    out["height"] = entry.height;
    out["current"] = entry.current;
    return out.dump();
}

std::string to_json(DeviceState const& state)
{
    nlohmann::ordered_json out;
    out["id"] = state.id;
    out["name"] = state.name;
    out["group"] = state.group;
    out["width"] = state.width;
    out["height"] = state.height;
    out["landscape"] = state.landscape;
    out["appearance"] = std::string(as_str(state.appearance));
    return out.dump();
}

// The first controller stays: a null one or a second one is refused with false. Test and
// assignment share one lock, so of two simultaneous installs only one succeeds.
bool install_device_controller(std::shared_ptr<DeviceController> controller)
{
    if (!controller)
        return false;
    auto& slot = controller_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.controller)
        return false;
    slot.controller = std::move(controller);
    // The blocking pool's tasks use the controller: its threads end before the controller goes
    // at exit.
    base::shut_host_executor_down_before_exit();
    return true;
}

void clear_device_controller()
{
    // Declared before the lock, so it is destroyed after it: a controller whose last owner was the
    // slot is torn down with the mutex already free, and its destructor may use the slot.
    std::shared_ptr<DeviceController> released;
    auto& slot = controller_slot();
    std::lock_guard lock(slot.mutex);
    released = std::exchange(slot.controller, nullptr);
}

// Returns a shared pointer of its own, so a controller in use outlives a clear_device_controller()
// that runs meanwhile. An empty slot is reported as an unsupported host.
std::expected<std::shared_ptr<DeviceController>, std::string> device_controller()
{
    std::shared_ptr<DeviceController> controller;
    {
        auto& slot = controller_slot();
        std::lock_guard lock(slot.mutex);
        controller = slot.controller;
    }
    if (controller)
        return controller;
    return std::unexpected(std::string("device switching is not supported by this host"));
}

std::expected<DeviceState, std::string> device_get()
{
    // Runs on the caller's thread; a device change calls it from the blocking pool.
    auto controller = VELMORA_TRY(device_controller());
    return controller->current();
}

std::expected<std::vector<DeviceEntry>, std::string> device_list()
{
    auto controller = VELMORA_TRY(device_controller());
    return controller->list();
}

// Returns at once; even an unknown id is reported through `done`. `manager` is asked only when a
// change crosses host classes, and an empty one falls back to the runtime registry.
void device_set(std::optional<std::string> id, std::optional<bool> landscape, std::optional<DeviceAppearance> appearance,
    DeviceSetDone done, std::function<std::shared_ptr<NyApps>()> manager)
{
    auto change = std::make_shared<DeviceChange>(
        Requested { std::move(id), landscape, appearance }, std::move(done), std::move(manager));
    base::host_executor()->spawn([change] { change->start(); });
}

}
