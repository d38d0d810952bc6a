// Start-up fills process-wide slots that can be filled once, so every scenario runs in a
// child process of its own and reports what it saw as text.
#include <velmora/start/bootstrap.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/launch_state.h>
#include <velmora/bridge/entry.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/tabs.h>
#include <velmora/host/browser_authority.h>
#include <velmora/browser_shell/services.h>
#include <velmora/host/host_addon.h>
#include <velmora/logic/ny/services.h>
#include <velmora/nyapp/app/resource_grants.h>
#include <velmora/platform/main_thread.h>
#include <velmora/nyapp/manager/runtime_start.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/routes/terminal_automation.h>
#include <velmora/platform/platform.h>
#include <velmora/host/runtime.h>
#include <velmora/service/navigation.h>
#include <velmora/service/navigation_dispatch.h>
#include <velmora/service/navigation_intent.h>
#include <velmora/shell/runtime.h>
#include <velmora/shell/store.h>
#include <velmora/surface/appearance.h>
#include <velmora/surface/display_language.h>
#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::bootstrap {
namespace {

using Calls = std::vector<std::string>;

// Every double writes what it is asked into one shared log, so the test sees the order.
struct Log {
    // Guards calls, because the browser warm-up adds its line from a thread other than the one
    // that reads the log.
    std::mutex mutex;
    Calls calls;
    void add(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // For a test that reads while a worker may still write.
    Calls copy()
    {
        // The returned vector is built before the lock is released, so a worker that appends at
        // the same time can't move the strings while they are being copied.
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Stands in for the mini-app runtime and acts out the part start-up depends on: it takes the
// published platform, asks both grant resolvers, runs the authority installer and hands back the
// browser authority.
class RecordingRuntime final : public nyapp::RuntimeServices {
public:
    explicit RecordingRuntime(Log& log)
        : m_log(log)
    {
    }
    std::expected<nyapp::RuntimeHandles, nyapp::NyAppError> init_with_native_authority(
        platform::PlatformOptions const& record, nyapp::ResourceGrantResolver app_resolver,
        nyapp::ResourceGrantResolver devtools_resolver, nyapp::NativeAuthorityInstaller installer) override
    {
        // Logged before the failure switch, so a failing start still shows that the runtime was
        // asked. The path is cut to its last part because the temporary root above it is not a
        // fixed name.
        m_log.add(fmt::format("runtime.start data={}", std::filesystem::path(record.data_dir).filename().string()));
        if (fail_start)
            return std::unexpected(nyapp::NyAppError::runtime("metadata database is locked"));
        // value() throws on an empty result, so start-up has to publish the platform before it
        // starts the runtime.
        auto platform = runtime::platform().value();
        nyapp::register_platform(platform);
        // Starts with one granted resource, Downloads. The add-on inserts Downloads again, which
        // adds nothing, and Host, which makes the two that "runtime.grants 2" reports.
        nyapp::ResourceGrantRequest request { .requested = { nyapp::AppResourceGrant::Downloads },
            .granted = { nyapp::AppResourceGrant::Downloads } };
        // Both resolvers work on the same request, yet the expected log holds a single
        // issue_app_resource_grants line: just one of the two passes the request on to the add-on.
        app_resolver(request);
        devtools_resolver(request);
        m_log.add(fmt::format("runtime.grants {}", request.granted.size()));
        // Makes a new object per call, so the first three authorities are distinct although they
        // share one platform.
        auto authority = [&] { return std::make_shared<nyapp::NativeControlPlaneAuthority>(platform); };
        nyapp::NativeAuthorities authorities { authority(), authority(), authority(),
            std::make_shared<nyapp::TerminalAutomationAuthority>(platform) };
        // A refusal from the installer becomes the runtime's own error, which is how the text
        // about an already installed Logic authority reaches the outcome of start-up.
        if (auto installed = installer(authorities); !installed)
            return std::unexpected(nyapp::NyAppError::runtime(installed.error()));
        // Reached after the installer has succeeded, so a caller that gets handles can count on
        // the authorities being in place.
        return nyapp::RuntimeHandles { authorities.browser };
    }
    void register_synthetic_nyapp(std::string const& app_id) override { m_log.add("runtime.synthetic " + app_id); }
    void register_builtin_routes() override { m_log.add("runtime.builtin_routes"); }
    // Logs first and then runs the task before returning, so what the task does, such as the
    // add-on's install_logic_extensions, follows this line in the log.
    void run_host_extension_registration(std::move_only_function<void()> task) override
    {
        m_log.add("runtime.extension_registration");
        task();
    }
    // Accepts a null extension and logs it as "none", so a missing one shows up as a wrong line
    // instead of a crash.
    void register_framework_logic_extension(std::shared_ptr<nyapp::LogicExtension> extension) override
    {
        m_log.add("runtime.framework_extension " + (extension ? extension->name() : "none"));
    }
    // Set through Host::runtime before start; the run then ends in step 34 with the "metadata
    // database is locked" error.
    bool fail_start = false;

private:
    Log& m_log;
};

// Carries just a name, which RecordingRuntime logs as "runtime.framework_extension ny" and which
// so proves that the extension went from the logic services to the runtime.
class NamedExtension final : public nyapp::LogicExtension {
public:
    std::string name() const override { return "ny"; }
};

// Logs the localizer and surface hook requests. Handing out the framework extension is not logged
// here, since the runtime double logs its arrival.
class RecordingLogic final : public logic::LogicServices {
public:
    explicit RecordingLogic(Log& log)
        : m_log(log)
    {
    }
    std::shared_ptr<nyapp::LogicExtension> framework_extension() override { return std::make_shared<NamedExtension>(); }
    platform::i18n::Localizer platform_localizer() override
    {
        m_log.add("logic.localizer");
        // Has no translation for any key, so callers get nullopt for whatever they look up.
        return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    }
    logic::SurfaceHooks surface_hooks() override
    {
        m_log.add("logic.surface_hooks");
        return {};
    }

private:
    Log& m_log;
};

// Logs how start-up initialises the display language; the remaining methods give fixed answers and
// leave no trace.
class RecordingLanguage final : public surface::DisplayLanguageService {
public:
    explicit RecordingLanguage(Log& log)
        : m_log(log)
    {
    }
    std::expected<void, surface::SurfaceError> initialize_display_language(
        std::optional<surface::DisplayLanguagePreference> preference, std::string_view locale) override
    {
        // Shows the preference as it arrives, with "none" for no saved one. The saved " fr " is
        // expected as "language.init fr en_US", so the blanks around it must be gone by now.
        m_log.add(fmt::format("language.init {} {}", preference ? preference->as_str() : "none", locale));
        return {};
    }
    surface::LanguageTag display_language() const override { return surface::LanguageTag::parse("en").value(); }
    surface::DisplayLanguageState display_language_state() const override
    {
        return { display_language(), surface::DisplayLanguagePreference::automatic(), 0 };
    }
    std::expected<void, surface::SurfaceError> set_display_language_preference(
        surface::DisplayLanguagePreference) override
    {
        return {};
    }
    surface::DisplayLanguageState add_listener(Listener) override { return display_language_state(); }

private:
    Log& m_log;
};

// Logs the colour mode that start-up publishes, which is how the tests see whether the saved
// setting or the theme default won.
class RecordingAppearance final : public surface::HostAppearance {
public:
    explicit RecordingAppearance(Log& log)
        : m_log(log)
    {
    }
    surface::AppearanceState host_appearance_state() const override { return {}; }
    surface::AppearanceUpdate host_appearance_update() const override { return {}; }
    std::expected<surface::AppearanceState, surface::SurfaceError> set_host_appearance_preference(
        app_context::AppearancePreference) override
    {
        return surface::AppearanceState {};
    }
    void publish_host_color_mode(app_context::AppearancePreference preference) override
    {
        m_log.add(fmt::format("appearance.publish {}", app_context::as_str(preference)));
    }

private:
    Log& m_log;
};

// Accepts each change without keeping it: pins are reported as Unchanged and snapshots come back
// default-made. Of its methods unpin alone logs, and the full run expects no such line.
class RecordingShell final : public shell::ShellManager {
public:
    explicit RecordingShell(Log& log)
        : m_log(log)
    {
    }
    shell::ShellSnapshot snapshot() const override { return {}; }
    std::expected<std::pair<shell::PinMutation, shell::ShellSnapshot>, shell::ShellError> unpin(
        shell::ShellPinTarget const& target) override
    {
        m_log.add("shell.unpin " + target.key);
        return std::pair { shell::PinMutation::Unchanged, shell::ShellSnapshot {} };
    }
    std::expected<shell::ShellSnapshot, shell::ShellError> commit_pins(
        shell::PinCollection const&, shell::PinCollection) override
    {
        return shell::ShellSnapshot {};
    }
    std::expected<shell::ShellSnapshot, shell::ShellError> commit_sidebar_actions(
        std::uint64_t, shell::SidebarActionCollection) override
    {
        return shell::ShellSnapshot {};
    }
    std::expected<std::pair<shell::PinMutation, shell::ShellSnapshot>, shell::ShellError> pin(
        shell::ShellPinTarget const&) override
    {
        return std::pair { shell::PinMutation::Unchanged, shell::ShellSnapshot {} };
    }
    shell::ShellWindowState window_state() const override { return {}; }
    std::expected<void, shell::ShellError> update_window_state(
        std::function<shell::ShellWindowState(shell::ShellWindowState const&)> const&) override
    {
        return {};
    }

private:
    Log& m_log;
};

// Shows that reset, which names the directory, comes before load, which takes no path of its own.
class RecordingIntents final : public service::navigation::intent::IntentStore {
public:
    explicit RecordingIntents(Log& log)
        : m_log(log)
    {
    }
    // Keeps the last path part alone, so data/app_state under a temporary root reads as
    // "intents.reset app_state".
    void reset(std::filesystem::path const& dir) override { m_log.add("intents.reset " + dir.filename().string()); }
    void load() override { m_log.add("intents.load"); }
    std::size_t drop_unconfirmed() override { return 0; }
    void persist_logged(std::string_view) override { m_log.add("intents.persist"); }
    bool activate_notification(std::string const&) override { return true; }

private:
    Log& m_log;
};

// Accepts any target and request and holds no log; the full run checks its hook-up by asking
// whether the dispatcher is ready.
class RecordingDelivery final : public service::navigation::dispatch::NavigationDelivery {
public:
    std::expected<void, service::navigation::NavigationError> validate(
        service::navigation::NavigationTarget const&) override
    {
        return {};
    }
    std::expected<void, service::navigation::NavigationError> deliver(
        service::navigation::NavigationRequest const&) override
    {
        return {};
    }
};

// Plays the bundled browser shell: it has a manifest, unless a test takes it away, and no other
// asset.
class RecordingBrowserShell final : public browser_shell::BrowserShellServices {
public:
    explicit RecordingBrowserShell(Log& log)
        : m_log(log)
    {
    }
    void register_route_inventory() override { m_log.add("browser_shell.routes"); }
    void register_runtime() override { m_log.add("browser_shell.runtime"); }
    std::expected<std::string, browser_shell::BrowserShellError> read_browser_asset_text(
        std::string const& path) override
    {
        m_log.add("browser_shell.read " + path);
        // The context menu script is therefore reported as not found even in the run that ends in
        // "ok", while a missing manifest ends start-up in step 37.
        if (path.ends_with("nyapp.json") && !manifest_missing)
            return std::string("{}");
        return std::unexpected(browser_shell::BrowserShellError::resource_not_found(path));
    }
    std::expected<browser_shell::BrowserWebuiManifest, browser_shell::BrowserShellError> parse_browser_webui_manifest(
        std::string const&) override
    {
        // Ignores the text, so the "{}" read above is enough. The one page, settings, is what
        // another test looks up to show that no manifest was used.
        return browser_shell::BrowserWebuiManifest {
            .app_id = "app.velmora.browser", .control_protocol_version = 3, .pages = { { "settings", "settings.html" } } };
    }
    bool manifest_missing = false;

private:
    Log& m_log;
};

// Logs the warm-up and the thread it runs on, then fails on purpose because there is no runtime to
// create an app in.
class RecordingWarmup final : public browser::BrowserWarmup {
public:
    explicit RecordingWarmup(Log& log)
        : m_log(log)
    {
    }
    std::expected<std::shared_ptr<nyapp::NyApp>, browser::BrowserError> ensure_browser_nyapp() override
    {
        // The thread is written into the line itself, so a warm-up on the main thread fails the
        // comparison with the plain "warmup.browser_nyapp".
        m_log.add(platform::is_main_thread() ? "warmup.browser_nyapp on the main thread" : "warmup.browser_nyapp");
        return std::unexpected(browser::BrowserError::runtime("no runtime in this test"));
    }
    std::expected<std::shared_ptr<nyapp::PageInstance>, browser::BrowserError> ensure_browser_startup_page(
        std::shared_ptr<nyapp::NyApp>) override
    {
        m_log.add("warmup.startup_page");
        return std::unexpected(browser::BrowserError::runtime("no runtime in this test"));
    }

private:
    Log& m_log;
};

// Logs the hooks it overrides under its own name, such as "first.start_services", so two add-ons
// in one run can be told apart.
class RecordingAddon final : public host_addon::HostAddon {
public:
    RecordingAddon(Log& log, std::string name)
        : m_log(log)
        , m_name(std::move(name))
    {
    }
    void install_product_cli(product_cli::ProductCli&) override { hook("install_product_cli"); }
    void on_bootstrap_start() override { hook("on_bootstrap_start"); }
    std::expected<void, std::string> install_navigation_routes(service::navigation::NavigationRoutes&) override
    {
        // Logged before the failure is returned, so the log tells an add-on that failed from one
        // that was not asked.
        hook("install_navigation_routes");
        if (fail_routes)
            return std::unexpected(std::string("route table of ") + m_name + " is broken");
        return {};
    }
    void install_logic_extensions() override { hook("install_logic_extensions"); }
    void install_host_apis() override { hook("install_host_apis"); }
    void issue_app_resource_grants(nyapp::ResourceGrantRequest& request) override
    {
        hook("issue_app_resource_grants");
        request.granted.insert(nyapp::AppResourceGrant::Downloads);
        request.granted.insert(nyapp::AppResourceGrant::Host); // beyond the app's own privileges
    }
    void on_browser_registered() override { hook("on_browser_registered"); }
    void start_services() override { hook("start_services"); }
    // Has to be set before start-up reaches step 29, where the add-ons install their navigation
    // routes.
    bool fail_routes = false;

private:
    void hook(std::string_view name) { m_log.add(fmt::format("{}.{}", m_name, name)); }
    Log& m_log;
    std::string m_name;
};

// The number of the last step begun in this process.
std::string& last_step_slot()
{
    // Lives as long as the process, unlike Host::log, which is gone once a case has returned its
    // outcome. A forked child writes to its own copy, so the parent's stays empty for the next
    // child.
    static std::string step;
    return step;
}
std::string last_step() { return last_step_slot(); }

// A bundle, data and cache directory for one start-up.
struct Host {
    testing::TempDir root { "velmora-bootstrap" };
    // Declared ahead of runtime and browser_shell because members are initialised in this order
    // and both of those take a reference to the log.
    Log log;

    // The default text has the name and version that the configuration needs. Passing nullopt
    // writes no app.json at all, which is a different case from a file with bad content.
    Host(std::optional<std::string> app_json = R"({"productName": "Brevon", "productVersion": "1.0.0"})")
    {
        std::filesystem::create_directories(root / "bundle");
        std::filesystem::create_directories(root / "data");
        std::filesystem::create_directories(root / "cache");
        if (app_json)
            root.write("bundle/app.json", *app_json);
    }

    // The locale given here is the en_US that appears in the language.init line, and the data
    // directory is the one in "runtime.start data=data".
    platform::PlatformOptions record() const
    {
        return { .data_dir = (root / "data").string(),
            .cache_dir = (root / "cache").string(),
            .locale = "en_US",
            .market_name = std::string("Test Machine"),
            .bundle_dirs = { root / "bundle" } };
    }

    // Builds a complete wiring that a test may then change, for instance by setting an entry to
    // null for a part that is not linked in.
    StartupWiring wiring()
    {
        StartupWiring wiring;
        // Shared with the Host member, as is browser_shell below, so a test can set fail_start or
        // manifest_missing through the host, before or after this call. The other doubles are made
        // anew per call.
        wiring.runtime = runtime;
        wiring.logic = std::make_shared<RecordingLogic>(log);
        wiring.display_language = std::make_shared<RecordingLanguage>(log);
        wiring.appearance = std::make_shared<RecordingAppearance>(log);
        // Ignores the store, pins and window state it is given, so saved shell data has no
        // influence on these runs.
        wiring.shell_manager = [this](shell::ShellStore, shell::PinCollection, shell::ShellWindowState) {
            return std::make_shared<RecordingShell>(log);
        };
        wiring.intents = std::make_shared<RecordingIntents>(log);
        wiring.navigation_delivery = std::make_shared<RecordingDelivery>();
        wiring.browser_shell = browser_shell;
        // Called as a step begins, not when it ends: a step that fails is still logged and is the
        // last number left in the slot.
        wiring.on_step = [this](int step, std::string_view) {
            log.add(fmt::format("step {}", step));
            last_step_slot() = std::to_string(step);
        };
        return wiring;
    }

    // Turns the result into one line of text, "ok" or the error, because text is what a child can
    // send back to its parent.
    std::string start(StartupWiring const& wiring)
    {
        auto result = init_with_platform(record(), wiring);
        return result ? std::string("ok") : result.error().to_string();
    }

    std::shared_ptr<RecordingRuntime> runtime = std::make_shared<RecordingRuntime>(log);
    std::shared_ptr<RecordingBrowserShell> browser_shell = std::make_shared<RecordingBrowserShell>(log);
};

// Runs `scenario` in a child process and returns the lines it reported.
Calls in_child(std::function<Calls()> scenario)
{
    // fds[0] is the reading end, kept by the parent; fds[1] is the writing end, kept by the child.
    int fds[2];
    // Returned as a line of its own, which matches no expected list, so the test fails with a
    // readable reason.
    if (::pipe(fds) != 0)
        return { "pipe failed" };
    pid_t pid = ::fork();
    // The child works on a copy of the parent's memory, so the scenario can use what it captured
    // by reference, and what it fills or sets is gone when the child exits.
    if (pid == 0) {
        ::close(fds[0]);
        std::string text;
        for (auto const& line : scenario())
            text += line + "\n";
        // Sent in one go after the scenario has ended, so a scenario that crashes midway reports
        // no lines. The _exit that follows skips exit handlers and static destructors, which
        // belong to the parent's test run.
        auto written = ::write(fds[1], text.data(), text.size());
        (void)written;
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has just closed its own copy of the writing end; with that still open, the loop
    // below would not see the end of the data and would wait forever.
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting for the child. The other way round, a report larger than the
    // pipe can hold would leave the child stuck in write and the parent stuck in waitpid.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Splits at line ends and drops them: "ok\n34\n" becomes "ok" and "34". An entry must not hold
    // a line break of its own, or it would arrive as two.
    Calls lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Death by a signal or a non-zero exit code adds a line, so the comparison fails even if the
    // text itself arrived complete.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        lines.push_back("child crashed");
    return lines;
}

// Keeps the step numbers as text, in log order: "step 34" becomes "34", the prefix with its blank
// being five characters.
Calls steps_of(Calls const& calls)
{
    Calls steps;
    for (auto const& call : calls)
        if (call.starts_with("step "))
            steps.push_back(call.substr(5));
    return steps;
}

// The counterpart of steps_of: what the doubles logged, without the step marks between the calls.
Calls without_steps(Calls const& calls)
{
    Calls rest;
    for (auto const& call : calls)
        if (!call.starts_with("step "))
            rest.push_back(call);
    return rest;
}

// Both ends are included, so numbers(1, 44) has 44 entries; a from above to gives an empty list.
Calls numbers(int from, int to)
{
    Calls out;
    for (int i = from; i <= to; ++i)
        out.push_back(std::to_string(i));
    return out;
}

// The reference run: a start-up with one add-on, checked once for its step numbers and once for
// the exact order of calls.
TEST(Bootstrap, RunsEveryStepInOrderAndCallsTheAddOnsAtTheirPoints)
{
    auto lines = in_child([] {
        Host host;
        // Written before start, since start-up reads both settings from the data directory; they
        // come back as "language.init fr" and "appearance.publish dark".
        host.root.write("data/app_state/settings.json", R"({"displayLanguage": " fr ", "hostAppearance": "dark"})");
        host_addon::ScopedHostAddon registered(std::make_shared<RecordingAddon>(host.log, "first"));
        auto outcome = host.start(host.wiring());
        // Copies the log first and adds the findings to the copy, so they stand behind the calls
        // in the expected list.
        auto calls = host.log.calls;
        calls.push_back("outcome " + outcome);
        calls.push_back(fmt::format("sealed {}", browser::internal_pages().sealed()));
        calls.push_back(fmt::format("browser authority {}", browser::native_control_authority().has_value()));
        calls.push_back(fmt::format("logic authority {}", logic::native_control_authority() != nullptr));
        calls.push_back(fmt::format("dispatcher ready {}", service::navigation::dispatch::dispatcher().ready()));
        calls.push_back(fmt::format("platform {}", runtime::platform().has_value()));
        return calls;
    });

    // Comparing the whole list catches a step that is left out, repeated or out of turn.
    EXPECT_EQ(steps_of(lines), numbers(1, 44));
    // The order is the contract here. Route inventory is registered twice, for example, and the
    // route hook comes after the intents are loaded. Moving a call in start-up means changing this
    // list.
    Calls const expected {
        "first.on_bootstrap_start",
        "first.install_host_apis",
        "browser_shell.routes",
        "runtime.builtin_routes",
        "language.init fr en_US",
        "appearance.publish dark",
        "runtime.extension_registration",
        "first.install_logic_extensions",
        "browser_shell.routes",
        "browser_shell.runtime",
        "intents.reset app_state",
        "intents.load",
        "first.install_navigation_routes",
        "logic.surface_hooks",
        "runtime.framework_extension ny",
        "logic.localizer",
        "runtime.start data=data",
        "first.issue_app_resource_grants",
        "runtime.grants 2",
        "browser_shell.read app.velmora.browser/nyapp.json",
        "browser_shell.read app.velmora.browser/public/browser-context-menu.js",
        "first.on_browser_registered",
        "first.start_services",
        "outcome ok",
        "sealed true",
        "browser authority true",
        "logic authority true",
        "dispatcher ready true",
        "platform true",
    };
    EXPECT_EQ(without_steps(lines), expected);
}

// Each case breaks one thing and expects the exact error text together with the step in which
// start-up gave up.
TEST(Bootstrap, FatalStepsEndStartUpWithTheCoreError)
{
    struct Case {
        char const* name;
        std::function<std::string()> run;
        std::string error;
        std::string last_step;
    };
    // The cases are functions, not ready-made hosts, so that a Host is built inside the child that
    // uses it.
    Case const cases[] = {
        { "no app.json",
            [] {
                Host host(std::nullopt);
                return host.start(host.wiring());
            },
            "internal error: failed to load host app configuration", "5" },
        { "invalid app.json",
            [] {
                // Valid JSON but without productVersion; it ends in the same error and step as a
                // missing file.
                Host host(R"({"productName": "Brevon"})");
                return host.start(host.wiring());
            },
            "internal error: failed to load host app configuration", "5" },
        { "navigation route hook fails",
            [] {
                Host host;
                auto first = std::make_shared<RecordingAddon>(host.log, "first");
                first->fail_routes = true;
                host_addon::ScopedHostAddon registered(first);
                // Registered after the failing one to show that the first error ends the round: if
                // this add-on is asked too, the case returns a different text.
                host_addon::ScopedHostAddon second(std::make_shared<RecordingAddon>(host.log, "second"));
                auto outcome = host.start(host.wiring());
                for (auto const& call : host.log.calls)
                    if (call == "second.install_navigation_routes")
                        return std::string("second add-on was asked");
                return outcome;
            },
            "internal error: navigation route: route table of first is broken", "29" },
        { "mini-app runtime not linked",
            [] {
                Host host;
                auto wiring = host.wiring();
                // A runtime that is absent and one that fails both stop in step 34, and the error
                // text alone tells them apart.
                wiring.runtime = nullptr;
                return host.start(wiring);
            },
            "internal error: the mini-app runtime is not linked into this build", "34" },
        { "mini-app runtime fails",
            [] {
                Host host;
                host.runtime->fail_start = true;
                return host.start(host.wiring());
            },
            "internal error: metadata database is locked", "34" },
        { "authority already installed",
            [] {
                Host host;
                // Takes the once-only slot before start-up, so the installer that the runtime
                // double calls is refused. The authority's platform pointer is empty, as just the
                // occupied slot matters.
                logic::install_native_control_authority(
                    std::make_shared<nyapp::NativeControlPlaneAuthority>(std::weak_ptr<platform::Platform>()));
                return host.start(host.wiring());
            },
            "internal error: Logic native control authority was already installed", "34" },
        { "browser manifest missing",
            [] {
                Host host;
                // The expected text names the path twice: once in start-up's own message and once
                // in the error from the shell double that is appended to it.
                host.browser_shell->manifest_missing = true;
                return host.start(host.wiring());
            },
            "internal error: browser-shell requires bundled browser webui manifest at app.velmora.browser/nyapp.json: "
            "app.velmora.browser/nyapp.json not found",
            "37" },
    };
    for (auto const& c : cases) {
        // Items in a braced list are evaluated from left to right, so the slot is read after the
        // run has filled it. With a case that reaches no step, the second line would be empty.
        auto lines = in_child([&] { return Calls { c.run(), last_step() }; });
        EXPECT_EQ(lines, (Calls { c.error, c.last_step })) << c.name;
    }
}

// The last step number alone can't show what came before it. This compares the whole list for a
// missing runtime: steps 1 to 34 and nothing after.
TEST(Bootstrap, StopsAtTheFailingStep)
{
    auto lines = in_child([] {
        Host host;
        auto wiring = host.wiring();
        wiring.runtime = nullptr;
        host.start(wiring);
        return steps_of(host.log.calls);
    });
    EXPECT_EQ(lines, numbers(1, 34));
}

// A missing browser shell is no error, unlike a missing runtime. The steps that concern it are
// still announced, so the count stays at 44.
TEST(Bootstrap, WithoutTheBrowserShellStartUpRunsToTheEnd)
{
    auto lines = in_child([] {
        Host host;
        auto wiring = host.wiring();
        wiring.browser_shell = nullptr;
        auto outcome = host.start(wiring);
        auto steps = steps_of(host.log.calls);
        // Puts the outcome in front of the step numbers, to match the "ok" placed at the head of
        // the expected list.
        steps.insert(steps.begin(), outcome);
        return steps;
    });
    auto expected = numbers(1, 44);
    expected.insert(expected.begin(), "ok");
    EXPECT_EQ(lines, expected);
}

// Runs one child per setting, because the build description is filled in by start-up and has to
// begin unset both times.
TEST(Bootstrap, TheBrowserCapabilityFollowsTheLinkedBrowserShell)
{
    for (bool linked : { true, false }) {
        auto lines = in_child([linked] {
            Host host;
            auto wiring = host.wiring();
            if (!linked)
                wiring.browser_shell = nullptr;
            auto outcome = host.start(wiring);
            return Calls { outcome, app_context::host_build().browser_shell ? "browser" : "no browser" };
        });
        EXPECT_EQ(lines, (Calls { "ok", linked ? "browser" : "no browser" }));
    }
}

// Here a warm-up is wired but no shell. The build still counts as having a browser, whereas the
// run above with neither of them reports "no browser".
TEST(Bootstrap, TheBrowsersTabsWithoutItsShellAreRegisteredSealedAndWarmedUp)
{
    auto lines = in_child([] {
        Host host;
        auto wiring = host.wiring();
        wiring.browser_shell = nullptr;
        wiring.browser_warmup = std::make_shared<RecordingWarmup>(host.log);
        auto outcome = host.start(wiring);
        // Called repeatedly while the worker may be writing, hence copy() and not a direct look at
        // the log.
        auto const warmups = [&] {
            Calls calls;
            for (auto const& call : without_steps(host.log.copy()))
                if (call.starts_with("warmup."))
                    calls.push_back(call);
            return calls;
        };
        // The warm-up waits for the first page, then runs off the main thread: making the browser's
        // app waits for the main thread, which a warm-up there would hold.
        Calls calls { fmt::format("at start {}", warmups().size()) };
        // Names this thread as the main one before the tasks are let go, so that the warm-up
        // double can tell whether it runs here.
        platform::mark_main_thread();
        base::start_after_first_page_tasks();
        // The limit keeps a warm-up that fails to come from hanging the run; the line is then
        // missing from the list and the comparison fails.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (warmups().empty() && std::chrono::steady_clock::now() < deadline) {
            // FALSE makes this return at once when there is nothing to do. Turning the loop by
            // hand lets work that was posted to the main thread run while the test waits.
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The warm-up's first call failed on purpose, so the expected list has no
        // "warmup.startup_page" after it.
        for (auto const& call : warmups())
            calls.push_back(call);
        calls.push_back("outcome " + outcome);
        calls.push_back(app_context::host_build().browser_shell ? "browser" : "no browser");
        calls.push_back(fmt::format("sealed {}", browser::internal_pages().sealed()));
        calls.push_back(fmt::format("browser authority {}", browser::native_control_authority().has_value()));
        // No manifest was read, so no page of it was registered.
        calls.push_back(fmt::format("settings page {}", browser::internal_pages().page_for_host("settings").has_value()));
        return calls;
    });
    EXPECT_EQ(lines, (Calls { "at start 0", "warmup.browser_nyapp", "outcome ok", "browser", "sealed true", "browser authority true",
                          "settings page false" }));
}

// With a runner web address set, start-up gets by without app.json and ends up with no home app.
// The variable is set inside the child, so other tests don't see it.
TEST(Bootstrap, RunnerWebUrlStartsOnHostDefaultsWithoutHomeApp)
{
    auto lines = in_child([] {
        ::setenv("VELMORA_RUNNER_WEB_URL", "http://localhost:5173", 1);
        Host host(std::nullopt);
        auto outcome = host.start(host.wiring());
        return Calls { outcome, app_context::home_app_id().value_or("(none)") };
    });
    EXPECT_EQ(lines, (Calls { "ok", "(none)" }));
}

// A value of blanks and a tab leads to the same error as no variable at all, so the missing
// app.json is fatal again.
TEST(Bootstrap, BlankRunnerWebUrlCountsAsUnset)
{
    auto lines = in_child([] {
        ::setenv("VELMORA_RUNNER_WEB_URL", "  \t", 1);
        Host host(std::nullopt);
        return Calls { host.start(host.wiring()) };
    });
    EXPECT_EQ(lines, (Calls { "internal error: failed to load host app configuration" }));
}

// The saved "dim" is not a known appearance, so the theme's "light" from app.json is published and
// start-up carries on.
TEST(Bootstrap, UnknownSavedAppearanceFallsBackToTheThemeDefault)
{
    auto lines = in_child([] {
        Host host(R"({"productName": "Brevon", "productVersion": "1.0.0", "theme": {"defaultAppearance": "light"}})");
        host.root.write("data/app_state/settings.json", R"({"hostAppearance": "dim"})");
        host.start(host.wiring());
        Calls published;
        // Picks out the appearance lines and compares them as a list, so a second publish would
        // fail the test as well as a wrong value.
        for (auto const& call : host.log.calls)
            if (call.starts_with("appearance."))
                published.push_back(call);
        return published;
    });
    EXPECT_EQ(lines, (Calls { "appearance.publish light" }));
}

// An embedding host's interface reports its launch face through the bridge before the core
// starts; a host add-on's campaign is then asked with that face, on a thread of its own.
class CampaignAddon final : public host_addon::HostAddon {
public:
    host_addon::CampaignChoice select_campaign(host_addon::CampaignContext const& context) override
    {
        // A promise can be set once and throws the second time, so later calls are let through
        // without touching it. It stores a copy of the context, which the test can read after this
        // call has returned.
        std::call_once(m_once, [&] { m_asked.set_value(context); });
        return {};
    }
    void install_product_cli(product_cli::ProductCli&) override { }
    void install_logic_extensions() override { }
    void install_host_apis() override { }
    void start_services() override { }
    // Can be called once per add-on, as a promise gives out a single future.
    std::future<host_addon::CampaignContext> asked() { return m_asked.get_future(); }

private:
    std::once_flag m_once;
    std::promise<host_addon::CampaignContext> m_asked;
};

// Runs with a dark and with a light face, so a fixed value in the context can't pass both times.
TEST(Bootstrap, TheLaunchFaceAnEmbeddingHostReportsHasAHostAddOnsCampaignAsked)
{
    for (bool const dark : { true, false }) {
        auto lines = in_child([dark] {
            Host host;
            auto addon = std::make_shared<CampaignAddon>();
            // Taken before the add-on is registered, so the answer is not missed however early the
            // selection thread asks.
            auto asked = addon->asked();
            host_addon::ScopedHostAddon registered(addon);
            // Has to come before start, because the face is what start-up passes on to the
            // campaign selection.
            bridge::splash_mark_launch_face(dark);
            // The braced list fixes the order: start-up runs first, and then the splash state it
            // left behind is read.
            Calls calls { host.start(host.wiring()), fmt::format("splash visible {}", app_context::splash_visible()) };
            // A bound for "never": the selection thread runs as soon as start-up reaches it.
            if (asked.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
                return calls.push_back("not asked"), calls;
            auto context = asked.get();
            // Reports whether the directory is the right one, not its path, so the expected line
            // does not depend on the temporary name.
            calls.push_back(fmt::format("asked dark={} in data={}", context.dark, context.data_dir == host.root / "data"));
            return calls;
        });
        EXPECT_EQ(lines, (Calls { "ok", "splash visible true", fmt::format("asked dark={} in data=true", dark) })) << dark;
    }
}

}
}
