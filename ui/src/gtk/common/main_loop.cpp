/*
 * Queues a job to run once on the main loop, through the platform's post at the default priority
 * and otherwise as an idle source that deletes the job when the source goes.
 */
#include "main_loop.h"

namespace velmora::ui::gtk {

void run_later(platform::MainJob job, int priority)
{
    if (priority == G_PRIORITY_DEFAULT) {
        platform::post_to_main(std::move(job));
        return;
    }
    g_idle_add_full(priority, +[](gpointer data) -> gboolean {
        (*static_cast<platform::MainJob*>(data))();
        return G_SOURCE_REMOVE;
    }, new platform::MainJob(std::move(job)), +[](gpointer data) { delete static_cast<platform::MainJob*>(data); });
}

}
