#include "handlers.h"

#include "widgets.h"

#include <velmora/bridge/nyapp_exports.h>
#include <velmora/platform/gobject_ptr.h>
#include <velmora/ui/gtk/app_ui/surfaces.h>
#include <velmora/ui/nyapp/sessions/runner.h>
#include <velmora/ui/gtk/app/quick_start.h>
#include <velmora/ui/nyapp/sessions/runner.h>
#include <velmora/ui/gtk/app/runner_views.h>
#include <velmora/ui/shell/browser_tab_coordinator.h>
#include <velmora/ui/shell/nyapp_shell.h>

#include <gtk/gtk.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace brevon::ui_steps::embedding {

namespace {

// The shell the first quick start made, which a second one answers.
std::weak_ptr<velmora::ui::shell::NyAppShell> quick_started;

// Starts the shell window with the step's configuration, once; false with the reason noted
// when it did not start the shell the step asks for.
bool start_quickly(Run& run, nlohmann::json const& step)
{
    auto configuration = velmora::ui::shell::shell_configuration_from_json(step.at("quickStart").dump());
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
    velmora::ui::runner::set_simulated_host_class(step.at("simulatedHostClass").get<std::string>() == "mobile", false);
    run.acted = true;
    return true;
}

bool compact_projection(Run& run, nlohmann::json const& step)
{
    // An embedding host lets the compact size class give the browser its compact bar.
    auto shell = shell_or_note(run);
    if (!shell)
        return false;
    velmora::ui::runner::set_device_compact_projection_enabled(*shell, step.at("deviceCompactProjection").get<bool>());
    return true;
}

bool browser_root(Run& run, nlohmann::json const& step)
{
    // An embedding host shows the browser as a root of the sidebar, with a header of its own.
    auto shell = shell_or_note(run);
    if (!shell)
        return false;
    velmora::ui::runner::set_browser_root_visible(*shell, step.at("browserRootVisible").get<bool>());
    return true;
}

bool page_actions(Run& run, nlohmann::json const& step)
{
    // An embedding host with page actions of its own hides the browser's.
    auto shell = shell_or_note(run);
    if (!shell)
        return false;
    velmora::ui::runner::set_browser_page_actions_visible(*shell, step.at("browserPageActionsVisible").get<bool>());
    return true;
}

bool configuration(Run& run, nlohmann::json const& step)
{
    // An embedding host hands the shell window a new configuration.
    auto shell = velmora::ui::shell::active_shell_ref();
    auto configuration = velmora::ui::shell::shell_configuration_from_json(step.at("shellConfiguration").dump());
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
    bool const visible = step.at("trafficLights").get<bool>();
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
    return manual && window && gtk_widget_get_mapped(window) && hidden == step.at("surfaceShell")["sidebarHidden"].get<bool>();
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
    double const height = step.at("topAccessory").get<double>();
    GtkWidget* view = nullptr;
    if (height > 0) {
        view = gtk_label_new("accessory");
        gtk_widget_set_name(view, "velmora-test-accessory");
    }
    velmora::ui::runner::set_top_accessory(*shell, view, height);
    return true;
}

}

namespace brevon::ui_steps::embedding {

namespace {

// The embedding host's window, made once.
GtkWidget* runner_window = nullptr;

// The host's window; `anchor` is set to the page's container in it.
GtkWidget* build_runner_host(nlohmann::json const& spec, GtkWidget*& anchor)
{
    int const width = spec.value("width", 400), height = spec.value("height", 700);
    int const gap = spec.value("bottomGap", 0), radius = spec.value("radius", 0);
    {
        // The screen keeps the style from here on.
        auto const style = velmora::platform::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        auto const css = fmt::format(
            "#velmora-test-runner-host {{ background-color: #0000ff; }}"
            " #velmora-test-device-screen {{ background-color: #303030; border-radius: {}px; }}",
            radius);
        gtk_css_provider_load_from_data(style.get(), css.c_str(), -1, nullptr);
        gtk_style_context_add_provider_for_screen(
            gdk_screen_get_default(), GTK_STYLE_PROVIDER(style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, "velmora-test-runner-host");
    gtk_window_set_title(GTK_WINDOW(window), "Runner");
    gtk_window_move(GTK_WINDOW(window), spec.value("x", 60), spec.value("y", 60));
    // The device screen sits 20 points inside the window; the page's container fills it but for
    // a strip along its bottom.
    auto* screen = gtk_event_box_new();
    gtk_widget_set_name(screen, "velmora-test-device-screen");
    gtk_widget_set_size_request(screen, width, height);
    g_object_set(screen, "margin", 20, nullptr);
    anchor = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(anchor, "velmora-test-runner-anchor");
    gtk_widget_set_margin_bottom(anchor, gap);
    gtk_container_add(GTK_CONTAINER(screen), anchor);
    gtk_container_add(GTK_CONTAINER(window), screen);
    return window;
}

}

bool runner_host(Run& run, nlohmann::json const& step)
{
    // An embedding host of its own: a window with a rounded device screen and, inside it, the
    // container it shows the current mini-app's page in, through the runner's fronts.
    if (!runner_window) {
        // The host records the page it is about to show as the current one, then takes its web
        // view.
        auto const shown = velmora::bridge::get_current_nyapp();
        velmora::ui::runner::set_current_app(shown.appid, shown.path, shown.page_instance_id);
        auto view = velmora::ui::runner::current_web_view();
        if (!view) {
            run.last = "no current page web view";
            return false;
        }
        // The page of the current app's session is that web view.
        auto const current = velmora::bridge::get_current_nyapp();
        auto page = velmora::ui::runner::page_web_view(current.appid, current.page_instance_id);
        if (!page || page->native_id() != view->native_id()) {
            run.last = "the app's page is another web view";
            return false;
        }
        GtkWidget* anchor = nullptr;
        runner_window = build_runner_host(step.at("runnerHost"), anchor);
        velmora::ui::runner::remove_current_from_superview();
        gtk_widget_show_all(runner_window);
        velmora::ui::runner::attach_nyapp(view, anchor);
    }
    auto* anchor = velmora::ui::host_anchor_view();
    bool const shown = anchor && gtk_widget_get_mapped(anchor) && shown_web_view_in(anchor);
    return note(run, shown, "page in the host's container", "not shown");
}

}

namespace brevon::ui_steps::embedding {

bool runner_browser(Run& run, nlohmann::json const& step)
{
    // An embedding host's browser tabs through the runner's fronts, owned by the current
    // mini-app's session, as an aside, and by no one; run once, holding when every answer was
    // the one the host expects.
    if (!first_attempt(run))
        return false;
    namespace runner = velmora::ui::runner;
    auto const url = text(step, "runnerBrowser");
    auto const current = velmora::bridge::get_current_nyapp();
    std::vector<std::string> wrong;
    auto expect = [&](bool held, char const* what) {
        if (!held)
            wrong.emplace_back(what);
    };
    auto const tab = runner::open_browser_tab(current.appid, current.session_id, url, false);
    auto const aside = runner::open_browser_tab(current.appid, current.session_id, url, true);
    auto const unowned = runner::open_browser_tab(url);
    expect(tab && aside && unowned, "three tabs opened");
    if (tab && aside && unowned) {
        auto const ids = runner::browser_tab_ids();
        expect(std::ranges::find(ids, *tab) != ids.end(), "the main tab is listed");
        expect(std::ranges::find(ids, *aside) == ids.end(), "the aside tab is not a main tab");
        expect(runner::browser_tab_is_aside(" " + *aside + "\n"), "the aside tab is an aside");
        expect(!runner::browser_tab_is_aside(*tab), "the main tab is no aside");
        expect(runner::navigate_browser_tab(" " + *tab, url + "?again"), "the main tab navigates");
        expect(!runner::navigate_browser_tab("  ", url), "a blank id navigates nothing");
        auto const typed = runner::handle_address_submission(text(step, "typed"), std::nullopt, *tab);
        expect(typed && typed->url == step.value("typedUrl", ""), "the typed text resolves");
        if (typed)
            run.last = "typed " + typed->url + "; ";
        expect(!runner::close_browser_tab("\t"), "a blank id closes nothing");
        for (auto const* id : { &*tab, &*aside, &*unowned })
            expect(runner::close_browser_tab(*id), "a tab closes");
        auto const left = runner::browser_tab_ids();
        expect(std::ranges::find(left, *tab) == left.end(), "the closed tab is gone");
    }
    run.last += wrong.empty() ? "as expected" : fmt::format("{}", fmt::join(wrong, ", "));
    return wrong.empty();
}

}
