#include <velmora/nyapp/workers/context_tasks.h>

#include <velmora/script/engine/context.h>
#include <velmora/script/engine/event_loop.h>

#include <algorithm>

namespace velmora::nyapp {

namespace {

// The tasks registered with one context, and whether the context still accepts new ones.
class ContextTaskRegistry final : public script::ContextService {
public:
    bool closed = false;
    std::vector<std::shared_ptr<ContextTask>> tasks;
    // Finished tasks are pruned only when the list has doubled since the last pruning, so that
    // registering stays an append for the common case of many short tasks.
    std::size_t prune_at = 16;

    void add(std::shared_ptr<ContextTask> task)
    {
        if (tasks.size() >= prune_at) {
            std::erase_if(tasks, [](auto const& t) { return !t->running(); });
            prune_at = std::max<std::size_t>(16, tasks.size() * 2);
        }
        tasks.push_back(std::move(task));
    }

    // Closing: later spawns are refused, every running task is aborted in start order.
    void close()
    {
        closed = true;
        auto taken = std::move(tasks);
        tasks.clear();
        for (auto const& task : taken)
            task->abort();
    }

    void on_context_shutdown(script::Context&) override { close(); }
};

std::shared_ptr<ContextTaskRegistry> registry_of(script::Context& context)
{
    return context.ensure_service<ContextTaskRegistry>([] { return std::make_shared<ContextTaskRegistry>(); });
}

}

ContextTask::ContextTask(std::shared_ptr<script::Context> context)
    : m_context(std::move(context))
{
}

ContextTask::~ContextTask() = default;

void ContextTask::release()
{
    // What the operation captured goes first (its reply channels close), the context last.
    auto held = std::move(m_held);
    m_held.clear();
    held.clear();
    m_context.reset();
}

void ContextTask::finish()
{
    if (m_state != State::Running)
        return;
    m_state = State::Completed;
    release();
}

void ContextTask::abort()
{
    if (m_state != State::Running)
        return;
    m_state = State::Aborted;
    release();
}

std::shared_ptr<ContextTask> spawn_context_task(std::shared_ptr<script::Context> const& context,
    ContextOperation operation)
{
    if (!context)
        return nullptr;
    auto registry = registry_of(*context);
    // A context whose shutdown has begun has no registry any more, or a closed one.
    if (!registry || registry->closed)
        return nullptr;
    auto task = std::make_shared<ContextTask>(context);
    registry->add(task);
    operation(task);
    return task;
}

std::size_t live_context_tasks(script::Context& context)
{
    auto registry = context.service<ContextTaskRegistry>();
    if (!registry)
        return 0;
    return static_cast<std::size_t>(
        std::count_if(registry->tasks.begin(), registry->tasks.end(), [](auto const& t) { return t->running(); }));
}

void shutdown_context_tasks(script::Context& context)
{
    if (auto registry = context.service<ContextTaskRegistry>()) {
        registry->close();
        return;
    }
    // No task ever ran: record a closed registry so that later spawns are refused all the same.
    auto registry = std::make_shared<ContextTaskRegistry>();
    registry->closed = true;
    context.set_service<ContextTaskRegistry>(registry);
}

}
