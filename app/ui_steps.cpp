#include "ui_steps.h"

#include <velmora/base/oneshot.h>
#include <velmora/app_context/access.h>
#include <velmora/app/observe.h>
#include <velmora/bridge/app_events.h>
#include <velmora/bridge/browser_exports.h>
#include <velmora/browser/tab_webview.h>
#include <velmora/browser/tabs.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/control_runtime/dispatch.h>
#include <velmora/control_runtime/local_control.h>
#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/worker_services.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/routes/terminal_automation.h>
#include <velmora/runtime.h>
#include <velmora/surface/open_surface.h>
#include <velmora/platform/app_input.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/shell/runtime.h>
#include <velmora/ui/app_ui/runtime.h>
#include <velmora/ui/browser_window.h>
#include <velmora/ui/app_ui/surface_presenter.h>
#include <velmora/ui/gtk_input.h>
#include <velmora/ui/main_menu.h>
#include <velmora/ui/nyapp/gtk_nyapp.h>
#include <velmora/ui/quick_start.h>
#include <velmora/ui/runner_views.h>
#include <velmora/ui/shell/nyapp_shell.h>
#include <velmora/ui/desktop/status_item.h>
#include <velmora/transfer/downloads_store.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevon {

namespace {

constexpr auto STEP_LIMIT = std::chrono::seconds(20);

struct Run {
    nlohmann::json steps;
    std::size_t at = 0;
    std::chrono::steady_clock::time_point deadline;
    std::optional<velmora::webview::Async<velmora::webview::JsonResult>> pending;
    std::string last; // what the step saw last, for the failure line
    std::optional<std::future<std::string>> opening; // a surface being opened; its error or empty
    bool opened = false; // the open ran (once: a refusal is not tried again)
    bool acted = false; // a step that acts once has acted
    std::optional<std::future<std::string>> control; // a control request's response line
    // A terminal automation command's answer, once queued.
    std::optional<velmora::base::OneShotReceiver<velmora::nyapp::TerminalCommandResult>> automation;
    std::chrono::steady_clock::time_point next_try; // when a step that retries acts again
    // The answer (JSON) of a script run in the web view of a named widget, once it came.
    std::shared_ptr<std::optional<std::string>> widget_answer;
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

// A step names a widget by its whole name, or by the start of it and a "*" where the rest is
// made at run time (a bookmark's id).
bool name_matches(std::string const& name, GtkWidget* widget)
{
    std::string_view const shown = gtk_widget_get_name(widget);
    if (name.ends_with('*'))
        return shown.starts_with(std::string_view(name).substr(0, name.size() - 1));
    return shown == name;
}

bool click_named(std::string const& name)
{
    return walk_windows([&](GtkWidget* widget) {
        if (!GTK_IS_BUTTON(widget) || !name_matches(name, widget) || !gtk_widget_is_visible(widget))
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

GtkWidget* named_widget(std::string const& name)
{
    GtkWidget* found = nullptr;
    walk_windows([&](GtkWidget* widget) {
        if (!name_matches(name, widget))
            return false;
        found = widget;
        return true;
    });
    return found;
}

// The pointer moving over a named widget, as its window would deliver it.
bool hover_named(std::string const& name)
{
    auto* widget = named_widget(name);
    GdkWindow* window = widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_window(widget) : nullptr;
    if (!window)
        return false;
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.window = GDK_WINDOW(g_object_ref(window));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = 4;
    event->motion.y = 4;
    if (auto* seat = gdk_display_get_default_seat(gdk_window_get_display(window)))
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
    return true;
}

GtkWindow* main_window();

// The focus event the windowing system sends when the user comes into the main window (true)
// or leaves the application for another one (false, to every window).
bool set_app_focus(bool in)
{
    GList* windows = gtk_window_list_toplevels();
    bool sent = false;
    for (GList* item = windows; item; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        GdkWindow* window = gtk_widget_get_mapped(widget) ? gtk_widget_get_window(widget) : nullptr;
        if (!window || (in && item->data != static_cast<gpointer>(main_window())))
            continue;
        GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
        event->focus_change.window = GDK_WINDOW(g_object_ref(window));
        event->focus_change.send_event = TRUE;
        event->focus_change.in = in;
        gtk_widget_send_focus_change(widget, event);
        gdk_event_free(event);
        sent = true;
    }
    g_list_free(windows);
    return sent;
}

GtkWindow* main_window()
{
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
        char const* title = gtk_window_get_title(GTK_WINDOW(item->data));
        if (title && std::string(title) == "Brevon" && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_WINDOW(item->data);
    }
    g_list_free(windows);
    return found;
}

// The toplevels as "title (visible|hidden)", for a step that finds no main window.
std::string toplevel_titles()
{
    std::string titles;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        char const* title = gtk_window_get_title(GTK_WINDOW(item->data));
        titles += fmt::format("{}\"{}\" ({})", titles.empty() ? "" : ", ", title ? title : "",
            gtk_widget_get_visible(GTK_WIDGET(item->data)) ? "visible" : "hidden");
    }
    g_list_free(windows);
    return titles;
}

// The centre of a widget in the coordinates of its window's content, where synthetic input
// lands.
std::optional<std::pair<double, double>> centre_of(GtkWidget* widget)
{
    auto* window = gtk_widget_get_toplevel(widget);
    auto* content = GTK_IS_WINDOW(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    int x = 0, y = 0;
    if (!content || !gtk_widget_get_mapped(widget)
        || !gtk_widget_translate_coordinates(widget, content, gtk_widget_get_allocated_width(widget) / 2,
            gtk_widget_get_allocated_height(widget) / 2, &x, &y))
        return std::nullopt;
    return std::pair { double(x), double(y) };
}

// The pointer acts in the window of `widget`: a pop-up that took the focus does not take
// clicks meant for the window under it.
bool perform_mouse(GtkWidget* widget, velmora::platform::AppMouseAction action, std::string& last)
{
    auto window = velmora::ui::window_id_for_widget(widget);
    if (!window) {
        last = "not in a shown window";
        return false;
    }
    auto done = velmora::ui::make_gtk_app_input()->perform_app_mouse({ window, action });
    if (!done)
        last = done.error().to_string();
    return done.has_value();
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

GtkFileChooser* shown_file_chooser()
{
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_FILE_CHOOSER(item->data);
    g_list_free(windows);
    return found;
}

// Picks the file in the file chooser on screen and confirms, as a person would, once the
// chooser shows it selected.
bool choose_file(std::string const& path, Run& run)
{
    auto* chooser = shown_file_chooser();
    if (!chooser) {
        run.last = "no file chooser on screen";
        return false;
    }
    // The folder loads on its own time and selecting again restarts the load: now and then only.
    if (!run.acted) {
        run.acted = true;
        gtk_file_chooser_set_current_folder(chooser, std::filesystem::path(path).parent_path().c_str());
    }
    if (std::chrono::steady_clock::now() >= run.next_try) {
        gtk_file_chooser_select_filename(chooser, path.c_str());
        run.next_try = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    }
    run.last = "selecting " + path;
    bool selected = false;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* name = names; name && !selected; name = name->next)
        selected = path == static_cast<char const*>(name->data);
    g_slist_free_full(names, g_free);
    if (selected)
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    return selected;
}

// The texts of the labels inside the visible widget with that name, depth first; none when no
// such widget is shown.
std::optional<std::vector<std::string>> labels_of(std::string const& name)
{
    std::optional<std::vector<std::string>> texts;
    walk_windows([&](GtkWidget* widget) {
        if (name != gtk_widget_get_name(widget) || !gtk_widget_is_visible(widget))
            return false;
        texts.emplace();
        auto read = [&](GtkWidget* inner) {
            if (GTK_IS_LABEL(inner) && gtk_widget_is_visible(inner))
                texts->emplace_back(gtk_label_get_text(GTK_LABEL(inner)));
            return false;
        };
        walk(widget, read);
        return true;
    });
    return texts;
}

bool shown_named(std::string const& name)
{
    return walk_windows([&](GtkWidget* widget) {
        return name == gtk_widget_get_name(widget) && gtk_widget_is_visible(widget) && gtk_widget_get_mapped(widget);
    });
}

GtkWidget* shown_page_web_view()
{
    GtkWidget* found = nullptr;
    walk_windows([&](GtkWidget* widget) {
        if (std::string_view(G_OBJECT_TYPE_NAME(widget)) != "WebKitWebView" || !gtk_widget_get_mapped(widget))
            return false;
        found = widget;
        return true;
    });
    return found;
}

// A touchpad pull at the page: smooth scroll steps that drag the content down by `points`,
// then the end of the gesture, delivered as the page web view receives them.
bool pull(double points)
{
    auto* view = shown_page_web_view();
    if (!view)
        return false;
    auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    auto scroll = [&](double delta, bool stop) {
        GdkEvent* event = gdk_event_new(GDK_SCROLL);
        event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
        event->scroll.send_event = TRUE;
        event->scroll.time = GDK_CURRENT_TIME;
        event->scroll.direction = GDK_SCROLL_SMOOTH;
        event->scroll.delta_y = delta;
        event->scroll.is_stop = stop;
        gdk_event_set_device(event, pointer);
        gtk_widget_event(view, event);
        gdk_event_free(event);
    };
    // Touchpad deltas are tenths of the distance the content moves.
    for (double left = points; left > 0; left -= 30)
        scroll(-std::min(left, 30.0) / 10, false);
    scroll(0, true);
    return true;
}

// A shortcut pressed in the main window, as the keyboard would press it.
bool press_accelerator(std::string const& accelerator, std::string& last)
{
    guint keyval = 0;
    GdkModifierType modifiers {};
    gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers);
    GtkWidget* window = nullptr;
    walk_windows([&](GtkWidget* widget) {
        if (!GTK_IS_APPLICATION_WINDOW(widget) || !gtk_widget_get_mapped(widget))
            return false;
        window = widget;
        return true;
    });
    if (!keyval || !window) {
        last = keyval ? "no main window" : "not a shortcut";
        return false;
    }
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = modifiers;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(window)), keyval, &keys, &count) && count > 0)
        event->key.hardware_keycode = guint16(keys[0].keycode);
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(window))));
    gtk_main_do_event(event);
    gdk_event_free(event);
    return true;
}

// Closes the main window as its close button would.
bool close_main_window(std::string& last)
{
    GtkWidget* window = nullptr;
    walk_windows([&](GtkWidget* widget) {
        if (!GTK_IS_APPLICATION_WINDOW(widget) || !gtk_widget_get_mapped(widget))
            return false;
        window = widget;
        return true;
    });
    if (!window) {
        last = "no main window";
        return false;
    }
    gtk_window_close(GTK_WINDOW(window));
    return true;
}

// What the logic's surface open does for the page it opened: an isolated page waits for its
// opener to create its logic-side service, and without one its set-up gives up after a while,
// withdraws the page and closes the surfaces that show it. The error, or empty.
std::string create_surface_page_service(std::shared_ptr<velmora::nyapp::NyApps> const& manager,
    std::shared_ptr<velmora::nyapp::NyApp> const& app, velmora::surface::PageSurface const& opened)
{
    if (!opened.page_instance_id)
        return {};
    auto page = std::dynamic_pointer_cast<velmora::nyapp::pages::Page>(
        velmora::nyapp::NyApps::get_page_by_instance_id_str(*app, *opened.page_instance_id));
    if (!page)
        return "the surface's page is gone: " + *opened.page_instance_id;
    if (page->is_isolated() && app->logic_enabled()) {
        auto logic = manager->services().logic;
        if (!logic)
            return "the mini-app's logic is not running";
        auto [ack, acked] = velmora::base::make_oneshot<velmora::nyapp::CreatePageResult>();
        if (auto sent = logic->create_page_svc_with_ack(app, opened.page_path.value_or(page->path()), *opened.page_instance_id, std::move(ack)); !sent)
            return sent.error().to_string();
        auto const status = acked.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(STEP_LIMIT));
        auto answer = status == velmora::base::OneShotStatus::Ready ? acked.take() : std::nullopt;
        if (!answer)
            return "the page's logic service was not created";
        if (!*answer)
            return answer->error();
    }
    page->signal_page_svc_created();
    return {};
}

// One attempt at the current step: true once it holds.
// Opens a page of the current mini-app as a surface through the core, as its logic would: off the
// main thread, which presents it.
std::future<std::string> open_page_surface(nlohmann::json const& spec)
{
    auto const app_id = velmora::bridge::get_current_nyapp().appid;
    return std::async(std::launch::async, [app_id, spec] {
        auto manager = velmora::nyapp::registry_manager();
        auto app = manager ? manager->live(app_id) : nullptr;
        if (!app)
            return std::string("no running mini-app");
        velmora::surface::PageSurfaceRequest request;
        request.surface_id = spec.value("id", "");
        // A window unless the step asks for an overlay in a role at an edge.
        bool const overlay = spec.value("kind", "window") == "overlay";
        request.kind = overlay ? velmora::surface::PageSurfaceKind::Overlay : velmora::surface::PageSurfaceKind::Window;
        if (overlay) {
            auto const role = spec.value("role", "float");
            request.role = role == "aside" ? velmora::surface::SurfaceRole::Aside : velmora::surface::SurfaceRole::Float;
            request.position = static_cast<velmora::surface::SurfacePosition>(spec.value("position", 0));
        }
        if (spec.contains("url"))
            request.target = velmora::surface::PageTargetUrl { spec["url"].get<std::string>() };
        else
            request.target = velmora::surface::PageTargetPage { spec.value("page", "") };
        request.float_options = velmora::surface::FloatOptions { .close_button = true,
            .dismiss = spec.value("dismiss", "") == "tapOutside" ? velmora::surface::FloatDismiss::TapOutside
                                                                  : velmora::surface::FloatDismiss::Manual,
            .modal = spec.value("modal", false) };
        auto opened = velmora::surface::open_surface(app, velmora::surface::primary_open_surface_context(), request);
        if (!opened)
            return opened.error().to_string();
        // A web surface has no page of the app behind it.
        if (spec.contains("url"))
            return std::string();
        return create_surface_page_service(manager, app, *opened);
    });
}

// Whether a visible window of that name shows a web view.
bool window_with_web_view(std::string const& name)
{
    GList* windows = gtk_window_list_toplevels();
    bool found = false;
    for (GList* item = windows; item && !found; item = item->next) {
        auto* window = GTK_WIDGET(item->data);
        if (!gtk_widget_get_visible(window) || name != gtk_widget_get_name(window))
            continue;
        auto is_web_view = [](GtkWidget* widget) { return std::string_view(G_OBJECT_TYPE_NAME(widget)) == "WebKitWebView"; };
        found = walk(window, is_web_view);
    }
    g_list_free(windows);
    return found;
}

// The header bar's title and background colour ("#RRGGBB"), as "title #RRGGBB".
std::optional<std::string> header_look()
{
    std::optional<std::string> look;
    walk_windows([&](GtkWidget* widget) {
        if (!GTK_IS_HEADER_BAR(widget) || std::string_view("velmora-navigation-toolbar") != gtk_widget_get_name(widget))
            return false;
        GdkRGBA* background = nullptr;
        auto* style = gtk_widget_get_style_context(widget);
        gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &background, nullptr);
        auto channel = [](double value) { return static_cast<int>(value * 255 + 0.5); };
        // The toolbar draws its title in a label of its own.
        auto* label = gtk_header_bar_get_custom_title(GTK_HEADER_BAR(widget));
        auto const* title = label && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : nullptr;
        look = fmt::format("{} #{:02X}{:02X}{:02X}", title ? title : "", channel(background->red), channel(background->green),
            channel(background->blue));
        gdk_rgba_free(background);
        return true;
    });
    return look;
}

// Activates the entry of an open menu whose label reads `label`.
bool choose_menu_item(std::string const& label)
{
    return walk_windows([&](GtkWidget* widget) {
        if (!GTK_IS_MENU_ITEM(widget) || !gtk_widget_is_visible(widget) || !gtk_widget_is_sensitive(widget))
            return false;
        bool named = false;
        auto read_label = [&](GtkWidget* inner) {
            named = GTK_IS_LABEL(inner) && label == gtk_label_get_text(GTK_LABEL(inner));
            return named;
        };
        walk(widget, read_label);
        if (named)
            gtk_menu_item_activate(GTK_MENU_ITEM(widget));
        if (named)
            if (auto* shell = gtk_widget_get_parent(widget); shell && GTK_IS_MENU_SHELL(shell))
                gtk_menu_shell_deactivate(GTK_MENU_SHELL(shell));
        return named;
    });
}

bool attempt(Run& run, nlohmann::json const& step)
{
    if (step.contains("control")) {
        // Dispatched in process as the agent tools do, off the main thread: the handlers wait
        // for window work that the main thread does.
        if (!run.control) {
            velmora::control_runtime::ControlRequest request;
            request.id = "ui-step";
            request.method = step["control"].get<std::string>();
            if (step.contains("params"))
                request.params = velmora::control_runtime::OptionalValue(velmora::json::Value::parse(step["params"].dump()));
            run.control = std::async(std::launch::async, [request = std::move(request)]() mutable {
                return velmora::control_protocol::write_message(velmora::control_runtime::dispatch(std::move(request)));
            });
            return false;
        }
        if (run.control->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return false;
        run.last = run.control->get();
        run.control.reset();
        return run.last.find(step["contains"].get<std::string>()) != std::string::npos;
    }
    if (step.contains("controlSocket")) {
        // What an agent session asks first: the control socket switched on (or off).
        auto switched = velmora::control_runtime::local_control::switch_server(step["controlSocket"].get<bool>());
        run.last = switched ? "switched" : switched.error().text();
        return switched.has_value();
    }
    if (step.contains("terminal")) {
        // A host command for the terminal surface, queued as the host's own and answered by
        // the surface's workspace; holds when the answer (the result, or "error: " and its
        // text) holds the text.
        if (!run.automation) {
            run.automation = velmora::nyapp::terminal_automation_registry().enqueue(step["terminal"].get<std::string>(),
                step["action"].get<std::string>(), step.value("params", nlohmann::json::object()).dump(),
                velmora::terminal_automation::authority());
            return false;
        }
        if (run.automation->wait_for(std::chrono::seconds(0)) != velmora::base::OneShotStatus::Ready)
            return false;
        auto answer = run.automation->take();
        run.automation.reset();
        run.last = !answer ? "(no answer)" : *answer ? **answer : "error: " + answer->error();
        return run.last.find(step["contains"].get<std::string>()) != std::string::npos;
    }
    if (step.contains("count")) {
        int count = 0;
        walk_windows([&](GtkWidget* widget) {
            if (step["count"].get<std::string>() == gtk_widget_get_name(widget) && gtk_widget_get_mapped(widget))
                ++count;
            return false;
        });
        run.last = std::to_string(count);
        return count == step["expect"].get<int>();
    }
    if (step.contains("enter")) {
        // Types the text into the shown entry so named and presses Enter there.
        auto* widget = named_widget(step["enter"].get<std::string>());
        if (!widget || !GTK_IS_ENTRY(widget) || !gtk_widget_get_mapped(widget))
            return false;
        gtk_entry_set_text(GTK_ENTRY(widget), step["text"].get<std::string>().c_str());
        gtk_widget_activate(widget);
        return true;
    }
    if (step.contains("surface")) {
        if (!run.opening) {
            if (run.opened)
                return false;
            run.opened = true;
            run.opening = open_page_surface(step["surface"]);
            return false;
        }
        if (run.opening->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return false;
        run.last = run.opening->get();
        run.opening.reset();
        if (run.last.empty())
            run.opened = false;
        return run.last.empty();
    }
    if (step.contains("activeMain")) {
        // The current mini-app becomes the active main of the core's window, as a declared
        // main would be.
        return velmora::bridge::set_active_main(velmora::bridge::get_current_nyapp().appid);
    }
    if (step.contains("menu")) {
        // The titles of the core's context menu of a main surface, as the menu would show them.
        auto runtime = velmora::ui::app_ui::NyAppAppUIRuntime::active();
        auto menu = runtime ? runtime->surface_menu(step["menu"].get<std::string>(), runtime->main_area_rows()) : std::nullopt;
        nlohmann::json actions = nlohmann::json::array();
        if (menu)
            // Built-in entries are titled by their action, so that none is left out for want of
            // a label.
            for (auto const& entry : velmora::ui::app_ui::surface_menu_entries(*menu, [](std::string_view action) { return std::string(action); }))
                if (!entry.separator && entry.action.action)
                    actions.push_back(*entry.action.action);
        run.last = menu ? actions.dump() : "no menu";
        return menu && std::ranges::all_of(step["has"], [&](nlohmann::json const& name) {
            return std::ranges::find(actions, name) != actions.end();
        });
    }
    if (step.contains("switcher")) {
        // The surfaces the core's switcher lists for the owner's window.
        auto snapshot = velmora::json::parse_lenient<nlohmann::json>(
            velmora::bridge::surface_switcher(step["switcher"].get<std::string>()));
        nlohmann::json ids = nlohmann::json::array();
        if (snapshot.is_object() && snapshot.contains("items") && snapshot["items"].is_array())
            for (auto const& item : snapshot["items"])
                ids.push_back(item.value("surfaceId", ""));
        run.last = ids.dump();
        return ids == step["expect"];
    }
    if (step.contains("window")) {
        bool const shown = window_with_web_view(step["window"].get<std::string>());
        run.last = shown ? "shown" : "not shown";
        return shown == step.value("shown", true);
    }
    if (step.contains("eval") && step.contains("in")) {
        // The script runs in the page shown inside the named widget.
        if (run.widget_answer) {
            if (!*run.widget_answer)
                return false;
            run.last = **run.widget_answer;
            run.widget_answer.reset();
            return velmora::json::parse_lenient<nlohmann::json>(run.last) == step["expect"];
        }
        auto* widget = named_widget(step["in"].get<std::string>());
        GtkWidget* view = nullptr;
        auto shown_web_view = [&](GtkWidget* inner) {
            if (std::string_view(G_OBJECT_TYPE_NAME(inner)) == "WebKitWebView" && gtk_widget_get_mapped(inner))
                view = inner;
            return view != nullptr;
        };
        if (widget)
            walk(widget, shown_web_view);
        if (!view) {
            run.last = "no web view shown";
            return false;
        }
        run.widget_answer = std::make_shared<std::optional<std::string>>();
        auto* answer = new std::shared_ptr<std::optional<std::string>>(run.widget_answer);
        auto const script = step["eval"].get<std::string>();
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::optional<std::string>>> answer(
                    static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                char* json = value ? jsc_value_to_json(value, 0) : nullptr;
                **answer = json ? std::string(json) : std::string("no answer");
                g_free(json);
                if (value)
                    g_object_unref(value);
            },
            answer);
        return false;
    }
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
    if (step.contains("typeInto")) {
        // A person types the text into the named field and presses Enter.
        auto* entry = named_widget(step["typeInto"].get<std::string>());
        if (!entry || !GTK_IS_ENTRY(entry) || !gtk_widget_is_visible(entry))
            return false;
        gtk_widget_grab_focus(entry);
        gtk_entry_set_text(GTK_ENTRY(entry), step["text"].get<std::string>().c_str());
        g_signal_emit_by_name(entry, "activate");
        return true;
    }
    if (step.contains("click row")) {
        // Clicks the button inside the named widget that shows that label.
        auto* rows = named_widget(step["click row"].get<std::string>());
        auto const label = step["label"].get<std::string>();
        GtkWidget* found = nullptr;
        auto button_with_label = [&](GtkWidget* widget) {
            if (!GTK_IS_BUTTON(widget) || !gtk_widget_is_visible(widget))
                return false;
            bool labelled = false;
            auto is_label = [&](GtkWidget* inner) {
                labelled = GTK_IS_LABEL(inner) && label == gtk_label_get_text(GTK_LABEL(inner));
                return labelled;
            };
            walk(widget, is_label);
            if (labelled)
                found = widget;
            return labelled;
        };
        if (rows)
            walk(rows, button_with_label);
        if (found)
            gtk_button_clicked(GTK_BUTTON(found));
        return found != nullptr;
    }
    if (step.contains("browserDiscard")) {
        // The shell's browser as a memory-pressure event finds it: idle tabs lose their pages.
        auto discarded = velmora::ui::gtk::discard_idle_browser_tabs(step["browserDiscard"].get<double>());
        run.last = discarded ? std::to_string(*discarded) : "no shell browser";
        return discarded && *discarded == step.value("expect", std::size_t { 1 });
    }
    if (step.contains("browserDiscarded")) {
        auto count = velmora::ui::gtk::discarded_browser_tab_count();
        run.last = count ? std::to_string(*count) : "no shell browser";
        return count && *count == step["browserDiscarded"].get<std::size_t>();
    }
    if (step.contains("hover"))
        return hover_named(step["hover"].get<std::string>());
    if (step.contains("keyIn")) {
        // A key pressed while the named window of the application has the keyboard.
        auto* widget = named_widget(step["keyIn"].get<std::string>());
        GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
        GdkWindow* window = toplevel && gtk_widget_get_mapped(toplevel) ? gtk_widget_get_window(toplevel) : nullptr;
        if (!window)
            return false;
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = gdk_keyval_from_name(step["key"].get<std::string>().c_str());
        if (auto* seat = gdk_display_get_default_seat(gdk_window_get_display(window)))
            gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
        gtk_widget_event(toplevel, event);
        gdk_event_free(event);
        return true;
    }
    if (step.contains("pointerOver")) {
        // The pointer moves onto the middle of the named widget through its window, as the
        // windowing system would deliver it.
        auto* widget = named_widget(step["pointerOver"].get<std::string>());
        auto centre = widget && gtk_widget_get_mapped(widget) ? centre_of(widget) : std::nullopt;
        return centre && perform_mouse(widget, velmora::platform::mouse::Move { centre->first, centre->second }, run.last);
    }
    if (step.contains("appFocus"))
        return set_app_focus(step["appFocus"].get<bool>());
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
    if (step.contains("choose file"))
        return choose_file(step["choose file"].get<std::string>(), run);
    if (step.contains("menu item"))
        return choose_menu_item(step["menu item"].get<std::string>());
    if (step.contains("header")) {
        run.last = header_look().value_or("(no header)");
        return run.last == step["header"].get<std::string>();
    }
    if (step.contains("labels")) {
        auto texts = labels_of(step["labels"].get<std::string>());
        run.last = texts ? nlohmann::json(*texts).dump() : "(not shown)";
        // "not": shown, with other texts than these.
        if (step.contains("not"))
            return texts && nlohmann::json(*texts) != step["not"];
        return texts && nlohmann::json(*texts) == step["expect"];
    }
    if (step.contains("shown")) {
        bool shown = shown_named(step["shown"].get<std::string>());
        run.last = shown ? "shown" : "not shown";
        return shown == step["expect"].get<bool>();
    }
    if (step.contains("pull"))
        return pull(step["pull"].get<double>());
    if (step.contains("status_item")) {
        bool shown = velmora::ui::status_item_shown();
        run.last = shown ? "shown" : "not shown";
        return shown == step["status_item"].get<bool>();
    }
    if (step.contains("sidebar actions")) {
        // The shell window does not draw sidebar actions yet: the shell state holds what the
        // control app committed, "id:label" each, in order.
        std::vector<std::string> seen;
        if (auto shell = velmora::shell::runtime::active_shell())
            for (auto const& action : shell->manager->snapshot().sidebar_actions.items)
                seen.push_back(action.id + ":" + action.label);
        run.last = nlohmann::json(seen).dump();
        return nlohmann::json(seen) == step["sidebar actions"];
    }
    if (step.contains("sidebar activate")) {
        // What a click on the sidebar button reports to the core.
        auto shell = velmora::shell::runtime::active_shell();
        if (!shell)
            return false;
        auto generation = shell->manager->snapshot().sidebar_actions.generation;
        auto done = velmora::shell::runtime::activate(generation, step["sidebar activate"].get<std::string>());
        if (!done)
            run.last = done.error().to_string();
        return done.has_value();
    }
    if (step.contains("tray menu click")) {
        // What the status-bar item reports when a person picks the entry at that index.
        auto payload = fmt::format("{}:{}", velmora::app_context::home_app_id().value_or(""), step["tray menu click"].get<int>());
        return velmora::bridge::on_app_event(static_cast<std::int32_t>(velmora::bridge::AppUiEventType::TrayMenuClick), payload);
    }
    if (step.contains("close"))
        return close_main_window(run.last);
    if (step.contains("accelerator"))
        return press_accelerator(step["accelerator"].get<std::string>(), run.last);
    if (step.contains("openPanel")) {
        // The core opens the mini-app in the panel; the step holds once the panel is on screen.
        auto const& open = step["openPanel"];
        auto panel = open["panel"].get<std::string>();
        if (!run.acted) {
            run.acted = true;
            velmora::bridge::open_panel_nyapp(panel, open["app"].get<std::string>(), open.value("path", ""));
        }
        auto* card = named_widget("velmora-panel-" + panel);
        return card && gtk_widget_get_mapped(card);
    }
    if (step.contains("promote"))
        // What dropping an aside's tab on the sidebar asks of the core.
        return velmora::bridge::promote_aside_nyapp_to_main(step["promote"].get<std::string>());
    if (step.contains("demote"))
        // What dropping a sidebar main on the main area's edge asks of the core.
        return velmora::bridge::demote_main_nyapp_to_aside(step["demote"].get<std::string>(), step.value("edge", "right"));
    if (step.contains("popup")) {
        // The named pop-up window sits at its position (1 bottom, 2 left, 3 right, 4 top, else
        // the centre) inside the named widget, on the screen.
        auto screen_rect = [](GtkWidget* widget) -> std::optional<velmora::ui::app_ui::SurfaceRect> {
            if (!widget || !gtk_widget_get_mapped(widget))
                return std::nullopt;
            auto* top = gtk_widget_get_toplevel(widget);
            int x = 0, y = 0, origin_x = 0, origin_y = 0;
            if (widget != top && !gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y))
                return std::nullopt;
            gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
            return velmora::ui::app_ui::SurfaceRect { double(origin_x + x), double(origin_y + y),
                double(gtk_widget_get_allocated_width(widget)), double(gtk_widget_get_allocated_height(widget)) };
        };
        auto const window = screen_rect(named_widget(step["popup"].get<std::string>()));
        auto const region = screen_rect(named_widget(step["region"].get<std::string>()));
        auto text = [](std::optional<velmora::ui::app_ui::SurfaceRect> const& rect) {
            return rect ? fmt::format("{:.0f},{:.0f} {:.0f}x{:.0f}", rect->x, rect->y, rect->width, rect->height) : std::string("none");
        };
        run.last = "window " + text(window) + " region " + text(region);
        if (!window || !region)
            return false;
        auto const expected = velmora::ui::app_ui::positioned_rect(step.value("position", 0), window->width, window->height, *region);
        // Whole pixels: a centred place may round either way.
        return std::abs(expected.x - window->x) < 1 && std::abs(expected.y - window->y) < 1;
    }
    if (step.contains("tabs")) {
        // The mini-app tabs, an aside's as "app(surface)", and the active one ("" for none).
        nlohmann::json listed = nlohmann::json::array();
        for (auto const& tab : velmora::ui::nyapp::window_tabs())
            listed.push_back(tab.app_id + (tab.aside_surface_id ? "(" + *tab.aside_surface_id + ")" : ""));
        auto const active = velmora::ui::nyapp::active_window_tab();
        std::string const active_id = active ? active->app_id : "";
        run.last = listed.dump() + " active=" + active_id;
        return listed == step["tabs"] && active_id == step.value("active", "");
    }
    if (step.contains("closeShellWindow")) {
        // A person clicks the close box of the active shell's window.
        auto shell = velmora::ui::shell::active_shell_ref();
        if (auto* window = shell ? static_cast<GtkWindow*>(shell->window()) : nullptr)
            gtk_window_close(window);
        return shell != nullptr;
    }
    if (step.contains("exists")) {
        // A window of that name is alive, shown or not.
        bool alive = false;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next)
            alive = alive || step["exists"].get<std::string>() == gtk_widget_get_name(GTK_WIDGET(item->data));
        g_list_free(windows);
        run.last = alive ? "alive" : "gone";
        return alive;
    }
    if (step.contains("activeShell")) {
        bool const active = velmora::ui::shell::active_shell_ref() != nullptr;
        run.last = active ? "an active shell" : "no active shell";
        return active == step["activeShell"].get<bool>();
    }
    if (step.contains("activateHome")) {
        // What a second launch of the application asks of the running one.
        velmora::ui::nyapp::activate_home();
        return true;
    }
    if (step.contains("shellWindow")) {
        // Whether the application's shell window is the active shell and on screen.
        auto shell = velmora::ui::shell::active_shell_ref();
        auto* window = shell ? static_cast<GtkWidget*>(shell->window()) : nullptr;
        bool const shown = window && gtk_widget_get_mapped(window);
        run.last = shell ? (shown ? "active and shown" : "active, not shown") : "no active shell";
        return shown == step["shellWindow"].get<bool>();
    }
    if (step.contains("screenshot")) {
        // What the screen shows where the named widget's window is, as a PNG file: popups that
        // paint nothing of their own show what the display server leaves there.
        auto* widget = named_widget(step["screenshot"].get<std::string>());
        GdkWindow* window = widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_window(gtk_widget_get_toplevel(widget)) : nullptr;
        if (!window) {
            run.last = "not shown";
            return false;
        }
        // Once it has had time to draw.
        if (!run.acted) {
            run.acted = true;
            run.next_try = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            return false;
        }
        if (std::chrono::steady_clock::now() < run.next_try)
            return false;
        int x = 0, y = 0;
        gdk_window_get_origin(window, &x, &y);
        GdkPixbuf* picture = gdk_pixbuf_get_from_window(
            gdk_get_default_root_window(), x, y, gdk_window_get_width(window), gdk_window_get_height(window));
        bool const saved = picture && gdk_pixbuf_save(picture, step["file"].get<std::string>().c_str(), "png", nullptr, nullptr);
        if (picture)
            g_object_unref(picture);
        run.last = saved ? "saved" : "not saved";
        return saved;
    }
    if (step.contains("surfaceMenuAction")) {
        // What choosing the entry of a main surface's menu asks of the runtime, for entries the
        // core offers only on surfaces this build cannot show (a browser's "Rename").
        auto runtime = velmora::ui::app_ui::NyAppAppUIRuntime::active();
        if (!runtime)
            return false;
        runtime->perform_surface_menu_action(0, step["surfaceMenuAction"].get<std::string>(),
            velmora::ui::app_ui::SurfaceMenuAction { step.value("owner", "switcher"), step["action"].get<std::string>() }, std::nullopt);
        return true;
    }
    if (step.contains("pins")) {
        // The shell's pins in stored order, "kind:key" each.
        auto pins = nlohmann::json::parse(velmora::bridge::shell_pins(), nullptr, false);
        nlohmann::json seen = nlohmann::json::array();
        if (pins.is_array())
            for (auto const& pin : pins)
                seen.push_back(pin.value("kind", "") + ":" + pin.value("key", ""));
        run.last = seen.dump();
        return seen == step["pins"];
    }
    if (step.contains("moveGroup") || step.contains("movePin")) {
        // What a drop in the sidebar does: [from, slot], the entry's place and the drop's slot
        // (the toolkit's drag and drop itself is driven with the real pointer in the ui tests).
        auto shell = velmora::ui::shell::active_shell_ref();
        if (!shell) {
            run.last = "no shell window";
            return false;
        }
        bool const group = step.contains("moveGroup");
        auto const& move = step[group ? "moveGroup" : "movePin"];
        if (group)
            shell->move_sidebar_group(move[0].get<std::size_t>(), move[1].get<std::size_t>());
        else
            shell->move_pin_tile(move[0].get<std::size_t>(), move[1].get<std::size_t>());
        return true;
    }
    if (step.contains("groupOrder")) {
        // The sidebar's groups from the top, by their headers.
        auto* list = named_widget("velmora-sidebar-mains");
        nlohmann::json seen = nlohmann::json::array();
        std::string const prefix = "velmora-sidebar-group-header-";
        if (list && GTK_IS_CONTAINER(list)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(list));
            for (GList* child = children; child; child = child->next)
                if (std::string name = gtk_widget_get_name(GTK_WIDGET(child->data)); name.starts_with(prefix))
                    seen.push_back(name.substr(prefix.size()));
            g_list_free(children);
        }
        run.last = seen.dump();
        return seen == step["groupOrder"];
    }
    if (step.contains("enterText")) {
        // A person types the text into the named entry and presses Enter.
        auto* entry = named_widget(step["enterText"].get<std::string>());
        if (!entry || !GTK_IS_ENTRY(entry) || !gtk_widget_get_mapped(entry)) {
            run.last = "no entry shown";
            return false;
        }
        gtk_entry_set_text(GTK_ENTRY(entry), step["text"].get<std::string>().c_str());
        gtk_widget_activate(entry);
        return true;
    }
    if (step.contains("shellWindowLook")) {
        // The shell window's size, whether the user can resize it, and whether its title bar
        // shows the window's buttons.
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
        return look == step["shellWindowLook"];
    }
    if (step.contains("bottomGap")) {
        // How far above the top of another widget (with "edge" "bottom": above its bottom) the
        // named widget's bottom lies, in the window's points.
        auto bounds = [](std::string const& name) -> std::optional<std::pair<int, int>> {
            auto* widget = named_widget(name);
            int x = 0, y = 0;
            if (!widget || !gtk_widget_get_mapped(widget)
                || !gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y))
                return std::nullopt;
            return std::pair { y, y + gtk_widget_get_allocated_height(widget) };
        };
        auto const widget = bounds(step["bottomGap"].get<std::string>());
        auto const other = bounds(step["to"].get<std::string>());
        if (!widget || !other) {
            run.last = widget ? "no " + step["to"].get<std::string>() : "not shown";
            return false;
        }
        int const gap = (step.value("edge", "top") == "bottom" ? other->second : other->first) - widget->second;
        run.last = std::to_string(gap);
        return gap == step["expect"].get<int>();
    }
    if (step.contains("mapped")) {
        auto* widget = named_widget(step["mapped"].get<std::string>());
        bool mapped = widget && gtk_widget_get_mapped(widget);
        run.last = mapped ? "mapped" : "not mapped";
        return mapped == step["expect"].get<bool>();
    }
    if (step.contains("fullscreen")) {
        // The shell window's panel so named covers the main area.
        auto shell = velmora::ui::shell::active_shell_ref();
        bool const covers = shell && shell->workspace_manager()->is_panel_fullscreen(step["fullscreen"].get<std::string>());
        run.last = covers ? "full screen" : "docked";
        return covers == step["expect"].get<bool>();
    }
    if (step.contains("webView")) {
        // The named widget is on screen with a page's web view on screen inside it.
        auto* widget = named_widget(step["webView"].get<std::string>());
        bool shown = false;
        auto is_shown_web_view = [&](GtkWidget* inner) {
            shown = std::string_view(G_OBJECT_TYPE_NAME(inner)) == "WebKitWebView" && gtk_widget_get_mapped(inner);
            return shown;
        };
        if (widget && gtk_widget_get_mapped(widget))
            walk(widget, is_shown_web_view);
        run.last = shown ? "shown" : "not shown";
        return shown == step.value("expect", true);
    }
    if (step.contains("frame")) {
        // A widget's rectangle in its parent, as [x, y, width, height].
        auto* widget = named_widget(step["frame"].get<std::string>());
        auto* parent = widget ? gtk_widget_get_parent(widget) : nullptr;
        int x = -1, y = -1;
        if (!parent || !gtk_widget_get_mapped(widget) || !gtk_widget_translate_coordinates(widget, parent, 0, 0, &x, &y)) {
            run.last = "not placed";
            return false;
        }
        auto const frame = nlohmann::json::array({ x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget) });
        run.last = frame.dump() + " in " + G_OBJECT_TYPE_NAME(parent) + " " + std::to_string(gtk_widget_get_allocated_width(parent));
        return frame == step["expect"];
    }
    if (step.contains("width")) {
        auto* widget = named_widget(step["width"].get<std::string>());
        int width = widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_allocated_width(widget) : -1;
        run.last = std::to_string(width);
        return width == step["expect"].get<int>();
    }
    if (step.contains("drag")) {
        // Drags the named widget by (dx, dy) with the pointer, as a user would.
        if (run.acted)
            return true;
        auto* widget = named_widget(step["drag"].get<std::string>());
        auto centre = widget ? centre_of(widget) : std::nullopt;
        if (!centre)
            return false;
        auto by = step["by"];
        run.acted = perform_mouse(widget, velmora::platform::mouse::Drag { centre->first, centre->second,
                                      centre->first + by[0].get<double>(), centre->second + by[1].get<double>() },
            run.last);
        return run.acted;
    }
    if (step.contains("press")) {
        auto* widget = named_widget(step["press"].get<std::string>());
        auto centre = widget ? centre_of(widget) : std::nullopt;
        auto const button = step.value("button", "") == "secondary" ? velmora::platform::AppMouseButton::Right
                                                                      : velmora::platform::AppMouseButton::Left;
        // "clicks": 2 presses twice, the second completing a double-click.
        auto const clicks = std::uint8_t(std::clamp(step.value("clicks", 1), 1, 3));
        return centre
            && perform_mouse(widget, velmora::platform::mouse::Click { centre->first, centre->second, button, clicks }, run.last);
    }
    if (step.contains("moveWindow") || step.contains("windowFrame")) {
        auto* window = main_window();
        if (!window) {
            run.last = toplevel_titles();
            return false;
        }
        auto const& frame = step.contains("moveWindow") ? step["moveWindow"] : step["windowFrame"];
        if (step.contains("moveWindow")) {
            // What a user's move and resize does to the window.
            gtk_window_move(window, frame[0].get<int>(), frame[1].get<int>());
            gtk_window_resize(window, frame[2].get<int>(), frame[3].get<int>());
            return true;
        }
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(window, &x, &y);
        gtk_window_get_size(window, &width, &height);
        run.last = nlohmann::json::array({ x, y, width, height }).dump();
        return nlohmann::json::array({ x, y, width, height }) == frame;
    }
    if (step.contains("sizeClass")) {
        // The width class the core derived from the width the shell reported, and the one the
        // shell applied from the core's plan.
        auto const owner = velmora::bridge::get_current_nyapp().appid;
        auto plan = velmora::json::parse_lenient<nlohmann::json>(velmora::bridge::surface_derived_layout(owner));
        std::string const planned = plan.is_object() ? plan.value("sizeClass", "") : "";
        auto shell = velmora::ui::shell::active_shell_ref();
        std::string const applied = shell ? shell->surface_size_class() : "no shell window";
        run.last = "plan " + planned + ", shell " + applied;
        auto const expected = step["sizeClass"].get<std::string>();
        return planned == expected && applied == expected;
    }
    if (step.contains("deviceCompactProjection")) {
        // An embedding host lets the compact size class give the browser its compact bar.
        auto shell = velmora::ui::shell::active_shell_ref();
        if (!shell) {
            run.last = "no shell window";
            return false;
        }
        velmora::ui::runner::set_device_compact_projection_enabled(*shell, step["deviceCompactProjection"].get<bool>());
        return true;
    }
    if (step.contains("browserRootVisible")) {
        // An embedding host shows the browser as a root of the sidebar, with a header of its own.
        auto shell = velmora::ui::shell::active_shell_ref();
        if (!shell) {
            run.last = "no shell window";
            return false;
        }
        velmora::ui::runner::set_browser_root_visible(*shell, step["browserRootVisible"].get<bool>());
        return true;
    }
    if (step.contains("shellConfiguration")) {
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
    if (step.contains("trafficLights")) {
        // An embedding host switches the shell window's own buttons; the header bar shows them
        // or not.
        auto shell = velmora::ui::shell::active_shell_ref();
        auto* window = shell ? static_cast<GtkWindow*>(shell->window()) : nullptr;
        auto* titlebar = window ? gtk_window_get_titlebar(window) : nullptr;
        if (!titlebar || !GTK_IS_HEADER_BAR(titlebar)) {
            run.last = "no header bar";
            return false;
        }
        bool const visible = step["trafficLights"].get<bool>();
        if (!run.acted) {
            run.acted = true;
            velmora::ui::runner::set_traffic_lights_visible(*shell, visible);
        }
        bool const shown = gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(titlebar));
        run.last = shown ? "buttons shown" : "buttons hidden";
        return shown == visible;
    }
    if (step.contains("surfaceShell")) {
        // An embedding host makes a shell window of its own and shows it.
        if (!run.acted) {
            run.acted = true;
            auto made = velmora::ui::runner::make_surface_shell();
            gtk_widget_show(GTK_WIDGET(made->window()));
        }
        auto shell = velmora::ui::shell::active_shell_ref();
        auto* window = shell ? static_cast<GtkWidget*>(shell->window()) : nullptr;
        bool const manual = shell && shell->startup_behavior() == velmora::ui::shell::NyAppShellStartupBehavior::manual;
        bool const hidden = shell && shell->configuration().sidebar.is_hidden();
        run.last = fmt::format("manual {}, sidebar hidden {}, shown {}", manual, hidden, window && gtk_widget_get_mapped(window));
        return manual && window && gtk_widget_get_mapped(window)
            && hidden == step["surfaceShell"]["sidebarHidden"].get<bool>();
    }
    if (step.contains("quickStart")) {
        // An embedding host without a declared user interface starts the shell window with a
        // configuration of its own; a second start answers the shell the first one made.
        static std::weak_ptr<velmora::ui::shell::NyAppShell> started_before;
        if (!run.acted) {
            run.acted = true;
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
            if (step.value("same", false) && started_before.lock() != *started) {
                run.last = "another shell";
                return false;
            }
            started_before = *started;
        }
        auto shell = started_before.lock();
        auto* window = shell ? static_cast<GtkWidget*>(shell->window()) : nullptr;
        bool const active = shell && velmora::ui::shell::active_shell_ref() == shell;
        bool const automatic = shell && shell->startup_behavior() == velmora::ui::shell::NyAppShellStartupBehavior::automaticHome;
        bool const hidden = shell && shell->configuration().sidebar.is_hidden();
        bool const shown = window && gtk_widget_get_mapped(window);
        run.last = fmt::format("active {}, automatic home {}, sidebar hidden {}, shown {}", active, automatic, hidden, shown);
        return active && shown && automatic == step.value("automaticHome", true) && hidden == step.value("sidebarHidden", true);
    }
    if (step.contains("topAccessory")) {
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
    if (step.contains("top") || step.contains("left")) {
        // How far below the top (or right of the left edge) of its window's content a widget is.
        bool const left = step.contains("left");
        auto* widget = named_widget(step[left ? "left" : "top"].get<std::string>());
        auto* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
        auto* content = toplevel && GTK_IS_WINDOW(toplevel) ? gtk_bin_get_child(GTK_BIN(toplevel)) : nullptr;
        int x = -1, y = -1;
        if (!content || !gtk_widget_get_mapped(widget) || !gtk_widget_translate_coordinates(widget, content, 0, 0, &x, &y)) {
            run.last = "not placed";
            return false;
        }
        run.last = std::to_string(left ? x : y);
        return (left ? x : y) == step["expect"].get<int>();
    }
    if (step.contains("cssNumber")) {
        // A whole-number style property (a corner radius) as the toolkit resolved it.
        auto* widget = named_widget(step["cssNumber"].get<std::string>());
        if (!widget)
            return false;
        gint value = -1;
        auto property = step["property"].get<std::string>();
        gtk_style_context_get(gtk_widget_get_style_context(widget), gtk_widget_get_state_flags(widget), property.c_str(), &value, nullptr);
        run.last = std::to_string(value);
        return value == step["expect"].get<int>();
    }
    if (step.contains("colour")) {
        auto* widget = named_widget(step["colour"].get<std::string>());
        if (!widget)
            return false;
        GdkRGBA* colour = nullptr;
        auto property = step["property"].get<std::string>();
        gtk_style_context_get(gtk_widget_get_style_context(widget), gtk_widget_get_state_flags(widget), property.c_str(), &colour, nullptr);
        gchar* text = colour ? gdk_rgba_to_string(colour) : nullptr;
        run.last = text ? text : "(none)";
        g_free(text);
        if (colour)
            gdk_rgba_free(colour);
        return run.last == step["expect"].get<std::string>();
    }
    if (step.contains("updateReady")) {
        // The core's notice of a host application update, as the update service sends it.
        bool const shown = velmora::platform::ui_callbacks().notify_app_update_ready(step["updateReady"].dump());
        run.last = shown ? "shown" : "not shown";
        return shown;
    }
    if (step.contains("controlSession")) {
        // The core's notice that an automation session started or ended.
        bool const done = velmora::platform::ui_callbacks().set_control_session_indicator(step["controlSession"].get<bool>());
        run.last = done ? "done" : "refused";
        return done;
    }
    if (step.contains("statusItemOffersUpdate")) {
        bool offered = velmora::ui::status_item_offers_update();
        run.last = offered ? "offered" : "not offered";
        return offered == step["statusItemOffersUpdate"].get<bool>();
    }
    if (step.contains("statusActivator"))
        // A person picks the declared activator's entry of the status-bar item's menu.
        return velmora::ui::choose_status_item_activator(step["statusActivator"].get<std::string>());
    if (step.contains("chooseStatusItemUpdate"))
        return velmora::ui::choose_status_item_update();
    if (step.contains("tab open")) {
        // The user interface opens a browser tab for the current mini-app, as its tab strip
        // would; "unowned" opens one for nobody (the browser's own pages).
        if (run.acted)
            return false;
        run.acted = true;
        auto url = step["tab open"].get<std::string>();
        auto current = velmora::bridge::get_current_nyapp();
        auto id = step.value("unowned", false) ? velmora::bridge::open_unowned_browser_tab(url)
                                               : velmora::bridge::open_browser_tab(current.appid, current.session_id, url);
        run.last = id.value_or("no tab");
        return id && (!step.value("present", true) || velmora::ui::gtk::present_browser_tab(*id));
    }
    if (step.contains("tab")) {
        // The browser's current tab as the core reports it: every given member must match.
        auto id = velmora::bridge::browser_current_tab_id();
        auto info = id.empty() ? std::nullopt : velmora::browser::browser_tab_info(id);
        if (!info) {
            run.last = "no current tab";
            return false;
        }
        nlohmann::json seen = { { "title", info->title.value_or("") }, { "url", info->current_url.value_or("") },
            { "canGoBack", info->can_go_back }, { "canGoForward", info->can_go_forward },
            { "count", nlohmann::json::parse(velmora::bridge::browser_tab_ids_json()).size() } };
        {
            // The URL asked for and not shown yet (a page that did not load).
            auto held = velmora::browser::lock_state();
            auto const& tabs = velmora::browser::browser_state(held).tabs;
            auto found = tabs.find(id);
            seen["pending"] = found != tabs.end() && found->second.pending_url ? *found->second.pending_url : "";
        }
        run.last = seen.dump();
        for (auto const& [key, value] : step["tab"].items())
            if (seen[key] != value)
                return false;
        return true;
    }
    if (step.contains("tab navigate"))
        return velmora::bridge::browser_tab_navigate(velmora::bridge::browser_current_tab_id(),
            step["tab navigate"].get<std::string>());
    if (step.contains("tab download")) {
        // The user interface downloads a link of the current tab (its context menu).
        auto id = velmora::bridge::browser_current_tab_id();
        return velmora::bridge::start_browser_tab_download(id, step["tab download"].get<std::string>(), "", "", "", "");
    }
    if (step.contains("tab back") || step.contains("tab eval")) {
        auto id = velmora::bridge::browser_current_tab_id();
        auto info = id.empty() ? std::nullopt : velmora::browser::browser_tab_info(id);
        auto view = info ? velmora::browser::browser_find_webview(info->path, info->session_id)
                         : std::expected<std::shared_ptr<velmora::webview::WebView>, velmora::nyapp::NyAppError>(nullptr);
        if (!view || !*view) {
            run.last = "no tab web view";
            return false;
        }
        if (step.contains("tab back"))
            return (*view)->go_back().has_value();
        if (run.pending) {
            if (run.pending->status() == velmora::base::OneShotStatus::Pending)
                return false;
            auto value = run.pending->take();
            run.pending.reset();
            run.last = value && *value ? (*value)->dump() : "no answer";
            return value && *value && nlohmann::json::parse(run.last) == step["expect"];
        }
        run.pending = (*view)->eval_js(step["tab eval"].get<std::string>());
        return false;
    }
    if (step.contains("browser window")) {
        auto title = velmora::ui::gtk::browser_window_title();
        run.last = title.value_or("(not shown)");
        return title && *title == step["browser window"].get<std::string>();
    }
    if (step.contains("downloads")) {
        // The downloads store of the data directory holds a record with every given text.
        auto dir = velmora::app::data_dir();
        std::optional<std::string> listed;
        if (dir)
            if (auto snapshot = velmora::transfer::download::list_downloads(*dir))
                listed = velmora::transfer::download::store::snapshot_to_json(*snapshot);
        run.last = listed.value_or("no downloads store");
        return listed && std::ranges::all_of(step["downloads"], [&](nlohmann::json const& text) {
            return run.last.find(text.get<std::string>()) != std::string::npos;
        });
    }
    if (step.contains("wait")) {
        // Holds once the given seconds have passed since the step began.
        auto began = run.deadline - STEP_LIMIT;
        return std::chrono::steady_clock::now() - began >= std::chrono::duration<double>(step["wait"].get<double>());
    }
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
        run.acted = false;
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
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto steps = velmora::json::parse_lenient<nlohmann::json>(text);
    if (!steps.is_array()) {
        VELMORA_LOG_WARN("brevon", "UI step 0 failed: {} is not a JSON array", file.string());
        return;
    }
    auto* run = new Run { std::move(steps), 0, std::chrono::steady_clock::now() + STEP_LIMIT };
    g_timeout_add_full(G_PRIORITY_DEFAULT, 100, tick, run, [](gpointer data) { delete static_cast<Run*>(data); });
}

}
