#pragma once

// Waiting on a worker thread for a web view answer that the main thread produces.

#include <velmora/platform/main_thread.h>
#include <velmora/webview/async.h>
#include <velmora/webview/async_wait.h>

#include <chrono>
#include <optional>

namespace velmora::browser::automation {

// Every web view step answers by itself within its own time-outs (script evaluation 10 s);
// this bound only keeps a lost answer from holding the worker forever.
inline constexpr auto ANSWER_BOUND = std::chrono::seconds(30);

// On the main thread only an answer that is already there is taken: the main thread itself
// would have to produce the others, and waiting would freeze it.
template<class T>
std::optional<T> await_answer(webview::Async<T> pending)
{
    if (platform::is_main_thread())
        return pending.status() == base::OneShotStatus::Ready ? pending.take() : std::nullopt;
    if (webview::wait_for_main_thread(pending, std::chrono::duration_cast<std::chrono::milliseconds>(ANSWER_BOUND)) != base::OneShotStatus::Ready)
        return std::nullopt;
    return pending.take();
}

}
