#include "handlers.h"

#include <velmora/ui/quick_start.h>
#include <velmora/ui/nyapp/runner.h>
#include <velmora/ui/runner_views.h>
#include <velmora/ui/shell/nyapp_shell.h>

#include <gtk/gtk.h>
#include <fmt/format.h>

namespace brevon::ui_steps::embedding {

namespace {

// The shell the first quick start made, which a second one answers.
std::weak_ptr<velmora::ui::shell::NyAppShell> quick_started;

// Starts the shell window with the step's configuration, once; false with the reason noted
// when it did not start the shell the step asks for.
bool start_quickly(Run& run, nlohmann::json const& step)
{
    auto configuration = velmora::ui::shell::shell_configuration_from_json(step["quickStart"].dump());
    if (!configuration) {
        run.last = configuration.error();
        return false;
    }
    auto started = velmora::ui::facade::quick_start(std::move(*configuration));
    if (!started) {
        run.last = started.error().to_string();
        return false;
    }
    if (step.value("same", false) && quick_started.lock() != *started) {
        run.last = "another shell";
        return false;
    }
    quick_started = *started;
    return true;
}

}

bool simulated_host_class(Run& run, nlohmann::json const& step)
{
    // An embedding host simulates a phone (or the desktop again): the core serves its pages
    // again for that host, and pull-down refresh takes the phone's form.
    if (run.acted)
        return true;
    velmora::ui::runner::set_simulated_host_class(step["simulatedHostClass"].get<std::string>() == "mobile", false);
    run.acted = true;
    return true;
}

bool compact_projection(Run& run, nlohmann::json const& step)
{
    // An embedding host lets the compact size class give the browser its compact bar.
    auto shell = shell_or_note(run);
    if (!shell)
        return false;
    velmora::ui::runner::set_device_compact_projection_enabled(*shell, step["deviceCompactProjection"].get<bool>());
    return true;
}

bool browser_root(Run& run, nlohmann::json const& step)
{
    // An embedding host shows the browser as a root of the sidebar, with a header of its own.
    auto shell = shell_or_note(run);
    if (!shell)
        return false;
    velmora::ui::runner::set_browser_root_visible(*shell, step["browserRootVisible"].get<bool>());
    return true;
}

bool configuration(Run& run, nlohmann::json const& step)
{
    // An embedding host hands the shell window a new configuration.
    auto shell = velmora::ui::shell::active_shell_ref();
    auto configuration = velmora::ui::shell::shell_configuration_from_json(step["shellConfiguration"].dump());
    if (!shell || !configuration) {
        run.last = configuration ? "no shell window" : configuration.error();
        return false;
    }
    shell->update_configuration(std::move(*configuration));
    return true;
}

bool traffic_lights(Run& run, nlohmann::json const& step)
{
    // An embedding host switches the shell window's own buttons; the header bar shows them or
    // not.
    auto shell = velmora::ui::shell::active_shell_ref();
    auto* window = shell ? static_cast<GtkWindow*>(shell->window()) : nullptr;
    auto* titlebar = window ? gtk_window_get_titlebar(window) : nullptr;
    if (!titlebar || !GTK_IS_HEADER_BAR(titlebar)) {
        run.last = "no header bar";
        return false;
    }
    bool const visible = step["trafficLights"].get<bool>();
    if (first_attempt(run))
        velmora::ui::runner::set_traffic_lights_visible(*shell, visible);
    bool const shown = gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(titlebar));
    return note(run, shown, "buttons shown", "buttons hidden") == visible;
}

bool surface_shell(Run& run, nlohmann::json const& step)
{
    // An embedding host makes a shell window of its own and shows it.
    if (first_attempt(run)) {
        auto made = velmora::ui::runner::make_surface_shell();
        gtk_widget_show(GTK_WIDGET(made->window()));
    }
    auto shell = velmora::ui::shell::active_shell_ref();
    auto* window = shell ? static_cast<GtkWidget*>(shell->window()) : nullptr;
    bool const manual = shell && shell->startup_behavior() == velmora::ui::shell::NyAppShellStartupBehavior::manual;
    bool const hidden = shell && shell->configuration().sidebar.is_hidden();
    run.last = fmt::format("manual {}, sidebar hidden {}, shown {}", manual, hidden, window && gtk_widget_get_mapped(window));
    return manual && window && gtk_widget_get_mapped(window) && hidden == step["surfaceShell"]["sidebarHidden"].get<bool>();
}

bool quick_start(Run& run, nlohmann::json const& step)
{
    // An embedding host without a declared user interface starts the shell window with a
    // configuration of its own; a second start answers the shell the first one made.
    if (first_attempt(run) && !start_quickly(run, step))
        return false;
    auto shell = quick_started.lock();
    auto* window = shell ? static_cast<GtkWidget*>(shell->window()) : nullptr;
    bool const active = shell && velmora::ui::shell::active_shell_ref() == shell;
    bool const automatic = shell && shell->startup_behavior() == velmora::ui::shell::NyAppShellStartupBehavior::automaticHome;
    bool const hidden = shell && shell->configuration().sidebar.is_hidden();
    bool const shown = window && gtk_widget_get_mapped(window);
    run.last = fmt::format("active {}, automatic home {}, sidebar hidden {}, shown {}", active, automatic, hidden, shown);
    return active && shown && automatic == step.value("automaticHome", true) && hidden == step.value("sidebarHidden", true);
}

bool top_accessory(Run&, nlohmann::json const& step)
{
    // An embedding host puts a strip of its own above the shell window's content.
    auto shell = velmora::ui::shell::active_shell_ref();
    if (!shell)
        return false;
    double const height = step["topAccessory"].get<double>();
    GtkWidget* view = nullptr;
    if (height > 0) {
        view = gtk_label_new("accessory");
        gtk_widget_set_name(view, "velmora-test-accessory");
    }
    velmora::ui::runner::set_top_accessory(*shell, view, height);
    return true;
}

}
