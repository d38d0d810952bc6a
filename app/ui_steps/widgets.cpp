/*
 * Lookups walk the application's toplevel windows with a visitor that returns true to stop and
 * leaves its match in a captured pointer, so a miss comes back as null. Widgets are returned as
 * borrowed pointers, with no reference added. The script calls return at once: their shared
 * optional stays empty until WebKit's callback fills it from the main loop, which has to keep
 * running meanwhile.
 */
#include "widgets.h"

#include <velmora/platform/gobject_ptr.h>
#include <velmora/webview/gtk_values.h>

#include <webkit2/webkit2.h>

#include <string_view>

namespace brevon::ui_steps {

bool name_matches(std::string const& name, GtkWidget* widget)
{
    // A widget that was never given a name reports its type name here, such as "GtkBox", so the
    // view is not built from null.
    std::string_view const shown = gtk_widget_get_name(widget);
    // Only a trailing star is special: "item-*" matches "item-7" but not "item", and "*" alone
    // matches every widget.
    if (name.ends_with('*'))
        return shown.starts_with(std::string_view(name).substr(0, name.size() - 1));
    return shown == name;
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

GtkWidget* shown_widget_named(std::string const& name)
{
    GtkWidget* found = nullptr;
    walk_windows([&](GtkWidget* widget) {
        // Mapped, not merely visible: a widget can have its visible flag set while a closed menu
        // or an unselected page keeps it off screen. Returning false lets the walk go on to a
        // later widget of the same name.
        if (!name_matches(name, widget) || !gtk_widget_get_mapped(widget))
            return false;
        found = widget;
        return true;
    });
    return found;
}

bool is_web_view(GtkWidget* widget)
{
    return std::string_view(G_OBJECT_TYPE_NAME(widget)) == "WebKitWebView";
}

std::vector<GtkWidget*> shown_web_views_in(GtkWidget* widget)
{
    std::vector<GtkWidget*> views;
    auto shown_web_view = [&](GtkWidget* inner) {
        if (is_web_view(inner) && gtk_widget_get_mapped(inner))
            views.push_back(inner);
        return false;
    };
    // The visitor needs a name of its own because walk takes it by non-const reference. It never
    // asks to stop, so the views come in walking order.
    walk(widget, shown_web_view);
    return views;
}

GtkWidget* shown_web_view_in(GtkWidget* widget)
{
    auto const views = shown_web_views_in(widget);
    return views.empty() ? nullptr : views.front();
}

GtkWindow* main_window()
{
    // The application's main window is named after the mini-app it shows; it is the one
    // window of the application's own kind.
    GtkWindow* found = nullptr;
    find_toplevel([&](GtkWindow* window) {
        if (GTK_IS_APPLICATION_WINDOW(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
            found = window;
        return found != nullptr;
    });
    return found;
}

GtkWidget* mapped_app_window()
{
    GtkWidget* window = nullptr;
    walk_windows([&](GtkWidget* widget) {
        if (!GTK_IS_APPLICATION_WINDOW(widget) || !gtk_widget_get_mapped(widget))
            return false;
        window = widget;
        return true;
    });
    return window;
}

namespace {

using velmora::platform::GObjectPtr;
using WidgetAnswer = std::shared_ptr<std::optional<std::string>>;

// Fills the optional in either case, so a finished script without a value can be told from one
// still running.
void keep_value(WidgetAnswer const& answer, GObjectPtr<JSCValue> const value)
{
    *answer = velmora::webview::gtk::script_json(value.get()).value_or("no answer");
}

void keep_answer(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the heap-held pointer that evaluate_into passed as user data, and frees it when
    // the callback ends.
    std::unique_ptr<WidgetAnswer> answer(static_cast<WidgetAnswer*>(data));
    keep_value(*answer, GObjectPtr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)));
}

void keep_awaited(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<WidgetAnswer> answer(static_cast<WidgetAnswer*>(data));
    keep_value(*answer, GObjectPtr<JSCValue>::adopt(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr)));
}

}

void evaluate_into(GtkWidget* web_view, std::string const& script, std::shared_ptr<std::optional<std::string>> answer)
{
    // The heap copy of the shared pointer keeps the answer alive until the callback, even if the
    // caller has dropped its own by then.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(web_view), script.c_str(), -1, nullptr, nullptr, nullptr, keep_answer,
        new WidgetAnswer(std::move(answer)));
}

void await_into(GtkWidget* web_view, std::string const& body, std::shared_ptr<std::optional<std::string>> answer)
{
    // No arguments are passed in, and `body` needs a `return` to give a value, as in "return await
    // f()".
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(web_view), body.c_str(), -1, nullptr, nullptr, nullptr,
        nullptr, keep_awaited, new WidgetAnswer(std::move(answer)));
}

}
