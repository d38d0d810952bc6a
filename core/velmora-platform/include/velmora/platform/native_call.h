#pragma once

// Run helpers for work the user interface answers later, and for slow synchronous work.

#include <velmora/platform/error.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::platform {

// Run helpers for work that the user interface answers later through the callback registry,
// and for synchronous work too slow for an executor worker. Callers are worker threads that
// must never block, so every helper completes through a callback instead of returning.

// Calls one user-interface function with the callback id; an error ends the call at once.
using NativeStart = std::move_only_function<std::expected<void, PlatformError>(std::uint64_t callback_id)>;
using NativeDone = std::move_only_function<void(std::expected<std::string, PlatformError>)>;
using NativeUiDone = std::move_only_function<void(std::expected<void, PlatformError>)>;

inline constexpr std::chrono::milliseconds NATIVE_CALL_UI_TIMEOUT { 5000 };

// Registers a one-shot callback, runs `start` with its id, and completes `done` exactly once:
// with the success text, BusinessError for a failure code, CallbackDropped when the entry is
// removed unanswered, or start's own error (the entry is then removed). With a deadline, an
// answer that has not come by then is given up: the entry is removed and `done` gets
// CallbackDropped, so a lost answer never leaves the caller waiting for ever. Without one the
// wait is unbounded, as long as the entry lives.
// `done` runs on a host-executor worker, never inside the answering (main) thread.
void native_call(NativeStart start, NativeDone done, std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// For user-interface updates whose confirmation may never come: like native_call, but success
// discards the text, and when no answer has come within `timeout` the entry is removed, a
// warning is logged and the update counts as done.
void native_call_ui(NativeStart start, NativeUiDone done, std::chrono::milliseconds timeout = NATIVE_CALL_UI_TIMEOUT);

namespace detail {
void spawn_blocking(std::move_only_function<void()> job);
}

// Runs a synchronous job on the host executor's blocking pool and hands its result to `done`
// on that thread. A job that throws is a programming error: `done` gets the platform error
// "blocking task panicked".
template<typename T>
void blocking(std::move_only_function<std::expected<T, PlatformError>()> job,
    std::move_only_function<void(std::expected<T, PlatformError>)> done)
{
    detail::spawn_blocking([job = std::move(job), done = std::move(done)]() mutable {
        std::optional<std::expected<T, PlatformError>> result;
        try {
            result.emplace(job());
        } catch (...) {
            result.emplace(std::unexpected(PlatformError::platform("blocking task panicked")));
        }
        done(std::move(*result));
    });
}

}
