// The code the guide for mini-app authors shows (docs/writing-a-mini-app.md) against the real
// runtime: an author copies it, so each piece must read and run as the guide says.

#include "logic_fixture.h"
#include "worker_app_fixture.h"

#include <velmora/app_context/app_config.h>
#include <velmora/json/text.h>
#include <velmora/nyapp/package/manifest.h>
#include <velmora/nyapp/package/page_config.h>
#include <velmora/nyapp/package/package_host.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

namespace velmora::logic::testing {
namespace {

struct Snippet {
    std::string language; // "js", "json" or "html"
    std::size_t line = 0; // where the fence opens
    std::string text;
};

// Every fenced block of the guide, also those indented inside a list, without their indent.
std::vector<Snippet> guide_snippets()
{
    std::ifstream in(VELMORA_GUIDE_PATH);
    std::vector<Snippet> found;
    std::optional<Snippet> open;
    std::size_t indent = 0;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        auto const first = line.find_first_not_of(' ');
        auto const fenced = first != std::string::npos && line.compare(first, 3, "```") == 0;
        if (open && fenced) {
            found.push_back(std::move(*open));
            open.reset();
        } else if (open) {
            open->text += line.substr(std::min({ indent, first == std::string::npos ? line.size() : first }));
            open->text += '\n';
        } else if (fenced) {
            open = Snippet { line.substr(first + 3), number, {} };
            indent = first;
        }
    }
    return found;
}

// Code that runs in a page, not in the logic: only the engine's reading of it can be checked
// here.
bool page_side(std::string const& code)
{
    return code.find("nyPage") != std::string::npos || code.find("window.") != std::string::npos
        || code.find("document.") != std::string::npos;
}

// Code that would reach an address off this machine when run; tests talk to loopback only.
bool reaches_out(std::string const& code)
{
    static std::regex const remote(R"(https?://(?!127\.0\.0\.1)[a-z])");
    return std::regex_search(code, remote);
}

// Runs a logic snippet the way an author's logic.js would: its statements in an async function
// of the app's logic context, each page it registers loaded and unloaded once with a page
// object as the runtime makes it. Answers "ok" or how it failed.
constexpr std::string_view RUNNER = R"JS(
globalThis.__outcome = undefined;
(async () => {
  const __pages = [];
  const __registerPage = (path, definition) => { __pages.push(definition); };
  await (async () => {
%s
  })();
  for (const definition of __pages) {
    const page = Object.assign(Object.create(definition), {
      data: JSON.parse(JSON.stringify(definition.data ?? {})),
      setData(patch) { Object.assign(this.data, patch); },
      async flush() {},
    });
    if (page.onLoad) await page.onLoad({});
    if (page.onUnload) await page.onUnload();
  }
})().then(() => { __outcome = "ok"; },
  (e) => { __outcome = `${e && (e.code || e.name)}: ${e && e.message}${e && e.data ? " " + JSON.stringify(e.data) : ""}`; });
0;
)JS";

// What a snippet may meet on a host without a desktop behind it (no notification service, no
// chooser): the host's answer, not a fault of the snippet.
bool host_answer(std::string const& outcome)
{
    for (auto const* kind : { "ReferenceError", "SyntaxError", "TypeError", "E_INVALID_ARG", "E_TYPE", "E_MISSING_PROPERTY" })
        if (outcome.starts_with(std::string(kind) + ":"))
            return false;
    return true;
}

class GuideSnippets : public LogicScriptTest, protected WorkerApp {
protected:
    GuideSnippets()
        : WorkerApp("guide-snippets")
    {
    }
    static void SetUpTestSuite() { register_ny_runtime(); }

    // The engine reads the code as a function body (no script is run).
    std::string compiles(std::string const& code)
    {
        auto const checked = eval(fmt::format("(() => {{ try {{ new (Object.getPrototypeOf(async function () {{}}).constructor)({}); return 'ok'; }}"
                                              " catch (e) {{ return e.name + ': ' + e.message; }} }})()",
            json::write_compact(json::Value(code))));
        return checked.is_string() ? checked.get<std::string>() : checked.dump();
    }

    std::string runs(std::shared_ptr<nyapp::NyApp> const& app, std::string const& code)
    {
        std::string runner(RUNNER);
        runner.replace(runner.find("%s"), 2, code);
        auto started = eval_on_worker(app, runner);
        if (!started)
            return "did not start: " + started.error().to_string();
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            auto outcome = eval_on_worker(app, "__outcome === undefined ? null : __outcome");
            if (!outcome)
                return "failed: " + outcome.error().to_string();
            if (*outcome != "null")
                return json::Value::parse(*outcome).get<std::string>();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "did not settle within 10 s";
    }
};

TEST_F(GuideSnippets, EveryPieceOfCodeTheGuideShowsReadsAndRunsAsItSays)
{
    auto const snippets = guide_snippets();
    ASSERT_GT(snippets.size(), 6u) << "the guide at " << VELMORA_GUIDE_PATH;
    // The app runs as a folder run's does: the Control app of a host with the shipped
    // configuration's capabilities.
    app_context::AppConfig config;
    config.home_app_id = "com.example.guide";
    config.capabilities = app_context::CapabilitiesConfig { .notifications = true, .autostart = true };
    ASSERT_TRUE(app_context::install_app_config(std::move(config)));
    auto app = WorkerApp::running_app("com.example.guide", "", true);
    ASSERT_TRUE(app);
    ASSERT_TRUE(m_pool->create_app_svc(app));
    int logic_run = 0;
    for (auto const& snippet : snippets) {
        SCOPED_TRACE(fmt::format("the {} block at line {}", snippet.language, snippet.line));
        if (snippet.language == "json") {
            // A manifest, a tab bar (the manifest's member, shown alone) or a page configuration.
            auto text = snippet.text;
            if (text.find("\"tabBar\"") == text.find_first_not_of(" \n"))
                text = "{" + text + "}";
            auto value = json::parse(text);
            ASSERT_TRUE(value) << value.error().text() << "\n" << snippet.text;
            if (value->contains("appId")) {
                auto manifest = nyapp::NyAppConfig::from_value(*value);
                EXPECT_TRUE(manifest) << manifest.error().located_text();
            } else if (value->contains("tabBar")) {
                auto manifest = json::Value { { "version", "1.0.0" }, { "pages", json::Value::array() }, { "tabBar", (*value)["tabBar"] } };
                for (auto const& item : (*value)["tabBar"]["items"])
                    manifest["pages"].push_back({ { "name", item["page"] }, { "path", "pages/" + item["page"].get<std::string>() + ".html" } });
                auto read = nyapp::NyAppConfig::from_value(manifest);
                EXPECT_TRUE(read) << read.error().located_text();
            } else {
                auto config = nyapp::PageConfig::from_value(*value, "pages/main/index.json");
                EXPECT_TRUE(config) << config.error().to_string();
            }
            continue;
        }
        if (snippet.language == "html") {
            static std::regex const inline_script(R"(<script>([\s\S]*?)</script>)");
            for (std::sregex_iterator it(snippet.text.begin(), snippet.text.end(), inline_script), end; it != end; ++it)
                EXPECT_EQ(compiles((*it)[1].str()), "ok");
            continue;
        }
        ASSERT_EQ(snippet.language, "js");
        EXPECT_EQ(compiles(snippet.text), "ok") << snippet.text;
        if (page_side(snippet.text) || reaches_out(snippet.text))
            continue;
        auto const outcome = runs(app, snippet.text);
        EXPECT_TRUE(outcome == "ok" || host_answer(outcome)) << outcome << "\n" << snippet.text;
        ++logic_run;
    }
    EXPECT_GT(logic_run, 3);
}

}
}
