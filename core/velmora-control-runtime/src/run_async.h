#pragma once

// Blocking execution of one asynchronous step for the control handlers, which answer on the
// caller's thread. Each call builds a single-threaded Asio context for itself, drives the step
// to its end on this thread and drops the context before it returns, so nothing the step
// started outlives the call. Work done elsewhere (web views on the main thread, logic workers,
// the host executor) answers through callbacks; `external` and `receive` bring such answers
// back onto the context, and a callback that comes after its wait was given up finds nobody
// to wake.

#include <velmora/base/threads/oneshot.h>
#include <velmora/control_runtime/outcome.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace velmora::control_runtime {

template<class T>
using Step = asio::awaitable<std::expected<T, ControlError>>;

namespace detail {
// The context run_async is driving on this thread.
inline thread_local std::shared_ptr<asio::io_context> driving;
}

// Runs the step to completion on a fresh context on this thread. A context that cannot be
// built answers its error's text, and a step left waiting for an answer that can no longer
// come answers "the step ended without an answer". Once the step is done the context stops, and whatever else
// the step left on it (a spawned task, a timer) is dropped unrun. An exception thrown by the
// step passes through to the caller. Never call it from a thread that is itself running a
// context.
template<class T>
std::expected<T, ControlError> run_async(std::function<Step<T>()> make)
{
    std::shared_ptr<asio::io_context> context;
    try {
        context = std::make_shared<asio::io_context>(1);
    } catch (std::system_error const& error) {
        return std::unexpected(command_failure(error.what()));
    }
    std::optional<std::expected<T, ControlError>> outcome;
    std::exception_ptr failure;
    auto const outer = std::exchange(detail::driving, context);
    asio::co_spawn(
        *context,
        [&]() -> asio::awaitable<void> {
            auto step = make();
            outcome.emplace(co_await std::move(step));
        },
        [&](std::exception_ptr error) {
            failure = error;
            context->stop();
        });
    context->run();
    detail::driving = outer;
    // A wait given up for its deadline may still hold the context until its late answer
    // comes; that answer is then dropped with it, unrun.
    context.reset();
    if (failure)
        std::rethrow_exception(failure);
    // A step whose outside answer was dropped unanswered (its callback destroyed, never called)
    // leaves the context without work before it ends.
    if (!outcome)
        return std::unexpected(command_failure("the step ended without an answer"));
    return std::move(*outcome);
}

// Sleeps on the context's timer.
inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

// The one waiter of an outside answer: whoever takes it first (the answer or the deadline)
// resumes the step; the other finds it empty. It keeps the context running while it waits.
template<class R, class Handler>
struct Waiter {
    std::mutex mutex;
    std::optional<Handler> handler;
    // An executor that counts as outstanding work while it lives, and the context it runs on,
    // kept alive for it.
    std::optional<asio::any_io_executor> guard;
    std::shared_ptr<asio::io_context> context;

    void resume(R value)
    {
        std::optional<Handler> taken;
        std::optional<asio::any_io_executor> held;
        std::shared_ptr<asio::io_context> keep;
        {
            std::lock_guard lock(mutex);
            // The winner lets go of the context too, so a timer handler left on it that holds
            // this waiter does not keep it alive.
            keep = std::exchange(context, nullptr);
            if (handler) {
                taken.emplace(std::move(*handler));
                handler.reset();
            }
            held = std::exchange(guard, std::nullopt);
        }
        if (!taken)
            return;
        auto executor = *held;
        asio::post(executor, [handler = std::move(*taken), value = std::move(value), held = std::move(*held)]() mutable {
            std::move(handler)(std::move(value));
        });
    }
};

}

// Waits for an answer that `start` arranges to come through the callback it is given, on any
// thread. With a deadline, `on_deadline` answers instead once it passes; a later answer is
// dropped.
//
// GCC 12 copies a temporary that lives across a suspension bit by bit, which breaks objects
// that point into themselves (a short string, a small callable). So a step never awaits a
// call that builds such arguments in place: it builds the awaitable in a statement of its
// own and awaits that (`auto waiting = external<R>(...); co_await std::move(waiting);`).
template<class R>
asio::awaitable<R> external(std::move_only_function<void(std::move_only_function<void(R)>)> start,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt, std::function<R()> on_deadline = {})
{
    auto begin = std::move(start);
    auto answer_late = std::move(on_deadline);
    auto const until = deadline;
    auto executor = co_await asio::this_coro::executor;
    std::optional<asio::steady_timer> timer;
    if (until)
        timer.emplace(executor, *until);
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [&](auto handler) {
            using Handler = decltype(handler);
            auto waiter = std::make_shared<detail::Waiter<R, Handler>>();
            waiter->handler.emplace(std::move(handler));
            waiter->context = detail::driving;
            waiter->guard.emplace(asio::prefer(executor, asio::execution::outstanding_work.tracked));
            if (timer)
                timer->async_wait([waiter, answer_late = std::move(answer_late)](std::error_code error) {
                    if (!error)
                        waiter->resume(answer_late());
                });
            begin([waiter](R value) { waiter->resume(std::move(value)); });
        },
        asio::use_awaitable);
}

// Waits for a one-shot receiver; none when its sender went without a value.
template<class T>
asio::awaitable<std::optional<T>> receive(base::OneShotReceiver<T> receiver)
{
    auto held = std::make_shared<base::OneShotReceiver<T>>(std::move(receiver));
    std::move_only_function<void(std::move_only_function<void(std::optional<T>)>)> start =
        [held](std::move_only_function<void(std::optional<T>)> done) {
            auto shared = std::make_shared<std::move_only_function<void(std::optional<T>)>>(std::move(done));
            held->on_ready([held, shared] { (*shared)(held->take()); });
        };
    auto waiting = external<std::optional<T>>(std::move(start));
    co_return co_await std::move(waiting);
}

}
