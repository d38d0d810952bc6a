/*
 * Wraps each callable in a GLib source on the default main context, moving it to the heap and
 * pairing it with a destroy notify, so that it is freed whether or not it ran. The shared attach
 * hands back the reference from the source's creation: run_later drops it at once, since the
 * context holds its own, while a LaterRun keeps it to be able to ask about the source and destroy
 * it later.
 */
#include "main_loop.h"

#include <algorithm>
#include <utility>

namespace velmora::ui::gtk {

namespace {

gboolean run_job(gpointer data)
{
    (*static_cast<platform::MainJob*>(data))();
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<platform::MainJob*>(data); }

// The loop keeps the job until it has run, also when the source is destroyed as it runs.
gboolean run_job_once(gpointer data)
{
    // Destroyed before the job starts, so that pending() is already false inside it and the job
    // may assign a new run to the same handle.
    g_source_destroy(g_main_current_source());
    return run_job(data);
}

gboolean run_tick(gpointer data) { return (*static_cast<Tick*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }

void free_tick(gpointer data) { delete static_cast<Tick*>(data); }

GSource* attach(GSource* source, int priority, GSourceFunc run, gpointer data, GDestroyNotify free_data)
{
    g_source_set_priority(source, priority);
    g_source_set_callback(source, run, data, free_data);
    g_source_attach(source, g_main_context_default());
    return source;
}

GSource* attach(GSource* source, platform::MainJob job, int priority, GSourceFunc run)
{
    return attach(source, priority, run, new platform::MainJob(std::move(job)), free_job);
}

GSource* timeout_source(std::chrono::milliseconds delay)
{
    // A timeout takes a guint: -5 ms becomes 0, and a delay past G_MAXUINT stays at that maximum
    // instead of wrapping to a short one.
    return g_timeout_source_new(guint(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT)));
}

}

void run_later(platform::MainJob job, int priority)
{
    if (priority == G_PRIORITY_DEFAULT) {
        platform::post_to_main(std::move(job));
        return;
    }
    g_source_unref(attach(g_idle_source_new(), std::move(job), priority, run_job));
}

void run_later(std::chrono::milliseconds delay, platform::MainJob job) { platform::post_to_main_after(delay, std::move(job)); }

LaterRun::LaterRun(LaterRun&& other) noexcept
    : m_source(std::exchange(other.m_source, nullptr))
{
}

LaterRun& LaterRun::operator=(LaterRun&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_source = std::exchange(other.m_source, nullptr);
    }
    return *this;
}

bool LaterRun::pending() const { return m_source && !g_source_is_destroyed(m_source); }

void LaterRun::cancel()
{
    // Emptied first: destroying the source may free the job with its captures, and a cancel
    // reached from there then finds nothing left to do.
    if (auto* source = std::exchange(m_source, nullptr)) {
        g_source_destroy(source);
        g_source_unref(source);
    }
}

LaterRun run_later_cancellable(platform::MainJob job, int priority)
{
    return LaterRun(attach(g_idle_source_new(), std::move(job), priority, run_job_once));
}

LaterRun run_after(std::chrono::milliseconds delay, platform::MainJob job)
{
    return LaterRun(attach(timeout_source(delay), std::move(job), G_PRIORITY_DEFAULT, run_job_once));
}

LaterRun run_on_source(GSource* source, GSourceFunc callback, gpointer data)
{
    // The source keeps the priority it came with; without a destroy notify, `data` stays the
    // caller's to keep alive while the source is attached.
    return LaterRun(attach(source, g_source_get_priority(source), callback, data, nullptr));
}

LaterRun run_every(std::chrono::milliseconds interval, Tick tick)
{
    return LaterRun(attach(timeout_source(interval), G_PRIORITY_DEFAULT, run_tick, new Tick(std::move(tick)), free_tick));
}

}
