#pragma once

// What the lifecycle manager asks of the logic workers: start and stop an app's logic
// service, and the handle through which a stopped service reports that its worker let go.

#include <velmora/base/threads/oneshot.h>
#include <velmora/json/value.h>
#include <velmora/nyapp/package/error.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::nyapp {

class NyApp;

// The completion of one logic-service termination. It completes once: with success or an
// error when the worker acknowledges (or its acknowledgement times out, which the workers
// own), or with "Worker termination completion channel closed" when the worker side drops its
// completer unanswered. Handles are shared; two handles are the same termination only when
// they point at the same object.
class WorkerTermination {
public:
    using Outcome = std::expected<void, NyAppError>;

    // The worker side's end: answers the termination once; dropping it unanswered closes it.
    class Completer {
    public:
        Completer(Completer&&) noexcept = default;
        Completer& operator=(Completer&&) noexcept;
        ~Completer();
        void complete(Outcome outcome);

    private:
        friend class WorkerTermination;
        explicit Completer(std::shared_ptr<WorkerTermination> termination)
            : m_termination(std::move(termination))
        {
        }
        std::shared_ptr<WorkerTermination> m_termination;
    };

    // A termination that has already completed successfully (no worker was assigned).
    static std::shared_ptr<WorkerTermination> completed();
    static std::pair<std::shared_ptr<WorkerTermination>, Completer> pending();

    bool is_complete() const;
    // Calls `done` once with the outcome: at once when it is known, else on the completing
    // thread. It must not block.
    void wait(std::move_only_function<void(Outcome)> done);

    WorkerTermination() = default;

private:
    void finish(Outcome outcome);

    mutable std::mutex m_mutex;
    std::optional<Outcome> m_outcome;
    std::vector<std::move_only_function<void(Outcome)>> m_waiters;
};

// The answer to a page service creation: success, or the failure text.
using CreatePageResult = std::expected<void, std::string>;

// The logic worker pool's operations on one app.
class LogicWorkerServices {
public:
    virtual ~LogicWorkerServices() = default;

    // Assigns a worker and creates the app's logic service; succeeds without effect when the
    // manifest disables logic.
    virtual std::expected<void, NyAppError> create_app_svc(std::shared_ptr<NyApp> const& app) = 0;
    // Tells the app's worker to end its logic service. Without a worker assignment the
    // termination is already complete.
    virtual std::expected<std::shared_ptr<WorkerTermination>, NyAppError> terminate_app_svc(
        std::shared_ptr<NyApp> const& app)
        = 0;
    // Queues a named event on the app's logic event bus; false when the app has no live logic.
    virtual bool publish_app_event(std::string const& app_id, std::string const& event_name,
        std::optional<json::Value> payload)
        = 0;

    // Creates the page service of one page instance in the app's logic context; `ack` is
    // answered once the service exists (at once for an app without logic).
    virtual std::expected<void, NyAppError> create_page_svc_with_ack(std::shared_ptr<NyApp> const& app,
        std::string path, std::optional<std::string> instance_id, base::OneShotSender<CreatePageResult> ack)
    {
        (void)app, (void)path, (void)instance_id, (void)ack;
        return std::unexpected(NyAppError::runtime("the logic workers serve no page services"));
    }
    // Ends the page service of one page instance.
    virtual std::expected<void, NyAppError> terminate_page_svc(
        std::shared_ptr<NyApp> const& app, std::string path, std::optional<std::string> instance_id)
    {
        (void)app, (void)path, (void)instance_id;
        return std::unexpected(NyAppError::runtime("the logic workers serve no page services"));
    }
    // Replaces the app's logic service on the worker it holds (terminate, then create),
    // under the logic-creation guard.
    virtual std::expected<void, NyAppError> begin_cold_restart(std::shared_ptr<NyApp> const& app)
    {
        (void)app;
        return std::unexpected(NyAppError::runtime("the logic workers cannot restart a logic service"));
    }
};

}
