#pragma once

// The user interface's way into the core: the product's add-on, the command line, application
// links and the core's notifications on the signal bus.

#include <velmora/ui/runtime.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::facade {

// Names of the two notifications the core-to-interface callbacks post on the signal bus.
inline constexpr std::string_view DISPLAY_LANGUAGE_DID_CHANGE = "VelmoraDisplayLanguageDidChange";
inline constexpr std::string_view NYAPP_REGISTRY_DID_CHANGE = "VelmoraNyAppRegistryDidChange";

// Registers the product's native add-on once per process: the C function
// "velmora_register_host_addon" is looked up among the loaded images and called when one exports
// it; a process without it starts without product add-ons. Answers whether it was found (now or
// by an earlier call).
bool register_native_host_addon();

// Makes the page web views handed out from now on inspectable: a development run's switch.
void enable_web_view_debugging();

// Runs a product command when the arguments name one: answers its exit status, or -1 when the
// arguments name none and the application should start. A failure to create the directories
// is written to standard error and answers 1.
int run_product_command_if_invoked(std::vector<std::string> const& args);

// How the process goes on from its arguments. Started as "--cli <command...>", it runs the
// command with `run_command` and exits with its status; a negative status (a product command
// that asks for the application) starts the application as if no command had been given.
// Without "--cli" the application starts with the arguments it was given.
struct CommandLineOutcome {
    std::optional<int> exit_status;
    bool drop_arguments = false;
    friend bool operator==(CommandLineOutcome const&, CommandLineOutcome const&) = default;
};
using ProductCommandRunner = std::function<int(std::vector<std::string> const& args)>;
CommandLineOutcome settle_command_line(
    std::vector<std::string> const& args, ProductCommandRunner const& run_command = run_product_command_if_invoked);

// Claims the data folder for this process, for the rest of its life: its databases and stores
// assume one writer. Fails, having created nothing in the folder, while another instance
// holds it; a second call answers the first call's claim. Answers the line of a lock file set
// aside on the way, for the log once it is up.
std::expected<std::optional<std::string>, std::string> claim_data_folder();

// Starts the runtime once; a second call answers the stored information.
std::expected<RuntimeInfo, RuntimeError> initialize_runtime(CoreStart const& core);
std::expected<RuntimeInfo, RuntimeError> initialize_runtime();

// The display language: the system locale before the runtime started, the core's tag after.
std::string display_language();

// Where application links go; with no sink set (or an empty one) they go to the core's link
// service (bridge::on_applink_received).
using AppLinkSink = std::function<void(std::string const& url)>;
void set_app_link_sink(AppLinkSink sink);
// Forwards the link when its scheme is exactly "https"; everything else is ignored. Answers
// whether it was forwarded.
bool handle_app_link(std::string_view url);
// An address handed to the application on its command line (its own, or a later launch's): an
// application link opens its mini-app; any other http or https address opens in a browser tab,
// as a person who gives a browser an address expects. Answers whether it opened something.
bool open_given_link(std::string_view url);

// The signal bus: observers of a notification name, called on the main thread. A notification
// may carry an object (an app id, say); observers that do not need it take no argument.
using Observer = std::function<void()>;
using ObjectObserver = std::function<void(std::string const& object)>;
std::size_t observe(std::string_view name, Observer observer);
std::size_t observe_object(std::string_view name, ObjectObserver observer);
void unobserve(std::size_t token);
void post(std::string_view name, std::string_view object = {});

}
