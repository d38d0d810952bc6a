#pragma once

// The reader's side of the core's layout presentation plan: one plan per window, sent as JSON
// through present_layout. Only the members the user interface uses are read; a missing or
// mistyped required member, at any depth, makes the whole plan unreadable.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::app_ui {

struct PlanAside {
    std::string id;
    std::optional<std::string> edge;
    std::optional<double> preferred_size;
    bool operator==(PlanAside const&) const = default;
};

struct PlanAsideSlot {
    std::string kind; // "panel" or "native"; other kinds match no rule
    std::optional<std::string> edge;
    std::vector<std::string> children;
    std::optional<std::string> active_child;
    bool visible = false;
    bool overlay = false;
    std::optional<bool> maximized;
    std::optional<bool> collapsed;
    bool operator==(PlanAsideSlot const&) const = default;

    // The child shown: the active child, else the most recent one.
    std::optional<std::string> child() const;
    bool is_maximized() const { return maximized.value_or(false); }
    bool is_collapsed() const { return collapsed.value_or(false); }
};

struct MainSwitcherItem {
    std::string surface_id;
    std::string content_kind;
    std::optional<std::string> app_id;
    bool operator==(MainSwitcherItem const&) const = default;
};

struct MainSwitcher {
    std::uint64_t revision = 0;
    std::vector<MainSwitcherItem> items;
    bool operator==(MainSwitcher const&) const = default;
};

struct PresentationPlan {
    std::optional<std::uint64_t> sequence;
    std::string size_class;
    std::string bottom_owner;
    std::string switcher_form;
    std::string split_form;
    std::vector<std::string> mains;
    std::optional<std::string> active_main_id;
    std::vector<PlanAside> asides;
    std::optional<std::vector<PlanAsideSlot>> aside_slots;
    std::vector<std::string> floats;
    std::optional<MainSwitcher> main_switcher;
    bool operator==(PresentationPlan const&) const = default;
};

// The plan, or the decoder's description of the first fault.
std::expected<PresentationPlan, std::string> decode_presentation_plan(std::string_view json_text);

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
