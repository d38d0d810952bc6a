#pragma once

// What the user sees while an automation client drives the application: an orange frame around
// the main window's content and, near the bottom of the window, a dark capsule saying a control
// session is active, with a Stop button. Main thread only.

#include <velmora/base/threads/thread_checker.h>
#include "gtk/common/core/gobject_ptr.h"

#include <gtk/gtk.h>

#include <functional>

namespace velmora::ui {

class ControlSessionIndicator {
public:
    explicit ControlSessionIndicator(std::function<void()> on_stop);
    ~ControlSessionIndicator();
    ControlSessionIndicator(ControlSessionIndicator const&) = delete;
    ControlSessionIndicator& operator=(ControlSessionIndicator const&) = delete;

    // Frames `content` (the window's content when none is given) and shows the capsule over the
    // window; false without a window.
    bool show(GtkWindow* window, GtkWidget* content = nullptr);
    void hide();
    bool shown() const { return m_window != nullptr; }
    GtkWidget* capsule() const { return m_capsule; }

private:
    void place();

    std::function<void()> m_on_stop;
    gtk::GObjectWatch<GtkWindow> m_window;
    gtk::GObjectWatch<GtkWidget> m_framed;
    // Released after the destructor's hide() takes it off the framed content.
    gtk::GObjectPtr<GtkCssProvider> m_frame_style;
    GtkWidget* m_capsule = nullptr;
    gulong m_configure = 0;
    // The main thread, the only one the view is used on.
    base::ThreadChecker m_thread;
};

}
