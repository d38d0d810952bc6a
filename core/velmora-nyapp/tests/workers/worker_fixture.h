#pragma once

// Test bed for the logic workers: apps with a logic script on disk, a pool over real worker
// threads, and a capture of the log lines the workers write.

#include "app/nyapp_fixture.h"

#include <velmora/log/log_manager.h>
#include <velmora/nyapp/workers/worker_pool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::nyapp::testing {

using namespace std::chrono_literals;

// How long the bed waits for what must come (an answer, a log line, an outcome) before it calls
// it lost: a bound for "never". A sanitized worker on a loaded machine takes seconds to make an
// app's first context; a test that asserts a wait ends sooner says so itself.
inline constexpr std::chrono::milliseconds NEVER = 60s;

// Every record logged while it lives, by message text.
class LogCapture {
public:
    LogCapture()
        : m_receiver(log::LogManager::init([](log::LogMessage const&) { }).subscribe())
    {
    }

    std::vector<std::string> messages()
    {
        for (;;) {
            auto received = m_receiver.try_recv();
            if (auto* record = std::get_if<log::LogMessage>(&received)) {
                m_messages.push_back(record->message);
                continue;
            }
            if (std::holds_alternative<base::Broadcast<log::LogMessage>::Lagged>(received))
                continue;
            return m_messages;
        }
    }

    bool contains(std::string const& text)
    {
        auto all = messages();
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    // Waits until a record with exactly this text was logged.
    bool wait_for(std::string const& text, std::chrono::milliseconds timeout = NEVER)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (contains(text))
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return contains(text);
    }

private:
    log::LogReceiver m_receiver;
    std::vector<std::string> m_messages;
};

// Polls `ready` until it holds or the time runs out.
template<typename Pred>
bool eventually(Pred ready, std::chrono::milliseconds timeout = NEVER)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return ready();
}

class WorkerBed {
public:
    AppBed bed;
    std::shared_ptr<LogicWorkerPool> pool;

    explicit WorkerBed(WorkerPoolOptions options = {})
    {
        auto made = LogicWorkerPool::init(std::move(options));
        EXPECT_TRUE(made) << made.error().to_string();
        if (made)
            pool = *made;
    }

    // An app whose package has `logic` as its logic.js (no logic when `logic` is empty and
    // `enabled` is false).
    std::shared_ptr<NyApp> app(std::string const& logic, bool enabled = true)
    {
        auto id = AppBed::unique_id("app.workers");
        bed.write_package(bed.installed_dir(id), id, enabled ? "" : R"(, "logic": false)");
        std::ofstream(bed.installed_dir(id) / "logic.js") << logic;
        auto made = NyApp::new_(id, bed.platform, pool, update::Channel::Release, bed.store());
        EXPECT_TRUE(made) << made.error().to_string();
        std::shared_ptr<NyApp> shared = std::move(*made);
        NyApp::bind_and_seal_resource_grants(shared);
        return shared;
    }

    // Evaluates in the app's logic context and waits for the answer.
    EvalReply eval(std::shared_ptr<NyApp> const& app, std::string code, std::chrono::milliseconds timeout = NEVER)
    {
        auto promise = std::make_shared<std::promise<EvalReply>>();
        auto answer = promise->get_future();
        pool->eval_app_service(app, std::move(code), [promise](EvalReply reply) { promise->set_value(std::move(reply)); });
        if (answer.wait_for(timeout) != std::future_status::ready)
            return std::unexpected(NyAppError::runtime("test timed out waiting for the evaluation"));
        return answer.get();
    }

    // Waits for the termination's outcome.
    std::optional<WorkerTermination::Outcome> wait(std::shared_ptr<WorkerTermination> const& termination,
        std::chrono::milliseconds timeout = NEVER)
    {
        auto promise = std::make_shared<std::promise<WorkerTermination::Outcome>>();
        auto outcome = promise->get_future();
        termination->wait([promise](WorkerTermination::Outcome value) { promise->set_value(std::move(value)); });
        if (outcome.wait_for(timeout) != std::future_status::ready)
            return std::nullopt;
        return outcome.get();
    }
};

}
