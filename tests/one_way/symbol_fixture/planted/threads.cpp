// Threads started under other names than base::Thread's: each must show in the object.
#include <glib.h>
#include <pthread.h>
#include <threads.h>

#include <future>
#include <thread>

// A pointer to the start, kept for later.
extern "C" int (*const kept_start)(pthread_t*, pthread_attr_t const*, void* (*)(void*), void*) = &pthread_create;

int started_by_the_c_library(thrd_t* thread, thrd_start_t body) { return thrd_create(thread, body, nullptr); }

// The standard library's thread under a name of its own.
using Worker = std::jthread;
void started_under_an_alias() { Worker worker([] {}); }

int started_by_async() { return std::async(std::launch::async, [] { return 1; }).get(); }

template <typename Start>
GThread* started_through_a_template(Start start) { return start("fixture", [](gpointer) -> gpointer { return nullptr; }, nullptr); }
GThread* started_by_glib() { return started_through_a_template(&g_thread_new); }

// GLib's older start, through a pointer.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
extern "C" GThread* (*const old_start)(GThreadFunc, gpointer, gboolean, GError**) = &g_thread_create;
G_GNUC_END_IGNORE_DEPRECATIONS
