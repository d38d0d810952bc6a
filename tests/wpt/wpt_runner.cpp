// Runs the Web Platform Tests' `.any.js` files of the shared test data against the script
// runtime, one directory per test. Each file runs in a fresh runtime and context with the
// standard modules, as app logic gets them, dressed as a worker scope (wpt_scripts: prelude).
// Every subtest must pass unless expectations.json lists it, with a reason; a listed subtest
// that passes, or no longer exists, fails the run too, so the list only ever shrinks.
//
// VELMORA_WPT_RECORD=<file> writes the failures of the directory to <file> in the format of
// the expectations file (the messages standing in for reasons), for updating the list.

#include "wpt_scripts.h"

#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/modules.h>
#include <velmora/script/engine/runtime.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::script::CallArgs;
using velmora::script::ScriptError;

// How long one file may run before its unfinished subtests count as timed out; files marked
// `// META: timeout=long` get the longer limit, as in the test server.
constexpr auto FILE_LIMIT = 10s;
constexpr auto LONG_FILE_LIMIT = 30s;
// After a time-out the harness needs a few turns to report the subtests it stops.
constexpr auto TIMEOUT_GRACE = 2s;

// testharness.js's subtest statuses.
constexpr char const* STATUS_NAMES[] = { "PASS", "FAIL", "TIMEOUT", "NOTRUN", "PRECONDITION_FAILED" };
// The name under which a harness error (an exception thrown outside any subtest) is reported.
constexpr char const* HARNESS = "(harness)";

// The shared test data beside the source tree, or where VELMORA_SHARED_TESTDATA says (as for
// the components' own tests of shared data).
fs::path wpt_root()
{
    fs::path root = fs::path(VELMORA_WPT_DIR);
    if (char const* dir = std::getenv("VELMORA_SHARED_TESTDATA"))
        root = fs::path(dir) / "wpt";
    // The configured path climbs out of the source tree ("<tree>/../shared/..."), and the data
    // may sit behind a link: resolved once, so that every path derived from it compares with it.
    std::error_code ec;
    auto canonical = fs::weakly_canonical(root, ec);
    return ec ? root.lexically_normal() : canonical;
}

std::optional<std::string> read_file(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string under_root(fs::path const& path) { return path.lexically_relative(wpt_root()).generic_string(); }

// Directories holding `.any.js` files, relative to the root, sorted; empty when the test data
// is absent.
std::vector<std::string> test_directories()
{
    std::set<std::string> found;
    std::error_code ec;
    if (!fs::is_directory(wpt_root(), ec))
        return {};
    for (auto it = fs::recursive_directory_iterator(wpt_root(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        auto const name = it->path().filename().string();
        if (it->is_regular_file() && name.ends_with(".any.js"))
            found.insert(under_root(it->path().parent_path()));
    }
    return { found.begin(), found.end() };
}

std::vector<fs::path> test_files(std::string const& directory)
{
    std::vector<fs::path> files;
    for (auto const& entry : fs::directory_iterator(wpt_root() / directory))
        if (entry.is_regular_file() && entry.path().filename().string().ends_with(".any.js"))
            files.push_back(entry.path());
    std::ranges::sort(files);
    return files;
}

struct Meta {
    std::vector<std::string> scripts;
    bool long_timeout = false;
};

// The `// META:` lines at the top of a test file.
Meta read_meta(std::string const& source)
{
    Meta meta;
    std::istringstream lines(source);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.starts_with("//"))
            break;
        auto const at = line.find("META:");
        if (at == std::string::npos)
            continue;
        std::string entry = line.substr(at + 5);
        entry.erase(0, entry.find_first_not_of(' '));
        if (entry.starts_with("script="))
            meta.scripts.push_back(entry.substr(7));
        else if (entry == "timeout=long")
            meta.long_timeout = true;
    }
    return meta;
}

// A path the test names (a META script, a fetched file): "/x" from the root, anything else
// from the test's directory. Nothing outside the root is served.
std::optional<fs::path> resolve(fs::path const& directory, std::string const& reference)
{
    std::string path = reference.substr(0, reference.find_first_of("?#"));
    fs::path resolved = (path.starts_with("/") ? wpt_root() / path.substr(1) : directory / path).lexically_normal();
    auto const inside = resolved.lexically_relative(wpt_root()).generic_string();
    if (inside.empty() || inside.starts_with(".."))
        return std::nullopt;
    return resolved;
}

// Stops script that never yields to the loop (an endless synchronous loop in a test): from the
// deadline on, termination is requested every 100 ms until the file's run is over.
class RunawayGuard {
public:
    RunawayGuard(velmora::script::TerminationHandle handle, std::chrono::steady_clock::time_point deadline)
        : m_thread([handle, deadline](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            auto next = deadline;
            while (!wake.wait_until(lock, stop, next, [] { return false; }) && !stop.stop_requested()) {
                handle.request();
                next = std::chrono::steady_clock::now() + 100ms;
            }
        })
    {
    }

private:
    std::jthread m_thread;
};

struct Subtest {
    std::string name;
    int status = 0;
    std::string message;
};

struct FileReport {
    std::vector<Subtest> subtests;
};

std::string error_text(ScriptError const& error) { return error.text(); }

// Runs one test file in a fresh runtime and reports its subtests; a harness error is reported
// as one more subtest named HARNESS.
FileReport run_file(fs::path const& file)
{
    FileReport report;
    auto fail_harness = [&](std::string message) {
        report.subtests.push_back({ HARNESS, 1, std::move(message) });
        return report;
    };
    auto source = read_file(file);
    if (!source)
        return fail_harness("cannot read the test file");
    auto const meta = read_meta(*source);
    auto const directory = file.parent_path();

    auto runtime = velmora::script::Runtime::create();
    if (!runtime)
        return fail_harness("runtime: " + error_text(runtime.error()));
    auto made = (*runtime)->create_context({ .name = "wpt:" + under_root(file) });
    if (!made)
        return fail_harness("context: " + error_text(made.error()));
    auto context = *made;
    if (auto installed = velmora::script::install_standard_modules(*context); !installed)
        return fail_harness("modules: " + error_text(installed.error()));
    JSContextRef ctx = velmora::script::global_context(*context);
    auto const deadline = std::chrono::steady_clock::now() + (meta.long_timeout ? LONG_FILE_LIMIT : FILE_LIMIT);
    RunawayGuard guard((*runtime)->termination_handle(), deadline + TIMEOUT_GRACE + 1s);

    std::optional<std::string> completion;
    JSObjectRef host = JSObjectMake(ctx, nullptr, nullptr);
    JSValueProtect(ctx, host);
    auto const path = "/" + under_root(file);
    auto const set_text = [&](char const* name, std::string const& value) {
        (void)velmora::script::set_property(ctx, host, name, velmora::script::make_string(ctx, value));
    };
    set_text("href", "http://web-platform.test" + path);
    set_text("origin", "http://web-platform.test");
    set_text("host", "web-platform.test");
    set_text("pathname", path);
    (void)velmora::script::define_function(ctx, host, "readFile", 1,
        [directory](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            auto reference = velmora::script::to_string(call.ctx, call.arg(0));
            if (!reference)
                return std::unexpected(reference.error());
            auto resolved = resolve(directory, *reference);
            std::optional<std::string> text;
            if (resolved)
                text = read_file(*resolved);
            // The URL tests read their tables from "resources/", which the shared copy keeps
            // beside the tests.
            if (!text && resolved && resolved->parent_path().filename() == "resources")
                text = read_file(resolved->parent_path().parent_path() / resolved->filename());
            if (!text)
                return JSValueMakeUndefined(call.ctx);
            return velmora::script::make_string(call.ctx, *text);
        });
    (void)velmora::script::define_function(ctx, host, "complete", 1,
        [&completion](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            auto text = velmora::script::to_string(call.ctx, call.arg(0));
            if (!text)
                return std::unexpected(text.error());
            completion = std::move(*text);
            return JSValueMakeUndefined(call.ctx);
        });

    auto run_glue = [&](char const* glue, char const* url) -> std::optional<std::string> {
        auto factory = velmora::script::evaluate(ctx, glue, url);
        if (!factory)
            return error_text(factory.error());
        JSValueRef argument = host;
        auto called = velmora::script::call_function(ctx, *factory, nullptr, std::span<JSValueRef const>(&argument, 1));
        if (!called)
            return error_text(called.error());
        return std::nullopt;
    };
    auto run_script = [&](fs::path const& script) -> std::optional<std::string> {
        auto text = read_file(script);
        if (!text)
            return "cannot read " + under_root(script);
        if (auto ran = velmora::script::evaluate(ctx, *text, under_root(script)); !ran)
            return under_root(script) + ": " + error_text(ran.error());
        return std::nullopt;
    };

    std::optional<std::string> harness_error;
    auto const teardown = [&] {
        JSValueUnprotect(ctx, host);
        context->shutdown();
    };
    if (auto failed = run_glue(velmora::wpt::js::prelude, "wpt:prelude")) {
        teardown();
        return fail_harness("prelude: " + *failed);
    }
    if (auto failed = run_script(wpt_root() / "resources/testharness.js")) {
        teardown();
        return fail_harness(*failed);
    }
    if (auto legacy = velmora::script::evaluate(ctx, velmora::wpt::js::legacy_harness, "wpt:legacy-harness"); !legacy) {
        teardown();
        return fail_harness("legacy harness: " + error_text(legacy.error()));
    }
    if (auto failed = run_glue(velmora::wpt::js::report, "wpt:report")) {
        teardown();
        return fail_harness("report: " + *failed);
    }
    for (auto const& reference : meta.scripts) {
        auto script = resolve(directory, reference);
        if (auto failed = script ? run_script(*script) : std::optional<std::string>("outside the test data: " + reference)) {
            harness_error = *failed;
            break;
        }
    }
    if (!harness_error)
        harness_error = run_script(file);
    // The worker wrapper of `.any.js` files ends with done(): the file's synchronous part is over.
    (void)velmora::script::evaluate(ctx, "done()");

    auto& loop = (*runtime)->loop();
    bool timed_out = false;
    if (!loop.run_until([&] { return completion.has_value(); }, deadline)) {
        timed_out = true;
        (void)velmora::script::evaluate(ctx, "timeout()");
        loop.run_for([&] { return completion.has_value(); }, std::chrono::duration_cast<std::chrono::milliseconds>(TIMEOUT_GRACE));
    }
    teardown();

    if (completion) {
        auto parsed = nlohmann::json::parse(*completion, nullptr, false);
        if (parsed.is_discarded())
            return fail_harness("the harness report is not JSON");
        for (auto const& result : parsed["results"])
            report.subtests.push_back({ result["name"].get<std::string>(), result["status"].get<int>(),
                result["message"].get<std::string>() });
        if (!harness_error && parsed["status"].get<int>() != 0)
            harness_error = "harness status " + std::to_string(parsed["status"].get<int>()) + ": "
                + parsed["message"].get<std::string>();
    } else {
        harness_error = "the harness did not complete within the time limit";
    }
    if (timed_out && !harness_error)
        harness_error = "the file ran past its time limit";
    if (harness_error)
        report.subtests.push_back({ HARNESS, 1, *harness_error });
    return report;
}

// expectations.json: { "<file under the root>": { "<subtest name>": "<why it fails>" } }.
using Expectations = std::map<std::string, std::map<std::string, std::string>>;

std::optional<Expectations> load_expectations(std::string& error)
{
    auto text = read_file(fs::path(VELMORA_WPT_EXPECTATIONS));
    if (!text) {
        error = "cannot read " VELMORA_WPT_EXPECTATIONS;
        return std::nullopt;
    }
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        error = "expectations.json is not a JSON object";
        return std::nullopt;
    }
    Expectations expectations;
    for (auto const& [file, subtests] : parsed.items()) {
        if (!subtests.is_object()) {
            error = "the entry of " + file + " is not an object";
            return std::nullopt;
        }
        for (auto const& [name, reason] : subtests.items()) {
            if (!reason.is_string() || reason.get<std::string>().empty()) {
                error = file + ": \"" + name + "\" has no reason";
                return std::nullopt;
            }
            expectations[file][name] = reason.get<std::string>();
        }
    }
    return expectations;
}

std::string test_name(std::string const& directory)
{
    std::string name;
    for (char c : directory)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class WebPlatformTests : public ::testing::TestWithParam<std::string> { };

TEST_P(WebPlatformTests, EverySubtestPassesUnlessExpectedToFail)
{
    auto const& directory = GetParam();
    if (directory.empty())
        GTEST_SKIP() << "The Web Platform Tests are not in the shared test data (looked in " << wpt_root()
                     << "); nothing to run.";
    std::string error;
    auto expectations = load_expectations(error);
    ASSERT_TRUE(expectations) << error;

    std::size_t passed = 0, total = 0;
    std::ostringstream unexpected;
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    std::set<std::string> files_seen;
    for (auto const& file : test_files(directory)) {
        auto const key = under_root(file);
        files_seen.insert(key);
        auto const report = run_file(file);
        auto const found = expectations->find(key);
        std::map<std::string, std::string> const none;
        auto const& expected = found != expectations->end() ? found->second : none;
        // A name that occurs more than once fails when any of its occurrences fails.
        std::map<std::string, Subtest const*> failing;
        std::set<std::string> names;
        std::size_t file_passed = 0, file_total = 0;
        for (auto const& subtest : report.subtests) {
            names.insert(subtest.name);
            if (subtest.name != HARNESS) {
                ++file_total;
                file_passed += subtest.status == 0;
            }
            if (subtest.name != HARNESS)
                ++total;
            if (subtest.status == 0) {
                if (subtest.name != HARNESS)
                    ++passed;
            } else if (!failing.contains(subtest.name)) {
                failing[subtest.name] = &subtest;
            }
        }
        std::cout << "[ WPT      ]   " << key << ": " << file_passed << "/" << file_total
                  << (failing.contains(HARNESS) ? " (harness error)" : "") << "\n";
        for (auto const& [name, subtest] : failing) {
            record[key][name] = STATUS_NAMES[std::clamp(subtest->status, 0, 4)] + std::string(": ") + subtest->message;
            if (!expected.contains(name))
                unexpected << "  unexpected " << STATUS_NAMES[std::clamp(subtest->status, 0, 4)] << " in " << key
                           << ": " << nlohmann::json(name).dump() << "\n      " << subtest->message << "\n";
        }
        for (auto const& [name, reason] : expected) {
            if (!names.contains(name))
                unexpected << "  expected to fail but did not run in " << key << ": " << nlohmann::json(name).dump()
                           << " (remove it from the expectations)\n";
            else if (!failing.contains(name))
                unexpected << "  unexpected PASS in " << key << ": " << nlohmann::json(name).dump()
                           << " (remove it from the expectations)\n";
        }
    }
    for (auto const& [file, subtests] : *expectations) {
        if (fs::path(file).parent_path().generic_string() == directory && !files_seen.contains(file))
            unexpected << "  expectations name a file that is not in the test data: " << file << "\n";
    }
    std::cout << "[ WPT      ] " << directory << ": " << passed << "/" << total << " subtests pass\n";
    if (char const* path = std::getenv("VELMORA_WPT_RECORD")) {
        std::ofstream out(path);
        out << record.dump(4) << "\n";
    }
    EXPECT_TRUE(unexpected.str().empty()) << directory << ":\n" << unexpected.str();
}

std::vector<std::string> directories_or_skip()
{
    auto directories = test_directories();
    if (directories.empty())
        directories.push_back({});
    return directories;
}

INSTANTIATE_TEST_SUITE_P(Wpt, WebPlatformTests, ::testing::ValuesIn(directories_or_skip()),
    [](::testing::TestParamInfo<std::string> const& info) {
        return info.param.empty() ? std::string("absent") : test_name(info.param);
    });

}
