#include "handlers.h"
#include "widgets.h"

#include <velmora/platform/app_screenshot.h>
#include <velmora/platform/gobject_ptr.h>
#include <velmora/ui/gtk/app/input.h>

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string_view>
#include <vector>

namespace brevon::ui_steps::look {

namespace {

using velmora::platform::GObjectPtr;

// Whether the pages on screen in `area` drew what they show and its window painted since, so that
// the display server holds their pixels: a page draws in its web process, whose frames come
// late on a loaded machine, and until the first one the window shows its own background there.
// Asks the pages on its first call; `run.last` says what is awaited.
bool pages_drawn(Run& run, GtkWidget* area)
{
    auto& wait = run.picture;
    if (!wait.asked) {
        // A page area lays a cover over a page while it loads and fades it out after: a picture
        // taken under it shows the cover's colour, or the page half through it, not the page.
        auto cover_on_screen = [](GtkWidget* inner) {
            return gtk_widget_get_mapped(inner) && std::string_view(gtk_widget_get_name(inner)) == "velmora-page-cover";
        };
        if (walk(area, cover_on_screen)) {
            run.last = "a page is under the cover of its load";
            return false;
        }
        auto const views = shown_web_views_in(area);
        if (std::ranges::any_of(views, [](GtkWidget* view) { return webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)); })) {
            run.last = "a page is loading";
            return false;
        }
        // The engine begins a frame only once the one before it was composited: the page's
        // content is drawn when its second frame begins.
        wait.pages.clear();
        for (auto* view : views) {
            wait.pages.push_back(std::make_shared<std::optional<std::string>>());
            await_into(view, "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;",
                wait.pages.back());
        }
        wait.asked = true;
    }
    if (!wait.painted) {
        for (auto const& page : wait.pages) {
            if (!*page) {
                run.last = "a page has not drawn yet";
                return false;
            }
            if (**page != "true") {
                // Its document went while it was asked: the next one is asked again.
                run.last = "a page answered " + **page;
                wait.asked = false;
                return false;
            }
        }
        // The window draws the pages' frames into itself when it paints next.
        auto* toplevel = gtk_widget_get_toplevel(area);
        auto* clock = gtk_widget_get_frame_clock(toplevel);
        if (!clock) {
            run.last = "the window has no frame clock";
            return false;
        }
        wait.painted = std::make_shared<bool>(false);
        g_signal_connect_data(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) {
            **static_cast<std::shared_ptr<bool>*>(data) = true;
            g_signal_handlers_disconnect_by_data(clock, data);
        }),
            new std::shared_ptr<bool>(wait.painted), [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(data); },
            GConnectFlags(0));
        gtk_widget_queue_draw(toplevel);
    }
    if (!*wait.painted) {
        run.last = "the window has not painted since";
        return false;
    }
    gdk_display_sync(gtk_widget_get_display(area));
    return true;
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

// Whether a visible window of that name shows a web view.
// The shown window so named (a trailing "*" matches the start) that holds a web view.
GtkWindow* window_with_web_view(std::string const& name)
{
    GtkWindow* found = nullptr;
    find_toplevel([&](GtkWindow* toplevel) {
        auto* window = GTK_WIDGET(toplevel);
        if (!gtk_widget_get_visible(window) || !name_matches(name, window))
            return false;
        auto web_view = [](GtkWidget* widget) { return is_web_view(widget); };
        if (walk(window, web_view))
            found = toplevel;
        return found != nullptr;
    });
    return found;
}

}

bool toast(Run& run, nlohmann::json const& step)
{
    auto shown = toast_title();
    run.last = shown.value_or("(no toast)");
    return step.at("toast").is_null() ? !shown : shown && *shown == text(step, "toast");
}

bool header(Run& run, nlohmann::json const& step)
{
    run.last = header_look().value_or("(no header)");
    return run.last == text(step, "header");
}

bool labels(Run& run, nlohmann::json const& step)
{
    auto texts = labels_of(text(step, "labels"));
    run.last = texts ? nlohmann::json(*texts).dump() : "(not shown)";
    // "not": shown, with other texts than these.
    if (step.contains("not"))
        return texts && nlohmann::json(*texts) != step.at("not");
    // "startWith": shown, each text starting with its given start (a text that ends with a
    // time or a path the run makes).
    if (step.contains("startWith")) {
        auto const starts = step.at("startWith").get<std::vector<std::string>>();
        return texts && texts->size() == starts.size()
            && std::equal(starts.begin(), starts.end(), texts->begin(),
                [](std::string const& start, std::string const& text) { return text.starts_with(start); });
    }
    // "match": shown, with one text the pattern finds in, for a text that changes as it is
    // read (a download's progress).
    if (step.contains("match"))
        return texts && texts->size() == 1 && std::regex_search(texts->front(), std::regex(text(step, "match")));
    return texts && nlohmann::json(*texts) == step.at("expect");
}

namespace {

// Where the entry draws the part of its text from byte `from` to byte `to`, and where its text
// area is, in the entry's own coordinates: whether that part is drawn whole in sight.
bool entry_draws_in_sight(GtkEntry* entry, std::size_t from, std::size_t to, std::string& seen)
{
    PangoLayout* layout = gtk_entry_get_layout(entry);
    int x = 0, y = 0;
    gtk_entry_get_layout_offsets(entry, &x, &y);
    PangoRectangle start {}, end {};
    pango_layout_index_to_pos(layout, static_cast<int>(from), &start);
    pango_layout_index_to_pos(layout, static_cast<int>(to - 1), &end);
    GdkRectangle area {};
    gtk_entry_get_text_area(entry, &area);
    int const left = x + PANGO_PIXELS(std::min(start.x, start.x + start.width));
    int const right = x + PANGO_PIXELS(std::max(end.x, end.x + end.width));
    seen += fmt::format("; drawn from {} to {} in a text area from {} to {}", left, right, area.x, area.x + area.width);
    return left >= area.x && right <= area.x + area.width;
}

}

bool entry(Run& run, nlohmann::json const& step)
{
    // The text a named entry shows; the answer quotes a long one by its start and its length.
    // With "inSight", that part of the text is drawn whole within the field, where a long
    // text may have scrolled out of it.
    auto* widget = named_widget(text(step, "entry"));
    if (!widget || !GTK_IS_ENTRY(widget)) {
        run.last = "(no entry)";
        return false;
    }
    std::string const shown = gtk_entry_get_text(GTK_ENTRY(widget));
    run.last = fmt::format("{} bytes: {}", shown.size(), shown.substr(0, 120));
    if (shown != text(step, "expect"))
        return false;
    if (!step.contains("inSight"))
        return true;
    auto const part = text(step, "inSight");
    auto const at = shown.find(part);
    return at != std::string::npos && !part.empty() && gtk_widget_get_mapped(widget)
        && entry_draws_in_sight(GTK_ENTRY(widget), at, at + part.size(), run.last);
}

bool ellipsized(Run& run, nlohmann::json const& step)
{
    // Whether the shown label so named draws its text cut short with an ellipsis.
    auto const name = text(step, "ellipsized");
    std::optional<bool> cut;
    walk_windows([&](GtkWidget* widget) {
        if (!GTK_IS_LABEL(widget) || !name_matches(name, widget) || !gtk_widget_get_mapped(widget))
            return false;
        cut = pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(widget)));
        return true;
    });
    run.last = cut ? (*cut ? "cut" : "whole") : "not shown";
    return cut && *cut == step.at("expect").get<bool>();
}

bool lit(Run& run, nlohmann::json const& step)
{
    // The names of the shown widgets so named (a trailing "*" matches the start) that carry
    // the selected look.
    auto const name = text(step, "lit");
    std::vector<std::string> lit;
    walk_windows([&](GtkWidget* widget) {
        if (gtk_widget_get_mapped(widget) && name_matches(name, widget)
            && gtk_style_context_has_class(gtk_widget_get_style_context(widget), "velmora-active"))
            lit.push_back(gtk_widget_get_name(widget));
        return false;
    });
    run.last = nlohmann::json(lit).dump();
    return nlohmann::json(lit) == step.at("expect");
}

bool shown(Run& run, nlohmann::json const& step)
{
    auto const name = text(step, "shown");
    bool const shown = walk_windows([&](GtkWidget* widget) {
        return name == gtk_widget_get_name(widget) && gtk_widget_is_visible(widget) && gtk_widget_get_mapped(widget);
    });
    return note(run, shown, "shown", "not shown") == step.at("expect").get<bool>();
}

bool count(Run& run, nlohmann::json const& step)
{
    int count = 0;
    walk_windows([&](GtkWidget* widget) {
        if (text(step, "count") == gtk_widget_get_name(widget) && gtk_widget_get_mapped(widget))
            ++count;
        return false;
    });
    run.last = std::to_string(count);
    return count == step.at("expect").get<int>();
}

bool built(Run& run, nlohmann::json const& step)
{
    // How many widgets whose names begin with the text exist, shown or not: a list that builds
    // its rows as they come into sight holds a few, however long it is. With "unshownWindows",
    // also in windows not shown (a dialog built and waiting to come up).
    auto const prefix = text(step, "built");
    int count = 0;
    auto visit = [&](GtkWidget* widget) {
        count += std::string_view(gtk_widget_get_name(widget)).starts_with(prefix) ? 1 : 0;
        return false;
    };
    if (step.value("unshownWindows", false))
        find_toplevel([&](GtkWindow* window) { return walk(GTK_WIDGET(window), visit); });
    else
        walk_windows(visit);
    run.last = std::to_string(count);
    return count > 0 && count <= step.at("atMost").get<int>();
}

bool mapped(Run& run, nlohmann::json const& step)
{
    auto* widget = named_widget(text(step, "mapped"));
    bool const mapped = widget && gtk_widget_get_mapped(widget);
    return note(run, mapped, "mapped", "not mapped") == step.at("expect").get<bool>();
}

bool sensitive(Run& run, nlohmann::json const& step)
{
    // Whether the named widget takes a person's clicks, as a button greyed out does not.
    auto* widget = named_widget(text(step, "sensitive"));
    bool const sensitive = widget && gtk_widget_is_sensitive(widget);
    return note(run, sensitive, "sensitive", widget ? "insensitive" : "not found") == step.value("expect", true);
}

bool focus(Run& run, nlohmann::json const& step)
{
    // Whether the keyboard's focus lies in the named widget (or under it) in its window; what
    // has it is noted by name. With "active", the window must also be the one the display gives
    // the keys to, as real keys need; with "ringed", the window must show where the focus is.
    auto* widget = named_widget(text(step, "focus"));
    auto* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    GtkWidget* focused = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
    run.last = focused ? gtk_widget_get_name(focused) : "no focus";
    bool inside = focused && (focused == widget || gtk_widget_is_ancestor(focused, widget));
    if (inside && step.value("active", false) && !gtk_window_is_active(GTK_WINDOW(toplevel))) {
        run.last += " in a window without the keyboard";
        inside = false;
    }
    if (inside && step.value("ringed", false) && !gtk_window_get_focus_visible(GTK_WINDOW(toplevel))) {
        run.last += " with no focus ring shown";
        inside = false;
    }
    return inside == step.value("expect", true);
}

bool web_view(Run& run, nlohmann::json const& step)
{
    // The named widget is on screen with a page's web view on screen inside it.
    auto* widget = named_widget(text(step, "webView"));
    bool const shown = widget && gtk_widget_get_mapped(widget) && shown_web_view_in(widget);
    return note(run, shown, "shown", "not shown") == step.value("expect", true);
}

bool inspectable(Run& run, nlohmann::json const& step)
{
    // The page shown in the main window (or in the named widget) can be opened in WebKit's
    // inspector.
    auto const name = text(step, "inspectable");
    GtkWidget* within = name.empty() ? (main_window() ? GTK_WIDGET(main_window()) : nullptr) : named_widget(name);
    GtkWidget* view = within ? shown_web_view_in(within) : nullptr;
    if (!view) {
        run.last = "no web view shown";
        return false;
    }
    bool const open = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
    return note(run, open, "inspectable", "not inspectable") == step.value("expect", true);
}

bool inspector(Run& run, nlohmann::json const& step)
{
    // The engine's inspector shows the page of the main window: it has made its own view.
    GtkWidget* view = main_window() ? shown_web_view_in(GTK_WIDGET(main_window())) : nullptr;
    if (!view) {
        run.last = "no web view shown";
        return false;
    }
    auto* shown = webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(view)));
    bool const open = shown && gtk_widget_get_mapped(GTK_WIDGET(shown));
    return note(run, open, "inspector shown", "no inspector") == step.value("inspector", true);
}

bool window(Run& run, nlohmann::json const& step)
{
    // With "title", the window's title as the desktop shows it.
    auto* window = window_with_web_view(text(step, "window"));
    if (window && step.contains("title")) {
        char const* title = gtk_window_get_title(window);
        run.last = title ? title : "(no title)";
        return run.last == text(step, "title");
    }
    return note(run, window != nullptr, "shown", "not shown") == step.value("shown", true);
}

bool window_picture(Run& run, nlohmann::json const& step)
{
    // The application's picture of its main window, web pages included (WebKit draws them
    // outside the toolkit), as a PNG file: what `brevon --cli screenshot` hands out.
    if (first_attempt(run)) {
        run.widget_answer = std::make_shared<std::optional<std::string>>();
        velmora::ui::make_gtk_app_screenshot()->take_app_screenshot(std::nullopt,
            [answer = run.widget_answer, file = text(step, "windowPicture")](std::expected<std::string, velmora::platform::PlatformError> png) {
                if (!png) {
                    *answer = png.error().to_string();
                    return;
                }
                std::ofstream(file, std::ios::binary) << *png;
                *answer = std::string("saved");
            });
        return false;
    }
    if (!run.widget_answer || !*run.widget_answer)
        return false;
    run.last = **run.widget_answer;
    run.widget_answer.reset();
    return run.last == "saved";
}

bool about(Run& run, nlohmann::json const& step)
{
    // The About panel as the application menu's About opens it, and the icon every window of
    // the application shows: what they say, whether they have the icon.
    GtkWidget* panel = nullptr;
    find_toplevel([&](GtkWindow* window) {
        if (GTK_IS_ABOUT_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
            panel = GTK_WIDGET(window);
        return panel != nullptr;
    });
    if (!panel) {
        if (first_attempt(run))
            if (auto* app = g_application_get_default())
                g_action_group_activate_action(G_ACTION_GROUP(app), "about", nullptr);
        run.last = "no About panel";
        return false;
    }
    auto* dialog = GTK_ABOUT_DIALOG(panel);
    GList* icons = gtk_window_get_default_icon_list();
    nlohmann::json const seen = { { "name", gtk_about_dialog_get_program_name(dialog) ? gtk_about_dialog_get_program_name(dialog) : "" },
        { "version", gtk_about_dialog_get_version(dialog) ? gtk_about_dialog_get_version(dialog) : "" },
        { "comments", gtk_about_dialog_get_comments(dialog) ? gtk_about_dialog_get_comments(dialog) : "" },
        { "logo", gtk_about_dialog_get_logo(dialog) != nullptr }, { "windowIcon", icons != nullptr } };
    g_list_free(icons);
    run.last = seen.dump();
    if (seen != step.at("about"))
        return false;
    gtk_widget_destroy(panel);
    return true;
}

bool title(Run& run, nlohmann::json const& step)
{
    // The title of the application's window on screen, as the desktop names it.
    auto* window = mapped_app_window();
    char const* shown = window && GTK_IS_WINDOW(window) ? gtk_window_get_title(GTK_WINDOW(window)) : nullptr;
    run.last = shown ? shown : "(no title)";
    return run.last == text(step, "title");
}

bool exists(Run& run, nlohmann::json const& step)
{
    // A window of that name is alive, shown or not.
    auto const name = text(step, "exists");
    bool const alive = find_toplevel([&](GtkWindow* window) { return name == gtk_widget_get_name(GTK_WIDGET(window)); });
    return note(run, alive, "alive", "gone");
}

bool css_number(Run& run, nlohmann::json const& step)
{
    // A whole-number style property (a corner radius) as the toolkit resolved it.
    auto* widget = named_widget(text(step, "cssNumber"));
    if (!widget)
        return false;
    gint value = -1;
    auto property = text(step, "property");
    gtk_style_context_get(gtk_widget_get_style_context(widget), gtk_widget_get_state_flags(widget), property.c_str(), &value, nullptr);
    run.last = std::to_string(value);
    return value == step.at("expect").get<int>();
}

bool colour(Run& run, nlohmann::json const& step)
{
    auto* widget = named_widget(text(step, "colour"));
    if (!widget)
        return false;
    GdkRGBA* colour = nullptr;
    auto property = text(step, "property");
    gtk_style_context_get(gtk_widget_get_style_context(widget), gtk_widget_get_state_flags(widget), property.c_str(), &colour, nullptr);
    gchar* shown = colour ? gdk_rgba_to_string(colour) : nullptr;
    run.last = shown ? shown : "(none)";
    g_free(shown);
    if (colour)
        gdk_rgba_free(colour);
    return run.last == text(step, "expect");
}

bool pixel(Run& run, nlohmann::json const& step)
{
    // The colour the screen shows at the middle of the named shown widget, as "#rrggbb": with
    // "expect", it must be that colour, with "not", any other (each within a few steps a
    // channel, which the display's rounding may take).
    GtkWidget* widget = shown_widget_named(text(step, "pixel"));
    int x = 0, y = 0;
    GdkWindow* window = widget ? gtk_widget_get_window(gtk_widget_get_toplevel(widget)) : nullptr;
    if (!window || !gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), gtk_widget_get_allocated_width(widget) / 2,
            gtk_widget_get_allocated_height(widget) / 2, &x, &y)) {
        run.last = "not shown";
        return false;
    }
    int ox = 0, oy = 0;
    gdk_window_get_origin(window, &ox, &oy);
    auto const picture = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox + x, oy + y, 1, 1));
    if (!picture) {
        run.last = "no picture";
        return false;
    }
    auto const* p = gdk_pixbuf_read_pixels(picture.get());
    run.last = fmt::format("#{:02x}{:02x}{:02x}", p[0], p[1], p[2]);
    auto const near = [&](std::string const& colour) {
        unsigned r = 0, g = 0, b = 0;
        if (std::sscanf(colour.c_str(), "#%02x%02x%02x", &r, &g, &b) != 3)
            return false;
        return std::abs(int(p[0]) - int(r)) <= 24 && std::abs(int(p[1]) - int(g)) <= 24 && std::abs(int(p[2]) - int(b)) <= 24;
    };
    return step.contains("expect") ? near(text(step, "expect")) : !near(text(step, "not"));
}

bool screenshot(Run& run, nlohmann::json const& step)
{
    // What the screen shows where the named widget's window is, as a PNG file: popups that
    // paint nothing of their own show what the display server leaves there. Of widgets that
    // share a name (the menus of a menu bar), the one shown.
    GtkWidget* widget = shown_widget_named(text(step, "screenshot"));
    GdkWindow* window = widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_window(gtk_widget_get_toplevel(widget)) : nullptr;
    if (!window) {
        run.last = "not shown";
        return false;
    }
    // Once it has had time to draw, and the pages in the picture drew what they show.
    if (first_attempt(run)) {
        run.next_try = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        run.picture = {};
        return false;
    }
    if (std::chrono::steady_clock::now() < run.next_try)
        return false;
    bool const crop = step.value("crop", false);
    // With "repaint": false, what the screen holds as it is, with no repaint asked first: what a
    // widget that went left behind shows until something draws there again.
    if (step.value("repaint", true) && !pages_drawn(run, crop ? widget : gtk_widget_get_toplevel(widget)))
        return false;
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
    // With "crop", only the named widget's rectangle of it.
    if (int wx = 0, wy = 0; crop && gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &wx, &wy)) {
        x += wx;
        y += wy;
        width = gtk_widget_get_allocated_width(widget);
        height = gtk_widget_get_allocated_height(widget);
    }
    // The picture goes once saved, before the step's answer.
    bool const saved = [&] {
        auto const picture = GObjectPtr<GdkPixbuf>::adopt(
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height));
        return picture && gdk_pixbuf_save(picture.get(), text(step, "file").c_str(), "png", nullptr, nullptr);
    }();
    return note(run, saved, "saved", "not saved");
}

// Each shown button of the window's own (close, minimise, maximise) in a header bar.
template<class Found>
void titlebuttons_of(GtkWidget* bar, Found found)
{
    struct Visit {
        Found& found;
        static void each(GtkWidget* child, gpointer data)
        {
            auto& visit = *static_cast<Visit*>(data);
            if (GTK_IS_BUTTON(child) && gtk_style_context_has_class(gtk_widget_get_style_context(child), "titlebutton")) {
                if (gtk_widget_is_drawable(child))
                    visit.found(child);
            } else if (GTK_IS_CONTAINER(child)) {
                gtk_container_forall(GTK_CONTAINER(child), each, data);
            }
        }
    } visit { found };
    gtk_container_forall(GTK_CONTAINER(bar), Visit::each, &visit);
}

bool controls_picture(Run& run, nlohmann::json const& step)
{
    // What the screen shows of the main window as a PNG file, and beside it (in "rects") where
    // each shown widget of the given names lies in that picture: a test reads each control's
    // pixels against what it is drawn on.
    auto* window = main_window();
    GdkWindow* drawn = window && gtk_widget_get_mapped(GTK_WIDGET(window)) ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!drawn) {
        run.last = "no main window on screen";
        return false;
    }
    if (first_attempt(run)) {
        run.next_try = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        run.picture = {};
        return false;
    }
    if (std::chrono::steady_clock::now() < run.next_try || !pages_drawn(run, GTK_WIDGET(window)))
        return false;
    nlohmann::json rects = nlohmann::json::array();
    int top_x = 0, top_y = 0;
    gdk_window_get_origin(drawn, &top_x, &top_y);
    // A rectangle of the picture for the widget, named "<name>" or, for a label or an image of
    // it, "<name>/label" or "<name>/image": text and symbols are measured on their own. A
    // widget's "window" is the rectangle of the window it draws in, which is all the toolkit
    // composes over what lies under it: a part of it the widget leaves clear shows whatever the
    // window's drawing puts under it, which need not be what the screen shows there beside it.
    auto add = [&](GtkWidget* widget, std::string const& name, char const* kind) {
        int x = 0, y = 0;
        if (gtk_widget_is_drawable(widget) && gtk_widget_get_allocated_width(widget) > 0 && gtk_widget_get_allocated_height(widget) > 0
            && gtk_widget_translate_coordinates(widget, GTK_WIDGET(window), 0, 0, &x, &y)) {
            nlohmann::json rect { { "name", name }, { "kind", kind }, { "x", x }, { "y", y }, { "width", gtk_widget_get_allocated_width(widget) },
                { "height", gtk_widget_get_allocated_height(widget) },
                { "text", GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget)) : "" } };
            int own_x = 0, own_y = 0;
            if (auto* own = gtk_widget_get_window(widget)) {
                gdk_window_get_origin(own, &own_x, &own_y);
                rect["window"] = { { "x", own_x - top_x }, { "y", own_y - top_y }, { "width", gdk_window_get_width(own) },
                    { "height", gdk_window_get_height(own) } };
            }
            rects.push_back(std::move(rect));
        }
    };
    for (auto const& pattern : step.at("names")) {
        auto const name = pattern.get<std::string>();
        auto visit = [&](GtkWidget* widget) {
            if (!name_matches(name, widget) || !gtk_widget_is_drawable(widget))
                return false;
            add(widget, gtk_widget_get_name(widget), "widget");
            // A text or a symbol goes by the nearest widget around it that has a name of its
            // own (the toolkit names the others after their types).
            auto owner = [&](GtkWidget* part) {
                for (GtkWidget* up = part; up; up = gtk_widget_get_parent(up))
                    if (!std::string_view(gtk_widget_get_name(up)).starts_with("Gtk") || up == widget)
                        return std::string(gtk_widget_get_name(up));
                return std::string(gtk_widget_get_name(widget));
            };
            auto inner = [&](GtkWidget* part) {
                if (part != widget && GTK_IS_LABEL(part) && *gtk_label_get_text(GTK_LABEL(part)))
                    add(part, owner(part) + "/label", "label");
                else if (part != widget && GTK_IS_IMAGE(part) && gtk_image_get_storage_type(GTK_IMAGE(part)) != GTK_IMAGE_EMPTY)
                    add(part, owner(part) + "/image", "image");
                return false;
            };
            walk(widget, inner);
            // The window's own buttons in a header bar are the toolkit's children of it, which
            // the walk does not visit: "<name>/titlebutton", measured as symbols are.
            if (GTK_IS_HEADER_BAR(widget))
                titlebuttons_of(widget, [&](GtkWidget* button) { add(button, std::string(gtk_widget_get_name(widget)) + "/titlebutton", "image"); });
            return false;
        };
        walk(GTK_WIDGET(window), visit);
    }
    bool const saved = [&] {
        auto const picture = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(
            gdk_get_default_root_window(), top_x, top_y, gdk_window_get_width(drawn), gdk_window_get_height(drawn)));
        return picture
            && gdk_pixbuf_save(picture.get(), text(step, "controlsPicture").c_str(), "png", nullptr, nullptr);
    }();
    if (saved)
        std::ofstream(text(step, "rects")) << rects.dump();
    return note(run, saved, "saved", "not saved");
}

bool placeholder(Run& run, nlohmann::json const& step)
{
    // What a named text field says while it is empty.
    auto* widget = named_widget(text(step, "placeholder"));
    auto const* shown = widget && GTK_IS_ENTRY(widget) ? gtk_entry_get_placeholder_text(GTK_ENTRY(widget)) : nullptr;
    run.last = shown ? shown : "(no placeholder)";
    return shown && run.last == text(step, "expect");
}

bool menu_bar(Run& run, nlohmann::json const& step)
{
    // The titles of the application's menu bar, in order.
    auto* app = g_application_get_default();
    GMenuModel* bar = app && GTK_IS_APPLICATION(app) ? gtk_application_get_menubar(GTK_APPLICATION(app)) : nullptr;
    nlohmann::json titles = nlohmann::json::array();
    for (int i = 0; bar && i < g_menu_model_get_n_items(bar); ++i) {
        gchar* label = nullptr;
        if (g_menu_model_get_item_attribute(bar, i, G_MENU_ATTRIBUTE_LABEL, "s", &label))
            titles.push_back(label);
        g_free(label);
    }
    run.last = titles.dump();
    return titles == step.at("menuBar");
}

bool transient_for(Run& run, nlohmann::json const& step)
{
    // The named window belongs to (is kept above) the other named window.
    auto* window = named_widget(text(step, "transientFor"));
    auto* owner = named_widget(text(step, "owner"));
    auto* parent = window && GTK_IS_WINDOW(window) ? gtk_window_get_transient_for(GTK_WINDOW(window)) : nullptr;
    run.last = parent ? gtk_widget_get_name(GTK_WIDGET(parent)) : "none";
    return parent && GTK_WIDGET(parent) == owner;
}

}
