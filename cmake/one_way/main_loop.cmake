# Work for the main loop goes through the GTK binding's main-loop helper (once, after a delay,
# repeating; each cancellable through its handle), or from below the binding through the
# platform's main-thread posts it builds on. A watch of a descriptor or a child process is a
# source on the main loop as well, with a removal of its own to forget.
set(FORM_NAME "main-loop post")
set(FORM_PATTERNS "(g_timeout_add|g_idle_add|g_timeout_source_new|g_idle_source_new|g_main_context_invoke|g_io_add_watch|g_unix_fd_add|g_child_watch_add)")
set(FORM_USE "run_later, run_after or run_every (ui/src/gtk/common/main_loop.h), or platform::post_to_main, post_to_main_after or dispatch_on_main (velmora/platform/main_thread.h) outside the GTK binding")
set(FORM_ALLOWED
    "ui/src/gtk/common/main_loop.cpp" "the helper itself"
    "core/velmora-platform/src/calls/main_thread.cpp" "the platform's main-thread posts, which the helper builds on"
    "ui/src/desktop/wifi.cpp" "the bus connect and the power watch run GMainContexts of their own, off the main loop"
    "core/velmora-platform/src/device/location_geoclue.cpp" "a location request runs a GMainContext of its own while its thread waits")
