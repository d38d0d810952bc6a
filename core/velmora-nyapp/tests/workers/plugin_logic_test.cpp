/*
 * Tests how an app's scripts load plugins: requirePlugin looks the plugin up among the configured
 * ones, installs it when its folder is missing, picks the logic file, runs it and resolves with
 * the API that file registered. The fixture supplies a temporary store, a map of configured
 * plugins and a fake installer, and hands them to the plugin runtime in SetUp. A typical test puts
 * a plugin on disk, awaits a script expression through settle and compares the JSON value or the
 * rejection text. Globals set by the plugin scripts show whether a script ran, which the promise
 * alone can't tell.
 */
#include "workers/page_runtime_script_fixture.h"

#include <velmora/nyapp/workers/app_runtime_context.h>
#include <velmora/nyapp/workers/plugin_logic.h>
#include <velmora/nyapp/store/plugin_paths.h>
#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

namespace velmora::nyapp::testing {
namespace {

namespace fs = std::filesystem;

// The plugin source: counts its evaluations in `__loads[name]` and registers `api`.
std::string plugin_source(std::string_view name, std::string_view api)
{
    // The doubled braces come out as a literal {}. The api text is pasted in as script, so it can
    // be an object literal or a bare value: "0" gives registerPlugin('falsy', 0).
    return fmt::format("globalThis.__loads = globalThis.__loads || {{}}; __loads['{0}'] = (__loads['{0}'] || 0) + 1; "
                       "registerPlugin('{0}', {1});",
        name, api);
}

// Installs into the store from another thread, as a download would finish.
class FakeInstaller final : public PluginInstaller {
public:
    explicit FakeInstaller(fs::path data_dir)
        : m_data_dir(std::move(data_dir))
    {
    }
    void install(std::string name, NyPlugin plugin, std::move_only_function<void(std::expected<void, NyAppError>)> done) override
    {
        // Counted before the outcome is known, so a failed install counts too.
        ++calls;
        // The join lets install return only after done has run, so `this` outlives the thread and
        // tests can read calls without a lock. done still runs off the caller's thread.
        std::thread([this, name, plugin, done = std::move(done)]() mutable {
            if (fail) {
                done(std::unexpected(NyAppError::io("boom")));
                return;
            }
            auto const folder = plugin_paths::get_plugin_dir(m_data_dir, name, plugin.version);
            fs::create_directories(folder);
            // The temporary stream closes at the end of this statement, so the script is complete
            // on disk before done reports success. It is named logic.js whatever plugin.main says.
            std::ofstream(folder / "logic.js") << plugin_source(name, "{ fresh: true }");
            done({});
        }).join();
    }
    int calls = 0;
    // When set, install reports an I/O error and writes nothing to the store.
    bool fail = false;

private:
    fs::path m_data_dir;
};

// Runs the plugin runtime over a store of its own. Tests add to m_plugins after SetUp, which works
// because the lookup reads the map when it is called.
class PluginLogicTest : public LogicScriptTest {
protected:
    void SetUp() override
    {
        LogicScriptTest::SetUp();
        ASSERT_TRUE(m_context);
        // The app pointer is empty: no NyApp object exists here, and the configured plugins come
        // from app_lookup instead.
        m_context->set_service<NyAppRuntimeCtx>(std::make_shared<NyAppRuntimeCtx>("app.plugins", std::weak_ptr<NyApp>()));
        m_installer = std::make_shared<FakeInstaller>(m_dir.path());
        auto installed = install_plugin_runtime(*m_context,
            { .data_dir = m_dir.path(),
                .installer = m_installer,
                .app_lookup = [this](script::Context&) -> std::expected<PluginApp, script::ScriptError> {
                    return PluginApp { "app.plugins", m_plugins };
                } });
        ASSERT_TRUE(installed) << installed.error().text();
    }

    // Configures a plugin and writes one file of it. The id is "id." plus the name, which the
    // owner test relies on, and main stays empty until a test sets it. No owner file is written.
    void install(std::string const& name, std::string const& version, fs::path const& file, std::string const& source)
    {
        m_plugins[name] = NyPlugin { .ny_plugin_id = "id." + name, .version = version, .main = "", .pages = {} };
        auto const folder = plugin_paths::get_plugin_dir(m_dir.path(), name, version);
        // The file may sit in a subfolder: dist/real.js needs dist to exist before the stream can
        // create it.
        fs::create_directories((folder / file).parent_path());
        std::ofstream(folder / file) << source;
    }

    // Runs `await <expression>` and gives its JSON value, or the rejection as "rejected: <text>".
    json::Value settle(std::string const& expression)
    {
        // The expression is evaluated inside the try, so a synchronous throw is reported like a
        // rejected promise. __out is cleared first because the wait below ends as soon as it is
        // defined, and a result left by an earlier call would end it at once.
        run("globalThis.__out = undefined; (async () => { try { __out = { v: await (" + expression
            + ") }; } catch (e) { __out = { e: String(e) }; } })();");
        EXPECT_TRUE(run_until_true("__out !== undefined"));
        auto const out = eval("__out");
        if (out.contains("e"))
            return "rejected: " + out["e"].get<std::string>();
        // When the object comes back without v, as JSON does with undefined, the result is null.
        return out.value("v", json::Value());
    }

    velmora::testing::TempDir m_dir { "pagework-plugins" };
    std::map<std::string, NyPlugin> m_plugins;
    std::shared_ptr<FakeInstaller> m_installer;
};

// Dots within a name, spaces and non-ASCII letters pass. The empty name, the two dot names, both
// kinds of slash and control characters do not.
TEST(PluginNames, OnlyPlainNamesReachTheStore)
{
    for (std::string_view name : { "maps", "maps-v2", "1.0.3", "a b", "名字" })
        EXPECT_TRUE(is_plain_plugin_name(name)) << name;
    // The explicit length keeps the null character in the view; built from the literal alone it
    // would end after "a".
    std::string_view const refused[] = { "", ".", "..", "../evil", "a/b", "a\\b", std::string_view("a\0b", 3), "a\nb" };
    for (auto name : refused)
        EXPECT_FALSE(is_plain_plugin_name(name)) << name;
    // These are ordinary letters, so only the length can be the reason for the refusal.
    EXPECT_FALSE(is_plain_plugin_name(std::string(256, 'a')));
}

// A refused main is not an error: the folder's logic.js is given in its place.
TEST(PluginNames, LogicFileIsMainOnlyWhenItStaysInsideTheFolder)
{
    velmora::testing::TempDir dir("pagework-main");
    auto const folder = plugin_paths::get_plugin_dir(dir.path(), "p", "1.0.0");
    dir.write(fs::relative(folder / "logic.js", dir.path()), "x");
    dir.write(fs::relative(folder / "dist/main.js", dir.path()), "x");
    // This file exists, so "../outside.js" is turned down for where it leads and not because
    // nothing is there.
    dir.write(fs::relative(folder.parent_path() / "outside.js", dir.path()), "x");
    struct Case {
        std::string main;
        fs::path expected;
    };
    // "./dist/main.js" names a file that exists inside the folder and still falls back, so the
    // spelling of main counts as well as its target.
    for (auto const& c : { Case { "", "logic.js" }, Case { "dist/main.js", "dist/main.js" }, Case { "../outside.js", "logic.js" },
             Case { "/etc/passwd", "logic.js" }, Case { "./dist/main.js", "logic.js" }, Case { "dist\\main.js", "logic.js" } }) {
        SCOPED_TRACE(c.main);
        auto const file = get_plugin_logic_js(dir.path(), "p", NyPlugin { .ny_plugin_id = "", .version = "1.0.0", .main = c.main, .pages = {} });
        ASSERT_TRUE(file);
        EXPECT_EQ(*file, folder / c.expected);
    }
    // No value comes back for a version that has no folder, nor for a name that is not plain.
    EXPECT_FALSE(get_plugin_logic_js(dir.path(), "p", NyPlugin { .ny_plugin_id = "", .version = "2.0.0", .main = "", .pages = {} }));
    EXPECT_FALSE(get_plugin_logic_js(dir.path(), "..", NyPlugin { .ny_plugin_id = "", .version = "p/1.0.0", .main = "", .pages = {} }));
}

TEST_F(PluginLogicTest, ConcurrentRequiresShareOneLoad)
{
    install("maps", "1.0.0", "logic.js", plugin_source("maps", "{ zoom: 3 }"));
    // The name is trimmed before the lookup, so "  maps " and "maps" meet in the same load and
    // resolve to the same object. The later require gets that object too, and the count stays at
    // 1.
    EXPECT_EQ(settle("Promise.all([requirePlugin('maps'), requirePlugin('  maps ')]).then(([a, b]) => [a === b, a.zoom])"),
        json::Value::parse("[true, 3]"));
    EXPECT_EQ(settle("requirePlugin('maps').then((api) => api === __NY_PLUGIN_REGISTRY__.maps)"), json::Value(true));
    EXPECT_EQ(eval("__loads.maps"), json::Value(1));
}

// A plugin folder placed by hand may link its logic anywhere: only a script that resolves inside
// the folder runs, and the link chains out of it are refused with the reason.
TEST_F(PluginLogicTest, LogicLinkedOutOfThePluginFolderIsNotRun)
{
    struct Case {
        std::string name;
        std::string link; // the target of logic.js, "{outside}" standing for the outside script
        bool runs;
    };
    for (auto const& c : {
             Case { "absolute", "{outside}", false },
             Case { "upward", "../../outside.js", false },
             Case { "chained", "x/../outside.js", false },
             Case { "inside", "dist/real.js", true },
         }) {
        SCOPED_TRACE(c.name);
        // The real script goes to dist/real.js because logic.js itself has to be free for the
        // link.
        install(c.name, "1.0.0", "dist/real.js", plugin_source(c.name, "{ inside: true }"));
        auto const folder = plugin_paths::get_plugin_dir(m_dir.path(), c.name, "1.0.0");
        auto const outside = folder.parent_path().parent_path() / "outside.js";
        // It registers the same plugin name, so if it ran, the require would resolve to false
        // instead of rejecting.
        std::ofstream(outside) << "globalThis.__escaped = true; registerPlugin('" + c.name + "', { inside: false });";
        // Only the "chained" case uses these two links. y is the folder itself, so x, being y/..,
        // is the folder's parent, and x/../outside.js is one level above that, where the outside
        // script lies. Read as plain text, the same path shortens to outside.js inside the folder,
        // so the links have to be resolved to see where it leads.
        fs::create_directory_symlink(".", folder / "y");
        fs::create_symlink("y/..", folder / "x");
        fs::create_symlink(c.link == "{outside}" ? outside.string() : c.link, folder / "logic.js");
        auto const loaded = settle("requirePlugin('" + c.name + "').then((api) => api.inside)");
        if (c.runs) {
            EXPECT_EQ(loaded, json::Value(true));
            continue;
        }
        // A boolean here means a script was run; stopping now avoids reading it as a string below.
        ASSERT_TRUE(loaded.is_string()) << loaded.dump();
        EXPECT_NE(loaded.get<std::string>().find("path leads outside its folder"), std::string::npos) << loaded.dump();
        EXPECT_EQ(eval("typeof __escaped"), json::Value("undefined"));
    }
}

// A script that ran to its end without registering an API is not run again, and later requires
// repeat the error. One that threw is run anew on the next require.
TEST_F(PluginLogicTest, FailedLoadsRejectAndOnlyThrowingScriptsRunAgain)
{
    install("silent", "1", "logic.js", "globalThis.__silent = (globalThis.__silent || 0) + 1;");
    install("falsy", "1", "logic.js", plugin_source("falsy", "0"));
    install("thrower", "1", "logic.js", "globalThis.__throws = (globalThis.__throws || 0) + 1; throw new TypeError('plugin broke');");
    struct Case {
        std::string expression;
        json::Value result;
    };
    // The order matters: the counters are read after two requires of the same plugin, giving 1 for
    // silent and 2 for thrower. An API of 0 counts as not registered.
    Case const cases[] = {
        { "requirePlugin('silent')", "rejected: Error: requirePlugin: plugin did not register API: silent" },
        { "requirePlugin('silent')", "rejected: Error: requirePlugin: plugin did not register API: silent" },
        { "__silent", 1 },
        { "requirePlugin('falsy')", "rejected: Error: requirePlugin: plugin did not register API: falsy" },
        { "requirePlugin('thrower')", "rejected: TypeError: plugin broke" },
        { "requirePlugin('thrower')", "rejected: TypeError: plugin broke" },
        { "__throws", 2 },
        { "requirePlugin('nope')", "rejected: Error: Plugin not configured: nope" },
        { "requirePlugin(7)", "rejected: Error: requirePlugin: plugin name must be a string" },
        { "requirePlugin('  ')", "rejected: Error: requirePlugin: plugin name is empty" },
        { "__NY_REQUIRE_PLUGIN__('  ')", "rejected: Error: requirePlugin: plugin name is empty" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(settle(c.expression), c.result);
    }
}

TEST_F(PluginLogicTest, ManifestNamesThatAreNotPlainNeverReachAPath)
{
    // A file the traversal would reach.
    auto const outside = plugin_paths::get_plugins_dir(m_dir.path()) / "logic.js";
    fs::create_directories(outside.parent_path());
    std::ofstream(outside) << "globalThis.__escaped = true;";
    m_plugins[".."] = NyPlugin { .ny_plugin_id = "x", .version = ".", .main = "", .pages = {} };
    // The name is plain here and only the version climbs, so both parts have to be checked.
    m_plugins["evil"] = NyPlugin { .ny_plugin_id = "x", .version = "../..", .main = "", .pages = {} };
    EXPECT_EQ(settle("__NY_REQUIRE_PLUGIN__('..')"), json::Value("rejected: Error: Invalid plugin name or version: ..@."));
    EXPECT_EQ(settle("__NY_REQUIRE_PLUGIN__('evil')"), json::Value("rejected: Error: Invalid plugin name or version: evil@../.."));
    EXPECT_EQ(eval("globalThis.__escaped === undefined"), json::Value(true));
    // The refusal comes before the installer is asked, although neither plugin was installed.
    EXPECT_EQ(m_installer->calls, 0);
}

TEST_F(PluginLogicTest, MissingPluginsAreInstalledFirst)
{
    m_plugins["fresh"] = NyPlugin { .ny_plugin_id = "id.fresh", .version = "2.0.0", .main = "", .pages = {} };
    EXPECT_EQ(settle("requirePlugin('fresh').then((api) => api.fresh)"), json::Value(true));
    EXPECT_EQ(m_installer->calls, 1);

    // This stays set for the rest of the test, so a download attempted for hollow would show up as
    // an install error.
    m_installer->fail = true;
    m_plugins["broken"] = NyPlugin { .ny_plugin_id = "id.broken", .version = "1", .main = "", .pages = {} };
    EXPECT_EQ(settle("requirePlugin('broken')"), json::Value("rejected: Error: Failed to download/install plugin broken: I/O error: boom"));

    // An installed folder without its logic file is not downloaded again.
    install("hollow", "1", "other.txt", "");
    EXPECT_EQ(settle("requirePlugin('hollow')"), json::Value("rejected: Error: Plugin logic.js not found: hollow"));
    // The two calls are those for fresh and broken.
    EXPECT_EQ(m_installer->calls, 2);

    install("module", "1", "main.mjs", "export default 1;");
    // install leaves main empty, so it is set afterwards.
    m_plugins["module"].main = "main.mjs";
    auto const rejected = settle("requirePlugin('module')");
    EXPECT_TRUE(rejected.get<std::string>().starts_with("rejected: Error: unsupported script file")) << rejected;
    EXPECT_EQ(eval("(() => { try { requirePlugin; return 'ok'; } catch (e) { return String(e); } })()"), json::Value("ok"));
}

// The owner file names the plugin id a version was installed for. On a mismatch the require
// rejects before the script runs, and the installer is not called to replace the folder.
TEST_F(PluginLogicTest, AVersionInstalledForAnotherPluginIdIsNeverRun)
{
    install("maps", "1.0.0", "logic.js", plugin_source("maps", "{ zoom: 3 }"));
    std::ofstream(plugin_paths::plugin_owner_file(m_dir.path(), "maps", "1.0.0")) << "id.someone-else";
    EXPECT_EQ(settle("requirePlugin('maps')"),
        json::Value("rejected: Error: Plugin maps@1.0.0 is installed for nyPluginId id.someone-else, not id.maps"));
    EXPECT_EQ(eval("globalThis.__loads === undefined"), json::Value(true));
    EXPECT_EQ(m_installer->calls, 0);

    // Recorded for this app's plugin, the same folder loads.
    std::ofstream(plugin_paths::plugin_owner_file(m_dir.path(), "maps", "1.0.0")) << "id.maps";
    // The earlier refusal is not remembered: the owner file is read again on this require.
    EXPECT_EQ(settle("requirePlugin('maps').then((api) => api.zoom)"), json::Value(3));
}

TEST_F(PluginLogicTest, OnlyPluginPagePathsLoadAPlugin)
{
    install("maps", "1", "logic.js", plugin_source("maps", "{}"));
    struct Case {
        std::string_view path;
        bool loads;
    };
    // The loading case must come last, since __loads lives on in the shared context.
    // "plugin//pages/a" has an empty plugin name and, like an ordinary page, reports success
    // without loading.
    for (auto const& c : { Case { "pages/index", false }, Case { "plugin//pages/a", false }, Case { "plugin/maps/pages/a", true } }) {
        SCOPED_TRACE(c.path);
        std::optional<std::expected<void, script::ScriptError>> outcome;
        ensure_plugin_logic_loaded_for_page_path(m_context, { .data_dir = m_dir.path(), .installer = m_installer,
            .app_lookup = [this](script::Context&) -> std::expected<PluginApp, script::ScriptError> { return PluginApp { "a", m_plugins }; } },
            c.path, [&](auto result) { outcome = std::move(result); });
        // The callback writes to a local by reference, so the loop is run until it has fired.
        ASSERT_TRUE(m_runtime->loop().run_for([&] { return outcome.has_value(); }, 5s));
        EXPECT_TRUE(*outcome);
        EXPECT_EQ(eval("(globalThis.__loads || {}).maps === 1"), json::Value(c.loads));
    }
}

}
}
