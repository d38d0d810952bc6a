/*
 * Lists the app's windows, raises one, and renders a window's content as PNG bytes. Listing and
 * raising go through on_main, which runs the work inline on the main thread and otherwise posts it
 * and waits. A screenshot is posted without waiting: GTK draws the content onto a Picture's
 * surface, each drawable web view is asked for a snapshot, and the last callback to arrive starts
 * the encoding. Each outstanding SnapshotCall shares ownership of the Picture, which therefore
 * lives until its callbacks are done.
 */
#include <velmora/ui/gtk/app/input.h>

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/common/widgets/window_numbers.h"

#include <velmora/platform/app_input.h>
#include <velmora/platform/app_screenshot.h>
#include <velmora/platform/main_thread.h>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora::ui {

namespace {

using gtk::GObjectPtr;
using platform::PlatformError;
using platform::WindowDone;
using platform::WindowInfo;

constexpr auto LIST_DEADLINE = std::chrono::milliseconds(2000);
// Counts from the moment the web views are about to be asked, not from the call to
// take_app_screenshot.
constexpr auto SCREENSHOT_DEADLINE = std::chrono::milliseconds(5000);

// Null when there is no default application, when it is not a GtkApplication, or when it has no
// window.
GtkWindow* main_window()
{
    auto* app = g_application_get_default();
    return app && GTK_IS_APPLICATION(app) ? gtk_application_get_active_window(GTK_APPLICATION(app)) : nullptr;
}

// A null main marks no window as the main one. The size is that of the content, without title bar
// or borders, and a window without a child keeps the size WindowInfo starts with.
WindowInfo info_of(GtkWindow* window, GtkWindow* main)
{
    auto* widget = GTK_WIDGET(window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // A minimized window still counts as visible to GTK, so its state is read from GDK. Before the
    // window is realized there is no GDK window, and it counts as not iconified.
    bool const iconified = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    char const* title = gtk_window_get_title(window);
    WindowInfo info {
        .id = std::to_string(windows::number_of(window)),
        .title = title ? title : "",
        .focused = gtk_window_is_active(window) != FALSE,
        .main = window == main,
        .visible = gtk_widget_get_visible(widget) && !iconified,
    };
    if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(window))) {
        info.width = platform::window_extent(gtk_widget_get_allocated_width(content));
        info.height = platform::window_extent(gtk_widget_get_allocated_height(content));
    }
    return info;
}

std::vector<WindowInfo> list_on_main()
{
    auto* main = main_window();
    std::vector<WindowInfo> listed;
    for (auto* window : windows::numbered_windows(true))
        listed.push_back(info_of(window, main));
    return listed;
}

// Runs `body` on the main thread: inline there, otherwise posted and waited for at most
// `deadline`, after which the caller hears `timed_out` and a late answer is dropped.
template<typename T>
void on_main(std::function<std::expected<T, PlatformError>()> body, char const* timed_out, WindowDone<T> done)
{
    // Waiting here would block the very loop that has to run the body. On either path done is
    // called on the calling thread, before on_main returns.
    if (platform::is_main_thread())
        return done(body());
    struct Slot {
        std::mutex mutex;
        std::optional<std::expected<T, PlatformError>> answer;
    };
    auto slot = std::make_shared<Slot>();
    auto waited = platform::run_on_main_and_wait(
        [slot, body = std::move(body)] {
            auto answer = body();
            std::lock_guard lock(slot->mutex);
            slot->answer = std::move(answer);
        },
        LIST_DEADLINE);
    std::optional<std::expected<T, PlatformError>> answer;
    {
        // The answer is moved out under the lock and done is called after it is released, so a
        // slow callback cannot hold up a late body.
        std::lock_guard lock(slot->mutex);
        answer = std::move(slot->answer);
    }
    if (!waited || !answer)
        return done(std::unexpected(PlatformError::platform(timed_out)));
    done(std::move(*answer));
}

// Gathers the web views below a widget without looking inside them. A view that is hidden or
// unmapped is left out, so no snapshot is awaited from it. The walk uses forall because foreach
// would pass over a container's internal children.
void collect_web_views(GtkWidget* widget, std::vector<WebKitWebView*>& found)
{
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        if (gtk_widget_is_drawable(widget))
            found.push_back(WEBKIT_WEB_VIEW(widget));
        return;
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) { collect_web_views(child, *static_cast<std::vector<WebKitWebView*>*>(data)); },
            &found);
}

// Cairo delivers the PNG in consecutive pieces, so each is appended to what came before.
cairo_status_t append_png(void* closure, unsigned char const* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// One picture in the making: the window's own drawing, onto which each web view's snapshot
// is laid at the view's place, since WebKit draws page content outside GTK's drawing. It
// answers once: when the last snapshot arrived, or with a failure at the deadline.
struct Picture {
    // Referenced because snapshots are placed relative to it later, when the window may already
    // have closed.
    GObjectPtr<GtkWidget> content;
    cairo_surface_t* surface = nullptr;
    // Snapshots still awaited; failed and late ones are counted down as well.
    int pending = 0;
    gtk::LaterRun deadline;
    // Set by a failed snapshot and reported by encode in place of a PNG, so one failed page fails
    // the whole picture.
    std::optional<std::string> failure;
    // Empty once the answer has been given, which turns later calls of finish into no-ops.
    WindowDone<std::string> done;

    ~Picture()
    {
        if (surface)
            cairo_surface_destroy(surface);
        // The content goes right after the surface drawn from it, before the answer and the
        // deadline go with the members.
        content.reset();
    }

    void finish(std::expected<std::string, PlatformError> answer)
    {
        if (!done)
            return;
        deadline.cancel();
        auto answer_to = std::move(done);
        // Emptied explicitly, since a moved-from callable need not test as empty, and before the
        // call, in case the callback leads back here.
        done = nullptr;
        answer_to(std::move(answer));
    }

    void encode()
    {
        if (failure)
            return finish(std::unexpected(PlatformError::platform(*failure)));
        std::string png;
        if (cairo_surface_write_to_png_stream(surface, append_png, &png) != CAIRO_STATUS_SUCCESS || png.empty())
            return finish(std::unexpected(PlatformError::platform("PNG data was empty")));
        finish(std::move(png));
    }
};

struct SnapshotCall {
    std::shared_ptr<Picture> picture;
    GObjectPtr<WebKitWebView> view;
};

void lay_snapshot(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the call that take_on_main handed to WebKit, so it is freed on every path,
    // together with its share in the Picture.
    std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(data));
    auto& picture = *call->picture;
    GError* error = nullptr;
    cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!snapshot) {
        picture.failure = fmt::format("the page's picture failed: {}", error ? error->message : "no picture");
        g_clear_error(&error);
    } else if (picture.done) {
        // Reached only while the answer is still owed. After the deadline a late snapshot is
        // merely destroyed and counted.
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(call->view.get()), picture.content.get(), 0, 0, &x, &y);
        cairo_t* cr = cairo_create(picture.surface);
        cairo_rectangle(cr, x, y, gtk_widget_get_allocated_width(GTK_WIDGET(call->view.get())),
            gtk_widget_get_allocated_height(GTK_WIDGET(call->view.get())));
        // Keeps a snapshot larger than its view from covering the neighbours: a view at 0,40 sized
        // 800x600 paints only rows 40 to 639.
        cairo_clip(cr);
        cairo_set_source_surface(cr, snapshot, x, y);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    if (snapshot)
        cairo_surface_destroy(snapshot);
    // The view is let go before the last snapshot's answer is given.
    call->view.reset();
    if (--picture.pending == 0)
        picture.encode();
}

void take_on_main(std::optional<std::int64_t> number, WindowDone<std::string> done)
{
    auto fail = [&](std::string text) { done(std::unexpected(PlatformError::platform(std::move(text)))); };
    auto listed = windows::numbered_windows(true);
    GtkWindow* window = nullptr;
    if (number) {
        for (auto* candidate : listed)
            if (windows::number_of(candidate) == *number)
                window = candidate;
        if (!window)
            return fail(fmt::format("no window with number {} in this app", *number));
    } else {
        // The first active window wins, then the application's active window, then the
        // lowest-numbered one.
        for (auto* candidate : listed)
            if (!window && gtk_window_is_active(candidate))
                window = candidate;
        if (!window)
            window = main_window();
        if (!window && !listed.empty())
            window = listed.front();
        if (!window)
            return fail("no window available to snapshot");
    }
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
    if (!content)
        return fail("the window has no content");
    // A size change queued since the window's last frame (a bar that came, a row that grew) is
    // laid out now, as the toolkit would before its next frame: a widget waiting for its
    // allocation is not drawn at all.
    gtk_container_check_resize(GTK_CONTAINER(window));
    int const width = gtk_widget_get_allocated_width(content);
    int const height = gtk_widget_get_allocated_height(content);
    // GTK reports 1x1 for a widget that has not been allocated yet, so a size of 1 counts as empty
    // too.
    if (!gtk_widget_get_mapped(content) || width <= 1 || height <= 1)
        return fail(fmt::format("the window's content has empty bounds {}x{}", width, height));

    auto picture = std::make_shared<Picture>();
    picture->content = GObjectPtr<GtkWidget>::ref(content);
    picture->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // From here the Picture owes the answer. The fail helper refers to the moved-from done and
    // must not be used below this point.
    picture->done = std::move(done);
    cairo_t* cr = cairo_create(picture->surface);
    gtk_widget_draw(content, cr);
    cairo_destroy(cr);

    std::vector<WebKitWebView*> views;
    collect_web_views(content, views);
    if (views.empty())
        return picture->encode();
    // The full count is set before the first request, so no callback can bring it to 0 while views
    // are still to be asked.
    picture->pending = static_cast<int>(views.size());
    // A page that never answers must not hold the caller for ever.
    picture->deadline = gtk::run_after(SCREENSHOT_DEADLINE, [held = std::weak_ptr<Picture>(picture)] {
        // The Picture owns this timer, so a strong pointer here would make the two keep each other
        // alive until it fired.
        if (auto picture = held.lock())
            picture->finish(std::unexpected(PlatformError::platform("app screenshot timed out")));
    });
    for (auto* view : views)
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            lay_snapshot, new SnapshotCall { picture, GObjectPtr<WebKitWebView>::ref(view) });
}

class GtkAppScreenshot final : public platform::AppScreenshot {
public:
    void list_app_windows(WindowDone<std::vector<WindowInfo>> done) override
    {
        on_main<std::vector<WindowInfo>>(
            []() -> std::expected<std::vector<WindowInfo>, PlatformError> { return list_on_main(); },
            "list_app_windows timed out", std::move(done));
    }

    void take_app_screenshot(std::optional<std::string> window_id, WindowDone<std::string> done) override
    {
        auto number = platform::parse_window_id(window_id);
        // A malformed id is answered on the calling thread, before anything is posted; later
        // answers come on the main thread.
        if (!number)
            return done(std::unexpected(number.error()));
        // The answer comes from the main loop once every page has drawn; the caller waits on
        // its own terms.
        auto shared = std::make_shared<WindowDone<std::string>>(std::move(done));
        platform::dispatch_on_main([number = *number, shared] { take_on_main(number, std::move(*shared)); });
    }

protected:
    void raise_window(std::int64_t number, bool activate, WindowDone<void> done) override
    {
        on_main<void>(
            [number, activate]() -> std::expected<void, PlatformError> {
                for (auto* window : windows::numbered_windows(true)) {
                    if (windows::number_of(window) != number)
                        continue;
                    gtk_window_deiconify(window);
                    // Presenting also asks for the focus, while gdk_window_raise changes only the
                    // stacking order. Without activate, a window that is not realized has nothing
                    // to raise, and the call still succeeds.
                    if (activate)
                        gtk_window_present(window);
                    else if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)))
                        gdk_window_raise(gdk);
                    return {};
                }
                return std::unexpected(PlatformError::platform(fmt::format("window {} no longer exists", number)));
            },
            "raising the window timed out", std::move(done));
    }
};

}

std::shared_ptr<platform::AppScreenshot> make_gtk_app_screenshot() { return std::make_shared<GtkAppScreenshot>(); }

}
