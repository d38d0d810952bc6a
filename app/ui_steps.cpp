#include "ui_steps.h"

#include <velmora/base/oneshot.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/log/plain.h>
#include <velmora/platform/app_input.h>
#include <velmora/ui/gtk_input.h>
#include <velmora/webview/webview.h>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

namespace brevon {

namespace {

constexpr auto STEP_LIMIT = std::chrono::seconds(20);

struct Run {
    nlohmann::json steps;
    std::size_t at = 0;
    std::chrono::steady_clock::time_point deadline;
    std::optional<velmora::webview::Async<velmora::webview::JsonResult>> pending;
    std::string last; // what the step saw last, for the failure line
};

// Visits every widget under the visible toplevel windows, depth first, until `visit` says
// stop.
template<class Visit>
bool walk(GtkWidget* widget, Visit& visit)
{
    if (visit(widget))
        return true;
    if (!GTK_IS_CONTAINER(widget))
        return false;
    bool found = false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next)
        found = walk(GTK_WIDGET(child->data), visit);
    g_list_free(children);
    // A header bar is the window's title bar, not one of its children.
    if (!found && GTK_IS_WINDOW(widget))
        if (auto* titlebar = gtk_window_get_titlebar(GTK_WINDOW(widget)))
            found = walk(titlebar, visit);
    return found;
}

template<class Visit>
bool walk_windows(Visit visit)
{
    GList* windows = gtk_window_list_toplevels();
    bool found = false;
    for (GList* item = windows; item && !found; item = item->next)
        if (gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = walk(GTK_WIDGET(item->data), visit);
    g_list_free(windows);
    return found;
}

bool click_named(std::string const& name)
{
    return walk_windows([&](GtkWidget* widget) {
        if (!GTK_IS_BUTTON(widget) || name != gtk_widget_get_name(widget) || !gtk_widget_is_visible(widget))
            return false;
        gtk_button_clicked(GTK_BUTTON(widget));
        return true;
    });
}

std::optional<std::string> toast_title()
{
    std::optional<std::string> title;
    walk_windows([&](GtkWidget* widget) {
        if (std::string("velmora-toast") != gtk_widget_get_name(widget))
            return false;
        auto read_label = [&](GtkWidget* inner) {
            if (!GTK_IS_LABEL(inner))
                return false;
            title = gtk_label_get_text(GTK_LABEL(inner));
            return true;
        };
        walk(widget, read_label);
        return true;
    });
    return title;
}

bool click_dialog_button(std::string const& label)
{
    return walk_windows([&](GtkWidget* widget) {
        if (!GTK_IS_BUTTON(widget) || !gtk_widget_is_visible(widget) || !GTK_IS_DIALOG(gtk_widget_get_toplevel(widget)))
            return false;
        auto const* text = gtk_button_get_label(GTK_BUTTON(widget));
        if (!text || label != text)
            return false;
        gtk_button_clicked(GTK_BUTTON(widget));
        return true;
    });
}

// One attempt at the current step: true once it holds.
bool attempt(Run& run, nlohmann::json const& step)
{
    if (step.contains("eval")) {
        if (run.pending) {
            if (run.pending->status() == velmora::base::OneShotStatus::Pending)
                return false;
            auto value = run.pending->take();
            run.pending.reset();
            if (value && *value) {
                run.last = (*value)->dump();
                return nlohmann::json::parse(run.last) == step["expect"];
            }
            run.last = "no answer";
            return false;
        }
        auto current = velmora::bridge::get_current_nyapp();
        if (current.page_instance_id.empty())
            return false;
        if (auto view = velmora::webview::find_webview(velmora::bridge::page_webtag(current.page_instance_id)))
            run.pending = view->eval_js(step["eval"].get<std::string>());
        return false;
    }
    if (step.contains("click"))
        return click_named(step["click"].get<std::string>());
    if (step.contains("key")) {
        velmora::platform::AppKeyboardRequest request {
            std::nullopt, velmora::platform::keyboard::Press { step["key"].get<std::string>(), {} } };
        auto pressed = velmora::ui::make_gtk_app_input()->perform_app_keyboard(request);
        if (!pressed)
            run.last = pressed.error().to_string();
        return pressed.has_value();
    }
    if (step.contains("toast")) {
        auto shown = toast_title();
        run.last = shown.value_or("(no toast)");
        return step["toast"].is_null() ? !shown : shown && *shown == step["toast"].get<std::string>();
    }
    if (step.contains("dialog"))
        return click_dialog_button(step["dialog"].get<std::string>());
    run.last = "unknown step";
    return false;
}

gboolean tick(gpointer data)
{
    auto& run = *static_cast<Run*>(data);
    if (run.at >= run.steps.size()) {
        VELMORA_LOG_INFO("brevon", "UI steps finished");
        return G_SOURCE_REMOVE;
    }
    auto const& step = run.steps[run.at];
    if (attempt(run, step)) {
        VELMORA_LOG_INFO("brevon", "UI step {} done: {}", run.at, step.dump());
        ++run.at;
        run.deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
        run.last.clear();
        return G_SOURCE_CONTINUE;
    }
    if (std::chrono::steady_clock::now() > run.deadline) {
        VELMORA_LOG_WARN("brevon", "UI step {} failed: {} (last seen: {})", run.at, step.dump(), run.last);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}

void run_ui_steps(std::filesystem::path file)
{
    std::ifstream in(file);
    auto steps = nlohmann::json::parse(in, nullptr, false);
    if (!steps.is_array()) {
        VELMORA_LOG_WARN("brevon", "UI step 0 failed: {} is not a JSON array", file.string());
        return;
    }
    auto* run = new Run { std::move(steps), 0, std::chrono::steady_clock::now() + STEP_LIMIT, {}, {} };
    g_timeout_add_full(G_PRIORITY_DEFAULT, 100, tick, run, [](gpointer data) { delete static_cast<Run*>(data); });
}

}
