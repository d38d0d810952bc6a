/*
 * Checks how the runtime starts and what it reports: the bundle identifier, the JSON forms of its
 * error and information types, the capability bits, and a start that succeeds at most once.
 * FakeCore supplies the callbacks that a start runs, and RuntimeTest resets the one shared Runtime
 * around each test that uses it, because its state outlives a test. The facade is tested as a thin
 * layer above, together with app links and named signals. The crash test forks a child for each
 * signal and reads its standard error through a pipe, so the test process itself survives.
 */
#include <velmora/ui/desktop/crash_backtrace.h>
#include <velmora/ui/facade.h>
#include <velmora/ui/runtime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::ui::runtime_test {
namespace {

// A bundle identifier that is present and not empty is used as it stands. Otherwise the process
// name is trimmed, lowercased and put behind "com.velmora.", and "app" takes its place if nothing
// is left.
TEST(BundleIdentifier, FallsBackToTheProcessNameAndThenToTheDefault)
{
    struct Case {
        std::optional<std::string> bundle;
        std::string process;
        std::string expected;
    };
    // An empty bundle counts as none: "  My Tool\n" is trimmed to "My Tool" and gives
    // "com.velmora.my tool", with the inner space kept.
    Case const cases[] = {
        { "app.brevon", "whatever", "app.brevon" },
        { "", "  My Tool\n", "com.velmora.my tool" },
        { std::nullopt, "Brevon", "com.velmora.brevon" },
        { std::nullopt, " \t\n", "com.velmora.app" },
        { std::nullopt, "", "com.velmora.app" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(resolve_bundle_identifier(c.bundle, c.process), c.expected) << c.process;
}

TEST(RuntimeError, TextAndJsonForms)
{
    EXPECT_EQ(RuntimeError::already_initialized().to_string(), "alreadyInitialized");
    EXPECT_EQ(RuntimeError::already_initialized().to_json(), R"({"alreadyInitialized":{}})");
    // The message holds a quote, a backslash, a newline, a tab and a carriage return. The text
    // form has to escape each of them, so that the result stays on one line.
    auto failed = RuntimeError::initialization_failed("bad \"dir\"\\x\n\tend\r");
    EXPECT_EQ(failed.to_string(), R"(initializationFailed(message: "bad \"dir\"\\x\n\tend\r"))");
    EXPECT_EQ(RuntimeError::initialization_failed("no").to_json(), R"({"initializationFailed":{"message":"no"}})");
}

TEST(RuntimeError, DecodesExactlyOneCase)
{
    struct Case {
        char const* json;
        std::optional<RuntimeError> decoded;
        // Compared only when decoded is empty; the rows that decode leave it blank.
        char const* error;
    };
    // Only known case names are counted, and there must be exactly one. "other" beside a valid
    // case is ignored, "foo" alone counts as zero, and both cases together count as two; the last
    // two share one message. Extra members inside a case are ignored, but its value must be an
    // object.
    Case const cases[] = {
        { R"({"alreadyInitialized":{"x":1}})", RuntimeError::already_initialized(), "" },
        { R"({"initializationFailed":{"message":"a \"b\""},"other":2})", RuntimeError::initialization_failed("a \"b\""), "" },
        { "{}", std::nullopt, "Invalid number of keys found, expected one." },
        { R"({"foo":{}})", std::nullopt, "Invalid number of keys found, expected one." },
        { R"({"alreadyInitialized":{},"initializationFailed":{"message":"a"}})", std::nullopt, "Invalid number of keys found, expected one." },
        { R"({"initializationFailed":{}})", std::nullopt, "missing key \"message\"" },
        { R"({"initializationFailed":{"message":3}})", std::nullopt, "type mismatch for key \"message\"" },
        { R"({"alreadyInitialized":true})", std::nullopt, "type mismatch for key \"alreadyInitialized\"" },
        { "[]", std::nullopt, "type mismatch: expected an object" },
    };
    for (auto const& c : cases) {
        auto decoded = RuntimeError::from_json(c.json);
        if (c.decoded) {
            // The assertion ends the test before the dereference below could touch a result that
            // holds an error.
            ASSERT_TRUE(decoded) << c.json << ": " << decoded.error();
            EXPECT_EQ(*decoded, *c.decoded) << c.json;
            // Encoding and decoding again must give the same error back, which ties to_json and
            // from_json together.
            EXPECT_EQ(RuntimeError::from_json(decoded->to_json()), decoded) << c.json;
        } else {
            ASSERT_FALSE(decoded) << c.json;
            EXPECT_EQ(decoded.error(), c.error) << c.json;
        }
    }
}

TEST(Capabilities, SetOperationsOverTheRawBits)
{
    Capabilities const none;
    // 5 is binary 0101, the bits of BROWSER (1) and TERMINAL (4).
    Capabilities const five(5);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.contains(Capabilities::BROWSER));
    EXPECT_TRUE(five.contains(Capabilities::BROWSER) && five.contains(Capabilities::TERMINAL));
    EXPECT_FALSE(five.contains(Capabilities::NOTIFICATIONS));
    // A bit outside the names used here is kept and not masked off: the set differs from the empty
    // one and its JSON still says 16. Capabilities the interface has no name for thus survive
    // being passed along.
    Capabilities const unnamed(16);
    EXPECT_FALSE(unnamed.contains(Capabilities::BROWSER) || unnamed.contains(Capabilities::PROXY));
    EXPECT_NE(unnamed, none);
    EXPECT_EQ((RuntimeInfo { std::nullopt, unnamed, "/d", "/c" }).to_json(), R"({"capabilities":16,"dataPath":"/d","cachesPath":"/c"})");

    Capabilities const browser_and_proxy { Capabilities::BROWSER, Capabilities::PROXY };
    EXPECT_EQ(browser_and_proxy.raw(), 9u);
    EXPECT_EQ((Capabilities(1) | Capabilities(8)).raw(), 9u);
    // With 0101 and 1001 the common bit is 0001 = 1, the differing bits are 1100 = 12, and 0101
    // without the bits of 1001 is 0100 = 4.
    EXPECT_EQ((five & browser_and_proxy).raw(), 1u);
    EXPECT_EQ((five ^ browser_and_proxy).raw(), 12u);
    EXPECT_EQ((five - browser_and_proxy).raw(), 4u);
    EXPECT_TRUE(Capabilities(1).is_subset_of(five));
    EXPECT_TRUE(five.is_superset_of(Capabilities(4)));
    // Bit 4 is missing from 9, so 5 is no subset of it, although the two share bit 1 and are not
    // disjoint either.
    EXPECT_FALSE(five.is_subset_of(browser_and_proxy));
    EXPECT_TRUE(Capabilities(2).is_disjoint_with(five));
    EXPECT_FALSE(browser_and_proxy.is_disjoint_with(five));
    // Works on a copy: 5 with 2 inserted is 7, and removing 1 leaves 6.
    Capabilities changed = five;
    changed.insert(Capabilities(2));
    changed.remove(Capabilities(1));
    EXPECT_EQ(changed.raw(), 6u);
    // Sets that are equal must hash alike however they were built, here from a raw number and from
    // a list of names.
    EXPECT_EQ(std::hash<Capabilities> {}(Capabilities(9)), std::hash<Capabilities> {}(browser_and_proxy));
}

TEST(RuntimeInfo, JsonRoundTripAndDecodingErrors)
{
    RuntimeInfo info { "home", Capabilities(5), "/d", "/c" };
    EXPECT_EQ(info.to_json(), R"({"nyAppId":"home","capabilities":5,"dataPath":"/d","cachesPath":"/c"})");
    EXPECT_EQ(RuntimeInfo::from_json(info.to_json()), info);

    // 0x30 is written as the decimal 48. A missing id is left out of the JSON when writing, but
    // reading also takes an explicit null for it and skips the unknown key "x".
    RuntimeInfo none { std::nullopt, Capabilities(0x30), "/d", "/c" };
    EXPECT_EQ(none.to_json(), R"({"capabilities":48,"dataPath":"/d","cachesPath":"/c"})");
    auto decoded = RuntimeInfo::from_json(R"({"nyAppId":null,"capabilities":48,"dataPath":"/d","cachesPath":"/c","x":1})");
    EXPECT_EQ(decoded, none);

    // The rows are an array, a missing path, capabilities as a string, an id as a number, and text
    // that is no JSON. Each must come back as an error value, not as an exception.
    for (char const* bad : { R"([])", R"({"capabilities":1,"dataPath":"/d"})", R"({"capabilities":"1","dataPath":"/d","cachesPath":"/c"})",
             R"({"nyAppId":3,"capabilities":1,"dataPath":"/d","cachesPath":"/c"})", "not json" })
        EXPECT_FALSE(RuntimeInfo::from_json(bad)) << bad;
}

// Stands in for the core during a start. The callbacks made by start() hold a pointer to this
// object, so it has to outlive them, and a change to answer or caps takes effect even in a
// CoreStart made earlier.
struct FakeCore {
    int inits = 0;
    std::expected<std::string, std::string> answer = std::string("home");
    std::uint32_t caps = 5;
    std::string seen_locale;

    CoreStart start()
    {
        CoreStart core;
        core.init = [this](std::string const&, std::string const&, std::string const& locale) {
            // Counted before the answer is given, so a failing init counts too.
            ++inits;
            seen_locale = locale;
            return answer;
        };
        core.capabilities = [this] { return caps; };
        core.directories = [] { return std::expected<std::pair<std::string, std::string>, std::string>(std::pair { std::string("/data"), std::string("/cache") }); };
        core.locale = [] { return std::string("de_DE"); };
        return core;
    }
};

// Runtime::shared() is one object for the whole process. Resetting before each test guards against
// state left by others, and resetting after it keeps this start from reaching them.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { Runtime::shared().reset_for_tests(); }
    void TearDown() override { Runtime::shared().reset_for_tests(); }
};

TEST_F(RuntimeTest, InitialisesOnceAndKeepsTheFirstInformation)
{
    FakeCore core;
    auto info = Runtime::shared().initialize(core.start());
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (RuntimeInfo { "home", Capabilities(5), "/data", "/cache" }));
    // The locale travels from one callback of the core into another: what locale() answers is
    // handed to init().
    EXPECT_EQ(core.seen_locale, "de_DE");
    EXPECT_TRUE(Runtime::is_initialized_unsafe());

    // A second init would now answer "other", so the stored "home" and the count of 1 together
    // show that init did not run again.
    core.answer = std::string("other");
    auto again = Runtime::shared().initialize(core.start());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), RuntimeError::already_initialized());
    EXPECT_EQ(Runtime::shared().info(), *info);
    EXPECT_EQ(core.inits, 1);

    // The facade accepts the second start and answers the stored information.
    EXPECT_EQ(facade::initialize_runtime(core.start()), *info);
    EXPECT_EQ(core.inits, 1);
}

TEST_F(RuntimeTest, CoreFailureStoresNothingAndAnEmptyHomeIsNone)
{
    FakeCore core;
    // The core's own reason has to arrive unchanged as the message of the error.
    core.answer = std::unexpected(std::string("step 34 failed"));
    auto failed = facade::initialize_runtime(core.start());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), RuntimeError::initialization_failed("step 34 failed"));
    EXPECT_FALSE(Runtime::shared().is_initialized());
    EXPECT_FALSE(Runtime::is_initialized_unsafe());

    // The failure above must leave the runtime free to start again, or this second start would be
    // refused as already initialised. An empty home id from the core becomes no id at all.
    core.answer = std::string();
    auto info = facade::initialize_runtime(core.start());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->nyapp_id, std::nullopt);
}

TEST_F(RuntimeTest, DirectoryFailureIsReportedWithItsReason)
{
    FakeCore core;
    auto start = core.start();
    // Replaces one callback of an otherwise working core, so the failure can only come from the
    // directories.
    start.directories = [] { return std::expected<std::pair<std::string, std::string>, std::string>(std::unexpected(std::string("no home"))); };
    auto failed = Runtime::shared().initialize(start);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Failed to create directory config: no home");
    // The directories are asked for before init, so when they fail the core is never initialised.
    EXPECT_EQ(core.inits, 0);
}

TEST_F(RuntimeTest, DisplayLanguageIsTheSystemLocaleBeforeStart)
{
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    // The encoding after the dot is cut off, so "en_US.UTF-8" is answered as "en_US". LC_ALL is
    // used because it takes precedence over the other locale variables.
    EXPECT_EQ(facade::display_language(), "en_US");
    ::unsetenv("LC_ALL");
}

TEST(AppLinks, OnlyExactHttpsReachTheSink)
{
    std::vector<std::string> seen;
    // The sink refers to a local vector, so it has to be taken out again before this test ends.
    facade::set_app_link_sink([&](std::string const& url) { seen.push_back(url); });
    EXPECT_TRUE(facade::handle_app_link("https://brevon.app/x?y=1"));
    for (char const* ignored : { "http://brevon.app/x", "HTTPS://brevon.app/x", "brevon.app/x", "", "https//x" })
        EXPECT_FALSE(facade::handle_app_link(ignored)) << ignored;
    facade::set_app_link_sink({});
    // Without a sink the link goes to the core's link service, which finds no link hosts
    // configured here and opens nothing.
    EXPECT_TRUE(facade::handle_app_link("https://brevon.app/y"));
    EXPECT_FALSE(facade::handle_app_link("http://brevon.app/y"));
    // One entry only: neither the ignored links nor those handled after the sink was removed were
    // added.
    EXPECT_EQ(seen, std::vector<std::string> { "https://brevon.app/x?y=1" });
}

TEST(SignalBus, ObserversOfTheNameAreCalledUntilRemoved)
{
    int language = 0, registry = 0;
    // Each handler refers to a counter on the stack, so both tokens must be given back before the
    // test returns.
    auto a = facade::observe(facade::DISPLAY_LANGUAGE_DID_CHANGE, [&] { ++language; });
    auto b = facade::observe(facade::NYAPP_REGISTRY_DID_CHANGE, [&] { ++registry; });
    facade::post(facade::DISPLAY_LANGUAGE_DID_CHANGE);
    // Removing one observer must not disturb the other. The second post of the language signal
    // finds nobody, so its count stays at 1.
    facade::unobserve(a);
    facade::post(facade::DISPLAY_LANGUAGE_DID_CHANGE);
    facade::post(facade::NYAPP_REGISTRY_DID_CHANGE);
    facade::unobserve(b);
    EXPECT_EQ(language, 1);
    EXPECT_EQ(registry, 1);
}

// A handler installed after ours that hands the signal on to it, as the script engine's does.
struct sigaction g_chained_previous {};

// A signal handler gets no context of its own, so the handler to pass the signal on to has to sit
// in a global.
void chaining_handler(int signal)
{
    g_chained_previous.sa_handler(signal);
}

TEST(CrashBacktrace, WritesFramesToStandardErrorAndEndsByTheSignal)
{
    using namespace std::chrono;
    for (bool chained : { false, true }) {
        for (int signal : { SIGSEGV, SIGABRT, SIGTRAP }) {
            // Names the combination in each failure below, as the same checks run for six of them.
            SCOPED_TRACE(std::string(chained ? "under a later handler that calls ours, " : "ours alone, ") + ::strsignal(signal));
            int fds[2];
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            // The signal ends the process that raises it, so each case gets its own child.
            pid_t pid = ::fork();
            if (pid == 0) {
                ::dup2(fds[1], 2);
                // Keeps the deliberate crashes from leaving core files behind.
                rlimit no_core { 0, 0 };
                ::setrlimit(RLIMIT_CORE, &no_core);
                // Installing twice must leave the crash path working, so the child does it before
                // every signal.
                crash_backtrace::install();
                crash_backtrace::install();
                if (chained) {
                    // The struct keyword is needed because the function sigaction hides the type
                    // of the same name. Installing this after ours makes g_chained_previous
                    // receive our handler. If the raised signal were survived, the child would
                    // leave with status 0 and fail the check for death by a signal.
                    struct sigaction later {};
                    later.sa_handler = chaining_handler;
                    sigemptyset(&later.sa_mask);
                    ::sigaction(signal, &later, &g_chained_previous);
                }
                ::raise(signal);
                ::_exit(0);
            }
            ::close(fds[1]);
            // A handler that raises the signal into a handler that calls it again writes
            // backtraces for ever: both the wait and what is kept are bounded.
            std::string err;
            char buf[4096];
            int status = 0;
            pid_t ended = 0;
            auto const deadline = steady_clock::now() + seconds(10);
            // Reading and waiting share one loop: a child that fills the pipe would block if the
            // parent only waited for it to end.
            while (ended == 0 && steady_clock::now() < deadline) {
                pollfd readable { fds[0], POLLIN, 0 };
                // The 100 ms limit brings the loop back to waitpid even when the child writes
                // nothing.
                if (::poll(&readable, 1, 100) > 0) {
                    auto n = ::read(fds[0], buf, sizeof buf);
                    // Output beyond the limit is still read, to keep the pipe moving, but dropped.
                    // The size is checked before appending, so err can reach at most 65535 + 4096
                    // = 69631 bytes.
                    if (n > 0 && err.size() < 65536)
                        err.append(buf, static_cast<std::size_t>(n));
                }
                // With WNOHANG this is 0 while the child still runs and its pid once it has ended,
                // which stops the loop.
                ended = ::waitpid(pid, &status, WNOHANG);
            }
            ::close(fds[0]);
            // The child is killed and then waited for, so that no process is left behind, and the
            // loop goes on with the next signal.
            if (ended == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "the process did not end within 10 s";
                continue;
            }
            ASSERT_TRUE(WIFSIGNALED(status));
            // The handler may write its backtrace but must not change the cause of death: whoever
            // waits for the process still sees the original signal.
            EXPECT_EQ(WTERMSIG(status), signal);
            EXPECT_NE(err.find('\n'), std::string::npos) << "no backtrace";
        }
    }
}

}
}
