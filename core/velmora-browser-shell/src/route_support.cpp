/*
 * Runs the streaming side of the host routes and builds the table entries for both kinds of route.
 * A stream call obtains its feed, starts a detached thread for it and then completes with the
 * output end, while the thread writes into the other end. The shared CancelFlag is how the feed
 * learns that the call was cancelled.
 */
#include "route_support.h"

#include <velmora/json/text.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>

namespace velmora::browser_shell::routes {

std::expected<std::filesystem::path, nyapp::NyAppError> data_dir(nyapp::HostInvocationContext const&)
{
    auto platform = nyapp::get_platform();
    if (!platform)
        return std::unexpected(nyapp::NyAppError::runtime("platform not installed"));
    return std::filesystem::path(platform->data_dir());
}

CancelFlag::CancelFlag(nyapp::CancelSignal signal)
    : m_state(std::make_shared<State>())
{
    // The state owns the signal, so a callback holding the state strongly could keep both alive
    // through each other. With a weak pointer, a callback that fires after the last owner is gone
    // does nothing.
    std::weak_ptr<State> weak = m_state;
    m_state->signal.emplace(std::move(signal));
    m_state->signal->on_ready([weak] {
        if (auto state = weak.lock())
            state->cancelled = true;
    });
}

nyapp::HostOperation StreamRoute::call(
    nyapp::HostInvocationContext context, std::optional<std::string>, nyapp::CancelSignal cancel) const
{
    return [name = m_thread_name, function = m_function, context = std::move(context), cancel = std::move(cancel)](
               nyapp::HostCompletion done) mutable {
        auto [stream, output] = nyapp::make_host_stream();
        auto flag = std::make_shared<CancelFlag>(std::move(cancel));
        // Feed is move-only; behind a shared pointer, like the stream and the flag, it leaves the
        // thread's closure copyable.
        auto feed = std::make_shared<Feed>(function(context));
        // A watch waits for changes for as long as its page lives: it gets a thread of its own
        // rather than holding one of the executor's few workers.
        auto thread = base::Thread::spawn({ .name = name },
            [feed, stream = std::make_shared<nyapp::StreamContext>(std::move(stream)), flag]() mutable {
                if (auto ended = (*feed)(*stream, *flag); !ended)
                    stream->send_error(ended.error());
            });
        // The call has not been completed yet at this point, so this path answers with the error
        // and returns before the second done.
        if (!thread) {
            done(std::unexpected(nyapp::NyAppError::runtime(fmt::format("{} thread could not be started", name))));
            return;
        }
        // The feed, stream and flag stay alive through the closure's shared pointers, not through
        // this handle.
        thread->detach();
        done(std::move(output));
    };
}

nyapp::HostEntry call_entry(
    std::string ns, std::string method, std::shared_ptr<nyapp::HostHandler> handler, nyapp::HostRoutePolicy policy)
{
    return { .ns = std::move(ns), .method = std::move(method), .handler = std::move(handler), .policy = policy, .stream = false };
}

nyapp::HostEntry stream_entry(std::string ns, std::string method, std::shared_ptr<nyapp::HostHandler> handler)
{
    return { .ns = std::move(ns),
        .method = std::move(method),
        .handler = std::move(handler),
        .policy = nyapp::HostRoutePolicy::BrowserControlOnly,
        .stream = true };
}

}
