#include "task.h"

#include <airkan/apk.h>
#include <airkan/install.h>
#include <airkan/pairing.h>
#include <pelidu/install.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/json/value.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>
#include <thread>

namespace brevon::tv_bridge {

TaskState::TaskState(std::string name, velmora::script::Deferred result)
    : m_name(std::move(name))
    , m_result(std::move(result))
{
}

void TaskState::emit(velmora::json::Value record)
{
    std::lock_guard guard(m_lock);
    if (m_events_dropped || m_events_closed)
        return;
    if (!m_waiting.empty()) {
        velmora::json::Value step = velmora::json::Value::object();
        step["done"] = false;
        step["value"] = std::move(record);
        m_waiting.front().resolve_json(std::move(step));
        m_waiting.pop_front();
        return;
    }
    m_events.push_back(std::move(record));
}

void TaskState::code_event(std::string_view code, bool retry)
{
    velmora::json::Value record = velmora::json::Value::object();
    record["kind"] = "code";
    record["code"] = code;
    record["retry"] = retry;
    emit(std::move(record));
}

Result<Ask> TaskState::next()
{
    std::unique_lock lock(m_lock);
    // The process ending stops the wait too, so no flow holds the exit up.
    m_wake.wait(lock, velmora::base::host_shutdown_token(), [&] { return !m_asks.empty() || m_askers == 0 || m_cancelled; });
    if (m_cancelled || velmora::base::host_shutdown_token().stop_requested())
        return err("E_TV_CANCELLED", m_name + " cancelled");
    if (m_asks.empty())
        return err("E_TV_CANCELLED", "abandoned");
    Ask ask = std::move(m_asks.front());
    m_asks.pop_front();
    return ask;
}

bool TaskState::pause(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_lock);
    return !m_wake.wait_for(lock, velmora::base::host_shutdown_token(), delay, [&] { return m_cancelled; })
        && !velmora::base::host_shutdown_token().stop_requested();
}

bool TaskState::cancelled() const
{
    // The process ending cancels every flow, so that none keeps a device busy or holds its
    // thread past the exit.
    if (velmora::base::host_shutdown_token().stop_requested())
        return true;
    std::lock_guard guard(m_lock);
    return m_cancelled;
}

void TaskState::end_locked(Result<void> outcome, std::unique_lock<std::mutex>&)
{
    if (m_ended)
        return;
    m_ended = true;
    m_asks.clear();
    m_events_closed = true;
    // Records sent before the end are still read; the readers waiting now have none to get.
    for (auto& waiting : m_waiting) {
        velmora::json::Value step = velmora::json::Value::object();
        step["done"] = true;
        waiting.resolve_json(std::move(step));
    }
    m_waiting.clear();
    if (outcome)
        m_result->resolve_undefined();
    else
        m_result->reject(outcome.error().script());
    m_wake.notify_all();
}

void TaskState::finish(Result<void> outcome)
{
    std::unique_lock lock(m_lock);
    end_locked(std::move(outcome), lock);
}

bool TaskState::ask(Ask ask)
{
    std::lock_guard guard(m_lock);
    if (m_ended)
        return false;
    m_asks.push_back(std::move(ask));
    m_wake.notify_all();
    return true;
}

void TaskState::cancel()
{
    std::unique_lock lock(m_lock);
    if (m_ended)
        return;
    m_cancelled = true;
    // The flow is left where it stands: whatever it waits for can no longer change the outcome.
    end_locked(err("E_TV_CANCELLED", m_name + " cancelled"), lock);
}

void TaskState::drop_asker()
{
    std::lock_guard guard(m_lock);
    if (m_askers > 0)
        --m_askers;
    m_wake.notify_all();
}

void TaskState::next_event(velmora::script::Deferred reply)
{
    std::lock_guard guard(m_lock);
    if (!m_events.empty() && !m_events_dropped) {
        velmora::json::Value step = velmora::json::Value::object();
        step["done"] = false;
        step["value"] = std::move(m_events.front());
        m_events.pop_front();
        reply.resolve_json(std::move(step));
        return;
    }
    if (m_events_closed || m_events_dropped) {
        velmora::json::Value step = velmora::json::Value::object();
        step["done"] = true;
        reply.resolve_json(std::move(step));
        return;
    }
    m_waiting.push_back(std::move(reply));
}

void TaskState::close_events()
{
    std::lock_guard guard(m_lock);
    m_events_dropped = true;
    m_events.clear();
    for (auto& waiting : m_waiting) {
        velmora::json::Value step = velmora::json::Value::object();
        step["done"] = true;
        waiting.resolve_json(std::move(step));
    }
    m_waiting.clear();
}

Result<bool> wrong(airkan::error::ErrorKind kind, std::uint32_t& counter)
{
    if (kind != airkan::error::ErrorKind::WrongCode)
        return false;
    if (++counter > 4)
        return err("E_TV_WRONG_CODE", fmt::format("{} wrong codes; start again", 5));
    return true;
}

void start_task(std::shared_ptr<TaskState> const& task, Flow flow)
{
    // A flow may wait as long as the person at the television takes, so it has a thread of its
    // own instead of holding one of the blocking pool's few for that long.
    bool const started = velmora::base::Thread::detached({ .name = "brevon-tv-task" }, [task, flow = std::move(flow)]() mutable {
        Result<void> outcome;
        try {
            outcome = flow(*task);
        } catch (std::exception const& e) {
            outcome = err("E_TV_INTERNAL", fmt::format("task panicked: {}", e.what()));
        }
        task->finish(std::move(outcome));
    });
    if (!started)
        task->finish(err("E_TV_INTERNAL", "the task's thread could not be started"));
}

std::chrono::milliseconds authorize_timeout(std::optional<double> millis)
{
    if (!millis || !std::isfinite(*millis))
        return std::chrono::milliseconds(30000);
    return std::chrono::milliseconds(std::int64_t(std::clamp(std::trunc(*millis), 1000.0, 120000.0)));
}

Flow authorize_flow(Target target, std::shared_ptr<std::atomic<bool>> authorized, std::chrono::milliseconds timeout)
{
    return [target = std::move(target), authorized = std::move(authorized), timeout](TaskState& task) -> Result<void> {
        if (auto const* device = target.adb()) {
            auto prompt = device->authorize();
            if (!prompt)
                return std::unexpected(from_adb(prompt.error()));
            if (*prompt) {
                // A cancel, or the host quitting, ends the wait for the person at the device at
                // once: the device is then not marked, whatever it answers later.
                auto answered = std::move(**prompt).wait_timeout(timeout, [&task] { return task.cancelled(); });
                if (!answered && answered.error().kind() == pelidu::error::ErrorKind::Cancelled)
                    return err("E_TV_CANCELLED", task.name() + " cancelled");
                if (!answered)
                    return std::unexpected(from_adb(answered.error()));
            }
            authorized->store(true);
            return {};
        }
        auto const& tv = *target.kan();
        std::uint32_t wrong_codes = 0;
        for (;;) {
            auto paired = airkan::pairing::pair(tv);
            if (!paired)
                return std::unexpected(from_kan(paired.error()));
            if (!*paired)
                break;
            auto& prompt = **paired;
            bool retry = false;
            bool done = false;
            while (!done) {
                task.code_event("pin", retry);
                auto ask = VELMORA_TRY(task.next());
                if (ask.resend) {
                    std::move(prompt).cancel();
                    if (!task.pause(std::chrono::milliseconds(1500)))
                        return err("E_TV_CANCELLED", task.name() + " cancelled");
                    break;
                }
                auto submitted = prompt.submit(ask.code);
                if (submitted) {
                    done = true;
                    continue;
                }
                auto again = VELMORA_TRY(wrong(submitted.error().kind(), wrong_codes));
                if (!again)
                    return std::unexpected(from_kan(submitted.error()));
                retry = true;
            }
            if (done)
                break;
        }
        authorized->store(true);
        return {};
    };
}

Flow install_flow(Target target, std::shared_ptr<std::atomic<bool>> authorized, Result<std::filesystem::path> path)
{
    return [target = std::move(target), authorized = std::move(authorized), path = std::move(path)](TaskState& task) -> Result<void> {
        VELMORA_TRY_VOID(path);
        auto last = std::make_shared<std::atomic<std::uint64_t>>(~std::uint64_t(0));
        auto report = [&task, last](std::uint64_t sent, std::uint64_t total) {
            std::uint64_t const percent = total == 0 ? 100 : sent * 100 / total;
            if (last->exchange(percent) == percent)
                return;
            velmora::json::Value record = velmora::json::Value::object();
            record["kind"] = "progress";
            record["sent"] = sent;
            record["total"] = total;
            task.emit(std::move(record));
        };
        auto const unauthorized = [&](BridgeError error) {
            if (error.code == "E_TV_UNAUTHORIZED")
                authorized->store(false);
            return std::unexpected(std::move(error));
        };
        if (auto const* device = target.adb()) {
            pelidu::install::InstallRequest request { *path, *device, std::make_shared<pelidu::device::Progress>(report) };
            request.cancelled = [&task] { return task.cancelled(); };
            // The package manager's success is the outcome at once: a cancel while the pushed
            // file is being removed comes too late to undo the install, so it must not say so.
            request.installed = [&task] { task.finish({}); };
            if (auto installed = request.run(); !installed)
                return unauthorized(from_adb(installed.error()));
            return {};
        }
        auto apk = airkan::apk::Apk::open(*path);
        if (!apk)
            return std::unexpected(from_kan(apk.error()));
        airkan::install::InstallRequest request { *apk, *target.kan(), std::make_shared<airkan::install::Progress>(report), std::nullopt };
        // A cancel ends the upload under way and its connection, not only the wait for a code.
        request.cancelled = [&task] { return task.cancelled(); };
        auto started = std::move(request).start();
        if (!started)
            return unauthorized(from_kan(started.error()));
        auto* prompt = std::get_if<airkan::install::CodePrompt>(&*started);
        if (!prompt)
            return {};
        bool retry = false;
        std::uint32_t wrong_codes = 0;
        for (;;) {
            task.code_event("install", retry);
            auto ask = VELMORA_TRY(task.next());
            if (ask.resend) {
                if (auto resent = prompt->resend(); !resent)
                    return std::unexpected(from_kan(resent.error()));
                retry = false;
                continue;
            }
            auto submitted = prompt->submit(ask.code);
            if (submitted)
                return {};
            auto again = VELMORA_TRY(wrong(submitted.error().kind(), wrong_codes));
            if (!again)
                return std::unexpected(from_kan(submitted.error()));
            retry = true;
        }
    };
}

}
