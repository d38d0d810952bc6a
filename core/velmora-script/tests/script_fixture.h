#pragma once

#include <velmora/log/log_manager.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/runtime.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::script::testing {

using namespace std::chrono_literals;

// A runtime on the test's thread with one fresh context.
class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto runtime = Runtime::create();
        ASSERT_TRUE(runtime) << runtime.error().text();
        m_runtime = std::move(*runtime);
        auto context = m_runtime->create_context({ .name = "test" });
        ASSERT_TRUE(context) << context.error().text();
        m_context = std::move(*context);
    }
    void TearDown() override
    {
        m_context.reset();
        m_runtime.reset();
    }

    JSContextRef ctx() const { return global_context(*m_context); }

    // The completion value of the source as JSON, or the error's text prefixed with "error: ".
    json::Value eval(std::string_view source)
    {
        auto value = script::evaluate(ctx(), source);
        if (!value)
            return json::Value("error: " + value.error().text());
        auto converted = to_json(ctx(), *value);
        if (!converted)
            return json::Value("error: " + converted.error().text());
        return *converted;
    }

    // Runs the loop until the expression is true, for at most `timeout`.
    bool run_until_true(std::string_view expression, std::chrono::milliseconds timeout = 5s)
    {
        return m_runtime->loop().run_for([&] { return eval(expression) == json::Value(true); }, timeout);
    }

    std::unique_ptr<Runtime> m_runtime;
    std::shared_ptr<Context> m_context;
};

// The context's global object, where a test defines its native functions.
inline JSObjectRef global(JSContextRef ctx) { return JSContextGetGlobalObject(ctx); }

// The shared conformance data beside the project, or where VELMORA_SHARED_TESTDATA points.
inline std::filesystem::path testdata_dir()
{
    if (char const* dir = std::getenv("VELMORA_SHARED_TESTDATA"))
        return dir;
    return std::filesystem::path(VELMORA_TEST_DATA_DIR) / "../../../../shared/testdata";
}

// Script that churns the heap, then walks the name/value pairs `pairs` gives and answers
// [pairs seen, pairs that were not "name<i>"/"value<i>" in order]: values the engine lost to a
// collection show up as wrong or missing pairs.
inline std::string numbered_pairs_check(std::string const& pairs)
{
    return R"(const churn = [];
for (let i = 0; i < 20000; ++i)
    churn.push("other" + i);
let seen = 0, wrong = 0;
for (const [name, value] of )"
        + pairs + R"() {
    if (name !== "name" + seen || value !== "value" + seen)
        ++wrong;
    ++seen;
}
[seen, wrong])";
}

// The process's log manager, installed on first use with a sink that keeps nothing; tests read
// records through a subscription.
inline log::LogManager& log_manager()
{
    return log::LogManager::init([](log::LogMessage const&) { });
}

inline std::vector<log::LogMessage> drain(log::LogReceiver& receiver)
{
    std::vector<log::LogMessage> records;
    while (true) {
        auto received = receiver.try_recv();
        if (auto* record = std::get_if<log::LogMessage>(&received))
            records.push_back(std::move(*record));
        else if (!std::holds_alternative<base::Broadcast<log::LogMessage>::Lagged>(received))
            return records;
    }
}

}
