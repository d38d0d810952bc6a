/*
 * Exercises the app directory and the apps command with fakes in place of the identity, the app
 * registry and the control transport. The directory tests register ids under an identity that can
 * be made stale, then read them back through handle_command or snapshot. The command tests hand
 * canned replies to run and compare its status with the text it wrote to both standard streams.
 * Installed sources outlive a single call, so the AppDirectory fixture calls reset_for_testing
 * before and after its tests. The home id comes from a global test environment that GoogleTest
 * sets up before the first test.
 */
#include <brevon/product_cli/app.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/control_commands/transport.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace brevon::product_cli::app {
namespace {

using velmora::json::Value;

// Every test here sees the Home app "h", as the application configuration names it.
class HomeConfigured : public ::testing::Environment {
public:
    // A failed assertion here is fatal to the environment, and GoogleTest then runs no tests, so
    // none can report misleading errors for want of a home app.
    void SetUp() override
    {
        velmora::app_context::AppConfig config;
        config.home_app_id = "h";
        ASSERT_TRUE(velmora::app_context::install_app_config(config));
    }
};
// The registration has to happen before the tests are run, which a namespace-scope initializer
// ensures. GoogleTest takes ownership of the object, so it must not be deleted here; the variable
// exists only to make the call happen.
[[maybe_unused]] auto* const HOME_ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new HomeConfigured);

// An identity whose currency the test switches.
class FakeIdentity final : public IdentitySource {
public:
    // Notes the home id before deciding the outcome, so a test can see what was asked for even
    // when the identity is refused.
    std::expected<IdentityScope, std::string> home_identity(std::string const& home) override
    {
        asked_for = home;
        if (!error.empty())
            return std::unexpected(error);
        // The scope keeps the generation it was made under and compares it with the live one when
        // asked. Made at 0, it is current until a test raises the counter to 1 and stale from then
        // on. The lambda holds a plain pointer to this fake, so the fake has to outlive the scopes
        // it hands out.
        auto const generation = this->generation.load();
        return IdentityScope { [this, generation] { return this->generation.load() == generation; } };
    }
    // Empty means the identity is granted; other text is returned as the error.
    std::string error;
    std::string asked_for;
    // Raising this makes the scopes handed out so far stale without calling into the directory.
    std::atomic<int> generation { 0 };
};

// Gives each test an empty directory and a working identity source.
class AppDirectory : public ::testing::Test {
protected:
    // The reset goes first, so that whatever it clears, the source installed after it stays in
    // place.
    void SetUp() override
    {
        reset_for_testing();
        install_identity_source(identity);
    }
    void TearDown() override { reset_for_testing(); }

    // Folds success and failure into one value: the listing itself, or the failure text as a JSON
    // string. A test can then compare either with a single EXPECT_EQ, as in
    // Value(std::string(NOT_READY)).
    Value listing()
    {
        auto outcome = handle_command("brevon.apps.list", {});
        EXPECT_TRUE(outcome.has_value());
        if (!*outcome)
            return Value(velmora::control_runtime::failure_text(outcome->error()));
        return **outcome;
    }
    // The test keeps a pointer to the same object it installs, so changes to error or generation
    // take effect on the installed source.
    std::shared_ptr<FakeIdentity> identity = std::make_shared<FakeIdentity>();
};

// Ids are trimmed before duplicates are dropped: " a " becomes "a", the second "b" and the last
// "a" are repeats, and "b", "a" remain in order of first appearance. Home is not stored by this
// registration but is put in front when listing. No registry is installed here, and the ids serve
// as names.
TEST_F(AppDirectory, StoresTrimmedIdsOnceEachAndListsHomeFirst)
{
    ASSERT_TRUE(register_directory({ "b", " a ", "b", "a" }));
    EXPECT_EQ(identity->asked_for, "h");
    EXPECT_EQ(snapshot()->apps, (std::vector<std::string> { "b", "a" }));
    EXPECT_EQ(listing().dump(), R"([{"appId":"h","name":"h"},{"appId":"b","name":"b"},{"appId":"a","name":"a"}])");

    // A home id inside the list is moved rather than repeated: "a", "h", "b" comes out as "h",
    // "a", "b".
    ASSERT_TRUE(register_directory({ "a", "h", "b" }));
    EXPECT_EQ(include_home(snapshot()->apps), (std::vector<std::string> { "h", "a", "b" }));
    // Registering an empty list counts as registering, so the listing is home alone and not the
    // NOT_READY failure.
    ASSERT_TRUE(register_directory({}));
    EXPECT_EQ(listing().dump(), R"([{"appId":"h","name":"h"}])");
}

// A registration is all or nothing: in the first case the valid "a" is not stored either, because
// the blank id beside it is refused.
TEST_F(AppDirectory, AFailedRegistrationKeepsThePreviousDirectory)
{
    ASSERT_TRUE(register_directory({ "kept" }));
    struct Case {
        std::function<void()> arrange;
        std::vector<std::string> ids;
        std::string error;
    };
    // The arrangements add up from case to case. The blank id comes while the identity still
    // works, so only the id can be at fault, and the source is removed last because the second
    // case needs it to report its error.
    Case const cases[] = {
        { [] {}, { "a", "  " }, "appId cannot be empty" },
        { [&] { identity->error = "No identity is signed in."; }, { "a" }, "No identity is signed in." },
        { [] { install_identity_source(nullptr); }, { "a" }, "Cloud is not initialized." },
    };
    for (auto const& c : cases) {
        c.arrange();
        auto stored = register_directory(c.ids);
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error(), c.error);
        EXPECT_EQ(snapshot()->apps, (std::vector<std::string> { "kept" }));
    }
}

// A directory belongs to the identity it was registered under. Once that scope is stale, the
// listing fails just as it does before the first registration, and reading it again does not bring
// the old ids back.
TEST_F(AppDirectory, AnIdentityChangeDiscardsTheDirectoryUntilHomeRegistersAgain)
{
    EXPECT_EQ(listing(), Value(std::string(NOT_READY)));
    ASSERT_TRUE(register_directory({ "a" }));
    ++identity->generation;
    EXPECT_EQ(listing(), Value(std::string(NOT_READY)));
    EXPECT_EQ(listing(), Value(std::string(NOT_READY)));
    ASSERT_TRUE(register_directory({ "a" }));
    // Home and "a".
    EXPECT_EQ(listing().size(), 2u);
}

// A registry that holds every query until the test has seen how many are in flight, and
// answers them in reverse order of arrival.
class SlowRegistry final : public AppRegistry {
public:
    // Counts the calls that overlap and answers by id, covering a full record, a blank name, an
    // exception and an unknown app.
    std::optional<RegistryRecord> info(std::string const& app_id) override
    {
        // Waiting on the condition variable releases this lock, which lets further queries enter
        // and be counted while earlier ones are held.
        std::unique_lock lock(m_lock);
        ++m_in_flight;
        highest = std::max(highest, m_in_flight);
        m_changed.notify_all();
        // Eight calls in flight end the wait early. The time limit covers rounds that never get
        // that far, such as the three ids of the failing enrichment; without it they would hang.
        m_changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return m_in_flight >= 8; });
        // The wait has taken the lock again by now. Counting down before the answers below keeps
        // the count right even when the call ends in the exception.
        --m_in_flight;
        if (app_id == "named")
            return RegistryRecord { "Named App", "It has a description." };
        if (app_id == "blank")
            return RegistryRecord { "   ", std::nullopt };
        if (app_id == "throws")
            throw std::runtime_error("boom");
        return std::nullopt;
    }
    // The greatest number of calls that were inside info at the same time.
    int highest = 0;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_in_flight = 0;
};

// Twenty ids are more than twice the limit, so a peak of exactly 8 shows both that queries overlap
// and that no more than eight do.
TEST_F(AppDirectory, EnrichesAtMostEightAtATimeInDirectoryOrder)
{
    auto registry = std::make_shared<SlowRegistry>();
    install_app_registry(registry);
    std::vector<std::string> ids { "named", "blank" };
    for (int i = 0; i < 18; ++i)
        ids.push_back("app" + std::to_string(i));
    auto entries = enrich_apps(ids);
    ASSERT_TRUE(entries);
    EXPECT_EQ(registry->highest, 8);
    ASSERT_EQ(entries->size(), ids.size());
    // Results line up with the ids by position, whatever order the queries finish in.
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ((*entries)[i].app_id, ids[i]);
    EXPECT_EQ((*entries)[0], (AppEntry { "named", "Named App", "It has a description." }));
    // A name of blanks counts as no name, so the id takes its place, as it does for an app the
    // registry does not know.
    EXPECT_EQ((*entries)[1], (AppEntry { "blank", "blank", std::nullopt }));
    EXPECT_EQ((*entries)[2], (AppEntry { "app0", "app0", std::nullopt }));

    // One throwing query fails the whole enrichment, the good ids "a" and "b" included. The
    // exception's own text, "boom", does not reach the caller.
    auto failed = enrich_apps({ "a", "throws", "b" });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "(failed): App metadata task failed");
}

// The two layers of the result differ: an empty outcome means the method is not this handler's,
// while an unknown method under brevon.apps is claimed and answered with a usage failure.
TEST_F(AppDirectory, TheNamespaceAnswersOnlyItsOwnMethods)
{
    EXPECT_FALSE(handle_command("app.doctor", {}).has_value());
    auto other = handle_command("brevon.apps.other", {});
    ASSERT_TRUE(other.has_value());
    ASSERT_FALSE(*other);
    EXPECT_EQ(other->error().code, "usage");
    EXPECT_EQ(other->error().message, "Unknown app command: brevon.apps.other");
}

// Both accepted shapes, the object and the three-element array, lead to the same entry;
// std::nullopt in a case means the JSON must be refused.
TEST(AppEntries, ReadObjectsAndTriplesAndRefuseMalformedOnes)
{
    struct Case {
        std::string_view json;
        std::optional<AppEntry> entry;
    };
    // Unknown keys such as icon are ignored, and a null description equals an absent one, but a
    // description of another type spoils the entry. The array form needs its third element even
    // when that is null.
    Case const cases[] = {
        { R"({"appId":"a","name":"A","description":"d"})", AppEntry { "a", "A", "d" } },
        { R"({"appId":"a","name":"A","icon":"x.png"})", AppEntry { "a", "A", std::nullopt } },
        { R"({"appId":"a","name":"A","description":null})", AppEntry { "a", "A", std::nullopt } },
        { R"(["a","A","d"])", AppEntry { "a", "A", "d" } },
        { R"(["a","A",null])", AppEntry { "a", "A", std::nullopt } },
        { R"({"appId":"a"})", std::nullopt },
        { R"({"appId":1,"name":"A"})", std::nullopt },
        { R"({"appId":"a","name":"A","description":3})", std::nullopt },
        { R"(["a","A"])", std::nullopt },
        { R"("a")", std::nullopt },
    };
    for (auto const& c : cases) {
        auto entry = entry_from_json(Value::parse(c.json));
        EXPECT_EQ(entry ? std::optional(*entry) : std::nullopt, c.entry) << c.json;
    }
    // Writing uses the object form, and an absent description is left out rather than written as
    // null.
    EXPECT_EQ(to_json(AppEntry { "a", "A", std::nullopt }).dump(), R"({"appId":"a","name":"A"})");
    EXPECT_EQ(to_json(AppEntry { "a", "A", "d" }).dump(), R"({"appId":"a","name":"A","description":"d"})");
}

// Replies in a fixed order of precedence: failure if set, then an empty reply if there is no
// result, then the result.
class FakeTransport final : public velmora::control_commands::Transport {
public:
    std::expected<velmora::control_commands::Result, velmora::control_commands::CommandError> request(
        std::string_view method, std::optional<Value> params) override
    {
        methods.emplace_back(method);
        // The listing takes no parameters, so the command has to send none at all rather than an
        // empty object.
        EXPECT_FALSE(params.has_value());
        if (failure)
            return std::unexpected(*failure);
        // A default Result carries no value, which the command reports as "returned no response".
        if (!result)
            return velmora::control_commands::Result();
        return std::make_shared<Value const>(*result);
    }
    std::optional<Value> result;
    std::optional<velmora::control_commands::CommandError> failure;
    std::vector<std::string> methods;
};

struct Ran {
    int status;
    std::string out;
    std::string err;
};

// Lends the standard streams local buffers for the length of the run. They must get their own back
// before returning, since the local ones are destroyed then and later output would go to freed
// memory.
Ran run_apps(FakeTransport& transport, std::vector<std::string> const& args)
{
    std::stringstream out;
    std::stringstream err;
    auto* old_out = std::cout.rdbuf(out.rdbuf());
    auto* old_err = std::cerr.rdbuf(err.rdbuf());
    int const status = run(transport, args);
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    return { status, out.str(), err.str() };
}

// Tabs separate the columns of the text form, so white space inside a field is reduced to single
// spaces: "Mail\tBox" prints as "Mail Box". An absent description drops the third column, while a
// blank one leaves its tab with nothing after it. The JSON forms print entries as read, so icon
// disappears and the array entry becomes an object.
TEST(AppsCommand, PrintsTheListingInEachForm)
{
    struct Case {
        std::string_view result;
        std::vector<std::string> args;
        std::string out;
    };
    Case const cases[] = {
        { "[]", { "list" }, "No apps for the current identity.\n" },
        { "[]", { "list", "--json" }, "[]\n" },
        { "[]", { "list", "--pretty" }, "[]\n" },
        { R"([{"appId":"a1","name":"Mail\tBox","description":"line one\nline two "}])", { "list" },
            "Mail Box\ta1\tline one line two\n" },
        { R"([{"appId":"a","name":"A"},{"appId":"b","name":"B","description":"  "}])", { "list" }, "A\ta\nB\tb\t\n" },
        { R"([{"appId":"a","name":"A","icon":"i"},["b","B","d"]])", { "list", "--json" },
            R"([{"appId":"a","name":"A"},{"appId":"b","name":"B","description":"d"}])"
            "\n" },
        { R"([{"appId":"a","name":"A"}])", { "list", "--pretty" },
            "[\n  {\n    \"appId\": \"a\",\n    \"name\": \"A\"\n  }\n]\n" },
    };
    for (auto const& c : cases) {
        FakeTransport transport;
        transport.result = Value::parse(c.result);
        auto ran = run_apps(transport, c.args);
        EXPECT_EQ(ran.status, 0) << c.result;
        EXPECT_EQ(ran.out, c.out) << c.result;
        EXPECT_EQ(ran.err, "");
        EXPECT_EQ(transport.methods, (std::vector<std::string> { "brevon.apps.list" }));
    }
}

// The kind in parentheses within the message picks the status: (unavailable) gives 8 and (failed)
// gives 10. A missing or malformed reply also ends with 10, and one bad entry makes the whole
// listing invalid.
TEST(AppsCommand, FailuresGoToStandardErrorWithTheirStatus)
{
    struct Case {
        std::optional<std::string_view> result;
        std::optional<std::string> failure;
        std::string err;
        int status;
    };
    std::string const not_ready
        = "brevon.apps.list failed (unavailable): App directory is not ready for the current identity. Wait for Home to finish loading, then retry.";
    Case const cases[] = {
        { std::nullopt, std::nullopt, "Error: brevon.apps.list returned no response\n", 10 },
        { R"([{"appId":"a"}])", std::nullopt, "Error: Invalid brevon.apps.list response\n", 10 },
        { R"({"apps":[]})", std::nullopt, "Error: Invalid brevon.apps.list response\n", 10 },
        { std::nullopt, not_ready, "Error: " + not_ready + "\n", 8 },
        { std::nullopt, "brevon.apps.list failed (failed): App metadata task failed",
            "Error: brevon.apps.list failed (failed): App metadata task failed\n", 10 },
    };
    for (auto const& c : cases) {
        FakeTransport transport;
        if (c.result)
            transport.result = Value::parse(*c.result);
        // The error's second member stays empty, so the status can only come from the text.
        if (c.failure)
            transport.failure = velmora::control_commands::CommandError { *c.failure, {} };
        auto ran = run_apps(transport, { "list" });
        EXPECT_EQ(ran.status, c.status) << c.err;
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, c.err);
    }
}

// Only a bare call prints the help on standard error; the other mistakes get a message without it.
// Help that was asked for goes to standard output with status 0. In none of these cases does a
// request reach the transport.
TEST(AppsCommand, ParsingProblemsEndWithStatusTwoAndHelpWithZero)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        bool help_on_out;
        bool help_on_err;
    };
    Case const cases[] = {
        { {}, 2, false, true },
        { { "list", "--json", "--pretty" }, 2, false, false },
        { { "lost" }, 2, false, false },
        { { "list", "--all" }, 2, false, false },
        { { "--help" }, 0, true, false },
        { { "-h" }, 0, true, false },
        { { "help" }, 0, true, false },
    };
    for (auto const& c : cases) {
        FakeTransport transport;
        auto ran = run_apps(transport, c.args);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_TRUE(transport.methods.empty());
        auto const help = std::string("Discover apps for the current signed-in identity");
        EXPECT_EQ(ran.out.find(help) != std::string::npos, c.help_on_out) << ran.out;
        EXPECT_EQ(ran.err.find(help) != std::string::npos, c.help_on_err) << ran.err;
        if (c.status == 2) {
            EXPECT_FALSE(ran.err.empty());
        }
    }
}

TEST(AppsCommand, EntryLinesCollapseEveryKindOfWhiteSpace)
{
    // The bytes C2 A0 are a no-break space and E3 80 80 an ideographic space in UTF-8. The literal
    // is split before "d" because that letter is a hex digit and would otherwise be read as part
    // of the escape.
    EXPECT_EQ(entry_line(" a\t\tb\r\nc \xC2\xA0" "d\xE3\x80\x80"), "a b c d");
    EXPECT_EQ(entry_line(" \n\t "), "");
    // C3 A9 is a letter, so multi-byte characters that are not white space come through whole.
    EXPECT_EQ(entry_line("caf\xC3\xA9"), "caf\xC3\xA9");
}

}
}
