/*
 * Answers control calls in tests from one state shared by the whole process. A dispatched call
 * reaches `as_text` or `as_structured`, both of which go through `record`: it notes the call, then
 * runs the scripted answer. The `FakeControl` fixture clears that state and installs the routes
 * before each test, then removes them afterwards.
 */
#pragma once

// The real in-process dispatcher with recording handlers behind every route the catalogue
// reaches: the framework's browser and mini-app routes and the product's "function" and
// "brevon" namespaces. Each test scripts the answer and reads back what was sent.

#include <velmora/control_runtime/dispatch.h>
#include <velmora/control_runtime/extra.h>
#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace brevon::agent_tools::testing {

using velmora::control_protocol::ControlError;
using velmora::control_protocol::OptionalValue;
using velmora::json::Value;

struct Sent {
    std::string method;
    // The params as compact JSON, or "absent".
    std::string params;
};

using Answer = std::function<std::expected<Value, ControlError>(std::string_view method, Value const* params)>;

// Hold `lock` for every access to `sent` or `answer`.
struct FakeControlState {
    std::mutex lock;
    std::vector<Sent> sent;
    Answer answer;
};

// Being a static in an inline function, the state is one object even when several test files
// include this header.
inline FakeControlState& fake_control()
{
    static FakeControlState state;
    return state;
}

inline std::expected<Value, ControlError> record(std::string_view method, OptionalValue const& params)
{
    // The answer is copied under the lock and called after its release, so a scripted answer may
    // itself call `sent()` or `answer_with()`; the mutex is not recursive and would otherwise
    // deadlock.
    Answer answer;
    {
        std::lock_guard guard(fake_control().lock);
        fake_control().sent.push_back({ std::string(method), params ? velmora::json::write_compact(*params) : "absent" });
        answer = fake_control().answer;
    }
    // Without a script, each call succeeds with JSON null.
    if (!answer)
        return Value();
    return answer(method, params.get());
}

// Structured errors reach the client whole only through the page route; the others speak in
// failure texts.
inline velmora::control_runtime::HandlerOutcome as_text(std::string_view method, OptionalValue params)
{
    auto answered = record(method, params);
    if (answered)
        return velmora::control_runtime::CommandResult(std::move(*answered));
    // Code and message become one text: code "gone" with message "no tab" reads "(gone): no tab".
    return velmora::control_runtime::CommandResult(
        std::unexpected(
            velmora::control_runtime::command_failure("(" + answered.error().code + "): " + answered.error().message)));
}

inline std::expected<Value, ControlError> as_structured(std::string_view method, OptionalValue params)
{
    return record(method, params);
}

class FakeControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            // Nothing recorded or scripted by an earlier test may carry over.
            std::lock_guard guard(fake_control().lock);
            fake_control().sent.clear();
            fake_control().answer = nullptr;
        }
        velmora::control_runtime::install_routes({ .browser = as_text,
            .nyapp_nav = as_text,
            .nyapp_page = as_text,
            .nyapp = as_text,
            .page = as_structured });
        velmora::control_runtime::extra::register_control_namespace("function", as_text);
        velmora::control_runtime::extra::register_control_namespace("brevon", as_text);
    }
    void TearDown() override
    {
        velmora::control_runtime::install_routes({});
        velmora::control_runtime::extra::clear_for_testing();
    }

    static void answer_with(Answer answer)
    {
        std::lock_guard guard(fake_control().lock);
        fake_control().answer = std::move(answer);
    }
    static void answer_value(Value value)
    {
        // The lambda holds its own copy, so every call gets the same value until another answer is
        // set.
        answer_with([value](std::string_view, Value const*) { return value; });
    }
    // Returns a copy, which the test can inspect without holding the lock.
    static std::vector<Sent> sent()
    {
        std::lock_guard guard(fake_control().lock);
        return fake_control().sent;
    }
};

}
