/*
 * Adapts a LogicWorkerPool to AppServiceBackend, passing each command on as a message whose source
 * is the bridge.
 */
#include <velmora/nyapp/bridge/worker_backend.h>

#include <velmora/nyapp/workers/worker_pool.h>

namespace velmora::nyapp::bridge {

namespace {

class WorkerPoolBackend final : public AppServiceBackend {
public:
    explicit WorkerPoolBackend(std::weak_ptr<LogicWorkerPool> pool) : m_pool(std::move(pool)) { }

    std::expected<void, NyAppError> forward(std::shared_ptr<NyApp> const& app, std::string path,
        std::optional<std::string> instance_id, AppServiceCommand command) override
    {
        // The backend holds the pool weakly and so does not prolong its life; the lock keeps it
        // alive for this one call, and a pool already gone yields a channel error.
        auto pool = m_pool.lock();
        if (!pool)
            return std::unexpected(NyAppError::channel("sending on a closed channel"));
        return pool->forward(app, std::move(path), std::move(instance_id),
            PageSvcSource { PageSvcSource::Bridge { std::make_shared<AppServiceCommand>(std::move(command)) } });
    }

private:
    std::weak_ptr<LogicWorkerPool> m_pool;
};

}

std::shared_ptr<AppServiceBackend> make_worker_pool_backend(std::weak_ptr<LogicWorkerPool> pool)
{
    return std::make_shared<WorkerPoolBackend>(std::move(pool));
}

}
