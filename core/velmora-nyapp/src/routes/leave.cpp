#include <velmora/nyapp/routes/leave.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora::nyapp {

namespace {

// The guards, by page instance id, each stamped with the document it was set for. A document
// is named by how many loads of the page had finished and whether one was under way: a guard
// set while a load runs still holds once that load finishes, and no longer once another
// starts.
struct GuardStamp {
    std::weak_ptr<void const> page;
    std::uint64_t loads = 0;
    std::uint8_t document_state = 0;
};

struct GuardTable {
    std::mutex mutex;
    std::unordered_map<std::string, GuardStamp> guards;
};

GuardTable& guard_table()
{
    static GuardTable table;
    return table;
}

constexpr std::uint8_t DOCUMENT_STARTED = 1;
constexpr std::uint8_t DOCUMENT_LOADED = 2;

bool stamp_holds(GuardStamp const& stamp, std::uint64_t loads, std::uint8_t document_state)
{
    if (stamp.loads == loads && stamp.document_state == document_state)
        return true;
    return stamp.document_state == DOCUMENT_STARTED && document_state == DOCUMENT_LOADED && loads == stamp.loads + 1;
}

void clear_guard(std::string const& instance_id)
{
    auto& table = guard_table();
    std::lock_guard lock(table.mutex);
    table.guards.erase(instance_id);
}

std::shared_ptr<pages::Page> as_page(std::shared_ptr<PageInstance> const& instance)
{
    return std::dynamic_pointer_cast<pages::Page>(instance);
}

}

std::string_view as_str(LeaveReason reason)
{
    return reason == LeaveReason::Home ? "home" : "back";
}

json::Result decode(json::Value const& value, LeaveReason& out)
{
    return json::decode_enum(value, out, { "back", "home" });
}

void set_leave_guard(std::shared_ptr<pages::Page> const& page, bool enabled)
{
    auto& table = guard_table();
    auto const state = page->state_snapshot();
    auto const loads = page->loaded_count();
    std::lock_guard lock(table.mutex);
    // Pages that are gone leave their entries behind; sweep them while the lock is held.
    std::erase_if(table.guards, [](auto const& entry) { return entry.second.page.expired(); });
    if (!enabled) {
        table.guards.erase(page->instance_id());
        return;
    }
    table.guards[page->instance_id()] = GuardStamp { page, loads, state.document_state };
}

bool leave_guard_set(pages::Page const& page)
{
    auto const state = page.state_snapshot();
    if (state.renderer_terminated)
        return false;
    if (state.leave_guard)
        return true;
    auto const loads = page.loaded_count();
    auto& table = guard_table();
    std::lock_guard lock(table.mutex);
    auto found = table.guards.find(page.instance_id());
    return found != table.guards.end() && stamp_holds(found->second, loads, state.document_state);
}

std::string leave_request_script(LeaveReason reason)
{
    return "var f = window.__velmoraDispatchLeaveRequest; if (typeof f === 'function') f('" + std::string(as_str(reason))
        + "');";
}

std::expected<void, NyAppError> navigate_back_clearing_guards(std::shared_ptr<NyApp> const& app, std::uint32_t delta)
{
    auto const before = pages::get_page_stack_pages(*app);
    auto went = pages::navigate_back(app, delta);
    auto const after = pages::get_page_stack_pages(*app);
    for (auto const& page : before)
        if (std::find(after.begin(), after.end(), page) == after.end())
            clear_guard(page->instance_id());
    return went;
}

std::expected<void, NyAppError> go_home(std::shared_ptr<NyApp> const& app)
{
    auto const initial = app->config_snapshot().get_initial_route();
    auto const current_path = pages::peek_current_page_path(*app);
    if (!current_path || *current_path == initial)
        return {};
    auto const tab_bar = app->get_tabbar();
    auto const kind = tab_bar && tab_bar->is_tabbar_page(initial) ? pages::NavigationKind::SwitchTab
                                                                  : pages::NavigationKind::ReLaunch;
    std::shared_ptr<pages::Page> from;
    if (auto current = pages::current_page(*app); current && (*current)->path() == *current_path)
        from = as_page(*current);
    if (!from)
        from = pages::get_or_create_page(app, *current_path);
    auto went = pages::navigate_to_url(app, *from, initial, kind);
    if (!went)
        return std::unexpected(std::move(went).error());
    return {};
}

std::expected<void, NyAppError> leave(std::shared_ptr<NyApp> const& app, pages::Page const&, bool to_home)
{
    if (to_home)
        return go_home(app);
    return navigate_back_clearing_guards(app, 1);
}

std::expected<void, NyAppError> user_leave(std::shared_ptr<NyApp> const& app, bool to_home)
{
    auto current = pages::current_page(*app);
    if (!current)
        return std::unexpected(std::move(current).error());
    auto page = as_page(*current);
    if (!page)
        return std::unexpected(NyAppError::web_view("Current page instance not found: " + (*current)->instance_id()));
    if (pages::get_page_stack_size(*app) > 1 && leave_guard_set(*page)) {
        page->push_view_script(leave_request_script(to_home ? LeaveReason::Home : LeaveReason::Back));
        return {};
    }
    return leave(app, *page, to_home);
}

bool navigate_to_initial_route(std::shared_ptr<NyApp> const& app)
{
    return user_leave(app, true).has_value();
}

}
