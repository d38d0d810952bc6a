/*
 * Registers one add-on with the framework and fills its four start-up hooks: commands, script
 * extensions, host APIs and services. The script hook stores the agent warm-up in a locked slot,
 * and the services hook later takes it from there and schedules it, so the first must run before
 * the second. Failures in the service steps are logged or ignored, and start-up goes on.
 */
#include <brevon/native/addon.h>
#include <brevon/native/brevon_extension.h>

#include <brevon/agent_bridge/agent_namespace.h>
#include <brevon/agent_bridge/mcp.h>
#include <brevon/agent_tools/script_members.h>
#include <brevon/agent_tools/upload_policy.h>
#include <brevon/native/cloud_seams.h>
#include <brevon/native/consent_card.h>
#include <brevon/native/home_apps.h>

#include <brevon/product_cli/app.h>
#include <brevon/product_cli/consent.h>
#include <brevon/product_cli/function.h>
#include <brevon/product_cli/locator.h>
#include <brevon/tv_bridge/tv_namespace.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/control_runtime/local_control.h>
#include <velmora/host/observe.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/routes/logic_extension_selection.h>
#include <velmora/start/product_cli.h>

#include <mutex>

namespace brevon::native {

namespace {

constexpr std::string_view TARGET = "velmora";
// The one mini-app granted ny.brevon.agent.
constexpr std::string_view AGENT_APP = "tovani";

// `lock` guards `warm_up`, which stays empty until install_agent_warm_up fills it.
struct WarmUpSlot {
    std::mutex lock;
    WarmUp warm_up;
};

WarmUpSlot& warm_up_slot()
{
    // Never deleted, so the slot stays usable for threads still running while the process exits.
    static auto* instance = new WarmUpSlot;
    return *instance;
}

void schedule_warm_up()
{
    WarmUp warm_up;
    {
        // The function is copied out under the lock and used after it is released, so a running
        // warm-up never holds the slot.
        std::lock_guard guard(warm_up_slot().lock);
        warm_up = warm_up_slot().warm_up;
    }
    // The scan starts programs that would compete with the first page for the processors.
    if (warm_up)
        velmora::base::spawn_after_first_page([warm_up = std::move(warm_up)] { warm_up(); });
}

void publish_locator()
{
    if (!publishes_locator())
        return;
    // A locator that cannot be written costs only a warning.
    if (auto published = product_cli::locator::publish(); !published)
        VELMORA_LOG_WARN(TARGET, "brevon command locator not updated: {}", published.error());
}

void switch_control_off()
{
    // Both ways to fail, no state directory and a failed install, give the same warning text with
    // their own cause.
    auto state_dir = velmora::app::state_dir();
    if (!state_dir) {
        VELMORA_LOG_WARN(TARGET, "local agent API unavailable: {}", state_dir.error().to_string());
        return;
    }
    if (auto installed = velmora::control_runtime::local_control::install(*state_dir); !installed)
        VELMORA_LOG_WARN(TARGET, "local agent API unavailable: {}", installed.error().text());
}

}

bool publishes_locator()
{
    // A missing configuration counts as publishing; with one loaded, any environment but Prod
    // answers false.
    auto const* config = velmora::app_context::app_config();
    return !config || config->env == velmora::app_context::AppEnv::Prod;
}

void remove_earlier_files(std::filesystem::path const& state_dir)
{
    // The error_code overload does not throw, and a file that is already gone is no error.
    std::error_code ignored;
    std::filesystem::remove(state_dir / "agent-control", ignored);
}

void install_agent_warm_up(WarmUp warm_up)
{
    // A later call replaces the earlier function; one made after schedule_warm_up has read the
    // slot has no effect on that start.
    std::lock_guard guard(warm_up_slot().lock);
    warm_up_slot().warm_up = std::move(warm_up);
}

void AppHostAddon::install_product_cli(velmora::product_cli::ProductCli& cli)
{
    cli.command("apps", "List apps available to the current identity", &product_cli::app::run);
    cli.command("function", "Call Orbane functions through this product's logged-in session", &product_cli::function::run);
    // The relay needs neither the transport nor the arguments, so the lambda drops both to fit the
    // command's signature.
    cli.command("agent-mcp", "Relay MCP for a Brevon Agent session (started by the agent engine)",
        [](velmora::control_commands::Transport&, std::vector<std::string> const&) { return agent_bridge::mcp::relay_cli(); });
}

void AppHostAddon::install_logic_extensions()
{
    // The agent set-up runs once per process, however often this hook is called.
    static std::once_flag AGENT;
    std::call_once(AGENT, [] {
        agent_bridge::set_granted({ std::string(AGENT_APP) });
        agent_bridge::use_detector_for_sessions();
        agent_bridge::add_agent_member(&agent_tools::install_script_members);
        agent_bridge::on_relayed_lines(&agent_tools::note_relayed_line);
        add_brevon_member(&agent_bridge::agent_namespace);
        // The scan starts login shells and agent programs, each for up to 3 s: it runs on the
        // blocking pool, not on a worker.
        install_agent_warm_up([] { velmora::base::host_executor()->spawn_blocking(agent_bridge::warm_up); });
    });
    agent_tools::restrict_uploads();
    add_brevon_member(home_apps_member());
    velmora::nyapp::register_logic_extension(std::make_shared<BrevonExtension>());
    add_brevon_member(tv_bridge::install_tv_member);
    // A missing and an empty id are treated alike: the error is logged and only the cloud ties are
    // skipped, since everything above is already registered. A step that does not need the cloud
    // therefore belongs above this check.
    auto const velmora_id = velmora::app_context::velmora_id();
    if (!velmora_id || velmora_id->empty()) {
        VELMORA_LOG_ERROR(TARGET, "cloud provider init skipped: host velmoraId is not configured");
        return;
    }
    // Start-up starts the cloud client itself when a cloud server is configured; the product's
    // directory and function service reach it through these ties at every call.
    tie_cloud_client();
}

void AppHostAddon::install_host_apis()
{
    // Puts the consent card in place before the function API that can lead to it.
    product_cli::consent::install_prompt(&confirm_function_call);
    product_cli::function::install_host_api();
    product_cli::app::install_host_api();
}

void AppHostAddon::start_services()
{
    // Does nothing when no warm-up was installed, so install_logic_extensions has to come first.
    schedule_warm_up();
    publish_locator();
    if (auto state_dir = velmora::app::state_dir())
        remove_earlier_files(*state_dir);
    switch_control_off();
}

}

// C linkage keeps the symbol name unmangled, so it can be found by this exact name; the once flag
// makes repeated calls register a single add-on.
extern "C" void velmora_register_host_addon()
{
    static std::once_flag REGISTER;
    std::call_once(REGISTER, [] {
        velmora::host_addon::register_host_addon(std::make_shared<brevon::native::AppHostAddon>());
    });
}
