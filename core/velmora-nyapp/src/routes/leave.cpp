/*
 * Takes an app off its current page, either one step back or to its initial route. user_leave
 * serves a leave asked for from outside the page: when the page has its leave guard set and others
 * lie beneath it, the page is sent a script and nothing moves; otherwise control passes to leave.
 * leave carries out the move without looking at the guard, through go_home or a one-step
 * navigate_back.
 */
#include <velmora/nyapp/routes/leave.h>

#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>

#include <string>

namespace velmora::nyapp {

namespace {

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

std::string leave_request_script(LeaveReason reason)
{
    // The reason is put between single quotes without escaping, which works because as_str gives
    // just "home" or "back". The typeof test makes the script do nothing where no handler is
    // installed.
    return "var f = window.__velmoraDispatchLeaveRequest; if (typeof f === 'function') f('" + std::string(as_str(reason))
        + "');";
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
    VELMORA_TRY_VOID(went);
    return {};
}

std::expected<void, NyAppError> leave(std::shared_ptr<NyApp> const& app, pages::Page const&, bool to_home)
{
    if (to_home)
        return go_home(app);
    return pages::navigate_back(app, 1);
}

std::expected<void, NyAppError> user_leave(std::shared_ptr<NyApp> const& app, bool to_home)
{
    auto current = VELMORA_TRY(pages::current_page(*app));
    auto page = as_page(current);
    if (!page)
        return std::unexpected(NyAppError::web_view("Current page instance not found: " + current->instance_id()));
    // With a single page on the stack the guard is passed over and the leave goes ahead.
    if (pages::get_page_stack_size(*app) > 1 && page->leave_guard()) {
        page->push_view_script(leave_request_script(to_home ? LeaveReason::Home : LeaveReason::Back));
        return {};
    }
    return leave(app, *page, to_home);
}

bool navigate_to_initial_route(std::shared_ptr<NyApp> const& app)
{
    // Also true when the guard held the leave back, since sending the script counts as success.
    return user_leave(app, true).has_value();
}

}
