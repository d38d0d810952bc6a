#pragma once

// A script runtime on the test's thread with one logic-like context: the page runtime script
// installed over a recording stand-in for the native `PageSvc` class, whose `_setData` keeps
// each batch in `__sent` and answers with `__nextStatus` ("acked" unless a test changes it).

#include <velmora/nyapp/workers/page_runtime_script.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/runtime.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::nyapp::testing {

using namespace std::chrono_literals;

inline constexpr char const* RECORDING_PAGE_SVC = R"JS(
globalThis.__sent = [];
globalThis.__nextStatus = "acked";
globalThis.PageSvc = class PageSvc {
    constructor(config, path, bindingMeta, instanceId) { this.__created = [path, bindingMeta, instanceId]; }
    _setData(ops, callback) {
        __sent.push(JSON.parse(ops));
        const status = __nextStatus;
        if (status === "throw") throw new Error("send failed");
        if (status !== "never") Promise.resolve().then(() => callback(status));
        return Promise.resolve();
    }
};
)JS";

class LogicScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto runtime = script::Runtime::create();
        ASSERT_TRUE(runtime) << runtime.error().text();
        m_runtime = std::move(*runtime);
        auto context = m_runtime->create_context({ .name = "logic-test" });
        ASSERT_TRUE(context) << context.error().text();
        m_context = std::move(*context);
    }
    void TearDown() override
    {
        if (m_context)
            m_context->shutdown();
        m_context.reset();
        m_runtime.reset();
    }

    JSContextRef ctx() const { return script::global_context(*m_context); }

    // The completion value as JSON, or the error's text prefixed with "error: ".
    json::Value eval(std::string_view source)
    {
        auto value = script::evaluate(ctx(), source);
        if (!value)
            return json::Value("error: " + value.error().text());
        auto converted = script::to_json(ctx(), *value);
        if (!converted)
            return json::Value("error: " + converted.error().text());
        return *converted;
    }

    void run(std::string_view source)
    {
        auto value = script::evaluate(ctx(), source);
        ASSERT_TRUE(value) << value.error().text();
    }

    bool run_until_true(std::string_view expression, std::chrono::milliseconds timeout = 5s)
    {
        return m_runtime->loop().run_for([&] { return eval(expression) == json::Value(true); }, timeout);
    }

    std::unique_ptr<script::Runtime> m_runtime;
    std::shared_ptr<script::Context> m_context;
};

// With the page runtime installed, timers captured and the recording PageSvc in place.
class PageRuntimeTest : public LogicScriptTest {
protected:
    void SetUp() override
    {
        LogicScriptTest::SetUp();
        ASSERT_TRUE(m_context);
        run(RECORDING_PAGE_SVC);
        auto installed = install_page_runtime_script(*m_context);
        ASSERT_TRUE(installed) << installed.error().text();
        run("globalThis.__nyCaptureTimers(); delete globalThis.__nyCaptureTimers;");
    }

    // Registers "pages/p" with the data, creates its page object as the global `page`.
    void create_page(std::string_view data_json)
    {
        run(std::string("__registerPage('pages/p', { data: ") + std::string(data_json)
            + " }); globalThis.page = __NY_CREATE_PAGE__('pages/p', '', 'i1');");
    }

    // Flushes the page and waits for the flush to settle; the batches sent so far.
    json::Value flush_and_sent()
    {
        run("globalThis.__flushed = false; page.flush().then(() => { __flushed = 'ok'; }, (e) => { __flushed = String(e.message); });");
        EXPECT_TRUE(run_until_true("__flushed !== false"));
        return eval("__sent");
    }
};

}
