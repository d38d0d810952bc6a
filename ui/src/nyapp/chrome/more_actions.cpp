/*
 * Lists a mini-app's extra menu actions and passes the picked ones, along with the fixed capsule
 * commands, to a single process-wide reporter. A snapshot holds the items of one menu generation,
 * and each entry carries a token naming that generation and its position, which is what gets
 * reported on a click. With no reporter set, an action is logged and dropped.
 */
#include <velmora/ui/nyapp/chrome/more_actions.h>

#include <velmora/bridge/chrome_exports.h>
#include <velmora/bridge/entry.h>
#include <velmora/log/plain.h>
#include <velmora/platform/main_thread.h>
#include <velmora/ui/nyapp/core/core_port.h>

#include <fmt/format.h>

#include <mutex>

namespace velmora::ui {

namespace {

// Guards g_reporter and is held only while it is copied or replaced.
std::mutex g_reporter_mutex;
MoreActionReporter g_reporter;

}

std::string MoreActionSnapshot::token(std::size_t position) const
{
    // Generation 7 and position 2 give "more:7:2", so the same position in two generations yields
    // different tokens.
    return fmt::format("more:{}:{}", generation, position);
}

MoreActionSnapshot MoreActionSnapshot::load(std::string_view app_id)
{
    auto menu = bridge::get_nyapp_more_actions(app_id);
    return { menu.generation, std::move(menu.items) };
}

std::vector<MoreActionEntry> more_action_entries(std::string_view app_id, MoreActionSnapshot const& snapshot)
{
    std::vector<MoreActionEntry> entries;
    for (std::size_t i = 0; i < snapshot.items.size(); ++i)
        entries.push_back({ snapshot.items[i].label, snapshot.items[i].icon_path, std::string(app_id), snapshot.token(i) });
    return entries;
}

void set_more_action_reporter(MoreActionReporter reporter)
{
    std::lock_guard lock(g_reporter_mutex);
    g_reporter = std::move(reporter);
}

// The strings are taken by value and moved into the task, which can run after the caller's own are
// gone. The reporter is looked up when the task runs, so one set in between is used.
void report_more_action(std::string app_id, std::string token)
{
    platform::post_to_main([app_id = std::move(app_id), token = std::move(token)] {
        // Copied under the lock but called outside it: a reporter that calls
        // set_more_action_reporter() would otherwise lock the same mutex twice.
        MoreActionReporter reporter;
        {
            std::lock_guard lock(g_reporter_mutex);
            reporter = g_reporter;
        }
        if (!reporter) {
            VELMORA_LOG_INFO("MoreActions", "more-action {} of {} not reported: the core takes no mini-app events yet", token,
                app_id);
            return;
        }
        reporter(app_id, token);
    });
}

namespace {

// Unlike report_more_action(), this does not hop to the main thread: the reporter runs on the
// calling thread, before this returns.
void report_capsule_word(std::string const& app_id, std::string const& word)
{
    MoreActionReporter reporter;
    {
        std::lock_guard lock(g_reporter_mutex);
        reporter = g_reporter;
    }
    if (!reporter) {
        VELMORA_LOG_INFO("MoreActions", "capsule action {} of {} not reported: the core takes no mini-app events yet", word, app_id);
        return;
    }
    reporter(app_id, word);
}

}

void CapsuleMenuTarget::clean_cache_clicked() const { report_capsule_word(m_app_id, "clean_cache_restart"); }
void CapsuleMenuTarget::restart_clicked() const { report_capsule_word(m_app_id, "restart"); }
void CapsuleMenuTarget::uninstall_clicked() const { report_capsule_word(m_app_id, "uninstall"); }

void CapsuleMenuTarget::more_action_clicked(std::optional<std::string> const& value) const
{
    if (value)
        report_more_action(m_app_id, *value);
}

}
