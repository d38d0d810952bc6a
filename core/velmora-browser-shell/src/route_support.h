#pragma once

// The one shape of every browser shell route: a route function wrapped by a handler that
// decodes the input record ("Missing input", "Invalid input JSON: {}"), runs the function and
// answers its value as JSON text; stream routes run their function on a thread of their own
// with a StreamContext and the call's cancellation.

#include <velmora/base/thread.h>
#include <nlohmann/json.hpp>
#include <velmora/json/value.h>
#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/package/error.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::browser_shell::routes {

using RouteResult = std::expected<json::Value, nyapp::NyAppError>;

// The framework data directory, the one the history thread and the bookmark store use.
std::expected<std::filesystem::path, nyapp::NyAppError> data_dir(nyapp::HostInvocationContext const& context);

// A call route without input record: any input is ignored.
class PlainRoute final : public nyapp::HostHandler {
public:
    using Function = std::function<RouteResult(nyapp::HostInvocationContext const&)>;
    explicit PlainRoute(Function function) : m_function(std::move(function)) { }
    nyapp::HostOperation call(nyapp::HostInvocationContext context, std::optional<std::string>, nyapp::CancelSignal) const override
    {
        return [function = m_function, context = std::move(context)](nyapp::HostCompletion done) mutable {
            done(nyapp::serialize_result(function(context)));
        };
    }

private:
    Function m_function;
};

// A call route that reads `Input` (an object with the field names or an array of the values).
template<class Input>
class InputRoute final : public nyapp::HostHandler {
public:
    using Function = std::function<RouteResult(nyapp::HostInvocationContext const&, Input)>;
    explicit InputRoute(Function function) : m_function(std::move(function)) { }
    nyapp::HostOperation call(
        nyapp::HostInvocationContext context, std::optional<std::string> input, nyapp::CancelSignal) const override
    {
        return [function = m_function, context = std::move(context), input = std::move(input)](
                   nyapp::HostCompletion done) mutable {
            auto decoded = nyapp::parse_input<Input>(input);
            if (!decoded) {
                done(std::unexpected(decoded.error()));
                return;
            }
            done(nyapp::serialize_result(function(context, std::move(*decoded))));
        };
    }

private:
    Function m_function;
};

// Whether the call was cancelled (or its page went); flips once, from the signal's callback.
class CancelFlag {
public:
    explicit CancelFlag(nyapp::CancelSignal signal);
    bool cancelled() const { return m_state->cancelled.load(); }

private:
    struct State {
        std::atomic<bool> cancelled { false };
        std::optional<nyapp::CancelSignal> signal;
    };
    std::shared_ptr<State> m_state;
};

// A stream route: `Function` runs when the call's operation starts, before it answers, and
// subscribes to what it watches, so that no change after the answer is missed; the feed it
// returns then runs on a thread named `thread_name` until it returns, an error ending the
// stream as the final item.
class StreamRoute final : public nyapp::HostHandler {
public:
    using Feed = std::move_only_function<std::expected<void, nyapp::NyAppError>(nyapp::StreamContext&, CancelFlag const&)>;
    using Function = std::function<Feed(nyapp::HostInvocationContext const&)>;
    StreamRoute(std::string thread_name, Function function)
        : m_thread_name(std::move(thread_name)), m_function(std::move(function))
    {
    }
    nyapp::HostOperation call(
        nyapp::HostInvocationContext context, std::optional<std::string>, nyapp::CancelSignal cancel) const override;

private:
    std::string m_thread_name;
    Function m_function;
};

nyapp::HostEntry call_entry(std::string ns, std::string method, std::shared_ptr<nyapp::HostHandler> handler,
    nyapp::HostRoutePolicy policy = nyapp::HostRoutePolicy::BrowserControlOnly);
nyapp::HostEntry stream_entry(std::string ns, std::string method, std::shared_ptr<nyapp::HostHandler> handler);

}
