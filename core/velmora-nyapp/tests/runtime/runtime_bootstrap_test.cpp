/*
 * Covers the start of the runtime and what surrounds it: the text and logging of fatal faults, the
 * refusal to start with a missing service, the full start with its folders and cleanup, and the
 * copying of a bundled package. The runtimes are built from wiring_of, which plugs the doubles of
 * a ManagerBed into a RuntimeWiring. A successful start fills slots shared by the whole process,
 * so it needs a process of its own, while the refused start must leave those slots as they were.
 */
#include "manager/manager_doubles.h"

#include <velmora/nyapp/app/grants.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/runtime/runtime_bootstrap.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/platform/platform.h>

#include <velmora/testing/own_process.h>

#include <velmora/log/plain.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <fstream>

namespace velmora::nyapp {
namespace {

namespace fs = std::filesystem;
using testing::AppBed;
using testing::ManagerBed;

// Builds the wiring from the bed's own doubles, so a test can drive the runtime through the bed,
// for example by its clock. If trimmed is given, it collects the folders passed to the cache
// trimmer and must outlive the runtime; if it is null, trims are ignored.
RuntimeWiring wiring_of(ManagerBed& bed, std::vector<fs::path>* trimmed = nullptr)
{
    // The executor factory ignores the requested count and hands back the existing workers, so no
    // new ones are created.
    return {
        .start_logic_executor = [workers = bed.workers](std::size_t) -> std::expected<std::shared_ptr<NyAppWorkers>, NyAppError> {
            return workers;
        },
        .logic = bed.workers,
        .pages = bed.pages,
        .surfaces = bed.surfaces,
        .store = bed.store,
        .trim_cache_dir = [trimmed](fs::path const& dir, std::uint64_t) {
            if (trimmed)
                trimmed->push_back(dir);
        },
        .clock = bed.clock,
        .host_hooks = {},
    };
}

TEST(RuntimeFaultHandler, TheReportNamesTheFailuresTextOrSaysItHasNone)
{
    struct Case {
        std::exception_ptr fault;
        std::string report;
    };
    // Text is taken from a standard exception or from a thrown string. The int 42 and a null
    // pointer carry none, so both give the "unknown panic message" wording.
    Case const cases[] = {
        { std::make_exception_ptr(std::runtime_error("boom")), "nyapp runtime panic: boom at unknown location" },
        { std::make_exception_ptr(std::string("text")), "nyapp runtime panic: text at unknown location" },
        { std::make_exception_ptr(42), "nyapp runtime panic: unknown panic message at unknown location" },
        { nullptr, "nyapp runtime panic: unknown panic message at unknown location" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(fault_report(c.fault), c.report);
}

// Writes the records of the process it is installed in to standard error.
class StderrLogger final : public log::plain::Logger {
public:
    // Lets every level through, so the fault record cannot be filtered out here.
    bool enabled(log::plain::Level, std::string_view) const override { return true; }
    void log(log::plain::Record const& record) override
    {
        // A string_view need not end in a null character, so the length is passed as the
        // precision, which printf expects as an int.
        std::fprintf(stderr, "%.*s\n", int(record.message.size()), record.message.data());
    }
    void flush() override { std::fflush(stderr); }
};

// What the runtime does with a failure in a place that may not throw: it ends the process.
[[noreturn]] void fail_uncaught()
{
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        // Terminating inside the catch block keeps the exception current, so a terminate handler
        // can still get at it and its text.
        std::terminate();
    }
}

// A failure nothing catches is logged before the process ends as it would have (by abort).
TEST(RuntimeFaultHandler, AnUncaughtFailureIsLoggedBeforeTheProcessEnds)
{
    // In this style the child process runs the test binary again from the start instead of
    // carrying on from a fork, which suits a program that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child only, so the logger and the fault handler do not reach the other
    // tests. The logger is static because it must still exist when the process is going down. Both
    // the abort signal and the text on standard error have to match.
    EXPECT_EXIT(
        {
            static StderrLogger logger;
            log::plain::set_logger(logger);
            log::plain::set_max_level(log::plain::LevelFilter::Trace);
            install_fault_handler();
            fail_uncaught();
        },
        ::testing::KilledBySignal(SIGABRT), "nyapp runtime panic: boom at unknown location");
}

TEST(RuntimeBootstrap, RefusesToStartHalfWired)
{
    ManagerBed bed;
    auto wiring = wiring_of(bed);
    // One missing service is enough for a refusal; the rest of the wiring is complete.
    wiring.pages = nullptr;
    NyAppRuntime runtime(std::move(wiring));
    platform::PlatformOptions record { .data_dir = bed.app.data().string(), .cache_dir = bed.app.cache().string() };
    // Other tests of the process may have filled the resolver slot; the refusal leaves it as it was.
    auto const* const resolver = app_resource_grant_resolver();
    // Read before the attempt, so the comparison below holds even if another test has already set
    // a manager.
    auto const manager = runtime_registry::get_nyapps_manager();
    auto started = runtime.init_with_native_authority(record, [](ResourceGrantRequest&) { }, nullptr, nullptr);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), "Runtime error: the page service is not linked");
    EXPECT_EQ(app_resource_grant_resolver(), resolver) << "nothing process-wide was touched";
    EXPECT_EQ(runtime_registry::get_nyapps_manager(), manager);
}

// The whole start fills process-wide slots, so it runs as one test.
TEST(RuntimeBootstrap, StartsOnceLaysOutTheRuntimeAndInstallsTheManager)
{
    // Without its own process, an earlier start could have taken the slots and this first start
    // would be refused.
    VELMORA_NEEDS_OWN_PROCESS("the start fills the process's platform, grant resolver and metadata slots once, "
                              "and checks that a second start is refused");
    ManagerBed bed;
    std::vector<fs::path> trimmed;
    // Two leftovers with different fates: the user cache folder is kept and later handed to the
    // trimmer, while the test profile is deleted during the start.
    fs::create_directories(bed.app.data() / "velmora" / "usercache" / "some-app");
    fs::create_directories(bed.app.data() / "velmora" / "test-profiles" / "left-over");
    // What installs and updates killed part-way left: their unpacked copies, a bundled
    // install's staging folder. The store's own folder stays.
    auto const installed = bed.app.data() / "velmora" / "nyapps";
    for (auto const* name : { "0a1b2c-1.0.0-1766966400000000000", "0a1b2c-1.0.1-1766966400000000001", "3d4e5f.staging" })
        fs::create_directories(installed / name / "pages");
    fs::create_directories(installed / "display-icons");
    NyAppRuntime runtime(wiring_of(bed, &trimmed));
    platform::PlatformOptions record { .data_dir = bed.app.data().string(), .cache_dir = bed.app.cache().string(),
        .market_name = "test", .ui = bed.app.ui };
    int installs = 0;
    // The callback receives the authorities while the runtime starts, and its empty result means
    // success. The counter shows that it ran exactly once.
    auto started = runtime.init_with_native_authority(record, [](ResourceGrantRequest&) { }, nullptr,
        [&](NativeAuthorities const& authorities) -> std::expected<void, std::string> {
            ++installs;
            EXPECT_TRUE(authorities.settings && authorities.logic && authorities.browser && authorities.terminal);
            return {};
        });
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(started->browser_authority && started->browser_authority->validate());

    auto const root = bed.app.data() / "velmora";
    for (auto const& dir : { root / "nyapps", root / "plugins", root / "userdata", root / "usercache", root / "storage", bed.app.cache() / "velmora" / "nyapps" / "temp" })
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_FALSE(fs::exists(root / "test-profiles" / "left-over"));
    std::vector<std::string> left;
    for (auto const& entry : fs::directory_iterator(installed))
        left.push_back(entry.path().filename().string());
    // Of the four folders made above, the three install leftovers are gone. With one entry left,
    // the unspecified order of directory iteration does not matter.
    EXPECT_EQ(left, std::vector<std::string> { "display-icons" });
    EXPECT_TRUE(metadata::database());
    EXPECT_EQ(runtime_registry::get_nyapps_manager(), runtime.manager());
    EXPECT_EQ(runtime.home_app_id(), std::nullopt);
    // The trim is expected once the bed's clock has moved on, and it gets the app's own folder,
    // not the usercache root.
    bed.clock->advance();
    EXPECT_EQ(trimmed, std::vector<fs::path> { root / "usercache" / "some-app" });

    // A separate runtime object with fresh wiring is still refused, because the resolver slot
    // belongs to the process and not to the object.
    NyAppRuntime second(wiring_of(bed));
    auto again = second.init_with_native_authority(record, [](ResourceGrantRequest&) { }, nullptr, nullptr);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "native resource grant resolvers were already installed");
}

TEST(RuntimeBootstrap, TheBundledPackageIsCopiedWithoutEmptyFilesAndReplacesTheOldOne)
{
    ManagerBed bed;
    auto const id = AppBed::unique_id("app.bundled");
    auto const bundle = bed.app.bundle(id);
    bed.app.write_package(bundle, id);
    // Opening the stream creates a file of zero bytes, which the copy is expected to skip.
    std::ofstream(bundle / "pages" / "home" / "empty.txt");
    // Has no files in it, so it should not appear in the target either.
    fs::create_directories(bundle / "hollow");
    auto const target = bed.app.data() / "velmora" / "nyapps" / "home";
    fs::create_directories(target);
    // Stands for a file of the previous install that the new package lacks. Its absence afterwards
    // shows that the folder is replaced, not merged into.
    std::ofstream(target / "stale.txt") << "old";

    ASSERT_TRUE(install_bundled_package(*bed.app.platform, id, target));
    EXPECT_TRUE(fs::is_regular_file(target / "nyapp.json"));
    EXPECT_TRUE(fs::is_regular_file(target / "pages" / "home" / "index.html"));
    EXPECT_FALSE(fs::exists(target / "pages" / "home" / "empty.txt"));
    EXPECT_FALSE(fs::exists(target / "hollow"));
    EXPECT_FALSE(fs::exists(target / "stale.txt"));

    // A package without a valid manifest leaves the installed one in place.
    auto const broken = AppBed::unique_id("app.broken");
    fs::create_directories(bed.app.bundle(broken));
    std::ofstream(bed.app.bundle(broken) / "nyapp.json") << "{";
    // The target still holds the package installed above, so finding its manifest afterwards shows
    // that the failed install did not remove it.
    EXPECT_FALSE(install_bundled_package(*bed.app.platform, broken, target));
    EXPECT_TRUE(fs::is_regular_file(target / "nyapp.json"));
}

}
}
