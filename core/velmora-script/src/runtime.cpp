#include "runtime_impl.h"

// The engine exports its watchdog without declaring it in the public headers.
extern "C" void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef, double, bool (*)(JSContextRef, void*), void*);
extern "C" void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef);

namespace velmora::script {

namespace {

thread_local Runtime::Impl* t_current_runtime = nullptr;

// How much uninterrupted script time passes between two looks at the termination flag. The
// engine calls back only once per limit and only while script runs, so this costs nothing to
// idle threads and bounds how long a termination request waits.
constexpr double WATCHDOG_INTERVAL_SECONDS = 0.02;

bool watchdog_check(JSContextRef, void* data)
{
    auto* runtime = static_cast<Runtime::Impl*>(data);
    if (runtime->terminate_requested->exchange(false)) {
        runtime->terminating = true;
        return true;
    }
    // The engine forgets the limit after a callback that declines to terminate; arm it again.
    JSContextGroupSetExecutionTimeLimit(runtime->group, WATCHDOG_INTERVAL_SECONDS, watchdog_check, runtime);
    return false;
}

}

void TerminationHandle::request() const
{
    if (m_flag)
        m_flag->store(true);
}

Runtime::Impl* Runtime::Impl::current() { return t_current_runtime; }

Runtime::Impl::Impl(RuntimeOptions const& options)
    : loop(EventLoop::create())
    , interruptible(options.interruptible)
{
    t_current_runtime = this;
    create_engine_classes(*this);
    group = JSContextGroupCreate();
    anchor = JSGlobalContextCreateInGroup(group, nullptr);
    if (interruptible)
        JSContextGroupSetExecutionTimeLimit(group, WATCHDOG_INTERVAL_SECONDS, watchdog_check, this);
    loop->set_after_task([this] { after_task(); });
}

Runtime::Impl::~Impl()
{
    loop->set_after_task(nullptr);
    loop->close();
    releases.drain();
    if (interruptible)
        JSContextGroupClearExecutionTimeLimit(group);
    JSGlobalContextRelease(anchor);
    JSContextGroupRelease(group);
    // From here on the engine is gone: Protected values release nothing, and native state
    // finalized during the teardown is only freed.
    t_current_runtime = nullptr;
    releases.drain();
    for (auto* cls : { global_class, function_class, constructor_class, instance_class })
        JSClassRelease(cls);
}

void Runtime::Impl::after_task()
{
    // A termination request ends with the task it was aimed at; one that found no script
    // running must not stop later, unrelated work.
    terminate_requested->store(false);
    terminating = false;
    termination_exception = nullptr;
    releases.drain();
}

void Runtime::Impl::shutdown_contexts()
{
    auto live = std::move(contexts);
    contexts.clear();
    for (auto& weak : live) {
        if (auto context = weak.lock())
            context->shutdown();
    }
}

Runtime::Runtime(std::shared_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

std::expected<std::unique_ptr<Runtime>, ScriptError> Runtime::create(RuntimeOptions options)
{
    if (Impl::current())
        return std::unexpected(ScriptError::error("this thread already has a script runtime"));
    return std::unique_ptr<Runtime>(new Runtime(std::make_shared<Impl>(options)));
}

Runtime::~Runtime()
{
    m_impl->shutdown_contexts();
    m_impl->loop->close();
    m_impl->releases.drain();
}

EventLoop& Runtime::loop() const { return *m_impl->loop; }
std::shared_ptr<EventLoop> Runtime::shared_loop() const { return m_impl->loop; }
TerminationHandle Runtime::termination_handle() const { return TerminationHandle(m_impl->terminate_requested); }

std::expected<std::shared_ptr<Context>, ScriptError> Runtime::create_context(ContextOptions options)
{
    auto impl = std::make_unique<Context::Impl>();
    impl->runtime = m_impl;
    impl->name = std::move(options.name);
    impl->ctx = JSGlobalContextCreateInGroup(m_impl->group, m_impl->global_class);
    if (!impl->ctx)
        return std::unexpected(ScriptError::error("could not create a script context"));
    std::shared_ptr<Context> context(new Context(std::move(impl)));
    JSObjectSetPrivate(JSContextGetGlobalObject(context->impl().ctx), context.get());

    std::erase_if(m_impl->contexts, [](auto const& weak) { return weak.expired(); });
    m_impl->contexts.push_back(context);

    if (auto installed = install_globals(*context); !installed) {
        context->shutdown();
        return std::unexpected(installed.error());
    }
    return context;
}

}
