/*
 * Installs the ny API into a script context for different kinds of app and checks, from inside
 * scripts, what is there and how calls end. A test builds its app facts with app_info() or
 * featured(), hands them to install_ny_api, and then reads results through eval() or outcome().
 * shape() flattens the installed tree into text lines, which are compared with a fixed shape and
 * with the member table. The fixture owns the feature record and the configuration that the
 * installed API refers to. Tests of a closed app install first and set a shared flag afterwards,
 * so that it is the later calls that fail.
 */
#include "logic_fixture.h"
#include "ny/ny_bindings.h"
#include "ny_api_shape.h"

#include <velmora/logic/call/capability.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/ny/ny_api.h>
#include <velmora/logic/ny/ny_members.h>

#include <velmora/app_context/app_config.h>

#include <cctype>
#include <map>
#include <sstream>

namespace velmora::logic::testing {
namespace {

using nyapp::NyAppSessionClass;

// Every line of the shape: "path length" for functions, "path \"text\"" for strings and
// "path get" for getters; functions whose `name` differs from their key are listed apart.
constexpr std::string_view SHAPE_WALKER = R"((() => {
    const lines = [];
    const misnamed = [];
    const visit = (path, key, value) => {
        if (typeof value === "function") {
            lines.push(`${path} ${value.length}`);
            if (value.name !== key) misnamed.push(path);
        } else if (typeof value === "object" && value !== null) {
            for (const inner of Object.keys(value)) visit(`${path}.${inner}`, inner, value[inner]);
        } else {
            lines.push(`${path} ${JSON.stringify(value)}`);
        }
    };
    visit("ny", "ny", ny);
    for (const [name, proto] of Object.entries(prototypes)) {
        for (const key of Object.getOwnPropertyNames(proto)) {
            if (key === "constructor") continue;
            const descriptor = Object.getOwnPropertyDescriptor(proto, key);
            if (descriptor.get) lines.push(`${name}.prototype.${key} get`);
            else visit(`${name}.prototype.${key}`, key, descriptor.value);
        }
    }
    return { lines, misnamed };
})())";

// The order of the lines is kept, because the caller compares order too. Empty lines are dropped,
// so the shape's text may start or end with a line break.
std::vector<std::string> shape_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::istringstream stream { std::string(text) };
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// Each test gets its own record and configuration. They are members because the app facts refer to
// them after the function that built those facts has returned.
class NyApi : public LogicScriptTest {
protected:
    // A host whose configuration asks for launch at login and notifications, which it supports.
    LogicAppInfo featured(NyAppSessionClass session_class)
    {
        // Asking for a feature and being able to offer it are separate facts: this line is the
        // configuration's request, and autostart_is_supported below is the host's answer.
        m_config.capabilities = app_context::CapabilitiesConfig { .notifications = true, .autostart = true };
        auto info = app_info(session_class, m_record);
        // The lambda hands out a pointer to the fixture's own configuration, not a copy, so the
        // facts must not be used after the fixture is gone.
        info.host_facts.app_config = [this] { return &m_config; };
        info.host_facts.autostart_is_supported = [] { return true; };
        return info;
    }

    // Some classes, such as JSSurface and NyFile, have no global constructor, so a script cannot
    // reach their prototypes by name. They are looked up natively and placed in a global called
    // prototypes, which stays there after the walk for the test's own scripts.
    json::Value shape()
    {
        JSObjectRef prototypes = JSObjectMake(ctx(), nullptr, nullptr);
        // The walker goes through the entries in the order they were added, so this list sets the
        // order of the prototype lines in the result.
        for (auto name : { "JSUpdateManager", "JSMessagePort", "JSSurface", "JSVideoContext", "NyFile" }) {
            auto found = script::find_class(ctx(), name);
            EXPECT_TRUE(found) << name;
            // A class that is not found has been reported by name above; skipping it lets the walk
            // go on and show the remaining differences.
            if (found)
                script::set_property(ctx(), prototypes, name, found->prototype);
        }
        script::set_property(ctx(), JSContextGetGlobalObject(ctx()), "prototypes", prototypes);
        return eval(SHAPE_WALKER);
    }

    // The outcome of calling `expression` (sync or async) as [code, bizCode, detail].
    json::Value outcome(std::string const& expression)
    {
        // await takes a plain value as well as a promise, and a call that throws at once lands in
        // the same catch as a rejection, so both kinds of function give the same answer. settled
        // is cleared first, or the wait below could end on the previous call's result. A success
        // is the one-element array ["resolved"].
        std::string const source = fmt::format(R"(
            globalThis.settled = undefined;
            (async () => {{ try {{ await ({}); settled = ["resolved"]; }}
                catch (e) {{ settled = [e.code, e.data?.bizCode ?? null, e.data?.detail ?? null]; }} }})();
        )", expression);
        // Trouble in running the script comes back as a plain string, not an array, so it cannot
        // be mistaken for an outcome of the call.
        if (!m_context->evaluate(source))
            return "error: could not run";
        if (!run_until_true("settled !== undefined"))
            return "error: never settled";
        return eval("settled");
    }

    // Shared with the app facts, so a test can count the recorded feature snapshots after the
    // installation.
    std::shared_ptr<FeatureRecord> m_record = std::make_shared<FeatureRecord>();
    app_context::AppConfig m_config;
};

TEST_F(NyApi, ControlAppWithEveryFeatureGetsTheWholeApiInOrderWithExactNamesAndLengths)
{
    ASSERT_TRUE(install_ny_api(*m_context, featured(NyAppSessionClass::ControlApp)));
    auto walked = shape();
    ASSERT_TRUE(walked.is_object()) << walked.dump();
    // Both sides are vectors, so a member that moved fails here just like one that is absent or
    // has another length.
    EXPECT_EQ(walked["lines"].get<std::vector<std::string>>(), shape_lines(FULL_NY_SHAPE));
    EXPECT_EQ(walked["misnamed"], json::Value::array());
    // The two constructors a script can name are told apart from the three classes known by
    // prototype alone. This has to follow shape(), which creates the prototypes global read at the
    // end. A getter's function is named "get path", not "path", by the language's own rule.
    EXPECT_EQ(eval(R"([typeof JSUpdateManager, typeof JSVideoContext, typeof JSSurface, typeof JSMessagePort, typeof NyFile,
        Object.keys(globalThis).includes("JSUpdateManager"), Object.getOwnPropertyDescriptor(prototypes.NyFile, "path").get.name])"),
        json::Value::parse(R"(["function", "function", "undefined", "undefined", "undefined", true, "get path"])"));
}

// The member table the reference of the API is generated from is the one the API is installed
// from: every function the Control app with every feature gets is in it with its length (but
// `ny.supports`, installed with the feature snapshot), and every entry of it is installed.
TEST_F(NyApi, TheMemberTableHoldsExactlyTheInstalledFunctions)
{
    ASSERT_TRUE(install_ny_api(*m_context, featured(NyAppSessionClass::ControlApp)));
    auto walked = shape();
    ASSERT_TRUE(walked.is_object()) << walked.dump();
    std::map<std::string, std::string> installed;
    // The last space separates the path from its description, so "ny.x 2" gives "ny.x" and "2". A
    // string member such as ny.x "dev" leaves a piece that starts with a quote, and is skipped
    // because the table lists functions and the getter.
    for (auto const& line : walked["lines"].get<std::vector<std::string>>()) {
        auto const space = line.rfind(' ');
        auto const what = line.substr(space + 1);
        // std::isdigit is undefined for negative values, which a plain char can hold, hence the
        // cast.
        if (what == "get" || std::isdigit(static_cast<unsigned char>(what.front())))
            installed.emplace(line.substr(0, space), what);
    }
    installed.erase("ny.supports");
    std::map<std::string, std::string> tabled;
    // NyFile.prototype.path is a getter, which the walker writes as "get", so its tabled length is
    // replaced by that word.
    for (auto const& member : ny_member_table())
        tabled.emplace(std::string(member.path),
            member.path == "NyFile.prototype.path" ? std::string("get") : std::to_string(member.length));
    // Comparing whole maps catches a difference in either direction: a function installed but not
    // tabled, or tabled but not installed. Order plays no part here.
    EXPECT_EQ(tabled, installed);
}

TEST_F(NyApi, AGuestWithoutOptionalFeaturesLacksTheirNamespacesButKeepsPrivilegedFunctions)
{
    ASSERT_TRUE(install_ny_api(*m_context, app_info(NyAppSessionClass::Standard)));
    // The optional namespaces are absent, not present and refusing, so a script can test for them
    // with typeof.
    EXPECT_EQ(eval(R"([ny.host.control, ny.host.cache, ny.host.autostart, ny.host.notification].map(v => typeof v))"),
        json::Value::parse(R"(["undefined", "undefined", "undefined", "undefined"])"));
    // Privileged functions are there even for a guest, since the refusal happens at the call.
    // ny.supports follows the features: banner yes, notification no.
    EXPECT_EQ(eval(R"([typeof ny.host.banner.show, typeof ny.host.exit, typeof ny.host.screenshot, typeof ny.shell.openApp,
        typeof ny.tray.setIcon, ny.supports("app.banner"), ny.supports("app.notification")])"),
        json::Value::parse(R"(["function", "function", "function", "function", "function", true, false])"));
}

TEST_F(NyApi, NothingIsFrozenAndScriptsMayReplaceOrDeleteMembers)
{
    ASSERT_TRUE(install_ny_api(*m_context, app_info(NyAppSessionClass::Standard)));
    // The flags are collected into before ahead of the two edits, so they describe the API as
    // installed. The last two values then show that the assignment and the delete took effect.
    EXPECT_EQ(eval(R"(
        const d = Object.getOwnPropertyDescriptor(ny.fs, "write");
        const e = Object.getOwnPropertyDescriptor(ny.env, "USER_DATA_PATH");
        const before = [Object.isFrozen(ny), Object.isSealed(ny.host), Object.isExtensible(ny.fs),
            d.writable, d.enumerable, d.configurable, e.writable, e.enumerable, e.configurable,
            Object.getPrototypeOf(ny.surface) === Object.prototype];
        ny.vibrateShort = 1;
        delete ny.host.exit;
        [...before, ny.vibrateShort, "exit" in ny.host]
    )"),
        json::Value::parse("[false, false, true, true, true, true, true, true, true, true, 1, false]"));
}

TEST_F(NyApi, ASecondInstallationKeepsSnapshotNamespacesAndClassesAndReplacesFunctions)
{
    ASSERT_TRUE(install_ny_api(*m_context, app_info(NyAppSessionClass::Standard, m_record)));
    // The old objects are kept in first so that they can be compared by identity later. ny.fs.mine
    // is a mark that survives only if the namespace object itself is reused.
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.first = { supports: ny.supports, vibrate: ny.vibrateShort, banner: ny.host.banner,
            displayLanguage: ny.host.displayLanguage, JSUpdateManager, applyUpdate: JSUpdateManager.prototype.applyUpdate };
        for (const name of ["env", "host", "clipboard", "surface", "shell", "navigationBar", "tabBar", "tray", "fs"])
            first[name] = ny[name];
        ny.fs.mine = "kept";
    )"));
    // Just the runtime is set up again; the app stays bound from the first installation.
    ASSERT_TRUE(NyLogicRuntime::init(*m_context));
    // Still one entry: the second run reuses the feature snapshot and does not record another.
    EXPECT_EQ(m_record->entries.size(), 1u);
    // Top-level namespaces, ny.supports and the class with its prototype method keep their
    // identity. Functions are made anew, and so are ny.host.banner and ny.host.displayLanguage,
    // which lie one level deeper.
    EXPECT_EQ(eval(R"([
        ["env", "host", "clipboard", "surface", "shell", "navigationBar", "tabBar", "tray", "fs"].every(n => first[n] === ny[n]),
        first.supports === ny.supports, first.vibrate === ny.vibrateShort, first.banner === ny.host.banner,
        first.displayLanguage === ny.host.displayLanguage, first.JSUpdateManager === JSUpdateManager,
        first.applyUpdate === JSUpdateManager.prototype.applyUpdate, ny.fs.mine])"),
        json::Value::parse(R"([true, true, false, false, false, true, true, "kept"])"));
}

TEST_F(NyApi, WithoutAGlobalNyTheSnapshotIsRecordedAndNothingIsInstalled)
{
    ASSERT_TRUE(m_context->evaluate("delete globalThis.ny;"));
    // The installation fails because there is no ny object to fill. The record still gains its
    // entry, so the features are recorded before ny is needed, and a caller cannot take a recorded
    // snapshot as proof of success.
    auto installed = install_ny_api(*m_context, app_info(NyAppSessionClass::Standard, m_record));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().name, "TypeError");
    EXPECT_EQ(m_record->entries.size(), 1u);
    EXPECT_EQ(eval("[typeof ny, typeof JSUpdateManager]"), json::Value::parse(R"(["undefined", "undefined"])"));
}

TEST_F(NyApi, ABrokenFeatureCatalogueEndsTheInstallationBeforeAnyNamespace)
{
    // Binding the app and setting up the runtime are done apart here, because the catalogue is
    // passed to the second step.
    ASSERT_TRUE(bind_logic_app(*m_context, app_info(NyAppSessionClass::Standard, m_record)));
    // The two entries share a key but not a predicate; the key alone makes them duplicates.
    capability::Catalogue broken = std::vector<capability::FeatureEntry> {
        { .key = "app.banner", .predicate = capability::Predicate::Banner },
        { .key = "app.banner", .predicate = capability::Predicate::Always },
    };
    auto installed = NyLogicRuntime::init(*m_context, broken);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code, std::optional<std::string>("E_INTERNAL"));
    EXPECT_EQ(*installed.error().data, json::Value({ { "bizCode", 1005 }, { "detail", "duplicate feature app.banner" } }));
    // The ny object exists but has no members, and the record below is empty too: the catalogue is
    // checked before either is touched.
    EXPECT_EQ(eval("Object.keys(ny)"), json::Value::array());
    EXPECT_TRUE(m_record->entries.empty());

    // A catalogue can also hold an error in place of its entries. Its text comes out unchanged as
    // the detail.
    auto unusable = NyLogicRuntime::init(*m_context, capability::Catalogue(std::unexpected("stored fault")));
    ASSERT_FALSE(unusable);
    EXPECT_EQ((*unusable.error().data)["detail"], "stored fault");
}

TEST_F(NyApi, HostEnvironmentFollowsTheLoadedConfiguration)
{
    m_config.env = app_context::AppEnv::Dev;
    auto info = app_info(NyAppSessionClass::Standard);
    info.host_facts.app_config = [this] { return &m_config; };
    ASSERT_TRUE(install_ny_api(*m_context, std::move(info)));
    EXPECT_EQ(eval("ny.host.env"), "dev");
}

// Every privileged member a guest can reach, with the route its refusal names.
constexpr std::pair<std::string_view, std::string_view> CONTROL_ONLY_CALLS[] = {
    { "ny.host.exit()", "ny.host.exit" },
    { "ny.host.setBadge(1)", "ny.host.setBadge" },
    { "ny.host.screenshot()", "ny.host.screenshot" },
    { "ny.host.checkUpdate()", "ny.host.checkUpdate" },
    { "ny.host.claimCustomUpdate()", "ny.host.checkUpdate" },
    { "ny.host.getServiceEnv()", "ny.host.getServiceEnv" },
    { "ny.host.toggleServiceEnv()", "ny.host.toggleServiceEnv" },
    { "ny.shell.openApp('x')", "ny.shell.openApp" },
    { "ny.shell.getApp('x')", "ny.shell.getApp" },
    { "ny.shell.getDeclared('x')", "ny.shell.getDeclared" },
    { "ny.shell.openBuiltin('x')", "ny.shell.openBuiltin" },
    { "ny.shell.openDeclared('x')", "ny.shell.openDeclared" },
    { "ny.shell.setAppDisplay({})", "ny.shell.setAppDisplay" },
    { "ny.shell.sidebarActions.replace([])", "ny.shell.sidebarActions.replace" },
    { "ny.shell.sidebarActions.update('a', {})", "ny.shell.sidebarActions.update" },
    { "ny.shell.sidebarActions.remove('a')", "ny.shell.sidebarActions.remove" },
    { "ny.tray.setIcon('i')", "ny.tray.setIcon" },
    { "ny.tray.setTitle('t')", "ny.tray.setTitle" },
    { "ny.tray.setMenu([])", "ny.tray.setMenu" },
    { "ny.tray.onClick(() => {})", "ny.tray.onClick" },
    { "ny.tray.show()", "ny.tray.show" },
    { "ny.tray.hide()", "ny.tray.hide" },
};

// Both classes get a host with the optional features on, so a refusal here comes from the session
// class and not from an absent feature. The expected route is listed apart from the call because
// the two can differ: claimCustomUpdate is refused under the name ny.host.checkUpdate.
TEST_F(NyApi, PrivilegedFunctionsRefuseGuestsAndControlSurfacesOnEveryCall)
{
    for (auto session_class : { NyAppSessionClass::Standard, NyAppSessionClass::ControlSurface }) {
        // A new context for each class keeps functions installed for the previous one from
        // answering, since a second installation in the same context reuses part of the first.
        m_context = new_context();
        ASSERT_TRUE(install_ny_api(*m_context, featured(session_class)));
        for (auto const& [call, route] : CONTROL_ONLY_CALLS) {
            SCOPED_TRACE(call);
            // The second attempt shows that a refusal leaves nothing behind that would let the
            // same call through.
            for (int attempt = 0; attempt < 2; ++attempt) {
                EXPECT_EQ(outcome(std::string(call)),
                    json::Value({ "E_PERMISSION_DENIED", 3000, fmt::format("{} is only available in the Control app", route) }));
            }
        }
        // Members open to every app let the guest through to the service itself, and a guest
        // comes forward only with a fresh banner grant.
        EXPECT_EQ(outcome("ny.host.banner.show({})")[2], "ny.host.banner.show title is required");
        // Only the code and the number are compared for this call, not its detail.
        auto const forward = outcome("ny.surface.bringToFront()");
        EXPECT_EQ(forward[0], "E_PERMISSION_DENIED");
        EXPECT_EQ(forward[1], 3000);
        // This namespace exists because featured() turned notifications on; reaching the complaint
        // about the title proves that the guest got past any admission check.
        EXPECT_EQ(outcome("ny.host.notification.show({})")[2], "ny.host.notification.show title is required");
    }
}

TEST_F(NyApi, TheControlAppIsAdmittedToEveryPrivilegedFunction)
{
    ASSERT_TRUE(install_ny_api(*m_context, featured(NyAppSessionClass::ControlApp)));
    std::vector<std::string> calls;
    for (auto const& [call, route] : CONTROL_ONLY_CALLS)
        calls.emplace_back(call);
    // These are added by hand because they are missing from the shared list, which holds calls
    // that a guest can reach and be refused.
    for (auto call : { "ny.host.control.displayLanguage.getPreference()", "ny.host.control.appearance.setPreference('dark')",
             "ny.host.control.appearance.watchPreference(() => {})", "ny.host.cache.size()", "ny.host.cache.clear()",
             "ny.host.autostart.isEnabled()", "ny.host.autostart.setEnabled(true)" })
        calls.emplace_back(call);
    for (auto const& call : calls) {
        SCOPED_TRACE(call);
        auto settled = outcome(call);
        // A call may still fail here for another reason, such as an argument its service rejects.
        // What counts is that it is not refused for permission and that it settles.
        EXPECT_NE(settled[0], "E_PERMISSION_DENIED") << settled.dump();
        EXPECT_NE(settled, "error: never settled");
    }
}

TEST_F(NyApi, PendingFunctionsAnswerNotSupportedInTheirOwnShape)
{
    ASSERT_TRUE(install_ny_api(*m_context, app_info(NyAppSessionClass::Standard)));
    // A member whose subsystem has not landed is defined from its description alone.
    static constexpr detail::Binding pending[] = {
        { "ny.laterSync", 1, detail::Shape::Function },
        { "ny.laterAsync", 0, detail::Shape::Async },
    };
    // The name is a created JavaScriptCore string, which the caller owns and has to release once
    // the property has been read.
    JSStringRef name = JSStringCreateWithUTF8CString("ny");
    JSValueRef ny = JSObjectGetProperty(ctx(), JSContextGetGlobalObject(ctx()), name, nullptr);
    JSStringRelease(name);
    // The lookup passes no place for an exception, so a null or non-object result is caught here,
    // before the conversion below.
    ASSERT_TRUE(ny && JSValueIsObject(ctx(), ny));
    ASSERT_TRUE(detail::define_bindings(ctx(), JSValueToObject(ctx(), ny, nullptr), pending));
    // The plain function throws at the call, while the async one returns a promise that rejects.
    // The empty catch handler marks that rejection as handled, since its content is checked
    // through outcome() below.
    EXPECT_EQ(eval(R"(
        const sync = (() => { try { ny.laterSync("v"); return "returned"; } catch (e) { return [e.code, e.message, e.data.bizCode, e.data.detail]; } })();
        const promise = ny.laterAsync();
        promise.catch(() => {});
        [sync, promise instanceof Promise]
    )"),
        json::Value::parse(R"([["E_NOT_SUPPORTED", "Feature not supported", 6000, "ny.laterSync is not supported on this host yet"], true])"));
    EXPECT_EQ(outcome("ny.laterAsync()"),
        json::Value::parse(R"(["E_NOT_SUPPORTED", 6000, "ny.laterAsync is not supported on this host yet"])"));
}

TEST_F(NyApi, CallsFromAClosedAppFailWithTheLookupError)
{
    auto info = app_info(NyAppSessionClass::ControlApp);
    // The flag is shared because the facts, lambda included, are moved into the installation; the
    // test keeps its own pointer to flip it later.
    auto closed = std::make_shared<bool>(false);
    info.current_app = [closed](script::Context&) -> std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError> {
        if (*closed)
            return std::unexpected(i18n::plain_error(i18n::E_ABORT, "NyApp session has been terminated"));
        // While open, the lookup succeeds with a null app, which is enough for the installation to
        // go through.
        return std::shared_ptr<nyapp::NyApp>();
    };
    ASSERT_TRUE(install_ny_api(*m_context, std::move(info)));
    *closed = true;
    // The two nulls show that the lookup's error arrives as it was made: a plain error carries no
    // data, so it has neither bizCode nor detail.
    EXPECT_EQ(outcome("ny.tray.show()"), json::Value::parse(R"(["E_ABORT", null, null])"));
    EXPECT_EQ(outcome("ny.getDeviceInfo()"), json::Value::parse(R"(["E_ABORT", null, null])"));
}

}
}

namespace velmora::logic::testing {

// The app is closed before the first update call, so the kind of error tells which step came
// first: a complaint about the options means they were read before the lookup, and E_ABORT means
// the lookup was reached.
TEST_F(NyApi, TabBarUpdateReadsItsOptionsBeforeLookingForTheApp)
{
    auto info = app_info(NyAppSessionClass::Standard);
    auto closed = std::make_shared<bool>(false);
    info.current_app = [closed](script::Context&) -> std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError> {
        if (*closed)
            return std::unexpected(i18n::plain_error(i18n::E_ABORT, "NyApp session has been terminated"));
        return std::shared_ptr<nyapp::NyApp>();
    };
    ASSERT_TRUE(install_ny_api(*m_context, std::move(info)));
    *closed = true;
    // A value that is no object at all throws a TypeError at the call itself, without a promise.
    // The cases below have the right outer type and fail with E_INVALID_ARG.
    EXPECT_EQ(eval(R"((() => { try { ny.tabBar.update(5); return "returned"; } catch (e) { return e instanceof TypeError; } })())"),
        json::Value(true));
    struct Case {
        char const* options;
        char const* detail_start;
    };
    // In turn: an index that is not whole, an unknown key, an unknown visibility word, and an
    // array where an item object belongs.
    for (auto c : { Case { "{ items: [{ index: 1.5 }] }", "tabBar: " }, Case { "{ colour: 1 }", "tabBar: " },
             Case { "{ visibility: 'shown' }", "tabBar: " }, Case { "{ items: [[]] }", "tabBar: " } }) {
        SCOPED_TRACE(c.options);
        auto settled = outcome(fmt::format("ny.tabBar.update({})", c.options));
        // outcome() answers with a string when the script could not run or settle, so the array is
        // asserted before it is indexed.
        ASSERT_TRUE(settled.is_array()) << settled.dump();
        EXPECT_EQ(settled[0], "E_INVALID_ARG");
        EXPECT_EQ(settled[1], 1002);
        EXPECT_TRUE(settled[2].get<std::string>().starts_with(c.detail_start)) << settled.dump();
    }
    // Well-formed options reach the app lookup, whose error passes through.
    EXPECT_EQ(outcome("ny.tabBar.update({ visibility: 'hidden', items: [{ index: 0, badge: '3' }] })"),
        json::Value::parse(R"(["E_ABORT", null, null])"));
    // The refresh calls take no options, so the lookup's error is what comes back.
    EXPECT_EQ(outcome("ny.startPullDownRefresh()"), json::Value::parse(R"(["E_ABORT", null, null])"));
    EXPECT_EQ(outcome("ny.stopPullDownRefresh()"), json::Value::parse(R"(["E_ABORT", null, null])"));
}

}
