#pragma once

// The user interface's side of the core's layout presentation plan: one plan per window,
// given through present_layout, and the rule that keeps a late plan from undoing a newer one.

#include <velmora/platform/presentation_plan.h>

#include <cstdint>
#include <map>
#include <string>

namespace velmora::ui::app_ui {

using platform::MainSwitcher;
using platform::MainSwitcherItem;
using platform::PlanAside;
using platform::PlanAsideSlot;
using platform::PresentationPlan;

// The stale-plan rule: per window, the last accepted sequence and main-switcher revision.
class PlanFreshness {
public:
    // Whether the plan is applied; records what it carries as it goes (a plan dropped for its
    // revision has recorded its sequence already).
    bool admit(std::string const& window_id, PresentationPlan const& plan);

private:
    std::map<std::string, std::uint64_t> m_last_sequence_by_window;
    std::map<std::string, std::uint64_t> m_last_revision_by_window;
};

}
