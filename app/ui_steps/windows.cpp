#include "handlers.h"
#include "widgets.h"

#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/host/observe.h>
#include <velmora/ui/facade.h>
#include <velmora/ui/nyapp/pages/gtk_nyapp.h>
#include <velmora/ui/shell/nyapp_shell.h>

#include <fmt/format.h>

namespace brevon::ui_steps::windows {

namespace {

// The visible main window; without one the step notes the toplevels as "title
// (visible|hidden)".
GtkWindow* main_window_or_note(Run& run)
{
    auto* window = main_window();
    if (window)
        return window;
    run.last.clear();
    find_toplevel([&](GtkWindow* toplevel) {
        char const* title = gtk_window_get_title(toplevel);
        run.last += fmt::format("{}\"{}\" ({})", run.last.empty() ? "" : ", ", title ? title : "",
            gtk_widget_get_visible(GTK_WIDGET(toplevel)) ? "visible" : "hidden");
        return false;
    });
    return nullptr;
}

// Whether the window has the frame [x, y, w, h] the step names, noted as the step's last sight.
bool has_frame(Run& run, GtkWindow* window, nlohmann::json const& frame)
{
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    run.last = nlohmann::json::array({ x, y, width, height }).dump();
    return nlohmann::json::array({ x, y, width, height }) == frame;
}

}

bool move(Run& run, nlohmann::json const& step)
{
    // What a user's move and resize does to the window. A person's drag ends where they let go
    // before they do anything else, so the step holds once the window is there: a window manager
    // on a busy machine applies the request later, and a close meanwhile would keep the old frame.
    auto* window = main_window_or_note(run);
    if (!window)
        return false;
    auto const& frame = step.at("moveWindow");
    if (first_attempt(run)) {
        gtk_window_move(window, frame[0].get<int>(), frame[1].get<int>());
        gtk_window_resize(window, frame[2].get<int>(), frame[3].get<int>());
    }
    return has_frame(run, window, frame);
}

bool frame(Run& run, nlohmann::json const& step)
{
    auto* window = main_window_or_note(run);
    return window && has_frame(run, window, step.at("windowFrame"));
}

bool close(Run& run, nlohmann::json const& step)
{
    // Closes the main window, or the window of the name given ({"close": "velmora-login-surface"}),
    // as its close button would.
    if (auto const& named = step.at("close"); named.is_string() && named.get<std::string>() != "main") {
        GList* toplevels = gtk_window_list_toplevels();
        GtkWindow* found = nullptr;
        for (GList* item = toplevels; item && !found; item = item->next)
            if (auto* widget = GTK_WIDGET(item->data);
                gtk_widget_get_mapped(widget) && named.get<std::string>() == gtk_widget_get_name(widget))
                found = GTK_WINDOW(widget);
        g_list_free(toplevels);
        if (!found) {
            run.last = "no such window";
            return false;
        }
        gtk_window_close(found);
        return true;
    }
    GtkWidget* window = mapped_app_window();
    if (!window) {
        run.last = "no main window";
        return false;
    }
    gtk_window_close(GTK_WINDOW(window));
    return true;
}

bool post(Run& run, nlohmann::json const& step)
{
    // Code in the same process posts a notification with its object.
    if (!run.acted)
        velmora::ui::facade::post(text(step, "post"), step.value("object", ""));
    run.acted = true;
    return true;
}

bool close_shell(Run&, nlohmann::json const&)
{
    // A person clicks the close box of the active shell's window.
    auto shell = velmora::ui::shell::active_shell_ref();
    if (auto* window = shell ? static_cast<GtkWindow*>(shell->window()) : nullptr)
        gtk_window_close(window);
    return shell != nullptr;
}

bool shell_shown(Run& run, nlohmann::json const& step)
{
    // Whether the application's shell window is the active shell and on screen.
    auto shell = velmora::ui::shell::active_shell_ref();
    auto* window = shell ? static_cast<GtkWidget*>(shell->window()) : nullptr;
    bool const shown = window && gtk_widget_get_mapped(window);
    run.last = shell ? (shown ? "active and shown" : "active, not shown") : "no active shell";
    return shown == step.at("shellWindow").get<bool>();
}

bool host_foreground(Run& run, nlohmann::json const& step)
{
    // Whether the core holds the host in the foreground, as the main window's focus told it.
    auto const foreground = velmora::app::FOREGROUND().get();
    run.last = foreground ? (*foreground ? "foreground" : "background") : "never told";
    return foreground == step.at("hostForeground").get<bool>();
}

bool shell_look(Run& run, nlohmann::json const& step)
{
    // The shell window's size, whether the user can resize it, and whether its title bar shows
    // the window's buttons.
    auto shell = velmora::ui::shell::active_shell_ref();
    auto* window = shell ? static_cast<GtkWindow*>(shell->window()) : nullptr;
    auto* titlebar = window ? gtk_window_get_titlebar(window) : nullptr;
    if (!window || !titlebar || !GTK_IS_HEADER_BAR(titlebar)) {
        run.last = "no shell window with a header bar";
        return false;
    }
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    nlohmann::json const look = { { "size", { width, height } }, { "resizable", bool(gtk_window_get_resizable(window)) },
        { "buttons", bool(gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(titlebar))) } };
    run.last = look.dump();
    return look == step.at("shellWindowLook");
}

bool active_shell(Run& run, nlohmann::json const& step)
{
    bool const active = velmora::ui::shell::active_shell_ref() != nullptr;
    return note(run, active, "an active shell", "no active shell") == step.at("activeShell").get<bool>();
}

bool activate_home(Run&, nlohmann::json const&)
{
    // What a second launch of the application asks of the running one.
    velmora::ui::nyapp::activate_home();
    return true;
}

bool size_class(Run& run, nlohmann::json const& step)
{
    // The width class the core derived from the width the shell reported, and the one the
    // shell applied from the core's plan.
    auto const owner = velmora::bridge::get_current_nyapp().appid;
    auto plan = velmora::bridge::surface_derived_layout(owner);
    std::string const planned = plan ? plan->size_class : "";
    auto shell = velmora::ui::shell::active_shell_ref();
    std::string const applied = shell ? shell->surface_size_class() : "no shell window";
    run.last = "plan " + planned + ", shell " + applied;
    auto const expected = text(step, "sizeClass");
    return planned == expected && applied == expected;
}

bool fullscreen(Run& run, nlohmann::json const& step)
{
    // The shell window's panel so named covers the main area.
    auto shell = velmora::ui::shell::active_shell_ref();
    bool const covers = shell && shell->workspace_manager()->is_panel_fullscreen(text(step, "fullscreen"));
    return note(run, covers, "full screen", "docked") == step.at("expect").get<bool>();
}

bool open_panel(Run& run, nlohmann::json const& step)
{
    // The core opens the mini-app in the panel; the step holds once the panel is on screen.
    auto const& open = step.at("openPanel");
    auto panel = open["panel"].get<std::string>();
    if (first_attempt(run))
        velmora::bridge::open_panel_nyapp(panel, open["app"].get<std::string>(), open.value("path", ""));
    auto* card = named_widget("velmora-panel-" + panel);
    return card && gtk_widget_get_mapped(card);
}

bool tabs(Run& run, nlohmann::json const& step)
{
    // The mini-app tabs, an aside's as "app(surface)", and the active one ("" for none).
    nlohmann::json listed = nlohmann::json::array();
    for (auto const& tab : velmora::ui::nyapp::window_tabs())
        listed.push_back(tab.app_id + (tab.aside_surface_id ? "(" + *tab.aside_surface_id + ")" : ""));
    auto const active = velmora::ui::nyapp::active_window_tab();
    std::string const active_id = active ? active->app_id : "";
    run.last = listed.dump() + " active=" + active_id;
    return listed == step.at("tabs") && active_id == step.value("active", "");
}

bool promote(Run&, nlohmann::json const& step)
{
    // What dropping an aside's tab on the sidebar asks of the core.
    return velmora::bridge::promote_aside_nyapp_to_main(text(step, "promote"));
}

bool demote(Run&, nlohmann::json const& step)
{
    // What dropping a sidebar main on the main area's edge asks of the core.
    return velmora::bridge::demote_main_nyapp_to_aside(text(step, "demote"), step.value("edge", "right"));
}

}
