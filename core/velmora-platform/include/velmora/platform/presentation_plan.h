#pragma once

// A window's layout presentation plan as it crosses to the user interface: the members the
// interface lays the window out by, in the words the core's own plan writes for pages (size
// class "compact", edge "left", slot kind "panel", ...). A member the plan may leave out is
// optional; the interface reads an absent one as its default.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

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
    std::optional<std::string> child() const
    {
        if (active_child)
            return active_child;
        if (!children.empty())
            return children.back();
        return std::nullopt;
    }
    bool is_maximized() const { return maximized.value_or(false); }
    bool is_collapsed() const { return collapsed.value_or(false); }
};

struct MainSwitcherItem {
    std::string surface_id;
    std::string content_kind; // "nyapp", "page", "browser" or "native"
    std::optional<std::string> app_id;
    bool operator==(MainSwitcherItem const&) const = default;
};

struct MainSwitcher {
    std::uint64_t revision = 0;
    std::vector<MainSwitcherItem> items;
    bool operator==(MainSwitcher const&) const = default;
};

struct PresentationPlan {
    // 0 or none: a plan outside the window's numbered sequence.
    std::optional<std::uint64_t> sequence;
    std::string size_class;
    std::string bottom_owner;
    std::string switcher_form;
    std::string split_form;
    std::vector<std::string> mains;
    std::optional<std::string> active_main_id;
    std::vector<PlanAside> asides;
    std::optional<std::vector<PlanAsideSlot>> aside_slots;
    std::vector<std::string> floats; // ids
    std::optional<MainSwitcher> main_switcher;
    bool operator==(PresentationPlan const&) const = default;
};

}
