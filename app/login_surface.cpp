/*
 * Runs a cloud sign-in across two threads that share one Surface. The presenter creates the
 * Surface, queues the window's making for the main thread and hands back a presentation whose
 * wait() blocks until an outcome is settled or the caller cancels. On the main thread, either the
 * navigation policy handler settles the outcome with the redirect address or the window's destroy
 * handler settles it with an abort error; the first one stands. The mutex guards the outcome,
 * while the window pointer stays on the main thread.
 */
#include "login_surface.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/cloud/host.h>
#include <velmora/platform/gobject_ptr.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/gtk_values.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brevon {

namespace {

using velmora::cloud::Result;

// The sign-in window, made and ended on the main thread. The cloud thread that waits for the
// sign-in holds it only to hand it back to the main thread, where it is closed.
class LoginWindow {
public:
    explicit LoginWindow(GtkWidget* window)
        : m_window(window)
    {
    }
    // The window went by itself (the person closed it): there is nothing left to close.
    void forget()
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_window = nullptr;
    }
    void close()
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (auto* window = std::exchange(m_window, nullptr))
            gtk_widget_destroy(window);
    }

private:
    velmora::base::ThreadChecker m_thread;
    // Not owned through a reference; null once the window is closed or gone, so a later close()
    // does nothing.
    GtkWidget* m_window;
};

// Shared between the waiting cloud thread and the window on the main thread.
struct Surface {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<Result<std::string>> outcome;
    // Written before the surface is shared and only read afterwards, hence without the mutex.
    std::string redirect;
    // Set and read on the main thread only.
    std::shared_ptr<LoginWindow> window;

    // Later results are dropped. Closing the window after a caught redirect also fires its destroy
    // handler, whose abort error must not replace the address.
    void settle(Result<std::string> result)
    {
        {
            std::lock_guard lock(mutex);
            if (outcome)
                return;
            outcome = std::move(result);
        }
        settled.notify_all();
    }
};

// Signal handlers take a bare pointer, so each connection gets a Holder of its own on the heap,
// which keeps the surface alive until the closure is freed.
struct Holder {
    std::shared_ptr<Surface> surface;
};

void close_on_main(std::shared_ptr<Surface> surface)
{
    velmora::platform::dispatch_on_main([surface = std::move(surface)] {
        // Emptying the pointer first makes a repeated close harmless: a caught redirect asks for
        // one, and so does the presentation's destructor.
        if (auto window = std::exchange(surface->window, nullptr))
            window->close();
    });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* holder = static_cast<Holder*>(data);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto uri = velmora::webview::gtk::action_address(action);
    std::string const target = uri ? std::move(*uri).kept() : "";
    if (target.rfind(holder->surface->redirect, 0) != 0)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    holder->surface->settle(target);
    close_on_main(holder->surface);
    return TRUE;
}

class GtkLoginPresentation final : public velmora::cloud::LoginPresentation {
public:
    explicit GtkLoginPresentation(std::shared_ptr<Surface> surface)
        : m_surface(std::move(surface))
    {
    }
    // Takes the window down however the wait ended, a cancelled one included.
    ~GtkLoginPresentation() override { close_on_main(m_surface); }

    Result<std::string> wait(std::function<bool()> const& cancelled) override
    {
        std::unique_lock lock(m_surface->mutex);
        // The outcome is looked at before the cancellation, so a result already settled wins over
        // a cancel.
        while (!m_surface->outcome) {
            if (cancelled())
                return std::unexpected(velmora::cloud::aborted_error());
            // Nothing signals a cancellation here, so the wait wakes at least every 100 ms to ask
            // again; the mutex is free meanwhile for settle().
            m_surface->settled.wait_for(lock, std::chrono::milliseconds(100));
        }
        return *m_surface->outcome;
    }

private:
    std::shared_ptr<Surface> m_surface;
};

void open_window(std::shared_ptr<Surface> const& surface, std::string const& url, double requested_ratio)
{
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Sign in");
    gtk_widget_set_name(window, "velmora-login-surface");
    int width = 1280;
    int height = 800;
    if (auto* display = gdk_display_get_default())
        if (auto* monitor = gdk_display_get_primary_monitor(display) ?: gdk_display_get_monitor(display, 0)) {
            GdkRectangle area {};
            gdk_monitor_get_workarea(monitor, &area);
            width = area.width;
            height = area.height;
        }
    // A ratio outside (0, 1], or NaN, falls back to 0.7. With no monitor found, 0.5 gives 640 by
    // 400.
    double const ratio = requested_ratio > 0 && requested_ratio <= 1 ? requested_ratio : 0.7;
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(width * ratio), static_cast<int>(height * ratio));
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    // A sign-in leaves nothing behind in the web views of the mini-apps.
    // The view keeps its context; ours goes once the view is made.
    using velmora::platform::GObjectPtr;
    auto* view = WEBKIT_WEB_VIEW(velmora::webview::gtk::new_web_view(
        [context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral())]() -> void* {
            return webkit_web_view_new_with_context(context.get());
        }));
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new Holder { surface },
        [](gpointer data, GClosure*) { delete static_cast<Holder*>(data); }, GConnectFlags(0));
    // Runs for both ways of closing. If the person closed the window, the pointer is still set and
    // must be forgotten before anything destroys the widget again; after close_on_main it is
    // already null.
    g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* holder = static_cast<Holder*>(data);
        if (auto window = std::exchange(holder->surface->window, nullptr))
            window->forget();
        holder->surface->settle(std::unexpected(velmora::cloud::cloud_error("E_ABORT", "Authorization surface dismissed before completing.")));
    }), new Holder { surface }, [](gpointer data, GClosure*) { delete static_cast<Holder*>(data); }, GConnectFlags(0));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    surface->window = std::make_shared<LoginWindow>(window);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(window);
}

}

void install_login_surface()
{
    velmora::cloud::install_login_surface_presenter([](std::string const& url, std::string const& redirect, double ratio)
        -> Result<std::unique_ptr<velmora::cloud::LoginPresentation>> {
        auto surface = std::make_shared<Surface>();
        surface->redirect = redirect;
        // Captures copies, since the caller's strings may be gone when the main thread gets to it.
        velmora::platform::dispatch_on_main([surface, url, ratio] { open_window(surface, url, ratio); });
        return std::unique_ptr<velmora::cloud::LoginPresentation>(std::make_unique<GtkLoginPresentation>(surface));
    });
}

}
