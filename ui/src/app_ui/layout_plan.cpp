/*
 * Turns away presentation plans that are older than one already admitted for the same window, by
 * sequence and by main switcher revision; equal numbers pass, and a sequence that is absent or
 * zero is not checked.
 */
#include <velmora/ui/app_ui/layout_plan.h>

namespace velmora::ui::app_ui {

bool PlanFreshness::admit(std::string const& window_id, PresentationPlan const& plan)
{
    if (plan.sequence && *plan.sequence != 0) {
        auto last = m_last_sequence_by_window.find(window_id);
        if (last != m_last_sequence_by_window.end() && *plan.sequence < last->second)
            return false;
        m_last_sequence_by_window[window_id] = *plan.sequence;
    }
    if (plan.main_switcher) {
        auto last = m_last_revision_by_window.find(window_id);
        if (last != m_last_revision_by_window.end() && plan.main_switcher->revision < last->second)
            return false;
        m_last_revision_by_window[window_id] = plan.main_switcher->revision;
    }
    return true;
}

}
