/*
 * Sits between an application shell and the runtime, core and link services, giving the shell
 * plain functions for startup, links and notifications. At startup it can run a product command,
 * claim the data folder and bring up the runtime, reporting failures as returned values or exit
 * codes. Incoming links go to an installed sink if there is one, otherwise to the core's link
 * service. Notifications pass through a process-wide table of observers keyed by token. The sink
 * and the table each have their own mutex, and callbacks are copied out and run after it is
 * released.
 */
#include <velmora/ui/facade.h>

#include <velmora/app_context/data_dirs.h>
#include <velmora/bridge/links.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/log/plain.h>
#include <velmora/start/product_cli.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/nyapp/sessions/runner.h>

#include <velmora/ui/nyapp/sessions/web_view_manager.h>

#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <optional>
#include <mutex>

namespace velmora::ui::facade {

namespace {

// Maps each token to the name it listens for and its callback. Tokens count up from 1 and are not
// reused after removal, and the map's ordering makes observers of one name run in the order they
// registered.
struct Bus {
    std::mutex mutex;
    std::size_t next = 1;
    std::map<std::size_t, std::pair<std::string, ObjectObserver>> observers;
};

// The function-local static is built on first use, so registering from another file's static
// initializer works whatever the initialization order.
Bus& bus()
{
    static Bus instance;
    return instance;
}

std::mutex g_sink_mutex;
AppLinkSink g_sink;

}

bool register_native_host_addon()
{
    // The static initializer runs once even with concurrent callers, and later calls return the
    // stored result. A failed lookup is stored too, so it is not retried.
    static bool const found = [] {
        using Registrar = void (*)();
        // Looking the symbol up at run time lets the program link and start without the addon.
        auto registrar = reinterpret_cast<Registrar>(dlsym(RTLD_DEFAULT, "velmora_register_host_addon"));
        if (!registrar) {
            VELMORA_LOG_INFO("NyAppCore", "Native host addon registrar not found");
            return false;
        }
        VELMORA_LOG_INFO("NyAppCore", "Registering native host addon");
        registrar();
        return true;
    }();
    return found;
}

void enable_web_view_debugging() { nyapp::enable_web_view_debugging(); }

int run_product_command_if_invoked(std::vector<std::string> const& args)
{
    register_native_host_addon();
    auto dirs = app_context::ensure_data_dirs(bundle_identifier());
    if (!dirs) {
        std::fprintf(stderr, "Failed to create directory config: %s\n", dirs.error().message().c_str());
        return 1;
    }
    return product_cli::product_run_cli_if_invoked(dirs->data, args);
}

// Given {"--cli", "x"}, the runner receives {"x"}. A status of 0 or more becomes the exit status,
// so 0 still ends the launch with a result, while a negative status such as -1 asks for the
// arguments to be dropped. Without a leading "--cli" the runner is not called and the default
// outcome is returned.
CommandLineOutcome settle_command_line(std::vector<std::string> const& args, ProductCommandRunner const& run_command)
{
    if (args.empty() || args.front() != "--cli")
        return {};
    int const status = run_command({ args.begin() + 1, args.end() });
    if (status >= 0)
        return { .exit_status = status };
    return { .drop_arguments = true };
}

std::expected<std::optional<std::string>, std::string> claim_data_folder()
{
    // Static storage keeps the claim object alive until the process exits. Once it is set, later
    // calls return an empty optional as success instead of acquiring again.
    static std::optional<app_context::DataDirClaim> claim;
    if (claim)
        return std::nullopt;
    auto dirs = app_context::ensure_data_dirs(bundle_identifier());
    if (!dirs)
        return std::unexpected(dirs.error().message());
    auto claimed = app_context::DataDirClaim::acquire(dirs->data);
    if (!claimed) {
        // Reached only when the launch could not hand its links to the running instance (no
        // session bus): that instance keeps the folder, and this one ends.
        if (claimed.error().kind() == app_context::DataDirsError::Kind::InUse)
            return std::unexpected(claimed.error().message() + ", and this launch could not hand its links to it");
        return std::unexpected(claimed.error().message());
    }
    claim.emplace(std::move(*claimed));
    return claim->set_aside();
}

std::expected<RuntimeInfo, RuntimeError> initialize_runtime(CoreStart const& core)
{
    auto info = Runtime::shared().initialize(core);
    if (info) {
        NyAppCore::shared().set_runtime_info(*info);
        return info;
    }
    // Being initialized already counts as success here, answered with the stored info, so repeated
    // calls are harmless. Other errors go back to the caller unchanged.
    if (info.error().kind() != RuntimeError::Kind::AlreadyInitialized)
        return info;
    if (auto const& stored = Runtime::shared().info())
        return *stored;
    return std::unexpected(RuntimeError::initialization_failed(
        "runtime reported already initialized, but no runtime info is available"));
}

std::expected<RuntimeInfo, RuntimeError> initialize_runtime()
{
    return initialize_runtime(core_start());
}

std::string display_language()
{
    // The bridge is asked only once the runtime is up; before that the system locale stands in.
    if (!Runtime::is_initialized_unsafe())
        return system_locale();
    return bridge::get_display_language();
}

void set_app_link_sink(AppLinkSink sink)
{
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
}

bool handle_app_link(std::string_view url)
{
    // Only secure web links name a page of ours; the comparison is exact, as a link's scheme
    // written otherwise is not one the link domains were registered for.
    if (!url.starts_with("https:"))
        return false;
    // Calling a copy outside the lock lets the sink replace itself through set_app_link_sink
    // without deadlocking on this non-recursive mutex.
    AppLinkSink sink;
    {
        std::lock_guard lock(g_sink_mutex);
        sink = g_sink;
    }
    if (sink) {
        sink(std::string(url));
        return true;
    }
    // The core's link service decides what the link opens; its outcome is the core's to log.
    bridge::on_applink_received(url);
    return true;
}

bool open_given_link(std::string_view url)
{
    bool const web = url.starts_with("https://") || url.starts_with("http://");
    if (!web)
        return false;
    // Only the sink's presence is read here, because handle_app_link locks the same mutex again
    // and must be called with it free.
    bool sunk = false;
    {
        std::lock_guard lock(g_sink_mutex);
        sunk = static_cast<bool>(g_sink);
    }
    if (sunk)
        return handle_app_link(url);
    // 0 is the link service's answer for an address that is no application link.
    if (url.starts_with("https://") && bridge::on_applink_received(url) != 0)
        return true;
    return runner::open_browser_tab(std::string(url)).has_value();
}

std::size_t observe(std::string_view name, Observer observer)
{
    return observe_object(name, [observer = std::move(observer)](std::string const&) { observer(); });
}

std::size_t observe_object(std::string_view name, ObjectObserver observer)
{
    auto& b = bus();
    std::lock_guard lock(b.mutex);
    auto token = b.next++;
    b.observers.emplace(token, std::pair { std::string(name), std::move(observer) });
    return token;
}

void unobserve(std::size_t token)
{
    auto& b = bus();
    std::lock_guard lock(b.mutex);
    b.observers.erase(token);
}

void post(std::string_view name, std::string_view object)
{
    // Observers run synchronously on the posting thread, from copies taken under the lock, so they
    // may observe, unobserve or post themselves. One removed after the copy is still called for
    // this post, and one added meanwhile waits for the next.
    std::vector<ObjectObserver> matching;
    {
        auto& b = bus();
        std::lock_guard lock(b.mutex);
        for (auto const& [token, entry] : b.observers)
            if (entry.first == name)
                matching.push_back(entry.second);
    }
    std::string const text(object);
    for (auto& observer : matching)
        observer(text);
}

}
