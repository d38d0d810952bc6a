#include <velmora/json/lenient.h>
#include <velmora/ui/app_ui/layout_plan.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::ui::app_ui {

namespace {

using Json = nlohmann::json;

struct Fault {
    std::string description;
};

// One record of the plan: members read by key, null and absence alike for optional members.
class Members {
public:
    Members(Json const& value, std::string path)
        : m_value(value)
        , m_path(std::move(path))
    {
        if (!value.is_object())
            throw Fault { fmt::format("{}: expected an object", m_path.empty() ? "plan" : m_path) };
    }

    Json const* find(std::string_view key, bool required) const
    {
        auto found = m_value.find(key);
        if (found == m_value.end() || found->is_null()) {
            if (required)
                throw Fault { fmt::format("{}: required member is missing", at(key)) };
            return nullptr;
        }
        return &*found;
    }
    template<class Check>
    Json const* typed(std::string_view key, bool required, Check check, std::string_view wanted) const
    {
        auto const* value = find(key, required);
        if (value && !check(*value))
            throw Fault { fmt::format("{}: expected {}", at(key), wanted) };
        return value;
    }
    std::optional<std::string> string(std::string_view key, bool required) const
    {
        auto const* value = typed(key, required, [](Json const& v) { return v.is_string(); }, "a string");
        return value ? std::optional(value->get<std::string>()) : std::nullopt;
    }
    std::optional<bool> boolean(std::string_view key, bool required) const
    {
        auto const* value = typed(key, required, [](Json const& v) { return v.is_boolean(); }, "a boolean");
        return value ? std::optional(value->get<bool>()) : std::nullopt;
    }
    // Whole numbers that fit an unsigned 64-bit integer.
    std::optional<std::uint64_t> counter(std::string_view key, bool required) const
    {
        auto const* value = typed(key, required, [](Json const& v) { return v.is_number_unsigned(); },
            "an unsigned 64-bit integer");
        return value ? std::optional(value->get<std::uint64_t>()) : std::nullopt;
    }
    std::optional<double> number(std::string_view key) const
    {
        auto const* value = typed(key, false, [](Json const& v) { return v.is_number(); }, "a number");
        return value ? std::optional(value->get<double>()) : std::nullopt;
    }
    Json const* array(std::string_view key, bool required) const
    {
        return typed(key, required, [](Json const& v) { return v.is_array(); }, "an array");
    }
    std::vector<std::string> strings(std::string_view key) const
    {
        std::vector<std::string> items;
        auto const& list = *array(key, true);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i].is_string())
                throw Fault { fmt::format("{}[{}]: expected a string", at(key), i) };
            items.push_back(list[i].get<std::string>());
        }
        return items;
    }
    std::string at(std::string_view key) const { return m_path.empty() ? std::string(key) : fmt::format("{}.{}", m_path, key); }

private:
    Json const& m_value;
    std::string m_path;
};

PlanAsideSlot decode_slot(Json const& value, std::string path)
{
    Members read(value, std::move(path));
    PlanAsideSlot slot;
    slot.kind = *read.string("kind", true);
    slot.edge = read.string("edge", false);
    slot.children = read.strings("children");
    slot.active_child = read.string("activeChild", false);
    slot.visible = *read.boolean("visible", true);
    slot.overlay = *read.boolean("overlay", true);
    slot.maximized = read.boolean("maximized", false);
    slot.collapsed = read.boolean("collapsed", false);
    return slot;
}

PresentationPlan decode(Json const& value)
{
    Members read(value, "");
    PresentationPlan plan;
    plan.sequence = read.counter("sequence", false);
    plan.size_class = *read.string("sizeClass", true);
    plan.bottom_owner = *read.string("bottomOwner", true);
    plan.switcher_form = *read.string("switcherForm", true);
    plan.split_form = *read.string("splitForm", true);
    plan.mains = read.strings("mains");
    plan.active_main_id = read.string("activeMainId", false);
    auto const& asides = *read.array("asides", true);
    for (std::size_t i = 0; i < asides.size(); ++i) {
        Members aside(asides[i], fmt::format("asides[{}]", i));
        plan.asides.push_back({ *aside.string("id", true), aside.string("edge", false), aside.number("preferredSize") });
    }
    if (auto const* slots = read.array("asideSlots", false)) {
        plan.aside_slots.emplace();
        for (std::size_t i = 0; i < slots->size(); ++i)
            plan.aside_slots->push_back(decode_slot((*slots)[i], fmt::format("asideSlots[{}]", i)));
    }
    auto const& floats = *read.array("floats", true);
    for (std::size_t i = 0; i < floats.size(); ++i)
        plan.floats.push_back(*Members(floats[i], fmt::format("floats[{}]", i)).string("id", true));
    if (auto const* switcher = read.find("mainSwitcher", false)) {
        Members main_switcher(*switcher, "mainSwitcher");
        MainSwitcher decoded;
        decoded.revision = *main_switcher.counter("revision", true);
        auto const& items = *main_switcher.array("items", true);
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto path = fmt::format("mainSwitcher.items[{}]", i);
            Members item(items[i], path);
            Members content(*item.find("content", true), path + ".content");
            decoded.items.push_back(
                { *item.string("surfaceId", true), *content.string("kind", true), content.string("appId", false) });
        }
        plan.main_switcher = std::move(decoded);
    }
    return plan;
}

}

std::optional<std::string> PlanAsideSlot::child() const
{
    if (active_child)
        return active_child;
    if (!children.empty())
        return children.back();
    return std::nullopt;
}

std::expected<PresentationPlan, std::string> decode_presentation_plan(std::string_view json_text)
{
    auto json = velmora::json::parse_lenient<Json>(json_text);
    if (json.is_discarded())
        return std::unexpected("the plan is not valid JSON");
    try {
        return decode(json);
    } catch (Fault const& fault) {
        return std::unexpected(fault.description);
    }
}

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
