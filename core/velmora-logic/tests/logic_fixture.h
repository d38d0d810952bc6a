#pragma once

#include <velmora/logic/call/i18n.h>
#include <velmora/logic/call/logic_app.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/service_env.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/service/navigation.h>
#include <velmora/service/navigation_intent_store.h>
#include <velmora/log/plain.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/runtime.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::logic::testing {

using namespace std::chrono_literals;

// Keeps every line of the plain logging facade as "target: message", with its level.
class CapturingLogger final : public log::plain::Logger {
public:
    // The process's logger, installed on first use with every level let through.
    static CapturingLogger& installed()
    {
        static CapturingLogger logger;
        static bool const once = [] {
            log::plain::set_logger(logger);
            log::plain::set_max_level(log::plain::LevelFilter::Trace);
            return true;
        }();
        (void)once;
        return logger;
    }

    bool enabled(log::plain::Level, std::string_view) const override { return true; }
    void log(log::plain::Record const& record) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(record.level, fmt::format("{}: {}", record.target, record.message));
    }
    void flush() override { }
    std::vector<std::string> take()
    {
        std::vector<std::string> texts;
        for (auto& [level, text] : take_with_levels())
            texts.push_back(std::move(text));
        return texts;
    }
    std::vector<std::pair<log::plain::Level, std::string>> take_with_levels()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<log::plain::Level, std::string>> m_lines;
};

// Host facts that read nothing of the process: no configuration, no build flags, no store
// receipt, no launch at login, no simulated device.
inline HostFacts quiet_facts()
{
    return {
        .app_config = [] { return static_cast<app_context::AppConfig const*>(nullptr); },
        .host_build = [] { return app_context::HostBuild {}; },
        .installed_from_store = [] { return false; },
        .autostart_is_supported = [] { return false; },
        .device_kind = [] { return std::optional<std::string>(); },
    };
}

// Host services that reach nothing of the process: the user interface refuses to quit and has
// no launch at login, the service environment is never installed, no preference service runs.
inline HostServices quiet_services()
{
    static app_context::ServiceEnv never_installed { [] { return static_cast<app_context::AppConfig const*>(nullptr); } };
    return {
        .exit_app = [] { return false; },
        .autostart_is_enabled = [] { return -1; },
        .autostart_set_enabled = [](bool) { return false; },
        .service_env = []() -> app_context::ServiceEnv& { return never_installed; },
        .display_language = [] { return std::shared_ptr<surface::LiveDisplayLanguageService>(); },
        .host_appearance = [] { return std::shared_ptr<surface::HostAppearance>(); },
        .app_appearance = [](script::Context&) -> std::expected<AppAppearance, script::ScriptError> {
            return std::unexpected(script::ScriptError::with_code("E_INTERNAL", "no appearance in this test"));
        },
        .ui = []() -> platform::UiCallbacks& {
            static auto headless = platform::make_headless_ui();
            return *headless;
        },
        .intents = [] {
            static auto store = std::make_shared<service::navigation::intent::FileIntentStore>();
            return store;
        },
        .validate_target = [](service::navigation::NavigationTarget const&) -> std::expected<void, service::navigation::NavigationError> {
            return {};
        },
        .app_open = [](std::string const&) { return false; },
    };
}

// A mini-app's feature record as the tests see it.
struct FeatureRecord {
    std::map<std::string, std::vector<std::string>> entries;
};

inline LogicAppInfo app_info(nyapp::NyAppSessionClass session_class, std::shared_ptr<FeatureRecord> record = nullptr,
    std::string app_id = "com.example.guest", std::uint64_t session_id = 7)
{
    LogicAppInfo info;
    info.app_id = std::move(app_id);
    info.session_id = session_id;
    info.session_class = session_class;
    info.host_facts = quiet_facts();
    info.host_services = quiet_services();
    if (record) {
        info.record_features = [record](std::string const& id, std::vector<std::string> const& keys) {
            record->entries[id] = keys;
        };
        info.forget_features = [record](std::string const& id) { record->entries.erase(id); };
    }
    return info;
}

// A runtime on the test's thread with a fresh context whose global `ny` is an empty object,
// as the logic worker makes it, and the display language en-US.
class LogicScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        i18n::set_display_language_provider([this] { return m_language; });
        auto runtime = script::Runtime::create();
        ASSERT_TRUE(runtime) << runtime.error().text();
        m_runtime = std::move(*runtime);
        m_context = new_context();
        ASSERT_TRUE(m_context);
    }
    void TearDown() override
    {
        m_context.reset();
        m_runtime.reset();
        i18n::set_display_language_provider(nullptr);
    }

    std::shared_ptr<script::Context> new_context()
    {
        auto context = m_runtime->create_context({ .name = "test" });
        if (!context)
            return nullptr;
        if (!(*context)->evaluate("globalThis.ny = {};"))
            return nullptr;
        return *context;
    }

    JSContextRef ctx() const { return script::global_context(*m_context); }

    // The completion value of the source as JSON, or the error's text prefixed with "error: ".
    json::Value eval(std::string_view source) { return eval_in(*m_context, source); }
    static json::Value eval_in(script::Context& context, std::string_view source)
    {
        auto* ctx = script::global_context(context);
        auto value = script::evaluate(ctx, source);
        if (!value)
            return json::Value("error: " + value.error().text());
        auto converted = script::to_json(ctx, *value);
        if (!converted)
            return json::Value("error: " + converted.error().text());
        return *converted;
    }

    // How `expression` (sync or async) ends: ["resolved", value] (undefined as "undefined") or
    // [code, bizCode, detail], with the error's name and message where it has no code or data.
    json::Value settle(std::string const& expression)
    {
        std::string const source = fmt::format(R"(
            globalThis.settled = undefined;
            (async () => {{ try {{ const v = await ({}); settled = ["resolved", v === undefined ? "undefined" : v]; }}
                catch (e) {{ settled = [e.code ?? e.name, e.data?.bizCode ?? null, e.data?.detail ?? e.message ?? null]; }} }})();
        )", expression);
        if (!m_context->evaluate(source))
            return "error: could not run";
        if (!run_until_true("settled !== undefined"))
            return "error: never settled";
        return eval("settled");
    }

    // Runs the loop until the expression is true, for at most `timeout`.
    bool run_until_true(std::string_view expression, std::chrono::milliseconds timeout = 5s)
    {
        return m_runtime->loop().run_for([&] { return eval(expression) == json::Value(true); }, timeout);
    }

    std::string m_language = "en-US";
    std::unique_ptr<script::Runtime> m_runtime;
    std::shared_ptr<script::Context> m_context;
};

}
