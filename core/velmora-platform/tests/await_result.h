#pragma once

#include <velmora/platform/error.h>

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace velmora::platform::testing {

// Catches the one completion of an asynchronous platform call for a test to wait on.
template<typename T>
class AwaitResult {
public:
    using Value = std::expected<T, PlatformError>;

    std::move_only_function<void(Value)> callback()
    {
        return [promise = m_promise](Value value) { promise->set_value(std::move(value)); };
    }

    // The result, or none when nothing came within the deadline.
    std::optional<Value> wait(std::chrono::milliseconds deadline = std::chrono::seconds(5))
    {
        if (m_future.wait_for(deadline) != std::future_status::ready)
            return std::nullopt;
        return m_future.get();
    }

private:
    std::shared_ptr<std::promise<Value>> m_promise = std::make_shared<std::promise<Value>>();
    std::future<Value> m_future = m_promise->get_future();
};

}
