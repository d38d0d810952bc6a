#pragma once

// The user-interface callbacks as the core calls them, each run on the main thread.

#include <chrono>
#include <memory>

namespace velmora::platform {
class UiCallbacks;
}

namespace velmora::bridge {

struct MainThreadUiOptions {
    // How long a core thread waits for the main thread to run a request whose answer it needs.
    // A main thread that stays busy longer (a modal loop, a hang) makes the request answer as
    // refused, so that no core thread is held forever; the request may still run later.
    std::chrono::milliseconds wait_deadline { 10'000 };
};

// The user-interface callbacks as the core calls them, over a user interface whose code may only
// run on the main thread (the one that iterates the default GLib main context). Each call is
// checked first, on the calling thread, and a refused call never reaches the main thread: a
// zero session of open_nyapp and close_nyapp, an empty id, app id or owner session of
// present_surface, an empty id or app id of close_surface, show_surface and hide_surface, an
// empty id of destroy_managed_surface, an empty tab id of close_browser_tab and
// activate_browser_tab, an empty window id of present_layout, an empty app id of
// request_nyapp_main_activation. Code arguments reach `ui` normalised: presentation 0 or 1,
// animation 0 to 2, open-URL target 0 to 3, colour mode 0 to 2, content 0 or 1 (others are
// refused), built-in page 1 (others are refused).
//
// Then each call takes the hop its thread note names (see UiCallbacks): "waits" runs on the main
// thread and blocks the caller up to the deadline; "queued" and "task" post to the main loop;
// "main-or-queued" runs inline on the main thread and is posted from elsewhere; "caller" runs on
// the calling thread, so `ui` must take those functions on any thread. The opened-tab answer of
// open_url is kept per calling thread here. Refusals worth a trace, and waits that ran out, are
// written to the core's log with the target "NyAppFFI".
std::shared_ptr<platform::UiCallbacks> main_thread_ui(
    std::shared_ptr<platform::UiCallbacks> ui, MainThreadUiOptions options = {});

}
