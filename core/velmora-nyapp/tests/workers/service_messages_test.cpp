/*
 * Tests how a worker answers service messages: creating an app's context and running its logic
 * script, creating a page and removing one. The helpers write a package to disk, build the app
 * from it and send messages to the worker pool. Results are then seen from outside, through
 * captured log lines, page answers and expressions evaluated in the app's context. Since the
 * workers run on their own threads, log checks poll until a line appears.
 */
#include "workers/worker_fixture.h"

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/testing/file_access.h>
#include <velmora/nyapp/workers/logic_extension_install.h>
#include <velmora/nyapp/workers/logic_extensions.h>
#include <velmora/script/engine/context.h>

#include <fmt/format.h>

#include <functional>

namespace velmora::nyapp::testing::service_messages_test {
namespace {

// The logic extension registry is process-wide, so the one extension of these tests acts only
// for the apps whose ids ask for it.
void register_test_extension()
{
    // The static is initialised once per process, so the extension is registered a single time
    // however many tests call this. It stays registered afterwards, which is why it goes by app
    // id.
    static bool const registered = [] {
        register_logic_extension(std::make_shared<FunctionLogicExtension>("service-message-test",
                                     [](script::Context& context, std::shared_ptr<NyApp> const& app)
                                         -> std::expected<void, script::ScriptError> {
                                         // The prefixes end in a dot because the ids are a stem
                                         // with a unique part after it. An app that matches none
                                         // of them gets an untouched context.
                                         if (app->appid().starts_with("app.extension-fails."))
                                             return std::unexpected(script::ScriptError::error("extension refused"));
                                         if (app->appid().starts_with("app.untrusted-marker."))
                                             return context.evaluate("globalThis.untrustedExtension = true;");
                                         // The logic waits for the promise this function returns,
                                         // so a rejection here stands for development mocks that
                                         // fail to load.
                                         if (app->appid().starts_with("app.mocks-reject."))
                                             return context.evaluate("globalThis.__nyWaitForDevMocks = () => "
                                                                     "Promise.reject(new Error('mocks unavailable'));");
                                         return {};
                                     }),
            false);
        return true;
    }();
    (void)registered;
}

// Gives tests an installed app, a log search and page creation over a real worker pool. The
// helpers only build and ask; a test sends create_app_svc itself, so it can change the package on
// disk before the worker reads it.
struct ServiceMessages : ::testing::Test {
    void SetUp() override { register_test_extension(); }

    // An app of that id stem whose logic entry is `entry` holding `logic`.
    std::shared_ptr<NyApp> app(std::string_view stem, std::string const& logic, std::string const& entry = "logic.js",
        NyAppSessionClass session_class = NyAppSessionClass::Standard)
    {
        auto id = AppBed::unique_id(stem);
        auto const dir = workers.bed.installed_dir(id);
        // The text is spliced into the manifest as a further member, hence the leading comma. With
        // the default entry it reads , "logic": "logic.js".
        workers.bed.write_package(dir, id, R"(, "logic": ")" + entry + R"(")");
        // The entry is written even when it is empty, so a test that wants a link in its place has
        // to remove it first.
        std::ofstream(dir / entry) << logic;
        std::unique_ptr<NyApp> made
            = NyApp::create(id, workers.bed.platform, workers.pool, update::Channel::Release, session_class, workers.bed.store());
        auto set_up = made->setup();
        EXPECT_TRUE(set_up) << set_up.error().to_string();
        // Binding the grants takes a shared pointer, so ownership moves from the unique one before
        // that call.
        std::shared_ptr<NyApp> shared = std::move(made);
        NyApp::bind_and_seal_resource_grants(shared);
        return shared;
    }

    // Waits for a line of the app's worker that starts with `text` after the worker prefix.
    std::optional<std::string> line(std::string const& text)
    {
        // Holds the first matching line, or stays empty when the wait runs out. The worker part of
        // the prefix varies, so the search looks for the closing bracket followed by the text.
        std::optional<std::string> found;
        eventually([&] {
            for (auto const& message : logs.messages())
                if (message.starts_with("[Worker ") && message.find("] " + text) != std::string::npos) {
                    found = message;
                    return true;
                }
            return false;
        });
        return found;
    }

    // Whether such a line was logged already, without waiting.
    bool logged(std::string const& text)
    {
        // A false result says only that the line is not there yet. It proves something only after
        // a later step of the same worker has been seen.
        return std::ranges::any_of(logs.messages(), [&](std::string const& message) {
            return message.starts_with("[Worker ") && message.find("] " + text) != std::string::npos;
        });
    }

    CreatePageResult create_page(std::shared_ptr<NyApp> const& app, std::optional<std::string> instance_id)
    {
        auto [ack, answer] = base::make_oneshot<CreatePageResult>();
        EXPECT_TRUE(workers.pool->create_page_svc_with_ack(app, "pages/home/index", std::move(instance_id), std::move(ack)));
        // A worker that stays silent gives "no answer", which differs from the errors the tests
        // expect, so a timeout can't pass for a refusal.
        if (answer.wait_for(5s) != base::OneShotStatus::Ready)
            return std::unexpected(std::string("no answer"));
        return *answer.take();
    }

    // Declared before the workers, so the capture is in place when they start and is destroyed
    // after them.
    LogCapture logs;
    WorkerBed workers;
};

// The rights to pass over a file's mode go before the bed's worker threads start, so that
// theirs go too.
struct BuiltinLogic : ::testing::Test {
    velmora::testing::WithoutPermissionOverride as_a_user;
    LogCapture logs;
    WorkerBed workers;
};

TEST_F(BuiltinLogic, ALogicScriptOfTheBundleThatCannotBeReadFailsAsUnreadableNotAsMissing)
{
    auto const id = AppBed::unique_id("app.shipped-logic");
    register_builtin_asset_bundle(id);
    auto& bed = workers.bed;
    // Marks the bed as bundled before the app is made; the assertion on is_builtin_bundle below
    // confirms that the app was taken as one.
    bed.bundled = true;
    bed.write_package(bed.bundle(id), id);
    std::ofstream(bed.bundle(id) / "logic.js") << "globalThis.ran = true;";
    // The mode is cleared only after the script is written, since the stream could not open the
    // file otherwise.
    fs::permissions(bed.bundle(id) / "logic.js", fs::perms::none);
    auto const install = bed.dir.path() / "installs" / id;
    // The recorded install folder is left empty, so the only logic script there is lies in the
    // bundle.
    fs::create_directories(install);
    bed.record = metadata::NyAppRecord { .nyappid = id, .fingermark = "fp", .install_path = install };
    auto made = NyApp::new_(id, bed.platform, workers.pool, update::Channel::Release, bed.store());
    ASSERT_TRUE(made) << made.error().to_string();
    std::shared_ptr<NyApp> app = std::move(*made);
    NyApp::bind_and_seal_resource_grants(app);
    ASSERT_TRUE(app->is_builtin_bundle());
    ASSERT_TRUE(workers.pool->create_app_svc(app));
    std::optional<std::string> failed;
    eventually([&] {
        for (auto const& message : logs.messages())
            if (message.find("Failed to load logic source: ") != std::string::npos)
                failed = message;
        return failed.has_value();
    });
    ASSERT_TRUE(failed);
    // The message names the script by app id and file, and the system's reason follows in the
    // brackets. Both are checked, since "Permission denied" is what tells an unreadable script
    // from a missing one.
    EXPECT_NE(failed->find(fmt::format("failed to read builtin nyapp logic: {}/logic.js (", id)), std::string::npos) << *failed;
    EXPECT_NE(failed->find("Permission denied"), std::string::npos) << *failed;
}

// The file exists and could run, so the refusal rests on its extension alone.
TEST_F(ServiceMessages, AnEntryThatIsNotJavaScriptKeepsTheContextWithoutLogic)
{
    auto mjs = app("app.mjs", "globalThis.ran = true;", "logic.mjs");
    ASSERT_TRUE(workers.pool->create_app_svc(mjs));
    auto failed = line("Failed to load logic source: ");
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("nyapp logic entry must be a .js file: logic.mjs"), std::string::npos) << *failed;
    // Replies are JSON text, so the string undefined comes back with its quotes.
    EXPECT_EQ(workers.eval(mjs, "typeof ran"), EvalReply(R"("undefined")")) << "the context is kept, the script not run";
}

// A package placed by hand may carry links: the logic script is read only when it resolves
// inside the package folder, however its links chain.
TEST_F(ServiceMessages, ALogicScriptLinkedOutOfThePackageIsNotRun)
{
    struct Case {
        std::string_view name;
        std::function<void(fs::path const& dir, fs::path const& outside)> link;
        bool runs;
    };
    // The outside script lies beside the package folder, one level up.
    auto const outside_of = [](fs::path const& dir) { return dir.parent_path() / "outside.js"; };
    Case const cases[] = {
        { "absolute link out", [](fs::path const& dir, fs::path const& outside) { fs::create_symlink(outside, dir / "logic.js"); }, false },
        { "relative link up",
            [](fs::path const& dir, fs::path const&) { fs::create_symlink("../outside.js", dir / "logic.js"); }, false },
        { "chain of links that each look inside",
            [](fs::path const& dir, fs::path const&) {
                fs::create_directory_symlink(".", dir / "y");
                fs::create_symlink("y/..", dir / "x");
                fs::create_symlink("x/outside.js", dir / "logic.js");
            },
            false },
        { "link that stays inside",
            [](fs::path const& dir, fs::path const&) {
                fs::create_directories(dir / "src");
                std::ofstream(dir / "src" / "real.js") << "globalThis.ran = 'inside';";
                fs::create_symlink("src/real.js", dir / "logic.js");
            },
            true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto linked = app("app.linked", "");
        auto const dir = linked->nyapp_dir();
        std::ofstream(outside_of(dir)) << "globalThis.ran = 'outside';";
        // The helper wrote an empty logic.js, and a link can't be created over an existing file.
        fs::remove(dir / "logic.js");
        c.link(dir, outside_of(dir));
        ASSERT_TRUE(workers.pool->create_app_svc(linked));
        if (c.runs) {
            // Polls because the script may not have run when the first evaluation is answered;
            // String() turns a value not yet set into plain text.
            EXPECT_TRUE(eventually([&] { return workers.eval(linked, "String(globalThis.ran)") == EvalReply(R"("inside")"); }));
            continue;
        }
        std::optional<std::string> failed;
        // The log keeps the lines of the earlier cases, so the message must also name this app's
        // own logic.js, or an old failure would match.
        eventually([&] {
            for (auto const& message : logs.messages())
                if (message.find("Failed to load logic source: ") != std::string::npos
                    && message.find((dir / "logic.js").string()) != std::string::npos)
                    failed = message;
            return failed.has_value();
        });
        ASSERT_TRUE(failed);
        EXPECT_NE(failed->find("path leads outside its folder"), std::string::npos) << *failed;
        EXPECT_EQ(workers.eval(linked, "typeof ran"), EvalReply(R"("undefined")")) << "the script outside never ran";
    }
}

// What the script did before it threw stays in the context.
TEST_F(ServiceMessages, AThrowingLogicScriptIsLoggedAndItsContextKept)
{
    auto throwing = app("app.throwing", "globalThis.before = 1; throw new TypeError('logic exploded');");
    ASSERT_TRUE(workers.pool->create_app_svc(throwing));
    auto failed = line("eval logic JS failed: ");
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("logic exploded"), std::string::npos) << *failed;
    // Numbers are written as doubles in the reply, so 1 reads "1.0".
    EXPECT_EQ(workers.eval(throwing, "before"), EvalReply("1.0"));
}

// The engine's place of the fault reaches the log: the logic file's name and the line.
TEST_F(ServiceMessages, AFaultInTheLogicScriptIsLoggedWithItsFileAndLine)
{
    struct Case {
        char const* stem;
        char const* source;
        char const* error;
    };
    for (auto const& c : { Case { "app.syntax", "globalThis.a = 1;\nglobalThis.b = 2;\nfunction (\n", "SyntaxError" },
             Case { "app.thrown", "globalThis.a = 1;\n\nnull.field;\n", "TypeError" } }) {
        SCOPED_TRACE(c.stem);
        auto faulty = app(c.stem, c.source);
        ASSERT_TRUE(workers.pool->create_app_svc(faulty));
        std::optional<std::string> failed;
        eventually([&] {
            for (auto const& message : logs.messages())
                if (message.find("eval logic JS failed: ") != std::string::npos && message.find(c.error) != std::string::npos)
                    failed = message;
            return failed.has_value();
        });
        ASSERT_TRUE(failed);
        EXPECT_NE(failed->find("logic.js:3"), std::string::npos) << *failed;
    }
}

// Unlike a script that throws, a rejected wait leaves the worker without a context for the app.
TEST_F(ServiceMessages, ARejectedDevelopmentMockWaitStopsTheLogicBeforeItRuns)
{
    auto mocked = app("app.mocks-reject", "globalThis.ran = true;");
    ASSERT_TRUE(workers.pool->create_app_svc(mocked));
    auto stopped = line("Logic was not started: ");
    ASSERT_TRUE(stopped);
    EXPECT_NE(stopped->find("mocks unavailable"), std::string::npos) << *stopped;
    EXPECT_FALSE(logged("Successfully loaded logic JS")) << "the logic never ran";
    // The worker holds no context for the app, so a page cannot be made in it.
    EXPECT_EQ(create_page(mocked, std::nullopt), CreatePageResult(std::unexpected(std::string("JS context not available"))));
    EXPECT_TRUE(line("create_in_ctx: JS context not available"));
}

TEST_F(ServiceMessages, AFailingExtensionIsLoggedByPositionAndTheLogicStillRuns)
{
    auto refused = app("app.extension-fails", "globalThis.ran = true;");
    ASSERT_TRUE(workers.pool->create_app_svc(refused));
    // The log gives the extension's position after the #, not its name, so the test matches only
    // up to there.
    auto failed = line("Failed to initialize user extension #");
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("extension refused"), std::string::npos) << *failed;
    EXPECT_TRUE(line("Successfully loaded logic JS"));
    EXPECT_EQ(workers.eval(refused, "ran"), EvalReply("true"));
}

// The marker extension runs for the standard session and is left out for both control sessions,
// while the app's own logic runs in all three.
TEST_F(ServiceMessages, PrivilegedSessionsRunOnlyTrustedExtensions)
{
    // The test's extension was registered outside the host's start-up registration.
    struct Case {
        NyAppSessionClass session_class;
        char const* expected;
    };
    for (auto const& c : { Case { NyAppSessionClass::Standard, "true" }, Case { NyAppSessionClass::ControlApp, "false" },
             Case { NyAppSessionClass::ControlSurface, "false" } }) {
        SCOPED_TRACE(static_cast<int>(c.session_class));
        auto made = app("app.untrusted-marker", "globalThis.ran = true;", "logic.js", c.session_class);
        ASSERT_TRUE(workers.pool->create_app_svc(made));
        // Extensions run before the logic, so once ran is true a missing marker means the
        // extension was skipped and not that it is still to come.
        EXPECT_EQ(workers.eval(made, "ran"), EvalReply("true"));
        // Comparing with true gives false, not undefined, where the marker was never set.
        EXPECT_EQ(workers.eval(made, "globalThis.untrustedExtension === true"), EvalReply(c.expected));
    }
}

TEST_F(ServiceMessages, APageOfAnInstanceThatIsGoneIsNotCreated)
{
    auto served = app("app.pages", "globalThis.ok = 1;");
    ASSERT_TRUE(workers.pool->create_app_svc(served));
    // Waiting for the logic first makes sure a context exists, so the page is refused because of
    // its instance and not for want of a context.
    ASSERT_TRUE(line("Successfully loaded logic JS"));
    // An id that no step of this test creates, which the worker treats as an instance already
    // disposed.
    auto const gone = "0f0e0d0c-0b0a-4908-8706-050403020100";
    EXPECT_EQ(create_page(served, gone), CreatePageResult(std::unexpected(std::string("page instance disposed"))));
    EXPECT_TRUE(line(std::string("Skipped CreatePage for disposed instance ") + gone));
    // Removing a page the logic never had changes nothing and is not logged.
    EXPECT_TRUE(workers.pool->terminate_page_svc(served, "pages/home/index", gone));
    EXPECT_EQ(workers.eval(served, "ok"), EvalReply("1.0"));
    EXPECT_FALSE(logged("Removed page")) << "the evaluation ran after the removal on the same worker";
}

}
}
